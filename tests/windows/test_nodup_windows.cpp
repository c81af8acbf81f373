// The nodup filter as a user of its Windows build sees it: the real
// program, started with CreateProcessW in a fresh folder, exact output bytes,
// exit status and standard error.  Data passes in binary: a CR LF or a 0x1A
// of the input is content, and no CR is added to the output.  Messages are
// a text stream there: each ends in CR LF.
#include "harness.hpp"
#include "harness_win32.hpp"
#include "nodup_run.hpp"
#include "nodup_run_win32.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using harness::crlf;
using harness::show;
using nodup_test::Call;
using nodup_test::Dir;
using nodup_test::expect_output;
using nodup_test::model;
using nodup_test::Ran;

namespace {

const std::string nodup = NODUP_NODUP_PATH;

struct Input {
    const char* what;
    std::string bytes;
};

std::vector<Input> inputs()
{
    using namespace std::string_literals;
    std::string long_record = "k;k;k;";
    for (int i = 0; i < 30000; i++)
        long_record += "f" + std::to_string(i % 7000) + ";";
    return {
        {"CR LF kept as content", "a;b;c;q;q;\r\nk;k;k;x\r;x\r;x;x\r\n\r\n"},
        {"0x1A is a byte", "a;b;c;\x1a;\x1a;\r\n\x1a\nk;k;k;z;z;\n"},
        {"NUL is a byte", "a;b;c;\0;\0;\0\0;\n\0\n"s},
        {"no final LF", "a;b;c;q;q;\r\nk;k;k;a;b;a;;b;c;end"},
        {"a record longer than a chunk", long_record + "tail\r\n" + long_record},
        {"random, seed 1", nodup_test::random_list(1, 40)},
        {"random, seed 2", nodup_test::random_list(2, 40)},
        {"random, seed 3", nodup_test::random_list(3, 40)},
    };
}

// Every input in every way of feeding it, on one thread and on three, in
// small chunks so that records run over chunk and file ends.
TEST(NodupWindows, RuleMatchesModel)
{
    for (const Input& input : inputs()) {
        const std::string& in = input.bytes;
        const std::string expected = model(in);
        Dir dir;
        dir.write("list.txt", in);
        std::vector<std::string> pieces;
        const std::size_t piece = in.size() / 12 + 1;
        for (std::size_t at = 0; at < in.size(); at += piece) {
            pieces.push_back("p" + std::to_string(pieces.size()));
            dir.write(pieces.back(), in.substr(at, piece));
        }
        for (const char* jobs : {"1", "3"}) {
            const std::string what = std::string(input.what) + ", -j " + jobs;
            const std::vector<std::string> env = {"NODUP_TEST_CHUNK_SIZE=1000"};
            expect_output(nodup_test::run(nodup, dir, Call{{"-j", jobs}, in, env}), expected, what + ", a pipe");
            expect_output(nodup_test::run(nodup, dir, Call{{"-j", jobs, "list.txt"}, std::nullopt, env}), expected,
                          what + ", a file");
            expect_output(nodup_test::run_on_file(nodup, dir, Call{{"-j", jobs, "-"}, std::nullopt, env}, "list.txt"),
                          expected, what + ", - a file as standard input");
            std::vector<std::string> args = {"-j", jobs};
            args.insert(args.end(), pieces.begin(), pieces.end());
            expect_output(nodup_test::run(nodup, dir, Call{args, std::nullopt, env}), expected,
                          what + ", " + std::to_string(pieces.size()) + " files");
            const Ran to_file =
                nodup_test::run(nodup, dir, Call{{"-j", jobs, "-o", "out.txt", "list.txt"}, std::nullopt, env});
            expect_output(to_file, "", what + ", -o");
            EXPECT_TRUE(dir.read("out.txt") == expected) << what << ", -o\n"
                                                         << harness::difference(dir.read("out.txt"), expected);
        }
    }
}

// CSV and TSV against their model: each FILE a document of its own, the
// message of a fault with its FILE and line, in chunks small enough that
// the cuts fall inside quoted fields.
TEST(NodupWindows, DelimitedMatchesModel)
{
    for (unsigned seed = 1; seed <= 6; seed++) {
        harness::Model how;
        const bool csv = seed % 3 != 0;
        how.format = csv ? harness::Model::Format::csv : harness::Model::Format::tsv;
        how.leading = seed % 3;
        how.lazy = seed % 3 == 2;
        how.separator = csv ? ',' : '\t';
        std::string in = harness::random_csv(seed, 40, how.separator, how.lazy, true);
        if (seed == 4)
            in += "x,\"unterminated\n";
        const std::string first = in.substr(0, in.size() / 2), second = in.substr(in.size() / 2);
        Dir dir;
        dir.write("in.csv", in);
        dir.write("a.csv", first);
        dir.write("b.csv", second);
        std::vector<std::string> options = {csv ? "--csv" : "--tsv", "-k", std::to_string(how.leading)};
        if (how.lazy)
            options.push_back("--lazy-quotes");
        for (const char* jobs : {"1", "3"}) {
            for (const char* chunk : {"7", "1000"}) {
                const std::string what = "seed " + std::to_string(seed) + ", -j " + jobs + ", chunk " + chunk;
                const std::vector<std::string> env = {std::string("NODUP_TEST_CHUNK_SIZE=") + chunk};
                auto args = [&](std::vector<std::string> more) {
                    std::vector<std::string> all = {"-j", jobs};
                    all.insert(all.end(), options.begin(), options.end());
                    all.insert(all.end(), more.begin(), more.end());
                    return all;
                };
                auto expect = [&](const Ran& r, const harness::Modelled& o, const std::string& way) {
                    EXPECT_EQ(r.status, o.status) << what << way << "\n" << r.err;
                    EXPECT_EQ(show(r.err), show(o.err.empty() ? "" : crlf(o.err))) << what << way;
                    EXPECT_TRUE(r.out == o.out) << what << way << "\n" << harness::difference(r.out, o.out);
                };
                expect(nodup_test::run(nodup, dir, Call{args({}), in, env}),
                       harness::blank_repeats({{"standard input", in}}, how), ", a pipe");
                expect(nodup_test::run(nodup, dir, Call{args({"in.csv"}), std::nullopt, env}),
                       harness::blank_repeats({{"in.csv", in}}, how), ", a file");
                expect(nodup_test::run(nodup, dir, Call{args({"a.csv", "b.csv"}), std::nullopt, env}),
                       harness::blank_repeats({{"a.csv", first}, {"b.csv", second}}, how), ", two files");
                const harness::Modelled alone = harness::blank_repeats({{"in.csv", in}}, how);
                dir.write("out.csv", "old\n");
                const Ran to_file =
                    nodup_test::run(nodup, dir, Call{args({"-o", "out.csv", "in.csv"}), std::nullopt, env});
                expect(to_file, {"", alone.err, alone.status}, ", -o");
                EXPECT_TRUE(dir.read("out.csv") == (alone.status == 0 ? alone.out : "old\n")) << what << ", -o";
            }
        }
    }
}

// -o replaces a regular file once the run is done, through a temporary in
// its folder that is gone afterwards; another hard link to the file keeps
// the old content.  A device is written directly.
TEST(NodupWindows, OutputReplacesFile)
{
    Dir dir;
    dir.write("list.txt", "a;b;c;q;q;\r\n");
    dir.write("out.txt", "old\n");
    fs::create_hard_link(dir.at("out.txt"), dir.at("other"));
    fs::create_directory(dir.at("sub"));
    for (const std::string out : {"out.txt", "sub\\new.txt", "sub/new.txt"}) {
        const Ran r = nodup_test::run(nodup, dir, Call{{"-o", out, "list.txt"}});
        EXPECT_EQ(r.status, 0) << out << show(r.err);
        EXPECT_EQ(r.err, "") << out << show(r.err);
        EXPECT_EQ(show(dir.read(out)), show("a;b;c;q;;\r\n")) << out;
    }
    EXPECT_EQ(dir.read("other"), "old\n");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"list.txt", "other", "out.txt", "sub"}));
    std::vector<std::string> in_sub;
    for (auto& e : fs::directory_iterator(dir.at("sub")))
        in_sub.push_back(e.path().filename().string());
    EXPECT_EQ(in_sub, std::vector<std::string>{"new.txt"});

    const Ran device = nodup_test::run(nodup, dir, Call{{"-o", "NUL", "list.txt"}});
    EXPECT_EQ(device.status, 0) << show(device.err);
    EXPECT_EQ(device.err, "") << show(device.err);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"list.txt", "other", "out.txt", "sub"}));
}

struct Fault {
    const char* what;
    std::vector<std::string> args;  // in a folder holding list.txt, old.txt, hard (list.txt), ro.txt, dir
    const char* standard_input;     // a file of the folder, or none (NUL)
    std::string err;                // the message, without its line end
};

// Each fault: one message ending in CR LF, status 1, and the old files as
// they were, no temporary left.
TEST(NodupWindows, Faults)
{
    const std::vector<Fault> faults = {
        {"a missing input",
         {"-o", "old.txt", "list.txt", "missing"},
         nullptr,
         "nodup: missing: No such file or directory"},
        {"an input that is a directory", {"-o", "old.txt", "list.txt", "dir"}, nullptr, "nodup: dir: Is a directory"},
        {"-o a directory", {"-o", "dir", "list.txt"}, nullptr, "nodup: dir: Is a directory"},
        {"-o in a missing folder",
         {"-o", "nowhere\\out.txt", "list.txt"},
         nullptr,
         "nodup: nowhere\\out.txt: No such file or directory"},
        {"-o a read-only file", {"-o", "ro.txt", "list.txt"}, nullptr, "nodup: ro.txt: Permission denied"},
        {"-o naming an input", {"-o", "list.txt", "old.txt", "list.txt"}, nullptr, "nodup: list.txt: is also an input"},
        {"-o naming an input through a hard link",
         {"-o", "hard", "list.txt"},
         nullptr,
         "nodup: hard: is also an input"},
        {"-o naming standard input", {"-o", "list.txt", "-"}, "list.txt", "nodup: list.txt: is also an input"},
        {"-o naming standard input through a hard link", {"-o", "hard"}, "list.txt", "nodup: hard: is also an input"},
    };
    for (const Fault& f : faults) {
        Dir dir;
        dir.write("list.txt", "a;b;c;q;q;\n");
        dir.write("old.txt", "old\n");
        dir.write("ro.txt", "old\n");
        fs::permissions(dir.at("ro.txt"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        fs::create_hard_link(dir.at("list.txt"), dir.at("hard"));
        fs::create_directory(dir.at("dir"));
        const Call call{f.args};
        const Ran r = f.standard_input ? nodup_test::run_on_file(nodup, dir, call, f.standard_input)
                                       : nodup_test::run(nodup, dir, call);
        EXPECT_EQ(r.status, 1) << f.what;
        EXPECT_EQ(show(r.err), show(f.err + "\r\n")) << f.what;
        EXPECT_EQ(r.out, "") << f.what;
        EXPECT_EQ(dir.read("old.txt"), "old\n") << f.what;
        EXPECT_EQ(dir.read("ro.txt"), "old\n") << f.what;
        EXPECT_EQ(dir.read("list.txt"), "a;b;c;q;q;\n") << f.what;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"dir", "hard", "list.txt", "old.txt", "ro.txt"})) << f.what;
    }
}

TEST(NodupWindows, UsageErrors)
{
    const std::vector<std::pair<std::vector<std::string>, std::string>> rows = {
        {{"-j", "0"}, "nodup: invalid number of jobs '0'\n"},
        {{"-k", "x"}, "nodup: invalid number of fields 'x'\n"},
        {{"-s", "ab"}, "nodup: the separator must be one byte, not 'ab'\n"},
        {{"-x"}, "nodup: invalid option -- 'x'\n"},
        {{"--bogus"}, "nodup: unrecognized option '--bogus'\n"},
        {{"-o"}, "nodup: option requires an argument -- 'o'\n"},
    };
    for (const auto& [args, message] : rows) {
        Dir dir;
        const Ran r = nodup_test::run(nodup, dir, Call{args, "a;b;c;\n"});
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_EQ(
            show(r.err),
            show(crlf(message + "Usage: nodup [OPTION]... [FILE]...\nTry 'nodup --help' for more information.\n")))
            << args[0];
        EXPECT_TRUE(dir.names().empty()) << args[0];
    }
}

// --help and --version are text for the console: each line ends in CR LF,
// as the messages do; so does the summary line of --stats.
TEST(NodupWindows, HelpVersionAndStats)
{
    Dir dir;
    const Ran help = nodup_test::run(nodup, dir, Call{{"--help"}});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: nodup [OPTION]... [FILE]...\r\n", 0), 0u) << show(help.out);
    auto lf = [](const std::string& out) {
        std::string text;
        for (std::size_t i = 0; i < out.size(); i++)
            if (!(out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n'))
                text += out[i];
        return text;
    };
    EXPECT_EQ(show(help.out), show(crlf(lf(help.out)))) << "every line ends in CR LF";
    EXPECT_NE(lf(help.out).find("  -o, --output=FILE"), std::string::npos);

    // the version, then (with utf8proc) the Unicode version of -i and --normalize
    const Ran version = nodup_test::run(nodup, dir, Call{{"--version"}});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("nodup 1.0\r\n", 0), 0u) << show(version.out);
    EXPECT_EQ(show(version.out), show(crlf(lf(version.out)))) << "every line ends in CR LF";

    const Ran stats = nodup_test::run(nodup, dir, Call{{"--stats", "-j", "2"}, "a;b;c;q;q;\r\nx;y;z;\n"});
    EXPECT_EQ(stats.status, 0);
    EXPECT_EQ(show(stats.out), show("a;b;c;q;;\r\nx;y;z;\n"));
    EXPECT_EQ(stats.err.rfind("nodup: 2 records, 2 candidate fields, 1 blanked, 19 bytes in, 18 bytes out, ", 0), 0u)
        << show(stats.err);
    EXPECT_EQ(stats.err.substr(stats.err.size() - 4), " s\r\n") << show(stats.err);
}

// A reader of standard output that goes away: the run ends quietly with
// status 1, as Windows has no signal for it.
TEST(NodupWindows, ClosedPipeEndsQuietly)
{
    Dir dir;
    std::string big;
    for (int i = 0; i < 200000; i++)
        big += "k;k;k;a;b;a;" + std::to_string(i) + ";\n";
    dir.write("list.txt", big);
    for (const char* jobs : {"1", "4"}) {
        SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
        HANDLE read_end, write_end;
        ASSERT_TRUE(CreatePipe(&read_end, &write_end, &sa, 0));
        SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
        std::string head(10, '\0');
        std::thread reader([&] {
            DWORD got = 0;
            for (std::size_t at = 0; at < head.size() && ReadFile(read_end, &head[at], 1, &got, nullptr) && got; at++) {
            }
            CloseHandle(read_end);
        });
        const harness::StreamFiles files(dir.path);
        const harness::Ended ended =
            harness::run_process(nodup, L" -j " + std::wstring(jobs, jobs + 1) + L" list.txt", dir.path,
                                 harness::inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING), write_end,
                                 harness::inheritable(files.err, GENERIC_WRITE, CREATE_ALWAYS), nullptr, 60);
        reader.join();
        EXPECT_EQ(head, "k;k;k;a;b;") << jobs;
        EXPECT_FALSE(ended.timed_out) << jobs;
        EXPECT_EQ(ended.status, 1) << jobs;
        EXPECT_EQ(harness::read_file(files.err), "") << jobs;
    }
}

BOOL WINAPI go_on(DWORD)
{
    return TRUE;
}

// Ctrl-C while -o FILE waits for standard input: the process ends as
// Windows ends it (STATUS_CONTROL_C_EXIT), the temporary is removed and the
// old FILE left as it was.  This test gets a console of its own to send the
// event in, and lets the event pass itself by.  (Wine sends no Ctrl-Break.)
TEST(NodupWindows, ConsoleEventRemovesTemporary)
{
    FreeConsole();
    if (!AllocConsole())
        GTEST_SKIP() << "no console here, error " << GetLastError();
    SetConsoleCtrlHandler(go_on, TRUE);
    for (const std::string jobs : {"1", "3"}) {
        const std::string what = "-j " + jobs;
        Dir dir;
        dir.write("list.txt", "a;b;c;q;q;\n");
        dir.write("out.txt", "old\n");
        SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
        HANDLE read_end, write_end;  // nothing is written: the filter waits
        ASSERT_TRUE(CreatePipe(&read_end, &write_end, &sa, 0));
        SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
        std::atomic<bool> sent{false};
        std::thread sender([&] {
            for (;;) {
                for (auto& e : fs::directory_iterator(dir.path))
                    if (e.path().filename().string().rfind(".nodup-", 0) == 0) {
                        sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
                        return;
                    }
                Sleep(10);
            }
        });
        const harness::StreamFiles files(dir.path);
        const std::wstring arguments = L" -j " + std::wstring(jobs.begin(), jobs.end()) + L" -o out.txt list.txt -";
        const harness::Ended ended = harness::run_process(
            nodup, arguments, dir.path, read_end, harness::inheritable(files.out, GENERIC_WRITE, CREATE_ALWAYS),
            harness::inheritable(files.err, GENERIC_WRITE, CREATE_ALWAYS), nullptr, 30);
        sender.join();
        CloseHandle(write_end);
        EXPECT_TRUE(sent) << what;
        EXPECT_FALSE(ended.timed_out) << what;
        EXPECT_EQ(static_cast<unsigned>(ended.status), STATUS_CONTROL_C_EXIT) << what;
        EXPECT_EQ(harness::read_file(files.err), "") << what;
        EXPECT_EQ(dir.read("out.txt"), "old\n") << what;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"list.txt", "out.txt"})) << what;
    }
}

}  // namespace
