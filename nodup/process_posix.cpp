#include "process.hpp"

#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
// was.  A signal that ends the run (SIGINT, SIGTERM, SIGHUP) removes the
// temporary too, then ends the process as it would have.
std::atomic<char*> fault_begin{nullptr};
std::atomic<char*> fault_end{nullptr};
char fault_temp[PATH_MAX];
char fault_message[PATH_MAX + 64];

void on_bus_error(int, siginfo_t* info, void*)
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
    std::signal(signal, SIG_DFL);
    raise(signal);  // delivered when the handler returns
}

}  // namespace

bool remove_at_signal(const std::string& path)
{
    if (path.size() >= sizeof fault_temp)
        return false;
    std::strcpy(fault_temp, path.c_str());
    return true;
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
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // one ignored from the start (nohup, a background job) stays ignored
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            std::signal(signal, on_end);
    }
}

unsigned usable_processors()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

bool error_is_terminal()
{
    return isatty(2) == 1;
}

}  // namespace nodup
