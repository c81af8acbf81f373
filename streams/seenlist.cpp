// nodup-seenlist: blank repeated candidate fields of list.txt into nodup.txt,
// reading text-mode lines into one growable string and keeping a seen list.
//
// The seen list holds references (start, length, key) into the line to the
// candidate fields (position 3 on) of the current record that were written
// unchanged; a candidate equal to one of them is blanked.  The keys
// (family.hpp) are compared first, sixteen bits of the first 64 of them in a
// small array thirty-two at a time, the bytes only where they match. The tail after the
// last separator is dropped, every record ends with one LF.
#include "family.hpp"
#include "text_stream.hpp"

#include <fcntl.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// A field's start and length, and a summary of its bytes (the length and the
// first and last eight bytes): equal fields have equal keys, so most unequal
// pairs are told apart without looking at their bytes.
struct field_ref {
    const char* start;
    std::uint64_t length;
    std::uint32_t key;
};

// The line keeps this many bytes of room past its end, so that the loads
// below (eight, sixteen or sixty-four bytes from a field's start or from a
// 64-byte stretch of the line) stay inside its storage; what they bring in from past
// the end is masked off or overwritten.
static const std::size_t room = 64;

// The key of the field [f, f + length) (family.hpp), 32 bits of it; the
// line's room lets it load eight bytes at either end.
static std::uint32_t field_key(const char* f, std::uint64_t length)
{
    return static_cast<std::uint32_t>(family::key_with_room(f, length) >> 32);
}

// Bit i is set for every separator among the first min(n, 64) bytes at p.
static std::uint64_t separators(const char* p, std::size_t n)
{
    std::uint64_t bits = 0;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(';');
    for (int i = 0; i < 4; i++) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p) + i);
        bits |= std::uint64_t(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)))) << (16 * i);
    }
#else
    for (int i = 0; i < 64; i++)
        bits |= std::uint64_t{p[i] == ';'} << i;
#endif
    return bits & (n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1);
}

// Whether the length bytes at a and at b are the same; up to sixteen are
// compared in one vector step.
static bool same_bytes(const char* a, const char* b, std::uint64_t length)
{
#if defined(__SSE2__)
    if (length <= 16) {
        const unsigned equal = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)))));
        return (~equal & ((1u << length) - 1)) == 0;
    }
#endif
    return std::memcmp(a, b, length) == 0;
}

// The keys of the first seen entries stand also in a small array, low 16 bits
// each, with a bit set in filled for every slot that holds one of this
// record, so that the search tests thirty-two at once; it goes on one entry
// at a time after them.
static const std::size_t key_slots = 64;

struct seen_keys {
    alignas(16) std::uint16_t key[key_slots];
    std::uint64_t filled;
};

// Whether field equals one of the first count entries of the seen list (all
// of them), searched from its first entry towards its last.
static bool seen_before(const std::vector<field_ref>& seen, std::size_t count, const seen_keys& keys,
                        const field_ref& field)
{
    auto same = [&](const field_ref& f) {
        return f.key == field.key && f.length == field.length && same_bytes(f.start, field.start, field.length);
    };
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi16(static_cast<short>(field.key));
    do {
        const auto* group = reinterpret_cast<const __m128i*>(keys.key + i);
        std::uint32_t equal = static_cast<std::uint32_t>(keys.filled >> i);
        equal &=
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(
                _mm_cmpeq_epi16(_mm_load_si128(group), wanted), _mm_cmpeq_epi16(_mm_load_si128(group + 1), wanted)))) |
            static_cast<std::uint32_t>(
                _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(_mm_load_si128(group + 2), wanted),
                                                  _mm_cmpeq_epi16(_mm_load_si128(group + 3), wanted))))
                << 16;
        for (; equal; equal &= equal - 1)
            if (same(seen[i + static_cast<std::size_t>(std::countr_zero(equal))]))
                return true;
        i += 32;
    } while (i < key_slots && i < count);
    i = std::min(count, key_slots);
#endif
    for (; i < count; i++)
        if (same(seen[i]))
            return true;
    return false;
}

// Copies n bytes (at least one) sixteen at a time: both sides have room for
// up to fifteen bytes more.
static void copy16(char* to, const char* from, std::size_t n)
{
    std::size_t i = 0;
    do {
        std::memcpy(to + i, from + i, 16);
        i += 16;
    } while (i < n);
}

// Writes through the stream's buffer, in pieces under a kilobyte: the stream
// takes those into its buffer, a longer one it would write out by itself, a
// system call each. A short write makes the stream bad, and a failed stream
// takes nothing more.
static void put(std::ostream& out, const char* bytes, std::size_t n)
{
    for (std::size_t piece = 0; out && n > 0; bytes += piece, n -= piece) {
        piece = std::min<std::size_t>(n, 1000);
        if (out.rdbuf()->sputn(bytes, static_cast<std::streamsize>(piece)) != static_cast<std::streamsize>(piece))
            out.setstate(std::ios::badbit);
    }
}

int main()
{
    // a descriptor 0-2 that came closed gets /dev/null, so that no file
    // opened here becomes standard error and takes what is written there
    // (Windows' C run-time holds 0-2 taken when they come without a handle)
#ifndef _WIN32
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0)
            open("/dev/null", O_RDWR);
#endif
    platform::text_ifstream list("list.txt");
    // nodup.txt that is list.txt is not emptied before it is read
    if (family::output_is_input())
        return 1;
    std::ofstream nodup("nodup.txt", std::ios::binary);
    const bool list_opened = list.is_open();

    std::string line;
    std::vector<field_ref> seen;
    seen_keys keys = {};
    // the record as it is written: its fields (blanked or not), separators
    // and line end, handed to the stream at once
    std::string record;
    while (std::getline(list, line)) {
        if (line.capacity() < line.size() + room)
            line.reserve(line.size() + room);
        if (record.size() < line.size() + room)
            record.resize(line.size() + room);
        seen.clear();
        keys.filled = 0;
        // every field ends in a byte of the line, so this cannot overflow
        std::size_t position = 0;
        const char* start = line.data();
        char* to = record.data();
        // the separators are found 64 bytes at a time
        for (std::size_t stretch = 0; stretch < line.size(); stretch += 64) {
            for (std::uint64_t seps = separators(line.data() + stretch, line.size() - stretch); seps;
                 seps &= seps - 1) {
                const char* const sep = line.data() + stretch + std::countr_zero(seps);
                const std::uint64_t length = static_cast<std::uint64_t>(sep - start);
                bool repeated = false;
                if (position >= 3) {
                    const field_ref field{start, length, field_key(start, length)};
                    const std::size_t count = seen.size();
                    repeated = seen_before(seen, count, keys, field);
                    if (!repeated) {
                        if (count < key_slots) {
                            keys.key[count] = static_cast<std::uint16_t>(field.key);
                            keys.filled |= std::uint64_t{1} << count;
                        }
                        seen.push_back(field);
                    }
                }
                // the field and its separator, or the separator alone
                copy16(to, start, length + 1);
                to[repeated ? 0 : length] = ';';
                to += repeated ? 1 : length + 1;
                position++;
                start = sep + 1;
            }
        }
        // start is past the last separator: the tail is not written
        *to++ = '\n';
        put(nodup, record.data(), static_cast<std::size_t>(to - record.data()));
    }

    const bool read_failed = list.bad();
    nodup.close();
    list.close();
    return list_opened && !read_failed && !nodup.fail() ? 0 : 1;
}
