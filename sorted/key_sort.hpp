// The key sort of nodup-sorted: a pure function of its keys, apart from the
// program so that a test can hold it against std::sort.
#pragma once

#include "inlining.hpp"
#include "processor.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// The exchanges of Batcher's odd-even merge sort of `length` keys (a power
// of two): after them, in this order, the keys are in order.
struct exchange_network {
    std::size_t count = 0;
    unsigned char pairs[64][2] = {};
};

static constexpr exchange_network batcher_network(std::size_t length)
{
    exchange_network network;
    for (std::size_t p = 1; p < length; p *= 2)
        for (std::size_t k = p; k >= 1; k /= 2)
            for (std::size_t j = k % p; j + k < length; j += 2 * k)
                for (std::size_t i = 0; i < k && i + j + k < length; i++)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p)) {
                        network.pairs[network.count][0] = static_cast<unsigned char>(i + j);
                        network.pairs[network.count][1] = static_cast<unsigned char>(i + j + k);
                        network.count++;
                    }
    return network;
}

// Puts the `count` distinct keys at `keys` in ascending order, with the help
// of `scratch`; returns where they are in order.  Each of the two has room
// for sort_room(count) keys.
//
// Runs of `run` keys (8 or 16) are put in order by an exchange network, then
// merged pairwise until one run is left.  Every run lies between a mark less
// than any real key (zero: a key holds its position, 3 or more) and a mark
// greater than any (all bits set), so a merge step needs no test of which run
// is used up: it takes the lesser of the two heads, and the head of a used-up
// run is its end mark.  Each merge takes the lower half of its keys from the
// heads and, at the same time, the upper half from the tails (the greater of
// the two, a used-up run's tail being its begin mark): two chains of steps
// that do not wait for each other.  The keys after the last real one that
// fill its run are end marks too: the merges take only the real keys.  Each
// step is the same few instructions whichever run it
// takes from (masks and conditional moves, not jumps), so no comparison's
// outcome is a jump to guess.
static const std::uint64_t begin_mark = 0;
static const std::uint64_t end_mark = ~std::uint64_t{0};
static const std::size_t longest_run = 16;

static constexpr std::size_t sort_room(std::size_t count)
{
    return (count + longest_run - 1) / longest_run * (longest_run + 2) + 2;
}

// One step of a merge from the heads of two runs: the lesser of the keys at
// `first` and `second`, whose pointer moves on to the next key.  The key and
// the pointers follow the one comparison by conditional moves (the compiler
// makes a jump of some of them, which would be guessed wrong about every
// second time).
static inline std::uint64_t take_lesser(const std::uint64_t*& first, const std::uint64_t*& second)
{
    std::uint64_t a = *first;
    const std::uint64_t b = *second;
#if defined(__GNUC__) && defined(__x86_64__)
    const std::uint64_t *first_on, *second_on;
    asm("cmp %[a], %[b]\n\t"
        "cmovb %[b], %[a]\n\t"
        "lea 8(%[first]), %[first_on]\n\t"
        "lea 8(%[second]), %[second_on]\n\t"
        "cmovae %[first_on], %[first]\n\t"
        "cmovb %[second_on], %[second]"
        : [a] "+&r"(a), [first] "+&r"(first), [second] "+&r"(second), [first_on] "=&r"(first_on),
          [second_on] "=&r"(second_on)
        : [b] "r"(b)
        : "cc");
    return a;
#else
    const bool take_second = b < a;
    second += take_second;
    first += !take_second;
    return take_second ? b : a;
#endif
}

// The same from the tails, which move back: the greater of the keys.
static inline std::uint64_t take_greater(const std::uint64_t*& first, const std::uint64_t*& second)
{
    const std::uint64_t y = *first;
    std::uint64_t z = *second;
#if defined(__GNUC__) && defined(__x86_64__)
    const std::uint64_t *first_back, *second_back;
    asm("cmp %[y], %[z]\n\t"
        "cmovb %[y], %[z]\n\t"
        "lea -8(%[first]), %[first_back]\n\t"
        "lea -8(%[second]), %[second_back]\n\t"
        "cmovb %[first_back], %[first]\n\t"
        "cmovae %[second_back], %[second]"
        : [z] "+&r"(z), [first] "+&r"(first), [second] "+&r"(second), [first_back] "=&r"(first_back),
          [second_back] "=&r"(second_back)
        : [y] "r"(y)
        : "cc");
    return z;
#else
    const bool take_first = z < y;
    first -= take_first;
    second -= !take_first;
    return take_first ? y : z;
#endif
}

// Where the processor has AVX2, a run of sixteen keys is put in order four
// at a time, in four registers: each lane of the four is put in order by a
// network of five exchanges, the lanes become the registers (four runs of
// four), and two steps of bitonic merges make runs of eight and sixteen.
// The keys are compared as signed numbers with their top bit flipped, which
// orders them as unsigned ones.  (Not on Windows, whose stack the compiler
// does not align for the registers it spills.)
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define NODUP_SORTED_VECTORS
#include <immintrin.h>

static const bool vectors_of_four = processor::has_avx2();

// Of each lane, the one of `b` where `choose` is all ones, else of `a`.
[[NODUP_AVX2]] static inline __m256i select_four(__m256i a, __m256i b, __m256i choose)
{
    return _mm256_castpd_si256(
        _mm256_blendv_pd(_mm256_castsi256_pd(a), _mm256_castsi256_pd(b), _mm256_castsi256_pd(choose)));
}

[[NODUP_AVX2]] static inline void exchange_four(__m256i& low, __m256i& high)
{
    const __m256i greater = _mm256_cmpgt_epi64(low, high);
    const __m256i lesser = select_four(low, high, greater);
    high = select_four(high, low, greater);
    low = lesser;
}

// A bitonic run of four in one register put in order.
[[NODUP_AVX2]] static inline __m256i clean_four(__m256i v)
{
    __m256i other = _mm256_permute4x64_epi64(v, 0x4e);  // lanes 2 3 0 1
    __m256i greater = _mm256_cmpgt_epi64(v, other);
    __m256i lesser = select_four(v, other, greater);
    __m256i larger = select_four(other, v, greater);
    v = _mm256_blend_epi32(lesser, larger, 0xf0);
    other = _mm256_permute4x64_epi64(v, 0xb1);  // lanes 1 0 3 2
    greater = _mm256_cmpgt_epi64(v, other);
    lesser = select_four(v, other, greater);
    larger = select_four(other, v, greater);
    return _mm256_blend_epi32(lesser, larger, 0xcc);
}

[[NODUP_AVX2]] static inline __m256i reversed_four(__m256i v)
{
    return _mm256_permute4x64_epi64(v, 0x1b);
}

// Two runs of four in order made one run of eight, in `a` then `b`.
[[NODUP_AVX2]] static inline void merge_fours(__m256i& a, __m256i& b)
{
    b = reversed_four(b);
    exchange_four(a, b);
    a = clean_four(a);
    b = clean_four(b);
}

never_inline [[NODUP_AVX2]] static void sort_sixteen(const std::uint64_t* from, std::uint64_t* to)
{
    const __m256i flip = _mm256_set1_epi64x(static_cast<long long>(std::uint64_t{1} << 63));
    __m256i r0 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)), flip);
    __m256i r1 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 4)), flip);
    __m256i r2 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 8)), flip);
    __m256i r3 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 12)), flip);
    exchange_four(r0, r1);
    exchange_four(r2, r3);
    exchange_four(r0, r2);
    exchange_four(r1, r3);
    exchange_four(r1, r2);
    const __m256i t0 = _mm256_unpacklo_epi64(r0, r1), t1 = _mm256_unpackhi_epi64(r0, r1);
    const __m256i t2 = _mm256_unpacklo_epi64(r2, r3), t3 = _mm256_unpackhi_epi64(r2, r3);
    __m256i a0 = _mm256_permute2x128_si256(t0, t2, 0x20), a1 = _mm256_permute2x128_si256(t1, t3, 0x20);
    __m256i b0 = _mm256_permute2x128_si256(t0, t2, 0x31), b1 = _mm256_permute2x128_si256(t1, t3, 0x31);
    merge_fours(a0, a1);
    merge_fours(b0, b1);
    // the eight of b reversed against the eight of a: the lesser eight and
    // the greater eight, each bitonic
    __m256i c0 = reversed_four(b1), c1 = reversed_four(b0);
    exchange_four(a0, c0);
    exchange_four(a1, c1);
    exchange_four(a0, a1);
    exchange_four(c0, c1);
    a0 = clean_four(a0);
    a1 = clean_four(a1);
    c0 = clean_four(c0);
    c1 = clean_four(c1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_xor_si256(a0, flip));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 4), _mm256_xor_si256(a1, flip));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 8), _mm256_xor_si256(c0, flip));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 12), _mm256_xor_si256(c1, flip));
}

// Two runs of sixteen keys in order, at `first` and `second`, merged into
// one of thirty-two at `to`: the second run reversed against the first
// gives the lesser sixteen and the greater sixteen, each bitonic, and each
// of those is put in order by exchanges at distances 8, 4, 2 and 1.
never_inline [[NODUP_AVX2]] static void merge_sixteens(const std::uint64_t* first, const std::uint64_t* second,
                                                       std::uint64_t* to)
{
    const __m256i flip = _mm256_set1_epi64x(static_cast<long long>(std::uint64_t{1} << 63));
    __m256i a[4], c[4];
    for (int i = 0; i < 4; i++) {
        a[i] = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + 4 * i)), flip);
        c[3 - i] =
            reversed_four(_mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(second + 4 * i)), flip));
    }
    for (int i = 0; i < 4; i++)
        exchange_four(a[i], c[i]);
    for (__m256i* half : {a, c}) {
        exchange_four(half[0], half[2]);
        exchange_four(half[1], half[3]);
        exchange_four(half[0], half[1]);
        exchange_four(half[2], half[3]);
        for (int i = 0; i < 4; i++)
            half[i] = clean_four(half[i]);
    }
    for (int i = 0; i < 4; i++) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 4 * i), _mm256_xor_si256(a[i], flip));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 16 + 4 * i), _mm256_xor_si256(c[i], flip));
    }
}
#endif

template <std::size_t run>
never_inline static std::uint64_t* sort_keys(std::uint64_t* keys, std::uint64_t* scratch, std::size_t count)
{
    static_assert(run <= longest_run);
    const std::size_t padded = (count + run - 1) / run * run;
    std::fill(keys + count, keys + padded, end_mark);
    // runs go to scratch with room for their marks on either side
    for (std::size_t at = 0; at < padded / run; at++) {
        std::uint64_t* to = scratch + (run + 2) * at;
        to[0] = begin_mark;
#ifdef NODUP_SORTED_VECTORS
        if constexpr (run == 16) {
            if (vectors_of_four) {
                sort_sixteen(keys + run * at, to + 1);
                to[run + 1] = end_mark;
                continue;
            }
        }
#endif
        std::uint64_t k[run];
        std::copy(keys + run * at, keys + run * at + run, k);
        static constexpr exchange_network network = batcher_network(run);
#pragma GCC unroll 64
        for (std::size_t e = 0; e < network.count; e++) {
            std::uint64_t& a = k[network.pairs[e][0]];
            std::uint64_t& b = k[network.pairs[e][1]];
            const bool swap = b < a;
            const std::uint64_t low = swap ? b : a, high = swap ? a : b;
            a = low;
            b = high;
        }
        std::copy(k, k + run, to + 1);
        to[run + 1] = end_mark;
    }
    std::uint64_t* from = scratch;
    std::uint64_t* to = keys;
    for (std::size_t width = run; width < count; width *= 2) {
        // (a pair of runs with their marks is as long as the merged run
        // with its marks and two more)
        for (std::size_t low = 0, pair = 0; low < count; low += 2 * width, pair++) {
            const std::size_t total = std::min(2 * width, count - low);
            const std::size_t first_length = std::min(width, total);
            const std::uint64_t* first = from + pair * (2 * width + 4) + 1;
            const std::uint64_t* second = first + width + 2;
            const std::uint64_t* first_tail = first + first_length - 1;
            const std::uint64_t* second_tail = second + (total - first_length) - 1;
            std::uint64_t* put = to + pair * (2 * width + 2) + 1;
            put[-1] = begin_mark;
            put[total] = end_mark;
            if (total == first_length) {
                std::copy(first, first + total, put);  // nothing to merge with
                continue;
            }
#ifdef NODUP_SORTED_VECTORS
            if (run == 16 && width == 16 && total == 32 && vectors_of_four) {
                merge_sixteens(first, second, put);
                continue;
            }
#endif
            std::uint64_t* put_tail = put + total - 1;
            for (std::size_t k = 0; k < total / 2; k++) {
                put[k] = take_lesser(first, second);
                *put_tail-- = take_greater(first_tail, second_tail);
            }
            if (total % 2)
                put[total / 2] = std::min(*first, *second);
        }
        std::swap(from, to);
    }
    return from + 1;
}
