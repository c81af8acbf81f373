#!/usr/bin/env python3
"""Time the nodup filter and every nodup-* program against a plain copy and awk.

usage: bench/run.py --build build/release [options]    (see --help)

Generates list files with listgen in a RAM-backed directory and runs, round
robin, `cat`, the awk program bench/nodup.awk, the filter `nodup` (on all
cores, at 1, 2, 4 and 8 threads, from a pipe), awk under GNU parallel, and
every nodup-* binary on them (warm-up, then several timed runs), checks every
output against the reference and reports medians and paired ratios (the
ratio of two times taken in the same round, median over the rounds) as
Markdown.  The passes, all run by default:

  main     the big 45-field file: every program, the nodup thread sweep,
           pipe input, parallel awk, peak memory
  scaling  8 to 128 fields per record at the same size
  shapes   8 and 63 fields, ~60-byte fields, no repeats, 90% repeats, CR LF
  hostile  records of 10^6 fields and fields that collide under any fixed
           hash, with a per-run time limit for the programs that may be
           quadratic there
  keys     nodup -i --trim against plain nodup on the main file, and -i
           against plain on a file of that shape made of non-ASCII words
           (outputs checked against tests/fold_model.py, Python's unicodedata)
  csv      nodup --csv and --tsv on the CSV and TSV forms of the main
           file, against their copy, plain nodup on the list file, the
           Python csv module and Miller

results.md, bench.svg and scaling.svg go to --out.  The exit status is 1 when
any output differs or a program fails, else 0; timings never decide it.
"""

import argparse
import csv
import datetime
import glob
import hashlib
import itertools
import math
import os
import platform
import re
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time

HERE = os.path.dirname(os.path.abspath(__file__))
AWK_PROGRAM = os.path.join(HERE, "nodup.awk")
FOLD_MODEL = os.path.join(HERE, "..", "tests", "fold_model.py")
MB = 1e6
TIME = "/usr/bin/time"

# What each program handles, so that results beyond its limits are marked
# rather than compared: name -> limits, in the order of the tables, read from
# the build's programs.txt (made from cmake/programs.cmake, which tells what
# each limit means).  nodup has no limits; it writes the tail back, so it is
# compared only on files whose records all end with a separator (the tail is
# then empty or the CR of CR LF).
LIMITS = {}
NODUP_LIMITS = dict(tail_kept=True)
SCALING_COUNTS = [8, 16, 32, 64, 128]
SWEEP_THREADS = [1, 2, 4, 8]

# The shapes pass: a name and the generator options that differ from the
# defaults (45 fields, 30% repeats, 5% empty, LF).
SHAPES_PASS = [
    ("8 fields", dict(fields=8)),
    ("63 fields", dict(fields=63)),
    ("~60-byte fields", dict(width=60)),
    ("no repeats", dict(repeat=0.0)),
    ("90% repeats", dict(repeat=0.9)),
    ("CR LF", dict(crlf=True)),
]


class Entry:
    """One thing that is timed: the copy, awk, a program or a nodup run.

    kind is "copy", "awk", "program" (the twelve and nodup) or "alt" (awk
    under parallel).  max_runs limits an entry to its first timed rounds
    (slow rows of the hostile pass); must_finish makes a timeout a failure.
    """

    def __init__(self, name, command, kind, limits=None, max_runs=None, must_finish=True,
                 section="main"):
        self.name = name
        self.command = command  # a shell command line, run in the list file's directory
        self.kind = kind
        self.limits = limits or {}
        self.max_runs = max_runs
        self.must_finish = must_finish
        self.section = section
        self.is_nodup = False
        self.reset()

    def reset(self):
        self.times = []  # one per timed round: seconds, or None when not run
        self.status = ""
        self.failed = False
        self.capped = ""
        self.timed_out = None  # the time limit it ran into
        self.judged = False
        self.peak_kib = None  # maximum resident set size
        self.anon_kib = None  # peak anonymous memory, sampled


def parse_size(text):
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    unit = units.get(text[-1:].upper(), 1)
    number = text[:-1] if text[-1:].upper() in units else text
    try:
        return int(number) * unit
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a size: {text}")


def size_text(size):
    for unit, name in ((1 << 30, "GiB"), (1 << 20, "MiB"), (1 << 10, "KiB")):
        if size >= unit and size % unit == 0:
            return f"{size // unit} {name}"
    return f"{size} bytes"


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.lower().startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or platform.machine()


def cpus():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def find_awk(requested):
    if requested:
        return shutil.which(requested)
    for name in ("mawk", "gawk", "awk"):
        path = shutil.which(name)
        if path:
            return path
    return None


def find_programs(args):
    """The nodup-* binaries to time, in the usual order."""
    if args.programs:
        paths = []
        for p in args.programs:
            if os.sep not in p:
                p = os.path.join(args.bin, p if p.startswith("nodup-") else "nodup-" + p)
            paths.append(os.path.abspath(p))
    else:
        # the listed programs; other nodup-* files there (test builds) only
        # when named with --programs
        found = [p for p in glob.glob(os.path.join(args.bin, "nodup-*"))
                 if os.path.isfile(p) and os.access(p, os.X_OK)]
        paths = [p for p in found if os.path.basename(p) in LIMITS]
        others = sorted(os.path.basename(p) for p in found if p not in paths)
        if others:
            note("not timing " + ", ".join(others) + " (name them with --programs)")

    order = list(LIMITS)

    def rank(path):
        name = os.path.basename(path)
        return (order.index(name) if name in order else len(order), name)

    paths.sort(key=rank)
    missing = [p for p in paths if not os.access(p, os.X_OK)]
    if missing:
        sys.exit("run.py: not an executable: " + ", ".join(missing))
    return paths


def read_program_list(path):
    """name -> limits, from lines "nodup-NAME<TAB>key=number flag ..." in order."""
    limits = {}
    with open(path) as f:
        for line in f:
            name, _, cells = line.rstrip("\n").partition("\t")
            limits[name] = {key: int(value) if value else True
                            for key, _, value in (cell.partition("=") for cell in cells.split())}
    return limits


def is_gnu_parallel(path):
    try:
        done = subprocess.run([path, "--version"], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return done.stdout.startswith(b"GNU parallel")


def has_gnu_time():
    try:
        done = subprocess.run([TIME, "-v", "true"], capture_output=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return done.returncode == 0 and b"Maximum resident set size" in done.stderr


def note(message):
    print(f"run.py: {message}", file=sys.stderr, flush=True)


def generate(args, path, size, shape):
    """Writes a list file with listgen; returns what the limits are judged on."""
    fields = shape.get("fields", args.fields)
    command = [args.gen, "-s", str(size), "-f", str(fields),
               "-r", str(shape.get("repeat", args.repeat)),
               "-e", str(shape.get("empty", args.empty)), "--seed", str(args.seed), "-o", path]
    if shape.get("width"):
        command += ["-w", str(shape["width"])]
    if shape.get("collide"):
        command.append("--collide")
    if shape.get("unicode"):
        command.append("--unicode")
    crlf = shape.get("crlf", args.crlf)
    if crlf:
        command.append("--crlf")
    subprocess.run(command, check=True)
    records = longest = 0
    ends_sep = True
    with open(path, "rb") as f:
        for line in f:
            records += 1
            longest = max(longest, len(line))
            ends_sep = ends_sep and line.rstrip(b"\r\n").endswith(b";")
    return dict(fields=fields, longest=longest, records=records, crlf=crlf, ends_sep=ends_sep,
                bytes=os.path.getsize(path))


def reference_output(source, target):
    """The rule as nodup.awk applies it, for files where awk is too slow to be
    the reference (awk's cost grows with the square of the fields per record)."""
    with open(source, "rb") as f, open(target, "wb") as out:
        for line in f:
            fields = line.rstrip(b"\n").split(b";")
            seen = set()
            for i in range(3, len(fields) - 1):
                if fields[i] in seen:
                    fields[i] = b""
                else:
                    seen.add(fields[i])
            fields[-1] = b""
            out.write(b";".join(fields) + b"\n")


def digest(path, crlf):
    """SHA-256 of a file, with CR LF read as LF when crlf is set."""
    h = hashlib.sha256()
    carry = b""
    with open(path, "rb") as f:
        while True:
            chunk = f.read(1 << 22)
            if not chunk:
                break
            if crlf:
                chunk = carry + chunk
                carry = b"\r" if chunk.endswith(b"\r") else b""
                chunk = chunk[:len(chunk) - len(carry)].replace(b"\r\n", b"\n")
            h.update(chunk)
    h.update(carry)
    return h.hexdigest()


def first_difference(expected_path, actual_path, crlf):
    def lines(path):
        with open(path, "rb") as f:
            for line in f:
                yield line.replace(b"\r\n", b"\n") if crlf else line
        yield None

    for number, (want, got) in enumerate(zip(lines(expected_path), lines(actual_path)), 1):
        if want != got:
            def show(line):
                return "end of file" if line is None else repr(line[:160])[1:]
            return f"record {number}: expected {show(want)}, got {show(got)}"
    return "no difference found"


def run_once(command, workdir, timeout):
    """Runs a shell command line in its own process group; the whole group
    is killed when it outlives the timeout."""
    output = os.path.join(workdir, "nodup.txt")
    if os.path.lexists(output):
        os.unlink(output)
    start = time.perf_counter()
    child = subprocess.Popen(command, cwd=workdir, shell=True, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             start_new_session=True)
    try:
        _, err = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.communicate()
        return time.perf_counter() - start, "timeout", ""
    return time.perf_counter() - start, child.returncode, err.decode(errors="replace").strip()


def peak_memory(command, workdir):
    """One run under GNU time: its maximum resident set size, and the peak of
    the anonymous memory of its processes, sampled from /proc while it runs
    (the resident set also counts the pages of mapped files), both in KiB."""
    with tempfile.NamedTemporaryFile("r", dir=workdir, prefix="time-", delete=False) as report:
        pass
    try:
        child = subprocess.Popen([TIME, "-v", "-o", report.name, "sh", "-c", command],
                                 cwd=workdir, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        anon = 0
        while child.poll() is None:
            anon = max(anon, sum(anonymous_kib(pid) for pid in descendants(child.pid)))
            time.sleep(0.002)
        with open(report.name) as f:
            found = re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read())
        if child.returncode != 0 or not found:
            return None, None
        return int(found.group(1)), anon or None
    finally:
        os.unlink(report.name)


def descendants(pid):
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        try:
            with open(f"/proc/{parent}/task/{parent}/children") as f:
                children = [int(c) for c in f.read().split()]
        except (OSError, ValueError):
            children = []
        found += children
        todo += children
    return found


def anonymous_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("RssAnon:"):
                    return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return 0


def loud(message):
    bar = "!" * 72
    print(f"\n{bar}\n!!! {message}\n{bar}\n", file=sys.stderr, flush=True)


def measure(entries, workdir, info, runs, warmup, timeout, quiet, reference=None,
            memory=False):
    """Times every entry on the list.txt in workdir and checks its output.

    The reference output is the file reference when given, else the first
    output of the awk entry.  Each entry gets times (one per timed round),
    status, failed, capped, timed_out and, with memory, peak_kib.
    """
    ref_path = reference or os.path.join(workdir, "reference.txt")
    ref_digest = digest(reference, crlf=False) if reference else None
    for entry in entries:
        entry.reset()
        entry.capped = capped_reason(entry, info)
        entry.count = 0

    for round_no in range(warmup + runs):
        timed = round_no >= warmup
        for entry in entries:
            due = entry.max_runs is None or (timed and entry.count < entry.max_runs)
            if entry.timed_out is not None or not due:
                if timed:
                    entry.times.append(None)
                continue
            seconds, code, err = run_once(entry.command, workdir, timeout)
            entry.count += 1
            if code == "timeout":
                if entry.kind == "awk" and not reference:
                    sys.exit(f"run.py: awk, the reference, still running after {timeout:g} s")
                entry.timed_out = timeout
                if timed:
                    entry.times.append(None)
                if entry.must_finish and not entry.capped:
                    entry.failed = True
                    entry.status = f"**FAILED: over {timeout:g} s**"
                    loud(f"{entry.name} FAILED: still running after {timeout:g} s")
                else:
                    entry.status = (entry.capped + ", " if entry.capped else "") + \
                        f"stopped after {timeout:g} s"
                continue
            if timed:
                entry.times.append(seconds)
            if entry.judged:
                # the output is judged on the first run; later ones must not fail
                if code != 0 and not entry.capped and not entry.failed:
                    entry.failed = True
                    entry.status = f"**FAILED: exit {code} on run {entry.count}**"
                    loud(f"{entry.name} FAILED on run {entry.count}: exit status {code}"
                         + (f": {err}" if err else ""))
                continue
            entry.judged = True
            if entry.kind == "awk" and not reference:
                if code != 0:
                    sys.exit(f"run.py: awk failed with status {code}: {err}")
                os.replace(os.path.join(workdir, "nodup.txt"), ref_path)
                ref_digest = digest(ref_path, crlf=False)
                entry.status = "reference"
            elif entry.kind == "copy":
                entry.status = "copy" if code == 0 else f"exit {code}"
                entry.failed = code != 0
            else:
                entry.status = check(entry, workdir, ref_path, ref_digest, code, err, info)
            if not quiet:
                print(f"  {entry.name}: {entry.status}", file=sys.stderr, flush=True)
        if not quiet:
            label = "warm-up" if not timed else f"run {round_no - warmup + 1}/{runs}"
            print(f"  {label} done", file=sys.stderr, flush=True)
    if memory:
        for entry in entries:
            if entry.is_nodup and entry.timed_out is None and not entry.failed:
                entry.peak_kib, entry.anon_kib = peak_memory(entry.command, workdir)


def capped_reason(entry, info):
    limits = entry.limits
    if "exact_fields" in limits and info["fields"] != limits["exact_fields"]:
        return f"needs {limits['exact_fields']} fields"
    if info["fields"] > limits.get("max_fields", math.inf):
        return f"capped at {limits['max_fields']} fields"
    if info["longest"] > limits.get("max_record", math.inf):
        return f"capped at {limits['max_record']}-byte records"
    if info["crlf"] and limits.get("lf_only"):
        return "LF input only"
    if limits.get("tail_kept") and not info["ends_sep"]:
        return "tail written back"
    return ""


def check(entry, workdir, reference, ref_digest, code, err, info):
    output = os.path.join(workdir, "nodup.txt")
    if getattr(entry, "reference", None):  # an output of its own (nodup comparing keys)
        reference, ref_digest = entry.reference, digest(entry.reference, crlf=False)
    if entry.capped:
        return f"{entry.capped}, not compared" + ("" if code == 0 else f" (exit {code})")
    crlf = info["crlf"] or entry.limits.get("crlf_out", False)
    if code != 0:
        entry.failed = True
        loud(f"{entry.name} FAILED: exit status {code}" + (f": {err}" if err else ""))
        return f"**FAILED: exit {code}**"
    if not os.path.isfile(output):
        entry.failed = True
        loud(f"{entry.name} FAILED: wrote no nodup.txt")
        return "**FAILED: no output**"
    if digest(output, crlf) != ref_digest:
        entry.failed = True
        loud(f"{entry.name} OUTPUT MISMATCH against the reference: "
             + first_difference(reference, output, crlf))
        return "**MISMATCH**"
    return "matches" + (" (CR LF read as LF)" if crlf else "")


class Tools:
    """What the benchmark runs, found once: awk, the programs, nodup, parallel."""

    def __init__(self, args):
        self.awk = find_awk(args.awk)
        self.programs = find_programs(args)
        self.nodup = os.path.abspath(args.nodup or os.path.join(args.bin, "nodup"))
        self.notes = []
        if args.without_nodup:
            self.nodup = None
        elif not os.access(self.nodup, os.X_OK):
            self.notes.append(f"no nodup at {self.nodup}: its rows are left out")
            self.nodup = None
        self.parallel = shutil.which("parallel")
        if self.parallel and not is_gnu_parallel(self.parallel):
            self.notes.append(f"{self.parallel} is not GNU parallel: the parallel awk row "
                              "is left out")
            self.parallel = None
        elif not self.parallel:
            self.notes.append("no GNU parallel (Debian package parallel): the parallel awk "
                              "row is left out")
        self.time = has_gnu_time()
        if self.nodup and not self.time:
            self.notes.append(f"no GNU time at {TIME}: peak memory is not measured")
        self.cpus = cpus()

    def copy(self):
        return Entry("copy (cat)", "cat list.txt > nodup.txt", "copy")

    def awk_entry(self, **extra):
        return Entry(f"awk ({os.path.basename(self.awk)})",
                     f"{shlex.quote(self.awk)} -f {shlex.quote(AWK_PROGRAM)} list.txt > nodup.txt",
                     "awk", **extra)

    def family(self, paths, **extra):
        return [Entry(os.path.basename(p), shlex.quote(p), "program",
                      LIMITS.get(os.path.basename(p), {}), **extra) for p in paths]

    def nodup_entry(self, threads=None, pipe=False, section="main"):
        """nodup -o on the file with all CPUs or the given threads, or from a pipe."""
        if not self.nodup:
            return []
        exe = shlex.quote(self.nodup)
        if pipe:
            name, command = "cat list.txt | nodup", f"cat list.txt | {exe} > nodup.txt"
        else:
            jobs = f" -j {threads}" if threads else ""
            name = f"nodup -j {threads}" if threads else "nodup"
            command = f"{exe}{jobs} -o nodup.txt list.txt"
        entry = Entry(name, command, "program", NODUP_LIMITS, section=section)
        entry.is_nodup = True
        return [entry]

    def parallel_awk(self, section="main"):
        if not self.parallel:
            return []
        command = (f"{shlex.quote(self.parallel)} --pipe --keep-order --block 16M "
                   f"{shlex.quote(self.awk)} -f {shlex.quote(AWK_PROGRAM)} "
                   "< list.txt > nodup.txt")
        return [Entry(f"parallel --pipe {os.path.basename(self.awk)}", command, "alt",
                      section=section)]

    def sweep(self):
        """The nodup rows of the main pass beside the plain `nodup`."""
        rows = []
        for threads in SWEEP_THREADS:
            if threads < self.cpus:
                rows += self.nodup_entry(threads, section="main" if threads == 1 else "sweep")
        return rows + self.nodup_entry(pipe=True, section="sweep")


def median(entry):
    values = [t for t in entry.times if t is not None]
    return statistics.median(values) if values else math.nan


def paired(a, b):
    """Median over the rounds of a's time over b's, both taken in that round."""
    values = [x / y for x, y in zip(a.times, b.times) if x is not None and y is not None]
    return statistics.median(values) if values else math.nan


def cell_text(name):
    """A name as a Markdown table cell: its | escaped."""
    return name.replace("|", "\\|")


def fmt_seconds(s):
    if math.isnan(s):
        return "-"
    return f"{s:.3f}" if s < 10 else f"{s:.1f}"


def fmt_ratio(r):
    if math.isnan(r):
        return "-"
    return f"{r:.2f}" if r < 10 else f"{r:.1f}" if r < 100 else f"{r:.0f}"


def fmt_memory(kib):
    if kib is None:
        return "-"
    return f"{kib / 1024:.0f} MiB" if kib >= 10 * 1024 else f"{kib / 1024:.1f} MiB"


def seconds_cell(entry):
    if entry.timed_out is not None:
        return f"> {entry.timed_out:g}"
    return fmt_seconds(median(entry))


def of_kind(entries, kind):
    return next((e for e in entries if e.kind == kind), None)


def mbps(size, entry):
    t = median(entry)
    return "-" if math.isnan(t) else fmt_rate(size / MB / t)


def fmt_rate(rate):
    return f"{rate:.1f}" if rate < 10 else f"{rate:.0f}"


def main_table(entries, size):
    copy, awk = of_kind(entries, "copy"), of_kind(entries, "awk")
    rows = ["| program | seconds | MB/s | time / copy | x awk | output |",
            "|---|---:|---:|---:|---:|---|"]
    for e in ordered(entries):
        rows.append(f"| {cell_text(e.name)} | {seconds_cell(e)} | {mbps(size, e)} | "
                    f"{fmt_ratio(paired(e, copy))} | {fmt_ratio(paired(awk, e))} | {e.status} |")
    return "\n".join(rows)


def thread_count(entry, cpu_count):
    found = re.search(r"-j (\d+)", entry.name)
    return int(found.group(1)) if found else cpu_count


def sweep_table(entries, size, cpu_count):
    copy = of_kind(entries, "copy")
    nodup = [e for e in entries if e.is_nodup] + [e for e in entries if e.kind == "alt"]
    one = next((e for e in nodup if e.name == "nodup -j 1"), None)
    rows = ["| run | threads | seconds | MB/s | time / copy | speed-up over -j 1 | peak RSS "
            "| peak anonymous |", "|---|---:|---:|---:|---:|---:|---:|---:|"]

    def threads(e):
        return thread_count(e, cpu_count)

    nodup.sort(key=lambda e: (e.kind == "alt", "|" in e.name, threads(e)))
    for e in nodup:
        up = fmt_ratio(paired(one, e)) if one else "-"
        rows.append(f"| `{cell_text(e.name)}` | {threads(e)} | {seconds_cell(e)} | {mbps(size, e)} | "
                    f"{fmt_ratio(paired(e, copy))} | {up} | {fmt_memory(e.peak_kib)} | "
                    f"{fmt_memory(e.anon_kib)} |")
    return "\n".join(rows)


def ordered(entries):
    """copy, awk, then the others from fastest to slowest."""
    fixed = [e for e in entries if e.kind == "copy"] + [e for e in entries if e.kind == "awk"]
    return fixed + sorted((e for e in entries if e.kind in ("program", "alt")),
                          key=lambda e: (e.timed_out is not None, median(e)))


# ---------------------------------------------------------------- charts

PALETTE = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#8c564b", "#e377c2",
           "#17becf", "#bcbd22", "#393b79", "#7f7f7f", "#ff7f0e", "#6b8e23",
           "#a0522d", "#4b0082"]
MARKERS = ["o", "s", "^", "v"]


_PYPLOT = []  # matplotlib's pyplot once looked for: [module or None]


def pyplot():
    """matplotlib's pyplot drawing to files, or None (and one note) without it."""
    if not _PYPLOT:
        try:
            import matplotlib
            matplotlib.use("Agg")
            import matplotlib.pyplot as plt
            import matplotlib.ticker  # noqa: F401 (plt.matplotlib.ticker)
            plt.rcParams.update({"font.family": "DejaVu Sans", "svg.hashsalt": "nodup",
                                 "svg.fonttype": "none"})
            _PYPLOT.append(plt)
        except ImportError:
            note("no charts: they need matplotlib (Debian: python3-matplotlib)")
            _PYPLOT.append(None)
    return _PYPLOT[0]


def save(plt, figure, path):
    figure.savefig(path, format="svg", metadata={"Date": None})
    plt.close(figure)


def bar_chart(entries, size, title, subtitle, path):
    """Throughput of every row as a bar, fastest at the top after the copy and awk."""
    plt = pyplot()
    if not plt:
        return
    rows = [e for e in ordered(entries) if not math.isnan(median(e))]
    speeds = [size / MB / median(e) for e in rows]
    figure, axes = plt.subplots(figsize=(10, 1.8 + 0.3 * len(rows) + 0.25 * len(subtitle)))
    colors, labels = [], []
    for e, v in zip(rows, speeds):
        color = {"copy": "#8c8c8c", "awk": "#e08a1e", "alt": "#c9a227"}.get(
            e.kind, "#2e8b57" if e.is_nodup else "#3a6ea5")
        label = f"{v:.0f} MB/s \u00b7 {fmt_seconds(median(e))} s"
        if e.failed:
            color, label = "#c0392b", label + " \u00b7 " + e.status.strip("*")
        elif e.capped:
            color, label = "#a9bcd0", label + " \u00b7 " + e.capped
        colors.append(color)
        labels.append(label)
    places = range(len(rows))
    bars = axes.barh(places, speeds, color=colors, height=0.74)
    axes.bar_label(bars, labels, padding=4, fontsize=8)
    axes.set_yticks(places, [e.name for e in rows], fontsize=9)
    for tick, e in zip(axes.get_yticklabels(), rows):
        if e.failed:
            tick.set_fontweight("bold")
    axes.invert_yaxis()
    axes.set_xlim(0, max(speeds) * 1.45)
    axes.grid(axis="x", color="#ddd")
    axes.set_axisbelow(True)
    axes.set_xlabel("throughput in MB/s (10\u2076 bytes of list.txt per second, median; "
                    "longer is faster)")
    lines = [part for line in subtitle for part in textwrap.wrap(line, 150)]
    axes.set_title(title + "\n" + "\n".join(lines), loc="left", fontsize=9)
    figure.tight_layout()
    save(plt, figure, path)


SCALING_NOTES = ["hollow marker, dotted line: over the program's",
                 "limit (capped), output not compared",
                 "cross: output differs from awk or run failed"]


def scaling_chart(series, apart, counts, title, subtitle, path,
                  x_label="fields per record (log scale; the same total size at every count)",
                  notes=SCALING_NOTES):
    """Seconds against a count, log-log, one line per entry.

    series and apart: lists of (name, kind, {count: (seconds, capped, failed)});
    apart are entries measured at counts of their own, drawn as diamonds.
    """
    plt = pyplot()
    if not plt:
        return
    figure, axes = plt.subplots(figsize=(11, 6))
    axes.set_xscale("log", base=2)
    axes.set_yscale("log")
    lines = []  # (seconds at the right end, handle, name) for the legend's order
    programs = 0
    for name, kind, points in series:
        color = {"copy": "#000000", "awk": "#e08a1e"}.get(kind, PALETTE[programs % len(PALETTE)])
        shape = MARKERS[programs % len(MARKERS)] if kind == "program" else "o"
        programs += kind == "program"
        style = "-" if kind == "program" else "--"
        known = [c for c in counts if c in points]
        for a, b in zip(known, known[1:]):
            capped = points[b][1] or points[a][1]
            axes.plot([a, b], [points[a][0], points[b][0]], ":" if capped else style,
                      color=color, linewidth=2)
        for c in known:
            seconds, capped, failed = points[c]
            axes.plot([c], [seconds], "X" if failed else shape, color=color, markersize=7,
                      markerfacecolor="white" if capped and not failed else color)
        handle, = axes.plot([], [], style, marker=shape, color=color, linewidth=2)
        lines.append((points[known[-1]][0] if known else 0, handle, name))
    lines.sort(key=lambda line: -line[0])  # slowest at the top, as the lines end at the right
    for index, (name, kind, points) in enumerate(apart):
        color = PALETTE[(programs + index) % len(PALETTE)]
        shift = 2 ** (0.04 * (index - (len(apart) - 1) / 2))  # side by side, not on top
        for c, (seconds, capped, failed) in points.items():
            axes.plot([c * shift], [seconds], "X" if failed else "D", color=color, markersize=7,
                      markerfacecolor="white" if capped and not failed else color)
        handle, = axes.plot([], [], "D", color=color)
        lines.append((0, handle, name + " (45 fields only)"))
    ticks = counts + ([45] if apart else [])
    axes.set_xticks(ticks, [str(c) for c in ticks])
    axes.minorticks_off()
    axes.set_xlim(counts[0] / 1.25, counts[-1] * 1.25)
    axes.yaxis.set_major_locator(plt.matplotlib.ticker.LogLocator(subs=(1, 2, 5)))
    axes.yaxis.set_major_formatter(plt.matplotlib.ticker.FuncFormatter(lambda v, _: f"{v:g}"))
    axes.grid(color="#e4e4e4", which="both")
    axes.set_xlabel(x_label)
    axes.set_ylabel("seconds, median (log scale; lower is faster)")
    axes.set_title(title + "\n" + subtitle, loc="left", fontsize=10)
    legend = axes.legend([h for _, h, _ in lines], [n for _, _, n in lines], loc="upper left",
                         bbox_to_anchor=(1.02, 1), fontsize=8, frameon=False, alignment="left")
    legend.set_title("\n".join(notes), prop={"size": 7})
    figure.tight_layout()
    save(plt, figure, path)


# ---------------------------------------------------------------- the passes

def main_pass(args, tools, workdir, list_path, when, report):
    info = generate(args, list_path, args.size, {})
    print(f"main pass: {size_text(args.size)}, {info['records']} records of {info['fields']} "
          "fields", file=sys.stderr, flush=True)
    entries = [tools.awk_entry(), tools.copy()] + tools.nodup_entry() + tools.sweep() + \
        tools.parallel_awk() + tools.family(tools.programs)
    measure(entries, workdir, info, args.runs, args.warmup, args.timeout, args.quiet,
            memory=tools.time)
    line_end = "CR LF" if info["crlf"] else "LF"
    caption = (f"{size_text(args.size)} list file ({info['bytes']} bytes, {info['records']} "
               f"records of {info['fields']} fields, {args.repeat:.0%} repeats, "
               f"{args.empty:.0%} empty, {line_end}), median of {args.runs} run(s) after "
               f"{args.warmup} warm-up(s); MB = 10\u2076 bytes")
    shown = [e for e in entries if e.section == "main"]
    report += ["## Throughput", "", caption + ". time / copy and x awk are paired: the ratio "
               "of two times taken in the same round (x awk: awk's time over the program's, "
               "how many times faster than awk), median over the rounds.", "",
               main_table(shown, info["bytes"]), ""]
    if tools.nodup or tools.parallel:
        report += [f"## nodup on {tools.cpus} CPUs", "",
                   f"The same file and rounds as above. `nodup` alone uses all {tools.cpus} "
                   "CPUs this process may use. Peak RSS is the maximum resident set size "
                   "of one more run under GNU time; it counts the pages of mapped input and "
                   "output files the process touched. Peak anonymous is the process's own "
                   "memory (RssAnon in /proc, sampled every few milliseconds during that "
                   "run).", "",
                   sweep_table(entries, info["bytes"], tools.cpus), ""] + \
            nodup_pairs(entries)
    bar_chart(shown, info["bytes"], "nodup programs against a copy and awk",
              [caption, f"{when} \u00b7 {cpu_model()} \u00b7 one benchmark run on a possibly "
               "busy machine"], os.path.join(args.out, "bench.svg"))
    if tools.nodup:
        threads_chart(entries, tools.cpus, when, os.path.join(args.out, "threads.svg"))
    return any(e.failed for e in entries)


def nodup_pairs(entries):
    """nodup's times over those it is measured against, paired, as a sentence."""
    by_name = {e.name: e for e in entries}
    copy, alt = of_kind(entries, "copy"), of_kind(entries, "alt")
    pairs = [("nodup", copy), ("nodup -j 1", by_name.get("nodup-rawhash")),
             ("nodup -j 1", by_name.get("nodup-rawscan")), ("cat list.txt | nodup", copy),
             ("nodup", alt)]
    found = [f"`{a}` {fmt_ratio(paired(by_name[a], b))}x the time of `{b.name}`"
             for a, b in pairs if a in by_name and b]
    return ["Paired: " + "; ".join(found) + ".", ""] if found else []


def threads_chart(entries, cpu_count, when, path):
    """nodup's seconds against its threads, the copy and the others as levels."""
    def threads(e):
        return thread_count(e, cpu_count)

    runs = [e for e in entries if e.is_nodup and "|" not in e.name]
    counts = sorted({threads(e) for e in runs})

    def point(e):
        return (median(e), e.capped, e.failed)

    series = [("nodup -o nodup.txt list.txt", "program", {threads(e): point(e) for e in runs})]
    series += [(f"cat list.txt | nodup ({cpu_count} threads)", "program",
                {cpu_count: point(e)}) for e in entries if e.is_nodup and "|" in e.name]
    levels = [e for e in entries if e.kind in ("copy", "alt")]
    series += [(e.name, "copy" if e.kind == "copy" else "awk",
                {c: point(e) for c in counts}) for e in levels]
    scaling_chart(series, [], counts, "nodup: seconds against threads",
                  f"the main pass's file; {when} \u00b7 {cpu_model()}", path,
                  "threads (-j; log scale; the last is all CPUs)",
                  ["dashed: the copy and awk under parallel,", "for comparison (not by threads)",
                   "cross: output differs or run failed"])


def scaling_pass(args, tools, workdir, list_path, when, report):
    """The same total size at every field count; the exact-count programs at theirs."""
    programs = tools.programs
    normal = [p for p in programs if "exact_fields" not in LIMITS.get(os.path.basename(p), {})]
    exact = [p for p in programs if p not in normal]
    results = {}  # name -> kind, {count: (seconds, capped, failed, status)}
    failed = False
    runs = [(count, normal, True) for count in SCALING_COUNTS]
    for count in sorted({LIMITS[os.path.basename(p)]["exact_fields"] for p in exact}):
        runs.append((count, [p for p in exact
                             if LIMITS[os.path.basename(p)]["exact_fields"] == count], False))
    apart_counts = []
    for count, chosen, with_nodup in runs:
        info = generate(args, list_path, args.scaling_size, dict(fields=count))
        print(f"scaling pass: {size_text(args.scaling_size)}, {info['records']} records of "
              f"{count} fields", file=sys.stderr, flush=True)
        entries = [tools.awk_entry(), tools.copy()] + \
            (tools.nodup_entry() if with_nodup else []) + tools.family(chosen)
        measure(entries, workdir, info, args.scaling_runs, args.scaling_warmup, args.timeout,
                args.quiet)
        failed |= any(e.failed for e in entries)
        if count not in SCALING_COUNTS:
            apart_counts.append(count)
        for e in entries:
            key = e.name if count in SCALING_COUNTS or e.kind == "program" else f"{e.name} @{count}"
            kind, points = results.setdefault(key, (e.kind, {}))
            points[count] = (median(e), e.capped, e.failed, e.status)

    order = [name for kind_wanted in ("copy", "awk") for name, (kind, _) in results.items()
             if kind == kind_wanted and "@" not in name] + \
        (["nodup"] if "nodup" in results else []) + \
        [os.path.basename(p) for p in normal if os.path.basename(p) in results]
    header = "| program | " + " | ".join(f"{c} fields" for c in SCALING_COUNTS) + " |"
    rows = [header, "|---|" + "---:|" * len(SCALING_COUNTS)]

    def cell(point):
        if point is None:
            return "-"
        seconds, capped, bad, status = point
        mark = (" **MISMATCH**" if status == "**MISMATCH**" else f" {status}" if bad
                else " (capped)" if capped.startswith("capped") else f" ({capped})" if capped
                else "")
        return fmt_seconds(seconds) + mark

    for name in order:
        kind, points = results[name]
        if any(c in points for c in SCALING_COUNTS):
            rows.append(f"| {name} | " + " | ".join(cell(points.get(c)) for c in SCALING_COUNTS)
                        + " |")
    apart_rows = []
    for count in apart_counts:
        for kind_wanted in ("copy", "awk", "program"):
            for name, (kind, points) in results.items():
                if kind == kind_wanted and count in points and name not in order and \
                        (kind == "program" or name.endswith(f"@{count}")):
                    label = name.split(" @")[0]
                    apart_rows.append(f"| {label} | {count} | {cell(points[count])} |")
    line_end = "CR LF" if args.crlf else "LF"
    caption = (f"{size_text(args.scaling_size)} at every field count, {args.repeat:.0%} "
               f"repeats, {line_end}; median seconds of {args.scaling_runs} run(s) after "
               f"{args.scaling_warmup} warm-up(s); (capped): over the program's field limit, "
               "timed but not compared")
    report += ["## Scaling with the number of fields", "", caption + ".", "", "\n".join(rows), ""]
    if apart_rows:
        report += ["Programs that need an exact field count, at that count:", "",
                   "| program | fields | seconds |", "|---|---:|---:|"] + apart_rows + [""]

    series = [(name, results[name][0], {c: p[:3] for c, p in results[name][1].items()})
              for name in order]
    apart = [(name, kind, {c: p[:3] for c, p in points.items()})
             for name, (kind, points) in results.items()
             if kind == "program" and name not in order]
    scaling_chart(series, apart, SCALING_COUNTS, "How the cost grows with the fields per record",
                  f"{caption.split(';')[0]}; {when} \u00b7 {cpu_model()}",
                  os.path.join(args.out, "scaling.svg"))
    return failed


def ratio_cell(entry, copy, awk):
    """x awk / time over copy, paired, with what kept it from being compared."""
    if entry is None:
        return "-"
    if entry.capped:
        # a program beyond its limits may stop early: its time says nothing
        return f"({entry.capped}: {seconds_cell(entry)} s)"
    if entry.timed_out is not None:
        text_ = f"over {entry.timed_out:g} s"
    else:
        text_ = f"{fmt_ratio(paired(awk, entry))} / {fmt_ratio(paired(entry, copy))}"
    return text_ + (" " + entry.status if entry.failed else "")


def shapes_pass(args, tools, workdir, list_path, report):
    """Every program against awk and the copy on each shape of record."""
    columns = []  # (shape name, {entry name: entry}, copy, awk)
    failed = False
    for name, shape in SHAPES_PASS:
        info = generate(args, list_path, args.shapes_size, shape)
        # the fixed-table pair only where the shape has its field count
        chosen = [p for p in tools.programs
                  if LIMITS.get(os.path.basename(p), {}).get("exact_fields", info["fields"])
                  == info["fields"]]
        print(f"shapes pass: {name}, {size_text(args.shapes_size)}, {info['records']} records",
              file=sys.stderr, flush=True)
        entries = [tools.awk_entry(), tools.copy()] + tools.nodup_entry() + \
            tools.family(chosen)
        measure(entries, workdir, info, args.shapes_runs, args.scaling_warmup, args.timeout,
                args.quiet)
        failed |= any(e.failed for e in entries)
        columns.append((name, {e.name: e for e in entries}, of_kind(entries, "copy"),
                        of_kind(entries, "awk")))
    names = (["nodup"] if tools.nodup else []) + [os.path.basename(p) for p in tools.programs]
    rows = ["| program | " + " | ".join(name for name, *_ in columns) + " |",
            "|---|" + "---:|" * len(columns)]
    for name in names:
        rows.append(f"| {name} | " + " | ".join(ratio_cell(found.get(name), copy, awk)
                                                for _, found, copy, awk in columns) + " |")
    rows.append("| copy (cat), seconds | " + " | ".join(fmt_seconds(median(copy))
                                                       for _, _, copy, _ in columns) + " |")
    rows.append("| awk, seconds | " + " | ".join(fmt_seconds(median(awk))
                                                for _, _, _, awk in columns) + " |")
    caption = (f"{size_text(args.shapes_size)} per shape; every other setting as in the main "
               f"file (45 fields, {args.repeat:.0%} repeats, {args.empty:.0%} empty, LF). "
               "Each cell: how many times faster than awk / the time over the copy's, both "
               f"paired, median of {args.shapes_runs} round(s). In brackets: beyond the "
               "program's limits (it may stop early), its seconds, not compared; -: not run "
               "(the fixed-table pair needs 45 fields)")
    report += ["## Shapes", "", caption + ".", "", "\n".join(rows), ""]
    return failed


def hostile_pass(args, tools, workdir, list_path, report):
    """Ordinary records against records of very many fields and colliding fields."""
    files = [("ordinary (45 fields)", dict(), False),
             (f"{args.huge_fields:,} fields per record".replace(",", " "),
              dict(fields=args.huge_fields), True),
             (f"colliding fields ({args.collide_fields - 3:,} per record)".replace(",", " "),
              dict(fields=args.collide_fields, collide=True), True)]
    reference = os.path.join(workdir, "reference.txt")
    columns, failed = [], False
    for name, shape, hostile in files:
        info = generate(args, list_path, args.hostile_size, shape)
        print(f"hostile pass: {name}, {size_text(args.hostile_size)}, {info['records']} "
              "records", file=sys.stderr, flush=True)
        reference_output(list_path, reference)
        slow = dict(max_runs=1, must_finish=False)
        entries = [tools.copy(), tools.awk_entry(**slow)] + tools.nodup_entry() + \
            tools.nodup_entry(1) + tools.nodup_entry(pipe=True)
        if hostile:
            entries += tools.family([p for p in tools.programs
                                     if "exact_fields" not in LIMITS.get(os.path.basename(p),
                                                                         {})], **slow)
        measure(entries, workdir, info, args.hostile_runs, 1, args.hostile_timeout, args.quiet,
                reference=reference, memory=tools.time)
        failed |= any(e.failed for e in entries)
        columns.append((name, info, {e.name: e for e in entries}, of_kind(entries, "copy")))
    names = []
    for _, _, found, _ in columns:
        names += [n for n in found if n not in names]

    def cell(entry, copy, info):
        if entry is None:
            return "-"
        if entry.capped:
            return f"({entry.capped}: {seconds_cell(entry)} s)"
        if entry.timed_out is not None:
            return f"over {entry.timed_out:g} s"
        t = median(entry)
        text_ = f"{fmt_seconds(t)} s, {fmt_rate(info['bytes'] / MB / t)} MB/s"
        if entry.kind != "copy":
            text_ += f", {fmt_ratio(paired(entry, copy))}x copy"
        return text_ + (" " + entry.status if entry.failed else "")

    rows = ["| program | " + " | ".join(name for name, *_ in columns) + " |",
            "|---|" + "---|" * len(columns)]
    for n in names:
        rows.append(f"| {cell_text(n)} | " + " | ".join(cell(found.get(n), copy, info)
                                             for _, info, found, copy in columns) + " |")
        if any(n in found and found[n].peak_kib for _, _, found, _ in columns):
            rows.append(f"| {cell_text(n)}, peak RSS / anonymous | " + " | ".join(
                f"{fmt_memory(found[n].peak_kib)} / {fmt_memory(found[n].anon_kib)}"
                if n in found else "-" for _, _, found, _ in columns) + " |")
    ordinary = columns[0][2].get("nodup")
    if ordinary and not ordinary.failed and not math.isnan(median(ordinary)):
        def against(found, info):
            e = found.get("nodup")
            if e is None or e.failed or math.isnan(median(e)):
                return "-"
            rate = info["bytes"] / median(e)
            return f"{rate / (columns[0][1]['bytes'] / median(ordinary)):.2f}"
        rows.append("| nodup, MB/s over its MB/s on ordinary records | "
                    + " | ".join(against(found, info) for _, info, found, _ in columns) + " |")
    rows.append("| longest record | " + " | ".join(f"{info['longest']:,} bytes".replace(",", " ")
                                                   for _, info, _, _ in columns) + " |")
    caption = (f"{size_text(args.hostile_size)} each; colliding fields all have the same "
               "length, first and last byte and djb2 value. nodup: median of "
               f"{args.hostile_runs} run(s) after a warm-up; awk and the twelve: one run, "
               f"stopped after {args.hostile_timeout:g} s; outputs compared with the rule "
               "computed by this script (awk's time grows with the square of the fields per "
               "record). Peak RSS / anonymous: the maximum resident set size of one more run "
               "(GNU time) / its peak anonymous memory (RssAnon, sampled)")
    report += ["## Hostile input", "", caption + ".", "", "\n".join(rows), ""]
    return failed


def keys_pass(args, tools, workdir, list_path, report):
    """nodup comparing keys against plain nodup, paired, on one core and on all."""
    if not tools.nodup:
        return False
    exe = shlex.quote(tools.nodup)
    reference, keyed = os.path.join(workdir, "reference.txt"), os.path.join(workdir, "keyed.txt")
    rows, failed = [], False
    for name, shape, options in (("ASCII (the main file)", {}, "-i --trim"),
                                 ("non-ASCII words", dict(unicode=True), "-i")):
        info = generate(args, list_path, args.size, shape)
        print(f"keys pass: {name}, {size_text(args.size)}", file=sys.stderr, flush=True)
        reference_output(list_path, reference)
        with open(list_path, "rb") as f, open(keyed, "wb") as out:
            subprocess.run([sys.executable, FOLD_MODEL, "list"] + options.split(), stdin=f,
                           stdout=out, check=True)
        pairs = []
        for threads in (1, None):
            jobs = f" -j {threads}" if threads else ""
            plain = Entry(f"nodup{jobs}", f"{exe}{jobs} -o nodup.txt list.txt", "program",
                          NODUP_LIMITS)
            key = Entry(f"nodup{jobs} {options}", f"{exe}{jobs} {options} -o nodup.txt list.txt",
                        "program", NODUP_LIMITS)
            key.reference = keyed
            pairs.append((threads, plain, key))
        entries = [e for _, plain, key in pairs for e in (plain, key)]
        measure(entries, workdir, info, args.runs, args.warmup, args.timeout, args.quiet,
                reference=reference)
        failed |= any(e.failed for e in entries)
        for threads, plain, key in pairs:
            rows.append(f"| {name} | `{options}` | {threads or f'all ({tools.cpus})'} | "
                        f"{seconds_cell(plain)} | {seconds_cell(key)} | "
                        f"{fmt_ratio(paired(key, plain))}x" +
                        "".join(" " + e.status for e in (plain, key) if e.failed) + " |")
    caption = (f"{size_text(args.size)} files of {args.fields} fields; the non-ASCII words are "
               "Greek, German, accented Latin (some with combining accents), Cyrillic and CJK "
               "syllables, in both cases (listgen --unicode). Median seconds of "
               f"{args.runs} run(s) after {args.warmup} warm-up(s); keyed / plain is paired: "
               "the ratio of the two times taken in the same round, median over the rounds. "
               "Keyed outputs checked against tests/fold_model.py (Python's unicodedata)")
    report += ["## Comparing by keys", "", caption + ".", "",
               "| file | options | threads | plain nodup s | keyed s | keyed / plain |",
               "|---|---|---|---:|---:|---:|"] + rows + [""]
    return failed


# ---------------------------------------------------------------- main

CSV_SCRIPT = os.path.join(HERE, "nodup_csv.py")
MILLER_RULE = ('seen = {}; i = 0; for (k, v in $*) { i += 1; if (i > 3 && v != "") '
               '{ if (haskey(seen, v)) { $[k] = "" } else { seen[v] = 1 } } }')


def csv_rows(path):
    """The records of a CSV file (`;` between fields) as lists of values."""
    with open(path, newline="", encoding="latin-1") as f:
        yield from csv.reader(f, delimiter=";")


def same_values(a, b):
    """Whether two CSV files hold the same values, whatever their quoting."""
    return all(x == y for x, y in itertools.zip_longest(csv_rows(a), csv_rows(b)))


def csv_pass(args, tools, workdir, list_path, report):
    """nodup --csv and --tsv on the CSV and TSV forms of the main pass's
    file: against the copy of the same file, plain nodup on the list file
    of the same records, and what a CSV user would reach for instead."""
    if not tools.nodup:
        return False
    info = generate(args, list_path, args.size, {})
    form_gen = os.path.join(os.path.dirname(args.gen), "csvform")
    for form in ("csv", "quoted", "tsv"):
        with open(list_path, "rb") as src, open(os.path.join(workdir, f"list.{form}"), "wb") as dst:
            subprocess.run([form_gen, form], stdin=src, stdout=dst, check=True)
    sizes = {form: os.path.getsize(os.path.join(workdir, f"list.{form}")) for form in ("csv", "quoted", "tsv")}
    print(f"csv pass: the CSV forms of {size_text(args.size)} ({info['records']} records)",
          file=sys.stderr, flush=True)
    exe = shlex.quote(tools.nodup)

    def run(name, command, kind="program", form="csv", **extra):
        entry = Entry(name, command, kind, **extra)
        entry.form = form
        return entry

    entries = [
        run("copy (cat) of the CSV file", "cat list.csv > nodup.txt", "copy"),
        run("nodup --csv", f"{exe} --csv -s ';' -o nodup.txt list.csv"),
        run("nodup --csv -j 1", f"{exe} --csv -s ';' -j 1 -o nodup.txt list.csv"),
        run("nodup -j 1 on the list file", f"{exe} -j 1 -o nodup.txt list.txt", form="list"),
        run("nodup --csv, every field quoted", f"{exe} --csv -s ';' -o nodup.txt list.quoted",
            form="quoted"),
        run("nodup --csv -j 1, every field quoted", f"{exe} --csv -s ';' -j 1 -o nodup.txt list.quoted",
            form="quoted"),
        run("copy (cat) of the TSV file", "cat list.tsv > nodup.txt", "copy", form="tsv"),
        run("nodup --tsv", f"{exe} --tsv -o nodup.txt list.tsv", form="tsv"),
        run("nodup --tsv -j 1", f"{exe} --tsv -j 1 -o nodup.txt list.tsv", form="tsv"),
        run("Python csv module (bench/nodup_csv.py)",
            f"{shlex.quote(sys.executable)} {shlex.quote(CSV_SCRIPT)} list.csv > nodup.txt", "alt",
            max_runs=1),
    ]
    miller = shutil.which("mlr")
    if miller:
        entries.append(run("Miller (mlr put)", f"{shlex.quote(miller)} --csv --fs ';' --implicit-csv-header "
                           f"--headerless-csv-output put {shlex.quote(MILLER_RULE)} list.csv > nodup.txt",
                           "alt", max_runs=1))
    else:
        report += ["Note: no Miller (Debian package miller): its row is left out.", ""]
    # the outputs compared by value, or made into the TSV's expected output;
    # of the others only a digest is kept
    keep = {"nodup --csv", "nodup --csv, every field quoted", "nodup -j 1 on the list file"} | \
        {e.name for e in entries if e.kind == "alt"}
    outputs, digests = {}, {}
    for entry in entries:
        entry.reset()
    for round_no in range(args.warmup + args.runs):
        timed = round_no >= args.warmup
        for entry in entries:
            if entry.max_runs is not None and (not timed or entry.failed or
                                                sum(t is not None for t in entry.times) >= entry.max_runs):
                if timed:
                    entry.times.append(None)
                continue
            seconds, code, err = run_once(entry.command, workdir, args.timeout)
            if timed:
                entry.times.append(seconds if code == 0 else None)
            if code != 0:
                entry.failed = True
                entry.status = f"**FAILED: exit {code}**"
                loud(f"{entry.name} FAILED: {err}")
            elif entry.name not in digests:
                produced = os.path.join(workdir, "nodup.txt")
                digests[entry.name] = digest(produced, False)
                if entry.name in keep:
                    outputs[entry.name] = os.path.join(workdir, f"out-{len(outputs)}.txt")
                    os.replace(produced, outputs[entry.name])
        if not args.quiet:
            print(f"  csv pass: round {round_no + 1} done", file=sys.stderr, flush=True)
    # The outputs: nodup's of the two CSV forms hold the same values as the
    # Python script's and Miller's; its TSV output is its list output with
    # TAB for `;` and no `;` at the end; every nodup run of a file agrees.
    by_name = {e.name: e for e in entries}
    python_out = outputs.get("Python csv module (bench/nodup_csv.py)")
    first_of = {}
    for entry in entries:
        out = outputs.get(entry.name)
        if entry.kind == "copy" or entry.name not in digests or entry.failed:
            entry.status = entry.status or ("copy" if entry.kind == "copy" else "")
            continue
        if entry.kind == "alt":
            if out == python_out:
                entry.status = "reference (by value)"
            else:
                entry.status = "same values" if python_out and same_values(out, python_out) else "**MISMATCH**"
        elif entry.form in first_of:
            entry.status = "matches" if digests[entry.name] == first_of[entry.form] else "**MISMATCH**"
        elif entry.form == "list":
            entry.status = "(the list file)"
        elif entry.form == "tsv":
            expected = os.path.join(workdir, "expected.tsv")
            with open(outputs["nodup -j 1 on the list file"], "rb") as src, open(expected, "wb") as dst:
                for line in src:
                    body = line.rstrip(b"\n")
                    dst.write(body[:-1].replace(b";", b"\t") + line[len(body):])
            entry.status = "matches" if digests[entry.name] == digest(expected, False) else "**MISMATCH**"
            os.unlink(expected)
        elif python_out:
            entry.status = "same values" if same_values(out, python_out) else "**MISMATCH**"
        else:
            entry.status = "not compared (the Python script failed)"
        if entry.kind != "alt":
            first_of.setdefault(entry.form, digests[entry.name])
        if "MISMATCH" in entry.status:
            entry.failed = True
            loud(f"{entry.name} OUTPUT MISMATCH")
    copy, tsv_copy = by_name["copy (cat) of the CSV file"], by_name["copy (cat) of the TSV file"]
    rows = ["| run | seconds | MB/s | time / copy of its file | output |", "|---|---:|---:|---:|---|"]
    for entry in entries:
        size = sizes.get(entry.form, info["bytes"])
        against = tsv_copy if entry.form == "tsv" else copy
        ratio = fmt_ratio(paired(entry, against)) if entry.max_runs is None else "-"
        rows.append(f"| {cell_text(entry.name)} | {seconds_cell(entry)} | {mbps(size, entry)} | "
                    f"{ratio} | {entry.status} |")
    pairs = [("nodup --csv", "copy (cat) of the CSV file", "at most 1.0"),
             ("nodup --csv -j 1", "nodup -j 1 on the list file", "at most 1.25"),
             ("nodup --csv, every field quoted", "nodup --csv", "at most 1.5"),
             ("nodup --csv -j 1, every field quoted", "nodup --csv -j 1", "at most 1.5"),
             ("nodup --tsv", "copy (cat) of the TSV file", "")]
    sentences = [f"`{a}` {fmt_ratio(paired(by_name[a], by_name[b]))}x the time of `{b}`"
                 + (f" (aim: {aim})" if aim else "") for a, b, aim in pairs]
    report += ["## CSV and TSV", "",
               f"The CSV form of the main pass's file ({sizes['csv']} bytes: `;` between fields, "
               "none after the last, about 15% of the candidate fields quoted and 0.3% holding "
               f"a `;` or an LF inside quotes, made by bench/csvform), the same with every field quoted "
               f"({sizes['quoted']} bytes) and the TSV form ({sizes['tsv']} bytes); {args.runs} timed "
               "rounds after the warm-up, the peers once. The peers write their own quoting, so "
               "their outputs are compared by value (read back with Python's csv module).", "",
               *rows, "", "Paired: " + "; ".join(sentences) + ".", ""]
    return any(e.failed for e in entries)


PASSES = ["main", "scaling", "shapes", "hostile", "keys", "csv"]


def main():
    parser = argparse.ArgumentParser(
        description="Benchmark nodup and the nodup-* programs against a plain copy and awk.",
        epilog="Example: bench/run.py --build build/release --out /tmp/bench   "
               "(quick look: --quick)")
    parser.add_argument("--build", help="build tree: programs in BUILD/bin, listgen in "
                        "BUILD/bench")
    parser.add_argument("--bin", help="directory of nodup and the nodup-* binaries "
                        "(default BUILD/bin)")
    parser.add_argument("--gen", help="the listgen binary (default BUILD/bench/listgen)")
    parser.add_argument("--program-list", help="the programs and their limits (default "
                        "BUILD/programs.txt)")
    parser.add_argument("--nodup", help="the nodup binary (default BIN/nodup; left out when "
                        "absent)")
    parser.add_argument("--without-nodup", action="store_true", help="leave nodup out")
    parser.add_argument("--programs", nargs="+", metavar="PROGRAM",
                        help="programs to time, as names or paths (default: those of the "
                        "program list in BIN)")
    parser.add_argument("--awk", help="awk to use (default: mawk, else gawk, else awk)")
    parser.add_argument("--dir", help="directory for the list files (default: a fresh one "
                        "in /dev/shm, removed afterwards)")
    parser.add_argument("--out", default=os.path.join(HERE, "results"),
                        help="where results.md, bench.svg and scaling.svg go (default "
                        "bench/results)")
    parser.add_argument("--only", nargs="+", choices=PASSES, metavar="PASS",
                        help="run only these passes (main, scaling, shapes, hostile, keys, csv)")
    parser.add_argument("--skip", nargs="+", choices=PASSES, default=[], metavar="PASS",
                        help="leave these passes out")
    parser.add_argument("--quick", action="store_true",
                        help="small files and one run each, to look at the tables")
    parser.add_argument("--size", type=parse_size, default=256 << 20,
                        help="main list file size, e.g. 256M (default 256M)")
    parser.add_argument("--fields", type=int, default=45, help="fields per record (default 45)")
    parser.add_argument("--repeat", type=float, default=0.3,
                        help="share of candidate fields repeating an earlier one (default 0.3)")
    parser.add_argument("--empty", type=float, default=0.05,
                        help="share of empty candidate fields (default 0.05)")
    parser.add_argument("--crlf", action="store_true",
                        help="CR LF line ends in the main and scaling files")
    parser.add_argument("--seed", type=int, default=1, help="generator seed (default 1)")
    parser.add_argument("--runs", type=int, default=5, help="timed runs, main pass (default 5)")
    parser.add_argument("--warmup", type=int, default=1,
                        help="untimed runs first, main pass (default 1)")
    for name, files, runs in (("scaling", "at each field count", "at each field count"),
                              ("shapes", "of each shape", "on each shape"),
                              ("hostile", "of each hostile file", "of nodup on each of them")):
        parser.add_argument(f"--{name}-size", type=parse_size, default=64 << 20,
                            help=f"file size {files} (default 64M)")
        parser.add_argument(f"--{name}-runs", type=int, default=3,
                            help=f"timed runs {runs} (default 3)")
    parser.add_argument("--scaling-warmup", type=int, default=0,
                        help="untimed runs first, scaling and shapes passes (default 0: the "
                        "file is fresh in memory)")
    parser.add_argument("--hostile-timeout", type=float, default=10,
                        help="seconds before a run on a hostile file is stopped (default 10)")
    parser.add_argument("--huge-fields", type=int, default=1000000,
                        help="fields per record of the many-fields file (default 1000000)")
    parser.add_argument("--collide-fields", type=int, default=100003,
                        help="fields per record of the colliding file (default 100003)")
    parser.add_argument("--timeout", type=float, default=None,
                        help="seconds before a run is given up, other passes (default: none)")
    parser.add_argument("--keep", action="store_true", help="keep the list files")
    parser.add_argument("--quiet", action="store_true", help="no progress on standard error")
    args = parser.parse_args()
    if args.quick:
        args.size, args.scaling_size, args.shapes_size, args.hostile_size = \
            32 << 20, 8 << 20, 8 << 20, 8 << 20
        args.runs = args.scaling_runs = args.shapes_runs = args.hostile_runs = 1
        args.huge_fields, args.collide_fields, args.hostile_timeout = 100000, 10003, 5

    if not args.bin:
        if not args.build:
            parser.error("give --build (or --bin)")
        args.bin = os.path.join(args.build, "bin")
    args.bin = os.path.abspath(args.bin)  # the programs run in another directory
    if not args.gen:
        build = args.build or os.path.dirname(args.bin)
        args.gen = os.path.join(build, "bench", "listgen")
    args.gen = os.path.abspath(args.gen)
    if not os.access(args.gen, os.X_OK):
        parser.error(f"no generator at {args.gen} (build the listgen target)")
    if not args.program_list:
        args.program_list = os.path.join(args.build or os.path.dirname(args.bin), "programs.txt")
    if not os.path.isfile(args.program_list):
        parser.error(f"no list of programs at {args.program_list} (CMake writes it into the "
                     "build folder)")
    LIMITS.update(read_program_list(args.program_list))
    if args.runs < 1 or args.warmup < 0 or min(args.scaling_runs, args.shapes_runs,
                                               args.hostile_runs) < 1 or args.scaling_warmup < 0:
        parser.error("every --*runs must be at least 1, every --*warmup at least 0")
    passes = [p for p in (args.only or PASSES) if p not in args.skip]
    tools = Tools(args)
    if not tools.awk:
        parser.error("no awk found (install mawk or gawk, or give --awk)")
    if not tools.programs:
        note(f"no nodup-* programs in {args.bin}")
    for message in tools.notes:
        note(message)

    base = args.dir or ("/dev/shm" if os.path.isdir("/dev/shm") else None)
    workdir = tempfile.mkdtemp(prefix="nodup-bench-", dir=base)
    os.makedirs(args.out, exist_ok=True)
    started = time.perf_counter()
    when = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    machine = f"{cpu_model()}, {os.cpu_count()} logical CPUs, {platform.system()}"
    report = [f"# nodup benchmark, {when}", "", f"Machine: {machine}.",
              "One run of bench/run.py: every time is the median of that run's timed runs, "
              "on a machine that may have been busy with other work.", "",
              "Command: `bench/run.py " + " ".join(shlex.quote(a) for a in sys.argv[1:]) + "`", ""]
    report += [f"Note: {message}." for message in tools.notes] + ([""] if tools.notes else [])
    failed = False
    try:
        list_path = os.path.join(workdir, "list.txt")
        if "main" in passes:
            failed |= main_pass(args, tools, workdir, list_path, when, report)
        if "scaling" in passes:
            failed |= scaling_pass(args, tools, workdir, list_path, when, report)
        if "shapes" in passes:
            failed |= shapes_pass(args, tools, workdir, list_path, report)
        if "hostile" in passes:
            failed |= hostile_pass(args, tools, workdir, list_path, report)
        if "keys" in passes:
            failed |= keys_pass(args, tools, workdir, list_path, report)
        if "csv" in passes:
            failed |= csv_pass(args, tools, workdir, list_path, report)
    finally:
        if not args.keep:
            shutil.rmtree(workdir, ignore_errors=True)

    if failed:
        report += ["**Some outputs differ from the reference or some runs failed: see the "
                   "output column.**", ""]
    report += [f"The whole run took {(time.perf_counter() - started) / 60:.1f} minutes.", ""]
    text_out = "\n".join(report)
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write(text_out)
    print(text_out)
    print(f"charts and tables written to {args.out}", file=sys.stderr)
    if failed:
        loud("SOME PROGRAMS FAILED OR THEIR OUTPUT DIFFERS FROM THE REFERENCE (see above)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
