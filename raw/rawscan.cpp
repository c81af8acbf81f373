// nodup-rawscan: blank repeated candidate fields of list.txt into nodup.txt,
// moving the files through 64 KiB blocks with no run-time library
// (raw/record_loop.hpp), finding repeats by a linear scan of the earlier
// candidates.
//
// The scan looks at a byte drawn from each field's key first: the 64
// summaries of a record fill two vector registers, so all the earlier
// candidates are looked at with two compares, with no loop whose length
// changes from field to field.  Equal fields have equal summaries.  Each
// candidate with a match is then compared, with no branch on the outcome,
// with its first match in one 32-byte step (two for a field of 32 to 63
// bytes) that takes in its separator: a field holds no separator, so equal
// bytes up to and including it mean equal lengths too.  Only the few
// candidates that this leaves undecided (a first match that differs while
// later ones remain, a field of 64 bytes or more, a record at the end of
// the block) go through their matches one by one, lengths before bytes.
#include <immintrin.h>

#include "record_loop.hpp"

struct scan_test {
    alignas(32) uint8_t summary[field_slots] = {};
    // the candidates with a match of summaries, and their matches, each a
    // whole word: the compare loop stores and loads back words, never a
    // byte inside one
    uint64_t matched[field_slots];
    uint64_t matches[field_slots];

    // The index of the lowest set bit of x, which is not 0 (a processor
    // without tzcnt runs it as bsf, which gives the same for that).
    static uint64_t low_bit(uint64_t x)
    {
        uint64_t index;
        __asm__("tzcnt %1, %0" : "=r"(index) : "r"(x) : "cc");
        return index;
    }

    uint64_t repeats(const uint32_t* start, uint64_t count, const char* record, const char* limit)
    {
        if (count <= 4)
            return 0;
        // Each candidate's summary: the low byte of a CRC of its length,
        // its first and its last byte.  For an empty field these two bytes
        // are its own separator and the one before it, which a candidate
        // always has: the same summary for every empty field, with no
        // branch.
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(record);
        for (uint64_t i = 3; i < count; i++) {
            const uint32_t first = start[i], next = start[i + 1];
            summary[i] =
                static_cast<uint8_t>(_mm_crc32_u8(_mm_crc32_u8(next - first - 1, bytes[first]), bytes[next - 2]));
        }
        const __m256i low = _mm256_load_si256(reinterpret_cast<const __m256i*>(summary));
        const __m256i high = _mm256_load_si256(reinterpret_cast<const __m256i*>(summary + 32));

        // every field starts at or below the last one
        const char* last_start = record + start[count - 1];
        const bool record_has_slack = last_start + slack <= limit;
        const bool record_has_wide_slack = last_start + 2 * slack <= limit;
        uint64_t blanked = 0;
        // the candidates still to be decided match by match
        uint64_t undecided = 0;
        if (record_has_slack) {
            uint64_t matched_count = 0;
            // Unrolled whole: each position has its own branch out, which
            // for records of one length is taken the same way every time
            // (one loop's exit would be missed once a record), and the
            // candidates below 32 look at the low summaries alone.
#pragma GCC unroll 64
            for (uint64_t i = 4; i < field_slots; i++) {
                if (i == count)
                    break;
                const __m256i wanted = _mm256_set1_epi8(static_cast<char>(summary[i]));
                uint64_t all = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, wanted)));
                if (i > 32)
                    all |= uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, wanted)))) << 32;
                // the candidates 3 to i - 1
                const uint64_t match = all & ((uint64_t(1) << i) - 8);
                matched[matched_count] = i;
                matches[matched_count] = match;
                matched_count += match != 0;
            }
            for (uint64_t m = 0; m < matched_count; m++) {
                const uint64_t i = matched[m];
                const uint64_t match = matches[m];
                const field_ref f = field_at(start, i, record);
                const char* first = record + start[low_bit(match)];
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first));
                const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f.start));
                const uint64_t equal = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b)));
                const uint64_t later = match & (match - 1);
                bool same, open;
                if (f.length < slack) {
                    // equal bytes up to and including the separator (a
                    // field holds none, so this means equal lengths too):
                    // more leading equal bytes than the field has
                    same = low_bit(equal + 1) > f.length;
                    // unless same, further matches leave it open
                    open = later != 0;
                } else if (f.length < 2 * slack && record_has_wide_slack) {
                    // the same in two steps
                    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + slack));
                    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f.start + slack));
                    const uint64_t all_equal = equal | uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(c, d))))
                                                           << 32;
                    same = (~all_equal & ((uint64_t(2) << f.length) - 1)) == 0;
                    open = later != 0;
                } else {
                    same = false;
                    open = true;
                }
                blanked |= uint64_t(same) << i;
                undecided |= uint64_t(open) << i;
            }
            undecided &= ~blanked;
        } else {
            undecided = (~uint64_t(0) >> (field_slots - count)) & ~uint64_t(15);
        }

        for (; undecided; undecided &= undecided - 1) {
            const uint64_t i = __builtin_ctzll(undecided);
            const field_ref f = field_at(start, i, record);
            const __m256i wanted = _mm256_set1_epi8(static_cast<char>(summary[i]));
            uint64_t match = uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, wanted)))) |
                             uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, wanted)))) << 32;
            bool repeat = false;
            for (match &= (uint64_t(1) << i) - 8; match && !repeat; match &= match - 1) {
                const field_ref e = field_at(start, __builtin_ctzll(match), record);
                repeat = e.length == f.length && compare_bytes(e.start, f.start, f.length) == 0;
            }
            blanked |= uint64_t(repeat) << i;
        }
        return blanked;
    }
};

// The primitives are small and called per field: flatten inlines them all
// into the loop, across files through link-time optimisation.
__attribute__((flatten)) int main()
{
    scan_test test;
    run_records(test);
}
