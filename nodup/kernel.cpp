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
// candidates: it starts at the size the previous record needed and doubles
// (the record's distinct candidates placed again) when it fills.  A slot
// belongs to the record whose stamp it holds, so moving on to the next record
// is one increment, however large the table grew.
#include "kernel.hpp"

#include "input.hpp"

#include <algorithm>
#include <array>
#include <type_traits>
#include <bit>
#include <cstring>
#include <random>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nodup {
namespace {

constexpr std::size_t block = 64;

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

} // namespace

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
        std::uint64_t differ = (s.hash ^ f.hash) | (s.size ^ f.size) | (s.head[0] ^ f.head[0]) |
                               (s.head[1] ^ f.head[1]);
        differ &= -static_cast<std::uint64_t>(s.stamp == f.stamp);
        if (f.size > 16 && differ == 0 && s.stamp == f.stamp &&
            std::memcmp(s.start + 16, f.start + 16, f.size - 16) != 0)
            differ = 1;
        if (differ == 0)
            return at;
    }
}

Kernel::~Kernel()
{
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

std::size_t Kernel::run(const char* in, std::size_t size, char* out, Counts& counts)
{
    const char* const end = in + size;
    const char* copied = in;  // input bytes before it are in the output
    char* o = out;
    const char* record = in;  // start of the current record
    const char* field = in;   // start of the current field
    std::size_t position = 0; // of the current field in its record
    std::size_t distinct = 0; // candidates of the current record in the table
    std::uint64_t blanked = 0, candidates = 0;
    const std::size_t keep = rule_.keep;
    const std::uint64_t key0 = key_.word[0], key1 = key_.word[1];
    // The table of the current record, as locals; set again after it changes.
    Slot* slots;
    std::size_t mask;
    int shift;
    auto table = [&] {
        reserve_slots(bits_);
        slots = slots_;
        mask = (std::size_t{1} << bits_) - 1;
        shift = 64 - bits_;
    };
    std::uint64_t stamp = ++stamp_;
    table();
    auto end_record = [&] {
        counts.records++;
        candidates += position > keep ? position - keep : 0;
        position = 0;
        stamp = ++stamp_;  // every slot is empty for the next record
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
    auto fields_of = [&](const char* base, std::uint64_t separators, std::uint64_t newlines, auto safe) {
        for (std::uint64_t marks = separators | newlines; marks != 0; marks &= marks - 1) {
            const int bit = std::countr_zero(marks);
            const char* at = base + bit;
            if (newlines >> bit & 1) {
                end_record();
                record = at + 1;
                field = at + 1;
                continue;
            }
            if (position++ < keep) {
                field = at + 1;
                continue;
            }
            Slot f;
            f.start = field;
            f.size = static_cast<std::size_t>(at - field);
            f.stamp = stamp;
            if (safe || end - field >= 16) {
                f.head[0] = load(field);
                f.head[1] = load(field + 8);
            } else {
                char bytes[16] = {};
                std::memcpy(bytes, field, static_cast<std::size_t>(end - field));
                std::memcpy(f.head, bytes, 16);
            }
            const std::size_t n = f.size < 16 ? f.size : 16;
            f.head[0] &= head_masks[n][0];
            f.head[1] &= head_masks[n][1];
            f.hash = fold(f.head[0] ^ key0, f.head[1] ^ key1 ^ f.size);
            if (f.size > 16)
                f.hash = hash_rest(f.hash, field, f.size);
            const std::size_t slot = probe(slots, mask, shift, f);
            // No branch on the verdict, which no predictor can guess: the
            // slot is written either way (a repeat over its equal), and the
            // bytes up to the field are copied either way; a repeat only
            // moves the copy point past itself.
            const bool repeat = slots[slot].stamp == stamp;
            slots[slot] = f;
            distinct += !repeat;
            if (2 * distinct > mask) {
                grow_table();
                table();
            }
            blanked += repeat;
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
    };
    for (const char* base = in; base < end; base += block) {
        std::uint64_t separators, newlines;
        const auto left = static_cast<std::size_t>(end - base);
        if (left >= block + 32) {
            find_marks(base, rule_.separator, separators, newlines);
            fields_of(base, separators, newlines, std::true_type{});
            continue;
        }
        char last[block] = {};
        std::memcpy(last, base, std::min(left, block));
        find_marks(last, rule_.separator, separators, newlines);
        if (left < block) {
            separators &= (1ull << left) - 1;
            newlines &= (1ull << left) - 1;
        }
        fields_of(base, separators, newlines, std::false_type{});
    }
    if (record != end)  // a last record without LF
        end_record();
    counts.blanked += blanked;
    counts.candidates += candidates;
    const auto n = static_cast<std::size_t>(end - copied);
    std::memcpy(o, copied, n);
    return static_cast<std::size_t>(o + n - out);
}

} // namespace nodup
