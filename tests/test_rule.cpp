// The rule and the record edges on every program, and on the filter nodup
// (as `nodup -o nodup.txt list.txt`) where it is built: a row is an input and
// what the programs write for it, with a cell for each group of programs
// that writes something else. Rows that matter for one program only stay in
// its own tests.
//
// The fixed-table pair reads as the seen tools do (text mode, tail dropped,
// NUL as content) and writes each record as its 45 slots and CR LF: unless a
// row says otherwise, their output is the seen tools' one with CR LF, where
// nodup-fixedtable also writes ";" for every slot the record leaves unfilled
// after the first unfilled candidate slot.
#include "harness.hpp"
#include "programs.hpp"

#include <algorithm>
#include <string>
#include <vector>

using namespace std::string_literals;
using harness::repeat;
namespace p = programs;

namespace {

const int failure = 255;  // -1 as the shell sees it
const int not_for = -1;   // a cell's status for programs the row does not apply to

struct Cell {
    unsigned programs;
    std::string nodup;
    int status = 0;
};

struct Row {
    const char* what;
    std::string list;
    std::string nodup;  // what the programs write that no cell names
    std::vector<Cell> others = {};
};

// What the fixed-table pair writes where its row gives no cell: see the top.
std::string as_fixed_table(const std::string& seen_output, bool guarded)
{
    std::string out;
    std::size_t separators_before = std::string::npos;
    for (std::size_t start = 0, end; start < seen_output.size(); start = end + 1) {
        end = seen_output.find('\n', start);
        const std::string record = seen_output.substr(start, end - start);
        const std::size_t separators = static_cast<std::size_t>(std::count(record.begin(), record.end(), ';'));
        // a record with fewer fields than the one before meets slots that record left
        EXPECT_TRUE(separators_before == std::string::npos || separators == separators_before)
            << "a row whose records differ in field count names the fixed-table pair's output";
        separators_before = separators;
        out += record;
        if (!guarded && separators < 45)
            out += std::string(44 - std::max<std::size_t>(separators, 3), ';');
        out += "\r\n";
    }
    return out;
}

Cell expected(const Row& row, const p::Program& program)
{
    for (const Cell& cell : row.others)
        if (cell.programs & program.is)
            return cell;
    if (program.is & p::fixed) {
        const Cell seen = expected(row, {"seenlist", "", p::seenlist});
        return {program.is, as_fixed_table(seen.nodup, program.is == p::guarded), seen.status};
    }
    return {program.is, row.nodup};
}

const std::string ff = "\xFF", x80 = "\x80", e9 = "\xE9";

const std::vector<Row> rows = {
    // ---- the rule ----
    {"the example record", "k1;k2;k3;a;b;a;;b;c;\n", "k1;k2;k3;a;b;;;;c;\n"},
    {"candidates that repeat only leading fields", "x;y;x;x;y;\n", "x;y;x;x;y;\n"},
    {"fields differing in case", "a;b;c;Abc;abc;\n", "a;b;c;Abc;abc;\n"},
    {"a leading space makes a field differ", "a;b;c;d; d;d;\n", "a;b;c;d; d;;\n"},
    {"of three equal the first is written", "a;b;c;q;q;q;\n", "a;b;c;q;;;\n"},
    {"equal fields with others between", "a;b;c;q;r;s;q;t;q;\n", "a;b;c;q;r;s;;t;;\n"},
    {"equal fields far apart", "k;k;k;m;a;m;b;m;a;c;a;\n", "k;k;k;m;a;;b;;;c;;\n"},
    {"case and spaces on both sides", "a;b;c;d; d;D;d ;d;\n", "a;b;c;d; d;D;d ;;\n"},
    {"empty candidates keep their separators", "a;b;c;;;x;;\n", "a;b;c;;;x;;\n"},
    {"a prefix is not equal", "a;b;c;ab;a;abc;ab;a;abc;\n", "a;b;c;ab;a;abc;;;;\n"},
    {"equal leading fields", "b;b;b;z;y;z;y;x;\n", "b;b;b;z;y;;;x;\n"},
    {"one candidate", "a;b;c;a;\n", "a;b;c;a;\n"},
    {"no candidate", "a;b;c;\n", "a;b;c;\n"},
    {"fewer than three fields", "a;b;\n", "a;b;\n"},
    {"bytes from 0x80 up",
     "a;b;c;" + e9 + ";\xC3\xA9;" + e9 + ";" + ff + ";" + x80 + ";" + ff + ";" + x80 + x80 + ";\n",
     "a;b;c;" + e9 + ";\xC3\xA9;;" + ff + ";" + x80 + ";;" + x80 + x80 + ";\n"},
    {"fields around eight bytes", "a;b;c;abcdefg;abcdefgh;abcdefghi;abcdefgh;abcdefg;abcdefghi;abcdefghij;\n",
     "a;b;c;abcdefg;abcdefgh;abcdefghi;;;;abcdefghij;\n"},
    {"long fields differing late",
     "a;b;c;" + repeat("p", 40) + "x;" + repeat("p", 40) + "y;" + repeat("p", 40) + "x;\n",
     "a;b;c;" + repeat("p", 40) + "x;" + repeat("p", 40) + "y;;\n"},
    {"each record by itself", "a;b;c;d;d;\ne;f;g;d;d;\n", "a;b;c;d;;\ne;f;g;d;;\n"},
    {"an empty list", "", ""},

    // ---- the tail, the line end and odd records ----
    {"a tail", "a;b;c;d;d;x\n", "a;b;c;d;;\n", {{p::linebuffer | p::filter, "a;b;c;d;;x\n"}, {p::raw, ""}}},
    {"a tail like a candidate", "a;b;c;x;x\n", "a;b;c;x;\n", {{p::compact | p::filter, "a;b;c;x;x\n"}, {p::raw, ""}}},
    {"the example record with a tail",
     "k1;k2;k3;a;b;a;;b;c;x\n",
     "k1;k2;k3;a;b;;;;c;\n",
     {{p::linebuffer | p::filter, "k1;k2;k3;a;b;;;;c;x\n"}, {p::raw, ""}}},
    {"two separators", "a;b;c\n", "a;b;\n", {{p::linebuffer | p::filter, "a;b;c\n"}, {p::raw, ""}}},
    {"no separator", "abc\n", "\n", {{p::linebuffer | p::filter, "abc\n"}, {p::raw, ""}}},
    {"an empty record", "\n", "\n", {{p::raw, ""}}},
    {"a tail joins the next line for the raw tools",
     "a;b;c;d;x\ne;d;\n",
     "a;b;c;d;\ne;d;\n",
     {{p::linebuffer | p::filter, "a;b;c;d;x\ne;d;\n"}, {p::raw, "a;b;c;d;x\ne;;\n"}, {p::fixed, "", not_for}}},
    {"CR LF line ends",
     "a;b;c;d;d;\r\ne;f;g;h;h;\r\n",
     "a;b;c;d;;\ne;f;g;h;;\n",
     {{p::linebuffer | p::filter, "a;b;c;d;;\r\ne;f;g;h;;\r\n"}, {p::raw, ""}}},
    {"a CR inside a field", "a;b;c;d\r;d;\n", "a;b;c;d\r;d;\n"},
    {"a last record without LF",
     "a;b;c;d;d;\ne;f;g;h;h;",
     "a;b;c;d;;\ne;f;g;h;;\n",
     {{p::charscan | p::raw, "a;b;c;d;;\n"}, {p::filter, "a;b;c;d;;\ne;f;g;h;;"}}},
    {"0x1A",
     "a;b;c;d;d;\n\x1A"
     "e;f;g;\n",
     "a;b;c;d;;\n\x1A"
     "e;f;g;\n",
     {{p::seen, "a;b;c;d;;\n"}}},
    {"a NUL in a candidate",
     "a;b;c;x\0y;x;\n"s,
     "a;b;c;x\0y;x;\n"s,
     {{p::charscan, "a;b;c;x;;\n"}, {p::linescan, "a;b;c;\n"}, {p::linebuffer, "a;b;c;x\n"}, {p::raw, "", failure}}},
};

class Rule : public ::testing::TestWithParam<p::Program> {};

TEST_P(Rule, Rows)
{
    const p::Program& program = GetParam();
    for (const Row& row : rows) {
        const Cell cell = expected(row, program);
        if (cell.status == not_for)
            continue;
        SCOPED_TRACE(row.what);
        harness::Setup setup;
        setup.list = row.list;
        setup.args = program.args;
        harness::check(program.path, setup, {cell.nodup, cell.status});
    }
}

#ifdef NODUP_NODUP_PATH
INSTANTIATE_TEST_SUITE_P(Every, Rule, ::testing::ValuesIn(p::every_and_filter()),
                         [](const auto& info) { return p::test_name(info.param); });
#else
INSTANTIATE_TEST_SUITE_P(Every, Rule, ::testing::ValuesIn(p::every()),
                         [](const auto& info) { return p::test_name(info.param); });
#endif

}  // namespace
