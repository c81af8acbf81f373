#include "memory.hpp"

#include <algorithm>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <new>

namespace nodup {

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
    VirtualFree(memory, 0, MEM_RELEASE);
}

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

#endif

}  // namespace nodup
