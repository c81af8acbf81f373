// What the family's hosted programs share at compile time (each compiles it
// in; no program links another's code): the guard that keeps nodup.txt from
// being list.txt, and the key of a field, the prefilter that tells most
// unequal fields apart without comparing their bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace family {

// Whether nodup.txt is list.txt (the same file under both names, through a
// link of either kind), which must not be emptied before it is read.
inline bool output_is_input()
{
    std::error_code error;
    return std::filesystem::equivalent("list.txt", "nodup.txt", error);
}

// A field's key: its first eight bytes (head, the bytes past its end zero),
// its last eight bytes (tail) and its length, mixed into 64 bits by two
// multiplications.  Equal fields have equal keys; a program keeps the high
// bits it compares.
[[gnu::always_inline]] inline std::uint64_t key_of(std::uint64_t head, std::uint64_t tail, std::uint64_t length)
{
    return ((head ^ length) * 0x9E3779B97F4A7C15u ^ tail) * 0xC2B2AE3D27D4EB4Fu;
}

// The low min(length, 8) bytes of a word as a mask, without a branch on the
// length (a mispredicted one costs more than the key).
[[gnu::always_inline]] inline std::uint64_t low_bytes(std::uint64_t length)
{
    const std::uint64_t half = 4 * std::min<std::uint64_t>(length, 8);
    return (std::uint64_t{1} << half << half) - 1;
}

// The key of the field of `length` bytes at f where eight bytes may be read
// at f and at f + length - 8 (the buffer has room past the field); head
// and tail are the same word, masked to the field, when it is shorter.
[[gnu::always_inline]] inline std::uint64_t key_with_room(const char* f, std::uint64_t length)
{
    const std::uint64_t capped = std::min<std::uint64_t>(length, 8);
    const std::uint64_t mask = low_bytes(length);
    std::uint64_t head, tail;
    std::memcpy(&head, f, 8);
    std::memcpy(&tail, f + (length - capped), 8);
    return key_of(head & mask, tail & mask, length);
}

// The key of the field of `len` bytes at f in a buffer that ends at `end`:
// nothing is read at or past it.  The head (zero past the field) and the
// tail (zero for a field under eight bytes) are handed back too: a field of
// at most 16 bytes is all in them.
[[gnu::always_inline]] inline std::uint64_t key_within(const char* f, std::uint32_t len, const char* end,
                                                       std::uint64_t& head, std::uint64_t& tail)
{
    head = 0;
    tail = 0;
    const long room = end - f;
    if (room >= 8)
        std::memcpy(&head, f, 8);
    else
        for (long i = 0; i < room; i++)
            head |= std::uint64_t{static_cast<unsigned char>(f[i])} << (8 * i);
    head &= low_bytes(len);
    // the last eight bytes, or none: chosen without a branch
    const std::uint64_t none = 0;
    const bool long_field = len >= 8;
    const char* const tail_from[2] = {reinterpret_cast<const char*>(&none), f + (len - 8) * long_field};
    std::memcpy(&tail, tail_from[long_field], 8);
    return key_of(head, tail, len);
}

// Bit j is set for every j (k < j < count, count at most 64) whose 16-bit
// key equals key[k].  The keys are tested sixteen at a time from the group
// first_group (at most k / 16): from the group that holds k, for the least
// work, or from the first, so that the loop's end is the same for every k
// of a record.  key is 16-byte aligned, with room for the keys of every
// group of sixteen that holds one of the count.
static inline std::uint64_t same_keys(const std::uint16_t* key, int k, int count, int first_group)
{
    std::uint64_t same = 0;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi16(static_cast<short>(key[k]));
    for (int group = first_group; 16 * group < count; group++) {
        const auto* keys = reinterpret_cast<const __m128i*>(key + 16 * group);
        const __m128i low = _mm_cmpeq_epi16(_mm_load_si128(keys), wanted);
        const __m128i high = _mm_cmpeq_epi16(_mm_load_si128(keys + 1), wanted);
        const int equal = _mm_movemask_epi8(_mm_packs_epi16(low, high));
        same |= std::uint64_t(static_cast<unsigned>(equal)) << (16 * group);
    }
#else
    (void)first_group;
    for (int j = k + 1; j < count; j++)
        same |= std::uint64_t{key[j] == key[k]} << j;
#endif
    return same & (~std::uint64_t{0} << (k + 1)) & ~(~std::uint64_t{1} << (count - 1));
}

}  // namespace family
