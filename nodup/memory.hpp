// Memory for the kernel and the chunks: growing byte buffers, and large
// zeroed blocks straight from the system (memory_posix.cpp,
// memory_windows.cpp).
#pragma once

#include <cstddef>
#include <memory>

namespace nodup {

// Bytes kept from use to use: it grows, never shrinks.
class Buffer {
public:
    char* data() { return bytes_.get(); }
    std::size_t capacity() const { return capacity_; }
    // Room for n bytes, keeping the first `keep` of those held now.
    void reserve(std::size_t n, std::size_t keep = 0);

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t capacity_ = 0;
};

// Zeroed memory straight from the system, in large pages where it is large;
// its pages cost nothing until they are touched.  Throws std::bad_alloc.
void* zeroed_memory(std::size_t bytes);
void release_memory(void* memory, std::size_t bytes);

// The pages wholly within [start, start + size) of a mapped file are
// unmapped from this process, their contents kept in the file: done with by
// the thread that used them, side by side with the others, so that the
// mapping costs little to undo at the end.  Nothing where files are not
// mapped (Windows).
void drop_mapped_pages(const char* start, std::size_t size);

}  // namespace nodup
