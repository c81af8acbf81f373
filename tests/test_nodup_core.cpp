// nodup's kernel in-process, against the rule written plainly: every
// alignment of every field length around the 16-byte head, every chunk
// size, the wide way and its limit.  Input and output live in buffers of
// exactly their size, so a read or write past either is a sanitizer's
// report.
#include "harness.hpp"
#include "kernel.hpp"
#include "nodup_core_model.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using nodup::Counts;
using nodup::Kernel;
using nodup::Rule;
using nodup_test::chunks_of;
using nodup_test::Judged;
using nodup_test::plain_rule;
using nodup_test::through_kernel;

void expect_same(const Judged& got, const Judged& want, const std::string& what)
{
    EXPECT_EQ(got.out, want.out) << what;
    EXPECT_EQ(got.counts.records, want.counts.records) << what;
    EXPECT_EQ(got.counts.candidates, want.counts.candidates) << what;
    EXPECT_EQ(got.counts.blanked, want.counts.blanked) << what;
}

// Every test of the kernel runs with every scan this processor has: the
// one best_scan would choose, and those of narrower vectors.
class NodupCoreScan : public testing::TestWithParam<nodup::Scan> {
protected:
    void SetUp() override
    {
        if (!nodup::scan_available(GetParam()))
            GTEST_SKIP() << "this processor has no " << nodup::scan_name(GetParam());
    }
    static std::unique_ptr<Kernel> kernel_for(const Rule& rule, const nodup::KernelLimits& limits = {})
    {
        return nodup::make_kernel(rule, nodup::HashKey::random(), limits, GetParam());
    }
};

INSTANTIATE_TEST_SUITE_P(Every, NodupCoreScan,
                         testing::Values(nodup::Scan::portable, nodup::Scan::avx2, nodup::Scan::avx512),
                         [](const testing::TestParamInfo<nodup::Scan>& info) { return nodup::scan_name(info.param); });

nodup::KernelLimits limits_of(std::uint64_t wide_limit = std::uint64_t{1} << 32, int wide_bits = 14,
                              bool shared_room = false)
{
    nodup::KernelLimits limits;
    limits.wide_limit = wide_limit;
    limits.wide_bits = wide_bits;
    if (shared_room)
        limits.wide_room = nodup::make_wide_room();
    return limits;
}

// n bytes that differ from those of every other seed.
std::string field_of(std::size_t n, unsigned seed)
{
    std::string f;
    for (std::size_t i = 0; i < n; i++)
        f += static_cast<char>('a' + (i * 7 + seed) % 26);
    return f;
}

// A field of every length 0..80 at every alignment from a 64-byte block
// (and the input at every alignment of its own),
// with its equals and its near-equals (differing in the last byte, at the
// end of the head, just past it), near the end of the input and far from it.
TEST_P(NodupCoreScan, EveryLengthAtEveryAlignment)
{
    const Rule rule;
    const auto kernel = kernel_for(rule);
    for (std::size_t length = 0; length <= 80; length++) {
        const std::string x = field_of(length, 0);
        std::string y = x, z = x, w = x;
        if (length > 0)
            y.back() ^= 1;
        if (length > 15)
            z[15] ^= 1;
        if (length > 16)
            w[16] ^= 1;
        const std::string record =
            "k;k;k;" + x + ";" + y + ";" + x + ";" + z + ";" + y + ";" + w + ";" + z + ";" + w + ";" + x + "\n";
        for (std::size_t lead = 0; lead < 64; lead++) {
            // `lead` bytes before the record, as a record of their own
            const std::string before = lead == 0 ? "" : std::string(lead - 1, 'p') + "\n";
            for (const std::string& after : {std::string(), std::string("\n"), std::string(100, ';') + "\n"}) {
                for (const std::size_t offset : {std::size_t{0}, lead % 16, 63 - lead}) {
                    const std::string in = before + record + after;
                    expect_same(through_kernel(*kernel, {in}, offset), plain_rule(in, rule),
                                "length " + std::to_string(length) + ", lead " + std::to_string(lead) + ", after " +
                                    std::to_string(after.size()) + ", offset " + std::to_string(offset));
                }
            }
        }
    }
}

// Random lists of every edge: separators, LF, CR, NUL, 0xff, empty fields,
// repeats, long fields, wide records, maybe no final LF.
std::string random_list(unsigned seed, std::size_t records, char separator)
{
    std::mt19937 random(seed);
    auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
    const std::string bytes = std::string("ab\r\0\xff", 5) + separator;
    std::string list;
    for (std::size_t r = 0; r < records; r++) {
        const unsigned fields = pick(8) == 0 ? 100 + pick(300) : pick(12);
        std::vector<std::string> made;
        for (unsigned f = 0; f < fields; f++) {
            if (!made.empty() && pick(3) == 0) {
                list += made[pick(static_cast<unsigned>(made.size()))];
            } else {
                std::string field;
                const unsigned n = pick(6) == 0 ? pick(70) : pick(4);
                for (unsigned i = 0; i < n; i++)
                    field += bytes[pick(static_cast<unsigned>(bytes.size()) - 1)];
                made.push_back(field);
                list += field;
            }
            list += separator;
        }
        if (pick(4) == 0)
            list += "tail";
        list += '\n';
    }
    if (!list.empty() && pick(2) == 0)
        list.pop_back();
    return list;
}

// The rules the random lists are judged by: the usual one, none kept, the
// separator a byte that is also an edge of the lists (NUL, CR, 0xff, LF).
std::vector<Rule> edge_rules()
{
    std::vector<Rule> rules;
    for (const auto& [keep, separator] : std::initializer_list<std::pair<std::size_t, char>>{
             {3, ';'}, {0, ';'}, {1, ','}, {10, ';'}, {2, '\0'}, {3, '\r'}, {3, '\xff'}, {3, '\n'}}) {
        Rule rule;
        rule.keep = keep;
        rule.separator = separator;
        rules.push_back(rule);
    }
    return rules;
}

std::string rule_name(const Rule& rule)
{
    return "keep " + std::to_string(rule.keep) + ", separator " + std::to_string(rule.separator);
}

TEST_P(NodupCoreScan, EveryChunkSize)
{
    for (const Rule& rule : edge_rules()) {
        for (unsigned seed = 1; seed <= 3; seed++) {
            const std::string in = random_list(seed, 40, rule.separator);
            const Judged want = plain_rule(in, rule);
            // the usual way; the wide way from 8 distinct candidates on, in a
            // room of its own and in a shared one; that way tried and left
            // for the usual one from 40 bytes on
            for (const nodup::KernelLimits& limits :
                 {limits_of(), limits_of(1u << 31, 4), limits_of(1u << 31, 4, true), limits_of(40, 4)}) {
                const auto kernel = kernel_for(rule, limits);
                for (std::size_t size = 1; size <= in.size() + 1; size += size < 80 ? 1 : 131)
                    expect_same(through_kernel(*kernel, chunks_of(in, size)), want,
                                rule_name(rule) + ", seed " + std::to_string(seed) + ", chunk " + std::to_string(size) +
                                    ", wide bits " + std::to_string(limits.wide_bits) + ", wide limit " +
                                    std::to_string(limits.wide_limit));
            }
        }
    }
}

// Thousands of records in one run, so that most go the way of usual
// records and the others (the wide ones, those near the end) hand over to
// the steps and back, in one chunk and in chunks of a few KiB.
TEST_P(NodupCoreScan, ManyRecords)
{
    for (const Rule& rule : edge_rules()) {
        for (unsigned seed = 1; seed <= 2; seed++) {
            const std::string in = random_list(seed, 3000, rule.separator);
            const Judged want = plain_rule(in, rule);
            for (const nodup::KernelLimits& limits : {limits_of(), limits_of(1u << 31, 6)}) {
                const auto kernel = kernel_for(rule, limits);
                for (const std::size_t size : {in.size(), std::size_t{4000}})
                    expect_same(through_kernel(*kernel, chunks_of(in, size), seed * 7 % 64), want,
                                rule_name(rule) + ", seed " + std::to_string(seed) + ", chunk " + std::to_string(size) +
                                    ", wide bits " + std::to_string(limits.wide_bits));
            }
        }
    }
}

// Records of more distinct candidates than a cache holds slots for, among
// narrow ones, with and without a final LF, in one chunk and in several;
// and the same with a limit that sends them the usual way from their start
// again.
TEST_P(NodupCoreScan, WideRecords)
{
    auto wide = [](unsigned fields, unsigned seed) {
        std::string r = "k;k;k;";
        for (unsigned i = 0; i < fields; i++)
            r += field_of(i % 40, seed + i % 3000) + (i % 5 == 0 ? "" : std::to_string(i % 12000)) + ";";
        return r + "tail";
    };
    const std::string narrow = "a;b;c;x;y;x;\n";
    struct Row {
        const char* what;
        std::string in;
    };
    const Row rows[] = {
        {"alone", wide(20000, 1) + "\n"},
        {"no final LF", wide(20000, 2)},
        {"among narrow ones", narrow + wide(30000, 3) + "\n" + narrow + wide(9000, 4) + "\n" + narrow},
        {"two in a row", wide(20000, 5) + "\n" + wide(20000, 5) + "\n"},
    };
    const Rule rule;
    for (const std::uint64_t limit : {std::uint64_t{1} << 32, std::uint64_t{1000}}) {
        const auto kernel = kernel_for(rule, limits_of(limit));
        for (const Row& row : rows) {
            const Judged want = plain_rule(row.in, rule);
            const std::string what = std::string(row.what) + ", limit " + std::to_string(limit);
            expect_same(through_kernel(*kernel, {row.in}), want, what);
            expect_same(through_kernel(*kernel, chunks_of(row.in, 50000)), want, what + ", in chunks");
        }
    }
}

// The kernel fuzzer's corpus, each input with its own settings.
TEST(NodupCore, FuzzCorpus)
{
    std::size_t replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(NODUP_KERNEL_CORPUS)) {
        std::ifstream f(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(nodup_test::kernel_keeps_rule(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
            << entry.path();
        replayed++;
    }
    EXPECT_GT(replayed, 0u);
}

// The scan a processor is given, there: run on emulated processors by
// ScanOnEmulatedProcessors, NODUP_EXPECT_SCAN naming the one it should get.
TEST(NodupCore, ScanOfThisProcessor)
{
    const char* expected = std::getenv("NODUP_EXPECT_SCAN");
    if (!expected)
        GTEST_SKIP() << "run on emulated processors by NodupCore.ScanOnEmulatedProcessors";
    EXPECT_STREQ(nodup::scan_name(nodup::best_scan()), expected);
}

// On processors without AVX-512, without AVX2, or with AVX2 but not BMI2
// (emulated by qemu-x86_64, Debian's qemu-user), the kernel chooses the
// scan they have and keeps the rule with it, in these tests and in nodup.
TEST(NodupCore, ScanOnEmulatedProcessors)
{
    if (std::system("command -v qemu-x86_64 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "qemu-x86_64 is not installed (Debian: qemu-user)";
#if defined(NODUP_UNDER_ASAN) || defined(NODUP_UNDER_TSAN)
    GTEST_SKIP() << "a sanitizer's shadow memory does not run under qemu-user";
#endif
    struct Row {
        const char* cpu;
        const char* scan;
    };
    const Row rows[] = {{"Nehalem", "portable"}, {"Haswell", "avx2"}, {"Haswell,-bmi2", "portable"}};
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    harness::TempDir dir("nodup-core-qemu");
    const std::string list = random_list(7, 300, ';');
    harness::write_file(dir.path / "list.txt", list);
    const std::string expected = plain_rule(list, Rule{}).out;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cpu);
        const std::string log = (dir.path / "log").string();
        const std::string tests = "NodupCore.ScanOfThisProcessor:Every/NodupCoreScan.EveryLengthAtEveryAlignment/*:"
                                  "Every/NodupCoreScan.WideRecords/*";
        const std::string command = std::string("NODUP_EXPECT_SCAN=") + row.scan + " qemu-x86_64 -cpu " + row.cpu +
                                    " '" + self + "' --gtest_filter='" + tests + "' > '" + log + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << harness::read_file(log);
        const std::string out = (dir.path / "out.txt").string();
        // plain, and by keys (the list has no capital and no white space at
        // the ends of a field that -i would see: the same output)
        std::vector<std::string> ways = {""};
#if defined(NODUP_UNICODE)
        ways.push_back("-i");
#endif
        for (const std::string& options : ways) {
            const std::string filter = std::string("qemu-x86_64 -cpu ") + row.cpu + " '" NODUP_NODUP_PATH "' " +
                                       options + " -j 2 -o '" + out + "' '" + (dir.path / "list.txt").string() +
                                       "' 2>'" + log + "'";
            EXPECT_EQ(std::system(filter.c_str()), 0) << options << ": " << harness::read_file(log);
            EXPECT_EQ(harness::read_file(out), expected) << options;
        }
    }
}

// A record of 2-byte fields, one of 254 * 254 values each (no separator, no
// LF), from a seed: most of them repeats, and more distinct ones than a
// cache holds slots for.  With what the rule makes of it.
struct TwoByteRecord {
    std::string in, out;
};
TwoByteRecord two_byte_record(std::size_t bytes, unsigned seed)
{
    std::mt19937 random(seed);
    TwoByteRecord r{"k;k;k;", "k;k;k;"};
    std::vector<bool> seen(65536);
    while (r.in.size() + 3 < bytes) {
        char field[2];
        for (char& c : field)
            do
                c = static_cast<char>(random());
            while (c == ';' || c == '\n');
        const std::size_t value = static_cast<unsigned char>(field[0]) << 8 | static_cast<unsigned char>(field[1]);
        r.in.append(field, 2);
        r.in += ';';
        if (!seen[value])
            r.out.append(field, 2);
        r.out += ';';
        seen[value] = true;
    }
    r.in += '\n';
    r.out += '\n';
    return r;
}

// The peak memory of a run of nodup, in KiB (GNU time), its output kept.
std::size_t peak_kib(const harness::TempDir& dir, const std::string& command)
{
    const std::string peak = (dir.path / "peak").string();
    const std::string line = "cd '" + dir.path.string() + "' && /usr/bin/time -o '" + peak + "' -f %M " + command;
    EXPECT_EQ(std::system(line.c_str()), 0) << command;
    return std::stoul(harness::read_file(peak));
}

// Wide records take at most 16 bytes per candidate on top of the record:
// one of 64 MiB of 2-byte fields stays under 512 MiB through a pipe; and
// the memory for them does not grow with the threads: four such records of
// 16 MiB take at most 1.5 times as much on 4 threads as on one.
TEST(NodupCore, WideRecordMemory)
{
#if defined(NODUP_UNDER_ASAN) || defined(NODUP_UNDER_TSAN)
    GTEST_SKIP() << "a sanitizer's shadow memory is counted in the peak";
#endif
    if (std::system("test -x /usr/bin/time") != 0)
        GTEST_SKIP() << "no GNU time (Debian: time)";
    harness::TempDir dir("nodup-core-wide");
    const std::string nodup = "'" NODUP_NODUP_PATH "'";
    {
        const TwoByteRecord r = two_byte_record(std::size_t{64} << 20, 1);
        harness::write_file(dir.path / "list.txt", r.in);
        const std::size_t kib = peak_kib(dir, "sh -c 'cat list.txt | " + nodup + " -j 1 > out.txt'");
        EXPECT_LT(kib, 512u << 10);
        EXPECT_TRUE(harness::read_file(dir.path / "out.txt") == r.out);
    }
    std::string in, out;
    for (unsigned seed = 2; seed < 6; seed++) {
        const TwoByteRecord r = two_byte_record(std::size_t{16} << 20, seed);
        in += r.in;
        out += r.out;
    }
    harness::write_file(dir.path / "list.txt", in);
    const std::size_t alone = peak_kib(dir, nodup + " -j 1 -o out.txt list.txt");
    EXPECT_TRUE(harness::read_file(dir.path / "out.txt") == out);
    const std::size_t four = peak_kib(dir, nodup + " -j 4 -o out.txt list.txt");
    EXPECT_TRUE(harness::read_file(dir.path / "out.txt") == out);
    EXPECT_LE(four, alone * 3 / 2) << "-j 1: " << alone << " KiB, -j 4: " << four << " KiB";
}

}  // namespace
