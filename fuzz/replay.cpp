// Every file of fuzz/corpus as list.txt for every program: no program may
// end by a signal (a sanitizer report, in a sanitizer build, also fails the
// run), and each ends with a status it documents for a list.txt that opens
// and a nodup.txt that can be written: 0, or
//  - nodup-rawscan and nodup-rawhash: 255 (a record longer than the 64 KiB
//    block, or a NUL byte), with nothing on standard error;
//  - nodup-sortindex, nodup-hashset and nodup-compact: 1 with their
//    message, for a line of 65536 bytes or more.
// The nodup filter, where the build has it, reads every file of the corpus
// as a FILE operand, through standard input and into -o FILE, on one thread
// and on three, in chunks of one byte, of seven and whole: it ends with
// status 0, says nothing and writes exactly what the model of the rule gives.
#include "harness.hpp"
#include "programs.hpp"
#ifdef NODUP_NODUP_PATH
#include "nodup_run.hpp"
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const too_long = "line probably too long (please extend buffer size)\n";

// The other status a program may end with, or 0, and what it then writes to
// standard error.
struct Failure {
    int status;
    const char* text;
};

Failure failure_of(const programs::Program& program)
{
    if (program.is & programs::raw)
        return {255, ""};
    if (program.is & programs::linebuffer)
        return {1, too_long};
    return {0, ""};
}

struct Input {
    std::string name;
    std::string list;
};

// The corpus, and a line too long for the 65536-byte tools and the raw
// tools' block, which the corpus, being small, leaves out.
std::vector<Input> inputs()
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(NODUP_FUZZ_CORPUS))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<Input> all;
    for (const fs::path& file : files) {
        std::ifstream f(file, std::ios::binary);
        all.push_back({file.filename().string(),
                       std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>())});
    }
    all.push_back({"a line of 65600 bytes", "k;k;k;a;a;" + std::string(65588, 'x') + ";\n"});
    return all;
}

class Corpus : public testing::TestWithParam<programs::Program> {};

}  // namespace

TEST_P(Corpus, EndsWithADocumentedStatus)
{
    const programs::Program& program = GetParam();
    const Failure failure = failure_of(program);
    const auto all = inputs();
    ASSERT_GE(all.size(), 10u);
    for (const Input& input : all) {
        const harness::Result r = harness::run(program.path, input.list);
        const std::string& what = input.name;
        EXPECT_FALSE(r.timed_out) << what;
        if (r.status == 0) {
            EXPECT_EQ(r.err, "") << what;
        } else {
            EXPECT_NE(failure.status, 0) << what << ": status " << r.status << "\n" << r.err;
            EXPECT_EQ(r.status, failure.status) << what << "\n" << r.err;
            EXPECT_EQ(r.err, failure.text) << what;
        }
        EXPECT_TRUE(r.created) << what;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_TRUE(r.strays.empty()) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Corpus, testing::ValuesIn(programs::every()), [](const auto& info) {
    std::string name = fs::path(info.param.path).filename().string().substr(6);  // past "nodup-"
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

#ifdef NODUP_NODUP_PATH

TEST(NodupFilterCorpus, MatchesModel)
{
    enum class Way { operand, standard_input, output_file };
    const nodup_test::Dir dir;
    const auto all = inputs();
    ASSERT_GE(all.size(), 10u);
    for (const Input& input : all) {
        dir.write("list.txt", input.list);
        const std::string expected = nodup_test::model(input.list);
        for (const char* jobs : {"1", "3"})
            for (const char* chunk : {"1", "7", "1048576"})
                for (const Way way : {Way::operand, Way::standard_input, Way::output_file}) {
                    std::vector<std::string> args{"-j", jobs};
                    if (way == Way::output_file)
                        args.insert(args.end(), {"-o", "nodup.txt"});
                    if (way != Way::standard_input)
                        args.push_back("list.txt");
                    const std::vector<std::string> env{std::string("NODUP_TEST_CHUNK_SIZE=") + chunk};
                    const nodup_test::Ran r = nodup_test::run(
                        NODUP_NODUP_PATH, dir,
                        {args, way == Way::standard_input ? std::optional(input.list) : std::nullopt, env});
                    const std::string what = input.name + ", -j " + jobs + ", chunks of " + chunk + " bytes, " +
                                             (way == Way::operand          ? "FILE"
                                              : way == Way::standard_input ? "standard input"
                                                                           : "-o FILE");
                    EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
                    EXPECT_EQ(r.err, "") << what;
                    EXPECT_TRUE((way == Way::output_file ? dir.read("nodup.txt") : r.out) == expected) << what;
                    EXPECT_TRUE(way != Way::output_file || r.out.empty()) << what;
                }
    }
}

// Each file as CSV, strict and lazy, and as TSV, against the model of those
// formats: the output, the status and the message of a fault.
TEST(NodupFilterCorpus, DelimitedMatchesModel)
{
    const nodup_test::Dir dir;
    const auto all = inputs();
    for (const Input& input : all) {
        dir.write("list.txt", input.list);
        for (const char* format : {"--csv", "--lazy-quotes", "--tsv"}) {
            harness::Model how;
            const bool csv = std::string(format) != "--tsv";
            how.format = csv ? harness::Model::Format::csv : harness::Model::Format::tsv;
            how.leading = 0;
            how.lazy = std::string(format) == "--lazy-quotes";
            how.separator = csv ? ',' : '\t';
            for (const char* jobs : {"1", "3"})
                for (const char* chunk : {"1", "7", "1048576"})
                    for (const bool piped : {false, true}) {
                        std::vector<std::string> args{"-j", jobs, "-k", "0", csv ? "--csv" : "--tsv"};
                        if (how.lazy)
                            args.push_back("--lazy-quotes");
                        if (!piped)
                            args.push_back("list.txt");
                        const harness::Modelled expected =
                            harness::blank_repeats({{piped ? "standard input" : "list.txt", input.list}}, how);
                        const nodup_test::Ran r = nodup_test::run(NODUP_NODUP_PATH, dir,
                                                                  {args,
                                                                   piped ? std::optional(input.list) : std::nullopt,
                                                                   {std::string("NODUP_TEST_CHUNK_SIZE=") + chunk}});
                        const std::string what = input.name + " " + format + ", -j " + jobs + ", chunks of " + chunk +
                                                 " bytes" + (piped ? ", standard input" : "");
                        EXPECT_EQ(r.status, expected.status) << what << "\n" << r.err;
                        EXPECT_EQ(r.err, expected.err) << what;
                        EXPECT_TRUE(r.out == expected.out) << what;
                    }
        }
    }
}

#endif
