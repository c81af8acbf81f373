#include "harness.hpp"

#include <string>
#include <vector>

using harness::check;
using harness::numbered;
using harness::repeat;

namespace {

const std::string sortindex = NODUP_SORTINDEX_PATH;

void check_rows(const std::vector<harness::Row> &rows)
{
    harness::check_rows(sortindex, rows);
}

} // namespace

TEST(Sortindex, TailIsOneMorePiece)
{
    using namespace std::string_literals;
    check_rows({
        {"example record", "k1;k2;k3;a;b;a;;b;c;x\n", "k1;k2;k3;a;b;;;;c;x\n"},
        {"three equal fields", "a;b;c;q;q;q;\n", "a;b;c;q;;;\n"},
        {"tail repeats a candidate", "a;b;c;x;x\n", "a;b;c;x;\n"},
        {"tail repeats a later candidate", "a;b;c;x;y;x\n", "a;b;c;x;y;\n"},
        {"tail is new", "a;b;c;x;y;z\n", "a;b;c;x;y;z\n"},
        {"tail equals only a leading field", "x;b;c;d;x\n", "x;b;c;d;x\n"},
        {"candidates repeat leading fields only", "x;y;x;x;y;\n", "x;y;x;x;y;\n"},
        {"CR makes the tail differ", "a;b;c;x;x\r\n", "a;b;c;x;x\r\n"},
        {"CR alone is the tail", "a;b;c;x;x;\r\n", "a;b;c;x;;\r\n"},
        {"CR tail repeats a CR field", "a;b;c;\r;\r\n", "a;b;c;\r;\n"},
        {"empty record", "\n", "\n"},
        {"no separator", "abc\n", "abc\n"},
        {"tail at position 1", "a;b\n", "a;b\n"},
        {"tail at position 2", "a;b;c\n", "a;b;c\n"},
        {"one candidate, the tail", "a;b;c;d\n", "a;b;c;d\n"},
        {"empty tail after three fields", "a;b;c;\n", "a;b;c;\n"},
        {"last record without LF", "a;b;c;d;d", "a;b;c;d;\n"},
        {"NUL ends the record", "a;b;c;x\0y;x;\n"s, "a;b;c;x\n"},
        {"NUL first", "\0a;b;c;d;d;\n"s, "\n"},
        {"NUL in a leading field", "a\0;b;c;d;d;\nd;e;f;g;g;\n"s, "a\nd;e;f;g;;\n"},
        {"leading fields equal", "b;b;b;z;y;z;y;x;\n", "b;b;b;z;y;;;x;\n"},
        {"equal pieces far apart", "k;k;k;m;a;m;b;m;a;c;a;m\n", "k;k;k;m;a;;b;;;c;;\n"},
        {"empty fields", "a;b;c;;;x;;\n", "a;b;c;;;x;;\n"},
        {"prefixes sort before longer pieces", "a;b;c;ab;a;abc;ab;a;abc\n", "a;b;c;ab;a;abc;;;\n"},
        {"pieces around eight bytes",
         "a;b;c;abcdefgh;abcdefghi;abcdefg;abcdefgh;abcdefghi;abcdefg;abcdefghij\n",
         "a;b;c;abcdefgh;abcdefghi;abcdefg;;;;abcdefghij\n"},
        {"long pieces differing late",
         "a;b;c;" + repeat("p", 40) + "x;" + repeat("p", 40) + "y;" + repeat("p", 40) + "x;\n",
         "a;b;c;" + repeat("p", 40) + "x;" + repeat("p", 40) + "y;;\n"},
        {"bytes above 0x7F", "a;b;c;\xE9;i;\xE9;\xE9i;\x80;\xFF;\x80;\xE9i\n",
         "a;b;c;\xE9;i;;\xE9i;\x80;\xFF;;\n"},
        {"case and spaces differ", "a;b;c;d; d;D;d ;d;\n", "a;b;c;d; d;D;d ;;\n"},
        {"records are independent", "a;b;c;d;\ne;f;g;d;\n", "a;b;c;d;\ne;f;g;d;\n"},
        {"records of many pieces, then few",
         "a;b;c;" + numbered(0, 299, 1) + numbered(299, 0, -1) + "f7\n" + "a;b;c;d;d\nx\n",
         "a;b;c;" + numbered(0, 299, 1) + repeat(";", 300) + "\n" + "a;b;c;d;\nx\n"},
        {"a run across the sort's two strategies",
         "a;b;c;" + repeat("z;", 100) + "\n" + "a;b;c;" + repeat("z;", 1000) + "z\n",
         "a;b;c;z;" + repeat(";", 99) + "\n" + "a;b;c;z;" + repeat(";", 999) + "\n"},
    });
}

// Separators are found sixteen bytes at a time: every seed record, shifted
// across the alignments, comes out the same, also in a record that ends 0 to
// 31 bytes before the buffer's end.
TEST(Sortindex, EveryAlignment)
{
    const std::vector<std::pair<std::string, std::string>> seeds = {
        {";b;c;q;q;q;", ";b;c;q;;;"},
        {";b;c;ab;a;ab;b;a;ab", ";b;c;ab;a;;b;;"},
        {";b;c;abcdefghijklmnop;abcdefghijklmno;abcdefghijklmnop;x;abcdefghijklmno",
         ";b;c;abcdefghijklmnop;abcdefghijklmno;;x;"},
        {";b;c;" + repeat("p", 20) + ";" + repeat("p", 19) + ";" + repeat("p", 20) + ";;p;p;",
         ";b;c;" + repeat("p", 20) + ";" + repeat("p", 19) + ";;;p;;"},
        {";b;c;d;;d;e;e;d;e;tail", ";b;c;d;;;e;;;;tail"},
    };
    std::string list, expected;
    for (const auto &[seed, out] : seeds) {
        for (std::size_t shift = 0; shift < 32; shift++) {
            list += repeat("k", shift) + seed + "\n";
            expected += repeat("k", shift) + out + "\n";
            const std::string lead = repeat("k", 65535 - shift - seed.size());
            list += lead + seed + "\n";
            expected += lead + out + "\n";
        }
    }
    check(sortindex, list, {expected});
}
