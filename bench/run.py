#!/usr/bin/env python3
"""Time every built nodup program against a plain copy and awk.

usage: bench/run.py --build build/release [options]    (see --help)

Generates a list file with listgen in a RAM-backed directory, runs `cat`,
the awk program bench/nodup.awk and every nodup-* binary on it (warm-up, then
several timed runs, round robin), checks every output against the awk output
and reports the medians as a Markdown table on standard output.  A scaling
pass then does the same at 8 to 128 fields per record.  Both results are also
drawn as SVG charts (bench.svg, scaling.svg) beside results.md in --out.
The exit status is 1 when any output differs or a program fails, else 0;
timings never decide it.
"""

import argparse
import datetime
import glob
import hashlib
import html
import math
import os
import platform
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
AWK_PROGRAM = os.path.join(HERE, "nodup.awk")
MB = 1e6

# What each program handles, so that results beyond its limits are marked
# rather than compared: the most fields per record it writes in full, an
# exact field count it needs, the longest record (bytes before the LF), its
# CR LF output, and whether CR LF input is beyond it.
LIMITS = {
    "nodup-charscan": dict(max_fields=63, max_record=32766),
    "nodup-linescan": dict(max_fields=63, max_record=32766),
    "nodup-rawscan": dict(max_fields=64, max_record=8192, lf_only=True),
    "nodup-rawhash": dict(max_fields=64, max_record=8192, lf_only=True),
    "nodup-seenlist": dict(),
    "nodup-seenfind": dict(),
    "nodup-sortindex": dict(max_record=65535),
    "nodup-hashset": dict(max_record=65535),
    "nodup-compact": dict(max_record=65535, lf_only=True),
    "nodup-fixedtable": dict(exact_fields=45, crlf_out=True),
    "nodup-fixedtable-guarded": dict(exact_fields=45, crlf_out=True),
    "nodup-sorted": dict(),
}
ORDER = list(LIMITS)
SCALING_COUNTS = [8, 16, 32, 64, 128]


class Entry:
    """One thing that is timed: the copy, awk, or a program."""

    def __init__(self, name, command, kind, limits=None, shell=False):
        self.name = name
        self.command = command
        self.kind = kind  # "copy", "awk" or "program"
        self.limits = limits or {}
        self.shell = shell
        self.times = []
        self.status = ""
        self.failed = False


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


def find_awk(requested):
    if requested:
        return shutil.which(requested)
    for name in ("mawk", "gawk", "awk"):
        path = shutil.which(name)
        if path:
            return path
    return None


def find_programs(args):
    """The nodup binaries to time, in the usual order."""
    if args.programs:
        paths = []
        for p in args.programs:
            if os.sep not in p:
                p = os.path.join(args.bin, p if p.startswith("nodup-") else "nodup-" + p)
            paths.append(os.path.abspath(p))
    else:
        # the twelve programs; other nodup-* files there (test builds) only
        # when named with --programs
        found = [p for p in glob.glob(os.path.join(args.bin, "nodup-*"))
                 if os.path.isfile(p) and os.access(p, os.X_OK)]
        paths = [p for p in found if os.path.basename(p) in LIMITS]
        others = sorted(os.path.basename(p) for p in found if p not in paths)
        if others:
            print("run.py: not timing " + ", ".join(others) + " (name them with --programs)",
                  file=sys.stderr)

    def rank(path):
        name = os.path.basename(path)
        return (ORDER.index(name) if name in ORDER else len(ORDER), name)

    paths.sort(key=rank)
    missing = [p for p in paths if not os.access(p, os.X_OK)]
    if missing:
        sys.exit("run.py: not an executable: " + ", ".join(missing))
    return paths


def generate(args, path, size, fields):
    command = [args.gen, "-s", str(size), "-f", str(fields), "-r", str(args.repeat),
               "-e", str(args.empty), "--seed", str(args.seed), "-o", path]
    if args.crlf:
        command.append("--crlf")
    subprocess.run(command, check=True)
    records = longest = 0
    with open(path, "rb") as f:
        for line in f:
            records += 1
            longest = max(longest, len(line.rstrip(b"\n")))
    return records, longest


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


def run_once(entry, workdir, timeout):
    output = os.path.join(workdir, "nodup.txt")
    if os.path.lexists(output):
        os.unlink(output)
    start = time.perf_counter()
    try:
        done = subprocess.run(entry.command, cwd=workdir, shell=entry.shell,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=timeout)
        code, err = done.returncode, done.stderr.decode(errors="replace").strip()
    except subprocess.TimeoutExpired:
        code, err = "timeout", ""
    return time.perf_counter() - start, code, err


def loud(message):
    bar = "!" * 72
    print(f"\n{bar}\n!!! {message}\n{bar}\n", file=sys.stderr, flush=True)


def measure(entries, workdir, info, runs, warmup, timeout, crlf_input, quiet):
    """Times every entry on the list.txt in workdir and checks its output.

    info holds fields (per record) and longest (record length).  Each entry
    gets times (the timed runs), status and failed.
    """
    reference = os.path.join(workdir, "reference.txt")
    ref_digest = None
    for entry in entries:
        entry.times, entry.status, entry.failed = [], "", False
        entry.capped = capped_reason(entry, info, crlf_input)

    for round_no in range(warmup + runs):
        for entry in entries:
            seconds, code, err = run_once(entry, workdir, timeout)
            if round_no >= warmup:
                entry.times.append(seconds)
            if round_no > 0:
                # the output is judged on the first run; later ones must not fail
                if code != 0 and not entry.capped and not entry.failed:
                    entry.failed = True
                    entry.status = f"**FAILED: exit {code} on run {round_no + 1}**"
                    loud(f"{entry.name} FAILED on run {round_no + 1}: exit status {code}"
                         + (f": {err}" if err else ""))
                continue
            if entry.kind == "awk":
                if code != 0:
                    sys.exit(f"run.py: awk failed with status {code}: {err}")
                os.replace(os.path.join(workdir, "nodup.txt"), reference)
                ref_digest = digest(reference, crlf=False)
                entry.status = "reference"
                continue
            if entry.kind == "copy":
                entry.status = "copy" if code == 0 else f"exit {code}"
                entry.failed = code != 0
                continue
            entry.status = check(entry, workdir, reference, ref_digest, code, err, crlf_input)
            if not quiet:
                print(f"  {entry.name}: {entry.status}", file=sys.stderr, flush=True)
        if not quiet:
            label = "warm-up" if round_no < warmup else f"run {round_no - warmup + 1}/{runs}"
            print(f"  {label} done", file=sys.stderr, flush=True)


def capped_reason(entry, info, crlf_input):
    limits = entry.limits
    if "exact_fields" in limits and info["fields"] != limits["exact_fields"]:
        return f"needs {limits['exact_fields']} fields"
    if info["fields"] > limits.get("max_fields", math.inf):
        return f"capped at {limits['max_fields']} fields"
    if info["longest"] > limits.get("max_record", math.inf):
        return f"capped at {limits['max_record']}-byte records"
    if crlf_input and limits.get("lf_only"):
        return "LF input only"
    return ""


def check(entry, workdir, reference, ref_digest, code, err, crlf_input):
    output = os.path.join(workdir, "nodup.txt")
    if entry.capped:
        return f"{entry.capped}, not compared" + ("" if code == 0 else f" (exit {code})")
    crlf = crlf_input or entry.limits.get("crlf_out", False)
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
        loud(f"{entry.name} OUTPUT MISMATCH against awk: "
             + first_difference(reference, output, crlf))
        return "**MISMATCH**"
    return "matches awk" + (" (CR LF read as LF)" if crlf else "")


def entries_for(programs, awk):
    entries = [Entry("copy (cat)", "cat list.txt > nodup.txt", "copy", shell=True),
               Entry(f"awk ({os.path.basename(awk)})",
                     f"{shlex.quote(awk)} -f {shlex.quote(AWK_PROGRAM)} list.txt > nodup.txt",
                     "awk", shell=True)]
    # awk runs first in every round: its first output is the reference
    entries.reverse()
    for path in programs:
        name = os.path.basename(path)
        entries.append(Entry(name, [path], "program", LIMITS.get(name, {})))
    return entries


def median(entry):
    return statistics.median(entry.times) if entry.times else math.nan


def fmt_seconds(s):
    if math.isnan(s):
        return "-"
    return f"{s:.3f}" if s < 10 else f"{s:.1f}"


def fmt_ratio(r):
    if math.isnan(r):
        return "-"
    return f"{r:.2f}" if r < 10 else f"{r:.1f}" if r < 100 else f"{r:.0f}"


def main_table(entries, size):
    copy = next(e for e in entries if e.kind == "copy")
    awk = next(e for e in entries if e.kind == "awk")
    rows = ["| program | seconds | MB/s | time / copy | time / awk | output |",
            "|---|---:|---:|---:|---:|---|"]
    for e in ordered(entries):
        t = median(e)
        rows.append(f"| {e.name} | {fmt_seconds(t)} | {size / MB / t:.0f} | "
                    f"{fmt_ratio(t / median(copy))} | {fmt_ratio(t / median(awk))} | {e.status} |")
    return "\n".join(rows)


def ordered(entries):
    """copy, awk, then the programs from fastest to slowest."""
    fixed = [e for e in entries if e.kind == "copy"] + [e for e in entries if e.kind == "awk"]
    return fixed + sorted((e for e in entries if e.kind == "program"), key=median)


# ---------------------------------------------------------------- SVG drawing

PALETTE = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#8c564b", "#e377c2",
           "#17becf", "#bcbd22", "#393b79", "#7f7f7f", "#ff7f0e", "#6b8e23",
           "#a0522d", "#4b0082"]
SHAPES = ["circle", "square", "triangle", "down"]
FONT = 'font-family="DejaVu Sans, Helvetica, Arial, sans-serif"'


def nice_step(span, target):
    raw = span / max(target, 1)
    power = 10 ** math.floor(math.log10(raw)) if raw > 0 else 1
    for m in (1, 2, 2.5, 5, 10):
        if m * power >= raw:
            return m * power
    return 10 * power


def text(x, y, s, size=13, anchor="start", weight="normal", color="#222", extra=""):
    return (f'<text x="{x:.1f}" y="{y:.1f}" font-size="{size}" text-anchor="{anchor}" '
            f'font-weight="{weight}" fill="{color}" {extra}>{html.escape(s)}</text>')


def svg_document(width, height, body):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
            f'viewBox="0 0 {width} {height}" {FONT}>\n'
            f'<rect width="{width}" height="{height}" fill="white"/>\n'
            + "\n".join(body) + "\n</svg>\n")


def bar_chart(entries, size, title, subtitle):
    rows = ordered(entries)
    speeds = [size / MB / median(e) for e in rows]
    left, right, top, row_h = 210, 250, 64 + 16 * len(subtitle), 30
    plot_w = 560
    height = top + row_h * len(rows) + 70
    width = left + plot_w + right
    step = nice_step(max(speeds), 6)
    x_max = max(step * math.ceil(max(speeds) / step), step)
    scale = plot_w / x_max
    body = [text(20, 28, title, 18, weight="bold")]
    body += [text(20, 50 + 16 * i, line, 12, color="#555") for i, line in enumerate(subtitle)]
    bottom = top + row_h * len(rows)
    tick = 0.0
    while tick <= x_max + step / 2:
        x = left + tick * scale
        body.append(f'<line x1="{x:.1f}" y1="{top - 6}" x2="{x:.1f}" y2="{bottom}" '
                    f'stroke="#ddd" stroke-width="1"/>')
        body.append(text(x, bottom + 18, f"{tick:g}", 12, "middle", color="#444"))
        tick += step
    body.append(text(left + plot_w / 2, bottom + 44,
                     "throughput in MB/s (10\u2076 bytes of list.txt per second, median; "
                     "longer is faster)", 13, "middle"))
    for i, (e, v) in enumerate(zip(rows, speeds)):
        y = top + i * row_h
        color = {"copy": "#8c8c8c", "awk": "#e08a1e"}.get(e.kind, "#3a6ea5")
        label = f"{v:.0f} MB/s \u00b7 {fmt_seconds(median(e))} s"
        if e.failed:
            color, label = "#c0392b", label + " \u00b7 " + e.status.strip("*")
        elif getattr(e, "capped", ""):
            color, label = "#a9bcd0", label + " \u00b7 " + e.capped
        body.append(text(left - 10, y + row_h / 2 + 4, e.name, 13, "end",
                         weight="bold" if e.failed else "normal"))
        body.append(f'<rect x="{left}" y="{y + 4}" width="{max(v * scale, 1):.1f}" '
                    f'height="{row_h - 8}" fill="{color}"/>')
        body.append(text(left + v * scale + 6, y + row_h / 2 + 4, label, 12,
                         color="#c0392b" if e.failed else "#222"))
    body.append(f'<line x1="{left}" y1="{top - 6}" x2="{left}" y2="{bottom}" stroke="#444"/>')
    return svg_document(width, height, body)


def marker(shape, x, y, color, hollow):
    fill = "white" if hollow else color
    style = f'fill="{fill}" stroke="{color}" stroke-width="2"'
    if shape == "diamond":
        return (f'<polygon points="{x:.1f},{y - 6:.1f} {x + 6:.1f},{y:.1f} {x:.1f},{y + 6:.1f} '
                f'{x - 6:.1f},{y:.1f}" {style}/>')
    if shape == "square":
        return f'<rect x="{x - 4.5:.1f}" y="{y - 4.5:.1f}" width="9" height="9" {style}/>'
    if shape in ("triangle", "down"):
        d = 1 if shape == "triangle" else -1
        return (f'<polygon points="{x:.1f},{y - 6 * d:.1f} {x + 5.5:.1f},{y + 4 * d:.1f} '
                f'{x - 5.5:.1f},{y + 4 * d:.1f}" {style}/>')
    if shape == "cross":
        return (f'<path d="M{x - 5:.1f},{y - 5:.1f}L{x + 5:.1f},{y + 5:.1f}M{x - 5:.1f},{y + 5:.1f}'
                f'L{x + 5:.1f},{y - 5:.1f}" stroke="{color}" stroke-width="3"/>')
    return f'<circle cx="{x:.1f}" cy="{y:.1f}" r="4.5" {style}/>'


def scaling_chart(series, apart, counts, title, subtitle):
    """series and apart: lists of (name, kind, {count: (seconds, capped, failed)})."""
    left, top, plot_w, plot_h, legend_w = 90, 80, 560, 400, 330
    width, height = left + plot_w + legend_w, top + plot_h + 64
    values = [p[0] for _, _, pts in series + apart for p in pts.values() if p[0] > 0]
    lo = 10 ** math.floor(math.log10(min(values) / 1.2))
    hi = 10 ** math.ceil(math.log10(max(values) * 1.2))
    x_lo, x_hi = math.log2(counts[0]) - 0.3, math.log2(counts[-1]) + 0.3

    def px(count):
        return left + (math.log2(count) - x_lo) / (x_hi - x_lo) * plot_w

    def py(seconds):
        return top + plot_h - (math.log10(seconds) - math.log10(lo)) / \
            (math.log10(hi) - math.log10(lo)) * plot_h

    body = [text(20, 28, title, 18, weight="bold"), text(20, 50, subtitle, 12, color="#555")]
    decade = lo
    while decade <= hi * 1.001:
        for m in (1, 2, 5):
            v = decade * m
            if v > hi * 1.001:
                break
            y = py(v)
            body.append(f'<line x1="{left}" y1="{y:.1f}" x2="{left + plot_w}" y2="{y:.1f}" '
                        f'stroke="{"#ccc" if m == 1 else "#eee"}"/>')
            body.append(text(left - 8, y + 4, f"{v:g}", 12, "end", color="#444"))
        decade *= 10
    for count in counts + ([45] if apart else []):
        x = px(count)
        body.append(f'<line x1="{x:.1f}" y1="{top}" x2="{x:.1f}" y2="{top + plot_h}" '
                    f'stroke="#eee"/>')
        body.append(text(x, top + plot_h + 18, str(count), 12, "middle", color="#444"))
    body.append(f'<rect x="{left}" y="{top}" width="{plot_w}" height="{plot_h}" fill="none" '
                f'stroke="#444"/>')
    body.append(text(left + plot_w / 2, top + plot_h + 44,
                     "fields per record (log scale; the same total size at every count)",
                     13, "middle"))
    body.append(text(22, top + plot_h / 2, "seconds, median (log scale; lower is faster)",
                     13, "middle", extra=f'transform="rotate(-90 22 {top + plot_h / 2:.1f})"'))

    legend = []
    programs = 0
    for name, kind, points in series:
        color = {"copy": "#000000", "awk": "#e08a1e"}.get(kind, PALETTE[programs % len(PALETTE)])
        shape = SHAPES[programs % len(SHAPES)] if kind == "program" else "circle"
        programs += kind == "program"
        dash = ' stroke-dasharray="6,4"' if kind != "program" else ""
        known = [c for c in counts if c in points]
        for a, b in zip(known, known[1:]):
            capped = points[b][1] or points[a][1]
            d = ' stroke-dasharray="2,4"' if capped else dash
            body.append(f'<line x1="{px(a):.1f}" y1="{py(points[a][0]):.1f}" x2="{px(b):.1f}" '
                        f'y2="{py(points[b][0]):.1f}" stroke="{color}" stroke-width="2"{d}/>')
        for c in known:
            seconds, capped, failed = points[c]
            body.append(marker("cross" if failed else shape, px(c), py(seconds), color, capped))
        legend.append((name, color, shape, dash, points[known[-1]][0] if known else 0))
    for index, (name, kind, points) in enumerate(apart):
        color = PALETTE[(programs + index) % len(PALETTE)]
        shift = 7 * (index - (len(apart) - 1) / 2)  # side by side, not on top of each other
        for c, (seconds, capped, failed) in points.items():
            body.append(marker("cross" if failed else "diamond", px(c) + shift, py(seconds),
                               color, capped))
        legend.append((name + " (45 fields only)", color, "diamond", "", 0))

    # legend, slowest at the top as the lines end at the right
    lx, ly = left + plot_w + 24, top + 6
    for i, (name, color, shape, dash, _) in enumerate(
            sorted(legend[:len(series)], key=lambda item: -item[4]) + legend[len(series):]):
        y = ly + i * 21
        if shape != "diamond":
            body.append(f'<line x1="{lx}" y1="{y}" x2="{lx + 28}" y2="{y}" stroke="{color}" '
                        f'stroke-width="2"{dash}/>')
        body.append(marker(shape, lx + 14, y, color, False))
        body.append(text(lx + 38, y + 4, name, 12))
    y = ly + len(legend) * 21 + 14
    notes = ["hollow marker, dotted line: over the program's",
             "limit (capped), output not compared",
             "cross: output differs from awk or run failed"]
    for i, note in enumerate(notes):
        body.append(text(lx, y + i * 16, note, 11, color="#555"))
    return svg_document(width, height, body)


# ---------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser(
        description="Benchmark the nodup programs against a plain copy and awk.",
        epilog="Example: bench/run.py --build build/release   "
               "(quick look: --size 32M --runs 1 --scaling-size 8M)")
    parser.add_argument("--build", help="build tree: programs in BUILD/bin, listgen there too")
    parser.add_argument("--bin", help="directory of the nodup-* binaries (default BUILD/bin)")
    parser.add_argument("--gen", help="the listgen binary (default BIN/listgen)")
    parser.add_argument("--programs", nargs="+", metavar="PROGRAM",
                        help="programs to time, as names or paths (default: every nodup-* in BIN)")
    parser.add_argument("--awk", help="awk to use (default: mawk, else gawk, else awk)")
    parser.add_argument("--dir", help="directory for the list files (default: a fresh one "
                        "in /dev/shm, removed afterwards)")
    parser.add_argument("--out", default=os.path.join(HERE, "results"),
                        help="where results.md, bench.svg and scaling.svg go (default bench/results)")
    parser.add_argument("--size", type=parse_size, default=256 << 20,
                        help="list file size, e.g. 256M (default 256M)")
    parser.add_argument("--fields", type=int, default=45, help="fields per record (default 45)")
    parser.add_argument("--repeat", type=float, default=0.3,
                        help="share of candidate fields repeating an earlier one (default 0.3)")
    parser.add_argument("--empty", type=float, default=0.05,
                        help="share of empty candidate fields (default 0.05)")
    parser.add_argument("--crlf", action="store_true", help="CR LF line ends in list.txt")
    parser.add_argument("--seed", type=int, default=1, help="generator seed (default 1)")
    parser.add_argument("--runs", type=int, default=5, help="timed runs (default 5)")
    parser.add_argument("--warmup", type=int, default=1, help="untimed runs first (default 1)")
    parser.add_argument("--scaling-size", type=parse_size, default=64 << 20,
                        help="list file size at each field count (default 64M)")
    parser.add_argument("--scaling-runs", type=int, default=3,
                        help="timed runs at each field count (default 3)")
    parser.add_argument("--no-scaling", action="store_true", help="skip the scaling pass")
    parser.add_argument("--only-scaling", action="store_true", help="skip the main pass")
    parser.add_argument("--timeout", type=float, default=None,
                        help="seconds before a run is given up (default: none)")
    parser.add_argument("--keep", action="store_true", help="keep the list files")
    parser.add_argument("--quiet", action="store_true", help="no progress on standard error")
    args = parser.parse_args()

    if not args.bin:
        if not args.build:
            parser.error("give --build (or --bin)")
        args.bin = os.path.join(args.build, "bin")
    args.bin = os.path.abspath(args.bin)  # the programs run in another directory
    args.gen = os.path.abspath(args.gen or os.path.join(args.bin, "listgen"))
    if not os.access(args.gen, os.X_OK):
        parser.error(f"no generator at {args.gen} (build the listgen target)")
    awk = find_awk(args.awk)
    if not awk:
        parser.error("no awk found (install mawk or gawk, or give --awk)")
    if args.runs < 1 or args.warmup < 0 or args.scaling_runs < 1:
        parser.error("--runs and --scaling-runs must be at least 1, --warmup at least 0")
    programs = find_programs(args)
    if not programs:
        print(f"run.py: no nodup-* programs in {args.bin}; timing copy and awk only",
              file=sys.stderr)

    base = args.dir or ("/dev/shm" if os.path.isdir("/dev/shm") else None)
    workdir = tempfile.mkdtemp(prefix="nodup-bench-", dir=base)
    os.makedirs(args.out, exist_ok=True)
    when = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    machine = f"{cpu_model()}, {os.cpu_count()} logical CPUs, {platform.system()}"
    line_end = "CR LF" if args.crlf else "LF"
    report = [f"# nodup benchmark, {when}", "", f"Machine: {machine}.",
              "One run of bench/run.py: every time is the median of that run's timed runs, "
              "on a machine that may have been busy with other work.", "",
              "Command: `bench/run.py " + " ".join(shlex.quote(a) for a in sys.argv[1:]) + "`", ""]
    failed = False
    try:
        list_path = os.path.join(workdir, "list.txt")
        if not args.only_scaling:
            records, longest = generate(args, list_path, args.size, args.fields)
            info = dict(fields=args.fields, longest=longest)
            print(f"main pass: {size_text(args.size)}, {records} records of {args.fields} fields",
                  file=sys.stderr, flush=True)
            entries = entries_for(programs, awk)
            measure(entries, workdir, info, args.runs, args.warmup, args.timeout, args.crlf,
                    args.quiet)
            failed |= any(e.failed for e in entries)
            actual = os.path.getsize(list_path)
            caption = (f"{size_text(args.size)} list file ({actual} bytes, {records} records of "
                       f"{args.fields} fields, {args.repeat:.0%} repeats, {args.empty:.0%} empty, "
                       f"{line_end}), median of {args.runs} run(s) after {args.warmup} warm-up(s); "
                       f"MB = 10\u2076 bytes")
            table = main_table(entries, actual)
            report += ["## Throughput", "", caption + ".", "", table, ""]
            with open(os.path.join(args.out, "bench.svg"), "w") as f:
                f.write(bar_chart(entries, actual, "nodup programs against a copy and awk",
                                  [caption, f"{when} \u00b7 {cpu_model()} \u00b7 one benchmark "
                                   "run on a possibly busy machine"]))
        if not args.no_scaling:
            s_failed, s_report, svg = scaling(args, awk, programs, workdir, list_path, when)
            failed |= s_failed
            report += s_report
            with open(os.path.join(args.out, "scaling.svg"), "w") as f:
                f.write(svg)
    finally:
        if not args.keep:
            shutil.rmtree(workdir, ignore_errors=True)

    if failed:
        report += ["**Some outputs differ from awk or some runs failed: see the output "
                   "column.**", ""]
    text_out = "\n".join(report)
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write(text_out)
    print(text_out)
    print(f"charts and table written to {args.out}", file=sys.stderr)
    if failed:
        loud("SOME PROGRAMS FAILED OR THEIR OUTPUT DIFFERS FROM AWK (see above)")
    return 1 if failed else 0


def scaling(args, awk, programs, workdir, list_path, when):
    """The same total size at every field count; the exact-count programs at theirs."""
    normal = [p for p in programs if "exact_fields" not in LIMITS.get(os.path.basename(p), {})]
    exact = [p for p in programs if p not in normal]
    results = {}  # name -> kind, {count: (seconds, capped, failed, status)}
    failed = False
    runs = [(count, normal) for count in SCALING_COUNTS]
    for count in sorted({LIMITS[os.path.basename(p)]["exact_fields"] for p in exact}):
        runs.append((count, [p for p in exact
                             if LIMITS[os.path.basename(p)]["exact_fields"] == count]))
    apart_counts = []
    for count, chosen in runs:
        records, longest = generate(args, list_path, args.scaling_size, count)
        print(f"scaling pass: {size_text(args.scaling_size)}, {records} records of {count} "
              f"fields", file=sys.stderr, flush=True)
        entries = entries_for(chosen, awk)
        measure(entries, workdir, dict(fields=count, longest=longest), args.scaling_runs,
                args.warmup, args.timeout, args.crlf, args.quiet)
        failed |= any(e.failed for e in entries)
        if count not in SCALING_COUNTS:
            apart_counts.append(count)
        for e in entries:
            key = e.name if count in SCALING_COUNTS or e.kind == "program" else f"{e.name} @{count}"
            kind, points = results.setdefault(key, (e.kind, {}))
            points[count] = (median(e), e.capped, e.failed, e.status)

    order = [name for kind_wanted in ("copy", "awk") for name, (kind, _) in results.items()
             if kind == kind_wanted and "@" not in name] + \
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
                if kind == kind_wanted and count in points and \
                        (kind == "program" or name.endswith(f"@{count}")):
                    label = name.split(" @")[0]
                    apart_rows.append(f"| {label} | {count} | {cell(points[count])} |")
    line_end = "CR LF" if args.crlf else "LF"
    caption = (f"{size_text(args.scaling_size)} at every field count, {args.repeat:.0%} "
               f"repeats, {line_end}; median seconds of {args.scaling_runs} run(s) after "
               f"{args.warmup} warm-up(s); (capped): over the program's field limit, timed but "
               f"not compared")
    report = ["## Scaling with the number of fields", "", caption + ".", "", "\n".join(rows), ""]
    if apart_rows:
        report += ["Programs that need an exact field count, at that count:", "",
                   "| program | fields | seconds |", "|---|---:|---:|"] + apart_rows + [""]

    series = [(name, results[name][0], {c: p[:3] for c, p in results[name][1].items()})
              for name in order]
    apart = [(name, kind, {c: p[:3] for c, p in points.items()})
             for name, (kind, points) in results.items()
             if kind == "program" and name not in order]
    svg = scaling_chart(series, apart, SCALING_COUNTS, "How the cost grows with the fields "
                        "per record", f"{caption.split(';')[0]}; {when} \u00b7 {cpu_model()}")
    return failed, report, svg


if __name__ == "__main__":
    sys.exit(main())
