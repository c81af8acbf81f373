// nodup --csv and --tsv (and the header of the list format) as a user sees
// them: the real binary, exact output bytes, exit status and standard error,
// against hand cases and against the model of the rule (harness::Model) in
// those formats, whose CSV reading is checked against Python's csv module.
#include "harness.hpp"
#include "nodup_run.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

using harness::Modelled;
using nodup_test::Call;
using nodup_test::Dir;
using nodup_test::Ran;
using Delimited = harness::Model;
using Format = harness::Model::Format;

namespace {

// Handed to the helpers as the program to run, so the tests below exercise a separate process and
// not linked-in functions.
const std::string nodup = NODUP_NODUP_PATH;

// Turns the model's settings into the options that ask the binary for the same behaviour, which
// lets one Delimited drive both sides of a comparison. -k is written out in every case, the rest
// only where they differ from the format's defaults: separated(';') becomes --csv -k 0 -s ";",
// while csv() gives just --csv -k 0. Callers may put -j in front or files behind.
std::vector<std::string> arguments(const Delimited& how)
{
    const bool is_csv = how.format == Format::csv;
    std::vector<std::string> args = {"-k", std::to_string(how.leading)};
    // The list format has no option of its own here; it is asked for by leaving out both --csv and
    // --tsv.
    if (how.format != Format::list)
        args.insert(args.begin(), is_csv ? "--csv" : "--tsv");
    // The format's own separator is ';' for a list, ',' for CSV and a tab for TSV. It is left out
    // when it matches, so that the binary's default gets tested instead of being overridden.
    if (how.separator != (how.format == Format::list ? ';' : is_csv ? ',' : '\t'))
        args.insert(args.end(), {"-s", std::string(1, how.separator)});
    if (how.lazy)
        args.push_back("--lazy-quotes");
    // Zero means no header and leaves the option out. The bare --header spelling is used in
    // SeveralFiles and Stats.
    if (how.header != 0)
        args.push_back("--header=" + std::to_string(how.header));
    return args;
}

// Non-fatal checks, so one failing run reports status, messages and output together. A wrong
// status prints the standard error with it, since that usually tells why.
void expect(const Ran& r, const Modelled& o, const std::string& what)
{
    EXPECT_EQ(r.status, o.status) << what << "\n" << r.err;
    EXPECT_EQ(r.err, o.err) << what;
    EXPECT_EQ(r.out, o.out) << what << "\n" << harness::difference(r.out, o.out);
}

// With the default keep of 0 the very first field already takes part in the comparison, which
// keeps the hand cases short.
Delimited csv(std::size_t keep = 0)
{
    Delimited how;
    how.format = Format::csv;
    how.leading = keep;
    how.separator = ',';
    return how;
}

// The only change from csv() is the flag that arguments() turns into --lazy-quotes.
Delimited lazy()
{
    Delimited how = csv();
    how.lazy = true;
    return how;
}

// Format and separator have to change together: with the comma left in place, arguments() would
// see a separator foreign to TSV and add -s.
Delimited tsv()
{
    Delimited how = csv();
    how.format = Format::tsv;
    how.separator = '\t';
    return how;
}

// The list format as nodup writes it: the tail kept, no line end added.
Delimited list(std::size_t keep = 0)
{
    // Format and separator stay at the model's defaults; the two flags set here describe how line
    // ends and the tail come out.
    Delimited how;
    how.tail_kept = true;
    how.lf_added = false;
    how.leading = keep;
    return how;
}

// Takes the settings by value, so it can wrap another builder, as in with_header(1, tsv()),
// without touching the original.
Delimited with_header(std::uint64_t n, Delimited how = csv())
{
    how.header = n;
    return how;
}

// CSV with another separator. A comma is then plain content, as the row for ';' shows with its
// field a,b.
Delimited separated(char c)
{
    Delimited how = csv();
    how.separator = c;
    return how;
}

// One hand case. A non-empty fault begins with the line number and implies exit status 1; out then
// holds what was written for the records before the faulty one.
struct Row {
    const char* what;
    Delimited how;
    std::string in;
    std::string out;
    std::string fault{};  // the message after "nodup: standard input:", if any
};

// Joined to the text with + and not written inside the same literal: a hex escape runs on over
// following hex digits, so "\xbf" directly followed by an a would be read as one escape.
const std::string bom = "\xef\xbb\xbf";

TEST(NodupDelimited, Table)
{
    const std::vector<Row> rows = {
        {"quoted separator", csv(), "a,\"a,b\",a,b\n", "a,\"a,b\",,b\n"},
        {"quoted equals unquoted", csv(), "x,\"x\",x\n", "x,,\n"},
        {"unquoted equals quoted", csv(), "\"x\",x\n", "\"x\",\n"},
        {"quoted LF", csv(), "\"a\nb\",c,\"a\nb\"\n", "\"a\nb\",c,\n"},
        {"quoted CR LF", csv(), "\"a\r\nb\",x,\"a\r\nb\"\r\n", "\"a\r\nb\",x,\r\n"},
        {"doubled quotes", csv(), "\"a\"\"b\",x,\"a\"\"b\",\"\"\"\"\n", "\"a\"\"b\",x,,\"\"\"\"\n"},
        {"empty values stay as they are", csv(), "\"\",x,\"\",,x,\n", "\"\",x,\"\",,,\n"},
        {"the last field is compared", csv(), "a,b,a\n", "a,b,\n"},
        {"CR LF: the CR is the line end's", csv(), "a,b,a\r\n", "a,b,\r\n"},
        {"CR LF after a quoted field", csv(), "a,\"a\"\r\n", "a,\r\n"},
        {"a CR elsewhere is content", csv(), "a\r,a,a\r\n", "a\r,a,\r\n"},
        {"quoted CR before the line end", csv(), "\"a\r\",a\r,\"a\r\"\n", "\"a\r\",,\n"},
        {"no line end at the end", csv(), "a,a", "a,"},
        {"no line end: a last CR is the line end's", csv(), "a,a\r", "a,\r"},
        {"no line end: a last CR after a quote", csv(), "a,\"a\"\r", "a,\r"},
        {"records apart", csv(), "a,a\na,b\n", "a,\na,b\n"},
        {"empty lines", csv(), "\n\r\n\n", "\n\r\n\n"},
        {"empty input", csv(), "", ""},
        {"BOM passes, not part of the value", csv(), bom + "a,a\n", bom + "a,\n"},
        {"quote after the BOM opens a field", csv(), bom + "\"a,b\",a,b\n", bom + "\"a,b\",a,b\n"},
        {"BOM alone", csv(), bom, bom},
        {"BOM only at the start", csv(), "x\n" + bom + "a,a\n", "x\n" + bom + "a,a\n"},
        {"default -k 3", csv(3), "k,k,k,k,k\n", "k,k,k,k,\n"},
        {"-k counts fields as read", csv(1), "\"a,b\",a,a\n", "\"a,b\",a,\n"},
        {"-k past the fields", csv(9), "a,a,a\n", "a,a,a\n"},
        {"--header=1", with_header(1), "a,a\na,a\n", "a,a\na,\n"},
        {"--header=2", with_header(2), "a,a\n\"b\nc\",\"b\nc\"\na,a\n", "a,a\n\"b\nc\",\"b\nc\"\na,\n"},
        {"--header past the records", with_header(5), "a,a\n", "a,a\n"},
        {"-s ';'", separated(';'), "a;\"a;b\";a;a,b\n", "a;\"a;b\";;a,b\n"},
        {"-s '\\t' in CSV", separated('\t'), "\"a\tb\"\ta\tb\t\"a\tb\"\n", "\"a\tb\"\ta\tb\t\n"},
        {"quote inside an unquoted field", csv(), "a,b\nc,d\"e\nf\n", "a,b\n", "2: quote inside an unquoted field"},
        {"quote ending an unquoted field", csv(), "ab\"\n", "", "1: quote inside an unquoted field"},
        {"byte after a closing quote", csv(), "a\n\"b\"c,d\n", "a\n", "2: unexpected byte after a closing quote"},
        {"space after a closing quote", csv(), "\"a\" ,b\n", "", "1: unexpected byte after a closing quote"},
        {"CR after a closing quote, no LF", csv(), "\"a\"\rx", "", "1: unexpected byte after a closing quote"},
        {"CR CR LF after a closing quote", csv(), "x\n\"a\"\r\r\n", "x\n", "2: unexpected byte after a closing quote"},
        {"end inside a quoted field", csv(), "a\nb,\"c\nd\n", "a\n", "2: end of file inside a quoted field"},
        {"a lone quote at the end", csv(), "a,b\n\"", "a,b\n", "2: end of file inside a quoted field"},
        {"the line where the record starts", csv(), "\"a\nb\",x\n\"c\nd\"e\n", "\"a\nb\",x\n",
         "3: unexpected byte after a closing quote"},
        {"the first fault of a record", csv(), "\"a\"b,c\"d\n", "", "1: unexpected byte after a closing quote"},
        {"a fault in the header", with_header(1), "a\"b\nc,c\n", "", "1: quote inside an unquoted field"},
        {"lazy: quote inside an unquoted field", lazy(), "a\"b,a\"b\n", "a\"b,\n"},
        {"lazy: text after a closing quote", lazy(), "\"d\"e,de\n", "\"d\"e,\n"},
        {"lazy: quotes after the text are content", lazy(), "\"a\"b\"c,ab\"c\n", "\"a\"b\"c,\n"},
        {"lazy: doubled quote, then text", lazy(), "\"a\"\"\"b,a\"b\n", "\"a\"\"\"b,\n"},
        {"lazy: a quote opening no field keeps no separator", lazy(), "a\"b,c\",c\"\n", "a\"b,c\",\n"},
        {"lazy: CR after a closing quote", lazy(), "\"a\"\rb,a\rb\n", "\"a\"\rb,\n"},
        {"lazy: the end inside quotes", lazy(), "x\n\"a,a\n", "x\n", "2: end of file inside a quoted field"},
        {"TSV: the last field is compared", tsv(), "a\tb\ta\r\n", "a\tb\t\r\n"},
        {"TSV: quotes are content", tsv(), "\"a\"\ta\t\"a\"\n", "\"a\"\ta\t\n"},
        {"TSV: a quoted tab separates", tsv(), "\"a\tb\"\t\"a\tb\"\n", "\"a\tb\"\t\t\n"},
        {"TSV: a quote at the end of the input", tsv(), "a\t\"", "a\t\""},
        {"TSV: BOM", tsv(), bom + "a\ta\n", bom + "a\t\n"},
        {"TSV: --header", with_header(1, tsv()), "a\ta\na\ta\n", "a\ta\na\t\n"},
        {"list: --header=1", with_header(1, list()), "a;a;\na;a;\n", "a;a;\na;;\n"},
        {"list: --header=2, a tail", with_header(2, list()), "a;a;x\nb;b;\"\na;a;a\n", "a;a;x\nb;b;\"\na;;a\n"},
        {"list: --header past the records", with_header(3, list(1)), "a;b;b;\n", "a;b;b;\n"},
    };
    for (const Row& row : rows) {
        // Builds the full message around the row's text, for example "nodup: standard input:2:
        // quote inside an unquoted field" with a line end.
        Modelled expected{row.out, row.fault.empty() ? "" : "nodup: standard input:" + row.fault + "\n",
                          row.fault.empty() ? 0 : 1};
        // The model is held to the hand cases as well, because the random tests further down have
        // no other source of expected output.
        const Modelled modelled = harness::blank_repeats({{"standard input", row.in}}, row.how);
        EXPECT_EQ(modelled.out, expected.out) << "model: " << row.what;
        EXPECT_EQ(modelled.err, expected.err) << "model: " << row.what;
        // One byte per chunk cuts inside quotes, between CR and LF and within the BOM; 1048576 is
        // larger than any row, so nothing is cut. The result must not depend on either setting.
        for (const char* jobs : {"1", "3"}) {
            for (const char* chunk : {"1", "1048576"}) {
                std::vector<std::string> args = arguments(row.how);
                args.insert(args.begin(), {"-j", jobs});
                Dir dir;
                const Ran r =
                    nodup_test::run(nodup, dir, Call{args, row.in, {"NODUP_TEST_CHUNK_SIZE=" + std::string(chunk)}});
                expect(r, expected, std::string(row.what) + " -j " + jobs + " chunk " + chunk);
            }
        }
        // Repeated into a run of some hundred bytes, which takes the
        // kernel's way of usual records (shorter runs only its steps).
        if (row.fault.empty() && row.how.header == 0 && !row.in.starts_with(bom) && row.in.ends_with('\n')) {
            // Copies can be strung together because records are independent. The condition above
            // keeps out rows where that fails: a fault would stop at the first copy, a header or
            // BOM counts only at the start, and without a final LF two copies would merge into one
            // record. It also excludes the empty input, with which the loop below would not end.
            std::string in, out;
            // The quoted-equals-unquoted row, x,"x",x with its LF, is 8 bytes, so it is repeated
            // 50 times, and the expected output is 50 times x,, with its LF.
            while (in.size() < 400) {
                in += row.in;
                out += row.out;
            }
            Dir dir;
            std::vector<std::string> args = arguments(row.how);
            expect(nodup_test::run(nodup, dir, Call{args, in}), Modelled{out, "", 0},
                   std::string(row.what) + ", repeated");
        }
    }
}

// Each FILE is a document of its own: its own BOM and header, its last
// record ending at its end; a fault names its FILE and line.
TEST(NodupDelimited, SeveralFiles)
{
    // a.csv lacks a final line end and b.csv has quoted line ends, so a reader that treated the
    // files as one stream would join records or miscount lines.
    Dir dir;
    dir.write("a.csv", bom + "h,h\nx,x");
    dir.write("b.csv", "h,h\n\"y\n\",\"y\n\"\n");
    dir.write("c.csv", "h\n\"open,open\n");
    dir.write("empty.csv", "");
    // Both h,h lines survive because each file has its own header. The x, is followed directly by
    // h,h: no line end is added between files, and empty.csv contributes nothing.
    const std::string both = bom + "h,h\nx," + "h,h\n\"y\n\",\n";
    for (const char* jobs : {"1", "2", "7"}) {
        const std::string what = std::string("-j ") + jobs;
        nodup_test::expect_output(
            nodup_test::run(nodup, dir, Call{{"-j", jobs, "--csv", "-k0", "--header", "a.csv", "empty.csv", "b.csv"}}),
            both, what);
        // Standard input named by "-" is a document like the others: its h,h is a header again and
        // z,z loses its second field.
        nodup_test::expect_output(
            nodup_test::run(nodup, dir, Call{{"-j", jobs, "--csv", "-k0", "--header", "a.csv", "-"}, "h,h\nz,z\n"}),
            bom + "h,h\nx,h,h\nz,\n", what + " stdin");
        // Without --header the h,h lines are ordinary records and become h, here. What precedes
        // the fault is still written to standard output: both good files and the first record of
        // c.csv.
        const Ran bad = nodup_test::run(nodup, dir, Call{{"-j", jobs, "--csv", "-k0", "a.csv", "b.csv", "c.csv"}});
        EXPECT_EQ(bad.status, 1) << what;
        EXPECT_EQ(bad.err, "nodup: c.csv:2: end of file inside a quoted field\n") << what;
        EXPECT_EQ(bad.out, bom + "h,\nx," + "h,\n\"y\n\",\n" + "h\n") << what;
        // the old output stays, and no temporary is left
        dir.write("out.csv", "old\n");
        // The fault lies in the second file, so output for a.csv may already have been produced by
        // the time it is found; out.csv must still keep its old text.
        const Ran to_file = nodup_test::run(nodup, dir, Call{{"-j", jobs, "--csv", "-o", "out.csv", "a.csv", "c.csv"}});
        EXPECT_EQ(to_file.status, 1) << what;
        EXPECT_EQ(to_file.err, "nodup: c.csv:2: end of file inside a quoted field\n") << what;
        EXPECT_EQ(dir.read("out.csv"), "old\n") << what;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.csv", "b.csv", "c.csv", "empty.csv", "out.csv"})) << what;
    }
}

TEST(NodupDelimited, UsageErrors)
{
    // Lazy quotes without CSV, two formats at once, a quote as separator, header counts that are
    // not plain numbers, and a value for a flag that takes none.
    const std::vector<std::vector<std::string>> calls = {
        {"--lazy-quotes"},  {"--tsv", "--lazy-quotes"},
        {"--csv", "--tsv"}, {"--csv", "-s", "\""},
        {"--header=x"},     {"--header=-1"},
        {"--csv=1"},
    };
    for (const auto& args : calls) {
        Dir dir;
        const Ran r = nodup_test::run(nodup, dir, Call{args, ""});
        // Status 2 sets a wrong call apart from faulty input, which gives 1.
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        // Looks only for the hint, so the wording of the message before it can change freely.
        EXPECT_NE(r.err.find("Try 'nodup --help'"), std::string::npos) << args[0] << r.err;
    }
}

// A quote put at a random place makes a fault or changes the reading; the
// model says which.
std::string with_quote(std::string in, unsigned seed)
{
    // An empty input is passed through, since a remainder by zero is undefined. Otherwise the
    // index runs from 0 to size - 1, so the quote goes before an existing byte and not at the very
    // end. The generator is seeded, so a failing seed can be run again with the same text.
    if (!in.empty())
        in.insert(in.begin() + static_cast<std::ptrdiff_t>(std::mt19937(seed)() % in.size()), '"');
    return in;
}

// The filter against the model on random input in every way of feeding it,
// at chunk sizes down to one byte and with quoted fields of some hundred
// bytes holding LFs, so that the reader's cuts fall inside quotes.
TEST(NodupDelimited, MatchesModel)
{
    const char* chunks[] = {"1", "7", "64", "1000", "65536"};
    // The settings come from remainders of the seed, so the seed in a failure message is enough to
    // rebuild the case. Seed 7, for instance, gives csv(3), separator ';', a stray quote, 2 jobs
    // and chunks of 64 bytes.
    for (unsigned seed = 1; seed <= 30; seed++) {
        Delimited how = seed % 3 == 0 ? tsv() : seed % 3 == 1 ? csv(seed % 4) : lazy();
        // Seeds 5, 10, 20 and 25 get two, one, two and one header records; for 15 and 30 the
        // remainder is 0, which means no header.
        if (seed % 5 == 0)
            how.header = seed % 3;
        if (seed % 7 == 0)
            how.separator = ';';
        std::string in = harness::random_csv(seed, 80, how.separator, how.lazy, seed % 2 == 0);
        // In TSV a quote is content, so there this alters a value; in CSV it may cause a fault or
        // merge fields.
        if (seed % 4 == 3)
            in = with_quote(in, seed);
        // Tied to the same remainder as the format: TSV runs with 1 job, strict CSV with 2 and
        // lazy CSV with 7.
        const std::string jobs = std::to_string(seed % 3 == 0 ? 1 : seed % 3 == 1 ? 2 : 7);
        const std::string chunk = chunks[seed % 5];
        // the kernel of the widest vectors here, and every fourth seed the portable one
        const std::vector<std::string> env = {"NODUP_TEST_CHUNK_SIZE=" + chunk,
                                              seed % 4 == 0 ? "NODUP_TEST_SCAN=portable" : "NODUP_TEST_SCAN=avx512"};
        const std::string what = "seed " + std::to_string(seed) + " -j " + jobs + " chunk " + chunk + " " + env[1];
        std::vector<std::string> args = arguments(how);
        args.insert(args.begin(), {"-j", jobs});
        // Returns a copy with the extra arguments at the end, so args can be reused by the calls
        // below.
        auto with = [&](std::vector<std::string> more) {
            std::vector<std::string> all = args;
            all.insert(all.end(), more.begin(), more.end());
            return all;
        };

        Dir dir;
        expect(nodup_test::run(nodup, dir, Call{args, in, env}), harness::blank_repeats({{"standard input", in}}, how),
               what + " stdin");
        dir.write("in.csv", in);
        // The model is told the name the binary will see, because the name is part of a fault's
        // message.
        const Modelled alone = harness::blank_repeats({{"in.csv", in}}, how);
        expect(nodup_test::run(nodup, dir, Call{with({"in.csv"}), std::nullopt, env}), alone, what + " file");
        // Cuts at an arbitrary byte, possibly inside quotes, in which case the first file ends in
        // a fault that the model predicts too. An input of 100 bytes with seed 3 splits into 53
        // and 47; if the cut lies past the end, the second file is empty.
        const std::size_t cut = in.size() / 2 + seed;
        const std::string first = in.substr(0, std::min(cut, in.size())), second = in.substr(first.size());
        dir.write("a.csv", first);
        dir.write("b.csv", second);
        expect(nodup_test::run(nodup, dir, Call{with({"a.csv", "b.csv"}), std::nullopt, env}),
               harness::blank_repeats({{"a.csv", first}, {"b.csv", second}}, how), what + " several files");
        expect(nodup_test::run(nodup, dir, Call{with({"a.csv", "-"}), second, env}),
               harness::blank_repeats({{"a.csv", first}, {"standard input", second}}, how), what + " file and stdin");
        // With -o the standard output must stay empty, while messages and status match the run
        // without it.
        const Ran to_file = nodup_test::run(nodup, dir, Call{with({"-o", "out.csv", "in.csv"}), std::nullopt, env});
        expect(to_file, {"", alone.err, alone.status}, what + " -o");
        // The file is compared only after success, as a fault leaves no new output to read. The
        // second pass changes nothing because blanked fields are empty and empty values are not
        // blanked.
        if (alone.status == 0) {
            EXPECT_EQ(dir.read("out.csv"), alone.out) << what << " -o";
            // its own output is left as it is
            expect(nodup_test::run(nodup, dir, Call{with({"out.csv"}), std::nullopt, env}), {alone.out, "", 0},
                   what + " twice");
        }
        const Ran piped = nodup_test::run(nodup, dir, Call{with({"-o", "piped.csv"}), in, env});
        // The text is that of in.csv, but alone cannot serve here: a fault would name standard
        // input and not the file.
        const Modelled from_pipe = harness::blank_repeats({{"standard input", in}}, how);
        expect(piped, {"", from_pipe.err, from_pipe.status}, what + " stdin -o");
        if (from_pipe.status == 0) {
            EXPECT_EQ(dir.read("piped.csv"), from_pipe.out) << what << " stdin -o";
        }
    }
}

// Records of more distinct fields than a cache holds slots for go the wide
// way (and past its length limit the usual way again): quoted fields, doubled
// quotes and repeats there too.
TEST(NodupDelimited, WideRecords)
{
    // Three records of 20000 fields each, the second ending in CR LF and the last holding doubled
    // quotes.
    std::string in;
    for (int r = 0; r < 3; r++) {
        for (int i = 0; i < 20000; i++) {
            if (i)
                in.append(",");
            const bool quoted = i % 5 == 0 || (r == 2 && i % 11 == 0);  // doubled quotes in the last record only
            // 7 shares no factor with 15000, so the first 15000 fields of a record have distinct
            // numbers and the other 5000 repeat them. In the first record field 2 is w14, and so
            // is field 15002, as 15002 * 7 % 15000 is 14.
            in.append(quoted ? "\"w" : "w").append(std::to_string((i * 7 + r) % 15000));
            if (r == 2 && i % 11 == 0)
                in.append("\"\"x");
            // Closes what the quoted branch opened. Field 0 of the last record comes out as
            // "w2""x", whose value is w2"x.
            in.append(quoted ? "\"" : "");
        }
        in += r == 1 ? "\r\n" : "\n";
    }
    const Delimited how = csv(2);
    // Computed once for the whole loop, since neither the number of jobs nor the limit may change
    // the output.
    const Modelled expected = harness::blank_repeats({{"standard input", in}}, how);
    for (const char* jobs : {"1", "2"})
        for (const char* limit : {"", "NODUP_TEST_WIDE_LIMIT=100000"}) {
            std::vector<std::string> args = arguments(how);
            args.insert(args.begin(), {"-j", jobs});
            std::vector<std::string> env;
            // An empty limit adds no variable and leaves the binary's own limit in force. The
            // records are some 130,000 bytes long.
            if (*limit)
                env.emplace_back(limit);
            Dir dir;
            expect(nodup_test::run(nodup, dir, Call{args, in, env}), expected, std::string("-j ") + jobs + " " + limit);
        }
}

// Many chunks with a fault each, on several threads: the fault told is the
// first in input order, whichever worker finds its own first, to a pipe and
// to a mapped -o.
TEST(NodupDelimited, FirstFaultInInputOrder)
{
    // 300 good one-line records, then 300 faulty ones whose two kinds of fault alternate, so
    // reporting a neighbour's fault would show in the wording as well as in the line number.
    std::string in;
    for (int i = 0; i < 300; i++)
        in += "a,\"b\",c" + std::to_string(i) + "\n";
    for (int i = 0; i < 300; i++)
        in += i % 2 ? "x,y\"z\n" : "\"x\"y,z\n";
    const Modelled expected = harness::blank_repeats({{"in.csv", in}}, csv());
    ASSERT_EQ(expected.err, "nodup: in.csv:301: unexpected byte after a closing quote\n");
    Dir dir;
    dir.write("in.csv", in);
    // Which worker finishes first varies from run to run, so the same call is repeated to give a
    // wrong order more chances to appear.
    for (int round = 0; round < 10; round++)
        for (const char* jobs : {"2", "7"}) {
            // 40 bytes hold about six of the faulty lines, which spreads the faults over dozens of
            // chunks.
            const std::vector<std::string> env = {"NODUP_TEST_CHUNK_SIZE=40"};
            const std::string what = std::string("-j ") + jobs + ", round " + std::to_string(round);
            expect(nodup_test::run(nodup, dir, Call{{"--csv", "-k0", "-j", jobs, "in.csv"}, std::nullopt, env}),
                   expected, what);
            const Ran to_file = nodup_test::run(
                nodup, dir, Call{{"--csv", "-k0", "-j", jobs, "-o", "out.csv", "in.csv"}, std::nullopt, env});
            EXPECT_EQ(to_file.err, expected.err) << what << " -o";
            EXPECT_EQ(to_file.status, 1) << what << " -o";
        }
}

// --stats counts the header records, the candidates (empty ones too) and the
// fields blanked.
TEST(NodupDelimited, Stats)
{
    Dir dir;
    const Ran r = nodup_test::run(nodup, dir, Call{{"--csv", "-k1", "--header", "--stats"}, "h,h\na,b,b,\"\",\"b\"\n"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "h,h\na,b,,\"\",\n");
    // Counted by hand: the header is a record but gives no candidates; after -k1 the fields b, b,
    // "" and "b" are four, of which the second b and "b" are blanked. The bytes are 4 for the
    // header and 13 for the record. If " bytes in" were missing, the whole message would be
    // compared and the check would fail.
    EXPECT_EQ(r.err.substr(0, r.err.find(" bytes in")), "nodup: 2 records, 4 candidate fields, 2 blanked, 17");
    // the same counts where no header sends the chunk the exact way
    for (const char* jobs : {"1", "3"}) {
        const Ran fast =
            nodup_test::run(nodup, dir, Call{{"--csv", "-k1", "--stats", "-j", jobs}, "a,b,b,\"\",\"b\"\n"});
        EXPECT_EQ(fast.out, "a,b,,\"\",\n") << jobs;
        // The same record without the 4 header bytes, hence one record and 13 bytes; the message
        // keeps the plural.
        EXPECT_EQ(fast.err.substr(0, fast.err.find(" bytes in")), "nodup: 1 records, 4 candidate fields, 2 blanked, 13")
            << jobs;
    }
}

// JSON text of a list of strings, as Python's json.dumps writes it.
std::string json(const std::vector<std::string>& fields)
{
    std::string out = "[";
    for (std::size_t i = 0; i < fields.size(); i++) {
        out += i ? ", \"" : "\"";
        for (const char c : fields[i]) {
            // Plain char may be signed; without the cast a byte from 0x80 up could be negative,
            // pass the test for control characters and print as a longer hex number.
            const auto u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\')
                out += std::string("\\") + c;
            else if (c == '\n')
                out += "\\n";
            else if (c == '\r')
                out += "\\r";
            else if (c == '\t')
                out += "\\t";
            else if (u < 0x20 || u >= 0x80) {
                // Six characters and the terminating zero need 7 bytes, as u is at most 0xff.
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\u%04x", u);
                out += hex;
            } else
                out += c;
        }
        out += '"';
    }
    // The line end matches the one that Python's print adds after each row.
    return out + "]\n";
}

// The model's reading of well-formed random CSV is that of Python's csv
// module, strict and with strict=False on stray quotes.
TEST(NodupDelimited, ModelReadsAsPythonCsv)
{
    // newline='' hands the line ends to the csv module untranslated, which matters for CR and LF
    // inside quotes. The module returns an empty list for an empty line where the model has one
    // empty field, hence row or [''].
    const std::string script = "import csv, json, sys\n"
                               "with open(sys.argv[1], newline='', encoding='latin-1') as f:\n"
                               "    for row in csv.reader(f, delimiter=sys.argv[2], strict=sys.argv[3] == 'strict'):\n"
                               "        print(json.dumps(row or ['']))\n";
    for (unsigned seed = 1; seed <= 16; seed++) {
        // Together with the next line this runs through the four pairs of strictness and
        // separator: seeds 1 to 4 give strict ',', lazy ';', strict ';' and lazy ','.
        Delimited how = seed % 2 ? csv() : lazy();
        how.separator = seed % 4 < 2 ? ',' : ';';
        const std::string in = harness::random_csv(seed, 200, how.separator, how.lazy, seed % 3 == 0);
        std::string expected;
        for (const auto& record : harness::values(in, how))
            expected += json(record);
        Dir dir;
        dir.write("read.py", script);
        dir.write("in.csv", in);
        // The separator is quoted for the shell, where a bare ';' would end the command.
        const Ran r = nodup_test::shell(nodup, dir,
                                        std::string("python3 read.py in.csv '") + how.separator + "' " +
                                            (how.lazy ? "lazy" : "strict"));
        // Fatal, because a script that did not run or that rejected the input leaves no complete
        // output to compare; its error text is shown instead.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected) << "seed " << seed << "\n" << harness::difference(r.out, expected);
    }
}

}  // namespace
