#include "trace.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace harness {

void become_traced()
{
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
        _exit(not_traced);
}

int follow_traced(pid_t pid, const Trouble& t)
{
#if defined(__x86_64__)
    const std::string file = t.on_writes ? "/nodup.txt" : "/list.txt";
    const long call = t.on_writes ? SYS_write : SYS_read;
    auto is_file = [&](unsigned long long fd) {
        std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        char target[PATH_MAX];
        ssize_t n = readlink(link.c_str(), target, sizeof target);
        return n > 0 && std::string(target, static_cast<std::size_t>(n)).ends_with(file);
    };
    auto is_failing = [&](int number) {
        if (t.failing < 0 || number < t.failing)
            return false;
        return number == t.failing || (t.every > 0 && (number - t.failing) % t.every == 0);
    };
    int calls = 0;
    bool entered = false;  // stopped at the entry of a call: the next stop is its exit
    bool fail_on_exit = false;
    bool first = true;
    for (;;) {
        int wstatus = 0;
        if (waitpid(pid, &wstatus, 0) < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("waitpid failed");
        }
        if (WIFEXITED(wstatus) || WIFSIGNALED(wstatus))
            return wstatus;
        long deliver = 0;
        if (first) {
            // the stop at the exec
            first = false;
            ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
        } else if (WSTOPSIG(wstatus) == (SIGTRAP | 0x80)) {
            user_regs_struct regs;
            ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
            if (!entered) {
                if (static_cast<long>(regs.orig_rax) == call && is_file(regs.rdi)) {
                    if (is_failing(calls++)) {
                        if (t.error) {
                            regs.orig_rax = static_cast<unsigned long long>(-1);  // no such call
                            fail_on_exit = true;
                        } else {
                            regs.rdx = 0;
                        }
                    } else if (regs.rdx > t.most) {
                        regs.rdx = t.most;
                    }
                    ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
                }
            } else if (fail_on_exit) {
                regs.rax = static_cast<unsigned long long>(-static_cast<long long>(t.error));
                ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
                fail_on_exit = false;
            }
            entered = !entered;
        } else {
            deliver = WSTOPSIG(wstatus);
        }
        ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(deliver));
    }
#else
    (void)pid;
    (void)t;
    throw std::runtime_error("tracing is done on x86-64 only");
#endif
}

Result run_traced(const std::string& program, const std::string& list, const Trouble& trouble)
{
    // the program's standard streams go to files beside its directory
    const TempDir dir("nodup-traced");
    const fs::path top = dir.path, work = top / "work";
    fs::create_directory(work);
    write_file(work / "list.txt", list);
    const std::string out_file = (top / "out").string(), err_file = (top / "err").string();

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        int out_fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        int err_fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (null_fd < 0 || out_fd < 0 || err_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_fd, 1) < 0 ||
            dup2(err_fd, 2) < 0 || chdir(work.c_str()) != 0)
            _exit(126);
        close(null_fd);
        close(out_fd);
        close(err_fd);
        become_traced();
        alarm(120);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        execv(program.c_str(), argv);
        _exit(127);
    }
    int wstatus = follow_traced(pid, trouble);

    Result r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.timed_out = WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGALRM;
    r.out = read_file(out_file);
    r.err = read_file(err_file);
    Setup setup;
    setup.list = list;
    collect(work, setup, r);
    return r;
}

bool check_traced(const std::string& program, const std::string& list, const Trouble& trouble, const Expect& expect,
                  const std::string& what)
{
    Result r = run_traced(program, list, trouble);
    if (r.status == not_traced && r.err.empty() && !r.created)
        return false;
    expect_result(r, expect, fs::path(program).filename().string() + ", " + what);
    return true;
}

}  // namespace harness
