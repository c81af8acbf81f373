#!/usr/bin/env python3
"""The comparison keys of nodup's -i, --normalize and --trim, made with
Python's unicodedata alone, and the rule applied with them.

  fold_model.py keys WORDS     for each word (hex, one a line), a line of its
                               seven keys (hex, "-" when empty), one for each
                               set of options: -i; --normalize; both; --trim;
                               -i --trim; --normalize --trim; all three
  fold_model.py list [-i] [--normalize] [--trim] [-k N] [-s C] < IN > OUT
                               the list rule with those keys
  fold_model.py fixtures PIECES DIR
                               seeded random records of words made of the
                               pieces (hex, one a line), in the list format
                               and in CSV, for each set of options: in DIR,
                               NAME.in, NAME.args (one a line) and NAME.out,
                               what nodup ARGS NAME.in is to write

A field that is not UTF-8 is its own key.  White space is Unicode's
White_Space, listed here (str.isspace also takes U+001C..U+001F).
"""

import os
import random
import sys
import unicodedata

SPACE = "".join(map(chr, [*range(0x09, 0x0E), 0x20, 0x85, 0xA0, 0x1680, *range(0x2000, 0x200B),
                          0x2028, 0x2029, 0x202F, 0x205F, 0x3000]))


def key(raw, fold, nfc, trim):
    try:
        s = raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw
    if trim:
        s = s.strip(SPACE)
    if fold:
        s = unicodedata.normalize("NFC", unicodedata.normalize("NFD", s).casefold())
    elif nfc:
        s = unicodedata.normalize("NFC", s)
    return s.encode("utf-8")


def keys(path):
    with open(path) as words:
        for line in words:
            raw = bytes.fromhex(line.strip())
            print(" ".join(key(raw, n & 1, n & 2, n & 4).hex() or "-" for n in range(1, 8)))


def options(args):
    fold, nfc, trim, keep, sep = False, False, False, 3, b";"
    args = list(args)
    while args:
        a = args.pop(0)
        if a == "-i":
            fold = True
        elif a == "--normalize":
            nfc = True
        elif a == "--trim":
            trim = True
        elif a == "-k":
            keep = int(args.pop(0))
        elif a == "-s":
            sep = args.pop(0).encode()
        else:
            sys.exit(f"fold_model.py: unknown option {a}")
    return fold, nfc, trim, keep, sep


def list_rule(data, args):
    fold, nfc, trim, keep, sep = options(args)
    known = {}  # the key of each field met before
    out = []
    for line in data.split(b"\n"):
        fields = line.split(sep)
        tail = fields.pop()
        seen = set()
        for i, f in enumerate(fields):
            if i < keep:
                continue
            k = known.get(f)
            if k is None:
                k = known[f] = key(f, fold, nfc, trim)
            if k in seen:
                fields[i] = b""
            seen.add(k)
        out.append(b"".join(f + sep for f in fields) + tail)
    return b"\n".join(out)


OPTION_SETS = [["-i"], ["--normalize"], ["--trim"], ["-i", "--trim"], ["--normalize", "--trim"],
               ["-i", "--normalize", "--trim"]]


def fixtures(pieces_path, outdir):
    with open(pieces_path) as f:
        pieces = [bytes.fromhex(l) for l in f if l.strip() and not l.startswith("#")]

    def word(rng):
        w = b"".join(rng.choice(pieces) for _ in range(rng.randrange(9)))
        if rng.randrange(4) == 0:  # ASCII, for the fast way; no byte of the format
            w = bytes(c & 0x7F for c in w).translate(bytes.maketrans(b'\n;,"', b"xxxx"))
        return w

    def write(name, args, data, expected):
        for suffix, content in ((".in", data), (".args", "\n".join(args).encode() + b"\n"),
                                (".out", expected)):
            with open(os.path.join(outdir, name + suffix), "wb") as f:
                f.write(content)

    os.makedirs(outdir, exist_ok=True)
    for seed, args in enumerate(OPTION_SETS, 1):
        rng = random.Random(seed)
        words = [word(rng) for _ in range(40)]
        lines = []
        for _ in range(300):
            fields = [str(rng.randrange(4)).encode() if f < 3 else rng.choice(words)
                      for f in range(rng.randrange(30))]
            lines.append(b"".join(f + b";" for f in fields) + (b"tail" if rng.randrange(5) == 0 else b""))
        data = b"\n".join(lines) + (b"" if seed % 2 else b"\n")
        write(f"list{seed}", args, data, list_rule(data, args))

        # CSV: values quoted where they hold a comma or a quote, and some others
        fold, nfc, trim, _, _ = options(args)
        values = []
        for i in range(60):
            v = word(rng)
            if i % 5 == 1:
                v += b", " + word(rng)
            if i % 7 == 2:
                v = b'"' + v + b'"'
            values.append(v)
        data, expected = b"", b""
        for _ in range(200):
            seen, raws, outs = set(), [], []
            for f in range(1 + rng.randrange(12)):
                v = rng.choice(values)
                quoted = b"," in v or b'"' in v or rng.randrange(3) == 0
                raw = b'"' + v.replace(b'"', b'""') + b'"' if quoted else v
                k = key(v, fold, nfc, trim)
                repeat = f >= 3 and k != b"" and k in seen
                if f >= 3 and k != b"":
                    seen.add(k)
                raws.append(raw)
                outs.append(b"" if repeat else raw)
            data += b",".join(raws) + b"\r\n"
            expected += b",".join(outs) + b"\r\n"
        write(f"csv{seed}", ["--csv"] + args, data, expected)


if __name__ == "__main__":
    if sys.argv[1] == "keys":
        keys(sys.argv[2])
    elif sys.argv[1] == "fixtures":
        fixtures(sys.argv[2], sys.argv[3])
    else:
        sys.stdout.buffer.write(list_rule(sys.stdin.buffer.read(), sys.argv[2:]))
