// The comparison key of a field: the bytes that are compared in place of the
// field's own bytes under -i, --normalize and --trim.  The bytes written are
// never changed; the key is only for comparing.
//
//   --normalize      NFC(value): canonical equivalence
//   -i               NFC(casefold(NFD(value))): the canonical caseless match,
//                    with Unicode full case folding (ß = ss, ǅ = ǆ, ﬁ = fi)
//   --trim           leading and trailing Unicode White_Space left out
//
// Combined, the value is trimmed first and then folded.  No locale is read.
//
// A field that is not valid UTF-8 is its own key, whole and untrimmed.  The
// key of a valid field is valid UTF-8 (the library writes nothing else, and
// trimming cuts at code point boundaries), so the key of an invalid field is
// never the key of a valid one: keys stay plain bytes, compared and hashed
// byte for byte, with no mark to tell the two kinds apart.
//
// The fast way: a field of ASCII bytes only is folded here, eight bytes at a
// time (A-Z to a-z, which is what full case folding does to ASCII; NFC leaves
// ASCII as it is); the library sees only fields with a byte of 0x80 or more.
// The choice is made per field, never per byte: "K" + U+212A KELVIN SIGN is
// "kk" whole, as the library folds it.  Fields with such bytes repeat in real
// data, so their keys are kept in a cache by their bytes (two ways a set, of
// a fixed size per thread: memory stays bounded).
#pragma once

#include "kernel_format.hpp"
#include "rule.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace nodup {

// For a field of at most 16 bytes, also given as two words zero past its end:
// its key in the same form, made in place, where that is the field with
// A-Z made a-z (-i) or the field itself.  False for a field that has to go
// the long way (KeyMaker::key): one with a byte of 0x80 or more to fold or
// normalise, or with ASCII white space at an end to trim.
// maybe_trimmed[c]: whether a field ending in the byte c may have white
// space to trim there (ASCII white space, or a byte of a longer code point)
inline constexpr auto maybe_trimmed = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; c++)
        table[c] = c >= 0x80 || c == ' ' || (c >= '\t' && c <= '\r') ? 1 : 0;
    return table;
}();

// (always inlined: a copy of it compiled for wider vectors, where a kernel
// for them is made, must not be the one other kernels call)
[[gnu::always_inline]] constexpr bool ascii_head_key(Folding folding, std::uint64_t head[2], const char* field,
                                                     std::size_t size)
{
    constexpr std::uint64_t ones = 0x0101010101010101ull, high_bits = 0x80 * ones;
    // (ASCII other than white space at both ends, one branch for both)
    if (folding.trim && size != 0 &&
        (maybe_trimmed[static_cast<unsigned char>(field[0])] |
         maybe_trimmed[static_cast<unsigned char>(field[size - 1])]))
        return false;
    if (!folding.ignore_case && !folding.normalize)
        return true;  // the ends are not white space; the bytes between do not matter
    if ((head[0] | head[1]) & high_bits)
        return false;
    if (folding.ignore_case) {
        for (int i = 0; i < 2; i++) {
            const std::uint64_t at_least_a = head[i] + (0x80 - 'A') * ones;
            const std::uint64_t past_z = head[i] + (0x80 - 'Z' - 1) * ones;
            head[i] |= (at_least_a & ~past_z & high_bits) >> 2;
        }
    }
    return true;
}

// One per thread.  The keys it makes are written into the scratch memory
// of the record, after 16 readable bytes each.
class KeyMaker {
public:
    explicit KeyMaker(const Folding& folding);
    ~KeyMaker();
    KeyMaker(const KeyMaker&) = delete;
    KeyMaker& operator=(const KeyMaker&) = delete;

    // The key of value[0, size): a piece of value itself, or bytes in scratch.
    Value key(const char* value, std::size_t size, Scratch& scratch);

private:
    Value unicode_key(const char* value, std::size_t size, Scratch& scratch);

    Folding folding_;
    struct Cached;
    std::unique_ptr<Cached[]> cache_;
    std::vector<std::int32_t> points_, folded_;
    std::vector<unsigned char> utf8_;
};

// The Unicode version of the case folding and normalisation tables, e.g. "15.0.0".
const char* unicode_version();

}  // namespace nodup
