#include "wide.hpp"

#include "memory.hpp"

#include <algorithm>
#include <bit>
#include <memory>
#include <utility>

namespace nodup {
namespace {

// Moves the entries into the buckets that bucket_of gives, in place: each
// bucket's place is known (starts), an entry out of its place is swapped
// into the next free place of its own bucket until the one in hand belongs
// where it is taken from.  Each move depends on the one before, so the
// places a bucket takes next are fetched ahead.
template <class BucketOf>
void into_buckets(WideRecord::Entry* e, const std::vector<std::size_t>& starts, std::vector<std::size_t>& next,
                  BucketOf bucket_of)
{
    const std::size_t buckets = starts.size() - 1;
    next.assign(starts.begin(), starts.end() - 1);
    for (std::size_t b = 0; b < buckets; b++) {
        while (next[b] < starts[b + 1]) {
            WideRecord::Entry x = e[next[b]];
            for (std::size_t xb = bucket_of(x); xb != b; xb = bucket_of(x)) {
                // the bucket's next places are wanted when it is next met
                __builtin_prefetch(e + next[xb] + 8, 1);
                std::swap(x, e[next[xb]++]);
            }
            e[next[b]++] = x;
        }
    }
}

}  // namespace

std::shared_ptr<WideRoom> make_wide_room()
{
    return std::make_shared<WideRoom>();
}

WideRecord* WideRoom::enter(std::size_t n)
{
    const std::size_t bytes = n * sizeof(WideRecord::Entry);
    std::unique_lock lock(lock_);
    left_.wait(lock, [&] { return in_use_ == 0 || in_use_ + bytes <= budget; });
    in_use_ += bytes;
    if (free_.empty()) {
        all_.push_back(std::make_unique<WideRecord>());
        free_.push_back(all_.back().get());
    }
    // the one with the most room, which a record too large to share needs
    const auto most = std::max_element(free_.begin(), free_.end(), [](const WideRecord* a, const WideRecord* b) {
        return a->capacity() < b->capacity();
    });
    WideRecord* record = *most;
    free_.erase(most);
    held_ -= record->capacity() * sizeof(WideRecord::Entry);
    return record;
}

void WideRoom::leave(WideRecord* record, std::size_t n)
{
    std::lock_guard lock(lock_);
    in_use_ -= n * sizeof(WideRecord::Entry);
    // the entries stay for the next record within the budget, or when no
    // others are kept (the room of a record too large to share)
    const std::size_t kept = record->capacity() * sizeof(WideRecord::Entry);
    if (held_ != 0 && in_use_ + held_ + kept > budget)
        record->release();
    held_ += record->capacity() * sizeof(WideRecord::Entry);
    free_.push_back(record);
    left_.notify_all();
}

WideRecord::WideRecord() = default;

WideRecord::~WideRecord()
{
    delete[] entries_;
}

void WideRecord::release()
{
    delete[] entries_;
    entries_ = nullptr;
    capacity_ = 0;
}

WideRecord::Entry* WideRecord::start(std::size_t n)
{
    if (n > capacity_) {
        delete[] entries_;
        entries_ = nullptr;
        capacity_ = 0;
        entries_ = new Entry[n];
        capacity_ = n;
    }
    return entries_;
}

void WideRecord::judge(std::size_t n, std::uint64_t mix0, std::uint64_t mix1, Same same, const void* context)
{
    Entry* const e = entries_;
    auto mix = [&](std::uint64_t key) { return detail::fold(key ^ mix0, mix1); };
    // Into 2^bucket_bits buckets by the top bits of the mixed key: by the
    // first eight of them, then each of those by the rest, so that entries
    // are moved to at most 256 places at a time, which a cache holds.
    const int bucket_bits = static_cast<int>(std::bit_width(n / 4096));
    const int first_bits = std::min(bucket_bits, 8);
    auto bucket_of = [&](const Entry& x) {
        return bucket_bits == 0 ? 0 : static_cast<std::size_t>(mix(x.key) >> (64 - bucket_bits));
    };
    starts_.assign((std::size_t{1} << bucket_bits) + 1, 0);
    for (std::size_t i = 0; i < n; i++)
        starts_[bucket_of(e[i]) + 1]++;
    for (std::size_t b = 1; b < starts_.size(); b++)
        starts_[b] += starts_[b - 1];
    const int rest_bits = bucket_bits - first_bits;
    std::vector<std::size_t> group_starts;
    for (std::size_t b = 0; b < starts_.size(); b += std::size_t{1} << rest_bits)
        group_starts.push_back(starts_[b]);
    into_buckets(e, group_starts, next_, [&](const Entry& x) { return bucket_of(x) >> rest_bits; });
    if (rest_bits > 0) {
        const std::size_t per_group = std::size_t{1} << rest_bits;
        for (std::size_t g = 0; g + 1 < group_starts.size(); g++) {
            const std::vector<std::size_t> inner(starts_.begin() + static_cast<std::ptrdiff_t>(g * per_group),
                                                 starts_.begin() +
                                                     static_cast<std::ptrdiff_t>((g + 1) * per_group + 1));
            into_buckets(e, inner, next_, [&](const Entry& x) { return bucket_of(x) & (per_group - 1); });
        }
    }
    // each bucket with a table of its own, by the bits below those
    for (std::size_t b = 0; b + 1 < starts_.size(); b++) {
        const std::size_t first = starts_[b], count = starts_[b + 1] - first;
        const int bits = std::max(4, static_cast<int>(std::bit_width(count)) + 1);
        const std::size_t mask = (std::size_t{1} << bits) - 1;
        table_.assign(mask + 1, 0);  // a place in the bucket + 1; 0: empty
        for (std::size_t j = first; j < first + count; j++) {
            Entry& x = e[j];
            for (std::size_t at = (mix(x.key) << bucket_bits) >> (64 - bits);; at = (at + 1) & mask) {
                const std::uint32_t seen = table_[at];
                if (seen == 0) {
                    table_[at] = static_cast<std::uint32_t>(j - first + 1);
                    break;
                }
                Entry& kept = e[first + seen - 1];
                if (kept.key == x.key && (!is_long(x.key) || same(context, kept.offset, x.offset, long_size(x.key)))) {
                    // the first in the record stays
                    if (x.number < kept.number) {
                        kept.offset = repeated;
                        table_[at] = static_cast<std::uint32_t>(j - first + 1);
                    } else {
                        x.offset = repeated;
                    }
                    break;
                }
            }
        }
    }
    // The verdicts in record order, one bit per candidate in the keys,
    // which are no longer wanted: bit i in the key of entry i / 64.
    for (std::size_t i = 0; i < n; i++)
        e[i].key = 0;
    for (std::size_t i = 0; i < n; i++)  // no branch on the verdict, which no predictor can guess
        e[e[i].number / 64].key |= std::uint64_t{e[i].offset == repeated} << (e[i].number % 64);
}

}  // namespace nodup
