// nodup-sorted's reader and writer: 8192-byte buffers over the POSIX file
// calls, the record read up to its LF into a buffer that grows, the output
// handed on in whole records.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

static const std::size_t buffer_size = 8192;
// Stands for a write that took no byte at all; it has no error number.
static const int nothing_written = -1;

// A buffer or table of one record: `capacity` items of which `size` are in
// use; it grows to the larger of twice its capacity and what is needed.  Its
// items are left as they come from the allocator until they are written.
template <typename T> struct growable {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    T* items;
    std::size_t size = 0;
    std::size_t capacity;

    explicit growable(std::size_t initial) : items(allocate(initial)), capacity(initial) {}
    ~growable() { std::free(items); }
    growable(const growable&) = delete;
    growable& operator=(const growable&) = delete;

    static T* allocate(std::size_t count)
    {
        void* room = std::malloc(count * sizeof(T));  // NOLINT(bugprone-sizeof-expression): T may be a pointer
        if (!room)
            throw std::bad_alloc();
        return static_cast<T*>(room);
    }

    void make_room(std::size_t needed)
    {
        if (needed <= capacity)
            return;
        const std::size_t larger = std::max(2 * capacity, needed);
        T* moved = allocate(larger);
        std::memcpy(static_cast<void*>(moved), items, size * sizeof(T));
        std::free(items);
        items = moved;
        capacity = larger;
    }
};

struct reader {
    int fd;
    std::size_t filled = 0;
    std::size_t next = 0;
    char buffer[buffer_size];
};

struct writer {
    int fd;
    std::size_t held = 0;
    char buffer[buffer_size];
};

// Appends the bytes up to and including the next LF (or up to the end of the
// input) to `record`.  Returns the number of bytes appended, 0 at the end of
// the input, or -1 with errno set when a read fails.
static long read_until_lf(reader& in, growable<char>& record)
{
    long appended = 0;
    for (;;) {
        if (in.next == in.filled) {
            ssize_t got;
            do
                got = read(in.fd, in.buffer, buffer_size);
            while (got < 0 && errno == EINTR);
            if (got < 0)
                return -1;
            if (got == 0)
                return appended;
            in.filled = static_cast<std::size_t>(got);
            in.next = 0;
        }
        const char* from = in.buffer + in.next;
        std::size_t available = in.filled - in.next;
        const char* lf = static_cast<const char*>(std::memchr(from, '\n', available));
        std::size_t taken = lf ? static_cast<std::size_t>(lf - from) + 1 : available;
        record.make_room(record.size + taken);
        std::memcpy(record.items + record.size, from, taken);
        record.size += taken;
        in.next += taken;
        appended += static_cast<long>(taken);
        if (lf)
            return appended;
    }
}

// Writes all `length` bytes at `bytes`, going on after partial writes.
// Returns the number of bytes taken; *error is 0, an errno value or nothing_written.
static std::size_t write_all(int fd, const char* bytes, std::size_t length, int* error)
{
    std::size_t taken = 0;
    *error = 0;
    while (taken < length) {
        ssize_t n = write(fd, bytes + taken, length - taken);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = n < 0 ? errno : nothing_written;
            break;
        }
        taken += static_cast<std::size_t>(n);
    }
    return taken;
}

// Writes out the held bytes; those taken leave the buffer even when a later
// write fails.  Returns 0 or the error.
static int write_held(writer& out)
{
    int error;
    std::size_t taken = write_all(out.fd, out.buffer, out.held, &error);
    std::memmove(out.buffer, out.buffer + taken, out.held - taken);
    out.held -= taken;
    return error;
}

// Hands one output record to the writer.  Returns 0 or the error.
static int write_record(writer& out, const char* bytes, std::size_t length)
{
    if (out.held + length > buffer_size) {
        if (int error = write_held(out))
            return error;
    }
    if (length >= buffer_size) {
        int error;
        write_all(out.fd, bytes, length, &error);
        return error;
    }
    std::memcpy(out.buffer + out.held, bytes, length);
    out.held += length;
    return 0;
}
