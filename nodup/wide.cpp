#include "wide.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace nodup {

WideRecord::WideRecord() = default;
WideRecord::~WideRecord() = default;

void WideRecord::clear()
{
    listed_.clear();
}

void WideRecord::add(const Candidate& c, std::size_t offset)
{
    listed_.push_back(
        {c.hash, {c.head[0], c.head[1]}, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(c.size)});
}

void WideRecord::judge(const char* base)
{
    const std::size_t n = listed_.size();
    const int bucket_bits = static_cast<int>(std::bit_width(n / 4096));
    auto bucket_of = [&](std::uint64_t hash) {
        return bucket_bits == 0 ? 0 : static_cast<std::size_t>(hash >> (64 - bucket_bits));
    };
    std::vector<std::size_t> starts((std::size_t{1} << bucket_bits) + 1, 0);
    for (const Placed& f : listed_)
        starts[bucket_of(f.hash) + 1]++;
    for (std::size_t b = 1; b < starts.size(); b++)
        starts[b] += starts[b - 1];
    bucketed_.resize(n);
    numbers_.resize(n);
    std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
    for (std::size_t i = 0; i < n; i++) {
        const std::size_t to = next[bucket_of(listed_[i].hash)]++;
        bucketed_[to] = listed_[i];
        numbers_[to] = static_cast<std::uint32_t>(i);
    }
    repeat_.assign(n, 0);
    for (std::size_t b = 0; b + 1 < starts.size(); b++) {
        const std::size_t first = starts[b], count = starts[b + 1] - first;
        const int bits = std::max(4, static_cast<int>(std::bit_width(count)) + 1);
        const std::size_t mask = (std::size_t{1} << bits) - 1;
        bucket_table_.assign(mask + 1, 0);  // a bucket's place + 1; 0: empty
        for (std::size_t i = first; i < first + count; i++) {
            const Placed& f = bucketed_[i];
            // the bits below those the bucket was chosen by
            for (std::size_t at = (f.hash << bucket_bits) >> (64 - bits);; at = (at + 1) & mask) {
                const std::uint32_t seen = bucket_table_[at];
                if (seen == 0) {
                    bucket_table_[at] = static_cast<std::uint32_t>(i - first + 1);
                    break;
                }
                const Placed& g = bucketed_[first + seen - 1];
                if (g.hash == f.hash && g.size == f.size && g.head[0] == f.head[0] && g.head[1] == f.head[1] &&
                    (f.size <= 16 || std::memcmp(base + g.offset + 16, base + f.offset + 16, f.size - 16) == 0)) {
                    repeat_[numbers_[i]] = 1;
                    break;
                }
            }
        }
    }
}

}  // namespace nodup
