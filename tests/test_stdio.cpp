#include "harness.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using harness::check;
using harness::repeat;
using harness::run;

namespace {

const std::string charscan = NODUP_CHARSCAN_PATH;
const std::string linescan = NODUP_LINESCAN_PATH;

// One row: the input and what each of the two programs writes.
struct Row {
    const char* what;
    std::string list;
    std::string charscan;
    std::string linescan;
};

void check_rows(const std::vector<Row>& rows)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        check(charscan, row.list, {row.charscan});
        check(linescan, row.list, {row.linescan});
    }
}

std::string fields(int first, int count, const std::string& prefix = "f")
{
    std::string s;
    for (int i = first; i < first + count; i++)
        s += prefix + std::to_string(i) + ";";
    return s;
}

// The programs' output on list is the rule's, with status 0.
void follows_rule(const std::vector<std::string>& programs, const std::string& list)
{
    const std::string expected = harness::blank_repeats(list);
    for (const std::string& program : programs) {
        harness::Result r = run(program, list);
        EXPECT_EQ(r.status, 0) << program;
        EXPECT_TRUE(harness::same_bytes(r.nodup, expected)) << program << " on " << list.substr(0, 80);
    }
}

}  // namespace

// The edges where the two differ from the other programs' (the rows they
// share with them are in the table of the rule).
TEST(Stdio, LineEndsTailsAndOddRecords)
{
    check_rows({
        {"only a record without LF", "a;b;c;d;d", "", "a;b;c;d;\n"},
        {"field starting with NUL is empty", std::string("a;b;c;\0z;;\0w;q;\n", 16), "a;b;c;;;;q;\n", "a;b;c;\n"},
        {"NUL in a leading field", std::string("a\0;b;c;d;d;\n", 12), "a;b;c;d;;\n", "\n"},
    });
}

TEST(Stdio, FieldTableHoldsSixtyThreeSeparators)
{
    const std::string sixty_three = fields(0, 60) + "z;z;z;";
    const std::string kept = fields(0, 60) + "z;;;";
    check_rows({
        {"63 separators and a tail", sixty_three + "tail\n", kept + "\n", kept + "\n"},
        {"64 separators", sixty_three + "z;\n", kept + "\n", kept + "\n"},
        {"100 separators", sixty_three + fields(63, 37) + "\n", kept + "\n", kept + "\n"},
        {"repeat after the 63rd is not seen", fields(0, 63) + "f5;\n", fields(0, 63) + "\n", fields(0, 63) + "\n"},
    });
}

TEST(Stdio, CharscanRecordBufferLimit)
{
    // "a;b;c;" stores six bytes; content is stored up to position 32766
    const std::string head = "a;b;c;";
    const std::string fits = repeat("X", 32760);
    check(charscan, head + repeat("X", 32759) + ";\n", {head + repeat("X", 32759) + ";\n"});
    check(charscan, head + fits + ";\n", {head + fits + ";\n"});
    check(charscan, head + fits + "Y;\n", {head + fits + ";\n"});
    check(charscan, head + repeat("X", 40000) + ";e;f;\n", {head + fits + ";;;\n"});
    // separators after a full buffer still end (empty) fields
    check(charscan, head + repeat("X", 40000) + ";;;;;\nd;e;f;g;g;\n", {head + fits + ";;;;;\nd;e;f;g;;\n"});
    check(charscan, head + repeat("X", 40000) + repeat(";", 100) + "\n", {head + fits + repeat(";", 60) + "\n"});
}

TEST(Stdio, LinescanSplitsLongLines)
{
    const std::string head = "a;b;c;";
    const std::string body = repeat("X", 32760);
    // 32766 bytes and the LF fit the buffer
    check(linescan, head + repeat("X", 32759) + ";\n", {head + repeat("X", 32759) + ";\n"});
    // 32767 bytes: the LF comes alone as the next record
    check(linescan, head + body + ";\n", {head + body + ";\n\n"});
    // 32768 bytes: the rest of the line is a record of its own
    check(linescan, head + body + "X;d;e;f;g;g;\n", {"a;b;c;\n;d;e;f;g;;\n"});
}

TEST(Stdio, MatchesTheRuleOnVariedInput)
{
    // many records across many stream buffers, with varied field counts
    harness::Random random(12345);
    auto next = [&random](std::uint32_t n) { return random.below(n); };
    const char* words[] = {"", "a", "b", "ab", "ba", "abc", "x y", "Abc", "\xE9t\xE9", "\r"};
    std::string list;
    while (list.size() < 600000) {
        int count = static_cast<int>(next(64));
        for (int i = 0; i < count; i++) {
            if (i < 3 || next(4) == 0)
                list += std::to_string(next(1000000));
            else
                list += words[next(10)];
            list += ';';
        }
        list += '\n';
    }
    follows_rule({charscan, linescan}, list);
}

#ifndef _WIN32  // strace is Linux's
// charscan's two streams have buffers of 16384 bytes: every read of list.txt
// asks for 16384 bytes and every write of nodup.txt but the last one writes
// 16384 bytes.  Seen from outside with strace, where it is installed.
TEST(Stdio, CharscanMovesBlocksOf16384Bytes)
{
    if (std::system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed";
    harness::TempDir temp("nodup-strace");
    const std::string dir = temp.path.string();
    harness::write_file(temp.path / "list.txt", repeat("k1;k2;k3;a;b;a;c;\n", 6000));
    // (a sanitizer build's leak check cannot run under ptrace)
    const std::string command = "cd '" + dir + "' && ASAN_OPTIONS=detect_leaks=0 strace -qq -e trace=read,write " +
                                "-o trace.txt '" + charscan + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);

    EXPECT_EQ(harness::read_file(temp.path / "nodup.txt"), repeat("k1;k2;k3;a;b;;c;\n", 6000));
    std::istringstream trace(harness::read_file(temp.path / "trace.txt"));

    // read(0, "..."..., 16384) = 16384: standard input is list.txt, standard
    // output nodup.txt
    const std::regex call(R"(^(read|write)\(([01]),.*, (\d+)\) += (-?\d+))");
    std::vector<long> reads, writes;
    std::string line;
    while (std::getline(trace, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, call))
            continue;
        if (m[1] == "read" && m[2] == "0")
            reads.push_back(std::stol(m[3]));
        if (m[1] == "write" && m[2] == "1") {
            EXPECT_EQ(m[3], m[4]) << line;
            writes.push_back(std::stol(m[3]));
        }
    }
    ASSERT_GE(reads.size(), 2u);
    for (long asked : reads)
        EXPECT_EQ(asked, 16384);
    ASSERT_GE(writes.size(), 2u);
    for (std::size_t i = 0; i + 1 < writes.size(); i++)
        EXPECT_EQ(writes[i], 16384) << "write " << i;
    EXPECT_LE(writes.back(), 16384);
}
#endif

// Fields that agree in their first and last eight bytes, and blanked fields
// close together, far apart and near the end of the record buffer: the
// output is the rule's in every case.
TEST(Stdio, NearMissesAndMovedRuns)
{
    const std::string wide = repeat("w", 40);
    const std::string lists[] = {
        // 16 bytes: the two words are the whole field
        "k;k;k;abcdefgXijklmnop;abcdefgYijklmnop;abcdefgYijklmnop;abcdefgXijklmnop;\n",
        // 17 bytes: the middle byte is in neither word
        "k;k;k;abcdefghXijklmnop;abcdefghYijklmnop;abcdefghXijklmnop;abcdefghYijklmnop;\n",
        "k;k;k;abcdefgh;abcdefgh ;abcdefgh;habcdefg;abcdefgh ;\n",
        // short runs moved by a few bytes, then long ones moved further
        "k;k;k;a;a;b;a;b;" + wide + "1;" + wide + "2;a;" + wide + "1;c;" + wide + "3;" + wide + "2;b;\n",
        "k;k;k;" + wide + ";x;" + wide + ";y;x;y;" + wide + "z;" + wide + ";" + wide + "z;\n",
        // the last runs end a few bytes before the end of the record buffer
        "k;k;k;" + repeat("X", 32661) + ";q;r;q;" + wide + ";r;" + wide + ";s;\n",
    };
    for (const std::string& list : lists) {
        follows_rule({charscan, linescan}, list);
    }
}

// The limits, NULs, CR LF and unfinished records, first in the file, after
// a record of short fields and after one of long fields; bytes stored a word
// at a time up to a few bytes before the limit and singly after; and the
// record after each is read afresh.
TEST(Stdio, CharscanLimitsAfterOtherRecords)
{
    const std::string head = "a;b;c;";
    const std::string fits = repeat("X", 32760);
    const std::string wide = repeat("w", 80);
    const std::string kept = fields(0, 60) + "z;;;";
    const struct {
        const char* what;
        std::string list, nodup;
    } cases[] = {
        {"the last word before the limit ends a field", head + repeat("X", 32752) + ";q;q;\n",
         head + repeat("X", 32752) + ";q;;\n"},
        {"the last word before the limit ends with a separator", head + repeat("X", 32753) + ";\n",
         head + repeat("X", 32753) + ";\n"},
        {"a field across the last word before the limit", head + repeat("X", 32754) + ";q;q;\n",
         head + repeat("X", 32754) + ";q;;\n"},
        {"content to one byte below the limit", head + repeat("X", 32759) + ";\n", head + repeat("X", 32759) + ";\n"},
        {"content to the limit", head + fits + ";\n", head + fits + ";\n"},
        {"one byte past the limit", head + fits + "Y;\n", head + fits + ";\n"},
        {"fields after a full buffer", head + repeat("X", 40000) + ";e;f;\n", head + fits + ";;;\n"},
        {"100 separators after a full buffer", head + repeat("X", 40000) + repeat(";", 100) + "\n",
         head + fits + repeat(";", 60) + "\n"},
        {"63 separators and a tail", fields(0, 60) + "z;z;z;tail\n", kept + "\n"},
        {"100 separators", fields(0, 60) + "z;z;z;" + fields(63, 37) + "\n", kept + "\n"},
        {"long fields with a repeat after the 63rd", fields(0, 63, wide) + wide + "5;\n", fields(0, 63, wide) + "\n"},
        {"NUL inside long fields",
         head + wide + std::string("\0z;", 3) + wide + ";" + std::string("\0", 1) + wide + ";\n",
         head + wide + ";;;\n"},
        {"CR LF after long fields", head + wide + ";" + wide + ";" + wide + "1;\r\n",
         head + wide + ";;" + wide + "1;\n"},
        {"empty record", "\n", "\n"},
        {"no separator", wide + "\n", "\n"},
    };
    const struct {
        const char* what;
        std::string list, nodup;
    } before[] = {
        {"first", "", ""},
        {"after short fields", "k;k;k;d;d;\n", "k;k;k;d;;\n"},
        {"after long fields", "k;k;k;" + wide + ";" + wide + ";\n", "k;k;k;" + wide + ";;\n"},
    };
    const std::string after = "d;e;f;" + wide + ";g;g;" + wide + ";\n";
    const std::string after_out = "d;e;f;" + wide + ";g;;;\n";
    for (const auto& b : before)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + b.what);
            check(charscan, b.list + c.list + after, {b.nodup + c.nodup + after_out});
            check(charscan, b.list + c.list + after + wide, {b.nodup + c.nodup + after_out});
        }
}

// Records of long and short fields in turn, and fields of every length
// around eight and sixteen bytes (a word, and the two words of a key), against
// the rule.
TEST(Stdio, CharscanMixedWidthsMatchTheRule)
{
    harness::Random random(2024);
    auto next = [&random](std::uint32_t n) { return random.below(n); };
    std::string list;
    while (list.size() < 1500000) {
        const std::uint32_t width = std::vector<std::uint32_t>{2, 9, 17, 40, 200}[next(5)];
        const int count = static_cast<int>(next(64));
        for (int i = 0; i < count; i++) {
            const std::uint32_t length = next(2 * width + 1);
            // few letters, so that equal fields are common
            for (std::uint32_t k = 0; k < length; k++)
                list += static_cast<char>(k + 1 == length ? 'a' + next(3) : 'a' + next(2));
            list += ';';
        }
        list += '\n';
    }
    follows_rule({charscan}, list);
}

// charscan finds the separators of eight bytes at once: the 63rd separator
// at every place in a word, words full of separators, and bytes that differ
// from a separator in one bit only (0xBB in the top bit) are never taken for one.
TEST(Stdio, CharscanSeparatorsInAWord)
{
    for (std::size_t lead = 0; lead < 8; lead++) {
        SCOPED_TRACE("first field of " + std::to_string(lead) + " bytes");
        const std::string first = repeat("y", lead) + ";";
        check(charscan, first + fields(1, 70) + "\n", {first + fields(1, 62) + "\n"});
        check(charscan, first + repeat(";", 70) + "\n", {first + repeat(";", 62) + "\n"});
    }
    harness::Random random(77);
    auto next = [&random](std::uint32_t n) { return random.below(n); };
    const char near[] = {'\xBB', ':', '<', '{', '\x3F', '\x1B', '\x7B', 'a', '\x80', '\x7F', '\xFF', '\x3B' ^ 0x01};
    std::string list;
    while (list.size() < 400000) {
        const int count = static_cast<int>(next(64));
        for (int i = 0; i < count; i++) {
            for (std::uint32_t k = next(11); k > 0; k--)
                list += near[next(sizeof near)];
            list += ';';
        }
        list += '\n';
    }
    follows_rule({charscan}, list);
}
