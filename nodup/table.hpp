// The candidates of a record and the table that finds the repeated ones.
//
// Hashing.  A candidate's first 16 compared bytes, zeroed past its end, are
// loaded as two words (straight from memory where 16 bytes can be read, else
// copied) and folded by one 64x64->128 bit multiply with secret words drawn
// for this run (high half xored into low half); the size goes in too.  Words
// past 16 bytes are folded in the same way one by one.  For a candidate of at
// most 16 bytes the two words and the size are the candidate, so equal ones
// are found by comparing words, no bytes; a longer one is compared byte by
// byte once its words agree.  The secret words are new for every run, so no
// list of fields can be made in advance to collide, and a record costs time
// linear in its length however its fields are chosen.
//
// The table.  Each record has a power of two of slots, kept above twice its
// distinct candidates: it starts at the size the previous record needed and
// doubles (the record's distinct candidates placed again) when it fills.  A
// slot belongs to the record whose stamp it holds, so moving on to the next
// record is one increment, however large the table grew.
#pragma once

#include "rule.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nodup {

// A field being judged: the raw bytes that go when it is blanked, apart from
// the bytes it is compared by (the same bytes in the plain list; without
// quotes, or a key made from it, elsewhere), their head words and hash.
struct Candidate {
    const char* raw;
    std::size_t raw_size;
    const char* bytes;
    std::size_t size;
    std::uint64_t hash;
    std::uint64_t head[2];  // the first 16 compared bytes, zero past the end
};

// A distinct candidate of the record with this stamp; a slot with an older
// stamp is empty.
struct Slot {
    std::uint64_t hash;
    std::uint64_t head[2];
    const char* bytes;
    std::size_t size;
    std::uint64_t stamp;
};

namespace detail {

[[gnu::always_inline]] inline std::uint64_t load(const char* p)
{
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

[[gnu::always_inline]] inline std::uint64_t fold(std::uint64_t a, std::uint64_t b)
{
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// Whether a and b hold the same bytes in [from, size), size - from >= 1 and
// size >= 8: a word at a time, the last one the word that ends at size, so
// that no byte past either is read and no call is made.
[[gnu::always_inline]] inline bool same_from(const char* a, const char* b, std::size_t from, std::size_t size)
{
    for (; from + 8 < size; from += 8)
        if (load(a + from) != load(b + from))
            return false;
    return load(a + size - 8) == load(b + size - 8);
}

// head_masks[n]: the masks of the two head words of n bytes, n = 0..16.
struct HeadMasks {
    std::uint64_t word[17][2];
};
inline constexpr HeadMasks head_masks = [] {
    HeadMasks masks{};
    for (int n = 0; n <= 16; n++) {
        const int low = n < 8 ? n : 8, high = n - low;
        masks.word[n][0] = low == 8 ? ~0ull : (1ull << (8 * low)) - 1;
        masks.word[n][1] = high == 8 ? ~0ull : (1ull << (8 * high)) - 1;
    }
    return masks;
}();

}  // namespace detail

// The field hash with this run's secret words.
class FieldHash {
public:
    explicit FieldHash(const HashKey& key) : key_(key) {}

    // Sets c's head words and hash from c.bytes and c.size; 16 bytes from
    // c.bytes are read when `safe` or when `end` is 16 bytes away, else only
    // up to `end`.  (key0, key1: the first key words, kept in registers by
    // the caller.)
    [[gnu::always_inline]] void fill(Candidate& c, const char* end, bool safe, std::uint64_t key0,
                                     std::uint64_t key1) const
    {
        load_head(c, end, safe);
        hash_head(c, key0, key1);
    }
    // The two steps of fill: c's head words from c.bytes and c.size, then
    // c's hash from them and the bytes past 16 (a format that makes a key
    // in the head words themselves changes them in between).
    [[gnu::always_inline]] static void load_head(Candidate& c, const char* end, bool safe)
    {
        if (safe || end - c.bytes >= 16) {
            c.head[0] = detail::load(c.bytes);
            c.head[1] = detail::load(c.bytes + 8);
        } else {
            char bytes[16] = {};
            std::memcpy(bytes, c.bytes, static_cast<std::size_t>(end - c.bytes));
            std::memcpy(c.head, bytes, 16);
        }
        const std::size_t n = c.size < 16 ? c.size : 16;
        c.head[0] &= detail::head_masks.word[n][0];
        c.head[1] &= detail::head_masks.word[n][1];
    }
    [[gnu::always_inline]] void hash_head(Candidate& c, std::uint64_t key0, std::uint64_t key1) const
    {
        c.hash = detail::fold(c.head[0] ^ key0, c.head[1] ^ key1 ^ c.size);
        if (c.size > 16)
            c.hash = rest(c.hash, c.bytes, c.size);
    }
    void fill(Candidate& c, const char* end) const { fill(c, end, false, key_.word[0], key_.word[1]); }
    [[gnu::always_inline]] std::uint64_t key0() const { return key_.word[0]; }
    [[gnu::always_inline]] std::uint64_t word(int i) const { return key_.word[i]; }
    [[gnu::always_inline]] std::uint64_t key1() const { return key_.word[1]; }

private:
    // The hash after the bytes past the first 16.
    std::uint64_t rest(std::uint64_t hash, const char* start, std::size_t size) const;

    HashKey key_;
};

// The table of one record at a time, kept for the next; it grows to the
// largest record seen.
class Table {
public:
    // The table of the current record, held in locals by the kernel (a store
    // to a slot could otherwise be taken to change them, and they would be
    // loaded again after each).
    struct View {
        Slot* slots;
        std::size_t mask;
        int shift;
        std::uint64_t stamp;

        // Where the candidate leads: an empty slot or its equal.
        [[gnu::always_inline]] std::size_t probe(const Slot& f) const
        {
            for (std::size_t at = f.hash >> shift;; at = (at + 1) & mask) {
                const Slot& s = slots[at];
                // One test, not one per word and one for an empty slot, which
                // the compiler would make branches that no predictor can
                // guess: an empty slot ends the probe as an equal one does.
                std::uint64_t differ =
                    (s.hash ^ f.hash) | (s.size ^ f.size) | (s.head[0] ^ f.head[0]) | (s.head[1] ^ f.head[1]);
                differ &= -static_cast<std::uint64_t>(s.stamp == f.stamp);
                if (f.size > 16 && differ == 0 && s.stamp == f.stamp &&
                    std::memcmp(s.bytes + 16, f.bytes + 16, f.size - 16) != 0)
                    differ = 1;
                if (differ == 0)
                    return at;
            }
        }
        // Puts the candidate in its slot: true when it repeats one already
        // there.  The slot is written either way (a repeat over its equal),
        // with no branch on the verdict, which no predictor can guess.
        [[gnu::always_inline]] bool place(const Candidate& c) const
        {
            const Slot s{c.hash, {c.head[0], c.head[1]}, c.bytes, c.size, stamp};
            const std::size_t at = probe(s);
            const bool repeat = slots[at].stamp == stamp;
            slots[at] = s;
            return repeat;
        }
        // Whether `distinct` candidates fill the table.
        [[gnu::always_inline]] bool full(std::size_t distinct) const { return 2 * distinct > mask; }
    };

    Table() = default;
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    [[gnu::always_inline]] View view() const { return {slots_, (std::size_t{1} << bits_) - 1, 64 - bits_, stamp_}; }
    [[gnu::always_inline]] int bits() const { return bits_; }
    // A new record, every slot empty, 2^bits of them.
    [[gnu::always_inline]] void next_record(int bits)
    {
        stamp_++;
        bits_ = bits;
        if ((std::size_t{1} << bits) > slot_count_)
            reserve(bits);
    }
    // The bits of a table for `distinct` candidates: at most a quarter full,
    // or half for a large record, whose table misses the caches anyway.
    [[gnu::always_inline]] static int bits_for(std::size_t distinct)
    {
        return std::max(4, static_cast<int>(std::bit_width(distinct)) + (distinct < 4096 ? 2 : 1));
    }
    // Doubles the table of the current record; its distinct candidates are
    // placed again.
    void grow();

private:
    void reserve(int bits);

    // Zeroed memory from the system (a zero stamp is empty), so a large
    // table costs no pass to clear it, and its pages are large.
    Slot* slots_ = nullptr;
    std::size_t slot_count_ = 0;
    int bits_ = 4;             // the current record uses 2^bits_ slots
    std::uint64_t stamp_ = 1;  // of the current record
};

// The table of the usual records (kernel_run.hpp), made for
// all of a record's candidates at once, so that it never grows and keeps no
// hash.  A slot is 32 bytes, two to a cache line: the head words, the
// field's bytes (compared past the head for a field of more than 16) and a
// tag, the record's stamp above its size.  So a slot is compared in three
// words, and one of an older record, whose tag is below every tag of this
// one, ends a probe as an equal does.  Past the 2^bits slots a hash leads to
// lie as many more as the record has candidates, so no probe wraps.
struct UsualSlot {
    std::uint64_t head[2];
    const char* bytes;
    std::uint64_t tag;
};

class UsualTable {
public:
    struct View {
        UsualSlot* slots;
        int shift;
        std::uint64_t stamp;  // the record's stamp, above 32 bits of size

        // Puts the candidate (of fewer than 2^32 bytes) in its slot: true
        // when it repeats one already there, over which it is written.
        [[gnu::always_inline]] bool place(const Candidate& c) const
        {
            const std::uint64_t tag = stamp | c.size;
            UsualSlot* s = slots + (c.hash >> shift);
            // One test, not one per word and one for an empty slot (see
            // Table::View::probe): an empty slot ends the probe as an equal
            // one does.  A loop of its own for a field of more than 16 bytes,
            // so that the usual one has no test of the size.
            auto differ = [&](const UsualSlot& at, bool held) {
                const std::uint64_t d = (at.head[0] ^ c.head[0]) | (at.head[1] ^ c.head[1]) | (at.tag ^ tag);
                return d & -static_cast<std::uint64_t>(held);
            };
            bool held;
            if (c.size <= 16) [[likely]] {
                for (;; s++) {
                    held = s->tag >= stamp;
                    if (differ(*s, held) == 0)
                        break;
                }
            } else {
                for (;; s++) {
                    held = s->tag >= stamp;
                    if (differ(*s, held) == 0 && (!held || detail::same_from(s->bytes, c.bytes, 16, c.size)))
                        break;
                }
            }
            *s = UsualSlot{{c.head[0], c.head[1]}, c.bytes, tag};
            return held;
        }
    };

    UsualTable() = default;
    ~UsualTable();
    UsualTable(const UsualTable&) = delete;
    UsualTable& operator=(const UsualTable&) = delete;

    // A new record of `candidates` candidates, every slot empty, 2^bits of
    // them that hashes lead to.
    [[gnu::always_inline]] View next_record(int bits, std::size_t candidates)
    {
        const std::size_t need = (std::size_t{1} << bits) + candidates;
        if (need > slot_count_ || stamp_ == UINT32_MAX)
            reserve(need);
        stamp_++;
        return {slots_, 64 - bits, std::uint64_t{stamp_} << 32};
    }

private:
    // Room for `count` slots, all empty, the stamps started again.
    void reserve(std::size_t count);

    UsualSlot* slots_ = nullptr;
    std::size_t slot_count_ = 0;
    std::uint32_t stamp_ = 0;  // of the current record
};

}  // namespace nodup
