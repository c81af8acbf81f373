#include "harness.hpp"
#include "text_stream.hpp"
#include "trace.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using harness::Expect;
using harness::show;
using harness::Trouble;
using platform::text_filebuf;
using platform::text_ifstream;
using platform::text_ofstream;

namespace {

const std::size_t buffer_size = text_filebuf::buffer_size;

struct TempDir : harness::TempDir {
    TempDir() : harness::TempDir("nodup-textmode") {}
    std::string file(const char* name) const { return (path / name).string(); }
};

using harness::read_file;
using harness::write_file;

// Everything a text-mode reader gives for the file bytes.
std::string read_text(const std::string& bytes)
{
    TempDir dir;
    write_file(dir.file("in"), bytes);
    text_ifstream in(dir.file("in").c_str());
    EXPECT_TRUE(in.is_open());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file bytes that writing the text through a text-mode writer stores.
std::string write_text(const std::string& text)
{
    TempDir dir;
    {
        text_ofstream out(dir.file("out").c_str());
        EXPECT_TRUE(out.is_open());
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        EXPECT_TRUE(out.good());
    }
    return read_file(dir.file("out"));
}

std::string text_lines_of(const std::string& bytes, std::vector<std::string>& lines)
{
    TempDir dir;
    write_file(dir.file("in"), bytes);
    text_ifstream in(dir.file("in").c_str());
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    std::string state;
    state += in.eof() ? "eof " : "";
    state += in.fail() ? "fail " : "";
    state += in.bad() ? "bad " : "";
    return state;
}

}  // namespace

TEST(TextMode, ReadsBytesAsTextMode)
{
    struct Row {
        const char* what;
        std::string file;
        std::string read;
    };
    const std::vector<Row> rows = {
        {"empty file", "", ""},
        {"plain line", "a;b;\n", "a;b;\n"},
        {"CR LF reads as LF", "a\r\nb\r\n", "a\nb\n"},
        {"CR at the very end", "a\r", "a\r"},
        {"CR alone", "\r", "\r"},
        {"CR before another byte", "a\rb\n", "a\rb\n"},
        {"CR CR LF", "a\r\r\nb", "a\r\nb"},
        {"LF CR", "a\n\rb", "a\n\rb"},
        {"CR before 0x1A", "a\r\x1A\n", "a\r"},
        {"0x1A ends the input",
         "a\nb\x1A"
         "c\nd\n",
         "a\nb"},
        {"0x1A as the first byte",
         "\x1A"
         "abc\n",
         ""},
        {"0x1A after CR LF", "a\r\n\x1A\r\n", "a\n"},
        {"NUL bytes are content", std::string("a\0b\r\n\0", 6), std::string("a\0b\n\0", 5)},
        {"bytes above 0x7F", "\xFF\x1B\r\x80\r\n", "\xFF\x1B\r\x80\n"},
        {"many CR", "\r\r\r\n\r\n\r", "\r\r\n\n\r"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(show(read_text(row.file)), show(row.read)) << "file " << show(row.file);
    }
}

TEST(TextMode, CrLfSplitAcrossTheBuffer)
{
    // The pair, a lone CR and a CR at the end of the file, placed on every
    // position around the end of the first and second buffer.
    for (std::size_t boundary : {buffer_size, 2 * buffer_size}) {
        for (std::size_t at = boundary - 3; at <= boundary + 2; at++) {
            SCOPED_TRACE("CR at offset " + std::to_string(at));
            const std::string before(at, 'x');
            EXPECT_EQ(read_text(before + "\r\ny"), before + "\ny");
            EXPECT_EQ(read_text(before + "\r\r\ny"), before + "\r\ny");
            EXPECT_EQ(read_text(before + "\ry"), before + "\ry");
            EXPECT_EQ(read_text(before + "\r"), before + "\r");
            EXPECT_EQ(read_text(before + "\r\x1Ay"), before + "\r");
        }
    }
}

TEST(TextMode, CrLfSplitAcrossTwoReads)
{
    // Through a pipe the reader gets what has been written so far, so the CR
    // certainly comes with one read and its LF with the next.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "a\r", 2), 2);
    text_ifstream in(("/proc/self/fd/" + std::to_string(fds[0])).c_str());
    ASSERT_TRUE(in.is_open());
    EXPECT_EQ(in.rdbuf()->sgetc(), 'a');
    EXPECT_EQ(in.rdbuf()->in_avail(), 1);  // the CR waits for the next byte
    ASSERT_EQ(write(fds[1], "\nb\r", 3), 3);
    close(fds[1]);
    std::string rest(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
    EXPECT_EQ(show(rest), show("a\nb\r"));
    close(fds[0]);
}

TEST(TextMode, GetlineAndStreamStates)
{
    struct Row {
        const char* what;
        std::string file;
        std::vector<std::string> lines;
        std::string state;
    };
    const std::vector<Row> rows = {
        {"CR LF line ends", "a;b\r\nc\r\n", {"a;b", "c"}, "eof fail "},
        {"last line without LF", "a\r\nb", {"a", "b"}, "eof fail "},
        {"empty lines", "\r\n\n\r\n", {"", "", ""}, "eof fail "},
        {"empty file", "", {}, "eof fail "},
        {"0x1A first",
         "\x1A"
         "a\n",
         {},
         "eof fail "},
        {"0x1A in a line",
         "ab\x1A"
         "c\n",
         {"ab"},
         "eof fail "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> lines;
        EXPECT_EQ(text_lines_of(row.file, lines), row.state);
        EXPECT_EQ(lines, row.lines);
    }

    // The last line without LF sets eof but is a successful read.
    TempDir dir;
    write_file(dir.file("in"), "a\r\nb");
    text_ifstream in(dir.file("in").c_str());
    std::string line;
    EXPECT_TRUE(std::getline(in, line));
    EXPECT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "b");
    EXPECT_TRUE(in.eof());
    EXPECT_FALSE(in.fail());
    EXPECT_FALSE(std::getline(in, line));
}

TEST(TextMode, LongLinesAcrossManyBuffers)
{
    std::string file, text;
    for (int i = 0; i < 2000; i++) {
        std::string line(static_cast<std::size_t>(i * 37 % 1500), static_cast<char>('a' + i % 26));
        file += line + (i % 3 ? "\r\n" : "\n");
        text += line + "\n";
    }
    EXPECT_GT(file.size(), 4 * buffer_size);
    EXPECT_EQ(read_text(file), text);
}

TEST(TextMode, ReadErrorIsBad)
{
    TempDir dir;
    fs::create_directory(dir.path / "in");
    text_ifstream in(dir.file("in").c_str());
    EXPECT_TRUE(in.is_open());  // a directory opens; reading it fails
    std::string line = "old";
    EXPECT_FALSE(std::getline(in, line));
    EXPECT_TRUE(in.bad());
    EXPECT_TRUE(line.empty());

    text_ifstream again(dir.file("in").c_str());
    char c;
    EXPECT_FALSE(again.get(c));
    EXPECT_TRUE(again.bad());
}

TEST(TextMode, MissingInputFails)
{
    TempDir dir;
    text_ifstream in(dir.file("missing").c_str());
    EXPECT_FALSE(in.is_open());
    EXPECT_TRUE(in.fail());
    EXPECT_FALSE(in.bad());
    std::string line;
    EXPECT_FALSE(std::getline(in, line));
    in.close();
    EXPECT_TRUE(in.fail());
}

TEST(TextMode, WritesLfAsCrLf)
{
    struct Row {
        const char* what;
        std::string text;
        std::string file;
    };
    const std::vector<Row> rows = {
        {"nothing", "", ""},
        {"one line", "a;b;\n", "a;b;\r\n"},
        {"LF alone", "\n", "\r\n"},
        {"empty lines", "\n\n", "\r\n\r\n"},
        {"CR stays as it is", "a\rb", "a\rb"},
        {"CR LF gets a second CR", "a\r\n", "a\r\r\n"},
        {"no LF at the end", "a\nb", "a\r\nb"},
        {"NUL and 0x1A are content", std::string("\0\x1A\n", 3), std::string("\0\x1A\r\n", 4)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(show(write_text(row.text)), show(row.file));
    }

    // Every byte an LF, over several buffers, and LFs on every buffer boundary.
    EXPECT_EQ(write_text(std::string(3 * buffer_size + 5, '\n')), harness::repeat("\r\n", 3 * buffer_size + 5));
    std::string text, file;
    for (std::size_t i = 0; i < 3 * buffer_size; i++) {
        bool lf = i % 7 == 0 || i % buffer_size == buffer_size - 1 || i % buffer_size == 0;
        text += lf ? '\n' : 'x';
        file += lf ? "\r\n" : "x";
    }
    EXPECT_EQ(write_text(text), file);
}

TEST(TextMode, EveryWayOfWriting)
{
    TempDir dir;
    {
        text_ofstream out(dir.file("out").c_str());
        out << "a;" << 42 << ';' << std::string("b\n") << std::endl;
        out.put('\n');
        out.rdbuf()->sputc('\n');
        out.rdbuf()->sputn("c\nd", 3);
        out.flush();
        EXPECT_EQ(read_file(dir.file("out")), "a;42;b\r\n\r\n\r\n\r\nc\r\nd");
        out << std::string(2 * buffer_size, 'e');
        out.rdbuf()->sputc('\n');
        EXPECT_TRUE(out.good());
    }
    // the destructor writes out the rest
    EXPECT_EQ(read_file(dir.file("out")), "a;42;b\r\n\r\n\r\n\r\nc\r\nd" + std::string(2 * buffer_size, 'e') + "\r\n");
}

TEST(TextMode, OutputIsEmptiedAndCreated)
{
    TempDir dir;
    write_file(dir.file("out"), "old content that is longer\n");
    {
        text_ofstream out(dir.file("out").c_str());
        out << "new\n";
    }
    EXPECT_EQ(read_file(dir.file("out")), "new\r\n");
    {
        text_ofstream out(dir.file("empty").c_str());
        EXPECT_TRUE(out.is_open());
    }
    EXPECT_TRUE(fs::is_regular_file(dir.path / "empty"));
    EXPECT_EQ(fs::file_size(dir.path / "empty"), 0u);
}

TEST(TextMode, OutputOpenFails)
{
    TempDir dir;
    fs::create_directory(dir.path / "out");
    text_ofstream out(dir.file("out").c_str());
    EXPECT_FALSE(out.is_open());
    EXPECT_TRUE(out.fail());
    out << "x\n";
    out.close();
    EXPECT_TRUE(out.fail());
}

TEST(TextMode, WriteErrorFailsTheStream)
{
    {
        // Fits in the buffer: the error shows at the close.
        text_ofstream out("/dev/full");
        ASSERT_TRUE(out.is_open());
        out << "a\n";
        EXPECT_TRUE(out.good());
        out.close();
        EXPECT_TRUE(out.fail());
    }
    {
        // More than the buffer: the stream goes bad while writing.
        text_ofstream out("/dev/full");
        out << std::string(buffer_size + 1, 'x');
        EXPECT_TRUE(out.bad());
        out << "more\n";
        out.rdbuf()->sputc('y');
        EXPECT_TRUE(out.bad());
        out.close();
        EXPECT_TRUE(out.fail());
    }
    {
        text_ofstream out("/dev/full");
        out << "a\n" << std::flush;
        EXPECT_TRUE(out.bad());
    }
    {
        text_ofstream out("/dev/full");
        for (std::size_t i = 0; i <= buffer_size; i++)
            out.rdbuf()->sputc('\n');
        EXPECT_EQ(out.rdbuf()->sputc('\n'), std::char_traits<char>::eof());
    }
}

// ---- the text layer under the programs, on a troubled system --------------
//
// The programs that read through the text layer (the seen tools and the
// fixed-table pair) and the two that also write through it (the fixed-table
// pair), with their file calls bent by tracing: reads and writes that take a
// few bytes at a time, so that a CR LF pair is split between two reads and
// every buffer is filled and emptied in pieces; calls interrupted by a
// signal; an input that ends early; failed calls.  Short and interrupted
// calls must change nothing: the expected output is what the same program
// writes when its calls take everything at once.

namespace {

const std::string seenlist = NODUP_SEENLIST_PATH;
const std::string seenfind = NODUP_SEENFIND_PATH;
const std::string fixedtable = NODUP_FIXEDTABLE_PATH;
const std::string fixedtable_guarded = NODUP_FIXEDTABLE_GUARDED_PATH;
const std::vector<std::string> readers = {seenlist, seenfind, fixedtable, fixedtable_guarded};
const std::vector<std::string> writers = {fixedtable, fixedtable_guarded};

bool is_seen_tool(const std::string& program)
{
    return program == seenlist || program == seenfind;
}

// Records of 45 fields with repeats, CR LF and LF line ends, CRs inside
// fields and at their ends, and short records, to about `size` bytes.
std::string text_records(std::size_t size)
{
    std::string s;
    for (unsigned n = 0; s.size() < size; n++) {
        std::size_t fields = n % 5 == 4 ? n % 11 : 45;
        for (std::size_t i = 0; i < fields; i++) {
            if ((n + i) % 17 == 0)
                s += '\r';
            s += 'v';
            s += std::to_string((n * 7 + i * i) % 23);
            if ((n + i) % 13 == 0)
                s += '\r';
            s += ';';
        }
        s += n % 3 ? "\r\n" : n % 7 == 0 ? "tail\r\r\n" : "\n";
    }
    return s;
}

// What the program does with list.txt when its calls take everything at once.
Expect untroubled(const std::string& program, const std::string& list)
{
    harness::Result r = harness::run(program, list);
    EXPECT_FALSE(r.timed_out);
    return Expect(r.nodup, r.status, r.err);
}

struct TroubledRun {
    const char* what;
    std::string list;
    Trouble trouble;
};

// Each run on each program gives what the program gives untroubled.
void check_troubled(const std::vector<std::string>& programs, const std::vector<TroubledRun>& runs)
{
    for (const auto& run : runs) {
        for (const std::string& program : programs) {
            Expect expect = untroubled(program, run.list);
            if (!harness::check_traced(program, run.list, run.trouble, expect, run.what))
                GTEST_SKIP() << "this system does not let a test trace its child";
        }
    }
}

}  // namespace

TEST(TextLayer, ShortAndInterruptedReads)
{
    const std::string small = text_records(3000) + "k;k;k;\r";
    const std::string large = text_records(100000);
    const std::string ended = text_records(2000) + "k;k;k;a;a;\r\x1A;b;b;\r\n";
    check_troubled(readers, {
                                {"reads of 1 byte", small, {false, 1}},
                                {"reads of 1 byte up to 0x1A", ended, {false, 1}},
                                {"reads of 7 bytes", large, {false, 7}},
                                {"reads of 7 bytes, each interrupted once", large, {false, 7, 0, EINTR, 2}},
                                {"reads that end one byte short of the buffer", large, {false, buffer_size - 1}},
                                {"the first read interrupted", large, {false, SIZE_MAX, 0, EINTR}},
                            });
}

TEST(TextLayer, ShortAndInterruptedWrites)
{
    const std::string small = text_records(3000);
    const std::string large = text_records(300000);  // several buffers of output
    check_troubled(writers, {
                                {"writes of 1 byte", small, {true, 1}},
                                {"writes of 7 bytes", large, {true, 7}},
                                {"writes of 1000 bytes, each interrupted once", large, {true, 1000, 0, EINTR, 2}},
                                {"the first write interrupted", large, {true, SIZE_MAX, 0, EINTR}},
                            });
}

// A read that finds nothing is the end of the input: the programs write
// what they write for the bytes read before it.
TEST(TextLayer, InputThatEndsEarly)
{
    const std::string list = text_records(5000);
    for (std::size_t most : {1000u, 1001u, 999u}) {
        for (int calls : {1, 3}) {
            Trouble trouble{false, most, calls, 0};
            const std::string before = list.substr(0, most * static_cast<std::size_t>(calls));
            for (const std::string& program : readers)
                if (!harness::check_traced(program, list, trouble, untroubled(program, before),
                                           "input cut at " + std::to_string(before.size())))
                    GTEST_SKIP() << "this system does not let a test trace its child";
        }
    }
}

// A failed read ends the run with the program's failure status, after the
// records read whole before it; the record being read is dropped.
TEST(TextLayer, FailedRead)
{
    const std::string list = text_records(5000);
    const struct {
        std::size_t most;
        int failing;
    } cases[] = {{SIZE_MAX, 0}, {SIZE_MAX, 1}, {1000, 0}, {1000, 2}, {1001, 2}, {999, 5}};
    for (const auto& c : cases) {
        Trouble trouble{false, c.most, c.failing, EIO};
        const std::size_t read =
            c.failing == 0 ? 0 : std::min(list.size(), c.most * static_cast<std::size_t>(c.failing));
        const std::string before = read == 0 ? "" : list.substr(0, list.rfind('\n', read - 1) + 1);
        for (const std::string& program : readers) {
            Expect expect = untroubled(program, before);
            expect.status = is_seen_tool(program) ? 1 : 255;
            if (!harness::check_traced(program, list, trouble, expect, "read " + std::to_string(c.failing) + " fails"))
                GTEST_SKIP() << "this system does not let a test trace its child";
        }
    }
}

// A write that fails or takes nothing fails the run; the bytes taken
// before it stay, and nothing is written after it.
TEST(TextLayer, FailedWrite)
{
    const std::string list = text_records(200000);
    for (int error : {EIO, ENOSPC, 0}) {
        for (int failing : {0, 3}) {
            Trouble trouble{true, 4000, failing, error};
            for (const std::string& program : writers) {
                Expect expect = untroubled(program, list);
                expect.nodup.resize(4000 * static_cast<std::size_t>(failing));
                expect.status = 255;
                if (!harness::check_traced(program, list, trouble, expect,
                                           "write " + std::to_string(failing) + " fails with " + std::to_string(error)))
                    GTEST_SKIP() << "this system does not let a test trace its child";
            }
        }
    }
}
