// The fields of nodup-sorted's records and the two orders on them: the
// sort_key of a field (its first seven bytes and its position) and, for
// fields whose keys tie, the order of their further bytes and lengths.
#pragma once

#include "inlining.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct field {
    const char* start;
    std::size_t length;
};

// top_bytes[n]: the n highest bytes of a number.
static constexpr std::uint64_t top_bytes[9] = {
    0,
    0xffull << 56,
    0xffffull << 48,
    0xffffffull << 40,
    0xffffffffull << 32,
    0xffffffffffull << 24,
    0xffffffffffffull << 16,
    0xffffffffffffffull << 8,
    ~std::uint64_t{0},
};

// The eight bytes at `start` as one number, the first byte highest; zeros
// for those at or after `end`, the end of the record.
inline_always static std::uint64_t head_of(const char* start, const char* end)
{
    std::uint64_t head = 0;
    if (end - start >= 8) {
        std::memcpy(&head, start, 8);
        if constexpr (std::endian::native == std::endian::little)
            head = __builtin_bswap64(head);
    } else {
        for (const char* at = start; at < start + 8; at++)
            head = head << 8 | (at < end ? static_cast<unsigned char>(*at) : 0u);
    }
    return head;
}

// The sort_key of a field: its first seven bytes as one number, the first
// byte highest and zeros after a shorter field, so that comparing numbers
// compares those bytes as unsigned values; the lowest byte is the field's
// position, which makes every key of a record distinct and keeps fields of
// equal bytes in record order.  `end` is the end of the record.
inline_always static std::uint64_t sort_key(const char* start, std::size_t length, const char* end,
                                            std::size_t position)
{
    return (head_of(start, end) & top_bytes[std::min<std::size_t>(length, 7)]) | position;
}

// The same where the eight bytes at `start` are all in the buffer.
inline_always static std::uint64_t sort_key_whole(const char* start, std::size_t length, std::size_t position)
{
    std::uint64_t head;
    std::memcpy(&head, start, 8);
    if constexpr (std::endian::native == std::endian::little)
        head = __builtin_bswap64(head);
    return (head & top_bytes[std::min<std::size_t>(length, 7)]) | position;
}

// The order of two fields: bytes as unsigned values up to the shorter
// length, then the shorter first.
static int field_order(const field& a, const field& b)
{
    const std::size_t n = std::min(a.length, b.length);
    if (int order = std::memcmp(a.start, b.start, n))
        return order;
    return (a.length > b.length) - (a.length < b.length);
}

static bool same_field(const field& a, const field& b)
{
    return a.length == b.length && std::memcmp(a.start, b.start, a.length) == 0;
}

// second_mask[n]: the bytes 7 to 14 that a field of n bytes (15 standing for
// more) has, as the highest of eight.
static constexpr std::uint64_t second_mask[16] = {
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    top_bytes[1],
    top_bytes[2],
    top_bytes[3],
    top_bytes[4],
    top_bytes[5],
    top_bytes[6],
    top_bytes[7],
    top_bytes[8],
};

// For two fields whose sort_keys agree in their seven bytes, which the
// comparisons below take as equal: the bytes 7 to 14 of a field, of which it
// has `n` in all (or both have, at least), as one number with the first byte
// highest, zeros after the field and for a field of up to seven bytes, so
// that no length is tested by a jump.  `end` is the end of the record; a
// `whole` load takes the eight bytes without a test of it, where the buffer
// has room for them after any field.
// The lesser of two numbers, by masks rather than a jump (std::min may
// become one), which a comparison of tied fields would guess wrong about
// every other time.
inline_always static std::size_t lesser(std::size_t x, std::size_t y)
{
    return y ^ ((x ^ y) & -static_cast<std::size_t>(x < y));
}

template <bool whole> inline_always static std::uint64_t second_head(const char* start, std::size_t n, const char* end)
{
    const char* const from = start + lesser(n, 7);
    std::uint64_t head;
    if constexpr (whole) {
        std::memcpy(&head, from, 8);
        if constexpr (std::endian::native == std::endian::little)
            head = __builtin_bswap64(head);
    } else {
        head = head_of(from, end);
    }
    return head & second_mask[lesser(n, 15)];
}

template <bool whole> static int tied_order(const field& a, const field& b, const char* end)
{
    const std::size_t n = lesser(a.length, b.length);
    const std::uint64_t x = second_head<whole>(a.start, n, end), y = second_head<whole>(b.start, n, end);
    if (x != y)
        return x < y ? -1 : 1;
    if (n > 15) {
        if (int order = std::memcmp(a.start + 15, b.start + 15, n - 15))
            return order;
    }
    return (a.length > b.length) - (a.length < b.length);
}

template <bool whole> static bool tied_same(const field& a, const field& b, const char* end)
{
    if (a.length != b.length)
        return false;
    return second_head<whole>(a.start, a.length, end) == second_head<whole>(b.start, b.length, end) &&
           (a.length <= 15 || std::memcmp(a.start + 15, b.start + 15, a.length - 15) == 0);
}
