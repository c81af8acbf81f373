# The de-duplication rule as a user would write it in awk, the benchmark's
# reference: candidate fields ($4 on) that repeat an earlier candidate of the
# record are blanked, the tail after the last ";" is dropped, LF line ends.
# usage: mawk -f bench/nodup.awk list.txt > nodup.txt   (gawk works too)
BEGIN { FS = OFS = ";" }
{
    split("", seen)
    for (i = 4; i < NF; i++)
        if ($i in seen) $i = ""; else seen[$i]
    if (NF) $NF = ""
    print
}
