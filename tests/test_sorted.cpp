#include "harness.hpp"
#include "trace.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using harness::not_traced;
using harness::show;
using harness::Trouble;
using namespace std::string_literals;

namespace {

const std::string program = NODUP_SORTED_PATH;

const std::string not_found = "Error: not found: No such file or directory (errno 2)\n";
const std::string full_on_write =
    "Stopped: writing to nodup.txt failed: storage full: No space left on device (errno 28)\n";
const std::string too_large_on_write =
    "Stopped: writing to nodup.txt failed: file too large: File too large (errno 27)\n";
const std::string too_large_on_flush =
    "Stopped: the final flush of nodup.txt failed: file too large: File too large (errno 27)\n";

// A record without repeats whose output (and input) is exactly `length` bytes.
std::string record_of(std::size_t length, char filler = 'x')
{
    const std::string head = "k1;k2;k3;";
    return head + std::string(length - head.size() - 2, filler) + ";\n";
}

std::string records_of(const std::vector<std::size_t>& lengths)
{
    std::string s;
    char filler = 'a';
    for (std::size_t length : lengths) {
        s += record_of(length, filler);
        filler = filler == 'z' ? 'a' : static_cast<char>(filler + 1);
    }
    return s;
}

std::string describe(const std::vector<std::size_t>& lengths)
{
    std::string s;
    for (std::size_t length : lengths)
        s += std::to_string(length) + " ";
    return s;
}

void expect_result(const harness::Result& r, bool created, const std::string& nodup, int status, const std::string& err,
                   const std::string& what)
{
    EXPECT_FALSE(r.timed_out) << what;
    EXPECT_EQ(r.created, created) << what;
    // show() cuts long texts short, so the bytes themselves are compared
    if (r.nodup != nodup) {
        auto diff = std::mismatch(r.nodup.begin(), r.nodup.end(), nodup.begin(), nodup.end());
        std::size_t at = static_cast<std::size_t>(diff.first - r.nodup.begin());
        ADD_FAILURE() << what << ": nodup.txt differs from byte " << at << " on\n  got  " << show(r.nodup.substr(at))
                      << " of " << r.nodup.size() << " bytes\n  want " << show(nodup.substr(at)) << " of "
                      << nodup.size() << " bytes";
    }
    EXPECT_EQ(r.status, status) << what;
    EXPECT_EQ(show(r.err), show(err)) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_TRUE(r.strays.empty()) << what;
}

// What the harness cannot set up: limits on the size of the files the program
// writes and on its address space, nodup.txt as a symbolic link to any
// target, and troubled file calls.
struct Setting {
    std::string list;
    std::optional<std::uint64_t> file_size;
    std::optional<std::uint64_t> address_space;
    std::string nodup_link;  // nodup.txt is a symlink to this when not empty
    const Trouble* trouble = nullptr;
};

// Runs the program through the harness, in the given setting.
harness::Result run_in(const Setting& s)
{
    harness::Setup setup;
    setup.list = s.list;
    if (!s.nodup_link.empty()) {
        setup.output = harness::Output::link;
        setup.link_target = s.nodup_link;
    }
    setup.file_size = s.file_size;
    setup.address_space = s.address_space;
    setup.trouble = s.trouble;
    return harness::run(program, setup);
}

void check(const std::string& list, const std::string& nodup)
{
    expect_result(harness::run(program, list), true, nodup, 0, "", "list.txt " + show(list));
}

}  // namespace

struct Row {
    std::string list;
    std::string nodup;
};

// Rows of its own; those it shares with every program are in the table of
// the rule.
TEST(Sorted, Records)
{
    const Row rows[] = {
        {"k1;k2;k3;a;b;a;\n", "k1;k2;k3;a;b;;\n"},
        {"k1;k2;k3;q;q;q;\n", "k1;k2;k3;q;;;\n"},
        {"k1;k2;k3;a;a;rest\n", "k1;k2;k3;a;;\n"},
        {"k1;k2;k3;a;a", "k1;k2;k3;a;\n"},
        {"k1;k2;k3;x\n", "k1;k2;k3;\n"},
        {"x;y;z;x;y;z;\n", "x;y;z;x;y;z;\n"},
        {"a;b;c;d;d ;d;\n", "a;b;c;d;d ;;\n"},
        // every record by itself
        {"k1;k2;k3;a;b;\nk1;k2;k3;b;a;a;\n", "k1;k2;k3;a;b;\nk1;k2;k3;b;a;;\n"},
        // the first of a group stays whatever lies between
        {"k;k;k;p;q;r;p;s;p;t;\n", "k;k;k;p;q;r;;s;;t;\n"},
        {"k;k;k;b;a;b;a;c;a;b;\n", "k;k;k;b;a;;;c;;;\n"},
        // several empty candidates, and empty leading fields
        {"k;k;k;;;;;\n", "k;k;k;;;;;\n"},
        {";;;a;;a;;\n", ";;;a;;;;\n"},
        // at most one candidate field
        {"k1;k2;k3;a;a\n", "k1;k2;k3;a;\n"},
        // prefixes differ; bytes are compared as unsigned values
        {"k;k;k;ab;abc;ab;a;abc;\n", "k;k;k;ab;abc;;a;;\n"},
        {"k;k;k;\xff;\x7f;\x80;\xff;\x7f;\n", "k;k;k;\xff;\x7f;\x80;;;\n"},
        {"k;k;k;\xc3\xa9;e\xcc\x81;\xc3\xa9;\n", "k;k;k;\xc3\xa9;e\xcc\x81;;\n"},
        {"k;k;k;a\0b;a;a\0b;\0;\0;\n"s, "k;k;k;a\0b;a;;\0;;\n"s},
        {"\0;\0;\0;\0;\0;\n"s, "\0;\0;\0;\0;;\n"s},
        // fewer than three separators: the fields as they are, the tail dropped
        {"\n\n", "\n\n"},
        {"a;b\n", "a;\n"},
        {"a;a;\n", "a;a;\n"},
        {"k1;k2;k3;a;a;\n\nx\na;a;a\nk1;k2;k3;b;b;\n", "k1;k2;k3;a;;\n\n\na;a;\nk1;k2;k3;b;;\n"},
        {"no separator at the end", "\n"},
        // CR only as content
        {"k;k;k;a;a\r;a;\r\n", "k;k;k;a;a\r;;\n"},
    };
    for (const auto& row : rows)
        check(row.list, row.nodup);
}

TEST(Sorted, OldContentIsReplaced)
{
    const Row rows[] = {
        {"", ""},
        {"k1;k2;k3;a;a;\n", "k1;k2;k3;a;;\n"},
    };
    for (const auto& row : rows) {
        harness::Setup setup;
        setup.list = row.list;
        setup.output = harness::Output::old_content;
        setup.old = std::string(20000, 'o') + "\n";
        expect_result(harness::run(program, setup), true, row.nodup, 0, "", show(row.list));
    }
}

TEST(Sorted, LongRecordsAndManyFields)
{
    struct Case {
        std::size_t fields;    // candidate fields
        std::size_t distinct;  // distinct values among them, repeating in turn
        std::size_t width;     // bytes of each value
    };
    const Case cases[] = {
        {33, 33, 1},  {40, 7, 2},   {200, 50, 10},  {2000, 300, 3},
        {1, 1, 3000}, {3, 2, 5000}, {50, 10, 1000}, {100000, 1000, 4},
    };
    for (const auto& c : cases) {
        std::string list = "key;2024-01-01;name;";
        std::string nodup = list;
        for (std::size_t i = 0; i < c.fields; i++) {
            std::string value = std::to_string(i % c.distinct);
            value = std::string(c.width - std::min(c.width, value.size()), '.') + value;
            list += value + ";";
            nodup += (i < c.distinct ? value : "") + ";";
        }
        list += "tail that is dropped\n";
        nodup += "\n";
        // a short record on either side shows the long one takes no neighbour with it
        check("a;b;c;d;d;\n" + list + "e;f;g;h;h;\n", "a;b;c;d;;\n" + nodup + "e;f;g;h;;\n");
    }
}

// Output records of 8192 bytes or more go straight to the file; all records
// must arrive whole and in order whatever the writer holds around them.
TEST(Sorted, OutputOrderAroundTheBuffer)
{
    const std::vector<std::size_t> cases[] = {
        {100, 20000, 100},
        {100, 8192, 100},
        {100, 8191, 100},
        {100, 8193, 100},
        {8000, 192, 11},
        {8000, 193, 11},
        {8192, 8192, 8192},
        {8191, 11, 8191, 12, 8190},
        {11, 8180, 8181, 11},
        {5000, 5000, 5000, 5000},
        {3000, 30000, 30000, 3000, 100000, 12},
        {12, 12, 12, 70000},
    };
    for (const auto& lengths : cases) {
        std::string list = records_of(lengths);
        SCOPED_TRACE(describe(lengths));
        check(list, list);
    }
    // many records that do not fill the buffer evenly
    std::vector<std::size_t> mixed;
    for (std::size_t i = 0; i < 300; i++)
        mixed.push_back(i % 17 == 0 ? 9000 + i : 11 + (i * 37) % 900);
    std::string list = records_of(mixed);
    check(list, list);
}

// The other failures to open or read are in the table of failures.
TEST(Sorted, NodupCannotBeCreated)
{
    const struct {
        const char* link;
        std::string err;
    } cases[] = {
        {"missing-directory/nodup.txt", not_found},
        {"nodup.txt", "Error: too many symbolic links: Too many levels of symbolic links (errno 40)\n"},
        {"list.txt/nodup.txt", "Error: not a directory: Not a directory (errno 20)\n"},
    };
    for (const auto& c : cases) {
        Setting s;
        s.list = "k1;k2;k3;a;a;\n";
        s.nodup_link = c.link;
        expect_result(run_in(s), false, "", 1, c.err, c.link);
    }
}

TEST(Sorted, FullDevice)
{
    const struct {
        std::string list;
        std::string err;
    } cases[] = {
        {records_of({8000, 8000}), full_on_write},
        {records_of({11, 9000, 11}), full_on_write},
        {records_of({9000}), full_on_write},
    };
    for (const auto& c : cases) {
        harness::Setup setup;
        setup.list = c.list;
        setup.output = harness::Output::dev_full;
        expect_result(harness::run(program, setup), false, "", 101, c.err, show(c.list));
    }
}

// With a limit on the file size, a write that crosses the limit takes only
// part of its bytes and the next one fails: nodup.txt must end up holding
// exactly the output up to the limit, with nothing lost or doubled before it.
TEST(Sorted, WritesCutShortBySizeLimit)
{
    const struct {
        std::vector<std::size_t> lengths;
        rlim_t limit;
        int status;
        std::string err;
    } cases[] = {
        {std::vector<std::size_t>(100, 200), 10000, 101, too_large_on_write},
        {std::vector<std::size_t>(100, 200), 8000, 101, too_large_on_write},
        {std::vector<std::size_t>(100, 200), 8001, 101, too_large_on_write},
        {std::vector<std::size_t>(100, 200), 19999, 101, too_large_on_flush},
        {std::vector<std::size_t>(100, 200), 20000, 0, ""},
        {std::vector<std::size_t>(20, 200), 3000, 101, too_large_on_flush},
        {std::vector<std::size_t>(20, 200), 0, 101, too_large_on_flush},
        {{100, 30000, 100}, 20000, 101, too_large_on_write},
        {{100, 30000, 100}, 100, 101, too_large_on_write},
        {{100, 30000, 100}, 30099, 101, too_large_on_write},
        {{100, 30000, 100}, 30100, 101, too_large_on_flush},
        {{100, 30000, 100}, 30200, 0, ""},
        {{8192, 8192, 8192}, 16384, 101, too_large_on_write},
        {{8192, 8192, 8192}, 24575, 101, too_large_on_write},
    };
    for (const auto& c : cases) {
        Setting s;
        s.list = records_of(c.lengths);
        s.file_size = c.limit;
        std::string what = describe(c.lengths) + "limit " + std::to_string(c.limit);
        expect_result(run_in(s), true, s.list.substr(0, c.limit), c.status, c.err, what);
    }
}

// When memory runs out, the records before are still written and the run
// ends with a report and status 1.
TEST(Sorted, OutOfMemory)
{
#ifdef NODUP_UNDER_ASAN
    GTEST_SKIP() << "an address space limit does not work with AddressSanitizer";
#else
    Setting s;
    s.list = "k1;k2;k3;a;a;\n" + std::string(24u << 20, 'x') + "\nk1;k2;k3;b;b;\n";
    s.address_space = 32u << 20;
    expect_result(run_in(s), true, "k1;k2;k3;a;;\n", 1, "Error: out of memory: Cannot allocate memory (errno 12)\n",
                  "huge record");
#endif
}

// Partial writes and reads, interrupted calls, a write that takes nothing and
// failures after which the system works again, bent into the real calls.
TEST(Sorted, TroubledCalls)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "the calls are bent by tracing on x86-64 only";
#else
    const std::string small = records_of(std::vector<std::size_t>(20, 200));  // 4000 bytes
    const std::string many = records_of(std::vector<std::size_t>(100, 200));  // 20000 bytes
    const std::string large = records_of({100, 30000, 100});
    const std::string mixed = records_of({3000, 30000, 11, 9000, 8192, 12, 5000, 4000});
    const std::string nothing = "nothing written: failed to write the buffered data\n";
    const std::string io = "input/output error: Input/output error (errno 5)\n";
    const std::string on_write = "Stopped: writing to nodup.txt failed: ";
    const std::string on_flush = "Stopped: the final flush of nodup.txt failed: ";
    const struct {
        const char* what;
        std::string list;
        Trouble trouble;
        std::string nodup;
        int status;
        std::string err;
    } cases[] = {
        // partial writes go on until every byte is taken
        {"writes take 1000 bytes", mixed, {true, 1000}, mixed, 0, ""},
        {"writes take 4096 bytes", many, {true, 4096}, many, 0, ""},
        {"writes take 1 byte", small, {true, 1}, small, 0, ""},
        {"interrupted write is repeated", small, {true, SIZE_MAX, 0, EINTR}, small, 0, ""},
        {"interrupted straight write", large, {true, SIZE_MAX, 1, EINTR}, large, 0, ""},
        // after the stop report one more attempt writes what is still held
        {"final flush takes nothing", small, {true, SIZE_MAX, 0, 0}, small, 101, on_flush + nothing},
        {"final flush fails", small, {true, SIZE_MAX, 0, EIO}, small, 101, on_flush + io},
        {"final flush fails after a part", small, {true, 1500, 1, EIO}, small, 101, on_flush + io},
        // bytes taken before a failure are not written again; nothing after it is read
        {"held bytes fail after a part", many, {true, 3000, 1, EIO}, many.substr(0, 8000), 101, on_write + io},
        {"held bytes take nothing", many, {true, SIZE_MAX, 0, 0}, many.substr(0, 8000), 101, on_write + nothing},
        {"straight write fails after a part", large, {true, 10000, 2, EIO}, large.substr(0, 10100), 101, on_write + io},
        {"straight write takes nothing", large, {true, SIZE_MAX, 1, 0}, large.substr(0, 100), 101, on_write + nothing},
        // short reads put records together across refills
        {"reads take 7 bytes", mixed, {false, 7}, mixed, 0, ""},
        {"reads take 1 byte", small, {false, 1}, small, 0, ""},
        {"interrupted read is repeated", many, {false, SIZE_MAX, 1, EINTR}, many, 0, ""},
        // a failed read ends the input: the records before it are written, the
        // one being read is dropped, and the run reports it
        {"second read fails", many, {false, SIZE_MAX, 1, EIO}, many.substr(0, 8000), 1, "Error: " + io},
        {"first read fails", many, {false, SIZE_MAX, 0, EIO}, "", 1, "Error: " + io},
        {"read fails at the end", small, {false, SIZE_MAX, 1, EIO}, small, 1, "Error: " + io},
    };
    for (const auto& c : cases) {
        Setting s;
        s.list = c.list;
        s.trouble = &c.trouble;
        auto r = run_in(s);
        if (r.status == not_traced)
            GTEST_SKIP() << "this system does not let a test trace its child";
        expect_result(r, true, c.nodup, c.status, c.err, c.what);
    }
#endif
}

// The sort compares the first eight bytes of two fields as one number before
// it looks at their lengths and further bytes: fields that agree in those
// bytes, or differ only by NUL bytes where the shorter one ends, still differ.
TEST(Sorted, FieldsAlikeInTheirFirstEightBytes)
{
    const Row rows[] = {
        {"k;k;k;abcdefgh;abcdefg;abcdefgh\0;abcdefg\0;abcdefgh;abcdefg\0;abcdefg;\n"s,
         "k;k;k;abcdefgh;abcdefg;abcdefgh\0;abcdefg\0;;;;\n"s},
        {"k;k;k;;\0;\0\0;;\0\0;\0;\n"s, "k;k;k;;\0;\0\0;;;;\n"s},
        {"k;k;k;abcdefghijX;abcdefghijY;abcdefghij;abcdefghijX;abcdefghij;abcdefghijY;\n",
         "k;k;k;abcdefghijX;abcdefghijY;abcdefghij;;;;\n"},
        {"k;k;k;\xff\xff\xff\xff\xff\xff\xff\xff\x01;\xff\xff\xff\xff\xff\xff\xff\xff;"
         "\xff\xff\xff\xff\xff\xff\xff\xff\x01;\xff\xff\xff\xff\xff\xff\xff\xff\x02;\n",
         "k;k;k;\xff\xff\xff\xff\xff\xff\xff\xff\x01;\xff\xff\xff\xff\xff\xff\xff\xff;;"
         "\xff\xff\xff\xff\xff\xff\xff\xff\x02;\n"},
        // the last fields of a record have fewer than eight bytes after them
        {"k;k;k;b;ab;b;ab", "k;k;k;b;ab;;\n"},
        {"k;k;k;ab;ab;", "k;k;k;ab;;\n"},
    };
    for (const auto& row : rows)
        check(row.list, row.nodup);
}

// Separators are found sixteen bytes at a time: a record shifted across the
// alignments, in one file, comes out the same at every shift.
TEST(Sorted, SeparatorsAtEveryAlignment)
{
    const std::string seed = ";b;c;q;ab;q;abcdefghijklmnopq;ab;abcdefghijklmnopq;x;tail";
    const std::string out = ";b;c;q;ab;;abcdefghijklmnopq;;;x;";
    std::string list, nodup;
    for (std::size_t shift = 0; shift < 32; shift++) {
        list += std::string(shift, 'k') + seed + "\n";
        nodup += std::string(shift, 'k') + out + "\n";
    }
    check(list, nodup);
}

// Records of every candidate count up to beyond a hundred, with fields that
// repeat in a scattered order and often agree in their first eight bytes:
// the first of each group of equal fields stays wherever it stands.
TEST(Sorted, ScatteredRepeatsAtManyFieldCounts)
{
    const std::string kinds[] = {"abcdefgh"s,         "abcdefg"s, "abcdefgh\0"s, "abcdefghij"s, "abcdefghik"s,
                                 "abcdefghij\0"s,     ""s,        "\0"s,         "z"s,          "\xff\xfe"s,
                                 "abcdefghijklmnopq"s};
    std::string list, nodup;
    for (std::size_t count = 0; count <= 130; count++) {
        std::string in = "k;k;k;", out = in;
        std::vector<std::string> seen;
        for (std::size_t i = 0; i < count; i++) {
            const std::string& field = kinds[((i * 7 + count) % 11 * (i % 3 != 1) + i % 2) % 11];
            const bool first = std::find(seen.begin(), seen.end(), field) == seen.end();
            if (first)
                seen.push_back(field);
            in += field + ";";
            out += (first ? field : "") + ";";
        }
        list += in + "tail\n";
        nodup += out + "\n";
    }
    check(list, nodup);
}

namespace {

// A record of three leading fields, the candidates and a tail, with what it
// becomes: each candidate that repeats an earlier one blanked.
Row record_with(const std::vector<std::string>& candidates, const std::string& tail = "tail")
{
    Row row{"k;k;k;", "k;k;k;"};
    std::vector<std::string> seen;
    for (const std::string& field : candidates) {
        const bool first = std::find(seen.begin(), seen.end(), field) == seen.end();
        if (first)
            seen.push_back(field);
        row.list += field + ";";
        row.nodup += (first ? field : "") + ";";
    }
    row.list += tail + "\n";
    row.nodup += "\n";
    return row;
}

// Fields that agree in their first seven or fifteen bytes, or differ there
// only by NUL bytes where one of them ends, and fields of bytes 0x00 and 0xff
// only; the same field often comes more than once.
const std::vector<std::string> alike = {
    "abcdefg"s,
    "abcdefgh"s,
    "abcdefgi"s,
    "abcdefg\0"s,
    "abcdefgh\0"s,
    "abcdefghijklmno"s,
    "abcdefghijklmnp"s,
    "abcdefghijklmno\0"s,
    "abcdefghijklmnoZZY"s,
    "abcdefghijklmnoZZZ"s,
    "abcdefgHIJKLMNO"s,
    "abcdef"s,
    ""s,
    "\0"s,
    std::string(7, '\0'),
    std::string(8, '\0'),
    std::string(7, '\xff'),
    std::string(8, '\xff'),
    std::string(16, '\xff'),
    std::string(15, '\xff') + "\xfe",
    std::string(40, 'q'),
    std::string(40, 'q') + "r",
};

std::vector<std::string> alike_fields(std::size_t count, std::size_t seed)
{
    std::vector<std::string> fields;
    for (std::size_t i = 0; i < count; i++)
        fields.push_back(alike[(i * 7 + seed * 3 + i / 5) % alike.size()]);
    return fields;
}

}  // namespace

// Fields that agree in the bytes the sort compares first are put in order by
// their further bytes and lengths: every count of them up to a hundred, in
// records whose last fields have fewer than eight or fifteen bytes after them.
TEST(Sorted, FieldsAlikeInTheirFirstBytes)
{
    std::string list, nodup;
    for (std::size_t count = 1; count <= 100; count++) {
        for (const std::string tail : {"", "t"}) {
            const Row row = record_with(alike_fields(count, count), tail);
            list += row.list;
            nodup += row.nodup;
        }
    }
    check(list, nodup);
}

// Records of up to 255 fields are sorted one way, longer ones another: every
// field count around that bound, with repeats among alike fields and among
// fields that each come once.
TEST(Sorted, FieldCountsAroundTheSortsBound)
{
    std::string list, nodup;
    for (std::size_t count = 240; count <= 270; count++) {
        std::vector<std::string> fields = alike_fields(count, count);
        for (std::size_t i = 0; i < count; i += 3)
            fields[i] = std::to_string(i * 37 % count) + "f";
        const Row row = record_with(fields);
        list += row.list;
        nodup += row.nodup;
    }
    check(list, nodup);
}

// Records that leave their buffer (1024 bytes, then 2048) too little room
// for the copy by blocks of bytes, which reads on past a field's end, and
// records that leave enough, are assembled by two ways: every record length
// around those sizes, with blanked fields short and long.
TEST(Sorted, RecordsThatNearlyFillTheirBuffer)
{
    for (const std::size_t from : {980, 2000}) {
        std::string list, nodup;
        for (std::size_t length = from; length <= from + 80; length++) {
            std::vector<std::string> fields;
            std::size_t used = 7;  // "k;k;k;" and the LF
            for (std::size_t i = 0; used + 60 < length; i++) {
                fields.push_back(i % 4 == 3 ? std::string(40 + i % 3, 'w') : alike[i % 6]);
                used += fields.back().size() + 1;
            }
            const Row row = record_with(fields, std::string(length - used, 'x'));
            EXPECT_EQ(row.list.size(), length);
            list += row.list;
            nodup += row.nodup;
        }
        check(list, nodup);
    }
}

#ifndef _WIN32  // qemu-user runs Linux programs
// On a processor without AVX2 the runs of keys are put in order by the
// exchanges one pair at a time: records of every field count up to beyond a
// hundred, with alike fields, run on an emulated one (qemu-x86_64, Debian's
// qemu-user) come out as on this one.
TEST(Sorted, FieldsAlikeWithoutAVX2)
{
    if (const std::string reason = harness::emulation_unavailable(); !reason.empty())
        GTEST_SKIP() << reason;
    harness::TempDir dir("nodup-sorted-cpu");
    const std::string on_nehalem = harness::on_cpu(program, dir);
    std::string list, nodup;
    for (std::size_t count = 0; count <= 140; count++) {
        const Row row = record_with(alike_fields(count, count + 1), count % 2 ? "t" : "");
        list += row.list;
        nodup += row.nodup;
    }
    expect_result(harness::run(on_nehalem, list), true, nodup, 0, "", "list.txt " + show(list));
}
#endif
