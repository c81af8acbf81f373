// The nodup filter where its surroundings go wrong, as a user meets it: an
// output that is also an (empty) input, standard descriptors that come
// closed, signals, inputs that shrink while they are read, links that lead
// nowhere, a terminal that takes both the output and the progress line, and
// too few threads.  The real binary, real files, signals and limits.
#include "harness.hpp"
#include "nodup_run.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <stdexcept>

namespace fs = std::filesystem;
using nodup_test::Call;
using nodup_test::Dir;
using nodup_test::model;
using nodup_test::Ran;

namespace {

const std::string nodup = NODUP_NODUP_PATH;
const char* const shrank = "nodup: an input file shrank while it was read\n";

// n records of the form r;N;N;x;y;x;N; (about 20 bytes each).
std::string records(int n)
{
    std::string list;
    for (int i = 0; i < n; i++)
        list += "r;" + std::to_string(i) + ";" + std::to_string(i) + ";x;y;x;" + std::to_string(i) + ";\n";
    return list;
}

bool is_temporary(const std::string& name)
{
    return name.rfind(".nodup-", 0) == 0;
}

// One row of a table of shell command lines run in a fresh directory.
struct Case {
    const char* what;
    std::string command;  // sh, $NODUP naming the filter
    int status;
    std::string err;  // standard error, exactly
};

// Runs command in dir; checks status and standard error, and that no
// temporary is left behind.
Ran expect_shell(const Dir& dir, const Case& c)
{
    Ran r = nodup_test::shell(nodup, dir, c.command);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    EXPECT_EQ(r.err, c.err) << c.what;
    for (const std::string& name : dir.names())
        EXPECT_FALSE(is_temporary(name)) << c.what << ": temporary " << name << " left";
    return r;
}

// nodup started as a child of the test in dir with args, standard input
// /dev/null, standard output and error into pipes, no core dump.
struct Child {
    pid_t pid = -1;
    int out = -1;
    int err = -1;

    Child(const Dir& dir, const std::vector<std::string>& args)
    {
        int out_pipe[2], err_pipe[2];
        if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        pid = fork();
        if (pid < 0)
            throw std::runtime_error("fork failed");
        if (pid == 0) {
            const rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            const int null = open("/dev/null", O_RDONLY);
            if (null < 0 || dup2(null, 0) < 0 || dup2(out_pipe[1], 1) < 0 || dup2(err_pipe[1], 2) < 0 ||
                chdir(dir.path.c_str()) != 0)
                _exit(126);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int s = 1; s < NSIG; s++)
                signal(s, SIG_DFL);
            std::vector<char*> argv{const_cast<char*>(nodup.c_str())};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out_pipe[1]);
        close(err_pipe[1]);
        out = out_pipe[0];
        err = err_pipe[0];
    }

    bool running() const { return waitpid(pid, nullptr, WNOHANG) == 0; }

    // Waits for the end; the signal that ended it, or 0; its output.
    int wait(Ran& r)
    {
        int wstatus = 0;
        while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
        for (const auto& [fd, into] : {std::pair{out, &r.out}, std::pair{err, &r.err}}) {
            char buf[4096];
            ssize_t got;
            while ((got = read(fd, buf, sizeof buf)) > 0)
                into->append(buf, static_cast<std::size_t>(got));
            close(fd);
        }
        r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        return WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    }
};

// Waits until the directory holds a temporary, or the child is gone.
bool temporary_made(const Dir& dir, const Child& child)
{
    for (;;) {
        for (const std::string& name : dir.names())
            if (is_temporary(name))
                return true;
        if (!child.running())
            return false;
        usleep(1000);
    }
}

// ---- an output that is also an input, the empty one included ----------

// Every way the output can be an input, with the input empty (the shell
// has just emptied it, or it was empty): the same refusal as for one that
// holds bytes, before anything is read (fifo, first among the inputs, is
// never opened: no writer ever comes).
TEST(NodupFilterFaults, OutputIsAnEmptyInput)
{
    const std::string also = ": is also an input\n";
    const std::vector<Case> cases = {
        {"> of an input", "$NODUP -j 1 list.txt empty.txt > empty.txt", 1, "nodup: standard output" + also},
        {">> of an input", "$NODUP list.txt empty.txt >> empty.txt", 1, "nodup: standard output" + also},
        {"> of the only input", "$NODUP empty.txt > empty.txt", 1, "nodup: standard output" + also},
        {"> of an input read first, 3 threads", "$NODUP -j 3 empty.txt list.txt > empty.txt", 1,
         "nodup: standard output" + also},
        {">> of standard input", "$NODUP < empty.txt >> empty.txt", 1, "nodup: standard output" + also},
        {"1<> through a hard link", "ln empty.txt hard && $NODUP list.txt hard 1<> empty.txt", 1,
         "nodup: standard output" + also},
        {"> through a symbolic link", "ln -s empty.txt link && $NODUP list.txt link > empty.txt", 1,
         "nodup: standard output" + also},
        {"-o /dev/stdout", "$NODUP -o /dev/stdout list.txt empty.txt > empty.txt", 1, "nodup: /dev/stdout" + also},
        {"-o /dev/fd/3", "$NODUP -o /dev/fd/3 list.txt empty.txt 3>> empty.txt", 1, "nodup: /dev/fd/3" + also},
        {"-o /proc/self/fd/1", "$NODUP -o /proc/self/fd/1 list.txt empty.txt >> empty.txt", 1,
         "nodup: /proc/self/fd/1" + also},
        {"-o naming it", "$NODUP -o empty.txt list.txt empty.txt", 1, "nodup: empty.txt" + also},
        {"-o naming it, 3 threads", "$NODUP -j 3 -o empty.txt list.txt empty.txt", 1, "nodup: empty.txt" + also},
        {"before anything is read", "mkfifo fifo && $NODUP fifo empty.txt > empty.txt", 1,
         "nodup: standard output" + also},
        {"-o, before anything is read", "mkfifo fifo && $NODUP -o empty.txt fifo empty.txt", 1,
         "nodup: empty.txt" + also},
    };
    for (const Case& c : cases) {
        Dir dir;
        dir.write("list.txt", "a;b;c;q;q;\n");
        dir.write("empty.txt", "");
        const Ran r = expect_shell(dir, c);
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(dir.read("empty.txt"), "") << c.what;
        EXPECT_EQ(dir.read("list.txt"), "a;b;c;q;q;\n") << c.what;
    }
}

// ---- standard descriptors that come closed -----------------------------

// A closed standard descriptor is never taken by the output or an input:
// the progress line and messages never reach the output, and a closed
// standard output or input still fails as closed.
TEST(NodupFilterFaults, ClosedStandardDescriptors)
{
    const std::string list = records(3000);
    const std::string env = "NODUP_TEST_CHUNK_SIZE=512 NODUP_TEST_PROGRESS_AT_ONCE=1 ";
    struct Row {
        Case c;
        bool written;  // out.txt holds the output
    };
    const std::vector<Row> rows = {
        {{"progress, standard error closed", env + "$NODUP --progress -j 1 -o out.txt list.txt 2>&-", 0, ""}, true},
        {{"progress, standard error closed, 3 threads", env + "$NODUP --progress -j 3 -o out.txt list.txt 2>&-", 0, ""},
         true},
        {{"progress from a pipe, standard error closed", "cat list.txt | " + env + "$NODUP --progress -o out.txt 2>&-",
          0, ""},
         true},
        {{"all three closed", env + "$NODUP --progress -j 2 -o out.txt list.txt <&- >&- 2>&-", 0, ""}, true},
        {{"standard output closed", "$NODUP list.txt >&-", 1, "nodup: standard output: Bad file descriptor\n"}, false},
        {{"standard output closed, 3 threads", "$NODUP -j 3 list.txt >&-", 1,
          "nodup: standard output: Bad file descriptor\n"},
         false},
        {{"standard input closed", "$NODUP -o out.txt <&-", 1, "nodup: standard input: Bad file descriptor\n"}, false},
        {{"standard input and output closed", "$NODUP -o out.txt <&- >&-", 1,
          "nodup: standard input: Bad file descriptor\n"},
         false},
    };
    for (const Row& row : rows) {
        Dir dir;
        dir.write("list.txt", list);
        dir.write("out.txt", "old\n");
        expect_shell(dir, row.c);
        const std::string out = dir.read("out.txt");
        if (row.written)
            EXPECT_TRUE(harness::same_bytes(out, model(list))) << row.c.what;
        else
            EXPECT_EQ(out, "old\n") << row.c.what;
    }
}

// ---- a standard input that is a regular file ---------------------------

// Standard input that is a regular file is read from where it stands to its
// end, once: a second - reads nothing, as cat does; small (read) and large
// (mapped) files alike.
TEST(NodupFilterInput, StandardInputFileReadOnce)
{
    const std::string big = records(80000);  // over 1 MiB
    for (const std::string& list : {records(40), big}) {
        const std::string once = model(list);
        const std::string rest = model(list.substr(list.find('\n') + 1));
        struct Row {
            const char* what;
            const char* command;
            std::string out;
        };
        const std::vector<Row> rows = {
            {"- -", "$NODUP - - < list.txt", once},
            {"- - -, 3 threads", "$NODUP -j 3 - - - < list.txt", once},
            {"- FILE -", "$NODUP - list.txt - < list.txt", once + once},
            {"FILE - -", "$NODUP list.txt - - < list.txt", once + once},
            {"- - after a line was read", "{ head -n 1 > /dev/null; $NODUP - -; } < list.txt", rest},
            {"- - after a line was read, 3 threads", "{ head -n 1 > /dev/null; $NODUP -j 3 - -; } < list.txt", rest},
            {"- - at its end", "{ cat > /dev/null; $NODUP - -; } < list.txt", ""},
        };
        for (const Row& row : rows) {
            Dir dir;
            dir.write("list.txt", list);
            const Ran r = nodup_test::shell(nodup, dir, row.command);
            EXPECT_EQ(r.status, 0) << row.what << " " << list.size() << "\n" << r.err;
            EXPECT_EQ(r.err, "") << row.what << " " << list.size();
            EXPECT_TRUE(harness::same_bytes(r.out, row.out)) << row.what << " " << list.size();
        }
    }
}

// ---- signals -----------------------------------------------------------

// Every signal that ends the process by default and can be caught removes
// the temporary and leaves the old FILE; the process then ends by that
// signal, as it would have.  The filter is held on a FIFO that stays open,
// its temporary made.
TEST(NodupFilterFaults, SignalsRemoveTheTemporary)
{
    const std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT,   SIGUSR1,      SIGUSR2, SIGPIPE, SIGALRM,
                                      SIGTERM, SIGXCPU,   SIGVTALRM, SIGPROF,      SIGIO,   SIGPWR,  SIGSYS,
                                      SIGTRAP, SIGSTKFLT, SIGRTMIN,  SIGRTMIN + 5, SIGRTMAX};
    for (const char* jobs : {"1", "3"}) {
        for (const int signal : signals) {
#if defined(__SANITIZE_THREAD__)
            // ThreadSanitizer's runtime takes these as a thread's own faults and
            // runs the handler at once, even inside its own code (starting a
            // thread), where it then crashes; the other builds check them.
            if (signal == SIGSYS || signal == SIGTRAP || signal == SIGPIPE)
                continue;
#endif
            const std::string what = std::string(strsignal(signal)) + ", -j " + jobs;
            Dir dir;
            dir.write("list.txt", records(2000));
            dir.write("out.txt", "old\n");
            ASSERT_EQ(mkfifo(dir.at("fifo").c_str(), 0600), 0);
            const int held = open(dir.at("fifo").c_str(), O_RDWR | O_CLOEXEC);  // a writer that never writes
            ASSERT_GE(held, 0);
            Child child(dir, {"-j", jobs, "-o", "out.txt", "list.txt", "fifo"});
            EXPECT_TRUE(temporary_made(dir, child)) << what;
            kill(child.pid, signal);
            Ran r;
            const int ended_by = child.wait(r);
            close(held);
            EXPECT_EQ(ended_by, signal) << what << " (status " << r.status << ")";
            EXPECT_EQ(r.err, "") << what;
            EXPECT_EQ(r.out, "") << what;
            EXPECT_EQ(dir.read("out.txt"), "old\n") << what;
            EXPECT_EQ(dir.names(), (std::vector<std::string>{"fifo", "list.txt", "out.txt"})) << what;
        }
    }
}

// A file-size limit is an output failure like a full disk: the message,
// status 1, the temporary removed, the old FILE left as it was.
TEST(NodupFilterFaults, FileSizeLimit)
{
    const std::string limit = "ulimit -f 100 && ";  // 50 or 100 KiB, far less than the output
    const std::string too_large = ": File too large\n";
    const std::vector<Case> cases = {
        {"-o, 1 thread", limit + "$NODUP -j 1 -o out.txt list.txt", 1, "nodup: out.txt" + too_large},
        {"-o, 3 threads", limit + "$NODUP -j 3 -o out.txt list.txt", 1, "nodup: out.txt" + too_large},
        {"-o from a pipe, 3 threads", "cat list.txt | { " + limit + "$NODUP -j 3 -o out.txt; }", 1,
         "nodup: out.txt" + too_large},
        {"standard output", limit + "$NODUP -j 1 list.txt > other.txt", 1, "nodup: standard output" + too_large},
        {"standard output, 3 threads", limit + "$NODUP -j 3 list.txt > other.txt", 1,
         "nodup: standard output" + too_large},
    };
    for (const Case& c : cases) {
        Dir dir;
        dir.write("list.txt", records(20000));
        dir.write("out.txt", "old\n");
        expect_shell(dir, c);
        EXPECT_EQ(dir.read("out.txt"), "old\n") << c.what;
    }
}

// ---- inputs that shrink ------------------------------------------------

// A regular file shorter, when it is reached, than it was when the run
// began is a failure at any size, read (small) or mapped (large); one that
// grew is read up to its size at the start.  The filter reads a FIFO first;
// the shell changes the file once the filter has opened the FIFO (after it
// looked at every input), then lets it on.
TEST(NodupFilterFaults, InputShrinks)
{
    const std::string small = records(200), large = records(100000);
    struct Row {
        const char* what;
        const std::string* list;
        const char* change;
        const char* arguments;
        int status;
        std::string err;
    };
    const std::vector<Row> rows = {
        {"small, emptied", &small, ": > list.txt", "-j 1 -o out.txt", 1, shrank},
        {"small, halved", &small, "truncate -s 2000 list.txt", "-j 1 -o out.txt", 1, shrank},
        {"small, emptied, 3 threads", &small, ": > list.txt", "-j 3 -o out.txt", 1, shrank},
        {"small, emptied, standard output", &small, ": > list.txt", "-j 1", 1, shrank},
        {"large, emptied", &large, ": > list.txt", "-j 1 -o out.txt", 1, shrank},
        {"large, halved", &large, "truncate -s 1000000 list.txt", "-j 1 -o out.txt", 1, shrank},
        {"large, halved, 3 threads", &large, "truncate -s 1000000 list.txt", "-j 3 -o out.txt", 1, shrank},
        {"large, one byte short, 3 threads", &large, "truncate -s -1 list.txt", "-j 3 -o out.txt", 1, shrank},
        {"small, grown", &small, "printf 'g;g;g;g;g;\\n' >> list.txt", "-j 1 -o out.txt", 0, ""},
        {"large, grown, 3 threads", &large, "printf 'g;g;g;g;g;\\n' >> list.txt", "-j 3 -o out.txt", 0, ""},
    };
    for (const Row& row : rows) {
        Dir dir;
        dir.write("list.txt", *row.list);
        dir.write("out.txt", "old\n");
        const std::string command = std::string("mkfifo fifo || exit; $NODUP ") + row.arguments +
                                    " fifo list.txt > stdout 2>err & exec 3> fifo; " + row.change +
                                    "; exec 3>&-; wait $!; s=$?; cat err >&2; rm err stdout fifo; exit $s";
        expect_shell(dir, {row.what, command, row.status, row.err});
        EXPECT_EQ(dir.read("out.txt"), row.status == 0 ? model(*row.list) : "old\n") << row.what;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"list.txt", "out.txt"})) << row.what;
    }
}

// ---- -o through links that lead nowhere --------------------------------

// A FILE whose links cannot be followed to an end is refused with the
// system's reason, nothing created and the links left as they were.
TEST(NodupFilterFaults, UnresolvableLinks)
{
    const std::string loop = "ln -s l2 l1 && ln -s l1 l2 && ";
    const std::string too_many = ": Too many levels of symbolic links\n";
    const std::vector<Case> cases = {
        {"a loop of two", loop + "$NODUP -o l1 list.txt", 1, "nodup: l1" + too_many},
        {"a loop of two, 3 threads", loop + "$NODUP -j 3 -o l2 list.txt", 1, "nodup: l2" + too_many},
        {"a link to itself", "ln -s l1 l1 && ln -s l1 l2 && $NODUP -o l2 list.txt", 1, "nodup: l2" + too_many},
        {"a file in a loop", loop + "$NODUP -o l1/out.txt list.txt", 1, "nodup: l1/out.txt" + too_many},
        {"a chain of 50 links to a missing file",
         "i=0; while [ $i -lt 50 ]; do ln -s c$((i+1)) c$i; i=$((i+1)); done; ln -s c0 l1 && ln -s c1 l2 && "
         "$NODUP -o l1 list.txt",
         1, "nodup: l1" + too_many},
        {"a link into a file", "ln -s list.txt/out.txt l1 && ln -s l1 l2 && $NODUP -o l1 list.txt", 1,
         "nodup: l1: Not a directory\n"},
        {"a link into a missing directory", "ln -s nowhere/out.txt l1 && ln -s l1 l2 && $NODUP -o l2 list.txt", 1,
         "nodup: l2: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        Dir dir;
        dir.write("list.txt", "a;b;c;q;q;\n");
        const Ran r = expect_shell(dir, c);
        EXPECT_EQ(r.out, "") << c.what;
        for (const char* link : {"l1", "l2"})
            EXPECT_TRUE(fs::is_symlink(dir.at(link))) << c.what << ": " << link << " is no longer a link";
        for (const std::string& name : dir.names())
            EXPECT_TRUE(name == "list.txt" || name[0] == 'l' || name[0] == 'c') << c.what << ": " << name << " made";
        EXPECT_EQ(dir.read("list.txt"), "a;b;c;q;q;\n") << c.what;
    }
}

// ---- the progress line and a terminal ----------------------------------

// Runs nodup with standard error on a terminal (raw: bytes as they are
// written), and standard output too when shared, else into out.txt; returns
// what reached the terminal.
std::string on_terminal(const Dir& dir, const std::vector<std::string>& args, bool shared)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        throw std::runtime_error("no terminal to be had");
    const std::string slave = ptsname(master);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int tty = open(slave.c_str(), O_RDWR);
        termios raw{};
        if (tty < 0 || tcgetattr(tty, &raw) != 0)
            _exit(126);
        cfmakeraw(&raw);
        tcsetattr(tty, TCSANOW, &raw);
        const int out = shared ? tty : open(dir.at("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(tty, 2) < 0 || dup2(out, 1) < 0 || chdir(dir.path.c_str()) != 0)
            _exit(126);
        close(0);
        open("/dev/null", O_RDONLY);
        if (tty > 2)
            close(tty);
        std::vector<char*> argv{const_cast<char*>(nodup.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        setenv("NODUP_TEST_PROGRESS_AT_ONCE", "1", 1);
        setenv("NODUP_TEST_CHUNK_SIZE", "512", 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::string seen;
    for (;;) {  // until the last descriptor of the terminal is closed: EIO
        char buf[4096];
        const ssize_t got = read(master, buf, sizeof buf);
        if (got > 0)
            seen.append(buf, static_cast<std::size_t>(got));
        else if (got < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << harness::show(seen);
    return seen;
}

// By default the progress line shows on a terminal only when the output
// goes elsewhere: output lines never run on after it.  --progress asks for
// it anyway.
TEST(NodupFilterReport, ProgressAndOutputOnOneTerminal)
{
    Dir dir;
    const std::string list = records(3000);
    dir.write("list.txt", list);
    const std::regex line("(\rnodup: [0-9.]+ MiB +[0-9]+% [0-9]+:[0-9]{2} left [0-9.]+ MiB/s )+\n");
    for (const char* jobs : {"1", "3"}) {
        const std::string alone = on_terminal(dir, {"-j", jobs, "list.txt"}, false);
        EXPECT_TRUE(std::regex_match(alone, line)) << jobs << ": " << harness::show(alone.substr(0, 300));
        EXPECT_TRUE(harness::same_bytes(dir.read("out.txt"), model(list))) << jobs;
        const std::string shared = on_terminal(dir, {"-j", jobs, "list.txt"}, true);
        EXPECT_TRUE(harness::same_bytes(shared, model(list))) << jobs;
        const std::string asked = on_terminal(dir, {"--progress", "-j", jobs, "list.txt"}, true);
        EXPECT_NE(asked.find("\rnodup: "), std::string::npos) << jobs;
    }
}

// ---- threads and memory that run short ---------------------------------

// Under a limit of address space that leaves room for one or two threads'
// stacks: the default number of threads falls back to what can be started;
// an explicit -j that cannot be had fails clearly.  (A checking build needs
// far more address space.)
TEST(NodupFilterFaults, ThreadsRunShort)
{
#if defined(NODUP_UNDER_ASAN) || defined(NODUP_UNDER_TSAN)
    GTEST_SKIP() << "a checking build cannot run in a small address space";
#endif
    const std::string list = records(100000);
    const std::string limits = "ulimit -s 1000000 && ulimit -v 2400000 && ";  // stacks of 1 GB, 2.4 GB in all
    struct Row {
        Case c;
        bool written;
    };
    const std::vector<Row> rows = {
        {{"default", limits + "$NODUP -o out.txt list.txt", 0, ""}, true},
        {{"default from a pipe", "cat list.txt | { " + limits + "$NODUP -o out.txt; }", 0, ""}, true},
        {{"default to standard output", limits + "$NODUP list.txt > out.txt", 0, ""}, true},
        {{"-j 1", limits + "$NODUP -j 1 -o out.txt list.txt", 0, ""}, true},
        {{"-j 8", limits + "$NODUP -j 8 -o out.txt list.txt", 1,
          "nodup: cannot start threads: Resource temporarily unavailable\n"},
         false},
        {{"-j 8 from a pipe", "cat list.txt | { " + limits + "$NODUP -j 8 -o out.txt; }", 1,
          "nodup: cannot start threads: Resource temporarily unavailable\n"},
         false},
    };
    for (const Row& row : rows) {
        Dir dir;
        dir.write("list.txt", list);
        dir.write("out.txt", "old\n");
        expect_shell(dir, row.c);
        EXPECT_TRUE(harness::same_bytes(dir.read("out.txt"), row.written ? model(list) : "old\n")) << row.c.what;
    }
}

// ---- the command line ----------------------------------------------------

// -o '' is a usage error, told before any input is read (the FIFO is never
// opened: no writer comes).
TEST(NodupFilterCommandLine, EmptyOutputName)
{
    const std::string usage = "nodup: invalid output file ''\nUsage: nodup [OPTION]... [FILE]...\n"
                              "Try 'nodup --help' for more information.\n";
    for (const char* command : {"mkfifo fifo && $NODUP -o '' fifo", "mkfifo fifo && $NODUP --output= fifo",
                                "mkfifo fifo && $NODUP -j 2 --output '' - fifo"}) {
        Dir dir;
        const Ran r = expect_shell(dir, {command, command, 2, usage});
        EXPECT_EQ(r.out, "") << command;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"fifo"})) << command;
    }
}

}  // namespace
