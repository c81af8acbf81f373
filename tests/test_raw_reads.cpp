// nodup-rawscan and nodup-rawhash on a system whose reads return less than
// they are asked for, and whose writes take part of their bytes or are
// interrupted.  A regular file's reads return all they ask for, so without
// this the block end is always 65536 bytes from the start of the record
// that was moved, a multiple of 64: here it falls anywhere, in the middle
// of a 64-byte stretch whose bytes after it are left over from an earlier
// read (separators among them), and a record's closing separator and its
// LF arrive with different reads.  What the tools write must not depend on
// that: each row's expected output is what the same tool writes for the
// same list.txt read whole.
//
// A sanitizer build traces the hosted builds, which the sanitizers watch;
// a plain build traces the shipped ones.
#include "harness.hpp"
#include "trace.hpp"

#include <cerrno>
#include <string>
#include <vector>

using harness::Expect;
using harness::Trouble;

using namespace std::string_literals;

namespace {

#ifdef NODUP_UNDER_ASAN
const char* const programs[] = {NODUP_RAWSCAN_HOSTED_PATH, NODUP_RAWHASH_HOSTED_PATH};
#else
const char* const programs[] = {NODUP_RAWSCAN_PATH, NODUP_RAWHASH_PATH};
#endif
const int failure = 255;  // exit status -1 as the shell sees it

// A record with no repeats of exactly `length` bytes through its LF.
std::string record(std::size_t length, const std::string& head = "p;q;r;s;t;")
{
    return head + std::string(length - head.size() - 2, 'x') + ";\n";
}

// `count` fields of `width` bytes, numbered in their last bytes so that
// every `distinct`-th one repeats, after three leading fields.
std::string wide_fields(std::size_t count, std::size_t width, std::size_t distinct)
{
    std::string s = "k;k;k;";
    for (std::size_t i = 0; i < count; i++) {
        std::string f(width, 'w');
        f.back() = static_cast<char>('A' + i % distinct);
        s += f + ";";
    }
    return s;
}

struct Input {
    const char* what;
    std::string list;
    bool small;  // cheap enough to read one byte at a time
};

std::vector<Input> inputs()
{
    const std::string small = "a;b;c;d;d;\n";
    std::string dense;  // separators everywhere, across several blocks
    while (dense.size() < 200000)
        dense += std::string(dense.size() % 97, ';') + "\nk;k;k;a;a;;;b;;b;\n";
    std::string boundaries;  // separators on the last byte of 64-byte stretches
    for (std::size_t shift = 0; shift < 3; shift++)
        boundaries += std::string(shift, 'z') + wide_fields(70, 63, 9) + "\n";
    return {
        {"the examples of the rule", "k1;k2;k3;a;b;a;;b;c;\nx;y;x;x;y;\na;b;c;Abc;abc;\na;b;c;d; d;d;\na;b;c;q;q;q;\n",
         true},
        {"a tail joins the next line", "a;b;c;d;x\ne;d;\n", true},
        {"CR LF never ends a record", "a;b;c;d;d;\r\nx;y;z;\r\nw;w;\n", true},
        {"empty lines", "\na;b;c;\n\n\nx;y;z;q;q;\n\n\n", true},
        {"an unclosed last record", small + "x;y;z", true},
        {"a file that ends after a separator", small + "x;y;", true},
        {"a NUL after records", "a;b;c;\nx;\0;\n"s, true},
        {"a NUL first", "\0a;\n"s, true},
        {"a NUL in an unclosed last record", "a;b;c;\nx;y\0"s, true},
        {"a NUL with separators after it", "k;k;k;" + std::string(20, 'n') + "\0;;;;;;;;\n"s + small, true},
        {"many short records", harness::repeat(small + "k;k;k;ab;ba;ab;;\n", 150), true},
        {"more than 64 fields", wide_fields(80, 1, 5) + "\n" + small, true},
        {"a record of 65536 bytes", record(65536), true},
        {"separators at 64-byte boundaries", boundaries, false},
        {"dense separators across blocks", dense, false},
        {"records of 8191 to 8193 bytes", small + record(8191) + record(8192) + small + record(8193) + small, false},
        {"a record of 65535 bytes between", small + record(65535) + small, false},
        {"a record that fills the block between", small + record(65536) + small, false},
        {"a record that fills the block after many", harness::repeat(small, 3000) + record(65536) + small, false},
        {"a record one byte too long", small + record(65537) + small, false},
        {"an unclosed record that fills the block", small + std::string(65536, 'x'), false},
        {"an unclosed last record of 65535 bytes", small + std::string(65535, 'x'), false},
    };
}

class ShortReads : public testing::TestWithParam<std::size_t> {};

}  // namespace

TEST_P(ShortReads, SameOutputAsWholeReads)
{
    Trouble reads;
    reads.on_writes = false;
    reads.most = GetParam();
    for (const Input& input : inputs()) {
        if (reads.most == 1 && !input.small)
            continue;
        for (const char* program : programs) {
            harness::Result whole = harness::run(program, input.list);
            ASSERT_FALSE(whole.timed_out) << input.what;
            Expect expect(whole.nodup, whole.status, whole.err);
            if (!harness::check_traced(program, input.list, reads, expect, input.what))
                GTEST_SKIP() << "this system does not let a test trace its child";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RawTools, ShortReads, testing::Values(1, 7, 63, 64, 65),
                         [](const auto& info) { return "Of" + std::to_string(info.param); });

// A read interrupted by a signal is made again; an early end of the input
// is the end; a failed read fails the run after what was composed.
TEST(RawTools, InterruptedAndFailedReads)
{
    const std::string list = harness::repeat("a;b;c;d;d;\n", 3000);  // 33000 bytes
    const std::string nodup = harness::repeat("a;b;c;d;;\n", 3000);
    const struct {
        const char* what;
        Trouble trouble;
        Expect expect;
    } cases[] = {
        {"the first read interrupted", {false, SIZE_MAX, 0, EINTR}, {nodup}},
        {"every read interrupted once", {false, 1000, 0, EINTR, 2}, {nodup}},
        {"the input ends early", {false, 1100, 2, 0}, {harness::repeat("a;b;c;d;;\n", 200)}},
        {"the first read fails", {false, SIZE_MAX, 0, EIO}, {"", failure}},
        {"a later read fails", {false, 1100, 3, EIO}, {harness::repeat("a;b;c;d;;\n", 300), failure}},
    };
    for (const auto& c : cases)
        for (const char* program : programs)
            if (!harness::check_traced(program, list, c.trouble, c.expect, c.what))
                GTEST_SKIP() << "this system does not let a test trace its child";
}

// WriteFile goes on after a write that takes part of the bytes, and makes
// an interrupted write again; a write that takes nothing or fails fails
// the run, with the bytes taken before it in nodup.txt.
TEST(RawTools, ShortInterruptedAndFailedWrites)
{
    const std::string list = harness::repeat("a;b;c;d;d;\n", 20000);  // three blocks of output
    const std::string nodup = harness::repeat("a;b;c;d;;\n", 20000);
    const std::string one = "a;b;c;d;d;\n" + record(30000);  // one final write
    const std::string one_out = "a;b;c;d;;\n" + record(30000);
    const struct {
        const char* what;
        std::string list;
        Trouble trouble;
        Expect expect;
    } cases[] = {
        {"writes take 1 byte", one, {true, 1}, {one_out}},
        {"writes take 7 bytes", list, {true, 7}, {nodup}},
        {"writes take 4095 bytes", list, {true, 4095}, {nodup}},
        {"the first write interrupted", one, {true, SIZE_MAX, 0, EINTR}, {one_out}},
        {"every write interrupted once", list, {true, 5000, 0, EINTR, 2}, {nodup}},
        {"a write takes nothing", one, {true, SIZE_MAX, 0, 0}, {"", failure}},
        {"a write takes nothing after a part", one, {true, 10000, 2, 0}, {one_out.substr(0, 20000), failure}},
        {"a write fails after a part", one, {true, 7000, 1, EIO}, {one_out.substr(0, 7000), failure}},
    };
    for (const auto& c : cases)
        for (const char* program : programs)
            if (!harness::check_traced(program, c.list, c.trouble, c.expect, c.what))
                GTEST_SKIP() << "this system does not let a test trace its child";
}

// 61 candidates of one length and the same first and last byte: one key,
// so each probe walks past all the fields before it.  With a and b the
// last one takes slot 255; with a and c it finds none and is judged
// against every earlier field.  Repeats of the fields highest up follow.
TEST(RawTools, SixtyOneCandidatesOfOneKey)
{
    for (char last : {'b', 'c'}) {
        auto candidate = [&](int i) { return std::string{'a', static_cast<char>('A' + i), last}; };
        std::string all = "k;k;k;", all_out = all, repeats = all, repeats_out = all;
        for (int i = 0; i < 61; i++)
            all += candidate(i) + ";";
        all_out = all;
        for (int i = 0; i < 45; i++)
            repeats += candidate(i) + ";", repeats_out += candidate(i) + ";";
        for (int i = 44; i > 28; i--)
            repeats += candidate(i) + ";", repeats_out += ";";
        // beyond the 64th field nothing is judged
        const std::string list = all + candidate(60) + ";\n" + repeats + "\n" + "a;b;c;aAb;aAb;aAc;aAc;\n";
        const std::string nodup = all_out + candidate(60) + ";\n" + repeats_out + "\n" + "a;b;c;aAb;;aAc;;\n";
        for (const char* program : programs)
            harness::check(program, list, {nodup});
        Trouble reads;
        reads.on_writes = false;
        reads.most = 7;
        for (const char* program : programs)
            if (!harness::check_traced(program, list, reads, {nodup}, "reads of 7 bytes"))
                GTEST_SKIP() << "this system does not let a test trace its child";
    }
}
