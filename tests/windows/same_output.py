#!/usr/bin/env python3
"""Runs every program of a Linux build and of a Windows build (under Wine)
on the same list files and fails on any difference in nodup.txt, in the
exit status, in standard output or in standard error (read as text: CR LF
counts as LF).  The nodup filter is run on list.txt in the ways of NODUP_RUNS,
its standard output compared byte for byte.

Usage: same_output.py LINUX_BIN WINDOWS_BIN WINE
Exits 77 (skipped) when LINUX_BIN holds none of the programs.
"""
import concurrent.futures
import os
import random
import subprocess
import sys
import tempfile

PROGRAMS = ["charscan", "linescan", "rawscan", "rawhash", "seenlist", "seenfind",
            "sortindex", "hashset", "compact", "fixedtable", "fixedtable-guarded", "sorted"]
BLOCK = 65536  # every buffer of the programs and of the C run-times divides it


def record(n, end=b"\n", repeat_every=3):
    fields = [b"k%d" % (n % 5) for _ in range(3)]
    fields += [b"f%d" % (i % repeat_every if i % 2 else i) for i in range(n % 9 + 1)]
    return b";".join(fields) + b";" + end


def at_block_ends(end, marks):
    """Records that put the byte of marks (a CR, an LF, a 0x1A...) at every
    offset from -3 to +3 around a whole number of blocks."""
    out = bytearray()
    n = 0
    for k in range(-3, 4):
        target = (k + 4) * BLOCK + k
        while len(out) + 40 < target:
            out += record(n, end)
            n += 1
        pad = target - len(out) - len(b"a;b;c;")
        out += b"a;b;c;" + b"x" * pad + marks
        out += record(n, end)
    return bytes(out)


def inputs():
    rng = random.Random(12)
    alphabet = [b"a", b"b", b";", b";", b"\r", b"\n", b"\0", b"\r\n", b"xy"]
    noise = b"".join(rng.choice(alphabet) for _ in range(200000))
    wide = b"".join(b";".join(b"v%d" % rng.randrange(6) for _ in range(45)) + b";\n"
                    for _ in range(300))
    return {
        "empty": b"",
        "CR LF at block ends": at_block_ends(b"\r\n", b";\r\n"),
        "lone CR at block ends": at_block_ends(b"\n", b"\r;\n"),
        "0x1A at a block end": at_block_ends(b"\n", b";\n\x1a")[: 2 * BLOCK + 20],
        "0x1A inside": b"a;b;c;d;d;\r\n\x1ae;f;g;h;h;\n",
        "NUL bytes": b"a;b;c;\0x;\0x;\0;\0;y\0;\n" * 50,
        "no final LF": b"a;b;c;d;d;\r\nk1;k2;k3;a;b;a;;b;c;x",
        "random bytes": noise,
        "45 fields": wide,
        "long records": b"a;b;c;d;d;\n" + b"x;" * 40000 + b"\n" + b"e;f;g;h;h;\n",
    }


# The filter's arguments, and its chunk size (small, so that records run
# over chunk ends; empty: its own).
NODUP_RUNS = [
    (["list.txt"], ""),
    (["-j", "3", "-o", "nodup.txt", "list.txt"], "4096"),
    (["-j", "1", "-k", "1", "-s", ",", "list.txt"], "4096"),
]

# Wine prints hints of its own on standard error unless told not to.
ENVIRONMENT = dict(os.environ, WINEDEBUG="-all")


def run(command, directory, list_bytes, chunk=""):
    with open(os.path.join(directory, "list.txt"), "wb") as f:
        f.write(list_bytes)
    env = dict(ENVIRONMENT, NODUP_TEST_CHUNK_SIZE=chunk) if chunk else ENVIRONMENT
    p = subprocess.run(command, cwd=directory, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=120, env=env)
    try:
        with open(os.path.join(directory, "nodup.txt"), "rb") as f:
            nodup = f.read()
    except OSError:
        nodup = None
    return nodup, p.returncode, p.stdout, p.stderr.replace(b"\r\n", b"\n")


def compare(job):
    name, list_bytes, linux, windows, args, chunk = job
    with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
        got_linux = run(linux + args, a, list_bytes, chunk)
        got_windows = run(windows + args, b, list_bytes, chunk)
    if got_linux != got_windows:
        # Wine now and then fails to start a program (status 1, nothing
        # written): a difference must show again in a second run
        with tempfile.TemporaryDirectory() as b:
            got_windows = run(windows + args, b, list_bytes, chunk)
    if got_linux == got_windows:
        return None
    what = ["nodup.txt", "exit status", "standard output", "standard error"]
    differ = [w for w, x, y in zip(what, got_linux, got_windows) if x != y]
    return "%s on %s: %s differ (Linux: status %d, %s; Windows: status %d, %s)" % (
        " ".join([os.path.basename(linux[0])] + args), name, ", ".join(differ), got_linux[1], summary(got_linux),
        got_windows[1], summary(got_windows))


def summary(got):
    nodup, _, out, err = got
    size = "no nodup.txt" if nodup is None else "%d bytes of nodup.txt" % len(nodup)
    return size + (", standard error %r" % err[:200] if err else "")


def main():
    linux_bin, windows_bin = (os.path.abspath(d) for d in sys.argv[1:3])
    wine = sys.argv[3]
    lists = inputs()
    jobs = []
    for program in PROGRAMS:
        linux = os.path.join(linux_bin, "nodup-" + program)
        windows = os.path.join(windows_bin, "nodup-" + program + ".exe")
        if not os.path.exists(linux):
            continue
        for name, list_bytes in lists.items():
            jobs.append((name, list_bytes, [linux], [wine, windows], [], ""))
    linux = os.path.join(linux_bin, "nodup")
    if os.path.exists(linux):
        windows = os.path.join(windows_bin, "nodup.exe")
        for name, list_bytes in lists.items():
            for args, chunk in NODUP_RUNS:
                jobs.append((name, list_bytes, [linux], [wine, windows], args, chunk))
    if not jobs:
        print("no Linux build of the programs in %s: skipped" % linux_bin)
        return 77
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
        faults = [f for f in pool.map(compare, jobs) if f]
    for fault in faults:
        print(fault)
    print("%d runs compared, %d differ" % (len(jobs), len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
