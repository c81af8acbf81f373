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
