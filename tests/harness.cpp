/*
 * Runs a program in a temporary folder on a prepared list.txt and gathers its exit status, output,
 * nodup.txt and leftover files for comparison with what a test expects. A run sets up the folder,
 * launches the child there, and inspects the folder before its destructor removes it. Outside
 * Windows the child is started with fork and exec, and its output is read either through pipes or,
 * when its calls are traced, from files. Separate from this, a plain model computes expected
 * output, a seeded generator makes CSV, and a small ELF reader tells how a binary is linked.
 */
#include "harness.hpp"
#ifndef _WIN32
#include "trace.hpp"
#endif

// On Windows the folder and run() are harness_win32.cpp's, and there is no ELF.
#ifndef _WIN32
#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace harness {

#ifndef _WIN32
// mkdtemp overwrites the X's in tmpl with the name it chose, so path is taken from tmpl
// afterwards.
TempDir::TempDir(const std::string& stem)
{
    std::string tmpl = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // A test may leave folders without owner rights. The iterator enters a folder when it
    // advances, after the body has restored its rights. Links are skipped because permissions
    // would follow them and change the target.
    for (const auto& e : fs::recursive_directory_iterator(path, ec))
        if (e.is_directory(ec) && !e.is_symlink(ec))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}
#endif

// Binary mode keeps LF and CR LF as given on every platform.
void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as empty, so callers that care whether it exists must test
// that separately.
std::string read_file(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

#ifndef _WIN32
namespace {

// A small file system of its own for nodup.txt, so that writes fail with
// ENOSPC once it is full; list.txt in it is a link to the real one beside it.
struct FullDisk {
    fs::path dir;
    bool mounted = false;
    // Why the mount failed; run passes it on as not_made instead of launching the program.
    std::string trouble;
    FullDisk(const fs::path& outer, std::size_t room) : dir(outer / "disk")
    {
        fs::create_directory(dir);
        const std::string options = "size=" + std::to_string(room);
        if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            trouble =
                std::string("a small file system cannot be mounted here (") + std::strerror(errno) + "; needs root)";
            return;
        }
        mounted = true;
    }
    // MNT_DETACH takes the mount out of the tree even if something still uses it. This must come
    // before the folder around it is removed.
    ~FullDisk()
    {
        if (mounted)
            umount2(dir.c_str(), MNT_DETACH);
    }
};

// Follows the shell's convention: exit(3) gives 3, death by SIGKILL (9) gives 137. A status that
// is neither gives -1.
int status_of(int wstatus)
{
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : WIFSIGNALED(wstatus) ? 128 + WTERMSIG(wstatus) : -1;
}

// Feeds input to the child's standard input and reads both its output pipes
// to their end while it runs, so that a chatty child never blocks; stops it
// at the deadline.
void exchange(int in_fd, const std::optional<std::string>& input, int out_fd, int err_fd, pid_t pid,
              int timeout_seconds, Ran& r)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    std::size_t fed = 0;
    // Slots 0 and 1 are the child's output and error, slot 2 its input. A closed slot gets fd -1,
    // which poll ignores, so the positions stay fixed.
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    // With nothing to write, closing at once gives the child its end of file. A valid in_fd
    // implies that input is set.
    if (in_fd >= 0 && input->empty()) {
        close(in_fd);
        fds[2].fd = -1;
    }
    char buf[65536];
    // Ends when both outputs are at their end, not when the child exits; launch waits for the exit
    // afterwards.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // The child is only killed here; launch still collects its status, which then shows the
        // signal.
        if (left <= 0) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 3, static_cast<int>(left)) < 0 && errno == EINTR)
            continue;
        for (int i = 0; i < 2; i++) {
            // A pipe whose writers are gone may report POLLHUP without POLLIN. It must still be
            // read, so that the end is seen and the slot closed.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            // The pipe does not block, so a write may take just part of the input; fed remembers
            // where to go on. EAGAIN leaves fed as it is for the next round.
            const ssize_t put =
                ::write(fds[2].fd, input->data() + fed, std::min<std::size_t>(input->size() - fed, sizeof buf));
            if (put > 0)
                fed += static_cast<std::size_t>(put);
            if (put < 0 && errno != EAGAIN)
                fed = input->size();  // the reader is gone
            // Closing is what tells the child that its input has ended; without it a child reading
            // to the end would wait until the deadline.
            if (fed == input->size()) {
                close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
    }
    // Slots are still open here after a timeout, or when the child closed its outputs before
    // taking all its input.
    for (int i = 0; i < 3; i++)
        if (fds[i].fd >= 0)
            close(fds[i].fd);
}

}  // namespace

// Starts program in dir and returns its output and status. Setup failures in the child appear as
// status 126 and a failed exec as 127. program needs a path, since execv does not search PATH, and
// a relative one is resolved after the change of folder.
Ran launch(const std::string& program, const fs::path& dir, const Launch& how)
{
    signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not end the test
    // A traced child's output goes to files: the parent is busy following
    // its calls, not reading pipes.
    std::optional<TempDir> streams;
    if (how.trouble)
        streams.emplace("nodup-streams");
    const std::string out_file = streams ? (streams->path / "out").string() : "";
    const std::string err_file = streams ? (streams->path / "err").string() : "";
    // O_CLOEXEC drops the child's spare copies of the pipe ends at exec. Otherwise the child would
    // hold the write end of its own input and never see the end of it. dup2 clears the flag on 0,
    // 1 and 2.
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    if ((how.input && pipe2(in_pipe, O_CLOEXEC) != 0) ||
        (!streams && (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)))
        throw std::runtime_error("pipe failed");
    // The pointers borrow from program and how.args, which outlive the exec. execv takes non-const
    // pointers but does not change the strings.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : how.args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // The child leaves with _exit alone, so that the test's buffers are not flushed twice and its
    // destructors, such as the removal of folders, do not run here.
    if (pid == 0) {
        const int in_fd = how.input ? in_pipe[0] : open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int out_fd =
            streams ? open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666) : out_pipe[1];
        const int err_fd =
            streams ? open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666) : err_pipe[1];
        if (in_fd < 0 || out_fd < 0 || err_fd < 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0 ||
            chdir(dir.c_str()) != 0)
            _exit(126);
        // An ignored signal stays ignored across exec, so the parent's setting would otherwise
        // change how the program meets a closed pipe.
        signal(SIGPIPE, SIG_DFL);
        // Comes after the dup2 calls, so that standard streams can be among those closed.
        for (int fd : how.closed)
            close(fd);
        // The new root is dir, entered just above, so program is then looked up inside it. A
        // refusal for lack of rights has its own status, so that a caller can tell it from a
        // failed setup.
        if (how.chroot) {
            if (::chroot(".") != 0)
                _exit(errno == EPERM ? chroot_refused : 126);
            if (chdir("/") != 0)
                _exit(126);
            clearenv();
        }
        // putenv keeps the pointer, not a copy; the strings live until exec. Coming after
        // clearenv, these are the whole environment in a chroot.
        for (const std::string& e : how.env)
            putenv(const_cast<char*>(e.c_str()));
        if (how.file_size) {
            // a write past the limit then fails with EFBIG instead of a signal
            signal(SIGXFSZ, SIG_IGN);
            // Under tracing this limit also covers the files that take the child's output.
            const rlimit limit = {*how.file_size, RLIM_INFINITY};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(126);
        }
        if (how.address_space) {
            const rlimit limit = {*how.address_space, RLIM_INFINITY};
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(126);
        }
        if (how.trouble) {
            // The parent watches no clock while following the calls, so the child carries its own:
            // an alarm survives exec and ends the program with SIGALRM unless it handles or
            // ignores that signal.
            become_traced();
            alarm(static_cast<unsigned>(how.timeout_seconds));
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    Ran r;
    int wstatus = 0;
    if (streams) {
        if (how.input)
            close(in_pipe[0]);
        // (input for a traced child is written whole first: it is short)
        if (how.input) {
            // These writes may block, and the calls are followed only afterwards, so the input
            // must fit in the pipe's buffer. A failed write means the child is gone, and the rest
            // is dropped.
            for (std::size_t fed = 0; fed < how.input->size();) {
                const ssize_t put = ::write(in_pipe[1], how.input->data() + fed, how.input->size() - fed);
                if (put <= 0)
                    break;
                fed += static_cast<std::size_t>(put);
            }
            close(in_pipe[1]);
        }
        wstatus = follow_traced(pid, *how.trouble);
        // The alarm set in the child is the deadline here, so death by SIGALRM counts as a
        // timeout.
        r.timed_out = WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGALRM;
        r.out = read_file(out_file);
        r.err = read_file(err_file);
    } else {
        // While the parent holds these write ends, the pipes never reach their end and exchange
        // would run to the deadline.
        close(out_pipe[1]);
        close(err_pipe[1]);
        if (how.input) {
            close(in_pipe[0]);
            // Keeps a write from blocking while the child itself waits for its output to be read.
            // The child's read end is not affected.
            fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
        }
        // exchange closes the three descriptors it is given; without input, in_pipe[1] is still
        // -1.
        exchange(in_pipe[1], how.input, out_pipe[0], err_pipe[0], pid, how.timeout_seconds, r);
        while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
    }
    r.status = status_of(wstatus);
    return r;
}

// Builds the folder that setup describes, launches the program in it and collects what it left.
// When a small disk cannot be mounted, it returns early with not_made set and nothing launched.
Result run(const std::string& program, const Setup& setup)
{
    // Declared before disk, so it is destroyed after it: the unmount comes first, then the removal
    // of the folder.
    TempDir outer;
    Result r;
    std::optional<FullDisk> disk;
    fs::path dir = outer.path;
    if (setup.output == Output::full_disk) {
        disk.emplace(outer.path, setup.disk_room);
        if (!disk->mounted) {
            r.not_made = disk->trouble;
            return r;
        }
        dir = disk->dir;
    }
    const fs::path list = dir / "list.txt";
    const fs::path nodup = dir / "nodup.txt";

    switch (setup.input) {
    case Input::file:
        // The list lies outside the small disk so that it takes none of the room meant for
        // nodup.txt. The relative link is resolved from the disk's folder, one level below.
        if (disk) {
            write_file(outer.path / "list.txt", setup.list);
            fs::create_symlink("../list.txt", list);
        } else {
            write_file(list, setup.list);
        }
        break;
    case Input::absent: break;
    case Input::directory: fs::create_directory(list); break;
    }
    // Comes after the input, since a hard link needs list.txt to exist already.
    switch (setup.output) {
    case Output::absent: break;
    case Output::old_content: write_file(nodup, setup.old); break;
    case Output::directory: fs::create_directory(nodup); break;
    // Every write to /dev/full fails with ENOSPC, which needs no mount.
    case Output::dev_full: fs::create_symlink("/dev/full", nodup); break;
    case Output::link_to_list: fs::create_symlink("list.txt", nodup); break;
    case Output::hard_link_to_list: fs::create_hard_link(list, nodup); break;
    case Output::full_disk: break;
    case Output::link: fs::create_symlink(setup.link_target, nodup); break;
    }

    // Fills the part of r that launch knows; collect adds what the folder shows.
    static_cast<Ran&>(r) = launch(program, dir, setup);
    collect(dir, setup, r);
    return r;
}
#endif

Result run(const std::string& program, const std::string& list)
{
    Setup setup;
    setup.list = list;
    return run(program, setup);
}

// Makes bytes readable on one line of a message: 0xE9 becomes \xE9, from its high half 14 and low
// half 9. A backslash is doubled, so that a written \n differs from a real LF.
std::string show(const std::string& bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string s;
    const std::size_t limit = 400;
    for (std::size_t i = 0; i < bytes.size(); i++) {
        // Counts input bytes, not shown ones; exactly 400 bytes are shown whole.
        if (i == limit) {
            s += "...(" + std::to_string(bytes.size()) + " bytes)";
            break;
        }
        // Unsigned, since bytes from 0x80 up could be negative as char and c >> 4 would index
        // outside hex.
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
        case '\n': s += "\\n"; break;
        case '\r': s += "\\r"; break;
        case '\t': s += "\\t"; break;
        case '\\': s += "\\\\"; break;
        default:
            if (c < 0x20 || c > 0x7E) {
                s += "\\x";
                s += hex[c >> 4];
                s += hex[c & 15];
            } else {
                s += static_cast<char>(c);
            }
        }
    }
    return "\"" + s + "\"";
}

// Finds the first differing byte, or the shorter length when one is the start of the other, and
// shows 120 bytes of each from 40 before it. For a difference at 100 these are bytes 60 to 179.
// from is never past either end, so substr cannot throw.
std::string difference(const std::string& got, const std::string& expected)
{
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        at++;
    std::size_t from = at > 40 ? at - 40 : 0;
    return "\n  nodup.txt differs at byte " + std::to_string(at) + " (" + std::to_string(got.size()) +
           " bytes, expected " + std::to_string(expected.size()) + ")\n  got:      " + (from ? "..." : "") +
           show(got.substr(from, 120)) + "\n  expected: " + (from ? "..." : "") + show(expected.substr(from, 120));
}

void collect(const fs::path& dir, const Setup& setup, Result& r)
{
    const fs::path list = dir / "list.txt", nodup = dir / "nodup.txt";
    std::error_code ec;
    // Looks at the entry itself, not through a link: a symbolic link that is still in place does
    // not count as created.
    if (fs::is_regular_file(fs::symlink_status(nodup, ec))) {
        r.created = true;
        r.nodup = read_file(nodup);
    }
    // Compares bytes alone, so old content written again unchanged also counts as untouched.
    r.untouched = setup.output == Output::old_content && r.created && r.nodup == setup.old;
    // Follows links, unlike the test above, because on the small disk list.txt is a link to the
    // real list.
    r.list_untouched = setup.input == Input::file && fs::is_regular_file(list, ec) && read_file(list) == setup.list;
    for (const auto& entry : fs::directory_iterator(dir)) {
        auto name = entry.path().filename().string();
        if (name != "list.txt" && name != "nodup.txt")
            r.strays.push_back(name);
    }
}

void check(const std::string& program, const Setup& setup, const Expect& expect)
{
    Result r = run(program, setup);
    expect_result(r, expect,
                  fs::path(program).filename().string() + " on list.txt " +
                      (setup.input == Input::file ? show(setup.list) : "(not a file)"));
}

// Uses EXPECT checks throughout, so one run reports all its mismatches together. Standard output
// must be empty and the folder must hold nothing beyond the two known names.
void expect_result(const Result& r, const Expect& expect, const std::string& what)
{
    EXPECT_FALSE(r.timed_out) << what;
    EXPECT_TRUE(r.created) << what << ": nodup.txt was not created";
    // Compared inside EXPECT_TRUE so that a mismatch prints the short difference instead of both
    // contents in full.
    EXPECT_TRUE(r.nodup == expect.nodup) << what << difference(r.nodup, expect.nodup);
    EXPECT_EQ(r.status, expect.status) << what;
    EXPECT_EQ(show(r.err), show(expect.err)) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_TRUE(r.strays.empty()) << what << ": left other files behind";
}

void check(const std::string& program, const std::string& list, const Expect& expect)
{
    Setup setup;
    setup.list = list;
    check(program, setup, expect);
}

void check_rows(const std::string& program, const std::vector<Row>& rows)
{
    for (const Row& row : rows) {
        // Adds the row's name to failures reported from within check, for this turn of the loop
        // only.
        SCOPED_TRACE(row.what);
        check(program, row.list, {row.nodup});
    }
}

#ifdef _WIN32
std::string on_cpu(const std::string& program, const TempDir&, const std::string&)
{
    return program;
}
#else
// Makes a script that can be passed as the program. It lies in dir, so dir must live as long as
// the script is used.
std::string on_cpu(const std::string& program, const TempDir& dir, const std::string& cpu)
{
    const fs::path wrapper = dir.path / (fs::path(program).filename().string() + "-on-" + cpu);
    // exec replaces the shell with the emulator, so the status and any kill concern that process
    // directly. The quotes allow spaces in the path.
    write_file(wrapper, "#!/bin/sh\nexec qemu-x86_64 -cpu " + cpu + " '" + program + "'\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    return wrapper.string();
}

#endif

// Returns the reason why emulation cannot be used, or an empty string when nothing stands against
// it.
std::string emulation_unavailable(bool sanitized_program)
{
#ifdef _WIN32
    (void)sanitized_program;
    return "qemu-user runs Linux programs";
#else
    if (std::system("command -v qemu-x86_64 >/dev/null 2>&1") != 0)
        return "qemu-x86_64 is not installed (Debian: qemu-user)";
#ifdef NODUP_UNDER_ASAN
    if (sanitized_program)
        return "AddressSanitizer's shadow memory does not run under qemu-user";
#endif
    (void)sanitized_program;
    return "";
#endif
}

// Includes both ends: 1, 3, 1 gives f1;f2;f3; and 3, 1, -1 gives f3;f2;f1;. The loop tests for
// inequality, so last must be a whole number of steps from first. A last one step before first
// gives an empty string.
std::string numbered(int first, int last, int step)
{
    std::string s;
    for (int i = first; i != last + step; i += step)
        s.append("f").append(std::to_string(i)).append(";");
    return s;
}

std::string repeat(const std::string& piece, std::size_t times)
{
    std::string s;
    s.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; i++)
        s += piece;
    return s;
}

::testing::AssertionResult same_bytes(const std::string& got, const std::string& expected)
{
    if (got == expected)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << difference(got, expected);
}

namespace {

struct Field {
    std::size_t start, end;  // its bytes, without the CR of CR LF
    std::string value;
};

// A fault makes the record unusable: the faulty field is not in fields, and reading stops partway.
struct Record {
    std::size_t line;
    std::vector<Field> fields;
    std::size_t end;  // the line end (or the end of the document) after it
    std::string fault;
};

// Reads the record at `at`; at is left after its line end.
Record read_record(const std::string& s, std::size_t& at, std::size_t line, const Model& how)
{
    Record r{line, {}, 0, ""};
    // In TSV a quote is an ordinary byte, so both the quoted branch and the quote fault depend on
    // this.
    const bool csv = how.format == Model::Format::csv;
    const std::size_t n = s.size();
    for (;;) {
        Field f{at, at, ""};
        bool line_end = false;
        auto unquoted = [&] {  // up to the separator or the line end
            for (; at < n && s[at] != how.separator && s[at] != '\n'; at++) {
                // Notes the fault but reads on to the end of the field; the record is given up
                // after the branch.
                if (csv && !how.lazy && s[at] == '"' && r.fault.empty())
                    r.fault = "quote inside an unquoted field";
                f.value += s[at];
            }
            f.end = at;
            // In a CR LF record the CR is part of the line end. A CR followed by anything else
            // stays in the value.
            if ((at == n || s[at] == '\n') && f.end > f.start && s[at - 1] == '\r') {
                f.end--;
                f.value.pop_back();
            }
        };
        if (csv && at < n && s[at] == '"') {
            for (at++;; at++) {
                if (at == n) {
                    r.fault = "end of file inside a quoted field";
                    return r;
                }
                if (s[at] == '"') {
                    // Inside quotes, "a""b" has the value a"b: the first of the pair is skipped
                    // and the second appended. A quote followed by another byte, or by nothing,
                    // closes the field.
                    if (at + 1 < n && s[at + 1] == '"') {
                        at++;
                    } else {
                        at++;
                        break;
                    }
                }
                f.value += s[at];
            }
            f.end = at;
            const bool crlf = at < n && s[at] == '\r' && (at + 1 == n || s[at + 1] == '\n');
            if (at < n && s[at] != how.separator && s[at] != '\n' && !crlf) {
                if (!how.lazy) {
                    r.fault = "unexpected byte after a closing quote";
                    return r;
                }
                // Lazy reading joins the rest to the value, and the field's range grows to cover
                // it.
                unquoted();
            }
            if (crlf)
                at++;
        } else {
            unquoted();
        }
        if (!r.fault.empty())
            return r;
        r.fields.push_back(f);
        if (at < n && s[at] == how.separator) {
            // Goes on even when nothing follows the separator, so a, has two fields, the second
            // empty.
            at++;
            continue;
        }
        line_end = at < n;  // an LF, or the end of the document
        r.end = at;
        at += line_end;
        return r;
    }
}

}  // namespace

// For a plain list, works on text as the program reads it, then record by record. Other formats go
// to the overload for documents, of which just the output is returned, so a fault shows there only
// as output that stops early.
std::string blank_repeats(const std::string& list, const Model& model)
{
    if (model.format != Model::Format::list)
        return blank_repeats({{"standard input", list}}, model).out;
    std::string text;
    for (std::size_t i = 0; i < list.size(); i++) {
        // Mimics text-mode reading on Windows: byte 0x1A ends the input and CR LF becomes LF,
        // while a lone CR stays.
        if (model.text_mode && list[i] == '\x1A')
            break;
        if (!(model.text_mode && list[i] == '\r' && i + 1 < list.size() && list[i + 1] == '\n'))
            text += list[i];
    }
    std::string out;
    const char separator = model.separator;
    for (std::size_t start = 0, record = 0; start < text.size(); record++) {
        // The braces make a string of the separator and an LF; parentheses would mean a count of
        // LFs. In this mode an LF without a separator before it is part of a field.
        std::size_t end =
            model.ends_at_separator ? text.find(std::string{separator, '\n'}, start) : text.find('\n', start);
        const bool ended = end != std::string::npos;
        if (!ended) {
            // Text without the closing pair is no record in this mode and is dropped.
            if (model.ends_at_separator)
                break;
            end = text.size();
        }
        std::size_t sep = 0, field = start;
        std::set<std::string> seen;
        // end is the closing separator itself in one mode and the LF or the end of the text in the
        // other, so <= takes in the last field of the first. A failed find gives npos, which is
        // above end and stops the loop.
        for (std::size_t position = 0; (sep = text.find(separator, field)) <= end; field = sep + 1, position++) {
            const std::string content = text.substr(field, sep - field);
            // Leading fields are copied without entering seen, and so are those from judged on.
            // The separator is written either way, so a;b;a; becomes a;b;; and the later fields
            // keep their positions.
            if (record < model.header || position < model.leading || position >= model.judged ||
                seen.insert(content).second)
                out += content;
            out += separator;
        }
        // What follows the last separator is never judged, just kept or dropped whole.
        if (model.tail_kept && field < end)
            out += text.substr(field, end - field);
        if (ended || model.lf_added)
            out += model.line_end;
        // Steps over the LF, or over the separator and the LF. After an unended record this lies
        // past the text and ends the loop.
        start = end + (model.ends_at_separator ? 2 : 1);
    }
    return out;
}

Modelled blank_repeats(const std::vector<Document>& documents, const Model& how)
{
    Modelled o;
    if (how.format == Model::Format::list) {
        // A list is one stream: a record may begin in one document and end in the next, and header
        // records are counted once over all. The other formats below start afresh with each
        // document.
        std::string all;
        for (const Document& d : documents)
            all += d.bytes;
        o.out = blank_repeats(all, how);
        return o;
    }
    for (const Document& d : documents) {
        const std::string& s = d.bytes;
        std::size_t at = s.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
        o.out += s.substr(0, at);
        for (std::uint64_t index = 0; at < s.size(); index++) {
            std::size_t line = 1;
            for (std::size_t i = 0; i < at; i++)
                line += s[i] == '\n';
            const std::size_t start = at;
            const Record r = read_record(s, at, line, how);
            // The faulty record adds nothing to out, and the return leaves later documents unread.
            if (!r.fault.empty()) {
                o.err = "nodup: " + d.name + ":" + std::to_string(line) + ": " + r.fault + "\n";
                o.status = 1;
                return o;
            }
            std::set<std::string> seen;
            // Everything before copied has been written or blanked. Copying the gaps between
            // repeats keeps separators, quotes and line ends byte for byte.
            std::size_t copied = start;
            for (std::size_t i = 0; i < r.fields.size(); i++) {
                const Field& f = r.fields[i];
                // Only fields that pass all the tests before it reach seen, so an empty field, or
                // one outside the judged range, never makes another a repeat.
                if (index < how.header || i < how.leading || i >= how.judged || f.value.empty() ||
                    seen.insert(f.value).second)
                    continue;
                o.out += s.substr(copied, f.start - copied);
                copied = f.end;
            }
            o.out += s.substr(copied, at - copied);
        }
    }
    return o;
}

// Starts at byte 0 and ignores faults, so it is meant for well-formed documents without a byte
// order mark.
std::vector<std::vector<std::string>> values(const std::string& bytes, const Model& how)
{
    std::vector<std::vector<std::string>> records;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const Record r = read_record(bytes, at, 0, how);
        records.emplace_back();
        for (const Field& f : r.fields)
            records.back().push_back(f.value);
    }
    return records;
}

// Writes fields from a small alphabet and reuses earlier values, so repeats are common and appear
// both quoted and unquoted.
std::string random_csv(unsigned seed, std::size_t records, char separator, bool stray, bool long_quoted)
{
    std::mt19937 random(seed);
    auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
    auto text = [&](unsigned size, bool quoted) {
        const std::string plain = "abc \xe9";
        const std::string special = std::string(1, separator) + "\r\n\"";
        std::string t;
        for (unsigned i = 0; i < size; i++) {
            // About one drawn character in four is a special one inside quotes. A quote is written
            // doubled, so the text may be longer than size.
            if (quoted && pick(4) == 0) {
                const char c = special[pick(4)];
                t += c == '"' ? "\"\"" : std::string(1, c);
            } else {
                t += plain[pick(static_cast<unsigned>(plain.size()))];
            }
        }
        return t;
    };
    std::string out;
    for (std::size_t r = 0; r < records; r++) {
        const unsigned fields = pick(12) == 0 ? 40 + pick(100) : 1 + pick(9);
        std::vector<std::string> made;  // unquoted text of the fields so far
        for (unsigned f = 0; f < fields; f++) {
            if (f)
                out += separator;
            std::string value;
            const unsigned kind = pick(10);
            // The first field has nothing to repeat, so these kinds fall through to an empty value
            // there.
            if (kind < 3 && !made.empty())
                value = made[pick(static_cast<unsigned>(made.size()))];
            else if (kind < 4)
                value = "";
            else
                value = text(pick(6) == 0 ? 17 + pick(20) : pick(8), false);
            made.push_back(value);
            const unsigned how = pick(8);
            // Replaces value by 100 to 499 drawn characters and a final LF, so the field spans
            // lines whatever was drawn.
            if (how == 0 && long_quoted) {
                out += '"' + text(100 + pick(400), true) + "\n\"";
            } else if (how < 3) {
                // quoted, maybe holding the specials
                std::string quoted;
                for (char c : value)
                    quoted += c;
                if (pick(3) == 0)
                    quoted += text(1 + pick(4), true);
                out += '"' + quoted + '"';
                if (stray && pick(4) == 0)
                    out += text(1 + pick(3), false) + (pick(2) ? "\"" : "");  // text after the closing quote
            } else if (stray && pick(5) == 0 && !value.empty()) {
                // The value must not be empty, or the quote would stand first and open a quoted
                // field.
                out += value + "\"" + text(pick(3), false);  // a quote inside an unquoted field
            } else {
                out += value;
            }
        }
        out += pick(3) == 0 ? "\r\n" : "\n";
    }
    if (seed % 3 == 0 && !out.empty()) {
        // Removes the LF and, for CR LF, the CR too, so that no half line end remains.
        out.pop_back();  // no line end after the last record
        if (!out.empty() && out.back() == '\r')
            out.pop_back();
    }
    return out;
}

#ifndef _WIN32
// Reads the program and section headers of a 64-bit ELF file. An early return leaves what was
// found so far, with elf64 not yet set.
Linkage linkage(const std::string& path)
{
    Linkage l;
    const std::string image = read_file(path);
    // a header of type T at an offset, if the file holds it whole
    auto at = [&image]<typename T>(std::uint64_t offset, T& into) {
        // The first test keeps the subtraction from wrapping around when the offset lies past the
        // end.
        if (offset > image.size() || image.size() - offset < sizeof into)
            return false;
        // Copied because a header in the file need not be aligned for its type.
        std::memcpy(&into, image.data() + offset, sizeof into);
        return true;
    };
    Elf64_Ehdr eh;
    if (!at(0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
        return l;
    // A position-independent executable has type ET_DYN, so it does not count here.
    l.executable = eh.e_type == ET_EXEC;
    for (std::uint64_t i = 0; i < eh.e_phnum; i++) {
        Elf64_Phdr ph;
        if (!at(eh.e_phoff + i * eh.e_phentsize, ph))
            return l;
        l.interpreter |= ph.p_type == PT_INTERP;
        l.dynamic |= ph.p_type == PT_DYNAMIC;
    }
    for (std::uint64_t i = 0; i < eh.e_shnum; i++) {
        Elf64_Shdr sh, strtab;
        if (!at(eh.e_shoff + i * eh.e_shentsize, sh))
            return l;
        l.dynamic |= sh.sh_type == SHT_DYNAMIC || sh.sh_type == SHT_DYNSYM;
        if (sh.sh_type != SHT_SYMTAB)
            continue;
        l.symbols = true;
        // A symbol table's sh_link is the index of the section that holds its names.
        if (!at(eh.e_shoff + sh.sh_link * eh.e_shentsize, strtab))
            return l;
        // Entry 0 is the reserved null symbol; it is undefined too and would add an empty name.
        for (std::uint64_t k = 1; k < sh.sh_size / sizeof(Elf64_Sym); k++) {
            Elf64_Sym sym;
            if (!at(sh.sh_offset + k * sizeof sym, sym))
                return l;
            // Undefined symbols are those the file refers to but does not define. The name must
            // start inside the image, and the string's own terminator ends it there at the latest.
            if (sym.st_shndx == SHN_UNDEF && strtab.sh_offset + sym.st_name < image.size())
                l.undefined.push_back(image.c_str() + strtab.sh_offset + sym.st_name);
        }
    }
    // Set last, so it vouches that every header and symbol looked at was whole.
    l.elf64 = true;
    return l;
}
#endif

}  // namespace harness
