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

// Records of every candidate count to 140, across every doubling of the
// buckets, and some far longer, their pieces drawn from a pool in which
// several share a hash (pairs "Ab" and "BA" hash alike, and so do pieces
// made of them in any order, across sixteen bytes too), so that buckets
// hold more than one element; empty pieces and pieces longer than sixteen
// bytes stand among them.  Then records of 65535 bytes whose last pieces,
// up against the end of the line buffer, repeat earlier ones or not.
TEST(Hashset, EveryCandidateCount)
{
    const std::vector<std::string> pool = {
        "",
        "Ab",
        "BA",
        "AbAb",
        "AbBA",
        "BAAb",
        "BABA",
        "a",
        "abcdefghijklmnop",
        "abcdefghijklmnoq",
        repeat("Ab", 10),
        "BA" + repeat("Ab", 9),
        repeat("Ab", 9) + "BA",
        repeat("BA", 10),
        repeat("x", 33),
        repeat("x", 32),
        "\xE9",
        "\xE9\x80",
        "k1",
    };
    std::vector<std::size_t> counts;
    for (std::size_t count = 1; count <= 140; count++)
        counts.push_back(count);
    for (std::size_t count : {255, 256, 257, 1000, 3000})
        counts.push_back(count);
    std::string list;
    std::uint32_t state = 4321;
    auto draw = [&] {
        state = state * 1103515245u + 12345u;
        return pool[(state >> 16) % pool.size()];
    };
    for (std::size_t count : counts) {
        list += "k1;k2;k3;";
        for (std::size_t i = 0; i < count; i++)
            list += draw() + ";";
        list += "\n";
    }
    for (std::size_t i = 0; i < 40; i++) {
        std::string record = "k1;k2;k3;" + draw() + ";" + draw() + ";";
        std::string last = draw() + ";" + draw() + ";" + draw() + ";";
        record += repeat("w", 65535 - record.size() - last.size() - 1) + ";" + last;
        list += record + "\n";
    }
    check(hashset, list, {harness::blank_repeats(list)});
}
