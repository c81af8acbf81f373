// Failure situations on every program: a row is a situation, with what each
// group of programs does in it (status, whether nodup.txt is a file and
// what it holds, standard error). In none of them may list.txt change.
#include "harness.hpp"
#include "programs.hpp"

#include <string>
#include <vector>

using harness::Input;
using harness::Output;
using harness::repeat;
using harness::Setup;
namespace p = programs;

namespace {

// The programs by their failure status: -1 (255 as the shell sees it), 1, or
// nodup-sorted's 1 and 101 with a report.
const unsigned minus_one = p::stdio | p::raw | p::fixed;
const unsigned one = p::seen | p::linebuffer;

const std::string too_long = "line probably too long (please extend buffer size)\n";
const std::string not_found = "Error: not found: No such file or directory (errno 2)\n";
const std::string is_directory = "Error: is a directory: Is a directory (errno 21)\n";
const std::string busy = "Error: busy: Device or resource busy (errno 16)\n";
const std::string full = "storage full: No space left on device (errno 28)\n";
const std::string full_on_write = "Stopped: writing to nodup.txt failed: " + full;
const std::string full_on_flush = "Stopped: the final flush of nodup.txt failed: " + full;

struct Outcome {
    unsigned programs;
    int status;
    bool created;             // nodup.txt is a regular file afterwards
    std::string nodup;        // what it holds
    std::string err = "";     // NOLINT(readability-redundant-string-init): rows may leave it out
    bool first_part = false;  // nodup.txt holds a first part of what the program writes with room
};

struct Situation {
    const char* what;
    Setup setup;
    std::vector<Outcome> outcomes;  // together they name every program
};

Setup with(Input input, std::string list, Output output = Output::absent, std::size_t room = 0)
{
    Setup s;
    s.input = input;
    s.list = std::move(list);
    s.output = output;
    if (room)
        s.disk_room = room;
    return s;
}

const std::string one_record = "a;b;c;d;d;\n";
const std::string old = "old content\n";

// Records of 45 fields, the shape every program handles alike: about 190
// bytes each, with one repeat.
std::string records(std::size_t count)
{
    std::string s;
    for (std::size_t i = 0; i < count; i++)
        s += std::to_string(i) + ";2026-12-22;name;" + harness::numbered(3, 43) + "f10;\n";
    return s;
}

// Outputs of 6 KiB (in the programs' buffers to the end) and 200 KiB.
const std::string small_list = records(32);
const std::string large_list = records(1100);

const std::vector<Situation> situations = {
    {"an old nodup.txt is emptied and written over",
     [] {
         Setup s = with(Input::file, one_record, Output::old_content);
         s.old = repeat("old;", 1000);
         return s;
     }(),
     {{p::fixedtable, 0, true, "a;b;c;d;;" + std::string(39, ';') + "\r\n"},
      {p::guarded, 0, true, "a;b;c;d;;\r\n"},
      {p::all, 0, true, "a;b;c;d;;\n"}}},
    {"list.txt missing",
     with(Input::absent, ""),
     {{p::stdio | p::raw, 255, false, ""},
      {p::seen, 1, true, ""},
      {p::fixed, 255, true, ""},
      {p::linebuffer, 1, true, "", too_long},
      {p::sorted, 1, false, "", not_found}}},
    {"list.txt missing, an old nodup.txt",
     with(Input::absent, "", Output::old_content),
     {{p::stdio | p::raw, 255, true, old},
      {p::seen, 1, true, ""},
      {p::fixed, 255, true, ""},
      {p::linebuffer, 1, true, "", too_long},
      {p::sorted, 1, true, old, not_found}}},
    {"list.txt a directory, an old nodup.txt",
     with(Input::directory, "", Output::old_content),
     {{minus_one, 255, true, ""}, {one, 1, true, ""}, {p::sorted, 1, true, "", is_directory}}},
    {"nodup.txt a directory",
     with(Input::file, one_record, Output::directory),
     {{minus_one, 255, false, ""}, {one, 1, false, ""}, {p::sorted, 1, false, "", is_directory}}},
    {"nodup.txt a link to /dev/full, the final flush fails",
     with(Input::file, small_list, Output::dev_full),
     {{minus_one, 255, false, ""}, {one, 1, false, ""}, {p::sorted, 101, false, "", full_on_flush}}},
    {"nodup.txt a link to /dev/full, a write fails",
     with(Input::file, large_list, Output::dev_full),
     {{minus_one, 255, false, ""}, {one, 1, false, ""}, {p::sorted, 101, false, "", full_on_write}}},
    {"nodup.txt a link to /dev/full, nothing to write",
     with(Input::file, "", Output::dev_full),
     {{p::all, 0, false, ""}}},
    {"a full disk at the final flush",
     with(Input::file, small_list, Output::full_disk, 4096),
     {{minus_one, 255, true, "", "", true},
      {one, 1, true, "", "", true},
      {p::sorted, 101, true, "", full_on_flush, true}}},
    {"a full disk while writing",
     with(Input::file, large_list, Output::full_disk, 16384),
     {{minus_one, 255, true, "", "", true},
      {one, 1, true, "", "", true},
      {p::sorted, 101, true, "", full_on_write, true}}},
    {"nodup.txt a symbolic link to list.txt",
     with(Input::file, one_record, Output::link_to_list),
     {{minus_one, 255, false, ""}, {one, 1, false, ""}, {p::sorted, 1, false, "", busy}}},
    {"nodup.txt a hard link to list.txt",
     with(Input::file, one_record, Output::hard_link_to_list),
     {{minus_one, 255, true, one_record}, {one, 1, true, one_record}, {p::sorted, 1, true, one_record, busy}}},
};

// Runs one situation and checks its outcome; what kept it from being made, if anything.
std::string check_situation(const p::Program& program, const Situation& situation)
{
    SCOPED_TRACE(situation.what);
    const Outcome* outcome = nullptr;
    for (const Outcome& o : situation.outcomes)
        if (!outcome && (o.programs & program.is))
            outcome = &o;
    if (!outcome) {
        ADD_FAILURE() << "the row names no outcome for this program";
        return "";
    }
    const harness::Result r = harness::run(program.path, situation.setup);
    if (!r.not_made.empty())
        return r.not_made;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, outcome->status);
    EXPECT_EQ(r.created, outcome->created);
    if (outcome->first_part) {
        harness::Setup with_room = situation.setup;
        with_room.output = Output::absent;
        const std::string whole = harness::run(program.path, with_room).nodup;
        EXPECT_LT(r.nodup.size(), whole.size()) << "all of the output fitted: no failure was met";
        EXPECT_TRUE(harness::same_bytes(r.nodup, whole.substr(0, r.nodup.size())));
    } else {
        EXPECT_TRUE(harness::same_bytes(r.nodup, outcome->nodup));
    }
    EXPECT_EQ(harness::show(r.err), harness::show(outcome->err));
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.strays.empty());
    if (situation.setup.input == Input::file) {
        EXPECT_TRUE(r.list_untouched) << "list.txt was changed";
    }
    return "";
}

bool is_link_to_list(const Situation& s)
{
    return s.setup.output == Output::link_to_list || s.setup.output == Output::hard_link_to_list;
}

// A directory cannot be opened as a file on Windows: the Windows tests have
// those situations as the programs meet them there.
bool has_directory_on_windows([[maybe_unused]] const Situation& s)
{
#ifdef _WIN32
    return s.setup.input == Input::directory || s.setup.output == Output::directory;
#else
    return false;
#endif
}

class Failures : public ::testing::TestWithParam<p::Program> {};

TEST_P(Failures, Situations)
{
    for (const Situation& situation : situations)
        if (situation.setup.output != Output::full_disk && !is_link_to_list(situation) &&
            !has_directory_on_windows(situation))
            check_situation(GetParam(), situation);
}

// nodup.txt that is list.txt is never emptied before list.txt is read.
TEST_P(Failures, NodupIsList)
{
    for (const Situation& situation : situations)
        if (is_link_to_list(situation))
            check_situation(GetParam(), situation);
}

// nodup.txt on a file system of its own, which fills up; it needs the right
// to mount one.
TEST_P(Failures, FullDisk)
{
    for (const Situation& situation : situations) {
        if (situation.setup.output != Output::full_disk)
            continue;
        const std::string not_made = check_situation(GetParam(), situation);
        if (!not_made.empty())
            GTEST_SKIP() << not_made;
    }
}

// A program started with some of its standard descriptors closed does what it
// does with them open; a message that would have taken a closed descriptor
// is lost, never written into nodup.txt (nor list.txt read from one).
TEST_P(Failures, ClosedStandardDescriptors)
{
    const p::Program& program = GetParam();
    const std::vector<harness::Setup> inputs = {
        // a record too long for the 65536-byte line tools, who say so
        with(Input::file, one_record + repeat("x", 70000) + ";\n" + one_record),
        // a read that fails after nodup.txt is made: nodup-sorted says so
        with(Input::directory, ""),
        with(Input::absent, "", Output::old_content),
        with(Input::file, one_record),
    };
    const std::vector<std::vector<int>> closed = {{0, 1, 2}, {0, 2}, {1, 2}, {2}, {0, 1}};
    for (const harness::Setup& input : inputs) {
        const harness::Result open = harness::run(program.path, input);
        for (const std::vector<int>& fds : closed) {
            harness::Setup setup = input;
            setup.closed = fds;
            std::string what = "descriptors";
            for (int fd : fds)
                what += ' ' + std::to_string(fd);
            SCOPED_TRACE(what + " closed, list.txt " +
                         (input.input == Input::file ? harness::show(input.list.substr(0, 40)) : "not a file"));
            const harness::Result r = harness::run(program.path, setup);
            EXPECT_EQ(r.status, open.status);
            EXPECT_EQ(r.created, open.created);
            EXPECT_TRUE(harness::same_bytes(r.nodup, open.nodup));
            if (fds.back() != 2) {
                EXPECT_EQ(harness::show(r.err), harness::show(open.err));
            }
            EXPECT_EQ(r.list_untouched, open.list_untouched);
            EXPECT_TRUE(r.strays.empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Every, Failures, ::testing::ValuesIn(p::every()),
                         [](const auto& info) { return p::test_name(info.param); });

}  // namespace
