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
// data, so their keys are kept in a small table by their bytes (a direct-
// mapped cache of fixed size per thread: memory stays bounded).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace nodup {

// What the key of a field leaves out.
struct Folding {
    bool ignore_case = false;  // -i: case and canonical equivalence
    bool normalize = false;    // --normalize: canonical equivalence
    bool trim = false;         // --trim: white space at either end
    bool any() const { return ignore_case || normalize || trim; }
};

// The key of one field.  At least 16 bytes may be read from data on (the
// bytes past size are of no account), so that a head of two words can be
// loaded: within the field's own buffer up to the end given for it, or
// within the scratch memory of the maker.
struct Key {
    const char* data;
    std::size_t size;
    const char* end;  // bytes may be read up to here
};

// For a field of at most 16 bytes, also given as two words zero past its end:
// its key in the same form, made in place, where that is the field with
// A-Z made a-z (-i) or the field itself.  False for a field that has to go
// the long way (KeyMaker::key): one with a byte of 0x80 or more to fold or
// normalise, or with ASCII white space at an end to trim.
inline bool ascii_head_key(const Folding& folding, std::uint64_t head[2], const char* field, std::size_t size)
{
    constexpr std::uint64_t ones = 0x0101010101010101ull, high_bits = 0x80 * ones;
    if (folding.trim && size != 0) {
        const auto first = static_cast<unsigned char>(field[0]);
        const auto last = static_cast<unsigned char>(field[size - 1]);
        // ASCII other than white space at both ends
        if (first >= 0x80 || last >= 0x80 || first == ' ' || (first >= '\t' && first <= '\r') || last == ' ' ||
            (last >= '\t' && last <= '\r'))
            return false;
    }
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

// One per thread.  The keys of a record stay where they are until
// new_record(); the memory for them grows to the largest record's keys and
// is reused.
class KeyMaker {
public:
    explicit KeyMaker(const Folding& folding);
    ~KeyMaker();
    KeyMaker(const KeyMaker&) = delete;
    KeyMaker& operator=(const KeyMaker&) = delete;

    // The keys made before are no longer needed.
    void new_record();
    // The key of value[0, size); bytes of value's buffer may be read up to end.
    Key key(const char* value, std::size_t size, const char* end);

private:
    Key unicode_key(const char* value, std::size_t size, const char* end);
    // Room for n bytes (and 16 readable after them) that stay until new_record().
    char* room(std::size_t n);
    char* new_block(std::size_t n);
    char* keep(const char* bytes, std::size_t n);

    Folding folding_;
    // The scratch memory: blocks that never move, the first ones kept.
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::vector<std::size_t> block_sizes_;
    std::size_t block_ = 0;  // the block in use
    std::size_t used_ = 0;   // of it

    struct Cached;
    std::unique_ptr<Cached[]> cache_;
    std::vector<std::int32_t> points_, folded_;
    std::vector<unsigned char> utf8_;
};

// The Unicode version of the case folding and normalisation tables, e.g. "15.0.0".
const char* unicode_version();

}  // namespace nodup
