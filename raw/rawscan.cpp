// nodup-rawscan: blank repeated candidate fields of list.txt into nodup.txt,
// moving the files through 64 KiB blocks with no run-time library
// (raw/record_loop.hpp), finding repeats by a linear scan of the earlier
// candidates.
#include <immintrin.h>

#include "record_loop.hpp"

// The key of each candidate so far, in field order (0 for the leading
// fields and the entries not yet filled, which no field has), so that eight
// earlier fields are checked with one compare before any of their bytes.
struct scan_test {
    alignas(32) uint32_t key[field_slots] = {};

    // Every earlier candidate of the same key (equal keys mean equal
    // lengths) is compared in order, until one is equal.
    bool judge(field_ref f, uint64_t i, const field_ref *field, const char *, const char *limit)
    {
        const uint32_t k = field_key(f.start, f.length);
        const __m256i wanted = _mm256_set1_epi32(static_cast<int>(k));
        uint64_t match = 0;
        for (uint64_t group = 0; group < i; group += 8) {
            __m256i eight = _mm256_load_si256(reinterpret_cast<const __m256i *>(key + group));
            match |= uint64_t(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(eight, wanted)))) << group;
        }
        // The whole group of eight is stored, so that the next field's loads
        // of it are served from this store rather than wait for a narrower
        // one to reach the cache.
        __m256i *group = reinterpret_cast<__m256i *>(key + (i & ~uint64_t(7)));
        __m256i lane = _mm256_cmpeq_epi32(_mm256_set1_epi32(static_cast<int>(i & 7)),
                                          _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        _mm256_store_si256(group, _mm256_or_si256(_mm256_load_si256(group),
                                                  _mm256_and_si256(lane, _mm256_set1_epi32(static_cast<int>(k)))));

        // The first match is compared with no branch on whether there is
        // one (with none, bit i picks the field itself, and the outcome is
        // dropped), so the work on the next field need not wait for this
        // one's bytes.
        if (fits_one_step(f, limit)) {
            const uint64_t first = __builtin_ctzll(match | uint64_t(1) << i);
            const bool repeat = (match != 0) & same_short(field[first].start, f.start, f.length);
            match &= match - 1;
            if (repeat || match == 0)
                return repeat;
            for (; match; match &= match - 1)
                if (same_short(field[__builtin_ctzll(match)].start, f.start, f.length))
                    return true;
            return false;
        }
        for (; match; match &= match - 1)
            if (compare_bytes(field[__builtin_ctzll(match)].start, f.start, f.length) == 0)
                return true;
        return false;
    }

    void next_record() { fill_bytes(key, 0, sizeof key); }
};

// The primitives are small and called per field: inlining them all into
// the loop (possible with link-time optimisation) pays.
__attribute__((flatten)) int main()
{
    scan_test test;
    run_records(test);
}
