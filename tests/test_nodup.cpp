// The nodup filter as a user sees it: the real binary, exact output bytes,
// exit status and standard error.
#include "harness.hpp"
#include "nodup_run.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using nodup_test::Call;
using nodup_test::Dir;
using nodup_test::expect_output;
using nodup_test::model;
using nodup_test::Ran;

namespace {

const std::string nodup = NODUP_NODUP_PATH;

// Runs one command line in a directory of its own, for tests that need no files: input goes to
// standard input and env holds NAME=value strings. Tests that look at files afterwards make a Dir
// themselves and call run or shell.
Ran filter(const std::vector<std::string>& args, const std::string& input, std::vector<std::string> env = {})
{
    return nodup_test::run_in_fresh_dir(nodup, Call{args, input, std::move(env)});
}

// Records k;k;k;a;b;a;N; for N = 0 .. n-1.
std::string numbered(int n)
{
    // The second a is a repeat past the first three fields, so record 0 goes in as k;k;k;a;b;a;0;
    // and comes out as k;k;k;a;b;;0; one byte shorter. A record is 14 bytes plus the digits of N,
    // so callers choose n by the size they need: 20000 records make 368890 bytes.
    std::string list;
    for (int i = 0; i < n; i++)
        list += "k;k;k;a;b;a;" + std::to_string(i) + ";\n";
    return list;
}

// One run of the filter: what labels a failure, in is fed to standard input and out must come back
// byte for byte. Both are std::string because some rows hold NUL bytes, which need the s suffix on
// the literal; a plain literal would be cut at the first NUL.
struct Row {
    const char* what;
    std::vector<std::string> args;
    std::string in;
    std::string out;
};

// The rule's edges through standard input on one thread and on three, and
// the options; the rows every program shares are test_rule's.
TEST(NodupFilterRule, Table)
{
    using namespace std::string_literals;
    // With no -k the first three fields are neither compared nor remembered. From the fourth on, a
    // field equal to an earlier compared one is emptied and its separator stays: a;b;c;q;q;
    // becomes a;b;c;q;;. A field counts only if a separator ends it, so in a;b;c;q;q the last q is
    // tail and stays. With -k1, x;x;y;x;y becomes x;x;y;;y: the first x is exempt, the second is
    // the first one remembered, the third is emptied and the last y is tail. The 16 and 17 byte
    // row has fields that agree in their first 16 bytes.
    const std::vector<Row> rows = {
        {"records apart", {}, "a;b;c;q;q;\na;b;c;q;q;\n", "a;b;c;q;;\na;b;c;q;;\n"},
        {"the tail is never compared", {}, "a;b;c;q;q\n", "a;b;c;q;q\n"},
        {"CR of CR LF in the tail", {}, "a;b;c;q;q;\r\n", "a;b;c;q;;\r\n"},
        {"CR inside a field is content", {}, "a;b;c;q\r;q;q\r;\n", "a;b;c;q\r;q;;\n"},
        {"no final LF", {}, "a;b;c;q;q;", "a;b;c;q;;"},
        {"no final LF, with a tail", {}, "a;b;c;q;q;end", "a;b;c;q;;end"},
        {"NUL is content", {}, "a;b;c;\0;\0;\0\0;\n"s, "a;b;c;\0;;\0\0;\n"s},
        {"empty fields stay empty", {}, "a;b;c;;;;x;;\n", "a;b;c;;;;x;;\n"},
        {"empty input", {}, "", ""},
        {"empty lines", {}, "\n\n\n", "\n\n\n"},
        {"no separator at all", {}, "plain text\n", "plain text\n"},
        {"bytes above 0x7f", {}, "a;b;c;\xe9;\xe9;\xff;\n", "a;b;c;\xe9;;\xff;\n"},
        {"long equal fields",
         {},
         "a;b;c;" + std::string(100, 'x') + ";" + std::string(100, 'x') + ";\n",
         "a;b;c;" + std::string(100, 'x') + ";;\n"},
        {"long fields differing at the end",
         {},
         "a;b;c;" + std::string(99, 'x') + "1;" + std::string(99, 'x') + "2;\n",
         "a;b;c;" + std::string(99, 'x') + "1;" + std::string(99, 'x') + "2;\n"},
        {"16 and 17 bytes",
         {},
         "a;b;c;0123456789abcdef;0123456789abcdefg;0123456789abcdef;0123456789abcdefg;\n",
         "a;b;c;0123456789abcdef;0123456789abcdefg;;;\n"},
        {"-k 0 compares every field", {"-k", "0"}, "x;x;y;x;\n", "x;;y;;\n"},
        {"-k 1", {"-k1"}, "x;x;y;x;y\n", "x;x;y;;y\n"},
        {"-k larger than the record", {"--keep=9"}, "q;q;q;q;\n", "q;q;q;q;\n"},
        {"-k past 64 bits", {"-k", "99999999999999999999"}, "q;q;q;q;\n", "q;q;q;q;\n"},
        {"-k with leading zeros", {"-k", "000000000000000000001"}, "x;x;y;x;y\n", "x;x;y;;y\n"},
        {"-s ','", {"-s", ","}, "a,b,c,q,q;q;,q,\n", "a,b,c,q,q;q;,,\n"},
        {"-s '\\t'", {"-s", "\\t"}, "a\tb\tc\tq\tq\t\n", "a\tb\tc\tq\t\t\n"},
        {"--separator with a tab byte", {"--separator=\t"}, "a\tb\tc\tq\tq\t\n", "a\tb\tc\tq\t\t\n"},
        {"-s '\\0'", {"-s", "\\0"}, "a\0b\0c\0q\0q\0\n"s, "a\0b\0c\0q\0\0\n"s},
        {"options after the operand", {"-", "-k", "0"}, "x;x;\n", "x;;\n"},
    };
    // Each row runs twice, so one expected output serves both the single-threaded and the threaded
    // run.
    for (const Row& row : rows) {
        for (const char* jobs : {"1", "3"}) {
            std::vector<std::string> args = row.args;
            // The job count goes in front of the row's own arguments, so the row with "-" still
            // has -k after the operand and still tests options that follow a FILE.
            args.insert(args.begin(), {"-j", jobs});
            expect_output(filter(args, row.in), row.out, std::string(row.what) + " -j " + jobs);
        }
    }
}

// The filter against the model on random inputs, in every way of feeding it
// and cut into chunks of every size, so that chunk boundaries fall at every
// kind of byte and records run over several chunks and several files.
TEST(NodupFilterRule, MatchesModel)
{
    // Indexed by seed % 5 while the thread count follows seed % 3. As 3 and 5 have no common
    // factor, the twelve seeds give twelve different pairs: seed 5 runs 8 threads on chunks of 1
    // byte, seed 9 one thread on chunks of 65536.
    const char* chunks[] = {"1", "7", "64", "1000", "65536"};
    for (unsigned seed = 1; seed <= 12; seed++) {
        const std::string in = nodup_test::random_list(seed, 60);
        const std::string expected = model(in);
        // 8 threads and more write into a mapped output
        const std::string jobs = std::to_string(seed % 3 == 0 ? 1 : seed % 3 == 1 ? 2 : 8);
        const std::string chunk = chunks[seed % 5];
        const std::vector<std::string> env = {"NODUP_TEST_CHUNK_SIZE=" + chunk};
        const std::string what = "seed " + std::to_string(seed) + " -j " + jobs + " chunk " + chunk;

        expect_output(filter({"-j", jobs}, in, env), expected, what + " stdin");

        Dir dir;
        // The list must be long enough that cut1 does not pass cut2; otherwise the unsigned cut2 -
        // cut1 wraps and b would repeat bytes that belong to d. For 3000 bytes and seed 12 the
        // cuts are 1012 and 2000, so a, b and d hold 1012, 988 and 1000 bytes. Adding the seed
        // moves the first cut to a different place in the record from run to run.
        dir.write("list.txt", in);
        // several files, cut anywhere (also inside a record)
        const std::size_t cut1 = in.size() / 3 + seed, cut2 = in.size() * 2 / 3;
        dir.write("a", in.substr(0, cut1));
        dir.write("b", in.substr(cut1, cut2 - cut1));
        // An empty FILE between two others must add nothing, not even a record end: a record begun
        // in b goes on in d.
        dir.write("c", "");
        dir.write("d", in.substr(cut2));
        expect_output(nodup_test::run(nodup, dir, Call{{"-j", jobs, "list.txt"}, std::nullopt, env}), expected,
                      what + " file");
        expect_output(nodup_test::run(nodup, dir, Call{{"-j", jobs, "a", "b", "c", "d"}, std::nullopt, env}), expected,
                      what + " several files");
        // Standard input carries exactly the bytes of b and "-" stands in its place, so the
        // expected output is the same as for the four files.
        expect_output(
            nodup_test::run(nodup, dir, Call{{"-j", jobs, "a", "-", "c", "d"}, in.substr(cut1, cut2 - cut1), env}),
            expected, what + " files and stdin");
        // With -o nothing may reach standard output, hence the empty expected text; the result is
        // read back from the file. The run further down with a piped input and out2.txt does the
        // same where the input has no size known in advance.
        const Ran to_file =
            nodup_test::run(nodup, dir, Call{{"-j", jobs, "-o", "out.txt", "list.txt"}, std::nullopt, env});
        expect_output(to_file, "", what + " -o");
        EXPECT_EQ(dir.read("out.txt"), expected) << what << " -o";
        const Ran piped_to_file = nodup_test::run(nodup, dir, Call{{"-j", jobs, "-o", "out2.txt"}, in, env});
        expect_output(piped_to_file, "", what + " stdin -o");
        EXPECT_EQ(dir.read("out2.txt"), expected) << what << " stdin -o";
        // its own output is left as it is
        expect_output(nodup_test::run(nodup, dir, Call{{"-j", jobs, "out.txt"}, std::nullopt, env}), expected,
                      what + " idempotent");
    }
}

TEST(NodupFilterRule, OtherSeparatorAndKeepMatchModel)
{
    // The model gets the same separator and keep count as the command line. A keep of 0 compares
    // every field and 5 exempts more than the default three. Chunks of 13 bytes make records run
    // over chunk ends here too.
    for (unsigned seed = 20; seed < 24; seed++) {
        const std::string in = nodup_test::random_list(seed, 40, ',');
        for (const char* keep : {"0", "1", "5"})
            expect_output(filter({"-s", ",", "-k", keep, "-j", "2"}, in, {"NODUP_TEST_CHUNK_SIZE=13"}),
                          model(in, std::stoul(keep), ','),
                          std::string("seed ") + std::to_string(seed) + " -k " + keep);
    }
}

// A record of 200000 distinct fields followed by all of them again: linear
// time, and every repeat found across table growth.
TEST(NodupFilterRule, HugeRecord)
{
    std::string first, in = "k;k;k;", out = "k;k;k;";
    // The names are distinct because 1000003 is prime and i stays below it, so no two products
    // leave the same remainder. The product must also fit an int: 199999 * 7919 is 1583792081, but
    // an i above 271181 would overflow.
    for (int i = 0; i < 200000; i++)
        first.append("f").append(std::to_string(i * 7919 % 1000003)).append(";");
    in += first + first + "\nk;k;k;x;x;\n";
    // Each of the 200000 repeats loses its text and keeps its separator, which leaves a run of
    // 200000 semicolons. The short record after it shows that ordinary work goes on correctly once
    // the huge one is done.
    out += first + std::string(200000, ';') + "\nk;k;k;x;;\n";
    for (const char* chunk : {"100", "1048576"})
        expect_output(filter({"-j", "2"}, in, {std::string("NODUP_TEST_CHUNK_SIZE=") + chunk}), out,
                      std::string("chunk ") + chunk);
}

// Records with tens of thousands of distinct fields, done in hash buckets:
// random fields with every edge byte, against the model.
TEST(NodupFilterRule, WideRecordsMatchModel)
{
    // The fixed seed and the use of raw generator values, with no distribution object, make the
    // input the same on every standard library, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<std::string> pool;
    for (int i = 0; i < 20000; i++) {
        std::string f = std::to_string(random());
        // These fields gain 20 to 49 more bytes, so that short and long ones are mixed in the same
        // record.
        if (i % 7 == 0)
            f += std::string(20 + i % 30, 'x');
        // The length 3 is needed: without it the string would end at the leading NUL and nothing
        // would be appended.
        if (i % 11 == 0)
            f += std::string("\0\r\xff", 3);
        // Empty fields take part as well. A repeated empty field looks the same in the output
        // whether or not it was blanked, so these must simply not disturb their neighbours.
        pool.push_back(i % 101 == 0 ? "" : f);
    }
    std::string in;
    // Each wide record draws 30000 fields from a pool of 20000, so at least 10000 of them are
    // repeats. A short record follows each one, which makes the filter go from wide to short and
    // back. The middle wide record ends in a tail with CR LF.
    for (int r = 0; r < 3; r++) {
        in += "k;k;k;";
        for (int i = 0; i < 30000; i++)
            in += pool[random() % pool.size()] + ";";
        in += r == 1 ? "tail\r\n" : "\n";
        in += "a;b;c;q;q;\n";
    }
    in += "k;k;k;";
    // The last record lists the whole pool in order and then pool[5] once more, so that one repeat
    // lies almost 20000 fields after its first occurrence. It ends in a tail with no LF, so a wide
    // record is also finished by the end of the input.
    for (int i = 0; i < 20000; i++)
        in += pool[i] + ";";
    in += pool[5] + ";no final LF";
    const std::string expected = model(in);
    for (const char* jobs : {"1", "3"})
        expect_output(filter({"-j", jobs}, in), expected, std::string("-j ") + jobs);
    // With -k 0 the leading k;k;k; is compared too and becomes k;;;, so the expected text has to
    // be computed anew.
    expect_output(filter({"-k", "0", "-j", "2"}, in), model(in, 0), "-k 0");
    // the way of records of 4 GiB or more, which are left to the usual table
    for (const char* jobs : {"1", "3"})
        expect_output(filter({"-j", jobs}, in, {"NODUP_TEST_WIDE_LIMIT=100000"}), expected,
                      std::string("too long for the wide way, -j ") + jobs);
}

TEST(NodupFilterOutput, ReplacesRegularFileKeepingPermissions)
{
    Dir dir;
    dir.write("list.txt", "a;b;c;q;q;\n");
    dir.write("out.txt", "old\n");
    // A mode that a newly made file would not get under the usual umask, so finding it afterwards
    // shows it was carried over from the old file.
    fs::permissions(dir.at("out.txt"), fs::perms(0640));
    // The target is relative and is resolved from the directory that holds the link.
    fs::create_symlink("out.txt", dir.at("link"));
    const Ran r = nodup_test::run(nodup, dir, Call{{"-o", "link", "list.txt"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // A rename onto the name given with -o would have put a regular file where the link was, so
    // the link has to be followed first.
    EXPECT_TRUE(fs::is_symlink(dir.at("link"))) << "the link stays a link";
    EXPECT_EQ(dir.read("out.txt"), "a;b;c;q;;\n");
    EXPECT_EQ(fs::status(dir.at("out.txt")).permissions(), fs::perms(0640));
    // The full list of names also shows that no temporary stayed behind.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"link", "list.txt", "out.txt"}));

    // The child inherits the umask, so a new output made with the usual 0666 must come out as 0666
    // & ~022 = 0644. The umask belongs to the whole test process, so the old one is put back
    // before any check.
    const mode_t mask = umask(022);
    const Ran fresh = nodup_test::run(nodup, dir, Call{{"-o", "new.txt", "list.txt"}});
    umask(mask);
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(fs::status(dir.at("new.txt")).permissions(), fs::perms(0644));
}

// The file replaced keeps its owner and group where this user may give them
// (root); a link to a file not yet made makes that file.
TEST(NodupFilterOutput, ReplacesFileKeepingOwnerAndLinks)
{
    Dir dir;
    dir.write("list.txt", "a;b;c;q;q;\n");
    // made.txt does not exist yet; the filter has to create it under that name and leave the link
    // alone.
    fs::create_symlink("made.txt", dir.at("dangling"));
    const Ran r = nodup_test::run(nodup, dir, Call{{"-o", "dangling", "list.txt"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir.at("dangling"))) << "the link stays a link";
    EXPECT_EQ(dir.read("made.txt"), "a;b;c;q;;\n");

    dir.write("owned.txt", "old\n");
    // The numbers need not belong to any account. Where chown is refused the test ends as skipped,
    // but the checks on the dangling link have already run by then.
    if (chown(dir.at("owned.txt").c_str(), 4321, 4322) != 0)
        GTEST_SKIP() << "this user cannot give a file away";
    const Ran owned = nodup_test::run(nodup, dir, Call{{"-o", "owned.txt", "list.txt"}});
    EXPECT_EQ(owned.status, 0) << owned.err;
    EXPECT_EQ(dir.read("owned.txt"), "a;b;c;q;;\n");
    struct stat st {};
    // An ASSERT, because the owner and group compared next mean nothing if stat failed.
    ASSERT_EQ(stat(dir.at("owned.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
}

// One failing command line. The command calls the binary as $NODUP and may use pipes, links and
// redirections that a plain argument list cannot express.
struct Fault {
    const char* what;
    std::string command;  // sh command line in a directory holding list.txt ("a;b;c;q;q;\n"), old.txt, dir/
    std::string err;      // standard error, exactly
    int status;
};

TEST(NodupFilterFaults, Table)
{
    // The rows with links and descriptors reach one file under two names, or with no name at all,
    // so comparing names would not find them. Those that use standard output open it with >> or
    // <>, since a plain > would have the shell empty the input before the filter starts. In the
    // row where cat has read standard input to its end, nothing is left to read, yet the file
    // still counts as an input.
    const std::vector<Fault> faults = {
        {"-o /dev/full", "$NODUP -o /dev/full list.txt", "nodup: /dev/full: No space left on device\n", 1},
        {"> /dev/full", "$NODUP list.txt > /dev/full", "nodup: standard output: No space left on device\n", 1},
        {"-j 1 > /dev/full", "$NODUP -j 1 list.txt > /dev/full", "nodup: standard output: No space left on device\n",
         1},
        {"pipe into /dev/full", "cat list.txt | $NODUP -o /dev/full", "nodup: /dev/full: No space left on device\n", 1},
        {"-o a directory", "$NODUP -o dir list.txt", "nodup: dir: Is a directory\n", 1},
        {"an input that is a directory", "$NODUP -o old.txt list.txt dir", "nodup: dir: Is a directory\n", 1},
        {"standard input a directory", "$NODUP -o old.txt < dir", "nodup: standard input: Is a directory\n", 1},
        {"a missing input", "$NODUP -o old.txt list.txt missing", "nodup: missing: No such file or directory\n", 1},
        {"-o naming an input", "$NODUP -o list.txt list.txt", "nodup: list.txt: is also an input\n", 1},
        {"-o naming an input through a link", "ln -s list.txt link && $NODUP -o link list.txt",
         "nodup: link: is also an input\n", 1},
        {"-o naming an input through a hard link", "ln old.txt hard && $NODUP -o hard - < old.txt",
         "nodup: hard: is also an input\n", 1},
        {"standard output appended to an input", "$NODUP list.txt >> list.txt",
         "nodup: standard output: is also an input\n", 1},
        {"standard output appended to standard input", "$NODUP < old.txt >> old.txt",
         "nodup: standard output: is also an input\n", 1},
        {"standard output an input through a hard link, opened for update",
         "ln list.txt hard && $NODUP -j 2 hard 1<> list.txt", "nodup: standard output: is also an input\n", 1},
        {"--help into /dev/full", "$NODUP --help > /dev/full", "nodup: standard output: No space left on device\n", 1},
        {"--version into /dev/full", "$NODUP --version > /dev/full",
         "nodup: standard output: No space left on device\n", 1},
        {"-o naming standard input read to its end", "{ cat > /dev/null; $NODUP -o old.txt; } < old.txt",
         "nodup: old.txt: is also an input\n", 1},
        {"-o in a missing directory", "$NODUP -o nowhere/out list.txt",
         "nodup: nowhere/out: No such file or directory\n", 1},
    };
    // Each row gets a fresh directory, because some commands make links that would get in the way
    // of the next row.
    for (const Fault& f : faults) {
        Dir dir;
        dir.write("list.txt", "a;b;c;q;q;\n");
        dir.write("old.txt", "old\n");
        fs::create_directory(dir.at("dir"));
        const Ran r = nodup_test::shell(nodup, dir, f.command);
        EXPECT_EQ(r.status, f.status) << f.what;
        EXPECT_EQ(r.err, f.err) << f.what;
        // Checked for every row, although it only says something where old.txt takes part: there
        // the failure must come before the old file is replaced or cut.
        EXPECT_EQ(dir.read("old.txt"), "old\n") << f.what << ": the old file is left as it was";
        EXPECT_EQ(dir.read("list.txt"), "a;b;c;q;q;\n") << f.what;
        // rfind with position 0 looks at the start of the name alone, so it returns 0 exactly when
        // the name begins with .nodup-.
        for (const std::string& name : dir.names())
            EXPECT_NE(name.rfind(".nodup-", 0), 0u) << f.what << ": temporary " << name << " left";
    }
}

// -o naming an open descriptor writes through it, where the shell put it.
TEST(NodupFilterOutput, ThroughOpenDescriptor)
{
    // The header is already in the file when the filter starts. Replacing out.txt, truncating it
    // or writing from offset 0 would lose it. In the second and third commands the file is not
    // open for appending, so the text lands after the header only if the filter uses the shared
    // offset, which stands at 7 after "header\n".
    for (const char* command : {"echo header > out.txt && $NODUP -o /dev/stdout list.txt >> out.txt",
                                "{ echo header; $NODUP -o /dev/fd/1 list.txt; } > out.txt",
                                "{ echo header; $NODUP -j 2 -o /dev/fd/3 list.txt; } > out.txt 3>&1"}) {
        Dir dir;
        dir.write("list.txt", "a;b;c;q;q;\n");
        const Ran r = nodup_test::shell(nodup, dir, command);
        EXPECT_EQ(r.status, 0) << command << r.err;
        EXPECT_EQ(dir.read("out.txt"), "header\na;b;c;q;;\n") << command;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"list.txt", "out.txt"})) << command;
    }
}

// A FILE this user may not write, or in a directory it may not write, is
// left as it was (where this user is held to permissions: not root).
TEST(NodupFilterFaults, NotWritable)
{
    // In the first case the directory is read-only, in the second the file itself is, inside a
    // directory that can be written.
    for (const std::string out : {"ro/out.txt", "rw/out.txt"}) {
        Dir dir;
        dir.write("list.txt", "a;b;c;q;q;\n");
        fs::create_directory(dir.at("ro"));
        fs::create_directory(dir.at("rw"));
        dir.write("ro/out.txt", "old\n");
        dir.write("rw/out.txt", "old\n");
        // The modes are dropped after both files are written, since an ordinary user could not
        // create a file in ro once it is 0555.
        fs::permissions(dir.at("ro"), fs::perms(0555));
        fs::permissions(dir.at("rw/out.txt"), fs::perms(0444));
        if (access(dir.at(out).c_str(), W_OK) == 0 || access(dir.at("ro").c_str(), W_OK) == 0)
            GTEST_SKIP() << "this user can write what is read-only";
        const Ran r = nodup_test::run(nodup, dir, Call{{"-o", out, "list.txt"}});
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_EQ(r.err, "nodup: " + out + ": Permission denied\n");
        EXPECT_EQ(dir.read(out), "old\n");
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"list.txt", "ro", "rw"})) << out;
    }
}

// A disk that fills during the run: a tiny tmpfs, where this user may mount one.
TEST(NodupFilterFaults, FullDisk)
{
    Dir dir;
    fs::create_directory(dir.at("small"));
    const std::string small = dir.at("small");
    // The uid is tested first, so mount is tried by root alone; a mount that fails, as in many
    // containers, also ends in a skip.
    if (getuid() != 0 || std::system(("mount -t tmpfs -o size=256k tmpfs " + small + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    std::string big;
    // The records hold no repeats, so the output is as long as the input: 768890 bytes, almost
    // three times the 262144 the file system offers. Both list.txt and big itself lie outside the
    // small mount.
    for (int i = 0; i < 60000; i++)
        big += "k;k;k;" + std::to_string(i) + ";\n";
    dir.write("list.txt", big);
    dir.write("small/out.txt", "old\n");
    // With 8 threads the output is mapped, where a full disk can show up as a signal instead of a
    // failed write. All three job counts must end in the same message.
    for (const char* jobs : {"1", "4", "8"}) {
        const Ran mapped = nodup_test::run(nodup, dir, Call{{"-j", jobs, "-o", "small/out.txt", "list.txt"}});
        EXPECT_EQ(mapped.status, 1) << jobs;
        EXPECT_EQ(mapped.err, "nodup: small/out.txt: No space left on device\n") << jobs;
        // The same bytes through a pipe, where the filter cannot learn the size of the input
        // beforehand.
        const Ran piped = nodup_test::run(nodup, dir, Call{{"-j", jobs, "-o", "small/out.txt"}, big});
        EXPECT_EQ(piped.status, 1) << jobs;
        EXPECT_EQ(piped.err, "nodup: small/out.txt: No space left on device\n") << jobs;
        EXPECT_EQ(dir.read("small/out.txt"), "old\n");
        EXPECT_EQ(fs::directory_entry(small).exists(), true);
        // Counts whatever lies beside out.txt. A temporary left here would also take room from the
        // next round.
        std::size_t entries = 0;
        for (const auto& e : fs::directory_iterator(small))
            entries += e.path().filename() != "out.txt";
        EXPECT_EQ(entries, 0u) << "a temporary is left";
    }
    // The checks in the loop are EXPECTs, which do not return on failure, so this line is reached;
    // an ASSERT there would leave the file system mounted.
    std::system(("umount " + small).c_str());
}

// A run ended early, the filter in the background as $pid, its standard
// error kept apart from the shell's: `start` begins it, the shell does
// `then_start`, waits until `ready` holds, does `then`, lets `go` on, and
// prints its exit status.
std::string ended_early(const std::string& start, const std::string& then_start, const std::string& ready,
                        const std::string& then, const std::string& go)
{
    // Only the last command of `start` goes into the background. It gets descriptors 3 and 4
    // closed, so that the filter does not itself hold the FIFO open and wait for its own writer.
    // The loop also stops when $pid is gone, so a filter that dies early fails the test and does
    // not hang it. The exit status goes to standard output, and the saved messages go to standard
    // error; the file err is then removed so that it does not show in the directory.
    return start + " 3>&- 4>&- 2>err & pid=$!; " + then_start + "until " + ready +
           " || ! kill -0 $pid 2>/dev/null; do :; done; " + then + "; " + go +
           "; wait $pid 2>/dev/null; echo $?; cat err >&2; rm err";
}

// The filter waits on a FIFO that stays open, its temporary made.
std::string signalled(const std::string& arguments, const std::string& signal)
{
    // Opening the FIFO for both reading and writing does not block on Linux, and it keeps a writer
    // in being, so the filter sees no end of input. A .nodup- name in the directory shows the
    // temporary exists, and only then is the signal sent. Closing 3 afterwards lets a filter that
    // survived the signal reach the end of the FIFO, so that wait returns.
    return ended_early("mkfifo fifo || exit; exec 3<>fifo; $NODUP " + arguments, "", "ls -A | grep -q '^[.]nodup-'",
                       "kill -" + signal + " $pid", "exec 3>&-");
}

// The filter waits on a FIFO as its standard output, nobody reading, with
// list.txt mapped (in small chunks) and more of it still to be read.
std::string cut_short(const std::string& arguments)
{
    // Opening a FIFO blocks until the other end is opened, so the shell opens its reading end only
    // after the filter is started. The mapping is seen in /proc/$pid/maps, which ties this to
    // Linux. Then `: > list.txt` cuts the file to nothing, and cat drains the FIFO so that the
    // filter goes on and touches pages past the new end, which raises SIGBUS.
    return ended_early("mkfifo fifo || exit; NODUP_TEST_CHUNK_SIZE=4096 $NODUP " + arguments + " > fifo",
                       "exec 4< fifo; ", "grep -q list.txt /proc/$pid/maps", ": > list.txt", "cat <&4 > /dev/null");
}

// A run ended by a signal or by an input cut short while it is mapped: the
// temporary is removed, the old output left as it was.
TEST(NodupFilterFaults, EndedEarly)
{
    // Here status is text, the line the shell echoes, and is compared with the standard output of
    // the command, not with the shell's own exit status.
    struct Case {
        const char* what;
        std::string command;
        std::string status;
        std::string err;
    };
    const char* const shrank = "nodup: an input file shrank while it was read\n";
    // A shell reports death by signal as 128 plus its number: 143 is SIGTERM (15), 129 is SIGHUP
    // (1). The FIFO comes before list.txt among the operands, so the filter is held there when the
    // signal arrives.
    const std::vector<Case> cases = {
        {"SIGTERM", signalled("-o out.txt fifo list.txt", "TERM"), "143\n", ""},
        {"SIGHUP, 3 threads", signalled("-j 3 -o out.txt fifo list.txt", "HUP"), "129\n", ""},
        {"an input cut short", cut_short("-j 1 list.txt"), "1\n", shrank},
        {"an input cut short, 3 threads", cut_short("-j 3 list.txt"), "1\n", shrank},
    };
    // 368890 bytes, far more than the 64 KiB a Linux pipe holds by default, so the filter cannot
    // have written everything before list.txt is cut.
    const std::string big = numbered(20000);
    for (const Case& c : cases) {
        Dir dir;
        dir.write("list.txt", big);
        dir.write("out.txt", "old\n");
        const Ran r = nodup_test::shell(nodup, dir, c.command);
        EXPECT_EQ(r.out, c.status) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(dir.read("out.txt"), "old\n") << c.what;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"fifo", "list.txt", "out.txt"})) << c.what;
    }
}

// Each FILE is opened when it is reached: FIFOs filled one after the other,
// more FILEs than descriptors.
TEST(NodupFilterInput, OpenedWhenReached)
{
    Dir dir;
    const std::string big = numbered(100000);
    dir.write("list.txt", big);
    // The background writer opens f2 only when all of f1 has been taken. A filter that opened both
    // at the start would block on f2 while the writer blocks on f1, and neither would move.
    const Ran fifos = nodup_test::shell(
        nodup, dir, "mkfifo f1 f2 || exit; { cat list.txt > f1; cat list.txt > f2; } & $NODUP f1 f2 | cksum; wait");
    // The same data as two ordinary files gives the checksum to expect.
    const Ran both = nodup_test::shell(nodup, dir, "$NODUP list.txt list.txt | cksum");
    EXPECT_EQ(fifos.out, both.out);
    EXPECT_EQ(fifos.err, "");
    // Fifty operands under a limit of 20 descriptors work only if each is closed before many more
    // are opened. Plain cat can serve as the reference below because the version line has nothing
    // to blank.
    const Ran many = nodup_test::shell(
        nodup, dir, "ulimit -n 20 && $NODUP $(for i in $(seq 50); do echo /proc/version; done) | cksum");
    const Ran cat = nodup_test::shell(nodup, dir, "for i in $(seq 50); do cat /proc/version; done | cksum");
    EXPECT_EQ(many.out, cat.out);
    EXPECT_EQ(many.err, "");
}

// A record longer than the memory this process may have: a message, status 1,
// the temporary removed.  (A checking build needs far more address space.)
TEST(NodupFilterFaults, OutOfMemory)
{
#if defined(NODUP_UNDER_ASAN) || defined(NODUP_UNDER_TSAN)
    GTEST_SKIP() << "a checking build cannot run in a small address space";
#endif
    Dir dir;
    // NOLINTNEXTLINE(bugprone-string-constructor): a 40 MB record is the point, more than the memory allowed
    dir.write("one.txt", "k;k;k;" + std::string(40000000, 'x') + ";\n");
    // The limit is in KiB, 71680000 bytes, so the record of 40000008 bytes cannot be held twice.
    // exec puts the filter in the shell's place, so the status checked is the filter's own.
    for (const char* arguments : {"-j 1 -o out.txt one.txt", "-j 2 -o out.txt one.txt", "-j 1 < one.txt"}) {
        dir.write("out.txt", "old\n");
        const Ran r =
            nodup_test::shell(nodup, dir, std::string("ulimit -v 70000 && exec $NODUP ") + arguments + " > /dev/null");
        EXPECT_EQ(r.status, 1) << arguments;
        EXPECT_EQ(r.err, "nodup: Cannot allocate memory\n") << arguments;
        EXPECT_EQ(dir.read("out.txt"), "old\n") << arguments;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"one.txt", "out.txt"})) << arguments;
    }
}

TEST(NodupFilterFaults, ClosedPipeEndsQuietly)
{
    Dir dir;
    // 3888890 bytes, much more than a pipe takes, so the filter is still writing when head leaves.
    const std::string big = numbered(200000);
    dir.write("list.txt", big);
    for (const char* jobs : {"1", "4"}) {
        const Ran r = nodup_test::shell(nodup, dir, std::string("$NODUP -j ") + jobs + " list.txt | head -c 10");
        // The status of a pipeline is that of its last command, so this is head's; the ten bytes
        // are exactly k;k;k;a;b;.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "k;k;k;a;b;");
        EXPECT_EQ(r.err, "") << jobs;
        // An ignored SIGPIPE is inherited by the filter. It is then not killed, its write fails
        // with EPIPE, and that must stay as silent as the signal.
        const Ran ignored = nodup_test::shell(
            nodup, dir, std::string("trap '' PIPE; $NODUP -j ") + jobs + " list.txt | head -c 10; exit 0");
        EXPECT_EQ(ignored.err, "") << jobs << " with SIGPIPE ignored";
    }
}

TEST(NodupFilterReport, Stats)
{
    // Candidates are the fields past the third: 3 + 0 + 0 + 5 = 8. Blanked are two q, the second 1
    // and the second empty field, 4 in all. The empty one counts but frees no byte, so 39 bytes in
    // give 36 out. The last record counts although no LF ends it.
    const Ran r = filter({"--stats"}, "a;b;c;q;q;q;\nx;y;z;\n\nk;k;k;1;2;1;;;tail");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a;b;c;q;;;\nx;y;z;\n\nk;k;k;1;2;;;;tail");
    std::smatch m;
    // The elapsed time differs from run to run, so it is matched by its form, with three decimals.
    ASSERT_TRUE(std::regex_match(
        r.err, m,
        std::regex(
            "nodup: 4 records, 8 candidate fields, 4 blanked, 39 bytes in, 36 bytes out, [0-9]+\\.[0-9]{3} s\n")))
        << harness::show(r.err);
}

TEST(NodupFilterReport, Progress)
{
    std::string in;
    for (int i = 0; i < 5000; i++)
        in += "k;k;k;a;a;\n";
    Dir dir;
    dir.write("list.txt", in);
    const Ran r = nodup_test::run(nodup, dir, Call{{"--progress", "-j", "2", "list.txt"}});
    EXPECT_EQ(r.status, 0);
    // Each 11-byte record loses one a, which makes 50000 bytes out of 55000.
    EXPECT_EQ(r.out.size(), in.size() - 5000);
    // Each update starts with a carriage return, to overwrite the one before, and a single line
    // feed closes the last.
    EXPECT_TRUE(
        std::regex_match(r.err, std::regex("(\rnodup: [0-9.]+ MiB +[0-9]+% [0-9]+:[0-9]{2} left [0-9.]+ MiB/s )+\n")))
        << harness::show(r.err);
    EXPECT_NE(r.err.find(" 100% 0:00 left"), std::string::npos) << harness::show(r.err);

    // Without a known total there is no percentage and no time left, just the amount and the rate.
    const Ran piped = nodup_test::run(nodup, dir, Call{{"--progress"}, in});
    EXPECT_TRUE(std::regex_match(piped.err, std::regex("(\rnodup: [0-9.]+ MiB [0-9.]+ MiB/s )+\n")))
        << harness::show(piped.err);
    // The later of the two options wins.
    const Ran off = nodup_test::run(nodup, dir, Call{{"--progress", "--no-progress", "list.txt"}});
    EXPECT_EQ(off.err, "");
}

TEST(NodupFilterCommandLine, UsageErrors)
{
    // Twenty nines are refused as a number of jobs, though -k accepts them as simply more than any
    // record has. --s fits both --separator and --stats, so it is ambiguous. The separator row
    // passes a real line feed byte, not a backslash and an n.
    const std::vector<std::pair<std::vector<std::string>, std::string>> rows = {
        {{"-j", "0"}, "nodup: invalid number of jobs '0'\n"},
        {{"-j", "x"}, "nodup: invalid number of jobs 'x'\n"},
        {{"--jobs="}, "nodup: invalid number of jobs ''\n"},
        {{"-k", "-1"}, "nodup: invalid number of fields '-1'\n"},
        {{"-j", "99999999999999999999"}, "nodup: invalid number of jobs '99999999999999999999'\n"},
        {{"-s", "ab"}, "nodup: the separator must be one byte, not 'ab'\n"},
        {{"-s", "\n"}, "nodup: the separator cannot be the line feed\n"},
        {{"-x"}, "nodup: invalid option -- 'x'\n"},
        {{"--bogus"}, "nodup: unrecognized option '--bogus'\n"},
        {{"--stats=yes"}, "nodup: option '--stats' doesn't allow an argument\n"},
        {{"-o"}, "nodup: option requires an argument -- 'o'\n"},
        {{"--output"}, "nodup: option '--output' requires an argument\n"},
        {{"--s", ","}, "nodup: option '--s' is ambiguous\n"},
    };
    for (const auto& [args, message] : rows) {
        Dir dir;
        std::vector<std::string> with_output = args;
        // There is input to read, yet the output must be empty: a bad command line is refused
        // before any record is written. Its status is 2, where failures during a run give 1.
        const Ran r = nodup_test::run(nodup, dir, Call{args, "a;b;c;\n"});
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_EQ(r.err, message + "Usage: nodup [OPTION]... [FILE]...\nTry 'nodup --help' for more information.\n")
            << args[0];
        EXPECT_TRUE(dir.names().empty()) << args[0];
    }
}

TEST(NodupFilterCommandLine, AbbreviatedAndJoinedOptions)
{
    // Each shortened name fits one option, unlike --s. With -k 0 both x fields are candidates and
    // the second is blanked, so 5 bytes become 4. The elapsed time follows the compared text,
    // hence a test of the beginning alone.
    const Ran r = filter({"--kee=0", "--sep", ",", "--stat", "-j1"}, "x,x,\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "x,,\n");
    EXPECT_EQ(r.err.rfind("nodup: 1 records, 2 candidate fields, 1 blanked, 5 bytes in, 4 bytes out, ", 0), 0u)
        << r.err;
}

// --help names every option the man page names, and the other way round.
TEST(NodupFilterCommandLine, HelpAgreesWithManPage)
{
    const Ran help = filter({"--help"}, "");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: nodup [OPTION]... [FILE]...\n", 0), 0u);
    std::ifstream page(NODUP_MAN_PAGE);
    std::stringstream text;
    text << page.rdbuf();
    EXPECT_EQ(text.str().find("\\e "), std::string::npos) << "an escape and a space print a space";
    // The font escapes and then the escaped hyphens are undone, so that \fB\-j\fR reads -j as in
    // the help text. The search for "\e " comes earlier because it needs the raw source.
    std::string man = std::regex_replace(text.str(), std::regex(R"(\\f[BIR])"), "");
    man = std::regex_replace(man, std::regex(R"(\\-)"), "-");
    // A name counts only at the start of the text or after white space, a comma or an opening
    // bracket, so a hyphen inside a word is not taken for an option. From "-j, --jobs=N" it
    // collects -j and --jobs; group 2 leaves out the character before.
    auto options = [](const std::string& s) {
        std::set<std::string> found;
        const std::regex option(R"((^|[\s,\[])(--?[a-z][a-z-]*))");
        for (std::sregex_iterator i(s.begin(), s.end(), option), end; i != end; ++i)
            found.insert((*i)[2]);
        return found;
    };
    const auto in_help = options(help.out), in_man = options(man);
    EXPECT_EQ(in_help, in_man);
    // Guards against a search that finds nothing: two empty sets would agree as well.
    EXPECT_TRUE(in_help.contains("--output") && in_help.contains("-j") && in_help.contains("--no-progress"));

    const Ran version = filter({"--version"}, "");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("nodup ", 0), 0u);
}

// Any split of the input at LFs, run piece by piece, gives the same output:
// GNU parallel in blocks against nodup alone.
TEST(NodupFilterBeyondOneMachine, GnuParallel)
{
    if (std::system("command -v parallel >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "GNU parallel is not installed";
    Dir dir;
    std::string in;
    // The shift binds tighter than the comparison, so the loop runs until 3 MiB, enough for
    // several blocks of 1M. The added LF keeps the last record of one list from running into the
    // first of the next.
    for (unsigned seed = 100; in.size() < 3u << 20; seed++)
        in += nodup_test::random_list(seed * 2, 200) + "\n";
    dir.write("list.txt", in);
    const Ran alone = nodup_test::shell(nodup, dir, "$NODUP list.txt");
    ASSERT_EQ(alone.status, 0);
    // --keep-order joins the pieces in input order, without which the comparison would depend on
    // timing. --will-cite silences the citation notice, which would otherwise spoil the check for
    // empty standard error.
    const Ran split =
        nodup_test::shell(nodup, dir, "parallel --will-cite --pipe --keep-order --block 1M $NODUP < list.txt");
    EXPECT_EQ(split.status, 0) << split.err;
    EXPECT_EQ(split.err, "");
    // Compared with == so that a failure prints where the two differ and not megabytes of both.
    EXPECT_TRUE(split.out == alone.out) << harness::difference(split.out, alone.out);
    // Split and whole run could agree and both be wrong, so the whole run is held against the
    // model as well.
    EXPECT_EQ(alone.out, model(in));
}

}  // namespace
