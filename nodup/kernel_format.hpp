// The types a format gives the kernel and gets from it (see kernel.hpp for
// what a format is).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace nodup {

// One block of 64 input bytes as two masks, bit i for byte i.
struct Marks {
    std::uint64_t field_ends;  // bytes that end a field (a separator outside quotes)
    std::uint64_t line_ends;   // bytes that end a record (an LF outside quotes)
};

// The bytes a candidate is compared by.
struct Value {
    const char* bytes;
    std::size_t size;
};

// Room for the compared bytes made from the fields of one record (a field
// without its quotes, a key folded from it).  What it hands out stays where
// it is until the record ends: new room is a new block, nothing is moved.
// Every piece is followed by 16 readable bytes, so a value's head can be
// loaded in one go.
class Scratch {
public:
    // Room for n bytes.
    char* room(std::size_t n)
    {
        const std::size_t need = n + 16;
        while (block_ < blocks_.size() && used_ + need > sizes_[block_]) {
            block_++;
            used_ = 0;
        }
        if (block_ == blocks_.size()) {
            sizes_.push_back(need < 65536 ? 65536 : need);
            blocks_.push_back(std::make_unique<char[]>(sizes_.back()));
        }
        char* at = blocks_[block_].get() + used_;
        used_ += n;
        return at;
    }
    // All room handed out is free again.
    void clear()
    {
        block_ = 0;
        used_ = 0;
    }

private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::vector<std::size_t> sizes_;
    std::size_t block_ = 0;  // the block in use
    std::size_t used_ = 0;   // bytes of it handed out
};

}  // namespace nodup
