#!/usr/bin/env python3
"""The rule on CSV as a Python user would write it with the csv module: read
FILE (`;` between fields), blank every field from the fourth on whose value
repeats an earlier one of the same record (empty values left alone), write
CSV to standard output.  The quoting is the csv module's, not the input's."""
import csv
import sys

sys.stdout.reconfigure(encoding="latin-1", newline="")
with open(sys.argv[1], newline="", encoding="latin-1") as f:
    out = csv.writer(sys.stdout, delimiter=";", lineterminator="\n")
    for row in csv.reader(f, delimiter=";", strict=True):
        seen = set()
        for i in range(3, len(row)):
            value = row[i]
            if value:
                if value in seen:
                    row[i] = ""
                else:
                    seen.add(value)
        out.writerow(row)
