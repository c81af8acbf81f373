// nodup --part K/N as a user sees it: each part its own run of the real
// binary on the same FILEs; the parts, put one after another, are the whole
// run's output, and each part is the range that split -n l/K/N cuts.
#include "harness.hpp"
#include "nodup_run.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

using nodup_test::Dir;
using nodup_test::Ran;

namespace {

using namespace std::string_literals;

const std::string nodup = NODUP_NODUP_PATH;

// The files of one case, in the order given on the command line.
struct Files {
    const char* what;
    std::vector<std::string> contents;
};

std::string joined(const std::vector<std::string>& pieces)
{
    std::string all;
    for (const std::string& p : pieces)
        all += p;
    return all;
}

std::vector<Files> cases()
{
    std::string records;
    for (unsigned seed = 1; records.size() < 300000; seed++)
        records += nodup_test::random_list(seed, 60) + "\n";
    std::string crlf;
    for (int i = 0; i < 3000; i++) {
        const std::string x = std::to_string(i % 7);
        crlf.append("r").append(std::to_string(i)).append(";d;n;x").append(x).append(";y;x").append(x).append(";\r\n");
    }
    crlf += "last;d;n;q;q;";  // no LF
    return {
        {"random records", {records}},
        {"CR LF, the last line without LF", {crlf}},
        {"NUL and 0xFF",
         {"a;b;c;\0;\0;\xff;\xff;\n"s
          "\xff;\0;\0;\0;\0;\0\n"s
          "x;y;z;\0\xff;\0\xff;\n"s}},
        {"one line longer than the parts", {"a;b;c;" + std::string(5000, 'x') + ";" + std::string(5000, 'x') + ";\n"}},
        {"no LF at all", {"a;b;c;d;d;e;e;f"}},
        {"empty lines only", {"\n\n\n\n\n\n\n"}},
        {"an empty file", {""}},
        {"one byte", {"x"}},
        {"records across three files", {"a;b;c;d;d;\nk;k;k;q;", "q;q;\nz;z;z;1;1;\n1;2;3;", "x;x;\n"}},
        {"empty files between", {"", "a;b;c;d;d;\n", "", "", "e;f;g;h;h;\n", ""}},
    };
}

Ran run_part(const Dir& dir, std::size_t files, const std::string& part, std::vector<std::string> args = {},
             std::vector<std::string> env = {})
{
    args.push_back("--part");
    args.push_back(part);
    for (std::size_t i = 0; i < files; i++)
        args.push_back("in" + std::to_string(i));
    return nodup_test::run(nodup, dir, nodup_test::Call{args, std::nullopt, std::move(env)});
}

// Every part a run of its own, on every case, for N = 1 to 17 and more,
// with one thread and three, mapped and read (files under a chunk are read;
// NODUP_TEST_CHUNK_SIZE, in turn from N to N, maps every one of them, in
// chunks of one byte or a hundred): the parts put together are the model's
// output of the whole.
TEST(NodupFilterPart, PartsPutTogetherAreTheWhole)
{
    for (const Files& f : cases()) {
        Dir dir;
        for (std::size_t i = 0; i < f.contents.size(); i++)
            dir.write("in" + std::to_string(i), f.contents[i]);
        const std::string whole = nodup_test::model(joined(f.contents));
        const char* const chunks[] = {"", "NODUP_TEST_CHUNK_SIZE=1", "NODUP_TEST_CHUNK_SIZE=100"};
        unsigned turn = 0;
        for (unsigned n : {1u, 2u, 3u, 4u, 5u, 7u, 15u, 16u, 17u, 40u}) {
            for (const char* chunk : {chunks[turn++ % 3]}) {
                std::string together;
                for (unsigned k = 1; k <= n; k++) {
                    const std::string what =
                        std::string(f.what) + ", part " + std::to_string(k) + "/" + std::to_string(n) + " " + chunk;
                    const Ran r = run_part(dir, f.contents.size(), std::to_string(k) + "/" + std::to_string(n),
                                           {"-j", k % 2 ? "1" : "3"}, {chunk});
                    ASSERT_EQ(r.status, 0) << what << "\n" << r.err;
                    ASSERT_EQ(r.err, "") << what;
                    together += r.out;
                }
                ASSERT_TRUE(together == whole) << f.what << ", N " << n << " " << chunk << "\n"
                                               << harness::difference(together, whole);
            }
        }
    }
}

// CSV, TSV and the header: the same, against one run of the whole.  The
// CSV has quoted LFs everywhere, so most cuts fall inside quotes and only a
// count of the quotes before them finds the record's end.
TEST(NodupFilterPart, DelimitedPartsPutTogetherAreTheWhole)
{
    std::string quoted = "id,a,b,c\r\n";
    for (int i = 0; i < 400; i++) {
        const std::string v = std::to_string(i % 5);
        quoted.append(std::to_string(i)).append(",\"x\n").append(v).append("\",\"x\n").append(v);
        quoted.append(i % 3 ? "\",plain," : "\",\"q\"\"\n\",").append(i % 4 ? "\"\"" : "plain").append("\r\n");
    }
    std::string tsv;
    for (int i = 0; i < 400; i++)
        tsv.append(std::to_string(i)).append("\t\"x\t\"x\t").append(std::to_string(i % 3)).append("\n");
    std::string stray;  // quotes inside unquoted fields: content to lazy reading
    for (int i = 0; i < 300; i++)
        stray.append(std::to_string(i)).append(",a\"b,a\"b,\"c\nd\",\"c\nd\"\n");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> contents;
    };
    const std::vector<Case> rows = {
        {"CSV with quoted LFs", {"--csv", "-k", "1"}, {quoted}},
        {"CSV with a BOM and a header", {"--csv", "--header"}, {"\xef\xbb\xbf" + quoted}},
        {"CSV, two FILEs, each with its header", {"--csv", "--header=2", "-k", "0"}, {quoted, quoted + "1,2,2"}},
        {"CSV, a last record without LF inside a FILE", {"--csv", "-k", "0"}, {"a,a,\"b\nb\"", "c,c\n", "\"d\nd\",e"}},
        {"lazy CSV with stray quotes", {"--csv", "--lazy-quotes", "-k", "1"}, {stray}},
        {"TSV", {"--tsv", "-k", "1", "--header=3"}, {tsv, tsv}},
        {"list format with a header across FILEs", {"--header=5", "-k", "1"}, {"a;a;\nb;b;", ";\nc;c;\n", tsv}},
    };
    for (const Case& c : rows) {
        Dir dir;
        std::vector<std::string> names;
        for (std::size_t i = 0; i < c.contents.size(); i++) {
            names.push_back("in" + std::to_string(i));
            dir.write(names.back(), c.contents[i]);
        }
        std::vector<std::string> args = c.args;
        args.insert(args.end(), names.begin(), names.end());
        const Ran whole = nodup_test::run(nodup, dir, nodup_test::Call{args});
        ASSERT_EQ(whole.status, 0) << c.what << "\n" << whole.err;
        for (unsigned n : {2u, 3u, 7u, 15u, 16u, 100u}) {
            std::string together;
            for (unsigned k = 1; k <= n; k++) {
                std::vector<std::string> with_part = args;
                with_part.insert(with_part.begin(), {"--part", std::to_string(k) + "/" + std::to_string(n)});
                const Ran r = nodup_test::run(nodup, dir, nodup_test::Call{with_part});
                ASSERT_EQ(r.status, 0) << c.what << ", part " << k << "/" << n << "\n" << r.err;
                together += r.out;
            }
            ASSERT_TRUE(together == whole.out) << c.what << ", N " << n << "\n"
                                               << harness::difference(together, whole.out);
        }
    }
}

// A fault of strict CSV reading is told by the part that holds it, with the
// line the whole run names; the parts before it give the output before it.
TEST(NodupFilterPart, CsvFaultInItsPart)
{
    std::string csv;
    for (int i = 1; i <= 500; i++)
        csv.append(std::to_string(i)).append(i == 350 ? ",x\"y\n" : ",\"a\nb\",\"a\nb\"\n");
    Dir dir;
    dir.write("in.csv", csv);
    const Ran whole = nodup_test::run(nodup, dir, nodup_test::Call{{"--csv", "in.csv"}});
    ASSERT_EQ(whole.status, 1);
    EXPECT_EQ(whole.err, "nodup: in.csv:1048: quote inside an unquoted field\n");
    std::string before;
    bool told = false;
    for (unsigned k = 1; k <= 5 && !told; k++) {
        const Ran r =
            nodup_test::run(nodup, dir, nodup_test::Call{{"--csv", "--part", std::to_string(k) + "/5", "in.csv"}});
        before += r.out;
        told = r.status != 0;
        if (told) {
            EXPECT_EQ(k, 4u);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, whole.err);
            EXPECT_TRUE(before == whole.out) << harness::difference(before, whole.out);
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
        }
    }
    EXPECT_TRUE(told);
}

// With every field kept (-k past any record) the output is the input: each
// part is then exactly the bytes split -n l/K/N gives, and --stats counts
// only those bytes as read.
TEST(NodupFilterPart, CutsWhereSplitCuts)
{
    if (std::system("split --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "GNU split is not installed";
    for (const Files& f : cases()) {
        if (f.contents.size() != 1)
            continue;
        Dir dir;
        dir.write("in0", f.contents[0]);
        for (unsigned n : {1u, 2u, 3u, 7u, 15u, 40u}) {
            for (unsigned k = 1; k <= n; k++) {
                const std::string part = std::to_string(k) + "/" + std::to_string(n);
                const Ran split = nodup_test::shell(nodup, dir, "split -n l/" + part + " in0");
                ASSERT_EQ(split.status, 0) << split.err;
                const Ran r = run_part(dir, 1, part, {"-k", "99999999999999999999", "--stats"});
                const std::string what = std::string(f.what) + ", part " + part;
                EXPECT_EQ(r.status, 0) << what;
                EXPECT_TRUE(r.out == split.out) << what << "\n" << harness::difference(r.out, split.out);
                const std::string bytes = std::to_string(split.out.size());
                EXPECT_NE(r.err.find(" blanked, " + bytes + " bytes in, "), std::string::npos) << what << ": " << r.err;
            }
        }
    }
}

// -o FILE takes the part alone; an output that is one of the inputs is
// refused even when the part holds nothing of it.
TEST(NodupFilterPart, OutputFile)
{
    Dir dir;
    dir.write("in0", "a;b;c;d;d;\n");
    dir.write("in1", "e;f;g;h;h;\n");
    nodup_test::expect_output(run_part(dir, 2, "2/2", {"-o", "part"}), "", "-o part");
    EXPECT_EQ(dir.read("part"), "e;f;g;h;;\n");
    const Ran r = run_part(dir, 2, "2/2", {"-o", "in0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nodup: in0: is also an input\n");
    EXPECT_EQ(dir.read("in0"), "a;b;c;d;d;\n");
}

// A bad K/N, or an input that is not a regular file, is a usage error:
// status 2, nothing written.  A regular file on standard input is one.
TEST(NodupFilterPart, UsageErrors)
{
    const std::string usage = "Usage: nodup [OPTION]... [FILE]...\nTry 'nodup --help' for more information.\n";
    auto bad = [](const std::string& text) {
        return "nodup: invalid part '" + text + "' (K/N, the K-th of N parts: 1 <= K <= N)\n";
    };
    struct Row {
        std::string command;
        std::string err;
    };
    const std::vector<Row> rows = {
        {"$NODUP --part=0/3 list", bad("0/3")},
        {"$NODUP --part=4/3 list", bad("4/3")},
        {"$NODUP --part=0/0 list", bad("0/0")},
        {"$NODUP --part=3 list", bad("3")},
        {"$NODUP --part /3 list", bad("/3")},
        {"$NODUP --part=1/ list", bad("1/")},
        {"$NODUP --part -1/3 list", bad("-1/3")},
        {"$NODUP --part=1/3x list", bad("1/3x")},
        {"$NODUP --part ' 1/3' list", bad(" 1/3")},
        {"$NODUP --part=1/18446744073709551616 list", bad("1/18446744073709551616")},
        {"$NODUP --part", "nodup: option '--part' requires an argument\n"},
        {"cat list | $NODUP --part=1/2", "nodup: --part: standard input is not a regular file\n"},
        {"$NODUP --part=1/2 list - < /dev/null", "nodup: --part: standard input is not a regular file\n"},
        {"mkfifo fifo && $NODUP --part=1/2 fifo", "nodup: --part: fifo is not a regular file\n"},
        {"$NODUP --part=1/2 list /dev/null", "nodup: --part: /dev/null is not a regular file\n"},
    };
    for (const Row& row : rows) {
        Dir dir;
        dir.write("list", "a;b;c;d;d;\n");
        std::string command = row.command;
        command.replace(command.find("$NODUP"), 6, "$NODUP -o out");
        const Ran r = nodup_test::shell(nodup, dir, command);
        EXPECT_EQ(r.status, 2) << row.command;
        EXPECT_EQ(r.out, "") << row.command;
        EXPECT_EQ(r.err, row.err + usage) << row.command;
        EXPECT_FALSE(std::filesystem::exists(dir.at("out"))) << row.command;
    }
    Dir dir;
    dir.write("list", "a;b;c;d;d;\ne;f;g;h;h;\n");
    nodup_test::expect_output(nodup_test::shell(nodup, dir, "$NODUP --part=2/2 < list"), "e;f;g;h;;\n",
                              "standard input");
    nodup_test::expect_output(nodup_test::shell(nodup, dir, "(head -c 11 >/dev/null; $NODUP --part=1/1) < list"),
                              "e;f;g;h;;\n", "standard input read from its position on");
    const Ran missing = nodup_test::shell(nodup, dir, "$NODUP --part=1/2 none");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "nodup: none: No such file or directory\n");
}

}  // namespace
