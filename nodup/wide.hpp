// Records too wide for their table to stay in a cache.
//
// Beyond some thousands of distinct candidates a record's table no longer
// fits a cache and every probe waits for memory.  Such a record is done in
// passes that each go through memory in order: its candidates are listed,
// counted into 2^b buckets by the top b bits of their hash, copied bucket
// by bucket (keeping their order), and each bucket, some four thousand
// fields, is checked with a table of its own, which then stays in the cache
// (fewer buckets mean fewer places the copy writes to at once).  A field's
// first 16 compared bytes go with it, so a short field is compared without
// a visit to its place in memory, which is far away by then.  Equal fields
// have equal hashes, so they share a bucket, where the first of them comes
// first.  Linear in the record's length, as the usual way is.
#pragma once

#include "table.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nodup {

class WideRecord {
public:
    // A candidate by the place of its compared bytes from a base (the record,
    // or a copy of the values made from its fields), less than 4 GiB away.
    struct Placed {
        std::uint64_t hash;
        std::uint64_t head[2];
        std::uint32_t offset;
        std::uint32_t size;
    };

    WideRecord();
    ~WideRecord();
    WideRecord(const WideRecord&) = delete;
    WideRecord& operator=(const WideRecord&) = delete;
    void clear();
    // c, its compared bytes at this offset from the base judge() is given.
    void add(const Candidate& c, std::size_t offset);
    [[gnu::always_inline]] std::size_t size() const { return listed_.size(); }
    [[gnu::always_inline]] const Placed& operator[](std::size_t i) const { return listed_[i]; }
    // Finds the repeats among the candidates listed, their compared bytes
    // at their offsets from base.
    void judge(const char* base);
    [[gnu::always_inline]] bool repeat(std::size_t i) const { return repeat_[i] != 0; }

private:
    std::vector<Placed> listed_;          // in the record
    std::vector<Placed> bucketed_;        // the same, by bucket
    std::vector<std::uint32_t> numbers_;  // of those in bucketed_, in the record
    std::vector<std::uint32_t> bucket_table_;
    std::vector<char> repeat_;  // by candidate
};

}  // namespace nodup
