#include "harness.hpp"

#include <string>
#include <vector>

using harness::check;
using harness::numbered;
using harness::repeat;

namespace {

const std::string hashset = NODUP_HASHSET_PATH;

void check_rows(const std::vector<harness::Row> &rows)
{
    harness::check_rows(hashset, rows);
}

} // namespace

TEST(Hashset, TailIsOneMorePiece)
{
    using namespace std::string_literals;
    check_rows({
        {"example record", "k1;k2;k3;a;b;a;;b;c;x\n", "k1;k2;k3;a;b;;;;c;x\n"},
        {"three equal fields", "a;b;c;q;q;q;\n", "a;b;c;q;;;\n"},
        {"tail repeats a candidate", "a;b;c;x;x\n", "a;b;c;x;\n"},
        {"tail repeats a later candidate", "a;b;c;x;y;x\n", "a;b;c;x;y;\n"},
        {"tail is new", "a;b;c;x;y\n", "a;b;c;x;y\n"},
        {"tail equals only a leading field", "x;b;c;d;x\n", "x;b;c;d;x\n"},
        {"tail at position 1", "a;b\n", "a;b\n"},
        {"tail at position 2", "a;b;c\n", "a;b;c\n"},
        {"one candidate, the tail", "a;b;c;d\n", "a;b;c;d\n"},
        {"CR is the tail", "a;b;c;d;\r\n", "a;b;c;d;\r\n"},
        {"CR tail repeats a CR field", "a;b;c;\r;\r\n", "a;b;c;\r;\n"},
        {"CR makes the tail differ", "a;b;c;x;x\r\n", "a;b;c;x;x\r\n"},
        {"empty record", "\n", "\n"},
        {"no separator", "abc\n", "abc\n"},
        {"last record without LF", "a;b;c;d;d;", "a;b;c;d;;\n"},
        {"NUL ends the record", "a;b\0c;d;\n"s, "a;b\n"},
        {"NUL makes a repeated tail", "a;b;c;d;d\0e;f;\n"s, "a;b;c;d;\n"},
        {"NUL first", "\0a;b;c;d;d;\n"s, "\n"},
        {"records are independent", "a;b;c;d;\ne;f;g;d;\n", "a;b;c;d;\ne;f;g;d;\n"},
        {"candidates repeat leading fields only", "x;y;x;x;y;\n", "x;y;x;x;y;\n"},
        {"empty fields and empty tail", "a;b;c;;x;;\n", "a;b;c;;x;;\n"},
        {"equal pieces far apart", "k;k;k;m;a;m;b;m;a;c;a;m\n", "k;k;k;m;a;;b;;;c;;\n"},
        {"case and spaces differ", "a;b;c;d; d;D;d ;d;\n", "a;b;c;d; d;D;d ;;\n"},
        // "Ab" and "BA" hash alike: 65 * 33 + 98 == 66 * 33 + 65
        {"equal hashes, different bytes", "a;b;c;Ab;BA;Ab;BA;BA\n", "a;b;c;Ab;BA;;;\n"},
        {"bytes above 0x7F compared exactly", "a;b;c;\xE9;i;\xE9;\xE9i;\x80;\xFF;\x80;\xE9i\n",
         "a;b;c;\xE9;i;;\xE9i;\x80;\xFF;;\n"},
        {"prefixes", "a;b;c;ab;a;abc;ab;a;abc\n", "a;b;c;ab;a;abc;;;\n"},
        {"records of many pieces, then few",
         "a;b;c;" + numbered(0, 999, 1) + numbered(999, 0, -1) + "f7\n" + "a;b;c;d;d\nx\n",
         "a;b;c;" + numbered(0, 999, 1) + repeat(";", 1000) + "\n" + "a;b;c;d;\nx\n"},
        {"a long record of one piece", "a;b;c;" + repeat("z;", 3000) + "z\n",
         "a;b;c;z;" + repeat(";", 2999) + "\n"},
    });
}

// Separators are found sixteen bytes at a time and the written pieces copied
// in runs: every seed record, shifted across the alignments, comes out the
// same, also in a record that ends 0 to 31 bytes before the buffer's end.
TEST(Hashset, EveryAlignment)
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
    harness::check(hashset, list, {expected});
}
