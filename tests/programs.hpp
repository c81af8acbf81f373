// The twelve programs (and the raw tools' hosted builds, which the sanitizers
// watch) for the tables that run every row on every program.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace programs {

// One bit per program, so that a table cell can name the programs it is for.
enum : unsigned {
    charscan = 1u << 0,
    linescan = 1u << 1,
    rawscan = 1u << 2,
    rawhash = 1u << 3,
    seenlist = 1u << 4,
    seenfind = 1u << 5,
    sortindex = 1u << 6,
    hashset = 1u << 7,
    compact = 1u << 8,
    fixedtable = 1u << 9,
    guarded = 1u << 10,  // nodup-fixedtable-guarded
    sorted = 1u << 11,

    stdio = charscan | linescan,
    raw = rawscan | rawhash,
    seen = seenlist | seenfind,
    linebuffer = sortindex | hashset | compact,  // the 65536-byte line tools
    fixed = fixedtable | guarded,
    all = (1u << 12) - 1,
};

struct Program {
    const char* name;  // a test name: letters and digits only
    std::string path;
    unsigned is;  // its bit
};

inline const std::vector<Program>& every()
{
    static const std::vector<Program> list = {
        {"charscan", NODUP_CHARSCAN_PATH, charscan},
        {"linescan", NODUP_LINESCAN_PATH, linescan},
        {"rawscan", NODUP_RAWSCAN_PATH, rawscan},
        {"rawhash", NODUP_RAWHASH_PATH, rawhash},
        {"rawscanHosted", NODUP_RAWSCAN_HOSTED_PATH, rawscan},
        {"rawhashHosted", NODUP_RAWHASH_HOSTED_PATH, rawhash},
        {"seenlist", NODUP_SEENLIST_PATH, seenlist},
        {"seenfind", NODUP_SEENFIND_PATH, seenfind},
        {"sortindex", NODUP_SORTINDEX_PATH, sortindex},
        {"hashset", NODUP_HASHSET_PATH, hashset},
        {"compact", NODUP_COMPACT_PATH, compact},
        {"fixedtable", NODUP_FIXEDTABLE_PATH, fixedtable},
        {"fixedtableGuarded", NODUP_FIXEDTABLE_GUARDED_PATH, guarded},
        {"sorted", NODUP_SORTED_PATH, sorted},
    };
    return list;
}

inline std::string test_name(const Program& p)
{
    return p.name;
}
inline void PrintTo(const Program& p, std::ostream* os)
{
    *os << p.name;
}

}  // namespace programs
