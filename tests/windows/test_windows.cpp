// Where Windows differs from Linux, as a user of the Windows programs sees it.
//
// A directory cannot be opened as a file at all there: a directory named
// list.txt takes each program down its path for a list that cannot be
// opened, as a missing one does, where on Linux it opens and the first read
// fails.  Standard error is a text stream: each message ends in CR LF.
#include "harness.hpp"
#include "harness_win32.hpp"

#include <string>
#include <vector>

using harness::Input;
using harness::Output;
using harness::show;

namespace {

const std::string too_long = "line probably too long (please extend buffer size)\n";
const std::string not_found = "Error: not found: No such file or directory (errno 2)\n";
const std::string denied = "Error: permission denied: Permission denied (errno 13)\n";

// What a program does when it cannot open list.txt, and when it cannot
// create nodup.txt (list.txt holding one record).
struct Row {
    const char* program;
    int status;            // list.txt cannot be opened
    bool created;          // ... and nodup.txt exists afterwards (empty)
    std::string missing;   // standard error when list.txt is missing
    std::string opened;    // ... when it is a directory
    int no_output_status;  // nodup.txt is a directory
    std::string no_output_err;
};

const std::vector<Row> rows = {
    {NODUP_CHARSCAN_PATH, 255, false, "", "", 255, ""},
    {NODUP_LINESCAN_PATH, 255, false, "", "", 255, ""},
    {NODUP_RAWSCAN_PATH, 255, false, "", "", 255, ""},
    {NODUP_RAWHASH_PATH, 255, false, "", "", 255, ""},
    {NODUP_SEENLIST_PATH, 1, true, "", "", 1, ""},
    {NODUP_SEENFIND_PATH, 1, true, "", "", 1, ""},
    {NODUP_SORTINDEX_PATH, 1, true, too_long, too_long, 1, ""},
    {NODUP_HASHSET_PATH, 1, true, too_long, too_long, 1, ""},
    {NODUP_COMPACT_PATH, 1, true, too_long, too_long, 1, ""},
    {NODUP_FIXEDTABLE_PATH, 255, true, "", "", 255, ""},
    {NODUP_FIXEDTABLE_GUARDED_PATH, 255, true, "", "", 255, ""},
    {NODUP_SORTED_PATH, 1, false, not_found, denied, 1, denied},
};

void expect_err(const harness::Result& r, const std::string& text)
{
    EXPECT_EQ(show(r.err), show(text));
    EXPECT_EQ(show(harness::raw_err_of_last_run()), show(harness::crlf(text)));
}

}  // namespace

TEST(Windows, ListThatCannotBeOpened)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(row.program);
        for (Input input : {Input::absent, Input::directory}) {
            SCOPED_TRACE(input == Input::absent ? "list.txt missing" : "list.txt a directory");
            harness::Setup setup;
            setup.input = input;
            harness::Result r = harness::run(row.program, setup);
            EXPECT_FALSE(r.timed_out);
            EXPECT_EQ(r.status, row.status);
            EXPECT_EQ(r.created, row.created);
            EXPECT_EQ(show(r.nodup), show(""));
            expect_err(r, input == Input::absent ? row.missing : row.opened);
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(r.strays.empty());
        }
    }
}

TEST(Windows, OutputThatCannotBeCreated)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(row.program);
        harness::Setup setup;
        setup.list = "a;b;c;d;d;\n";
        setup.output = Output::directory;
        harness::Result r = harness::run(row.program, setup);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, row.no_output_status);
        EXPECT_FALSE(r.created);
        expect_err(r, row.no_output_err);
        EXPECT_TRUE(r.strays.empty());
    }
}

// A record too long for the line buffer: the message, in text mode, after
// the records before it.
TEST(Windows, MessageEndsInCrLf)
{
    const std::string list = "a;b;c;d;d;\n" + harness::repeat("x;", 40000) + "\n";
    for (const char* program : {NODUP_SORTINDEX_PATH, NODUP_HASHSET_PATH, NODUP_COMPACT_PATH}) {
        SCOPED_TRACE(program);
        harness::Result r = harness::run(program, list);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(show(r.nodup), show("a;b;c;d;;\n"));
        expect_err(r, too_long);
    }
}
