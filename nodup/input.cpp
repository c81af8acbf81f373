#include "input.hpp"

#include "failure.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace nodup {
namespace {

const char* last_newline(const char* p, std::size_t n)
{
    for (const char* q = p + n; q != p;)
        if (*--q == '\n')
            return q;
    return nullptr;
}

// Whether a read would find bytes at once (a pipe's writer has put more).
bool readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

} // namespace

void Buffer::reserve(std::size_t n, std::size_t keep)
{
    if (n <= capacity_)
        return;
    const std::size_t grown = std::max(n, 2 * capacity_);
    auto bytes = std::make_unique_for_overwrite<char[]>(grown);
    if (keep != 0)
        std::memcpy(bytes.get(), bytes_.get(), keep);
    bytes_ = std::move(bytes);
    capacity_ = grown;
}

// Every FILE is looked at (not opened) first: a directory or a missing file
// is told before anything is written, the identities are known for the
// check that the output is no input, and the total for the progress line and
// the size of a mapped output.  Each is opened only when it is reached and
// closed when it is done, so a FIFO filled after an earlier one does not
// hold the run, and any number of FILEs can be given.
Input::Input(const std::vector<std::string>& names, std::size_t chunk_size) : chunk_size_(chunk_size)
{
    std::uint64_t total = 0;
    bool all_known = true;
    for (const std::string& name : names) {
        Source s;
        s.standard = name == "-";
        s.name = s.standard ? "standard input" : name;
        struct stat st {};
        if ((s.standard ? fstat(0, &st) : stat(name.c_str(), &st)) != 0)
            throw Failure(s.name, errno);
        if (S_ISDIR(st.st_mode))
            throw Failure(s.name, EISDIR);
        s.regular = S_ISREG(st.st_mode);
        s.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
        // Size 0 may still hold bytes (/proc): such a file is read to its end.
        // Any other regular file is read up to the size it has now.
        if (s.regular && st.st_size > 0) {
            const off_t start = s.standard ? std::max<off_t>(lseek(0, 0, SEEK_CUR), 0) : 0;
            s.limit = start < st.st_size ? static_cast<std::uint64_t>(st.st_size - start) : 0;
            total += s.limit;
        } else {
            all_known = false;
        }
        sources_.push_back(std::move(s));
    }
    if (all_known)
        total_ = total;
}

// A regular file of at least a chunk is mapped, up to its size when it was
// first looked at; anything else is read.
void Input::open_source(Source& s)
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
    if (S_ISREG(st.st_mode) && s.limit != no_limit && s.limit >= chunk_size_) {
        const off_t start = s.standard ? std::max<off_t>(lseek(fd, 0, SEEK_CUR), 0) : 0;
        const auto size = static_cast<std::size_t>(start) + s.limit;
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            s.map = static_cast<char*>(map);
            s.size = size;
            s.pos = static_cast<std::size_t>(start);
            madvise(map, s.size, MADV_WILLNEED);
            if (s.standard)
                lseek(fd, static_cast<off_t>(size), SEEK_SET);  // as if read to its end
            close_source(s);
            return;
        }
    }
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

bool Input::contains(const FileId& id) const
{
    return std::any_of(sources_.begin(), sources_.end(), [&](const Source& s) {
        return s.regular && s.id.device == id.device && s.id.inode == id.inode;
    });
}

void Input::carry_into(Chunk& c)
{
    c.own.reserve(carry_size_);
    std::memcpy(c.own.data(), carry_.data(), carry_size_);
    c.data = c.own.data();
    c.size = carry_size_;
    carry_size_ = 0;
}

bool Input::next(Chunk& c)
{
    for (; current_ < sources_.size(); current_++) {
        Source& s = sources_[current_];
        const bool last = current_ + 1 == sources_.size();
        if (!s.opened)
            open_source(s);
        if (s.map ? next_mapped(s, last, c) : next_read(s, last, c))
            return true;
    }
    if (carry_size_ == 0)
        return false;
    carry_into(c);
    return true;
}

// Chunks point into the mapping: from the position on, chunk_size bytes and
// then up to the next LF, so a record longer than a chunk is one chunk.
bool Input::next_mapped(Source& s, bool last, Chunk& c)
{
    if (s.pos == s.size)
        return false;
    const char* p = s.map + s.pos;
    const std::size_t left = s.size - s.pos;
    auto keep_for_next = [&](const char* from, std::size_t n) {
        carry_.reserve(carry_size_ + n, carry_size_);
        std::memcpy(carry_.data() + carry_size_, from, n);
        carry_size_ += n;
    };
    if (carry_size_ != 0) {  // finish the record begun in an earlier file
        const void* lf = std::memchr(p, '\n', left);
        const std::size_t n = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - p) + 1 : left;
        keep_for_next(p, n);
        s.pos += n;
        if (!lf)
            return false;
        carry_into(c);
        return true;
    }
    std::size_t take = left;
    if (left > chunk_size_) {
        const void* lf = std::memchr(p + chunk_size_ - 1, '\n', left - chunk_size_ + 1);
        if (lf)
            take = static_cast<std::size_t>(static_cast<const char*>(lf) - p) + 1;
    }
    if (take == left && !last && p[left - 1] != '\n') {  // the last record goes on in the next file
        const char* lf = last_newline(p, left);
        take = lf ? static_cast<std::size_t>(lf - p) + 1 : 0;
        keep_for_next(p + take, left - take);
        s.pos = s.size;
        if (take == 0)
            return false;
    } else {
        s.pos += take;
    }
    c.data = p;
    c.size = take;
    return true;
}

// Reads into the chunk's own buffer, after what was carried over, until a
// chunk is full, or the input has nothing more at once (a terminal, a slow
// pipe) and at least one record is whole: a slow writer's lines go on
// without waiting for a chunk to fill.
bool Input::next_read(Source& s, bool last, Chunk& c)
{
    if (s.fd < 0)
        return false;
    c.own.reserve(std::max(chunk_size_, 2 * carry_size_));
    std::size_t held = carry_size_;
    if (held != 0)
        std::memcpy(c.own.data(), carry_.data(), held);
    carry_size_ = 0;
    std::size_t scanned = held;  // no LF before it
    bool ended = false;
    const char* lf = nullptr;
    for (;;) {
        if (held == c.own.capacity())
            c.own.reserve(2 * held, held);
        const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(c.own.capacity() - held, s.limit));
        const ssize_t got = room == 0 ? 0 : read(s.fd, c.own.data() + held, room);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw Failure(s.name, errno);
        }
        if (got == 0) {
            ended = true;
            break;
        }
        held += static_cast<std::size_t>(got);
        if (s.limit != no_limit)
            s.limit -= static_cast<std::uint64_t>(got);
        if (const char* found = last_newline(c.own.data() + scanned, held - scanned))
            lf = found;
        scanned = held;
        if (lf && (held >= chunk_size_ || (static_cast<std::size_t>(got) < room && !readable(s.fd))))
            break;
    }
    if (ended) {
        close_source(s);
        if (last && held != 0)
            lf = c.own.data() + held - 1;  // the rest is the end of all input
    }
    const std::size_t whole = lf ? static_cast<std::size_t>(lf - c.own.data()) + 1 : 0;
    carry_size_ = held - whole;
    if (carry_size_ != 0) {
        carry_.reserve(carry_size_);
        std::memcpy(carry_.data(), c.own.data() + whole, carry_size_);
    }
    c.data = c.own.data();
    c.size = whole;
    return whole != 0;
}

void* zeroed_memory(std::size_t bytes)
{
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    if (bytes >= std::size_t{2} << 20)
        madvise(memory, bytes, MADV_HUGEPAGE);
#endif
    return memory;
}

void release_memory(void* memory, std::size_t bytes) { munmap(memory, bytes); }

} // namespace nodup
