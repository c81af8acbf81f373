#include "harness.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using harness::check;
using harness::repeat;

namespace {

const std::string compact = NODUP_COMPACT_PATH;

void check_rows(const std::vector<harness::Row>& rows)
{
    harness::check_rows(compact, rows);
}

}  // namespace

// Rows of its own; those it shares with every program are in the table of
// the rule.
TEST(Compact, RewritesInPlace)
{
    using namespace std::string_literals;
    check_rows({
        {"every candidate equal", "a;b;c;z;z;z;z;\n", "a;b;c;z;;;;\n"},
        {"two-byte field", "a;b;c;xx;xx;\n", "a;b;c;xx;;\n"},
        {"prefixes", "a;b;c;ab;a;ab;b;a;\n", "a;b;c;ab;a;;b;;\n"},
        {"empty field between", "a;b;c;d;;d;\n", "a;b;c;d;;;\n"},
        {"shorter record after a longer one", "a;b;c;dddd;dddd;\ne;f;\n", "a;b;c;dddd;;\ne;f;\n"},
        {"NUL ends the record", "a;b\0c;d;\n"s, "a;b\n"},
        {"NUL after the candidates", "a;b;c;d;d;\0d;\n"s, "a;b;c;d;;\n"},
        {"NUL in a candidate", "a;b;c;d;dx\0;d;\n"s, "a;b;c;d;dx\n"},
        {"NUL first", "\0a;b;c;d;d;\n"s, "\n"},
        {"bytes above 0x7F", "a;b;c;\xE9;i;\xE9;\xE9i;\x80;\xFF;\x80;\xE9i;\n", "a;b;c;\xE9;i;;\xE9i;\x80;\xFF;;;\n"},
        // what a longer record left in the buffer lies beyond the record end
        {"stale bytes after the record end", "a;b;c;q;r;q;r;q;r;\na;b;c;q;\na;b;c;r;r\n",
         "a;b;c;q;r;;;;;\na;b;c;q;\na;b;c;r;r\n"},
    });
}

// Bytes after the last separator of a record with three or more separators
// are written back unchanged and never compared.
TEST(Compact, TailAfterTheFieldsIsKept)
{
    check_rows({
        {"tail like a repeated field", "a;b;c;d;d;d\n", "a;b;c;d;;d\n"},
        {"tail after the leading fields", "a;b;c;x\n", "a;b;c;x\n"},
        {"CR alone after the leading fields", "a;b;c;\r\n", "a;b;c;\r\n"},
        {"tail in a record without LF", "a;b;c;q;q;tail", "a;b;c;q;;tail\n"},
        {"tail moves left with the fields", "a;b;c;" + repeat("w;", 50) + "end\n",
         "a;b;c;w;" + repeat(";", 49) + "end\n"},
    });
}

// Seed records shifted across the alignments and placed both at the start
// of the line buffer and against its end (a record of 65535 bytes).
static std::pair<std::string, std::string> alignment_rows()
{
    const std::vector<std::pair<std::string, std::string>> seeds = {
        {";b;c;q;q;q;", ";b;c;q;;;"},
        {";b;c;ab;a;ab;b;a;", ";b;c;ab;a;;b;;"},
        {";b;c;abcdefg;abcdefgh;abcdefghi;abcdefgh;abcdefg;abcdefghi;x;", ";b;c;abcdefg;abcdefgh;abcdefghi;;;;x;"},
        {";b;c;" + repeat("p", 20) + ";" + repeat("p", 19) + ";" + repeat("p", 20) + ";;p;p;",
         ";b;c;" + repeat("p", 20) + ";" + repeat("p", 19) + ";;;p;;"},
        {";b;c;d;;d;e;e;d;e;", ";b;c;d;;;e;;;;"},
        {";b;c;d;d;tail", ";b;c;d;;tail"},
    };
    std::string list, expected;
    for (const auto& [seed, out] : seeds) {
        for (std::size_t shift = 0; shift < 16; shift++) {
            list += repeat("k", shift) + seed + "\n";
            expected += repeat("k", shift) + out + "\n";
            const std::string lead = repeat("k", 65535 - shift - seed.size());
            list += lead + seed + repeat("z", shift) + "\n";
            expected += lead + out + repeat("z", shift) + "\n";
        }
    }
    return {list, expected};
}

// The scans go many bytes at a time: every seed record at every alignment,
// at the start of the buffer and against its end, comes out the same.
// The scans take a 32-byte path where the processor has AVX2 and a 16-byte
// one where it has not: the tests of the scans run on this processor and on
// an emulated one without AVX2 (qemu-x86_64, Debian's qemu-user).
class CompactOnCpu : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (std::string(GetParam()) == "this")
            return;
        if (const std::string reason = harness::emulation_unavailable(); !reason.empty())
            GTEST_SKIP() << reason;
        program = harness::on_cpu(compact, dir, GetParam());
    }
    harness::TempDir dir{"nodup-compact-cpu"};
    std::string program = compact;
};

TEST_P(CompactOnCpu, EveryAlignment)
{
    const auto [list, expected] = alignment_rows();
    check(program, list, {expected});
}

// A candidate field almost as long as the line buffer: the scan for its
// repeats cannot take vector loads, and the fields after it still count.
TEST(Compact, CandidateNearlyAsLongAsTheBuffer)
{
    const std::string huge = repeat("x", 65500);
    check_rows({
        {"huge field, then a repeat", "a;b;c;" + huge + ";y;y;\n", "a;b;c;" + huge + ";y;;\n"},
        {"repeat, then huge field", "a;b;c;y;y;" + huge + ";y;\n", "a;b;c;y;;" + huge + ";;\n"},
        {"huge field ends the record", "a;b;c;y;y;" + repeat("x", 65520) + ";\n",
         "a;b;c;y;;" + repeat("x", 65520) + ";\n"},
    });
}

// Runs of empty fields are skipped sixteen bytes at a time, also right
// after a compaction has moved the record end left over bytes that were
// separators: the skip stops at the new end.
TEST(Compact, EmptyFieldsAfterCompaction)
{
    const std::string run = repeat(";", 40), field = repeat("f", 20);
    check_rows({
        {"repeat, then separators", "a;b;c;x;x;" + run + "\n", "a;b;c;x;;" + run + "\n"},
        {"long repeats, then separators", "a;b;c;" + field + ";" + field + ";" + run + field + ";\n",
         "a;b;c;" + field + ";;" + run + ";\n"},
        {"separators between repeats", "a;b;c;" + run + "x;" + run + "x;y;" + run + "y;\n",
         "a;b;c;" + run + "x;" + run + ";y;" + run + ";\n"},
        {"a tail after the separators", "a;b;c;x;x;" + run + "tail\n", "a;b;c;x;;" + run + "tail\n"},
    });
}

// Fields whose lengths lie about the sixteen-byte pieces that candidates are
// compared in, each beside near misses that pass the first look at a start
// (the same first byte, the same byte at the field's last position): one
// byte different inside, at a piece boundary, or a field one byte longer.
// Each record repeats them in turn, at the start of the buffer and against
// its end.
static std::string piece_boundary_list()
{
    std::string list;
    for (const std::size_t n : {2, 3, 15, 16, 17, 18, 31, 32, 33, 47, 48, 49}) {
        std::string field(n, 'b');
        field.front() = 'a';
        field.back() = 'c';
        std::vector<std::string> near = {field + "c", field.substr(0, n - 2) + "c"};
        for (const std::size_t at : {std::size_t{1}, std::size_t{15}, std::size_t{16}, n - 2})
            if (at > 0 && at < n - 1) {
                std::string other = field;
                other[at] = 'x';
                near.push_back(other);
            }
        std::string fields;
        for (std::size_t i = 0; i < near.size(); i++)
            fields += field + ";" + near[i] + ";" + near[(i + 1) % near.size()] + ";";
        fields += field + ";";
        list += "k;k;k;" + fields + "\n";
        list += repeat("k", 65535 - 5 - fields.size()) + ";k;k;" + fields + "\n";
    }
    return list;
}

TEST_P(CompactOnCpu, CandidatesAboutThePieceBoundaries)
{
    const std::string list = piece_boundary_list();
    check(program, list, {harness::blank_repeats(list)});
}

INSTANTIATE_TEST_SUITE_P(Cpu, CompactOnCpu, ::testing::Values("this", "Nehalem"),
                         [](const auto& info) { return std::string(info.param); });
