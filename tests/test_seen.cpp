#include "harness.hpp"

#ifndef _WIN32
#include <elf.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using harness::check;
using harness::Expect;
using harness::Input;
using harness::Output;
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
template <std::size_t N>
std::string bytes(const char (&s)[N])
{
    return std::string(s, N - 1);
}

[[maybe_unused]] std::string read_file(const fs::path& path) // not used on Windows
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// What the programs are meant to do, written the plain way, for generated
// inputs: text-mode reading, every LF ends a record, the tail is dropped.
std::string expected_nodup(const std::string& list)
{
    std::string text;
    for (std::size_t i = 0; i < list.size() && list[i] != '\x1A'; i++)
        if (!(list[i] == '\r' && i + 1 < list.size() && list[i + 1] == '\n'))
            text += list[i];
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::vector<std::string> fields;
        for (std::size_t f = start, sep; (sep = text.find(';', f)) < end; f = sep + 1)
            fields.push_back(text.substr(f, sep - f));
        std::set<std::string> written;
        for (std::size_t i = 0; i < fields.size(); i++) {
            if (i >= 3 && !written.insert(fields[i]).second)
                out += ";";
            else
                out += fields[i] + ";";
        }
        out += "\n";
        start = end + 1;
    }
    return out;
}

// Deterministic inputs full of the bytes that matter: separators, LF, CR,
// NUL, 0x1A now and then, and a small alphabet so that fields repeat.
std::string varied_input(std::uint32_t seed, std::size_t size, bool with_eof_byte)
{
    static const char pieces[] = {';', ';', ';', '\n', '\r', 'a', 'b', 'A', ' ', '\0', '\xE9'};
    std::string s;
    std::uint32_t x = seed * 2654435761u + 1;
    while (s.size() < size) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        if (x % 97 == 0)
            s += "\r\n";
        else if (with_eof_byte && x % 1009 == 0)
            s += '\x1A';
        else
            s += pieces[x % sizeof pieces];
    }
    return s;
}

} // namespace

TEST(Seen, BlanksRepeatedCandidateFields)
{
    check_rows({
        {"example record with a tail", "k1;k2;k3;a;b;a;;b;c;x\n", "k1;k2;k3;a;b;;;;c;\n"},
        {"three equal", "a;b;c;q;q;q;\n", "a;b;c;q;;;\n"},
        {"the tail is dropped and not compared", "a;b;c;x;x\n", "a;b;c;x;\n"},
        {"repeats of leading fields only", "x;y;x;x;y;\n", "x;y;x;x;y;\n"},
        {"case differs", "a;b;c;Abc;abc;\n", "a;b;c;Abc;abc;\n"},
        {"spaces differ", "a;b;c;d; d;d ;d;\n", "a;b;c;d; d;d ;;\n"},
        {"equal with others between", "a;b;c;q;r;s;q;t;q;\n", "a;b;c;q;r;s;;t;;\n"},
        {"prefix is not equal", "a;b;c;ab;a;abc;ab;\n", "a;b;c;ab;a;abc;;\n"},
        {"empty candidates keep separators", "a;b;c;;;x;;\n", "a;b;c;;;x;;\n"},
        {"each record by itself", "a;b;c;d;\ne;f;g;d;\n", "a;b;c;d;\ne;f;g;d;\n"},
        {"repeats in two records", "a;b;c;d;d;\ne;f;g;d;d;\n", "a;b;c;d;;\ne;f;g;d;;\n"},
        {"bytes above 0x7F", "a;b;c;\xE9;\xC3\xA9;\xE9;\n", "a;b;c;\xE9;\xC3\xA9;;\n"},
        {"fewer than four fields", "a;b;\n", "a;b;\n"},
        {"one candidate", "a;b;c;a;\n", "a;b;c;a;\n"},
        {"many fields", "0;1;2;" + harness::repeat("u;v;", 500) + "w;\n", "0;1;2;u;v;" + harness::repeat(";;", 499) + "w;\n"},
    });
}

TEST(Seen, RecordEdges)
{
    check_rows({
        {"empty list", "", ""},
        {"empty record", "\n", "\n"},
        {"empty records", "\n\n\n", "\n\n\n"},
        {"no separator", "abc\n", "\n"},
        {"no separator, CR LF", "abc\r\n", "\n"},
        {"last record without LF", "a;b;c;d;d;", "a;b;c;d;;\n"},
        {"last record without LF and a tail", "a;b;c;d;d;t", "a;b;c;d;;\n"},
        {"last record of a tail only", "a;\nxyz", "a;\n\n"},
        {"LF at the end gives no extra record", "a;b;c;\n", "a;b;c;\n"},
    });
}

TEST(Seen, TextModeInput)
{
    check_rows({
        {"CR LF line end", "a;b;c;d;d;\r\n", "a;b;c;d;;\n"},
        {"CR LF records", "a;b;c;d;d;\r\ne;f;g;h;\r\n", "a;b;c;d;;\ne;f;g;h;\n"},
        {"CR not followed by LF is content", "a;b;c;d\r;d;\n", "a;b;c;d\r;d;\n"},
        {"CR makes a field differ", "a;b;c;d\r;d;d\r;\n", "a;b;c;d\r;d;;\n"},
        {"CR in the tail is dropped with it", "a;b;c;d;d\r\r\n", "a;b;c;d;\n"},
        {"CR CR LF", "a;b;c;x;\r;\r\r\n", "a;b;c;x;\r;\n"},
        {"CR at the very end", "a;b;c;d;\r", "a;b;c;d;\n"},
        {"CR at the end as a field", "a;b;c;\r;\r;", "a;b;c;\r;;\n"},
        {"CR alone", "\r", "\n"},
        {"CR LF alone", "\r\n", "\n"},
        {"0x1A ends the input", "a;b;c;d;d;\n\x1A" "e;f;g;\n", "a;b;c;d;;\n"},
        {"0x1A in a record", "a;b;c;d;d;e\x1A;f;\n", "a;b;c;d;;\n"},
        {"0x1A after a separator", "a;b;c;d;d;\x1A;\n", "a;b;c;d;;\n"},
        {"0x1A first", "\x1A" "a;b;c;\n", ""},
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
    list += "a;b;c;" + std::string(300000, 'x') + ";" + std::string(300000, 'x') + ";" +
            std::string(299999, 'x') + ";\r\n";
    for (int i = 0; i < 3000; i++)
        list += std::to_string(i % 1500) + ";";
    list += "\r\n";
    for (int i = 0; i < 2000; i++) {
        for (int j = 0; j < i % 60; j++)
            list += std::to_string((i * 7 + j * j) % 23) + ";";
        list += i % 2 ? "\n" : "\r\n";
    }
    list += "k;k;k;k;k;k";
    const std::string nodup = expected_nodup(list);
    for (const std::string& program : programs) {
        harness::Result r = run(program, list);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.nodup == nodup) << fs::path(program).filename() << " differs; "
                                      << r.nodup.size() << " bytes instead of " << nodup.size();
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
        EXPECT_EQ(show(a.nodup), show(b.nodup));
        EXPECT_EQ(show(a.nodup), show(expected_nodup(list)));
    }
}

TEST(Seen, FailuresGiveStatusOne)
{
    const std::string list = "a;b;c;d;d;\n";
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        harness::Setup setup;

        // no list.txt: an empty nodup.txt, replacing the old one
        setup.input = Input::absent;
        check(program, setup, {"", 1});
        setup.output = Output::old_content;
        check(program, setup, {"", 1});

        // list.txt is a directory: reading it fails
        setup.input = Input::directory;
        setup.output = Output::absent;
        check(program, setup, {"", 1});

        // nodup.txt cannot be created
        setup.input = Input::file;
        setup.list = list;
        setup.output = Output::directory;
        harness::Result r = run(program, setup);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.strays.empty());

        // every write fails: at the final close for a short output, while
        // writing for a long one
        setup.output = Output::dev_full;
        for (const std::string& input : {list, harness::repeat(list, 100000)}) {
            setup.list = input;
            r = run(program, setup);
            EXPECT_EQ(r.status, 1) << input.size() << " bytes of list.txt";
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, "");
        }

        // an old nodup.txt is emptied and written over, and that is success
        setup.list = list;
        setup.output = Output::old_content;
        check(program, setup, {"a;b;c;d;;\n"});
    }
}

#ifndef _WIN32
TEST(Seen, SeenfindHasNoDynamicSection)
{
    // Program headers of a 64-bit ELF file: a PT_INTERP names the dynamic
    // loader and a PT_DYNAMIC holds what it links; a self-contained program
    // has neither. seenlist is linked the usual way and shows the check sees.
    auto dynamic_headers = [](const std::string& path) {
        std::string file = read_file(path);
        Elf64_Ehdr eh;
        EXPECT_GE(file.size(), sizeof eh);
        std::memcpy(&eh, file.data(), sizeof eh);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(eh.e_ident), SELFMAG), ELFMAG);
        EXPECT_EQ(eh.e_ident[EI_CLASS], ELFCLASS64);
        int found = 0;
        for (int i = 0; i < eh.e_phnum; i++) {
            Elf64_Phdr ph;
            std::size_t at = eh.e_phoff + static_cast<std::size_t>(i) * eh.e_phentsize;
            EXPECT_LE(at + sizeof ph, file.size());
            if (at + sizeof ph > file.size())
                break;
            std::memcpy(&ph, file.data() + at, sizeof ph);
            found += ph.p_type == PT_DYNAMIC || ph.p_type == PT_INTERP;
        }
        return found;
    };
    EXPECT_EQ(dynamic_headers(seenfind), 0);
    EXPECT_GT(dynamic_headers(seenlist), 0);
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
        {true, "k1;k2;k3;a;b;a;;b;c;x\r\na;b;c;q;q;q;\n\x1A" "x;y;z;\n", "k1;k2;k3;a;b;;;;c;\na;b;c;q;;;\n", 0},
        {false, "", "", 1},
    };
    for (const Case& c : cases) {
        std::string tmpl = (fs::temp_directory_path() / "nodup-chroot-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        const fs::path root = tmpl;
        fs::copy_file(seenfind, root / "nodup-seenfind");
        if (c.with_list)
            std::ofstream(root / "list.txt", std::ios::binary) << c.list;

        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chroot(root.c_str()) != 0)
                _exit(errno == EPERM ? 90 : 91);
            if (chdir("/") != 0)
                _exit(92);
            char name[] = "/nodup-seenfind";
            char* argv[] = {name, nullptr};
            char* envp[] = {nullptr};
            execve(name, argv, envp);
            _exit(93);
        }
        int wstatus = 0;
        while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
        const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        const std::string nodup = read_file(root / "nodup.txt");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root))
            names.push_back(entry.path().filename().string());
        fs::remove_all(root);

        if (status == 90)
            GTEST_SKIP() << "chroot is not permitted here (no CAP_SYS_CHROOT)";
        EXPECT_NE(status, 93) << "the program could not be started inside the chroot";
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(show(nodup), show(c.nodup));
        EXPECT_EQ(names.size(), c.with_list ? 3u : 2u);
    }
}
#endif
