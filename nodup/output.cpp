#include "output.hpp"

#include "failure.hpp"
#include "input.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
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

std::string directory_of(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The descriptor a name of an open descriptor stands for (/dev/stdout,
// /dev/fd/N), or -1.
int descriptor_named(const std::string& path)
{
    if (path == "/dev/stdout")
        return 1;
    if (path == "/dev/stderr")
        return 2;
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const std::size_t n = std::strlen(prefix);
        if (path.compare(0, n, prefix) != 0 || path.size() == n || path.size() > n + 6)
            continue;
        int fd = 0;
        for (std::size_t i = n; i < path.size(); i++) {
            if (path[i] < '0' || path[i] > '9')
                return -1;
            fd = fd * 10 + (path[i] - '0');
        }
        return fd;
    }
    return -1;
}

// The file a link to a missing file names, so that the link stays; else path.
std::string dangling_target(const std::string& path)
{
    std::string target;
    for (int links = 0; links < 40; links++) {
        char bytes[PATH_MAX];
        const ssize_t n = readlink((target.empty() ? path : target).c_str(), bytes, sizeof bytes);
        if (n < 0 || n == static_cast<ssize_t>(sizeof bytes))
            break;
        const std::string named(bytes, static_cast<std::size_t>(n));
        target = named[0] == '/' ? named : directory_of(target.empty() ? path : target) + "/" + named;
    }
    return target.empty() ? path : target;
}

mode_t creation_mask()
{
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace

Output::Output(const std::optional<std::string>& path, std::optional<std::uint64_t> bound, const Input& input)
{
    const int descriptor = path ? descriptor_named(*path) : 1;
    if (descriptor >= 0) {  // written through the open descriptor, where the shell put it
        name_ = path ? *path : "standard output";
        // Appending to (or writing over) a file that is being read would
        // read back its own output or clobber what is still to be read; an
        // empty one (`nodup f > f` has emptied f) holds nothing to lose.
        struct stat st {};
        if (fstat(descriptor, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            input.contains({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}))
            throw Failure(name_, "is also an input");
        if (descriptor != 1 && (fd_ = fcntl(descriptor, F_DUPFD_CLOEXEC, 3)) < 0)
            throw Failure(name_, errno);
        return;
    }
    name_ = *path;
    struct stat st {};
    const bool exists = stat(path->c_str(), &st) == 0;
    if (exists && S_ISREG(st.st_mode) &&
        input.contains({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}))
        throw Failure(name_, "is also an input");
    if (exists && !S_ISREG(st.st_mode)) {  // a device, a pipe: written directly
        fd_ = open(path->c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0)
            throw Failure(name_, errno);
        return;
    }
    // A FILE that could not be written in place is not replaced either,
    // though its directory would allow the rename.
    if (exists && faccessat(AT_FDCWD, path->c_str(), W_OK, AT_EACCESS) != 0)
        throw Failure(name_, errno);
    target_ = *path;
    if (exists) {  // through a link, replace the file it names, not the link
        if (char* real = realpath(path->c_str(), nullptr)) {
            target_ = real;
            std::free(real);
        }
    } else {
        target_ = dangling_target(*path);
    }
    std::string temp = directory_of(target_) + "/.nodup-XXXXXX";
    fd_ = mkostemp(temp.data(), O_CLOEXEC);
    if (fd_ < 0)
        throw Failure(name_, errno);
    temp_ = temp;
    if (temp_.size() < sizeof fault_temp)
        std::strcpy(fault_temp, temp_.c_str());
    // the old owner and group where this user may give them (root), else its own
    if (exists)
        (void)!fchown(fd_, st.st_uid, st.st_gid);
    if (fchmod(fd_, exists ? (st.st_mode & 07777) : (0666 & ~creation_mask())) != 0)
        throw Failure(name_, errno);
    if (!bound || *bound == 0 || temp_.size() >= sizeof fault_temp)
        return;
    if (ftruncate(fd_, static_cast<off_t>(*bound)) != 0)
        return;  // written in order instead
    void* map = mmap(nullptr, *bound, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (map == MAP_FAILED) {
        if (ftruncate(fd_, 0) != 0)
            throw Failure(name_, errno);
        return;
    }
    map_ = static_cast<char*>(map);
    map_size_ = *bound;
    std::string message = "nodup: " + name_.substr(0, PATH_MAX) + ": " + std::strerror(ENOSPC) + "\n";
    std::strcpy(fault_message, message.c_str());
    fault_begin = map_;
    fault_end = map_ + map_size_;
}

Output::~Output()
{
    if (temp_.empty())
        return;
    if (map_)
        munmap(map_, map_size_);
    close(fd_);
    unlink(temp_.c_str());
    fault_temp[0] = '\0';
}

void Output::write(const char* bytes, std::size_t size)
{
    while (size != 0) {
        const ssize_t n = ::write(fd_, bytes, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EPIPE)
                throw ClosedPipe{};
            throw Failure(name_, errno);
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

void Output::finish(std::uint64_t size)
{
    if (map_) {
        munmap(map_, map_size_);
        map_ = nullptr;
        fault_begin = fault_end = nullptr;
        if (ftruncate(fd_, static_cast<off_t>(size)) != 0)
            throw Failure(name_, errno);
    }
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 && !(fd == 1 && errno == EBADF)) {
        if (errno == EPIPE)
            throw ClosedPipe{};
        throw Failure(name_, errno);
    }
    if (temp_.empty())
        return;
    if (rename(temp_.c_str(), target_.c_str()) != 0)
        throw Failure(name_, errno);
    temp_.clear();
    fault_temp[0] = '\0';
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
