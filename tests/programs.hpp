// The family's programs (cmake/programs.cmake, through the generated
// family_list.hpp) and their builds the tests run, the raw tools' hosted ones
// too, for the tables that run every row on every program; and the filter
// nodup for the tables that have it as a column.  A test that includes this
// is made with nodup_add_test(... FAMILY), and with PROGRAMS nodup for the
// filter.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace programs {

namespace detail {
enum : unsigned {
#define NODUP_PROGRAM(id) id,
#define NODUP_BUILD(id, name, path)
#include "family_list.hpp"
#undef NODUP_PROGRAM
#undef NODUP_BUILD
    count
};
}  // namespace detail

// One bit per program, so that a table cell can name the programs it is for.
enum : unsigned {
#define NODUP_PROGRAM(id) id = 1u << detail::id,
#define NODUP_BUILD(id, name, path)
#include "family_list.hpp"
#undef NODUP_PROGRAM
#undef NODUP_BUILD

    guarded = fixedtable_guarded,
    stdio = charscan | linescan,
    raw = rawscan | rawhash,
    seen = seenlist | seenfind,
    linebuffer = sortindex | hashset | compact,  // the 65536-byte line tools
    fixed = fixedtable | guarded,
    all = (1u << detail::count) - 1,

    filter = 1u << detail::count,  // nodup, for the tables that have it as one more column
};

struct Program {
    const char* name;  // a test name: letters and digits only
    std::string path;
    unsigned is;                         // its bit
    std::vector<std::string> args = {};  // its command line for list.txt into nodup.txt
};

inline const std::vector<Program>& every()
{
    static const std::vector<Program> list = {
#define NODUP_PROGRAM(id)
#define NODUP_BUILD(id, name, path) {name, path, id},
#include "family_list.hpp"
#undef NODUP_PROGRAM
#undef NODUP_BUILD
    };
    return list;
}

#ifdef NODUP_NODUP_PATH
// The family and then the filter nodup, run as `nodup -o nodup.txt list.txt`.
inline std::vector<Program> every_and_filter()
{
    std::vector<Program> list = every();
    list.push_back({"nodup", NODUP_NODUP_PATH, filter, {"-o", "nodup.txt", "list.txt"}});
    return list;
}
#endif

inline std::string test_name(const Program& p)
{
    return p.name;
}
inline void PrintTo(const Program& p, std::ostream* os)
{
    *os << p.name;
}

}  // namespace programs
