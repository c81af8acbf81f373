// nodup-hashset: blank repeated candidate pieces of list.txt into nodup.txt
// with a hash set of the pieces seen in the record.
//
// A record is read into a fixed line buffer and taken apart into pieces: its
// fields and then its tail, which ends at the record's first NUL.  From
// position 3 on a piece is written only if it enters the seen set, which
// holds references (start and size) into the line buffer and is emptied for
// every record.  The tail is written after the last separator, with no
// separator after it.
#include "family.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <fstream>
#include <iostream>
#include <vector>

static const std::streamsize line_size = 65536;
// finished records gather in an output block of about this size, which goes
// to the stream in one piece
static const std::size_t block_size = 65536;

// Bernstein's djb2 over the bytes taken as signed values.  Four bytes at a
// time it is h * 33^4 + s0 * 33^3 + s1 * 33^2 + s2 * 33 + s3, the same number
// modulo 2^32 with four products that need not wait for each other.
static constexpr std::uint32_t piece_hash(const char* text, std::size_t size)
{
    const auto s = [text](std::size_t i) { return static_cast<std::uint32_t>(static_cast<signed char>(text[i])); };
    std::uint32_t h = 5381;
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4)
        h = h * (33u * 33 * 33 * 33) + s(i) * (33u * 33 * 33) + s(i + 1) * (33u * 33) + s(i + 2) * 33 + s(i + 3);
    for (; i < size; i++)
        h = h * 33 + s(i);
    return h;
}
static_assert(piece_hash("", 0) == 5381);
static_assert(piece_hash("abc", 3) == 193485963);
static_assert(piece_hash("\xE9", 1) == 177550);
static_assert(piece_hash("abcdefghi", 9) ==
              ((((((((5381u * 33 + 'a') * 33 + 'b') * 33 + 'c') * 33 + 'd') * 33 + 'e') * 33 + 'f') * 33 + 'g') * 33 +
               'h') * 33 +
                  'i');

// The same hash sixteen bytes at a time.  Over sixteen bytes s0..s15 djb2
// adds the sum of s_i * 33^(15 - i) to h * 33^16; SSE2 forms that sum in
// steps: pairs s0 * 33 + s1 as 16-bit multiply-adds (they stay within
// +-4352), then groups of four as pairs of pairs times 33^2, then the four
// groups times 33^12, 33^8, 33^4 and 1 as 32x32-bit products whose low
// halves are exact modulo 2^32.  The last 0 to 16 bytes are loaded as the
// sixteen bytes that end with the piece, the ones before them masked to
// zero, so that no byte past the piece is read; the line buffer has sixteen
// bytes of room before the line for a short piece at its start.
static constexpr auto powers_of_33 = [] {
    std::array<std::uint32_t, 17> p{1};
    for (std::size_t i = 1; i < p.size(); i++)
        p[i] = p[i - 1] * 33;
    return p;
}();

static std::uint32_t weighed_sum(__m128i bytes)
{
    const __m128i sign = _mm_cmpgt_epi8(_mm_setzero_si128(), bytes);
    const __m128i by_33 = _mm_set1_epi32(0x00010021), by_1089 = _mm_set1_epi32(0x00010441);
    const __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(bytes, sign), by_33),
                                          _mm_madd_epi16(_mm_unpackhi_epi8(bytes, sign), by_33));
    const __m128i groups = _mm_madd_epi16(pairs, by_1089);
    const __m128i sums =
        _mm_add_epi64(_mm_mul_epu32(groups, _mm_set_epi32(0, int(powers_of_33[4]), 0, int(powers_of_33[12]))),
                      _mm_mul_epu32(_mm_srli_epi64(groups, 32), _mm_set_epi32(0, 1, 0, int(powers_of_33[8]))));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
}

// 0x00 then 0xFF sixteen times: from `r` on, the mask of the last r of 16 bytes
alignas(16) static const unsigned char last_bytes[32] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

static __m128i load_16(const char* at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// A piece as the hash and the byte compare take it: the whole sixteen-byte
// runs from its start, then its last 0 to 16 bytes as the sixteen that end
// with it, the bytes before them masked to zero.
struct piece_runs {
    const char* text;
    std::size_t size;
    std::size_t whole;  // the bytes of the whole runs, all but the last 1 to 16
    __m128i mask;       // the bytes of the last sixteen that belong to the last run
    __m128i last;       // those bytes, masked

    [[gnu::always_inline]] piece_runs(const char* text, std::size_t size)
        : text(text), size(size), whole((std::max<std::size_t>(size, 1) - 1) & ~std::size_t{15}),
          mask(load_16(reinterpret_cast<const char*>(last_bytes) + (size - whole))),
          last(_mm_and_si128(load_16(text + size - 16), mask))
    {
    }

    [[gnu::always_inline]] std::uint32_t hash() const
    {
        std::uint32_t h = 5381;
        for (std::size_t i = 0; i < whole; i += 16)
            h = h * powers_of_33[16] + weighed_sum(load_16(text + i));
        return h * powers_of_33[size - whole] + weighed_sum(last);
    }

    // The piece of as many bytes at `other` has the same bytes, found
    // without a branch for pieces of up to sixteen.
    [[gnu::always_inline]] bool same_bytes(const char* other) const
    {
        auto differ = [](__m128i x, __m128i y) {
            return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) ^ 0xFFFF;
        };
        unsigned differing = differ(_mm_and_si128(load_16(other + size - 16), mask), last);
        for (std::size_t i = 0; i < whole; i += 16)
            differing |= differ(load_16(other + i), load_16(text + i));
        return differing == 0;
    }
};

// The seen set: references to the pieces of the record, chained in buckets
// chosen by the hash masked to the bucket count, a power of two.  It starts
// with 8 buckets and doubles them before the elements would outnumber them
// (a load of at most 1.0), rehashing every element.  An element keeps the
// hash and the length of its piece as one key, which settles most
// comparisons before the bytes; a piece ends at its NUL, so equal lengths
// and bytes are equal texts.  Elements are numbered from 1; number 0, the
// end of every chain, is an element whose key no piece has, so that the
// first element of a bucket is compared whether or not there is one, and
// the insertion itself is made by selecting, not by branching.  Emptying
// unlinks only the buckets in use and keeps the storage.
class seen_set {
    struct element {
        std::uint64_t key;  // the hash above the length
        const char* text;
        std::uint32_t next;  // the next element of the bucket, 0 at its end
    };
    std::vector<std::uint32_t> first = std::vector<std::uint32_t>(8);  // per bucket, as next
    // room for every element the buckets allow, one more written ahead and
    // the end
    std::vector<element> elements = std::vector<element>(first.size() + 2);
    std::uint32_t count = 0;
    std::uint32_t mask = 7;

    std::uint32_t& bucket(std::uint64_t key) { return first[key >> 32 & mask]; }

    // rare, and kept out of the insertion that is made for every piece
    [[gnu::noinline]] void grow()
    {
        first.assign(2 * first.size(), 0);
        elements.resize(first.size() + 2);
        mask = static_cast<std::uint32_t>(first.size() - 1);
        for (std::uint32_t i = 1; i <= count; i++) {
            std::uint32_t& head = bucket(elements[i].key);
            elements[i].next = head;
            head = i;
        }
    }

public:
    // `end` is a piece that no element compares with by its bytes
    explicit seen_set(const char* end) { elements[0] = {~0ull, end, 0}; }

    void clear()
    {
        for (std::uint32_t i = 1; i <= count; i++)
            bucket(elements[i].key) = 0;
        count = 0;
    }

    // The key of a piece: its hash above its length.
    [[gnu::always_inline]] static std::uint64_t key_of(const char* text, std::size_t size)
    {
        return std::uint64_t{piece_runs(text, size).hash()} << 32 | size;
    }

    // Adds the piece of that key unless an equal one is in; tells whether
    // it was added.
    [[gnu::always_inline]] bool insert(const char* text, std::size_t size, std::uint64_t key)
    {
        const piece_runs piece(text, size);
        const element* e = &elements[bucket(key)];
        bool found = (e->key == key) & piece.same_bytes(e->text);
        // the next element to compare, 0 once the piece is found; a second
        // element in the bucket is seldom
        auto next = [&] { return e->next & (0u - !found); };
        for (std::uint32_t i = next(); i; i = next()) {
            e = &elements[i];
            found = (e->key == key) & piece.same_bytes(e->text);
        }
        const std::uint32_t added_mask = 0u - !found;
        const std::uint32_t elements_in = count;
        // the elements with this piece would outnumber the buckets
        if (elements_in - added_mask > mask + 1)
            grow();
        std::uint32_t& head = bucket(key);
        const std::uint32_t added = elements_in + 1;
        elements[added] = {key, text, head};
        head ^= (head ^ added) & added_mask;
        count = elements_in - added_mask;
        return !found;
    }
};

// Copies size bytes, at least one, to a block with room for 15 bytes more,
// sixteen at a time; the loads may take up to fifteen bytes after the
// piece, which the line buffer has room for.
static char* put(char* to, const char* from, std::size_t size)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), load_16(from));
    for (std::size_t i = 16; i < size; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), load_16(from + i));
    return to + size;
}

// Hands the output block to the stream; the stream sends a piece of this
// size to the file at once.
static void put_block(std::ofstream& out, const char* bytes, std::size_t size)
{
    const auto length = static_cast<std::streamsize>(size);
    if (out && out.rdbuf()->sputn(bytes, length) != length)
        out.setstate(std::ios::badbit);
}

int main()
{
    // sixteen bytes before the line, for the loads that end with a piece,
    // and thirty-two after it, for the copies and compares that pass its end
    alignas(16) static char buffer[16 + line_size + 32];
    char* const line = buffer + 16;
    static char block[block_size + line_size + 16];
    // a descriptor 0-2 that came closed gets /dev/null, so that no file
    // opened here becomes standard error and takes what is written there
    // (Windows' C run-time holds 0-2 taken when they come without a handle)
#ifndef _WIN32
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0)
            open("/dev/null", O_RDWR);
#endif
    // the streams move the files in large blocks, a system call per 256 KiB
    static char in_buffer[1 << 18], out_buffer[1 << 18];
    std::ifstream in;
    in.rdbuf()->pubsetbuf(in_buffer, sizeof in_buffer);
    in.open("list.txt", std::ios::binary);
    // nodup.txt that is list.txt is not emptied before it is read
    if (family::output_is_input())
        return 1;
    std::ofstream out;
    out.rdbuf()->pubsetbuf(out_buffer, sizeof out_buffer);
    out.open("nodup.txt", std::ios::binary);
    std::ios::sync_with_stdio(false);

    seen_set seen(line);
    // the starts of the record's pieces and one more, used from the start
    // and grown when a record has more
    std::vector<const char*> piece(256);
    // the keys of the candidate pieces, by position
    std::vector<std::uint64_t> key(256);
    std::size_t used = 0;

    while (in.getline(line, line_size)) {
        seen.clear();
        // the LF is counted when it was taken, which is when the input did
        // not end first
        char* end = line + in.gcount() - !in.eof();

        // the separators and a NUL, sixty-four bytes at a time; the last
        // loads take bytes after the record, which the mask leaves out, but
        // none after the line buffer, as its size is a multiple of 64
        piece[0] = line;
        std::size_t n = 1;
        auto mask_of = [](const char* at, char byte) {
            const __m128i wanted = _mm_set1_epi8(byte);
            std::uint64_t bits = 0;
            for (int i = 0; i < 4; i++)
                bits |= std::uint64_t{static_cast<std::uint16_t>(
                            _mm_movemask_epi8(_mm_cmpeq_epi8(load_16(at + 16 * i), wanted)))}
                        << (16 * i);
            return bits;
        };
        for (char* at = line; at < end; at += 64) {
            if (piece.size() - n <= 64)
                piece.resize(2 * piece.size());
            std::uint64_t seps = mask_of(at, ';'), nuls = mask_of(at, 0);
            if (end - at < 64) {
                const std::uint64_t inside = (std::uint64_t{1} << (end - at)) - 1;
                seps &= inside;
                nuls &= inside;
            }
            if (nuls) {
                seps &= (nuls & (0 - nuls)) - 1;
                end = at + std::countr_zero(nuls);
            }
            for (; seps; seps &= seps - 1)
                piece[n++] = at + std::countr_zero(seps) + 1;
        }
        // every piece ends at the byte before the next one starts, the tail
        // at the line end put after it; each piece is written with the byte
        // that ends it, a blanked one with that byte alone
        piece[n] = end + 1;
        *end = '\n';
        if (key.size() < piece.size())
            key.resize(piece.size());
        // the keys first, each by itself, then the insertions in turn
        for (std::size_t p = 3; p < n; p++)
            key[p] = seen_set::key_of(piece[p], piece[p + 1] - 1 - piece[p]);
        const std::size_t leading = std::min<std::size_t>(n, 3);
        char* w = put(block + used, line, piece[leading] - line);
        for (std::size_t p = leading; p < n; p++) {
            const std::size_t size = piece[p + 1] - piece[p];
            const std::size_t skip =
                (size - 1) & (0 - static_cast<std::size_t>(!seen.insert(piece[p], size - 1, key[p])));
            w = put(w, piece[p] + skip, size - skip);
        }
        used = w - block;
        if (used >= block_size) {
            put_block(out, block, used);
            used = 0;
        }
    }
    put_block(out, block, used);

    int status = 0;
    // a read error is a failure, not the end of the input
    if (in.bad()) {
        status = 1;
    } else if (!in.eof()) {
        std::cerr << "line probably too long (please extend buffer size)\n";
        status = 1;
    }
    out.close();
    if (out.fail())
        status = 1;
    return status;
}
