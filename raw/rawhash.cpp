// nodup-rawhash: blank repeated candidate fields of list.txt into nodup.txt,
// moving the files through 64 KiB blocks with no run-time library
// (raw/record_loop.hpp), finding repeats through a small per-record hash
// table.
//
// Each candidate field is looked up in a table of 256 slots, starting at the
// slot numbered by its first plus its last byte (its home slot) and going
// upwards.  An empty slot means no earlier candidate equals it, and the
// field takes that slot; a slot holding an equal field makes it a repeat.
// A slot keeps the key of its field (length, first and last byte) beside
// its place, so only a slot of the same key costs a look at field bytes.
// Equal fields share a home slot and walk the same slots, and slots only
// ever fill (a repeat may take over the slot of the equal field it meets,
// with the same bytes), so the first occurrence is always met before any
// empty slot.  A field that finds every slot up to the last one taken by
// other fields is checked against all the earlier candidates instead; its
// repeats will find the same slots taken.
#include "record_loop.hpp"

static const unsigned hash_slots = 256;

struct hash_test {
    // A slot is empty (0) or holds the key of a field in its low half and
    // the field's offset from the record's start in its high half: the
    // field's bytes at one add, with no look at the field table, and a
    // refill moves the record whole, offsets intact.
    uint64_t slot[hash_slots] = {};
    // Which slots the record has written, so that only those are emptied
    // after it: at most two a field (the home slot, then one found further
    // up), for at most field_slots - 3 candidates.  (Wider than a byte, as
    // a byte store may change any object: the count would be reloaded after
    // each.)
    uint16_t written[2 * field_slots];
    uint64_t written_count = 0;

    // Every verdict was given as the fields were found.
    uint64_t repeats(const field_ref *, uint64_t, const char *, const char *)
    {
        // Every slot that is not empty was written by this record: emptying
        // the written slots leaves the table as good as cleared.
        for (uint64_t s = 0; s < written_count; s++)
            slot[written[s]] = 0;
        written_count = 0;
        return 0;
    }

    // Each candidate is judged as it is found, while its bytes are at hand:
    // whether it repeats an earlier one, of which the slot table holds every
    // first occurrence; a first occurrence takes a slot.
    bool found(field_ref f, uint64_t i, const field_ref *field, const char *record, const char *limit)
    {
        const uint32_t k = field_key(f.start, f.length);
        auto one_step = [&] { return fits_one_step(f, limit); };
        auto same = [&](const char *earlier) {
            if (one_step())
                return same_short(earlier, f.start, f.length);
            return compare_bytes(earlier, f.start, f.length) == 0;
        };
        const uint64_t taken = k | static_cast<uint64_t>(f.start - record) << 32;
        const unsigned home = ((k >> 16) + (k >> 24)) & 0xFF;
        const uint64_t held = slot[home];

        // The usual case: a short field whose home slot is empty or holds a
        // field of the same key.  Either way the home slot gets this field
        // (a repeat's bytes are those of the field it replaces, so every
        // later verdict stays the same), and the verdict needs no branch on
        // which it is: an empty slot names the field itself, which the
        // compare then finds equal.  The key half of a slot is 0 only when
        // the slot is empty, and the product of two numbers below 2^32
        // cannot overflow, so the test is 0 exactly in the usual case.  The
        // one branch is on the whole test, which most fields pass; whether
        // the slot was empty is as random as the repeats, so the
        // field to compare with is chosen by a conditional move.  Both are
        // written out in asm: as plain C++ the tool ran 1.2 times as long.
        const uint64_t held_key = static_cast<uint32_t>(held);
        uint64_t unusual = held_key * (held_key ^ k) | uint64_t(!one_step());
        asm("" : "+r"(unusual));
        if (unusual == 0) {
            slot[home] = taken;
            written[written_count++] = static_cast<uint16_t>(home);
            const char *earlier = f.start; // held != 0 ? record + (held >> 32) : f.start
            asm("test %[held], %[held]\n\tcmovnz %[other], %[earlier]"
                : [earlier] "+r"(earlier)
                : [held] "r"(held), [other] "r"(record + (held >> 32))
                : "cc");
            if (same_short(earlier, f.start, f.length))
                return held != 0;
            // the same key but other bytes: the slot is given back
            slot[home] = held;
        }

        // A short field gets here only past a home slot that holds some
        // other field, so its probe starts one slot up.
        for (unsigned s = home + unsigned(one_step()); s < hash_slots; s++) {
            const uint64_t held = slot[s];
            if (held == 0) {
                slot[s] = taken;
                written[written_count++] = static_cast<uint16_t>(s);
                return false;
            }
            if (static_cast<uint32_t>(held) == k && same(record + (held >> 32)))
                return true;
        }
        return any_equal(f, i, field, limit);
    }

    // For a field that finds every slot from its home slot up taken by
    // other fields: a look at every earlier candidate.
    __attribute__((noinline, cold)) static bool any_equal(field_ref f, uint64_t i, const field_ref *field,
                                                          const char *limit)
    {
        for (uint64_t j = 3; j < i; j++)
            if (field[j].length == f.length &&
                (fits_one_step(f, limit) ? same_short(field[j].start, f.start, f.length)
                                                    : compare_bytes(field[j].start, f.start, f.length) == 0))
                return true;
        return false;
    }
};

// The primitives are small and called per field: inlining them all into
// the loop (possible with link-time optimisation) pays.
__attribute__((flatten)) int main()
{
    hash_test test;
    run_records(test);
}
