// nodup-rawscan: blank repeated candidate fields of list.txt into nodup.txt,
// moving the files through 64 KiB blocks with no run-time library
// (raw/record_loop.hpp), finding repeats by a linear scan of the earlier
// candidates.
#include <immintrin.h>

#include "record_loop.hpp"

// A byte drawn from each field's key, in field order, so that all the
// earlier candidates are looked at with two 32-byte compares, with no loop
// whose length changes from field to field.  Equal fields have equal
// summaries; a match of summaries is confirmed by the length and bytes.
struct scan_test {
    __m256i low = _mm256_setzero_si256();  // fields 0 to 31
    __m256i high = _mm256_setzero_si256(); // fields 32 to 63

    // Every earlier candidate of the same summary is compared in order,
    // until one is equal.
    bool judge(field_ref f, uint64_t i, const field_ref *field, const char *, const char *limit)
    {
        const uint32_t k = field_key(f.start, f.length);
        const __m256i wanted = _mm256_set1_epi8(static_cast<char>((k * 0x9E3779B1u) >> 24));
        uint64_t match = uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, wanted)))) |
                         uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, wanted)))) << 32;
        // The entries from i on hold what an earlier record left there, and
        // the first three are no candidates.
        match &= ((uint64_t(1) << i) - 1) & ~uint64_t(7);
        const __m256i at = _mm256_set1_epi8(static_cast<char>(i));
        const __m256i first_half = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                                    19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
        const __m256i second_half = _mm256_add_epi8(first_half, _mm256_set1_epi8(32));
        low = _mm256_blendv_epi8(low, wanted, _mm256_cmpeq_epi8(at, first_half));
        high = _mm256_blendv_epi8(high, wanted, _mm256_cmpeq_epi8(at, second_half));

        // The first match is compared with no branch on whether there is
        // one (with none, bit i picks the field itself, and the outcome is
        // dropped), so the work on the next field need not wait for this
        // one's bytes.
        if (fits_one_step(f, limit)) {
            const field_ref first = field[__builtin_ctzll(match | uint64_t(1) << i)];
            const bool repeat = (match != 0) & (first.length == f.length) & same_short(first.start, f.start, f.length);
            // Whether there are more matches is known before the bytes are:
            // the usual case is decided by that alone.
            match &= match - 1;
            if (match == 0)
                return repeat;
            if (repeat)
                return true;
            for (; match; match &= match - 1) {
                const field_ref e = field[__builtin_ctzll(match)];
                if (e.length == f.length && same_short(e.start, f.start, f.length))
                    return true;
            }
            return false;
        }
        for (; match; match &= match - 1) {
            const field_ref e = field[__builtin_ctzll(match)];
            if (e.length == f.length && compare_bytes(e.start, f.start, f.length) == 0)
                return true;
        }
        return false;
    }

    void next_record() {}
};

// The primitives are small and called per field: inlining them all into
// the loop (possible with link-time optimisation) pays.
__attribute__((flatten)) int main()
{
    scan_test test;
    run_records(test);
}
