#include "harness.hpp"

#include <string>
#include <vector>

using harness::check;
using harness::numbered;
using harness::repeat;

namespace {

const std::string sortindex = NODUP_SORTINDEX_PATH;

void check_rows(const std::vector<harness::Row>& rows)
{
    harness::check_rows(sortindex, rows);
}

}  // namespace

// Rows of its own; those it shares with nodup-hashset are in the line
// buffer tests, those it shares with every program in the table of the rule.
TEST(Sortindex, TailIsOneMorePiece)
{
    using namespace std::string_literals;
    check_rows({
        {"NUL in a leading field", "a\0;b;c;d;d;\nd;e;f;g;g;\n"s, "a\nd;e;f;g;;\n"},
        {"pieces around eight bytes", "a;b;c;abcdefgh;abcdefghi;abcdefg;abcdefgh;abcdefghi;abcdefg;abcdefghij\n",
         "a;b;c;abcdefgh;abcdefghi;abcdefg;;;;abcdefghij\n"},
        {"records of many pieces, then few",
         "a;b;c;" + numbered(0, 299, 1) + numbered(299, 0, -1) + "f7\n" + "a;b;c;d;d\nx\n",
         "a;b;c;" + numbered(0, 299, 1) + repeat(";", 300) + "\n" + "a;b;c;d;\nx\n"},
        {"a run across the sort's two strategies",
         "a;b;c;" + repeat("z;", 100) + "\n" + "a;b;c;" + repeat("z;", 1000) + "z\n",
         "a;b;c;z;" + repeat(";", 99) + "\n" + "a;b;c;z;" + repeat(";", 999) + "\n"},
    });
}

// Records of every candidate count up to 200 and some far longer, their
// pieces drawn from a pool in which many agree in their first six bytes or
// more, so that equal pieces and pieces that differ only late stand in
// every order; bytes above 0x7F order after the others.
TEST(Sortindex, EveryCandidateCount)
{
    const std::vector<std::string> pool = {
        "",
        "a",
        "abcde",
        "abcdef",
        "abcdeg",
        "abcdefg",
        "abcdefa",
        "abcdefgh",
        "abcdefgi",
        "abcdefghijklmn",
        "abcdefghijklmo",
        "abcdefghijklmno",
        "abcdefghijklmnop",
        "abcdefghijklmnoq",
        "abcdefghijklmnop" + repeat("x", 20),
        "\xff",
        "abcdef\xff",
        "abcde\x80",
        "zzzzzz",
        "zzzzzzz",
        "k1",
    };
    std::vector<std::size_t> counts;
    for (std::size_t count = 1; count <= 200; count++)
        counts.push_back(count);
    for (std::size_t count : {255, 256, 257, 383, 384, 385, 1000, 3000})
        counts.push_back(count);
    std::string list;
    std::uint32_t state = 12345;
    for (std::size_t count : counts) {
        list += "k1;k2;k3;";
        for (std::size_t i = 0; i < count; i++) {
            state = state * 1103515245u + 12345u;
            list += pool[(state >> 16) % pool.size()] + ";";
        }
        list += "\n";
    }
    check(sortindex, list, {harness::blank_repeats(list)});
}
