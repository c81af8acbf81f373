/*
 * Grows byte buffers by moving to a larger array, and wraps each system's calls for zeroed blocks
 * and for letting go of file pages.
 */
#include "memory.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <new>

namespace nodup {

void Buffer::reserve(std::size_t n, std::size_t keep)
{
    if (n <= capacity_)
        return;
    // At least doubles, so many small steps copy little: from 100 bytes, asking for 101 gives 200,
    // asking for 500 gives 500.
    const std::size_t grown = std::max(n, 2 * capacity_);
    auto bytes = std::make_unique_for_overwrite<char[]>(grown);
    // keep must not exceed the old capacity, since that many bytes are read from the old array.
    if (keep != 0)
        std::memcpy(bytes.get(), bytes_.get(), keep);
    bytes_ = std::move(bytes);
    capacity_ = grown;
}

#ifdef _WIN32

void* zeroed_memory(std::size_t bytes)
{
    void* memory = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!memory)
        throw std::bad_alloc();
    return memory;
}

void release_memory(void* memory, std::size_t)
{
    // MEM_RELEASE demands a size of 0 and frees the whole reservation.
    VirtualFree(memory, 0, MEM_RELEASE);
}

void drop_mapped_pages(const char*, std::size_t) {}

#else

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

void release_memory(void* memory, std::size_t bytes)
{
    munmap(memory, bytes);
}

void drop_mapped_pages(const char* start, std::size_t size)
{
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // Rounds inward, sparing pages shared with neighbouring bytes: with 4096-byte pages, start
    // 5000 and size 10000 drop 8192 to 12288.
    const auto from = (reinterpret_cast<std::uintptr_t>(start) + page - 1) / page * page;
    const auto to = (reinterpret_cast<std::uintptr_t>(start) + size) / page * page;
    // (a failure only leaves the pages to the end)
    if (from < to)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

#endif

}  // namespace nodup
