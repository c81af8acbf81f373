// The input's system calls on POSIX systems: each FILE looked at with stat,
// opened when it is reached, mapped when it is a regular file of a chunk or
// more, else read.
#include "input.hpp"

#include "failure.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace nodup {

// The identity of a FILE, whether it is regular, and how many bytes of it
// are to be read, from stat: it is not opened.
void Input::look_at(Source& s)
{
    struct stat st {};
    if ((s.standard ? fstat(0, &st) : stat(s.name.c_str(), &st)) != 0)
        throw Failure(s.name, errno);
    if (S_ISDIR(st.st_mode))
        throw Failure(s.name, EISDIR);
    s.regular = S_ISREG(st.st_mode);
    s.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    // Size 0 may still hold bytes (/proc): such a file is read to its end.
    // Any other regular file is read up to the size it has now.
    if (s.regular && st.st_size > 0) {
        const off_t start = s.standard ? std::max<off_t>(lseek(0, 0, SEEK_CUR), 0) : 0;
        s.first = static_cast<std::uint64_t>(start);
        s.limit = start < st.st_size ? static_cast<std::uint64_t>(st.st_size - start) : 0;
    }
}

// A regular file of at least a chunk is mapped, up to its size when it was
// first looked at; anything else is read.
void Input::open_source(Source& s) const
{
    s.opened = true;
    const int fd = s.standard ? 0 : open(s.name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Failure(s.name, errno);
    s.fd = fd;
    struct stat st {};
    if (fstat(fd, &st) != 0)
        throw Failure(s.name, errno);
    if (S_ISDIR(st.st_mode))
        throw Failure(s.name, EISDIR);
    if (s.limit == 0 && s.regular) {  // standard input already at its end
        close_source(s);
        return;
    }
    if (S_ISREG(st.st_mode) && s.limit != no_limit && static_cast<std::uint64_t>(st.st_size) < s.first + s.limit)
        throw Failure("", input_shrank);  // shorter than it was at the start
    if (S_ISREG(st.st_mode) && s.limit != no_limit && s.limit >= chunk_size_) {
        const auto size = static_cast<std::size_t>(s.first + s.limit);
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            s.map = static_cast<char*>(map);
            s.size = size;
            s.pos = static_cast<std::size_t>(s.first);
            // Only the pages from the first byte on are asked for: a part
            // of a file reads its own range.
            const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
            const std::size_t from = s.pos / page * page;
            madvise(s.map + from, s.size - from, MADV_WILLNEED);
            if (s.standard)
                lseek(fd, static_cast<off_t>(size), SEEK_SET);  // as if read to its end
            close_source(s);
            return;
        }
    }
    if (S_ISREG(st.st_mode) && s.limit != no_limit && lseek(fd, static_cast<off_t>(s.first), SEEK_SET) < 0)
        throw Failure(s.name, errno);
#ifdef F_SETPIPE_SZ
    if (S_ISFIFO(st.st_mode))
        fcntl(fd, F_SETPIPE_SZ, 1 << 20);  // fewer, larger reads; a refusal is harmless
#endif
}

void Input::close_source(Source& s)
{
    if (s.fd > 2)
        close(s.fd);
    s.fd = -1;
}

Input::~Input()
{
    for (Source& s : sources_) {
        if (s.map)
            munmap(s.map, s.size);
        close_source(s);
    }
}

std::ptrdiff_t Input::read_some(int fd, char* into, std::size_t size)
{
    for (;;) {
        const ssize_t got = read(fd, into, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

std::ptrdiff_t Input::read_at(const Source& s, std::uint64_t offset, char* into, std::size_t size)
{
    const int fd = s.standard ? 0 : open(s.name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t got;
    do
        got = pread(fd, into, size, static_cast<off_t>(offset));
    while (got < 0 && errno == EINTR);
    const int error = errno;
    if (!s.standard)
        close(fd);
    errno = error;
    return got;
}

// Whether a read would find bytes at once (a pipe's writer has put more).
bool Input::readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

}  // namespace nodup
