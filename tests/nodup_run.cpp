#include "nodup_run.hpp"

#include "harness.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace nodup_test {

#ifndef _WIN32
Dir::Dir()
{
    std::string tmpl = (fs::temp_directory_path() / "nodup-filter-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

Dir::~Dir()
{
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(path, ec))
        if (e.is_directory(ec) && !e.is_symlink(ec))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}
#endif

void Dir::write(const std::string& name, const std::string& bytes) const
{
    std::ofstream f(path / name, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + name);
}

std::string Dir::read(const std::string& name) const
{
    std::ifstream f(path / name, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> Dir::names() const
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

#ifndef _WIN32
namespace {

Ran spawn(const std::vector<std::string>& argv, const Dir& dir, const std::optional<std::string>& input,
          const std::vector<std::string>& env)
{
    signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not end the test
    int in_pipe[2] = {-1, -1}, out_pipe[2], err_pipe[2];
    if ((input && pipe2(in_pipe, O_CLOEXEC) != 0) || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in_fd = input ? in_pipe[0] : open("/dev/null", O_RDONLY);
        if (in_fd < 0 || dup2(in_fd, 0) < 0 || dup2(out_pipe[1], 1) < 0 || dup2(err_pipe[1], 2) < 0 ||
            chdir(dir.path.c_str()) != 0)
            _exit(126);
        signal(SIGPIPE, SIG_DFL);
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (input) {
        close(in_pipe[0]);
        fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    }
    Ran r;
    std::size_t fed = 0;
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {input ? in_pipe[1] : -1, POLLOUT, 0}};
    if (input && input->empty()) {
        close(in_pipe[1]);
        fds[2].fd = -1;
    }
    char buf[65536];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (poll(fds, 3, 60000) <= 0) {
            if (errno == EINTR)
                continue;
            kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; i++) {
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
            const ssize_t put =
                ::write(fds[2].fd, input->data() + fed, std::min<std::size_t>(input->size() - fed, 65536));
            if (put > 0)
                fed += static_cast<std::size_t>(put);
            if (put < 0 && errno != EAGAIN) {
                fed = input->size();  // the reader is gone
            }
            if (fed == input->size()) {
                close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
    }
    if (fds[2].fd >= 0)
        close(fds[2].fd);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return r;
}

}  // namespace

Ran run(const std::string& program, const Dir& dir, const Call& call)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), call.args.begin(), call.args.end());
    return spawn(argv, dir, call.input, call.env);
}

Ran shell(const std::string& program, const Dir& dir, const std::string& command)
{
    return spawn({"/bin/sh", "-c", command}, dir, std::nullopt, {"NODUP=" + program});
}
#endif

void expect_output(const Ran& r, const std::string& expected, const std::string& what)
{
    EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
    EXPECT_EQ(r.err, "") << what;
    EXPECT_EQ(r.out, expected) << what << "\n" << harness::difference(r.out, expected);
}

std::string model(const std::string& in, std::size_t keep, char separator)
{
    std::string out;
    std::size_t start = 0;
    while (start < in.size()) {
        std::size_t lf = in.find('\n', start);
        const bool ended = lf != std::string::npos;
        if (!ended)
            lf = in.size();
        std::set<std::string> seen;
        std::size_t position = 0, field = start;
        for (std::size_t i = start; i < lf; i++) {
            if (in[i] != separator)
                continue;
            std::string f = in.substr(field, i - field);
            if (position++ >= keep) {
                if (!seen.insert(f).second)
                    f.clear();
            }
            out += f + separator;
            field = i + 1;
        }
        out += in.substr(field, lf - field);  // the tail
        if (ended)
            out += '\n';
        start = lf + 1;
    }
    return out;
}

std::string random_list(unsigned seed, std::size_t records, char separator)
{
    std::mt19937 random(seed);
    auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
    const std::string alphabet = std::string("ab") + separator + "\r\n" + std::string(1, '\0') + "\xff";
    std::string out;
    for (std::size_t r = 0; r < records; r++) {
        const unsigned fields = pick(10) == 0 ? 200 + pick(400) : pick(14);
        std::vector<std::string> made;
        for (unsigned f = 0; f < fields; f++) {
            std::string field;
            const unsigned kind = pick(10);
            if (kind < 4 && !made.empty()) {
                field = made[pick(static_cast<unsigned>(made.size()))];  // a repeat
            } else if (kind < 5) {
                // empty
            } else {
                const unsigned size = pick(8) == 0 ? 9 + pick(40) : pick(18);
                for (unsigned i = 0; i < size; i++) {
                    char c = alphabet[pick(static_cast<unsigned>(alphabet.size()))];
                    if (c == separator || c == '\n')
                        c = 'c';
                    field += pick(3) == 0 ? c : static_cast<char>('a' + pick(3));
                }
            }
            made.push_back(field);
            out += field + separator;
        }
        if (pick(3) == 0)
            out += pick(2) ? std::string("\r") : std::string("tail\0x", 6);
        out += '\n';
    }
    if (seed % 2 && !out.empty())
        out.pop_back();  // no final LF
    return out;
}

}  // namespace nodup_test
