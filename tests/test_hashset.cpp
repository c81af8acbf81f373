#include "harness.hpp"

#include <string>
#include <vector>

using harness::check;
using harness::numbered;
using harness::repeat;

namespace {

const std::string hashset = NODUP_HASHSET_PATH;

void check_rows(const std::vector<harness::Row>& rows)
{
    harness::check_rows(hashset, rows);
}

}  // namespace

// Rows of its own; those it shares with nodup-sortindex are in the line
// buffer tests, those it shares with every program in the table of the rule.
TEST(Hashset, TailIsOneMorePiece)
{
    using namespace std::string_literals;
    check_rows({
        {"NUL ends the record", "a;b\0c;d;\n"s, "a;b\n"},
        {"NUL makes a repeated tail", "a;b;c;d;d\0e;f;\n"s, "a;b;c;d;\n"},
        // "Ab" and "BA" hash alike: 65 * 33 + 98 == 66 * 33 + 65
        {"equal hashes, different bytes", "a;b;c;Ab;BA;Ab;BA;BA\n", "a;b;c;Ab;BA;;;\n"},
        {"records of many pieces, then few",
         "a;b;c;" + numbered(0, 999, 1) + numbered(999, 0, -1) + "f7\n" + "a;b;c;d;d\nx\n",
         "a;b;c;" + numbered(0, 999, 1) + repeat(";", 1000) + "\n" + "a;b;c;d;\nx\n"},
        {"a long record of one piece", "a;b;c;" + repeat("z;", 3000) + "z\n", "a;b;c;z;" + repeat(";", 2999) + "\n"},
    });
}

// Pieces are hashed and compared sixteen bytes at a time, the last bytes as
// the sixteen that end with the piece: a piece of every length from 1 to 40,
// first at the start of the record's candidates and then among other
// neighbours, is found again; one that differs in its first or last byte
// only, or in a byte above 0x7F, is not.
TEST(Hashset, PiecesOfEveryLength)
{
    std::string list, expected;
    for (std::size_t size = 1; size <= 40; size++) {
        std::string piece;
        for (std::size_t i = 0; i < size; i++)
            piece += static_cast<char>(i % 3 == 2 ? 0xE9 - i : 'a' + i % 26);
        std::string first = piece, last = piece, high = piece;
        first[0] = '#';
        last[size - 1] = '%';
        high[size / 2] = static_cast<char>(high[size / 2] ^ 0x80);
        const std::string others = first + ";" + last + ";" + high;
        list += "k;k;k;" + piece + ";" + repeat("q", size) + ";" + piece + ";" + others + ";zz" + piece + "\n";
        expected += "k;k;k;" + piece + ";" + repeat("q", size) + ";;" + others + ";zz" + piece + "\n";
        list += "k;k;k;" + others + ";" + piece + ";y;" + piece + "\n";
        expected += "k;k;k;" + others + ";" + piece + ";y;\n";
    }
    harness::check(hashset, list, {expected});
}
