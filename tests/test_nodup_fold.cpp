// nodup -i, --normalize and --trim as a user sees them: the real binary,
// exact output bytes, exit status and standard error; the cases Unicode is
// known for, and seeded random records against a model whose keys Python's
// unicodedata makes.
#include "nodup_run.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using nodup_test::Call;
using nodup_test::Dir;
using nodup_test::expect_output;
using nodup_test::Ran;

namespace {

// The build defines this macro as the path of the binary to run, so every test here starts that
// program as a separate process.
const std::string nodup = NODUP_NODUP_PATH;

// Each call is one run of the binary: args as its argument list, input on its standard input, env
// as NAME=value entries. The Ran it returns holds the exit status and both output streams, so a
// test can check them apart.
Ran filter(const std::vector<std::string>& args, const std::string& input, std::vector<std::string> env = {})
{
    return nodup_test::run_in_fresh_dir(nodup, Call{args, input, std::move(env)});
}

#if defined(NODUP_WITH_UNICODE)

// One case of a table, used for the list format and for CSV alike. The input and output are
// std::string, not C strings, because a record may hold a NUL, which would end a C string early.
struct Row {
    const char* what;
    std::vector<std::string> args;
    std::string in;
    std::string out;
};

// Kept as the mark alone, to be put after a base letter: "cafe" + acute is the decomposed spelling
// of the word that "caf\xc3\xa9" spells composed.
const std::string acute = "\xcc\x81";  // U+0301 COMBINING ACUTE ACCENT

// By default the first three fields are left alone, hence the 1;2;3; that opens most records. A
// repeat loses its content but keeps its separator, so the number of fields never changes, and
// what stays is the first spelling as written, not its folded key.
TEST(NodupFold, Table)
{
    using namespace std::string_literals;
    const std::vector<Row> rows = {
        {"-i: the first kept as written",
         {"-i"},
         "1;2;3;Cryptography;cryptography;CRYPTOGRAPHY;x;\n",
         "1;2;3;Cryptography;;;x;\n"},
        {"without -i case counts", {}, "1;2;3;Cryptography;cryptography;\n", "1;2;3;Cryptography;cryptography;\n"},
        {"-i: ß, ẞ and ss",
         {"--ignore-case"},
         "1;2;3;Stra\xc3\x9f"
         "e;STRASSE;strasse;STRA\xe1\xba\x9e"
         "E;\n",
         "1;2;3;Stra\xc3\x9f"
         "e;;;;\n"},
        {"-i: ligature", {"-i"}, "1;2;3;\xef\xac\x81le;FILE;file;\n", "1;2;3;\xef\xac\x81le;;;\n"},
        {"-i: sigma, final sigma", {"-i"}, "1;2;3;\xce\xa3;\xcf\x83;\xcf\x82;\n", "1;2;3;\xce\xa3;;;\n"},
        {"-i: dotted capital I", {"-i"}, "1;2;3;\xc4\xb0;i\xcc\x87;i;I;\n", "1;2;3;\xc4\xb0;;i;;\n"},
        {"-i: title-case digraphs",
         {"-i"},
         "1;2;3;\xc7\x84;\xc7\x85;\xc7\x86;d\xc5\xbe;\n",
         "1;2;3;\xc7\x84;;;d\xc5\xbe;\n"},
        {"-i: decomposed capital, precomposed small",
         {"-i"},
         "1;2;3;CAFE" + acute + ";caf\xc3\xa9;cafe;\n",
         "1;2;3;CAFE" + acute + ";;cafe;\n"},
        {"-i: Kelvin, Ohm, Angstrom signs",
         {"-i"},
         "1;2;3;\xe2\x84\xaa;k;\xe2\x84\xa6;\xcf\x89;\xe2\x84\xab;\xc3\xa5;\n",
         "1;2;3;\xe2\x84\xaa;;\xe2\x84\xa6;;\xe2\x84\xab;;\n"},
        {"-i: full-width letters are not ASCII",
         {"-i"},
         "1;2;3;\xef\xbc\xa1;a;\xef\xbd\x81;\n",
         "1;2;3;\xef\xbc\xa1;a;;\n"},
        {"--normalize: composed, decomposed",
         {"--normalize"},
         "1;2;3;caf\xc3\xa9;cafe" + acute + ";Caf\xc3\xa9;\n",
         "1;2;3;caf\xc3\xa9;;Caf\xc3\xa9;\n"},
        {"--normalize: Ohm sign",
         {"--normalize"},
         "1;2;3;\xe2\x84\xa6;\xce\xa9;\xcf\x89;\n",
         "1;2;3;\xe2\x84\xa6;;\xcf\x89;\n"},
        {"--normalize: no compatibility",
         {"--normalize"},
         "1;2;3;\xef\xac\x81;fi;\xef\xbc\xa1;A;\n",
         "1;2;3;\xef\xac\x81;fi;\xef\xbc\xa1;A;\n"},
        {"--trim: white space of each kind",
         {"--trim"},
         "1;2;3;x; x;x\t;\xc2\xa0x;x\xc2\x85;\xe1\x9a\x80x;\xe2\x80\x83x;x\xe2\x80\xa8;\xe2\x80\xaf"
         "x\xe2\x81\x9f;\xe3\x80\x80x;\vx\f;\xe2\x80\x8bx;\n",
         "1;2;3;x;;;;;;;;;;;\xe2\x80\x8bx;\n"},
        {"--trim: inner space counts", {"--trim"}, "1;2;3;a b; a  b;a b ;\n", "1;2;3;a b; a  b;;\n"},
        {"--trim: blank fields equal the empty one", {"--trim"}, "1;2;3;; ;\xe3\x80\x80;\n", "1;2;3;;;;\n"},
        {"-i --trim",
         {"-i", "--trim"},
         "1;2;3; Stra\xc3\x9f"
         "e\xc2\xa0;STRASSE;strasse ;\n",
         "1;2;3; Stra\xc3\x9f"
         "e\xc2\xa0;;;\n"},
        {"-i --normalize --trim",
         {"-i", "--normalize", "--trim"},
         "1;2;3;\tCafe" + acute + ";CAF\xc3\x89 ;\n",
         "1;2;3;\tCafe" + acute + ";;\n"},
        {"not UTF-8: by its bytes",
         {"-i", "--trim"},
         "1;2;3;\xff;\xff;A\x80;a\x80;\xc0\xae;.;\xed\xa0\x80;\xed\xa0\x80;\n",
         "1;2;3;\xff;;A\x80;a\x80;\xc0\xae;.;\xed\xa0\x80;;\n"},
        {"not UTF-8: never trimmed", {"--trim"}, "1;2;3;\x80; \x80;\x80 ;\x80;\n", "1;2;3;\x80; \x80;\x80 ;;\n"},
        {"the tail is never compared", {"-i"}, "1;2;3;a;A\n", "1;2;3;a;A\n"},
        {"CR LF", {"-i", "--trim"}, "1;2;3;a;A ;\r\n", "1;2;3;a;;\r\n"},
        {"NUL is content", {"-i"}, "1;2;3;A\0B;a\0b;ab;\n"s, "1;2;3;A\0B;;ab;\n"s},
        {"leading fields apart", {"-i", "-k", "1"}, "Ab;aB;AB;ab;\n", "Ab;aB;;;\n"},
        {"another separator", {"-is", ","}, "1,2,3,A,a,\n", "1,2,3,A,,\n"},
        {"long fields",
         {"-i"},
         "1;2;3;" + std::string(40, 'X') + "\xc3\x89;" + std::string(40, 'x') + "\xc3\xa9;\n",
         "1;2;3;" + std::string(40, 'X') + "\xc3\x89;;\n"},
    };
    for (const Row& row : rows)
        expect_output(filter(row.args, row.in), row.out, row.what);
}

// In CSV and TSV the key is made of a field's value: a quoted field without
// its quotes, "" read as ".
TEST(NodupFold, CsvTable)
{
    // Unlike the list format's tail, the last field of a CSV record is compared, so x,X loses its
    // X. The value decides, not the spelling: """x""" has the value "x", quotes included, and
    // differs from a bare x. In the TSV row quotes are content, so "x" stays there too.
    const std::vector<Row> rows = {
        {"quoted and not", {"--csv", "-i"}, "a,b,c,\"Hopper\",hopper,\"HOPPER\",x\n", "a,b,c,\"Hopper\",,,x\n"},
        {"the last field too", {"--csv", "-i"}, "a,b,c,x,X\r\n", "a,b,c,x,\r\n"},
        {"white space inside the quotes", {"--csv", "--trim"}, "a,b,c,\" x\t\",x,\"x \"\n", "a,b,c,\" x\t\",,\n"},
        {"a doubled quote is one",
         {"--csv", "-i"},
         "a,b,c,\"SAY \"\"HI\"\"\",\"say \"\"hi\"\"\"\n",
         "a,b,c,\"SAY \"\"HI\"\"\",\n"},
        {"the separator inside quotes", {"--csv", "-i", "--trim"}, "a,b,c,\"X, Y\",\"x, y \"\n", "a,b,c,\"X, Y\",\n"},
        {"the quotes are not the key", {"--csv", "--trim"}, "a,b,c,x,\"\"\"x\"\"\"\n", "a,b,c,x,\"\"\"x\"\"\"\n"},
        {"an empty key is left as an empty value",
         {"--csv", "--trim"},
         "a,b,c,,\" \",\t,\"\xc2\xa0\"\n",
         "a,b,c,,\" \",\t,\"\xc2\xa0\"\n"},
        {"composed, decomposed",
         {"--csv", "--normalize"},
         "a,b,c,caf\xc3\xa9,\"cafe" + acute + "\"\n",
         "a,b,c,caf\xc3\xa9,\n"},
        {"not UTF-8",
         {"--csv", "-i"},
         "a,b,c,\"\xff\",\xff,\xc3\x89\xff,\xc3\xa9\xff\n",
         "a,b,c,\"\xff\",,\xc3\x89\xff,\xc3\xa9\xff\n"},
        {"TSV", {"--tsv", "-i", "--trim"}, "a\tb\tc\tX \tx\t\"x\"\n", "a\tb\tc\tX \t\t\"x\"\n"},
    };
    for (const Row& row : rows)
        expect_output(filter(row.args, row.in), row.out, row.what);
}

// A record with more distinct fields than a table in a cache holds slots
// for, which the kernel judges by hash buckets: the keys go with it.
TEST(NodupFold, WideRecord)
{
    // Both strings start with the three leading fields, which are not compared and so come out
    // unchanged.
    std::string in = "a;b;c;", out = in;
    // Each pair is one word in two spellings that fold to the same key: short ASCII, a word with a
    // non-ASCII letter, and one whose key is longer than sixteen bytes.
    const char* const forms[][2] = {{"Word", "wORD"},
                                    {"\xce\xa9mega", "\xcf\x89MEGA"},
                                    {"A longer word, past sixteen bytes ", "a LONGER WORD, PAST SIXTEEN BYTES "}};
    // The number makes each field distinct, so this pass puts 3 * 6000 = 18000 different keys into
    // one record, all of them kept.
    for (const auto& form : forms) {
        for (int i = 0; i < 6000; i++) {
            in += form[0] + std::to_string(i) + ";";
            out += form[0] + std::to_string(i) + ";";
        }
    }
    // Only after all the first spellings come the second ones, so each repeat stands 18000 fields
    // behind its original: wORD7 must still be matched with Word7. Each leaves just its separator.
    for (const auto& form : forms) {
        for (int i = 0; i < 6000; i++) {
            in += form[1] + std::to_string(i) + ";";
            out += ";";
        }
    }
    in += "\n";
    out += "\n";
    // The thread count must not change the output, so both runs are held to the same bytes.
    for (const char* jobs : {"1", "3"})
        expect_output(filter({"-i", "-j", jobs}, in), out, std::string("a wide record, -j ") + jobs);
}

TEST(NodupFold, VersionNamesTheUnicodeVersion)
{
    const Ran r = filter({"--version"}, "");
    EXPECT_EQ(r.status, 0);
    // The leading LF asks for a line of its own that starts with Unicode; only the first digit of
    // the version is fixed, so a library with newer tables passes as well.
    EXPECT_NE(r.out.find("\nUnicode 1"), std::string::npos) << r.out;
}

TEST(NodupFold, OptionsTakeNoValue)
{
    const Ran r = filter({"--trim=yes"}, "");
    EXPECT_EQ(r.status, 2);
    // A copy, since r is const and the CRs may have to be taken out before the comparison.
    std::string err = r.err;
#if defined(_WIN32)
    std::erase(err, '\r');  // messages end in CR LF there
#endif
    EXPECT_EQ(err, "nodup: option '--trim' doesn't allow an argument\n"
                   "Usage: nodup [OPTION]... [FILE]...\n"
                   "Try 'nodup --help' for more information.\n");
}

// Seeded random records of words made of the pieces in fold_pieces.txt, in
// the list format and in CSV (quoted and not), for each set of options,
// against the outputs of a model whose keys Python's unicodedata makes
// (fold_model.py, run by the build: no Python is needed here, so the test
// runs under Wine too), at one thread and at three with chunks of a few
// records.
#if defined(NODUP_FOLD_FIXTURES)
TEST(NodupFold, RandomRecordsAgainstPython)
{
    // Counted and checked at the end, because a loop over a directory with no fixtures would
    // otherwise pass without testing anything.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(NODUP_FOLD_FIXTURES)) {
        // Each set of options has an .args, an .in and an .out file with a common stem; picking
        // one of the three visits each set once, in whatever order the directory lists them.
        if (entry.path().extension() != ".args")
            continue;
        files++;
        auto stem = entry.path();
        // With no argument this removes the extension, leaving the stem that the suffixes are
        // added to.
        stem.replace_extension();
        // Binary mode keeps CR LF and other bytes as they are on Windows too, which a comparison
        // of exact bytes needs.
        auto read = [&](const char* suffix) {
            std::ifstream f(stem.string() + suffix, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(f), {});
        };
        std::vector<std::string> options;
        // One argument to a line, so an argument with a space in it stays whole.
        std::istringstream lines(read(".args"));
        for (std::string line; std::getline(lines, line);)
            options.push_back(line);
        const std::string expected = read(".out");
        for (const char* jobs : {"1", "3"}) {
            std::vector<std::string> args = options;
            // The records are named as a FILE after the options, so standard input is left empty.
            args.insert(args.end(), {"-j", jobs, stem.string() + ".in"});
            expect_output(filter(args, "", {"NODUP_TEST_CHUNK_SIZE=700"}), expected,
                          stem.filename().string() + ", -j " + jobs);
        }
    }
    EXPECT_EQ(files, 12);
}
#endif

#else

// Built in place of all the tests above when there is no Unicode support: the options must then be
// refused, not silently ignored.
TEST(NodupFold, RefusedWithoutTheLibrary)
{
    for (const char* option : {"-i", "--normalize", "--trim"}) {
        const Ran r = filter({option}, "");
        EXPECT_EQ(r.status, 2) << option;
        // Searching backwards from position 0 can match only at the start, so this tests a prefix
        // and leaves the rest of the message open.
        EXPECT_EQ(r.err.rfind("nodup: -i, --normalize and --trim need utf8proc", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

#endif

}  // namespace
