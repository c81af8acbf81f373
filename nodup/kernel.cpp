// The per-record work: find the fields, find the repeated candidates with a
// hash table, copy the records out without them.
//
// Finding the fields, 64 bytes at a time.  Each block of 64 input bytes gives
// two 64-bit masks, one bit per byte: the bytes equal to the separator, and
// the LFs (four 16-byte compares and byte-mask moves of SSE2, which every
// x86-64 has; a plain loop elsewhere).  The set bits are then taken lowest
// first, so the loop runs once per field, not once per byte.  The last,
// short block is copied into a local block first and its surplus bits are
// cut off, so nothing outside the input is read there.
//
// Hashing.  A field's first 16 bytes, zeroed past its end, are loaded as two
// words (straight from the input where 16 bytes are left, else copied) and
// folded by one 64x64->128 bit multiply with secret words drawn for this run
// (high half xored into low half); the field size goes in too.  Words past 16
// bytes are folded in the same way one by one.  For a field of at most 16
// bytes the two words and the size are the field, so equal fields are found
// by comparing words, no bytes; a longer one is compared byte by byte once
// its words agree.  The secret words are new for every run, so no list of
// fields can be made in advance to collide, and a record costs time linear in
// its length however its fields are chosen.
//
// The table.  Each record has a power of two of slots, kept above twice its
// distinct candidates: it starts at the size the previous record needed and
// doubles (the record's distinct candidates placed again) when it fills.  A
// slot belongs to the record whose stamp it holds, so moving on to the next
// record is one increment, however large the table grew.  A record with more
// distinct candidates than a cache holds slots for starts again in hash
// buckets (wide_record, below).
//
// Output.  The bytes up to each candidate are copied as the candidate is
// met, so a record without repeats goes out in pieces of a field each, and a
// repeat is left out by moving the copy point past it.
#include "kernel.hpp"

#include "input.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <random>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nodup {
namespace {

constexpr std::size_t block = 64;
// A record whose table would pass 2^wide_bits slots (768 KiB) is done the wide way.
constexpr int wide_bits = 14;

std::uint64_t load(const char* p)
{
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

std::uint64_t fold(std::uint64_t a, std::uint64_t b)
{
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// head_masks[n]: the masks of the two head words of an n-byte field, n = 0..16.
constexpr auto head_masks = [] {
    std::array<std::array<std::uint64_t, 2>, 17> masks{};
    for (int n = 0; n <= 16; n++) {
        const int low = n < 8 ? n : 8, high = n - low;
        masks[n][0] = low == 8 ? ~0ull : (1ull << (8 * low)) - 1;
        masks[n][1] = high == 8 ? ~0ull : (1ull << (8 * high)) - 1;
    }
    return masks;
}();

// Bits of the separators and of the LFs among the 64 bytes at p.
void find_marks(const char* p, char separator, std::uint64_t& separators, std::uint64_t& newlines)
{
#if defined(__SSE2__)
    const __m128i sep = _mm_set1_epi8(separator);
    const __m128i lf = _mm_set1_epi8('\n');
    std::uint64_t s = 0, l = 0;
    for (int i = 0; i < 4; i++) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        s |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, sep)))) << (16 * i);
        l |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)))) << (16 * i);
    }
    separators = s;
    newlines = l;
#else
    separators = newlines = 0;
    for (std::size_t i = 0; i < block; i++) {
        separators |= static_cast<std::uint64_t>(p[i] == separator) << i;
        newlines |= static_cast<std::uint64_t>(p[i] == '\n') << i;
    }
#endif
}

// Copies n bytes; where 16 more input bytes follow (so that as many output
// bytes follow too), in 16-byte moves that may write past the n bytes: the
// bytes after them are written again next.
void copy(char* to, const char* from, std::size_t n, const char* end)
{
    if (n > 64 || from + n + 16 > end) {
        std::memcpy(to, from, n);
        return;
    }
    for (std::size_t i = 0; i < n; i += 16)
        std::memcpy(to + i, from + i, 16);
}

}  // namespace

HashKey HashKey::random()
{
    std::random_device device;
    HashKey key{};
    for (auto& w : key.word)
        w = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    return key;
}

std::uint64_t Kernel::hash_rest(std::uint64_t hash, const char* start, std::size_t size) const
{
    std::size_t i = 16;
    for (; i + 8 <= size; i += 8)
        hash = fold(hash ^ load(start + i), key_.word[2]);
    if (i < size) {
        std::uint64_t last = 0;
        std::memcpy(&last, start + i, size - i);
        hash = fold(hash ^ last, key_.word[3]);
    }
    return hash;
}

inline std::size_t Kernel::probe(const Slot* slots, std::size_t mask, int shift, const Slot& f)
{
    for (std::size_t at = f.hash >> shift;; at = (at + 1) & mask) {
        const Slot& s = slots[at];
        // One test, not one per word and one for an empty slot, which the
        // compiler would make branches that no predictor can guess: an
        // empty slot ends the probe as an equal one does.
        std::uint64_t differ =
            (s.hash ^ f.hash) | (s.size ^ f.size) | (s.head[0] ^ f.head[0]) | (s.head[1] ^ f.head[1]);
        differ &= -static_cast<std::uint64_t>(s.stamp == f.stamp);
        if (f.size > 16 && differ == 0 && s.stamp == f.stamp &&
            std::memcmp(s.start + 16, f.start + 16, f.size - 16) != 0)
            differ = 1;
        if (differ == 0)
            return at;
    }
}

// The offsets of a wide record's candidates are 32 bits.  Test-only:
// NODUP_TEST_WIDE_LIMIT sets a lower bound, so that records of some hundred
// kilobytes take the way of longer ones.
Kernel::Kernel(const Rule& rule, const HashKey& key) : rule_(rule), key_(key), wide_limit_(std::int64_t{1} << 32)
{
#if defined(NODUP_UNICODE)
    if (rule.folding.any())
        keys_ = new KeyMaker(rule.folding);
#endif
    if (const char* text = std::getenv("NODUP_TEST_WIDE_LIMIT")) {
        const long long n = std::atoll(text);
        if (n > 0 && n < wide_limit_)
            wide_limit_ = n;
    }
}

Kernel::~Kernel()
{
#if defined(NODUP_UNICODE)
    delete keys_;
#endif
    if (slots_)
        release_memory(slots_, slot_count_ * sizeof(Slot));
}

void Kernel::reserve_slots(int bits)
{
    const std::size_t count = std::size_t{1} << bits;
    if (count <= slot_count_)
        return;
    if (slots_)
        release_memory(slots_, slot_count_ * sizeof(Slot));
    slots_ = static_cast<Slot*>(zeroed_memory(count * sizeof(Slot)));
    slot_count_ = count;
}

// Doubles the table of the current record; its distinct candidates are
// placed again.
void Kernel::grow_table()
{
    std::vector<Slot> held;
    for (std::size_t at = 0; at < std::size_t{1} << bits_; at++) {
        if (slots_[at].stamp == stamp_) {
            held.push_back(slots_[at]);
            slots_[at].stamp = 0;
        }
    }
    bits_++;
    reserve_slots(bits_);
    const std::size_t mask = (std::size_t{1} << bits_) - 1;
    for (const Slot& h : held)
        slots_[probe(slots_, mask, 64 - bits_, h)] = h;
}

// The field and its head words, zero past its end.
inline void Kernel::heads(Slot& f, const char* field, std::size_t size, const char* end, bool safe)
{
    f.start = field;
    f.size = size;
    if (safe || end - field >= 16) {
        f.head[0] = load(field);
        f.head[1] = load(field + 8);
    } else {
        char bytes[16] = {};
        std::memcpy(bytes, field, static_cast<std::size_t>(end - field));
        std::memcpy(f.head, bytes, 16);
    }
    const std::size_t n = size < 16 ? size : 16;
    f.head[0] &= head_masks[n][0];
    f.head[1] &= head_masks[n][1];
}

// Of the head words and the size, then the bytes past 16.
inline void Kernel::hash(Slot& f, std::uint64_t key0, std::uint64_t key1) const
{
    f.hash = fold(f.head[0] ^ key0, f.head[1] ^ key1 ^ f.size);
    if (f.size > 16)
        f.hash = hash_rest(f.hash, f.start, f.size);
}

inline Kernel::Slot Kernel::candidate(const char* field, std::size_t size, const char* end, bool safe,
                                      std::uint64_t key0, std::uint64_t key1) const
{
    Slot f;
    heads(f, field, size, end, safe);
    hash(f, key0, key1);
    return f;
}

// Beyond some thousands of distinct candidates a record's table no longer
// fits a cache and every probe waits for memory.  Such a record is done in
// passes that each go through memory in order: its candidates are listed,
// counted into 2^b buckets by the top b bits of their hash, copied bucket
// by bucket (keeping their order), and each bucket, some four thousand
// fields, is checked with a table of its own, which then stays in the cache
// (fewer buckets mean fewer places the copy writes to at once).  A field's
// first 16 bytes go with it, so a short field is compared without a visit
// to its place in the record, which is far away by then.  Equal
// fields have equal hashes, so they share a bucket, where the first of them
// comes first.  Linear in the record's length, as the usual way is.
const char* Kernel::wide_record(const char* record, const char* end, char*& out, const char*& copied, Counts& counts)
{
    const void* lf = std::memchr(record, '\n', static_cast<std::size_t>(end - record));
    const char* stop = lf ? static_cast<const char*>(lf) : end;
    if (stop - record >= wide_limit_)
        return nullptr;
    wide_.clear();
    std::size_t position = 0;
    for (const char* field = record;;) {
        const void* found = std::memchr(field, rule_.separator, static_cast<std::size_t>(stop - field));
        if (!found)
            break;
        const char* separator = static_cast<const char*>(found);
        if (position++ >= rule_.keep) {
            const auto size = static_cast<std::size_t>(separator - field);
            const Slot f = candidate(field, size, end, false, key_.word[0], key_.word[1]);
            wide_.push_back({f.hash,
                             {f.head[0], f.head[1]},
                             static_cast<std::uint32_t>(field - record),
                             static_cast<std::uint32_t>(size)});
        }
        field = separator + 1;
    }
    const std::size_t n = wide_.size();
    const int bucket_bits = static_cast<int>(std::bit_width(n / 4096));
    auto bucket_of = [&](std::uint64_t hash) {
        return bucket_bits == 0 ? 0 : static_cast<std::size_t>(hash >> (64 - bucket_bits));
    };
    std::vector<std::size_t> starts((std::size_t{1} << bucket_bits) + 1, 0);
    for (const Placed& f : wide_)
        starts[bucket_of(f.hash) + 1]++;
    for (std::size_t b = 1; b < starts.size(); b++)
        starts[b] += starts[b - 1];
    bucketed_.resize(n);
    numbers_.resize(n);
    std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
    for (std::size_t i = 0; i < n; i++) {
        const std::size_t to = next[bucket_of(wide_[i].hash)]++;
        bucketed_[to] = wide_[i];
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
                    (f.size <= 16 || std::memcmp(record + g.offset + 16, record + f.offset + 16, f.size - 16) == 0)) {
                    repeat_[numbers_[i]] = 1;
                    break;
                }
            }
        }
    }
    for (std::size_t i = 0; i < n; i++) {
        if (!repeat_[i])
            continue;
        counts.blanked++;
        const char* start = record + wide_[i].offset;
        const auto kept = static_cast<std::size_t>(start - copied);
        std::memcpy(out, copied, kept);
        out += kept;
        copied = start + wide_[i].size;
    }
    counts.records++;
    counts.candidates += n;
    return lf ? stop + 1 : end;
}

std::size_t Kernel::run(const char* in, std::size_t size, char* out, Counts& counts)
{
#if defined(NODUP_UNICODE)
    if (keys_)
        return run_as<true>(in, size, out, counts);
#endif
    return run_as<false>(in, size, out, counts);
}

// Keyed, a field of at most 16 bytes whose key is made in place (the ASCII
// ones: -i --trim on the benchmark file, 1.17x the plain time; 1.8x with
// every key made in scratch memory) takes its head words from the field; any
// other goes through the key maker and is compared by the key it made.  A
// keyed record is never done the wide way, whose buckets hold places in the
// record: its table grows as large as it needs.
template <bool keyed> std::size_t Kernel::run_as(const char* in, std::size_t size, char* out, Counts& counts)
{
    const char* const end = in + size;
    const char* copied = in;  // input bytes before it are in the output
    char* o = out;
    const char* record = in;   // start of the current record
    const char* field = in;    // start of the current field
    std::size_t position = 0;  // of the current field in its record
    std::size_t distinct = 0;  // candidates of the current record in the table
    std::uint64_t blanked = 0, candidates = 0;
    const std::size_t keep = rule_.keep;
    const std::uint64_t key0 = key_.word[0], key1 = key_.word[1];
    const Folding folding = rule_.folding;
    // The table of the current record, as locals; set again after it changes.
    Slot* slots;
    std::size_t mask;
    int shift;
    auto table = [&]() __attribute__((always_inline))
    {
        reserve_slots(bits_);
        slots = slots_;
        mask = (std::size_t{1} << bits_) - 1;
        shift = 64 - bits_;
    };
    std::uint64_t stamp = ++stamp_;
    table();
    // Where the output stood when the current record began, to start a
    // wide record again.
    char* record_out = o;
    const char* record_copied = copied;
    bool usual_only = false;  // the current record is not to be done the wide way
    auto mark_record = [&]() __attribute__((always_inline))
    {
        usual_only = false;
        record_out = o;
        record_copied = copied;
    };
    auto end_record = [&]() __attribute__((always_inline))
    {
        counts.records++;
        const std::size_t record_candidates = position > keep ? position - keep : 0;
        candidates += record_candidates;
        blanked += record_candidates - distinct;  // the others are repeats
        position = 0;
        stamp = ++stamp_;  // every slot is empty for the next record
        if constexpr (keyed)
            keys_->new_record();
        // sized for as many distinct candidates: at most a quarter full, or
        // half for a large record, whose table misses the caches anyway
        bits_ = std::max(4, static_cast<int>(std::bit_width(distinct)) + (distinct < 4096 ? 2 : 1));
        distinct = 0;
        table();
    };
    // The fields of one block; where 96 bytes are left (safe), every load
    // and copy goes straight at the input, a copy of up to 32 bytes as two
    // 16-byte moves that may write past its end (the bytes after it are
    // written again next).
    auto fields_of = [&](const char* base, std::uint64_t separators, std::uint64_t newlines, auto safe)
        __attribute__((always_inline))
    {
        for (std::uint64_t marks = separators | newlines; marks != 0; marks &= marks - 1) {
            const int bit = std::countr_zero(marks);
            const char* at = base + bit;
            if (newlines >> bit & 1) {
                end_record();
                record = at + 1;
                field = at + 1;
                mark_record();
                continue;
            }
            if (position++ < keep) {
                field = at + 1;
                continue;
            }
            Slot f;
            if constexpr (keyed) {
                const auto size = static_cast<std::size_t>(at - field);
                bool done = false;
                if (size <= 16) {
                    heads(f, field, size, end, safe);
                    if (ascii_head_key(folding, f.head, field, size)) {
                        hash(f, key0, key1);
                        done = true;
                    }
                }
                if (!done) {
                    const Key k = keys_->key(field, size, end);
                    f = candidate(k.data, k.size, k.end, false, key0, key1);
                }
            } else {
                f = candidate(field, static_cast<std::size_t>(at - field), end, safe, key0, key1);
            }
            f.stamp = stamp;
            const std::size_t slot = probe(slots, mask, shift, f);
            // No branch on the verdict, which no predictor can guess: the
            // slot is written either way (a repeat over its equal), and the
            // bytes up to the field are copied either way; a repeat only
            // moves the copy point past itself.
            const bool repeat = slots[slot].stamp == stamp;
            slots[slot] = f;
            distinct += !repeat;
            if (2 * distinct > mask) {
                if (bits_ >= wide_bits && !usual_only && !keyed) {  // start the record again, the wide way
                    o = record_out;
                    copied = record_copied;
                    position = 0;
                    distinct = 0;
                    if (const char* next = wide_record(record, end, o, copied, counts)) {
                        stamp = ++stamp_;
                        bits_ = 4;
                        table();
                        record = field = next;
                        mark_record();
                        return next;
                    }
                    // a record of 4 GiB or more: the usual way, from its start again
                    usual_only = true;
                    stamp = ++stamp_;
                    field = record;
                    return record;
                }
                grow_table();
                table();
            }
            const auto kept = static_cast<std::size_t>(field - copied);
            if (safe && kept <= 32) {
                std::memcpy(o, copied, 16);
                std::memcpy(o + 16, copied + 16, 16);
            } else {
                copy(o, copied, kept, end);
            }
            o += kept;
            copied = repeat ? at : field;
            field = at + 1;
        }
        return static_cast<const char*>(nullptr);
    };
    for (const char* base = in; base < end;) {
        std::uint64_t separators, newlines;
        const auto left = static_cast<std::size_t>(end - base);
        if (left >= block + 32) {
            find_marks(base, rule_.separator, separators, newlines);
            const char* next = fields_of(base, separators, newlines, std::true_type{});
            base = next ? next : base + block;
            continue;
        }
        char last[block] = {};
        std::memcpy(last, base, std::min(left, block));
        find_marks(last, rule_.separator, separators, newlines);
        if (left < block) {
            separators &= (1ull << left) - 1;
            newlines &= (1ull << left) - 1;
        }
        const char* next = fields_of(base, separators, newlines, std::false_type{});
        base = next ? next : base + block;
    }
    if (record != end)  // a last record without LF
        end_record();
    counts.blanked += blanked;
    counts.candidates += candidates;
    const auto n = static_cast<std::size_t>(end - copied);
    std::memcpy(o, copied, n);
    return static_cast<std::size_t>(o + n - out);
}

}  // namespace nodup
