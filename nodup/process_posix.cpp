#include "process.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <thread>

namespace nodup {
namespace {

// A mapped output learns of a full disk only as SIGBUS when a thread first
// touches a page that cannot be given a block; a mapped input that is cut
// short while it is read gives SIGBUS too, in any mode.  The handler says
// which, removes the temporary and ends the run; the old FILE stays as it
// was.  Any other signal that ends the process (SIGINT, SIGTERM, SIGQUIT,
// SIGPIPE, SIGUSR1 ...) removes the temporary too, then ends the process as
// it would have.
std::atomic<char*> fault_begin{nullptr};
std::atomic<char*> fault_end{nullptr};
char fault_temp[PATH_MAX];
char fault_message[PATH_MAX + 64];

void on_bus_error(int /*signal*/, siginfo_t* info, void* /*context*/)
{
    // one message, from the first thread here; the others wait for the end
    static std::atomic<bool> reported{false};
    if (reported.exchange(true))
        for (;;)
            pause();
    char* at = static_cast<char*>(info->si_addr);
    const bool output = at >= fault_begin.load() && at < fault_end.load();
    const char* message = output ? fault_message : "nodup: an input file shrank while it was read\n";
    if (fault_temp[0] != '\0')
        unlink(fault_temp);
    (void)!::write(2, message, std::strlen(message));
    // the system call itself: the other threads go with the process, and a
    // checking build has nothing to say about threads that were not joined
    syscall(SYS_exit_group, 1);
}

void on_end(int signal)
{
    if (fault_temp[0] != '\0')
        unlink(fault_temp);
    raise(signal);  // the handler reset on entry: delivered when it returns, and ends the process
}

// Every signal whose default action ends the process and that can be
// caught, but SIGBUS (on_bus_error) and SIGXFSZ (ignored, so that a write
// past the file-size limit fails as EFBIG and is told like a full disk).
bool ends_the_process(int signal)
{
    switch (signal) {
    case SIGKILL:
    case SIGSTOP:
    case SIGBUS:
    case SIGXFSZ:
    case SIGCHLD:
    case SIGCONT:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGURG:
    case SIGWINCH: return false;
    default: return true;
    }
}

}  // namespace

bool remove_at_signal(const std::string& path)
{
    if (path.size() >= sizeof fault_temp)
        return false;
    std::strcpy(fault_temp, path.c_str());
    return true;
}

SignalsHeld::SignalsHeld()
{
    static_assert(sizeof old_ >= sizeof(sigset_t));
    sigset_t all;
    sigfillset(&all);
    for (const int fault : {SIGBUS, SIGSEGV, SIGFPE, SIGILL})  // those of this thread's own faults
        sigdelset(&all, fault);
    pthread_sigmask(SIG_BLOCK, &all, reinterpret_cast<sigset_t*>(old_));
}

SignalsHeld::~SignalsHeld()
{
    pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(old_), nullptr);
}

void forget_at_signal()
{
    fault_temp[0] = '\0';
}

void watch_mapped_output(char* begin, char* end, const std::string& name)
{
    const std::string message = "nodup: " + name.substr(0, PATH_MAX) + ": " + std::strerror(ENOSPC) + "\n";
    std::strcpy(fault_message, message.c_str());
    fault_begin = begin;
    fault_end = end;
}

void unwatch_mapped_output()
{
    fault_begin = fault_end = nullptr;
}

void catch_signals()
{
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
    struct sigaction end {};
    end.sa_handler = on_end;
    end.sa_flags = SA_RESETHAND;
    sigfillset(&end.sa_mask);  // one handler at a time
    for (int signal = 1; signal < NSIG; signal++) {
        struct sigaction old {};
        // One ignored from the start (nohup, a background job) stays
        // ignored, one handled already (a checking build's SIGSEGV) handled.
        if (ends_the_process(signal) && sigaction(signal, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
            old.sa_handler == SIG_DFL)
            sigaction(signal, &end, nullptr);
    }
}

void hold_standard_descriptors()
{
    // Held open the other way round, so that reading standard input or
    // writing standard output still fails as on a closed descriptor.
    for (const int fd : {0, 1, 2})
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY) != fd)
            return;
}

unsigned usable_processors()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

bool progress_terminal()
{
    struct stat error {
    }, output{};
    if (isatty(2) != 1 || fstat(2, &error) != 0)
        return false;
    return !(isatty(1) == 1 && fstat(1, &output) == 0 && output.st_rdev == error.st_rdev);
}

}  // namespace nodup
