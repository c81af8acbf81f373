#include "compare_key.hpp"

#include <algorithm>
#include <cstring>

#define UTF8PROC_STATIC
#include <utf8proc.h>

namespace nodup {
namespace {

constexpr std::uint64_t ones = 0x0101010101010101ull;
constexpr std::uint64_t high_bits = 0x80 * ones;

std::uint64_t load(const char* p)
{
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The bytes of field[0, n) from i on, fewer than 8, as a word zero past
// them; no byte outside the field is read (a field of 8 bytes or more gives
// its last 8, shifted).
std::uint64_t tail_word(const char* field, std::size_t n, std::size_t i)
{
    const std::size_t left = n - i;
    if (n >= 8)
        return load(field + n - 8) >> (8 * (8 - left));
    std::uint64_t w = 0;
    std::memcpy(&w, field + i, left);
    return w;
}

// Each byte of w (all below 0x80) with A-Z made a-z.
std::uint64_t ascii_lower(std::uint64_t w)
{
    const std::uint64_t at_least_a = w + (0x80 - 'A') * ones;
    const std::uint64_t past_z = w + (0x80 - 'Z' - 1) * ones;
    return w | ((at_least_a & ~past_z & high_bits) >> 2);
}

bool ascii_space(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Unicode White_Space.
bool white_space(std::int32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool has_high_byte(const char* p, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        if (load(p + i) & high_bits)
            return true;
    return i < n && (tail_word(p, n, i) & high_bits) != 0;
}

// Of a field's bytes, for its place in the cache.
std::uint64_t cache_hash(const char* p, std::size_t n)
{
    std::uint64_t h = n * 0x9e3779b97f4a7c15ull;
    for (std::size_t i = 0; i < n; i += 8) {
        const std::uint64_t w = i + 8 <= n ? load(p + i) : tail_word(p, n, i);
        const unsigned __int128 product = static_cast<unsigned __int128>(h ^ w) * 0xbf58476d1ce4e5b9ull;
        h = static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
    }
    return h;
}

// Whether a[0, n) holds b[0, n).
bool same_bytes(const char* a, const char* b, std::size_t n)
{
    std::uint64_t differ = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        differ |= load(a + i) ^ load(b + i);
    if (i < n)
        differ |= tail_word(a, n, i) ^ tail_word(b, n, i);
    return differ == 0;
}

// The library folds each code point before it puts the marks of the whole
// in their canonical order, where the key is to fold after NFD.  The two
// differ only where a mark is folded to a letter, which then stops marks
// from moving past it: U+0345 COMBINING GREEK YPOGEGRAMMENI, which folds to
// U+03B9, alone or in the 63 letters of U+1F80..U+1FFC that decompose to
// it (no other mark has a case folding).  Only a field that holds one of
// them (UTF-8 CD 85, or E1 BE or E1 BF first) takes the longer way, NFD first:
// 1.3x faster on distinct Greek, Latin and CJK words.  A test checks every
// assigned code point, alone and among marks, against the longer way.
bool ypogegrammeni(const utf8proc_uint8_t* p, utf8proc_ssize_t n)
{
    for (utf8proc_ssize_t i = 0; i + 1 < n; i++)
        if ((p[i] == 0xcd && p[i + 1] == 0x85) || (p[i] == 0xe1 && (p[i + 1] & 0xfe) == 0xbe))
            return true;
    return false;
}

constexpr int cache_bits = 14;  // sets of two entries of 64 bytes: 2 MiB

}  // namespace

// A field's bytes and its key, or where its key lies in it.
struct alignas(64) KeyMaker::Cached {
    enum Kind : std::uint8_t { empty, stored, within };
    static constexpr std::size_t room = 60;
    std::uint8_t kind = empty;
    std::uint8_t size = 0;       // of the field
    std::uint8_t key_start = 0;  // within: the key is the field's bytes from here
    std::uint8_t key_size = 0;
    char bytes[room];  // the field, then (stored) its key
};

KeyMaker::KeyMaker(const Folding& folding) : folding_(folding) {}

KeyMaker::~KeyMaker() = default;

Value KeyMaker::key(const char* value, std::size_t size, Scratch& scratch)
{
    const char* start = value;
    std::size_t n = size;
    if (folding_.trim) {
        while (n > 0 && ascii_space(static_cast<unsigned char>(start[0]))) {
            start++;
            n--;
        }
        while (n > 0 && ascii_space(static_cast<unsigned char>(start[n - 1])))
            n--;
        // Ends of ASCII other than white space: whether valid or not, the
        // field is its own key, unless it is to be folded.
        if (n == size && !folding_.ignore_case && !folding_.normalize &&
            (n == 0 ||
             (static_cast<unsigned char>(start[0]) < 0x80 && static_cast<unsigned char>(start[n - 1]) < 0x80)))
            return {value, size};
    }
    if (!folding_.ignore_case) {
        if (has_high_byte(start, n))
            return unicode_key(value, size, scratch);
        return {start, n};
    }
    // ASCII to fold: the folded words written whole (the room for the key
    // is n + 8 bytes; a field found not to be ASCII leaves it unused)
    char* out = scratch.room(n + 8);
    auto not_ascii = [&] { return unicode_key(value, size, scratch); };
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t w = load(start + i);
        if (w & high_bits)
            return not_ascii();
        const std::uint64_t lower = ascii_lower(w);
        std::memcpy(out + i, &lower, 8);
    }
    if (i < n) {
        const std::uint64_t w = tail_word(start, n, i);
        if (w & high_bits)
            return not_ascii();
        const std::uint64_t lower = ascii_lower(w);
        std::memcpy(out + i, &lower, 8);
    }
    return {out, n};
}

// A field with a byte of 0x80 or more.
Value KeyMaker::unicode_key(const char* value, std::size_t size, Scratch& scratch)
{
    auto keep = [&](const char* bytes, std::size_t n) {
        char* at = scratch.room(n);
        std::memcpy(at, bytes, n);
        return Value{at, n};
    };
    // Two entries a set, the one used last first; a new one in place of the other.
    Cached* entry = nullptr;
    if (size <= Cached::room) {
        if (!cache_)
            cache_ = std::make_unique<Cached[]>(std::size_t{2} << cache_bits);
        Cached* set = &cache_[2 * (cache_hash(value, size) >> (64 - cache_bits))];
        for (int way = 0; way < 2; way++) {
            Cached& e = set[way];
            if (e.kind != Cached::empty && e.size == size && same_bytes(e.bytes, value, size)) {
                if (way == 1)
                    std::swap(set[0], set[1]);
                if (set[0].kind == Cached::within)
                    return {value + set[0].key_start, set[0].key_size};
                return keep(set[0].bytes + size, set[0].key_size);
            }
        }
        set[1] = set[0];
        set[0].kind = Cached::empty;  // until the key is known
        entry = &set[0];
    }
    auto remember_within = [&](std::size_t start, std::size_t n) {
        if (entry) {
            entry->kind = Cached::within;
            entry->size = static_cast<std::uint8_t>(size);
            entry->key_start = static_cast<std::uint8_t>(start);
            entry->key_size = static_cast<std::uint8_t>(n);
            std::memcpy(entry->bytes, value, size);
        }
        return Value{value + start, n};
    };

    // Valid UTF-8, and where the white space at either end stops (without
    // --trim the library finds what is not UTF-8 as it decomposes)
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(value);
    const auto length = static_cast<utf8proc_ssize_t>(size);
    utf8proc_ssize_t first = 0, stop = length;
    if (folding_.trim) {
        first = -1;
        stop = 0;
        for (utf8proc_ssize_t at = 0; at < length;) {
            utf8proc_int32_t c;
            const utf8proc_ssize_t step = utf8proc_iterate(bytes + at, length - at, &c);
            if (step < 0)
                return remember_within(0, size);
            if (!white_space(c)) {
                if (first < 0)
                    first = at;
                stop = at + step;
            }
            at += step;
        }
        if (first < 0)
            first = stop = 0;
    }
    if (!folding_.ignore_case && !folding_.normalize)
        return remember_within(static_cast<std::size_t>(first), static_cast<std::size_t>(stop - first));

    // Code points of bytes[0, n) with options, into points (grown as needed).
    auto decompose = [](std::vector<std::int32_t>& points, const utf8proc_uint8_t* from, utf8proc_ssize_t n,
                        utf8proc_option_t options) {
        for (;;) {
            const utf8proc_ssize_t count =
                utf8proc_decompose(from, n, points.data(), static_cast<utf8proc_ssize_t>(points.size()), options);
            if (count < 0)  // not for valid UTF-8; but in case: no key but the bytes
                return count;
            if (static_cast<std::size_t>(count) <= points.size())
                return count;
            points.resize(static_cast<std::size_t>(count));
        }
    };
    if (points_.size() < size + 1)
        points_.resize(size + 1);
    const auto stable = static_cast<utf8proc_option_t>(UTF8PROC_STABLE);
    const auto compose = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
    utf8proc_ssize_t count;
    std::vector<std::int32_t>* result = &points_;
    if (folding_.ignore_case && !ypogegrammeni(bytes + first, stop - first)) {
        // folded, decomposed and composed in one pass (see ypogegrammeni)
        count = decompose(points_, bytes + first, stop - first,
                          static_cast<utf8proc_option_t>(compose | UTF8PROC_CASEFOLD));
    } else if (folding_.ignore_case) {
        // NFD first, back to UTF-8, then folded, decomposed again and composed.
        count = decompose(points_, bytes + first, stop - first,
                          static_cast<utf8proc_option_t>(stable | UTF8PROC_DECOMPOSE));
        if (count < 0)
            return remember_within(0, size);
        utf8_.resize(4 * static_cast<std::size_t>(count) + 1);
        utf8proc_ssize_t n = 0;
        for (utf8proc_ssize_t i = 0; i < count; i++)
            n += utf8proc_encode_char(points_[static_cast<std::size_t>(i)], utf8_.data() + n);
        if (folded_.size() < static_cast<std::size_t>(n) + 1)
            folded_.resize(static_cast<std::size_t>(n) + 1);
        count = decompose(folded_, utf8_.data(), n, static_cast<utf8proc_option_t>(compose | UTF8PROC_CASEFOLD));
        result = &folded_;
    } else {
        count = decompose(points_, bytes + first, stop - first, compose);
    }
    if (count < 0)
        return remember_within(0, size);
    const utf8proc_ssize_t n = utf8proc_reencode(result->data(), count, compose);
    if (n < 0)
        return remember_within(0, size);
    const char* key_bytes = reinterpret_cast<const char*>(result->data());
    const auto key_size = static_cast<std::size_t>(n);
    if (entry && size + key_size <= Cached::room) {
        entry->kind = Cached::stored;
        entry->size = static_cast<std::uint8_t>(size);
        entry->key_size = static_cast<std::uint8_t>(key_size);
        std::memcpy(entry->bytes, value, size);
        std::memcpy(entry->bytes + size, key_bytes, key_size);
    }
    return keep(key_bytes, key_size);
}

const char* unicode_version()
{
    return utf8proc_unicode_version();
}

}  // namespace nodup
