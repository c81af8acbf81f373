#include "harness.hpp"

// On Windows run() is harness_win32.cpp's.
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace harness {
#ifndef _WIN32
namespace {

void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

struct TempDir {
    fs::path path;
    TempDir()
    {
        std::string tmpl = (fs::temp_directory_path() / "nodup-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        path = tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
};

// Reads both pipes to their end while the child runs, so a chatty child never blocks.
void drain(int out_fd, int err_fd, std::string& out, std::string& err, pid_t pid,
           int timeout_seconds, bool& timed_out)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        int n = poll(fds, 2, static_cast<int>(left));
        if (n < 0 && errno == EINTR)
            continue;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                (i == 0 ? out : err).append(buf, static_cast<std::size_t>(got));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_fds--;
            }
        }
    }
    for (auto& p : fds)
        if (p.fd >= 0)
            close(p.fd);
}

} // namespace

Result run(const std::string& program, const Setup& setup, int timeout_seconds)
{
    TempDir dir;
    const fs::path list = dir.path / "list.txt";
    const fs::path nodup = dir.path / "nodup.txt";

    switch (setup.input) {
    case Input::file: write_file(list, setup.list); break;
    case Input::absent: break;
    case Input::directory: fs::create_directory(list); break;
    }
    switch (setup.output) {
    case Output::absent: break;
    case Output::old_content: write_file(nodup, setup.old); break;
    case Output::directory: fs::create_directory(nodup); break;
    case Output::dev_full: fs::create_symlink("/dev/full", nodup); break;
    }

    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_pipe[1], 1) < 0 ||
            dup2(err_pipe[1], 2) < 0 || chdir(dir.path.c_str()) != 0)
            _exit(126);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        execv(program.c_str(), argv);
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);

    Result r;
    drain(out_pipe[0], err_pipe[0], r.out, r.err, pid, timeout_seconds, r.timed_out);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        r.status = 128 + WTERMSIG(wstatus);

    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(nodup, ec))) {
        r.created = true;
        r.nodup = read_file(nodup);
    }
    r.untouched = setup.output == Output::old_content && r.created && r.nodup == setup.old;
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        auto name = entry.path().filename().string();
        if (name != "list.txt" && name != "nodup.txt")
            r.strays.push_back(name);
    }
    return r;
}
#endif

Result run(const std::string& program, const std::string& list)
{
    Setup setup;
    setup.list = list;
    return run(program, setup);
}

std::string show(const std::string& bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string s;
    const std::size_t limit = 400;
    for (std::size_t i = 0; i < bytes.size(); i++) {
        if (i == limit) {
            s += "...(" + std::to_string(bytes.size()) + " bytes)";
            break;
        }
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

std::string difference(const std::string& got, const std::string& expected)
{
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        at++;
    std::size_t from = at > 40 ? at - 40 : 0;
    return "\n  nodup.txt differs at byte " + std::to_string(at) + " (" +
           std::to_string(got.size()) + " bytes, expected " + std::to_string(expected.size()) +
           ")\n  got:      " + (from ? "..." : "") + show(got.substr(from, 120)) +
           "\n  expected: " + (from ? "..." : "") + show(expected.substr(from, 120));
}

void check(const std::string& program, const Setup& setup, const Expect& expect)
{
    Result r = run(program, setup);
    std::string what = fs::path(program).filename().string() + " on list.txt " +
                       (setup.input == Input::file ? show(setup.list) : "(not a file)");
    EXPECT_FALSE(r.timed_out) << what;
    EXPECT_TRUE(r.created) << what << ": nodup.txt was not created";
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
        SCOPED_TRACE(row.what);
        check(program, row.list, {row.nodup});
    }
}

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

} // namespace harness
