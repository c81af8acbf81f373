#include "harness.hpp"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using harness::check;
using harness::run;
using harness::show;

namespace {

const std::string seenlist = NODUP_SEENLIST_PATH;
const std::string seenfind = NODUP_SEENFIND_PATH;
const std::vector<std::string> programs = {seenlist, seenfind};

struct Row {
    const char* what;
    std::string list;
    std::string nodup;
};

void check_rows(const std::vector<Row>& rows)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (const std::string& program : programs)
            check(program, row.list, {row.nodup});
    }
}

// A literal with its NUL bytes, all but the terminating one.
template <std::size_t N> std::string bytes(const char (&s)[N])
{
    return std::string(s, N - 1);
}

// What the programs are meant to do: text-mode reading, every LF ends a
// record, the tail is dropped.
const harness::Model text_mode = {.text_mode = true};

// Deterministic inputs full of the bytes that matter: separators, LF, CR,
// NUL, 0x1A now and then, and a small alphabet so that fields repeat.
std::string varied_input(std::uint32_t seed, std::size_t size, bool with_eof_byte)
{
    static const char pieces[] = {';', ';', ';', '\n', '\r', 'a', 'b', 'A', ' ', '\0', '\xE9'};
    std::string s;
    harness::Random random(seed);
    while (s.size() < size) {
        const std::uint32_t x = static_cast<std::uint32_t>(random.engine());
        if (x % 97 == 0)
            s += "\r\n";
        else if (with_eof_byte && x % 1009 == 0)
            s += '\x1A';
        else
            s += pieces[x % sizeof pieces];
    }
    return s;
}

}  // namespace

// The rows they share with the other programs are in the table of the rule.
TEST(Seen, RecordEdges)
{
    check_rows({
        {"many fields", "0;1;2;" + harness::repeat("u;v;", 500) + "w;\n",
         "0;1;2;u;v;" + harness::repeat(";;", 499) + "w;\n"},
        {"empty records", "\n\n\n", "\n\n\n"},
        {"no separator, CR LF", "abc\r\n", "\n"},
        {"last record without LF and a tail", "a;b;c;d;d;t", "a;b;c;d;;\n"},
        {"last record of a tail only", "a;\nxyz", "a;\n\n"},
    });
}

TEST(Seen, TextModeInput)
{
    check_rows({
        {"CR makes a field differ", "a;b;c;d\r;d;d\r;\n", "a;b;c;d\r;d;;\n"},
        {"CR in the tail is dropped with it", "a;b;c;d;d\r\r\n", "a;b;c;d;\n"},
        {"CR CR LF", "a;b;c;x;\r;\r\r\n", "a;b;c;x;\r;\n"},
        {"CR at the very end", "a;b;c;d;\r", "a;b;c;d;\n"},
        {"CR at the end as a field", "a;b;c;\r;\r;", "a;b;c;\r;;\n"},
        {"CR alone", "\r", "\n"},
        {"CR LF alone", "\r\n", "\n"},
        {"0x1A in a record", "a;b;c;d;d;e\x1A;f;\n", "a;b;c;d;;\n"},
        {"0x1A after a separator", "a;b;c;d;d;\x1A;\n", "a;b;c;d;;\n"},
        {"0x1A first",
         "\x1A"
         "a;b;c;\n",
         ""},
        {"CR before 0x1A", "a;b;c;d;\r\x1A\n", "a;b;c;d;\n"},
        {"CR field before 0x1A", "a;b;c;\r;\r\x1A;\n", "a;b;c;\r;\n"},
        {"CR LF split by 0x1A", "a;b;c;\r;\r\x1A\n;", "a;b;c;\r;\n"},
    });
}

TEST(Seen, NulBytesAreContent)
{
    check_rows({
        {"NUL fields", bytes("a;b;c;\0;\0;x;\n"), bytes("a;b;c;\0;;x;\n")},
        {"compared over the full length", bytes("a;b;c;x\0y;x\0z;x\0y;x;\n"), bytes("a;b;c;x\0y;x\0z;;x;\n")},
        {"NUL in a leading field", bytes("\0;b;c;\0;\n"), bytes("\0;b;c;\0;\n")},
        {"NUL in the tail", bytes("a;b;c;d;\0\n"), bytes("a;b;c;d;\n")},
    });
}

TEST(Seen, LongRecordsAndManyFields)
{
    // Records longer than any buffer, records with thousands of fields, and
    // records of every length after them, so the line and the seen list grow
    // and are reused.
    std::string list;
    list +=
        "a;b;c;" + std::string(300000, 'x') + ";" + std::string(300000, 'x') + ";" + std::string(299999, 'x') + ";\r\n";
    for (int i = 0; i < 3000; i++)
        list += std::to_string(i % 1500) + ";";
    list += "\r\n";
    for (int i = 0; i < 2000; i++) {
        for (int j = 0; j < i % 60; j++)
            list += std::to_string((i * 7 + j * j) % 23) + ";";
        list += i % 2 ? "\n" : "\r\n";
    }
    list += "k;k;k;k;k;k";
    const std::string nodup = harness::blank_repeats(list, text_mode);
    for (const std::string& program : programs) {
        harness::Result r = run(program, list);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.nodup == nodup) << fs::path(program).filename() << " differs; " << r.nodup.size()
                                      << " bytes instead of " << nodup.size();
    }
}

TEST(Seen, BothProgramsAgreeOnVariedInputs)
{
    for (std::uint32_t seed = 1; seed <= 24; seed++) {
        const std::string list = varied_input(seed, 300 + seed * 400, seed % 3 == 0);
        SCOPED_TRACE("list.txt " + show(list));
        harness::Result a = run(seenlist, list);
        harness::Result b = run(seenfind, list);
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(b.status, 0);
        EXPECT_TRUE(harness::same_bytes(b.nodup, a.nodup));
        EXPECT_TRUE(harness::same_bytes(a.nodup, harness::blank_repeats(list, text_mode)));
    }
}

#ifndef _WIN32
TEST(Seen, SeenfindHasNoDynamicSection)
{
    // no dynamic loader named and nothing for one to link; seenlist is
    // linked the usual way and shows the check sees
    const harness::Linkage find = harness::linkage(seenfind), list = harness::linkage(seenlist);
    EXPECT_TRUE(find.elf64 && list.elf64);
    EXPECT_FALSE(find.interpreter || find.dynamic);
    EXPECT_TRUE(list.interpreter && list.dynamic);
}

TEST(Seen, SeenfindRunsAloneInAChroot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "running the program inside an empty root directory (chroot) needs root";

    struct Case {
        bool with_list;
        std::string list;
        std::string nodup;
        int status;
    };
    const std::vector<Case> cases = {
        {true,
         "k1;k2;k3;a;b;a;;b;c;x\r\na;b;c;q;q;q;\n\x1A"
         "x;y;z;\n",
         "k1;k2;k3;a;b;;;;c;\na;b;c;q;;;\n", 0},
        {false, "", "", 1},
    };
    for (const Case& c : cases) {
        harness::TempDir dir("nodup-chroot");
        const fs::path root = dir.path;
        fs::copy_file(seenfind, root / "nodup-seenfind");
        if (c.with_list)
            harness::write_file(root / "list.txt", c.list);

        harness::Launch how;
        how.chroot = true;
        const int status = harness::launch("/nodup-seenfind", root, how).status;
        const std::string nodup = harness::read_file(root / "nodup.txt");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root))
            names.push_back(entry.path().filename().string());

        if (status == harness::chroot_refused)
            GTEST_SKIP() << "chroot is not permitted here (no CAP_SYS_CHROOT)";
        EXPECT_NE(status, 127) << "the program could not be started inside the chroot";
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(harness::same_bytes(nodup, c.nodup));
        EXPECT_EQ(names.size(), c.with_list ? 3u : 2u);
    }
}
#endif

// Fields of every length to well past sixteen bytes that differ from each
// other in one byte only (the first, the last, the eighth, the sixteenth or
// one in the middle) or only in length, records that end at every offset
// from a 64-byte boundary, with and without a tail, and records of several
// kilobytes: the lengths where word and vector steps begin and end.
TEST(Seen, FieldsAndRecordsOfEveryLength)
{
    auto field = [](std::size_t length, std::size_t seed) {
        std::string f;
        for (std::size_t i = 0; i < length; i++)
            f += static_cast<char>('a' + (i * 7 + seed) % 26);
        return f;
    };
    std::string list;
    for (std::size_t length = 0; length <= 40; length++) {
        const std::string f = field(length, length);
        for (std::size_t at : {std::size_t{0}, length / 2, length - 1, std::size_t{7}, std::size_t{8}, std::size_t{15},
                               std::size_t{16}}) {
            if (at >= length)
                continue;
            std::string g = f;
            g[at] = static_cast<char>(g[at] ^ 0x20);
            list += "k;k;k;" + f + ";" + g + ";" + f + ";" + g + ";x\n";
        }
        list += "k;k;k;" + f + ";" + f + "b;" + f + ";" + f + "b;" + f.substr(0, length / 2) + ";" + f + ";\n";
    }
    for (std::size_t size = 1; size <= 200; size++) {
        std::string record = "a;b;c;";
        for (std::size_t i = 0; record.size() < size; i++)
            record += field(i % 5, i % 3) + ";";
        list += record + "\n" + record + "tail\r\n";
    }
    std::string wide = "a;b;c;";
    for (int i = 0; i < 120; i++)
        wide += field(10 + i % 30, i % 4) + ";";
    list += wide + "\n" + wide + wide + "\n";

    const std::string nodup = harness::blank_repeats(list, text_mode);
    for (const std::string& program : programs) {
        harness::Result r = run(program, list);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(harness::same_bytes(r.nodup, nodup)) << fs::path(program).filename();
    }
}
