// nodup-rawscan and nodup-rawhash as a user sees them.  Every case runs on
// the two shipped binaries and on their hosted builds (the same sources
// linked with the C library), which a sanitizer build watches.
#include "harness.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using harness::Expect;
using harness::Output;
using harness::show;

using namespace std::string_literals;

namespace {

const char* const programs[] = {NODUP_RAWSCAN_PATH, NODUP_RAWHASH_PATH, NODUP_RAWSCAN_HOSTED_PATH,
                                NODUP_RAWHASH_HOSTED_PATH};
const int failure = 255;  // exit status -1 as the shell sees it

void check_all(const std::string& list, const Expect& expect)
{
    for (const char* program : programs)
        harness::check(program, list, expect);
}

std::string fields(const std::vector<std::string>& f)
{
    std::string s;
    for (const auto& x : f)
        s += x + ";";
    return s;
}

// The rule as these tools apply it, for generated inputs: a record runs to
// the first ";" LF; of its first 64 fields, a candidate equal to an earlier
// candidate is blanked, and fields beyond those pass unchanged.  A record
// that does not fit the 65536-byte block, or a NUL, ends the run with
// failure after the records before it; an unfinished last record is dropped.
Expect model(const std::string& in)
{
    const harness::Model raw = {.ends_at_separator = true, .judged = 64};
    size_t pos = 0;
    for (size_t end; (end = in.find(";\n", pos)) != std::string::npos; pos = end + 2)
        if (in.find('\0', pos) < end || end + 2 - pos > 65536)
            return {harness::blank_repeats(in.substr(0, pos), raw), failure};
    if (in.find('\0', pos) != std::string::npos || in.size() - pos >= 65536)
        return {harness::blank_repeats(in.substr(0, pos), raw), failure};
    return {harness::blank_repeats(in, raw)};
}

namespace fs = std::filesystem;

std::string bytes(const std::vector<int>& values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

}  // namespace

// ---- the record format and the rule --------------------------------------

struct table_row {
    const char* name;
    std::string list;
    std::string nodup;
    int status = 0;
};

// Rows of their own; those they share with every program are in the table
// of the rule.
TEST(RawTools, Table)
{
    // The 61 candidates a0b, a1b, ... of one key (length 3, a, b), each
    // written, each but the first after a look at the home slot taken by
    // another: they fill the slots from their home slot (a + b = 195) to
    // the last, and the record's list of slots to empty after it.
    std::vector<std::string> same_key;
    for (char c = '0'; same_key.size() < 61; c++)
        if (c != ';')
            same_key.push_back(std::string("a") + c + "b");
    auto candidates = [&](std::vector<std::string> f) {
        f.insert(f.begin(), {"k", "k", "k"});
        return fields(f) + "\n";
    };
    std::vector<std::string> last_repeats(same_key.begin(), same_key.end() - 1), first_repeats = last_repeats;
    last_repeats.push_back(same_key[59]);
    first_repeats.push_back(same_key[0]);
    std::vector<std::string> last_blanked = last_repeats, first_blanked = first_repeats;
    last_blanked.back() = first_blanked.back() = "";
    const table_row rows[] = {
        {"four fields are copied as they are", "a;a;a;a;\n", "a;a;a;a;\n"},
        {"one empty field", ";\n", ";\n"},
        {"a field may hold LFs", "a;b;c;x\nd;x\nd;\n", "a;b;c;x\nd;;\n"},
        {"CR LF lines joined to a record ended by LF", "a;b;c;\r\nd;\r\nd;\n", "a;b;c;\r\nd;;\n"},
        {"a leading empty line belongs to the first field", "\na;b;c;d;d;\n", "\na;b;c;d;;\n"},
        {"empty lines between records", "a;b;c;\n\n\nx;y;z;q;q;\n", "a;b;c;\n\n\nx;y;z;q;;\n"},
        {"empty lines at the end are not written", "a;b;c;\n\n\n", "a;b;c;\n"},
        {"a file ending just after a separator", "a;b;c;d;d;\nx;y;", "a;b;c;d;;\n"},
        {"a NUL fails the run after the records before it", "a;b;c;\nx;\0;\n"s, "a;b;c;\n", failure},
        {"a NUL at the very start", "\0a;\n"s, "", failure},
        {"a NUL in an unclosed last record", "a;b;c;\nx;y\0"s, "a;b;c;\n", failure},

        // first plus last byte: ab/ba, and ac/bb/ca share a key
        {"two fields with one key are both written", "a;b;c;ab;ba;ab;ba;\n", "a;b;c;ab;ba;;;\n"},
        {"three fields with one key", "k;k;k;ac;bb;ca;bb;ca;ac;\n", "k;k;k;ac;bb;ca;;;;\n"},
        {"fields alike in length, first and last byte", "k;k;k;axb;ayb;ayb;axb;azb;azb;ayb;\n",
         "k;k;k;axb;ayb;;;azb;;;\n"},
        {"several empty candidates share their key", "a;b;c;;0F;;1E;0F;;1E;\n", "a;b;c;;0F;;1E;;;;\n"},
        {"keys wrap at 256",
         "k;k;k;" + bytes({0x81}) + ";" + bytes({1, 1}) + ";" + bytes({0x81}) + ";" + bytes({0xFF, 3}) + ";" +
             bytes({1, 1}) + ";" + bytes({0xFF, 3}) + ";\n",
         "k;k;k;" + bytes({0x81}) + ";" + bytes({1, 1}) + ";;" + bytes({0xFF, 3}) + ";;;\n"},
        {"61 candidates of one key, twice", candidates(same_key) + candidates(same_key),
         candidates(same_key) + candidates(same_key)},
        {"60 of one key and a repeat of the last", candidates(last_repeats), candidates(last_blanked)},
        {"60 of one key and a repeat of the first", candidates(first_repeats), candidates(first_blanked)},
    };
    for (const table_row& row : rows) {
        SCOPED_TRACE(row.name);
        check_all(row.list, {row.nodup, row.status});
    }
}

// Fields whose keys are 250 to 255 run their probes past the last slot:
// the fields that find no slot are still judged against every earlier one.
TEST(RawTools, ProbesPastTheLastSlot)
{
    std::vector<std::string> distinct;
    for (int key = 250; key <= 255; key++)
        for (char c = 'a'; c <= 'e'; c++)
            distinct.push_back(bytes({0x7F, c, key - 0x7F}));
    std::vector<std::string> in = {"k", "k", "k"}, out = in;
    for (const auto& f : distinct)
        in.push_back(f), out.push_back(f);
    for (size_t i = distinct.size(); i-- > 0;)
        in.push_back(distinct[i]), out.push_back("");
    ASSERT_LE(in.size(), 64u);
    check_all(fields(in) + "\n", {fields(out) + "\n"});
}

// The first 64 fields are judged; the 65th and later pass through unchanged,
// neither blanked nor taken as earlier candidates.
TEST(RawTools, BeyondSixtyFourFields)
{
    auto numbered = [](size_t n, size_t from) {
        std::vector<std::string> f;
        for (size_t i = 0; i < n; i++)
            f.push_back("f" + std::to_string(from + i));
        return f;
    };
    std::vector<std::string> in = numbered(64, 0), out = in;
    in[63] = "f3", out[63] = "";
    check_all(fields(in) + "\n", {fields(out) + "\n"});

    in = numbered(100, 0);
    in[40] = "f5";
    in[64] = "f5";
    in[70] = "f6";
    in[71] = "f6";
    in[99] = "";
    out = in;
    out[40] = "";
    check_all(fields(in) + "\n" + "a;b;c;d;d;\n", {fields(out) + "\n" + "a;b;c;d;;\n"});
}

// Fields of every length around the 32-byte steps, alike but for one byte
// (first, last, or one between: the same length and outer bytes, so the
// same key), many to a record, across many block ends, so that fields meet
// the end of the block at every offset.
TEST(RawTools, LongFieldsAlikeButForOneByte)
{
    std::vector<std::string> vocab;
    for (size_t length : {1u, 2u, 3u, 15u, 16u, 17u, 30u, 31u, 32u, 33u, 34u, 63u, 64u, 65u, 100u}) {
        std::string w(length, 'm');
        w.front() = 'a', w.back() = 'z';
        vocab.push_back(w);
        for (size_t at : {size_t(0), length / 2, length - 1}) {
            std::string v = w;
            v[at] = '\xf0';
            vocab.push_back(v);
        }
    }
    harness::Random rng(31);
    std::string list;
    while (list.size() < 400000) {
        size_t n = 4 + rng() % 60;
        for (size_t i = 0; i < n; i++)
            list += (i < 3 ? "k" : vocab[rng() % vocab.size()]) + ";";
        list += rng() % 9 == 0 ? "x\n" : "\n";
    }
    check_all(list, model(list));
}

// Prefixes of one string, of every length from 0 to 70, many to a record
// in random order: fields that differ only in where they end, whose
// summaries often agree, around the one- and two-step compares.
TEST(RawTools, PrefixesOfEveryLength)
{
    std::string whole;
    for (size_t i = 0; i < 70; i++)
        whole += static_cast<char>('a' + i % 26);
    harness::Random rng(47);
    std::string list;
    while (list.size() < 300000) {
        size_t n = 4 + rng() % 60;
        for (size_t i = 0; i < n; i++)
            list += (i < 3 ? std::string("k") : whole.substr(0, rng() % 71)) + ";";
        list += "\n";
    }
    check_all(list, model(list));
}

// The block is scanned in aligned 64-byte stretches, and a record ends at a
// separator directly followed by LF.  Records of 65 bytes put that pair at
// every place in a stretch, across the boundary between two of them too,
// and so do the separator and CR of the same records with CR LF, which ends
// none; an LF right after the stretch's last separator is field content
// when that separator is no separator but a byte like it (";" is the only
// one).
TEST(RawTools, RecordEndsAtEveryPlaceInAStretch)
{
    std::string lf, crlf, near;
    for (int k = 0; k < 130; k++) {
        // k;k;k;ab;ab;<filler>;\n with the filler making it 65 bytes
        const std::string head = "k;k;k;ab;" + std::string(k % 3 == 0 ? "ab" : "ba") + ";";
        lf += head + std::string(65 - head.size() - 2, static_cast<char>('c' + k % 20)) + ";\n";
        crlf += head + std::string(65 - head.size() - 3, 'c') + ";\r\n";
        near += head + std::string(65 - head.size() - 2, 'c') + ":\n";
    }
    for (const std::string& list : {lf, crlf, near, lf + near + lf})
        check_all(list, model(list));
}

// ---- blocks and refills --------------------------------------------------

// A record of up to 65536 bytes (through its LF) is handled whole, wherever
// it lies in the file; one byte more fails the run, after the records before
// it have been written.  Output block room: a record longer than the room
// left goes out after the block is written, including when it needs all of it.
TEST(RawTools, RecordsNearTheBlockSize)
{
    auto record = [](size_t length, const std::string& head) {
        std::string r = head + std::string(length - head.size() - 2, 'x') + ";\n";
        return r;
    };
    const std::string small = "a;b;c;d;d;\n";
    const std::string small_out = "a;b;c;d;;\n";
    for (size_t length : {8191u, 8192u, 8193u, 65535u, 65536u}) {
        SCOPED_TRACE(length);
        std::string big = record(length, "p;q;r;s;s;");
        std::string big_out = "p;q;r;s;;" + big.substr(10);
        check_all(big, {big_out});
        check_all(small + big + small, {small_out + big_out + small_out});
        check_all(harness::repeat(small, 3000) + big + small, {harness::repeat(small_out, 3000) + big_out + small_out});
    }
    std::string too_long = record(65537, "p;");
    check_all(too_long + small, {"", failure});
    check_all(small + too_long + small, {small_out, failure});
    check_all(harness::repeat(small, 10000) + too_long, {harness::repeat(small_out, 10000), failure});
    check_all(small + std::string(65536, 'x'), {small_out, failure});
    check_all(small + std::string(65535, 'x') + ";", {small_out, failure});
    check_all(small + std::string(65535, 'x'), {small_out});

    // output records that exactly fill the room left, and one byte more
    for (size_t used : {65536u - 20000u, 65536u - 19999u, 65536u - 20001u, 65536u - 8192u, 65536u - 8191u}) {
        SCOPED_TRACE(used);
        std::string head = record(used, "h;");
        std::string big = record(20000, "b;");
        check_all(head + big + small + head, {head + big + small_out + head});
    }
}

// Every offset of a record against the end of a read: the end falls before
// its first byte, inside each field, between its closing separator and the
// LF, and after the LF.  The reads of a regular file return all they are
// asked for, so the block always holds 65536 bytes from the start of the
// record that was unfinished at the last refill; the fillers put each test
// record at the next offset against that end.
TEST(RawTools, RecordsSplitAtEveryOffsetByARefill)
{
    std::vector<std::string> wide;
    for (int i = 0; i < 70; i++)
        wide.push_back(i % 7 == 3 ? "w" : std::string{'v', static_cast<char>('0' + i % 9)});
    const std::string records[] = {"k1;k2;k3;ab;cd;ab;xyz;cd;\n", "a;b;c;;;\n", fields(wide) + "\n"};
    harness::Random rng(11);
    for (const std::string& rec : records) {
        std::string list;
        size_t read_end = 65536;
        for (size_t k = 0; k <= rec.size(); k++) {
            size_t gap = read_end - k - list.size();
            while (gap > 0) {
                size_t len = std::min<size_t>(gap, 1000 + rng() % 3000);
                if (gap - len == 1)
                    len--;
                if (len < 12)
                    list += std::string(len - 1, ';') + "\n";
                else
                    list += "p;p;p;q;q;" + std::string(len - 12, 'y') + ";\n";
                gap -= len;
            }
            size_t start = list.size();
            list += rec;
            read_end = (k == rec.size() ? read_end : start) + 65536;
        }
        SCOPED_TRACE(show(rec));
        check_all(list, model(list));
    }
}

// ---- varied inputs: both tools agree with each other and with the rule ----

TEST(RawTools, VariedInputsAcrossManyBlocks)
{
    // small vocabularies full of shared keys (first plus last byte), empty
    // fields, bytes from 0x80 up, CRs and LFs inside fields
    const std::vector<std::string> vocab = {"",         "a",        "b",   "ab",   "ba",   "ac",   "bb",
                                            "ca",       "0F",       "1E",  "2D",   "aXb",  "bXa",  "\x80",
                                            "\xff\x81", "\x81\xff", "x\r", "q\nq", "same", "Same", " same"};
    harness::Random rng(2024);
    for (int round = 0; round < 4; round++) {
        std::string list;
        while (list.size() < 300000) {
            size_t n = rng() % 8 == 0 ? rng() % 90 : 1 + rng() % 50;
            std::string rec;
            for (size_t i = 0; i < n; i++)
                rec +=
                    (i < 3 ? std::string{'k', static_cast<char>('0' + rng() % 3)} : vocab[rng() % vocab.size()]) + ";";
            switch (rng() % 16) {
            case 0: rec += "tail"; break;  // joins the next line
            case 1: rec += "\r"; break;    // CR before LF: no record end
            case 2: rec += std::string(9000, 'L') + ";"; break;
            default: break;
            }
            list += rec + "\n";
            if (rng() % 20 == 0)
                list += "\n";
        }
        if (round == 3)
            list += "a;b;c;unclosed";
        Expect expect = model(list);
        SCOPED_TRACE(round);
        check_all(list, expect);
    }
}

// ---- failures ----------------------------------------------------------

// The other failures are in the table of failures.
#ifndef _WIN32
// A run that never ends a record has nothing to write to a full device.
TEST(RawTools, FullDeviceWithNothingToWrite)
{
    for (const char* program : programs) {
        harness::Setup s;
        s.list = "no record end";
        s.output = Output::dev_full;
        auto r = harness::run(program, s);
        EXPECT_EQ(r.status, 0) << program;
        EXPECT_EQ(r.err, "") << program;
    }
}

// nodup.txt is truncated only when it holds something: a new or empty file
// is written as it is (a truncation to nothing tells ext4 that the file is
// being replaced, and makes it write all the data to disk on close, which the
// exit then waits for), while an old one is emptied.  Seen with strace.
TEST(RawTools, TruncateOnlyAnOutputThatHoldsSomething)
{
    if (std::system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed";
    const struct {
        const char* what;
        bool exists;
        std::string old;
        int truncations;
    } cases[] = {{"no nodup.txt", false, "", 0},
                 {"an empty nodup.txt", true, "", 0},
                 {"an old nodup.txt", true, harness::repeat("old;", 5000), 1}};
    const std::string list = harness::repeat("k1;k2;k3;a;b;a;c;\n", 3000);
    for (const char* program : programs) {
        for (const auto& c : cases) {
            harness::TempDir temp("nodup-truncate");
            harness::write_file(temp.path / "list.txt", list);
            if (c.exists)
                harness::write_file(temp.path / "nodup.txt", c.old);
            // (a sanitizer build's leak check cannot run under ptrace)
            const std::string command = "cd '" + temp.path.string() +
                                        "' && ASAN_OPTIONS=detect_leaks=0 strace -qq -e trace=ftruncate "
                                        "-o trace.txt '" +
                                        program + "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << program << ", " << c.what;
            EXPECT_EQ(harness::read_file(temp.path / "nodup.txt"), harness::repeat("k1;k2;k3;a;b;;c;\n", 3000))
                << program << ", " << c.what;
            const std::string trace = harness::read_file(temp.path / "trace.txt");
            int truncations = 0;
            for (std::size_t at = trace.find("ftruncate("); at != std::string::npos;
                 at = trace.find("ftruncate(", at + 1))
                truncations++;
            EXPECT_EQ(truncations, c.truncations) << program << ", " << c.what << ":\n" << trace;
        }
    }
}

// On a processor without AVX2, BMI1 or BMI2, or whose system does not enable
// the 256-bit registers, the shipped tools stop before they open a file: status -1, one
// line naming what is missing, an existing nodup.txt left as it was.  The
// processors are emulated (qemu-x86_64, Debian's qemu-user); a processor
// that has everything runs as usual, which shows the emulation serves.
TEST(RawTools, ProcessorWithoutTheInstructionsUsed)
{
    // (the shipped tools are never built with a sanitizer)
    if (const std::string reason = harness::emulation_unavailable(false); !reason.empty())
        GTEST_SKIP() << reason;
    struct processor_case {
        const char* cpu;
        int status;
        const char* err;  // after "program: "
    };
    const processor_case cases[] = {
        {"IvyBridge", failure, "this processor has no AVX2 (256-bit integer vector instructions)\n"},
        {"Haswell,-bmi2", failure, "this processor has no BMI1 and BMI2 (bit manipulation instructions)\n"},
        {"Haswell,-bmi1", failure, "this processor has no BMI1 and BMI2 (bit manipulation instructions)\n"},
        {"Haswell,-xsave", failure, "the operating system does not enable the 256-bit vector registers (no OSXSAVE)\n"},
        {"Haswell", 0, nullptr},
    };
    for (const char* program : {NODUP_RAWSCAN_PATH, NODUP_RAWHASH_PATH}) {
        const std::string name = fs::path(program).filename().string();
        for (const processor_case& c : cases) {
            SCOPED_TRACE(name + " on " + c.cpu);
            harness::TempDir dir("nodup-raw-cpu");
            harness::Setup setup;
            setup.list = "a;b;c;d;d;\n";
            setup.output = harness::Output::old_content;
            const harness::Result r = harness::run(harness::on_cpu(program, dir, c.cpu), setup);
            // qemu's own notes on features it does not emulate
            std::string own;
            for (size_t at = 0, end; at < r.err.size(); at = end + 1) {
                end = r.err.find('\n', at);
                std::string line = r.err.substr(at, end - at + 1);
                if (line.rfind("qemu-x86_64: warning:", 0) != 0)
                    own += line;
            }
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(own, c.err ? name + ": " + c.err : "");
            EXPECT_EQ(r.nodup, c.err ? setup.old : "a;b;c;d;;\n");
        }
    }
}

// ---- the shipped binaries need nothing ------------------------------------

// Static executables with no program interpreter, no dynamic section and
// no symbol left for anything else to provide.
TEST(RawTools, BinariesLinkNothing)
{
    for (const char* program : {NODUP_RAWSCAN_PATH, NODUP_RAWHASH_PATH}) {
        SCOPED_TRACE(program);
        const harness::Linkage l = harness::linkage(program);
        EXPECT_TRUE(l.elf64);
        EXPECT_TRUE(l.executable);
        EXPECT_FALSE(l.interpreter);
        EXPECT_FALSE(l.dynamic);
        EXPECT_TRUE(l.symbols);
        for (const std::string& name : l.undefined)
            ADD_FAILURE() << "needs " << name;
    }
}
#endif

// Fields of one key that are prefixes of one another (a, then b repeated:
// the same first and last byte, lengths one apart), around the length at
// which a field and its separator no longer fit one 32-byte step, in both
// orders: each length is written once and its repeats blanked.
TEST(RawTools, PrefixesOfOneKey)
{
    const std::string k = "k;k;k;";
    for (size_t from : {1u, 29u, 30u, 31u, 32u}) {
        SCOPED_TRACE(from);
        const std::string u = "a" + std::string(from, 'b'), v = u + "b", w = v + "b";
        const std::string rising = fields({u, v, w, u, w, v}), falling = fields({w, v, u, w, u, v});
        check_all(k + rising + "\n" + k + falling + "\n",
                  {k + fields({u, v, w, "", "", ""}) + "\n" + k + fields({w, v, u, "", "", ""}) + "\n"});
    }
}

// Records crowded onto a few neighbouring home slots, short and long fields
// of one key mixed, some keys near the last slot, each content repeated at
// random distances: every way a field can meet its equal one after others
// of its key, and after fields of the keys below it that took its slot.
TEST(RawTools, CrowdedHomeSlots)
{
    std::vector<std::string> vocab;
    for (char c : std::string("xyz0123456789")) {
        vocab.push_back(std::string("a") + c + "b");               // a + b
        vocab.push_back(std::string("a") + c + "c");               // one above
        vocab.push_back(std::string("a") + c + c + "a");           // two below
        vocab.push_back("a" + std::string(31, c) + "b");           // long, a + b
        vocab.push_back(bytes({0x7F, c, 0x7F + 0x7F - (c & 3)}));  // keys 250 to 253
    }
    vocab.insert(vocab.end(), {"ab", "ba", "", "bc", "cb"});
    harness::Random rng(77);
    std::string list;
    while (list.size() < 300000) {
        size_t n = 4 + rng() % 61;
        list += "k;k;k;";
        for (size_t i = 3; i < n; i++)
            list += vocab[rng() % (rng() % 2 ? 12 : vocab.size())] + ";";
        list += "\n";
    }
    check_all(list, model(list));
}

// Records of every field count up to past the judged 64, each candidate a
// repeat, a long field or a new short one in turn, so that the verdict of
// every position, the last judged one above all, is told apart from its
// neighbours'.
TEST(RawTools, EveryFieldCountAndPosition)
{
    std::string list;
    for (size_t n = 1; n <= 70; n++)
        for (size_t shift = 0; shift < 3; shift++) {
            for (size_t i = 0; i < n; i++) {
                const size_t kind = (i + shift) % 3;
                if (i < 3 || kind == 0)
                    list.append(1, 'w').append(std::to_string(i % 5));
                else if (kind == 1)
                    list.append(40, 'L').append(std::to_string(i % 4));
                else
                    list.append(1, 's').append(std::to_string(i));
                list.append(1, ';');
            }
            list += "\n";
        }
    check_all(list, model(list));
}
