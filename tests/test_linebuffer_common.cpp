// What nodup-sortindex, nodup-hashset and nodup-compact have in common: the
// 65536-byte line buffer and its limit, and one output for every list whose
// records all end in ";" LF; and the tail that nodup-sortindex and
// nodup-hashset take as one more piece.
#include "harness.hpp"

#include <cstdint>
#include <string>
#include <vector>

using harness::Input;
using harness::Output;
using harness::repeat;
using harness::run;
using harness::Setup;
using harness::show;

namespace {

const std::vector<std::string> programs = {NODUP_SORTINDEX_PATH, NODUP_HASHSET_PATH, NODUP_COMPACT_PATH};
// Compared with standard error as a whole, so the three programs must word it alike to the byte.
const std::string too_long = "line probably too long (please extend buffer size)\n";

using harness::Random;

// Near misses of each other: prefixes, case, spaces, bytes above 0x7F, equal
// hashes (Ab, BA), and lengths around eight and sixteen bytes.
const std::vector<std::string> words = {"",
                                        "a",
                                        "ab",
                                        "abc",
                                        "A",
                                        "a ",
                                        " a",
                                        "Ab",
                                        "BA",
                                        "b",
                                        "\xE9",
                                        "\xE9\xE9",
                                        "i",
                                        "\x80",
                                        "\xFF",
                                        "\xFF\xFF",
                                        "abcdefg",
                                        "abcdefgh",
                                        "abcdefghi",
                                        "abcdefgh1",
                                        "abcdefgH",
                                        "xxxxxxxxxxxxxxx",
                                        "xxxxxxxxxxxxxxxx",
                                        "xxxxxxxxxxxxxxxxx",
                                        "xxxxxxxxxxxxxxxy",
                                        "yxxxxxxxxxxxxxxx",
                                        "KF-52446",
                                        "KF-52447",
                                        "Zz",
                                        "zZ"};

std::string word(Random& random)
{
    if (random.below(8) > 0)
        return words[random.below(static_cast<std::uint32_t>(words.size()))];
    std::string s;
    for (std::uint32_t i = 0, n = 1 + random.below(24); i < n; i++)
        s += "ab \xE9"[random.below(4)];
    return s;
}

// A record of exactly `size` bytes before its LF, ending in ";".
std::string record_of_size(Random& random, std::size_t size)
{
    std::string s;
    while (size - s.size() > 40)
        s += words[random.below(static_cast<std::uint32_t>(words.size()))] + ";";
    s += repeat("w", size - s.size() - 1) + ";";
    return s;
}

std::string varied_list()
{
    Random random(2024);
    std::string list;
    for (int i = 0; i < 3000; i++) {
        std::uint32_t count = random.below(50) == 0 ? 200 + random.below(300) : 1 + random.below(60);
        for (std::uint32_t f = 0; f < count; f++)
            list += word(random) + ";";
        list += "\n";
        if (i % 1000 == 500)
            list += record_of_size(random, 65535) + "\n";
    }
    return list;
}

struct Case {
    const char* what;
    Setup setup;
    bool created;  // nodup.txt is a regular file afterwards
    std::string nodup;
    int status;
    std::string err;
};

Setup with(Input input, std::string list, Output output = Output::absent)
{
    Setup s;
    s.input = input;
    s.list = std::move(list);
    s.output = output;
    return s;
}

void check_cases(const std::vector<Case>& cases)
{
    for (const std::string& program : programs) {
        for (const Case& c : cases) {
            SCOPED_TRACE(program + ": " + c.what);
            harness::Result r = run(program, c.setup);
            EXPECT_FALSE(r.timed_out);
            EXPECT_EQ(r.created, c.created);
            EXPECT_TRUE(harness::same_bytes(r.nodup, c.nodup));
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(show(r.err), show(c.err));
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(r.strays.empty());
        }
    }
}

}  // namespace

// The failures only they have; the others are in the table of failures.
TEST(Linebuffer, Failures)
{
    const std::string one = "a;b;c;d;d;\n";
    check_cases({
        {"list.txt missing, nodup.txt a directory", with(Input::absent, "", Output::directory), false, "", 1, too_long},
        {"record too long, disk full", with(Input::file, one + repeat("x", 70000) + "\n", Output::dev_full), false, "",
         1, too_long},
    });
}

TEST(Linebuffer, TailIsOneMorePiece)
{
    using namespace std::string_literals;
    const std::vector<harness::Row> rows = {
        {"tail repeats a later candidate", "a;b;c;x;y;x\n", "a;b;c;x;y;\n"},
        {"tail is new", "a;b;c;x;y;z\n", "a;b;c;x;y;z\n"},
        {"tail equals only a leading field", "x;b;c;d;x\n", "x;b;c;d;x\n"},
        {"tail at position 1", "a;b\n", "a;b\n"},
        {"one candidate, the tail", "a;b;c;d\n", "a;b;c;d\n"},
        {"CR alone is the tail", "a;b;c;x;x;\r\n", "a;b;c;x;;\r\n"},
        {"CR makes the tail differ", "a;b;c;x;x\r\n", "a;b;c;x;x\r\n"},
        {"CR tail repeats a CR field", "a;b;c;\r;\r\n", "a;b;c;\r;\n"},
        {"last record without LF, with a tail", "a;b;c;d;d", "a;b;c;d;\n"},
        {"NUL first", "\0a;b;c;d;d;\n"s, "\n"},
        {"equal pieces far apart", "k;k;k;m;a;m;b;m;a;c;a;m\n", "k;k;k;m;a;;b;;;c;;\n"},
        {"prefixes", "a;b;c;ab;a;abc;ab;a;abc\n", "a;b;c;ab;a;abc;;;\n"},
        {"bytes above 0x7F", "a;b;c;\xE9;i;\xE9;\xE9i;\x80;\xFF;\x80;\xE9i\n", "a;b;c;\xE9;i;;\xE9i;\x80;\xFF;;\n"},
    };
    for (const std::string& program : {programs[0], programs[1]})
        harness::check_rows(program, rows);
}

TEST(Linebuffer, RecordLengthLimit)
{
    // 6 + 3 * 21843 = 65535 bytes
    const std::string longest = "a;b;c;" + repeat("ab;", 21843);
    const std::string longest_out = "a;b;c;ab;" + repeat(";", 21842);
    // 65534 bytes and a CR
    const std::string with_cr = "a;b;c;" + repeat("ab;", 21842) + "y;\r";
    const std::string with_cr_out = "a;b;c;ab;" + repeat(";", 21841) + "y;\r";
    const std::string before = "k;k;k;q;q;\n", before_out = "k;k;k;q;;\n";
    const std::string after = "a;b;c;d;d;\n";
    check_cases({
        {"65535 bytes and LF", with(Input::file, before + longest + "\n" + after), true,
         before_out + longest_out + "\n" + "a;b;c;d;;\n", 0, ""},
        {"65535 bytes at the end of the input", with(Input::file, before + longest), true,
         before_out + longest_out + "\n", 0, ""},
        {"65535 bytes with a CR, and LF", with(Input::file, with_cr + "\n"), true, with_cr_out + "\n", 0, ""},
        {"65536 bytes", with(Input::file, before + longest + "x\n" + after), true, before_out, 1, too_long},
        {"65536 bytes at the end of the input", with(Input::file, before + longest + "x"), true, before_out, 1,
         too_long},
        {"65536 bytes counting a CR", with(Input::file, before + longest + "\r\n" + after), true, before_out, 1,
         too_long},
        {"far too long as the first record", with(Input::file, repeat("x;", 100000) + "\n" + after), true, "", 1,
         too_long},
    });
}

TEST(Linebuffer, SameOutputForWellFormedLists)
{
    const std::string list = varied_list();
    const std::string expected = harness::blank_repeats(list);
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        harness::Result r = run(program, list);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(harness::same_bytes(r.nodup, expected));
    }
}

// sortindex and hashset find separators 32 and 16 bytes at a time and copy the
// written pieces in runs: every seed record, shifted across the alignments,
// comes out the same, also in a record that ends 0 to 31 bytes before the
// buffer's end (the tail is one more piece for both).
TEST(Linebuffer, EveryAlignment)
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
    for (const auto& [seed, out] : seeds) {
        for (std::size_t shift = 0; shift < 32; shift++) {
            list += repeat("k", shift) + seed + "\n";
            expected += repeat("k", shift) + out + "\n";
            const std::string lead = repeat("k", 65535 - shift - seed.size());
            list += lead + seed + "\n";
            expected += lead + out + "\n";
        }
    }
    for (const std::string& program : {programs[0], programs[1]})
        harness::check(program, list, {expected});
}

// Records of every candidate count, and some far longer, their pieces drawn
// from a pool: one row per pool, each run through the three tools.
//  - pieces that agree in their first six bytes or more, so that equal
//    pieces and pieces that differ only late stand in every order (bytes
//    above 0x7F order after the others), for nodup-sortindex's sort;
//  - pieces that share a hash (pairs "Ab" and "BA" hash alike, and so do
//    pieces made of them in any order, across sixteen bytes too), so that
//    buckets hold more than one element, for nodup-hashset; its counts to
//    140 cross every doubling of the buckets, and its records of 65535 bytes
//    have last pieces, up against the end of the line buffer, that repeat
//    earlier ones or not.
TEST(Linebuffer, EveryCandidateCount)
{
    struct Pool {
        const char* what;
        std::uint32_t seed;
        std::vector<std::string> pieces;
        std::size_t every_count_to;
        std::vector<std::size_t> longer;
        std::size_t full_records;  // of 65535 bytes
    };
    const std::vector<Pool> pools = {
        {"pieces alike in their first bytes",
         12345,
         {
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
         },
         200,
         {255, 256, 257, 383, 384, 385, 1000, 3000},
         0},
        {"pieces that share a hash",
         4321,
         {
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
         },
         140,
         {255, 256, 257, 1000, 3000},
         40},
    };
    for (const Pool& pool : pools) {
        std::vector<std::size_t> counts;
        for (std::size_t count = 1; count <= pool.every_count_to; count++)
            counts.push_back(count);
        counts.insert(counts.end(), pool.longer.begin(), pool.longer.end());
        Random random(pool.seed);
        auto draw = [&] { return random.pick(pool.pieces); };
        std::string list;
        for (std::size_t count : counts) {
            list += "k1;k2;k3;";
            for (std::size_t i = 0; i < count; i++)
                list += draw() + ";";
            list += "\n";
        }
        for (std::size_t i = 0; i < pool.full_records; i++) {
            std::string record = "k1;k2;k3;" + draw() + ";" + draw() + ";";
            std::string last = draw() + ";" + draw() + ";" + draw() + ";";
            record += repeat("w", 65535 - record.size() - last.size() - 1) + ";" + last;
            list += record + "\n";
        }
        for (const std::string& program : programs) {
            SCOPED_TRACE(std::string(pool.what) + ", " + program);
            harness::check(program, list, {harness::blank_repeats(list)});
        }
    }
}
