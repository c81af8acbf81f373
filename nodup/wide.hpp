// Records too wide for their table to stay in a cache.
//
// Beyond some thousands of distinct candidates a record's table no longer
// fits a cache and every probe waits for memory.  Such a record is done in
// passes that each go through memory in order, in 16 bytes per candidate:
//  - its candidates are listed, one entry each: a key (a value of up to 7
//    bytes itself with its size, a longer one its hash), where it is, and
//    its number in the record;
//  - the entries are sorted in place into 2^b buckets by b bits of a secret
//    hash of their key (counted first, then moved along cycles), so that
//    equal values share a bucket;
//  - each bucket, some four thousand entries, is judged with a table of its
//    own, which stays in a cache: of equal values the one with the lowest
//    number stays, the others are marked repeats;
//  - the verdicts are written in record order, one bit per candidate, over
//    the keys, which are no longer wanted, and the record is written with
//    its repeats left out.
// A value of up to 7 bytes is compared by its key alone, without a visit to
// its place in the record, which is far away by then.  Linear in the
// record's length, as the usual way is.
#pragma once

#include "kernel.hpp"
#include "table.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace nodup {

class WideRecord {
public:
    struct Entry {
        std::uint64_t key;
        std::uint32_t offset;  // of the value from where its bytes are kept
        std::uint32_t number;  // of the candidate in its record
    };
    // The offset of a repeat, once judged.
    static constexpr std::uint32_t repeated = UINT32_MAX;

    // The key of a value: its bytes and size for 7 bytes or fewer; else 56
    // bits of its hash under a high byte of 0x80 + its size less 8 (0xff
    // for 135 bytes or more), so that equal keys have equal sizes below 135.
    [[gnu::always_inline]] static std::uint64_t key_of(const Candidate& c)
    {
        if (c.size > 7) {
            const std::uint64_t size = c.size < 135 ? c.size - 8 : 0x7f;
            return (c.hash & (~std::uint64_t{0} >> 8)) | (0x80 | size) << 56;
        }
        return c.head[0] | std::uint64_t{c.size} << 56;
    }
    [[gnu::always_inline]] static bool is_long(std::uint64_t key) { return key >> 63 != 0; }
    // The size of a long value whose key says it, else 0.
    [[gnu::always_inline]] static std::size_t long_size(std::uint64_t key)
    {
        const std::size_t size = key >> 56 & 0x7f;
        return size == 0x7f ? 0 : size + 8;
    }

    WideRecord();
    ~WideRecord();
    WideRecord(const WideRecord&) = delete;
    WideRecord& operator=(const WideRecord&) = delete;

    // Room for the entries of n candidates, in record order.
    Entry* start(std::size_t n);
    // Whether the long values at these offsets are equal, their size given
    // when it is known (else 0).
    using Same = bool (*)(const void* context, std::uint32_t a, std::uint32_t b, std::size_t size);
    // Finds the repeats among the n entries, whose order it changes.
    // (mix0, mix1: secret words of the bucket hash.)
    void judge(std::size_t n, std::uint64_t mix0, std::uint64_t mix1, Same same, const void* context);
    // Its entries' memory back to the system.
    void release();
    std::size_t capacity() const { return capacity_; }
    // After judge: whether candidate i is a repeat.
    [[gnu::always_inline]] bool repeat(std::size_t i) const { return entries_[i / 64].key >> (i % 64) & 1; }

private:
    Entry* entries_ = nullptr;
    std::size_t capacity_ = 0;
    std::vector<std::size_t> starts_;
    std::vector<std::size_t> next_;
    std::vector<std::uint32_t> table_;
};

// The wide records the kernels of a run judge at one time share a budget of
// entries (64 MiB), and one larger than that is judged alone, so that the
// memory for wide records does not grow with the threads.
class WideRoom {
public:
    static constexpr std::size_t budget = std::size_t{64} << 20;

    // A record for the entries of n candidates, once there is room.
    WideRecord* enter(std::size_t n);
    void leave(WideRecord* record, std::size_t n);

private:
    std::mutex lock_;
    std::condition_variable left_;
    std::size_t in_use_ = 0;  // bytes of entries being judged
    std::size_t held_ = 0;    // bytes of entries kept by the records in free_
    std::vector<std::unique_ptr<WideRecord>> all_;
    std::vector<WideRecord*> free_;
};

}  // namespace nodup
