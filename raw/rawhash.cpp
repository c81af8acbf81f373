// nodup-rawhash: blank repeated candidate fields of list.txt into nodup.txt,
// moving the files through 64 KiB blocks with no run-time library
// (raw/record_loop.hpp), finding repeats through a small per-record hash
// table.
//
// Each candidate field is looked up in a table of 256 slots, starting at the
// slot numbered by its first plus its last byte (its home slot) and going
// upwards.  An empty slot means no earlier candidate equals it, and the
// field takes that slot; a slot holding an equal field makes it a repeat.
// A slot keeps only the place of its field: a look at it compares 32 bytes
// of the two fields at once, the separator included, which tells both the
// length and the bytes.
// Equal fields share a home slot and walk the same slots, and slots only
// ever fill (a repeat may take over the slot of the equal field it meets,
// with the same bytes), so the first occurrence is always met before any
// empty slot.  A field that finds every slot up to the last one taken by
// other fields is checked against all the earlier candidates instead; its
// repeats will find the same slots taken.
#include <immintrin.h>

#include "record_loop.hpp"

static const unsigned hash_slots = 256;

struct hash_test {
    // A slot is empty (0) or holds the offset of a field from the record's
    // start, never 0 for a candidate (three separators come before it): the
    // field's bytes at one add, with no look at the field table, and a
    // refill moves the record whole, offsets intact.  Records are shorter
    // than the block, so an offset fits 16 bits.
    alignas(32) uint16_t slot[hash_slots] = {};

    // The candidates are judged in record order in one loop of their own
    // once the record is complete, its bytes just scanned and in the cache,
    // with the table, the record and the field table kept in registers.
    __attribute__((noinline)) uint64_t repeats(const uint32_t* start, uint64_t count, const char* record,
                                               const char* limit)
    {
        if (count <= 3)
            return 0;
        // Every field starts at or below the last one: when the last has 32
        // bytes of block from its start, every short field fits one step.
        // Only a record at the very end of the block has not.
        const uint64_t blanked = record + start[count - 1] + slack <= limit ? judge_all<true>(start, count, record)
                                                                            : judge_all<false>(start, count, record);
        // The whole table emptied with 16 stores of 32 bytes: cheaper than
        // keeping a list of the slots written and emptying those, and than
        // a repeated byte store, whose start-up costs about as much as the
        // judging of a few fields, once per record.
        for (unsigned done = 0; done < sizeof slot; done += 32)
            _mm256_store_si256(reinterpret_cast<__m256i*>(reinterpret_cast<char*>(slot) + done),
                               _mm256_setzero_si256());
        return blanked;
    }

    // The bits of the repeats among the candidates; with_slack: 32 bytes
    // may be read from the start of any field.
    //
    // Short fields are judged in two rounds.  In the first, with no branch
    // on anything a field holds, each looks at its home slot only: an empty
    // home slot gets the field, which repeats nothing; a home slot holding
    // an equal field makes it a repeat; a home slot holding another field
    // puts it aside.  In the second, the fields put aside walk on from the
    // slot above their home slot, in record order.  The verdicts are those
    // of walking every field in order: a field's equal ones share its home
    // slot, so once one of them is put aside (its home slot was taken) so
    // are all later ones, which then walk after it in order and meet it
    // before any empty slot (slots only ever fill); a field put aside finds
    // no equal later field in the table, and one whose home slot is empty
    // has no equal field before it.  Long fields walk at once in the first
    // round; none equals a short one.
    template <bool with_slack> uint64_t judge_all(const uint32_t* start, uint64_t count, const char* record)
    {
        uint64_t blanked = 0;
        // The verdicts of the first round, one bit per candidate shifted in
        // at the top in record order: whether the home slot held a field
        // with no byte differing (its separator included), and whether it
        // was empty.
        uint64_t same = 0, empty = 0;
        uint32_t next = start[3];
        for (uint64_t i = 3; i != count; i++) {
            const uint32_t offset = next;
            next = start[i + 1];
            const field_ref f = {const_cast<char*>(record) + offset, uint64_t(next - offset - 1)};
            if (!with_slack || f.length >= slack) {
                blanked |= uint64_t(judge_long(f, record)) << i;
                // neither a repeat nor put aside by the verdicts below
                same >>= 1;
                empty = empty >> 1 | uint64_t(1) << 63;
                continue;
            }
            const unsigned s = home(f);
            uint32_t held = slot[s];
            // (an empty slot's offset 0 compares the field with the
            // record's first bytes, which the verdict then does not depend
            // on)
            same = shift_in_all_ones(same, equal_bytes(record + held, f.start) | beyond_separator[f.length]);
            empty = shift_in_zero(empty, held, offset);
            slot[s] = static_cast<uint16_t>(held);
        }
        // candidate i at bit i; the bits above count - 1 are 0
        same >>= 64 - count;
        empty >>= 64 - count;
        blanked |= same & ~empty;
        for (uint64_t aside = ~(same | empty) & (~uint64_t(0) >> (64 - count)) & ~uint64_t(7); aside;
             aside &= aside - 1) {
            const unsigned i = static_cast<unsigned>(__builtin_ctzll(aside));
            const field_ref f = field_at(start, i, record);
            blanked |= uint64_t(walk<true>(f, record, home(f) + 1)) << i;
        }
        return blanked;
    }

    // acc shifted right by one, with a bit at the top that is set when x
    // has every bit set: the carry of x + 1, rotated in.
    static uint64_t shift_in_all_ones(uint64_t acc, uint32_t x)
    {
        asm("addl $1, %k1\n\trcrq $1, %0" : "+r"(acc), "+r"(x) : : "cc");
        return acc;
    }

    // acc shifted right by one, with a bit at the top that is set when x
    // is 0, and then x replaced by value: the borrow of x - 1, rotated in.
    static uint64_t shift_in_zero(uint64_t acc, uint32_t& x, uint32_t value)
    {
        asm("cmpl $1, %k1\n\tcmovbl %k2, %k1\n\trcrq $1, %0" : "+r"(acc), "+r"(x) : "r"(value) : "cc");
        return acc;
    }

    // Bit k set when byte k of the 32 at a equals that at b.
    static uint32_t equal_bytes(const char* a, const char* b)
    {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
        return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, y)));
    }

    // For a field of length n below 32, the bits above its separator's
    // byte n: every bit of a compare mask is set when the n + 1 bytes are
    // equal.
    static constexpr uint32_t beyond_separator[slack] = {
        ~0x1u,       ~0x3u,       ~0x7u,       ~0xFu,       ~0x1Fu,       ~0x3Fu,       ~0x7Fu,       ~0xFFu,
        ~0x1FFu,     ~0x3FFu,     ~0x7FFu,     ~0xFFFu,     ~0x1FFFu,     ~0x3FFFu,     ~0x7FFFu,     ~0xFFFFu,
        ~0x1FFFFu,   ~0x3FFFFu,   ~0x7FFFFu,   ~0xFFFFFu,   ~0x1FFFFFu,   ~0x3FFFFFu,   ~0x7FFFFFu,   ~0xFFFFFFu,
        ~0x1FFFFFFu, ~0x3FFFFFFu, ~0x7FFFFFFu, ~0xFFFFFFFu, ~0x1FFFFFFFu, ~0x3FFFFFFFu, ~0x7FFFFFFFu, 0u};

    // The home slot of a field: its first plus its last byte.  For an empty
    // field these are its own separator and the one before it, which a
    // candidate always has.  (The last byte is reached from the byte before
    // the field: for an empty field, start - 1 + length stays in the block
    // where start + (length - 1) would wrap.)
    static unsigned home(field_ref f)
    {
        const uint32_t first = static_cast<unsigned char>(f.start[0]);
        const uint32_t last = static_cast<unsigned char>((f.start - 1)[f.length]);
        return (first + last) & 0xFF;
    }

    // A field is compared together with its separator: an earlier field of
    // another length has a separator where f has a byte of content, or a
    // byte of content where f has its separator, as no field holds one.  So
    // the compare of length + 1 bytes tells both whether the lengths are the
    // same and whether the bytes are, with no length kept in the slot.
    // one_step: f is shorter than 32 bytes and 32 may be read from its
    // start.
    template <bool one_step> static bool same(field_ref f, const char* earlier)
    {
        if (one_step)
            return same_short(earlier, f.start, f.length + 1);
        return compare_bytes(earlier, f.start, f.length + 1) == 0;
    }

    // Whether the field f repeats an earlier candidate, of which the slot
    // table holds every first occurrence, walking up from slot s; an empty
    // slot that ends the walk gets f.
    template <bool one_step> bool walk(field_ref f, const char* record, unsigned s)
    {
        for (; s < hash_slots; s++) {
            const uint64_t held = slot[s];
            if (held == 0) {
                slot[s] = static_cast<uint16_t>(f.start - record);
                return false;
            }
            if (same<one_step>(f, record + held))
                return true;
        }
        return any_earlier(f, record);
    }

    // A long field, or one too near the block's end for a 32-byte step.
    __attribute__((noinline)) bool judge_long(field_ref f, const char* record)
    {
        return walk<false>(f, record, home(f));
    }

    // For a field that finds every slot from its home slot up taken by
    // other fields: a look at every earlier candidate, which stand between
    // the record's third separator and the field.
    __attribute__((noinline, cold)) static bool any_earlier(field_ref f, const char* record)
    {
        const char* p = record;
        for (int separators = 0; separators < 3; p++)
            separators += *p == ';';
        while (p < f.start) {
            const char* q = p;
            while (*q != ';')
                q++;
            if (static_cast<uint64_t>(q - p) == f.length && compare_bytes(p, f.start, f.length) == 0)
                return true;
            p = q + 1;
        }
        return false;
    }
};

// The primitives are small and called per field: flatten inlines them all
// into the loop, across files through link-time optimisation.
__attribute__((flatten)) int main()
{
    hash_test test;
    run_records(test);
}
