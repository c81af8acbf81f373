/*
 * Makes a child process meet short transfers, empty ones and errors by rewriting its registers at
 * system call stops. The child calls become_traced before its exec, and the parent then loops in
 * follow_traced until the child has ended. run_traced passes the Trouble along by pointer in a
 * Setup, and check_traced compares the outcome with what is expected.
 */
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
    // _exit leaves without running the exit handlers or flushing the stdio buffers inherited from
    // the parent.
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
        _exit(not_traced);
}

int follow_traced(pid_t pid, const Trouble& t)
{
#if defined(__x86_64__)
    const std::string file = t.on_writes ? "/nodup.txt" : "/list.txt";
    const long call = t.on_writes ? SYS_write : SYS_read;
    // readlink adds no terminating NUL, so the length comes from n; a descriptor that cannot be
    // looked up does not match.
    auto is_file = [&](unsigned long long fd) {
        std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        char target[PATH_MAX];
        ssize_t n = readlink(link.c_str(), target, sizeof target);
        return n > 0 && std::string(target, static_cast<std::size_t>(n)).ends_with(file);
    };
    // With failing 2 and every 3, calls 2, 5 and 8 fail; with every 0, only call 2 does.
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
            // TRACESYSGOOD sets bit 0x80 in the signal of a system call stop, which tells it from
            // a real SIGTRAP.
            ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
        } else if (WSTOPSIG(wstatus) == (SIGTRAP | 0x80)) {
            user_regs_struct regs;
            ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
            if (!entered) {
                if (static_cast<long>(regs.orig_rax) == call && is_file(regs.rdi)) {
                    if (is_failing(calls++)) {
                        if (t.error) {
                            // The kernel carries out nothing for number -1, so no byte moves; the
                            // error has to wait for the exit, as the kernel sets rax itself.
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
                // The kernel reports an error as a negative errno in rax.
                regs.rax = static_cast<unsigned long long>(-static_cast<long long>(t.error));
                ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
                fail_on_exit = false;
            }
            entered = !entered;
        } else {
            // Any other stop is a signal for the child, handed on at the restart; entered stays as
            // it is.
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
    Setup setup;
    setup.list = list;
    setup.trouble = &trouble;
    return run(program, setup);
}

bool check_traced(const std::string& program, const std::string& list, const Trouble& trouble, const Expect& expect,
                  const std::string& what)
{
    Result r = run_traced(program, list, trouble);
    // The program could itself exit with this status, so silence and no created file are required
    // too.
    if (r.status == not_traced && r.err.empty() && !r.created)
        return false;
    expect_result(r, expect, fs::path(program).filename().string() + ", " + what);
    return true;
}

}  // namespace harness
