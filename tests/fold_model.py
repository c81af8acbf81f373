#!/usr/bin/env python3
"""The comparison keys of nodup's -i, --normalize and --trim, made with
Python's unicodedata alone, and the rule applied with them.

  fold_model.py keys WORDS     for each word (hex, one a line), a line of its
                               seven keys (hex, "-" when empty), one for each
                               set of options: -i; --normalize; both; --trim;
                               -i --trim; --normalize --trim; all three
  fold_model.py list [-i] [--normalize] [--trim] [-k N] [-s C] < IN > OUT
                               the list rule with those keys

A field that is not UTF-8 is its own key.  White space is Unicode's
White_Space, listed here (str.isspace also takes U+001C..U+001F).
"""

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


def list_rule(args):
    fold, nfc, trim, keep, sep = False, False, False, 3, b";"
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
    data = sys.stdin.buffer.read()
    lines = data.split(b"\n")
    known = {}  # the key of each field met before
    out = []
    for line in lines:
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
    sys.stdout.buffer.write(b"\n".join(out))


if __name__ == "__main__":
    if sys.argv[1] == "keys":
        keys(sys.argv[2])
    else:
        list_rule(sys.argv[2:])
