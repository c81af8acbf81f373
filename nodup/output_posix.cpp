#include "output.hpp"

#include "failure.hpp"
#include "process.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace nodup {
namespace {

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

std::optional<FileId> output_file(const std::optional<std::string>& path)
{
    const int descriptor = path ? descriptor_named(*path) : 1;
    struct stat st {};
    if (descriptor >= 0 ? fstat(descriptor, &st) != 0 : stat(path->c_str(), &st) != 0)
        return std::nullopt;
    if (!S_ISREG(st.st_mode))
        return std::nullopt;
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Output::Output(const std::optional<std::string>& path, std::optional<std::uint64_t> bound)
{
    const int descriptor = path ? descriptor_named(*path) : 1;
    if (descriptor >= 0) {  // written through the open descriptor, where the shell put it
        name_ = path ? *path : "standard output";
        if (descriptor != 1 && (fd_ = fcntl(descriptor, F_DUPFD_CLOEXEC, 3)) < 0)
            throw Failure(name_, errno);
        return;
    }
    name_ = *path;
    struct stat st {};
    const bool exists = stat(path->c_str(), &st) == 0;
    // A name that leads nowhere for another reason than a missing last file
    // (a loop of links, a file where a directory should be) is refused: the
    // rename would put a file in place of the link.
    if (!exists && errno != ENOENT)
        throw Failure(name_, errno);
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
    bool removed_at_signal = false;
    {
        const SignalsHeld held;  // no signal between the making and the naming
        fd_ = mkostemp(temp.data(), O_CLOEXEC);
        if (fd_ < 0)
            throw Failure(name_, errno);
        temp_ = temp;
        removed_at_signal = remove_at_signal(temp_);
    }
    // the old owner and group where this user may give them (root), else its own
    if (exists)
        (void)!fchown(fd_, st.st_uid, st.st_gid);
    if (fchmod(fd_, exists ? (st.st_mode & 07777) : (0666 & ~creation_mask())) != 0)
        throw Failure(name_, errno);
    if (!bound || *bound == 0 || !removed_at_signal)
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
    watch_mapped_output(map_, map_ + map_size_, name_);
}

Output::~Output()
{
    if (temp_.empty())
        return;
    if (map_)
        munmap(map_, map_size_);
    close(fd_);
    unlink(temp_.c_str());
    forget_at_signal();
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
        unwatch_mapped_output();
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
    forget_at_signal();
}

}  // namespace nodup
