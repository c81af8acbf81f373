#!/usr/bin/env python3
"""nodup --part K/N on one machine, each part a process of its own, run one
after another on one core:

  bench/part.py [--build build/release] [--size 256M] [--rounds 5] [--dir /dev/shm]

1. for N = 1 .. 15: the N parts' total time over one `nodup -j 1` of the
   whole file (paired: both in the same round, median of the rounds);
2. at N = 15, the cut's cost: `nodup --part K/15` over `nodup` on a file
   holding exactly that part (made with the same cut), for the first, the
   middle and the last part, in the list format and in CSV (where a part
   reads the bytes before it once, so the last part pays the most).

Times are the processor seconds (user and system) of each whole process,
its start-up included, output to /dev/null.
"""
import argparse
import os
import statistics
import subprocess
import sys


def run(argv):
    """The processor seconds (user and system) of one run: on a shared
    machine they move less than the wall clock."""
    with open(os.devnull, "wb") as null:
        child = subprocess.Popen(argv, stdout=null)
        _, status, usage = os.wait4(child.pid, 0)
    if status != 0:
        raise SystemExit(f"{argv}: status {status}")
    return usage.ru_utime + usage.ru_stime


def paired(a, b, rounds):
    """Median over the rounds of a's time over b's, and b's median time."""
    ratios, times = [], []
    a(), b()  # warm-up: the page cache, the binary
    for _ in range(rounds):
        ta, tb = a(), b()
        ratios.append(ta / tb)
        times.append(tb)
    return statistics.median(ratios), statistics.median(times)


def make_csv(list_path, csv_path):
    """The list file as CSV: every candidate field quoted, one in four with
    an LF inside its quotes, so that most cuts fall inside quotes."""
    with open(list_path, "rb") as src, open(csv_path, "wb") as out:
        for i, line in enumerate(src):
            fields = line.rstrip(b"\n").split(b";")
            quoted = [b'"' + f + (b"\n" if (i + j) % 4 == 0 else b"") + b'"' for j, f in enumerate(fields[3:])]
            out.write(b",".join(fields[:3] + quoted) + b"\n")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default="build/release")
    p.add_argument("--size", default="256M")
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--dir", default="/dev/shm")
    o = p.parse_args()
    nodup = os.path.join(o.build, "bin", "nodup")
    listgen = os.path.join(o.build, "bench", "listgen")
    data = os.path.join(o.dir, "nodup-part-list.txt")
    csv = os.path.join(o.dir, "nodup-part.csv")
    piece = os.path.join(o.dir, "nodup-part-piece")
    try:
        subprocess.run([listgen, "-s", o.size, "-o", data], check=True)
        size = os.path.getsize(data)
        print(f"{size / 2**20:.0f} MiB list file, {o.rounds} rounds, {os.cpu_count()} processors")
        print("N  parts' total / one nodup -j 1  (one nodup -j 1: cpu s)")
        for n in range(1, 16):
            parts = lambda: sum(run([nodup, "-j", "1", f"--part={k}/{n}", data]) for k in range(1, n + 1))
            whole = lambda: run([nodup, "-j", "1", data])
            ratio, base = paired(parts, whole, o.rounds)
            print(f"{n:2d} {ratio:.3f}  ({base:.3f})", flush=True)
        make_csv(data, csv)
        print(f"cut's cost at N = 15 (a part's time over the same bytes as a file of their own; CSV {os.path.getsize(csv) / 2**20:.0f} MiB)")
        for label, args, path in (("list", [], data), ("CSV", ["--csv"], csv)):
            for k in (1, 8, 15):
                # the part's own bytes: the part with every field kept is its input
                with open(piece, "wb") as out:
                    subprocess.run([nodup, *args, "-k", "99999999999999999999", f"--part={k}/15", path],
                                   stdout=out, check=True)
                ratio, base = paired(lambda: run([nodup, *args, "-j", "1", f"--part={k}/15", path]),
                                     lambda: run([nodup, *args, "-j", "1", piece]), o.rounds)
                print(f"{label:4s} part {k:2d}/15: {ratio:.3f}  (the part alone: {base:.4f} cpu s)", flush=True)
    finally:
        for path in (data, csv, piece):
            if os.path.exists(path):
                os.remove(path)


if __name__ == "__main__":
    sys.exit(main())
