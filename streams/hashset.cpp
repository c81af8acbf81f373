// nodup-hashset: blank repeated candidate pieces of list.txt into nodup.txt
// with a hash set of the pieces seen in the record.
//
// A record is read into a fixed line buffer and taken apart into pieces: its
// fields and then its tail, which ends at the record's first NUL.  From
// position 3 on a piece is written only if it enters the seen set, which
// holds references (start and size) into the line buffer and is emptied for
// every record.  The tail is written after the last separator, with no
// separator after it.
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

static const std::streamsize line_size = 65536;

// Bernstein's djb2 over the bytes taken as signed values.  Four bytes at a
// time it is h * 33^4 + s0 * 33^3 + s1 * 33^2 + s2 * 33 + s3, the same number
// modulo 2^32 with four products that need not wait for each other.
static constexpr std::uint32_t piece_hash(const char *text, std::size_t size)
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
static_assert(piece_hash("abcdefghi", 9) == ((((((((5381u * 33 + 'a') * 33 + 'b') * 33 + 'c') * 33 + 'd') * 33 + 'e') * 33 + 'f') * 33 + 'g') * 33 + 'h') * 33 + 'i');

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
    const __m128i sums = _mm_add_epi64(_mm_mul_epu32(groups, _mm_set_epi32(0, int(powers_of_33[4]), 0, int(powers_of_33[12]))),
                                       _mm_mul_epu32(_mm_srli_epi64(groups, 32), _mm_set_epi32(0, 1, 0, int(powers_of_33[8]))));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
}

// 0x00 then 0xFF sixteen times: from `r` on, the mask of the last r of 16 bytes
alignas(16) static const unsigned char last_bytes[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

static __m128i load_16(const char *at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

static std::uint32_t fast_piece_hash(const char *text, std::size_t size)
{
    std::uint32_t h = 5381;
    std::size_t i = 0;
    for (; size - i > 16; i += 16)
        h = h * powers_of_33[16] + weighed_sum(load_16(text + i));
    const std::size_t r = size - i;
    const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i *>(last_bytes + r));
    return h * powers_of_33[r] + weighed_sum(_mm_and_si128(load_16(text + size - 16), mask));
}

// The separators among the sixteen bytes at `at`, a bit for each.
static unsigned separators_16(const char *at)
{
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(load_16(at), _mm_set1_epi8(';'))));
}

// Two pieces of `size` bytes have the same bytes; up to sixteen they are
// compared as the sixteen bytes that end with each.
static bool same_bytes(const char *a, const char *b, std::size_t size)
{
    if (size > 16)
        return std::memcmp(a, b, size) == 0;
    const auto equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(load_16(a + size - 16), load_16(b + size - 16))));
    return ((~equal & 0xFFFF) >> (16 - size)) == 0;
}

// The seen set: references to the pieces of the record, chained in buckets
// chosen by the hash masked to the bucket count, a power of two.  It starts
// with 8 buckets and doubles them before the elements would outnumber them
// (a load of at most 1.0), rehashing every element.  An element keeps the
// hash and the length of its piece, which settle most comparisons before
// the bytes; a piece ends at its NUL, so equal lengths and bytes are equal
// texts.  Emptying unlinks only the buckets in use and keeps the storage.
class seen_set {
    struct element {
        const char *text;
        std::size_t size;
        std::uint32_t hash;
        std::uint32_t next; // the next element of the bucket plus one, 0 at its end
    };
    std::vector<std::uint32_t> first = std::vector<std::uint32_t>(8); // per bucket, as next
    std::vector<element> elements;

    // rare, and kept out of the insertion that is made for every piece
    [[gnu::noinline]] void grow()
    {
        first.assign(2 * first.size(), 0);
        for (std::uint32_t i = 0; i < elements.size(); i++) {
            std::uint32_t &head = first[elements[i].hash & (first.size() - 1)];
            elements[i].next = head;
            head = i + 1;
        }
    }

public:
    bool empty() const { return elements.empty(); }

    void clear()
    {
        for (const element &e : elements)
            first[e.hash & (first.size() - 1)] = 0;
        elements.clear();
    }

    // Adds the piece unless an equal one is in; tells whether it was added.
    [[gnu::always_inline]] bool insert(const char *text, std::size_t size)
    {
        const std::uint32_t hash = fast_piece_hash(text, size);
        for (std::uint32_t i = first[hash & (first.size() - 1)]; i; i = elements[i - 1].next) {
            const element &e = elements[i - 1];
            if (e.hash == hash && e.size == size && same_bytes(e.text, text, size))
                return false;
        }
        if (elements.size() + 1 > first.size())
            grow();
        std::uint32_t &head = first[hash & (first.size() - 1)];
        elements.push_back({text, size, hash, head});
        head = static_cast<std::uint32_t>(elements.size());
        return true;
    }
};

// Hands a finished record to the output stream.  The stream sends a piece
// of 1024 bytes or more to the file at once, a system call per long record;
// smaller pieces gather in its buffer and go out in full buffers.
static void put_record(std::ofstream &out, const char *bytes, std::streamsize size)
{
    static const std::streamsize piece = 1023;
    while (out && size > 0) {
        const std::streamsize n = std::min(size, piece);
        if (out.rdbuf()->sputn(bytes, n) != n)
            out.setstate(std::ios::badbit);
        bytes += n;
        size -= n;
    }
}

int main()
{
    // sixteen bytes before the line, for the loads that end with a piece
    alignas(16) static char buffer[16 + line_size];
    char *const line = buffer + 16;
    static char record[line_size + 1];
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
    // nodup.txt that is list.txt (a link of either kind) is not emptied
    // before it is read
    std::error_code same_file_error;
    if (std::filesystem::equivalent("list.txt", "nodup.txt", same_file_error))
        return 1;
    std::ofstream out;
    out.rdbuf()->pubsetbuf(out_buffer, sizeof out_buffer);
    out.open("nodup.txt", std::ios::binary);
    std::ios::sync_with_stdio(false);

    seen_set seen;

    while (in.getline(line, line_size)) {
        if (!seen.empty())
            seen.clear();
        const std::size_t length = std::strlen(line);
        char *const end = line + length;

        // Pieces are decided as their separators are found, sixty-four bytes
        // at a time, then sixteen.  The bytes of the line from `kept` on are still to go to
        // the record: a blanked piece sends what lies before it and is
        // skipped, the rest goes after the tail.
        char *w = record;
        const char *kept = line, *start = line;
        std::uint64_t position = 0;
        auto piece_ends_at = [&](const char *stop) {
            if (position >= 3 && !seen.insert(start, stop - start)) {
                w = std::copy(kept, start, w);
                kept = stop;
            }
            start = stop + 1;
            position++;
        };
        const char *at = line;
        for (; end - at >= 64; at += 64) {
            std::uint64_t seps = 0;
            for (int i = 0; i < 4; i++)
                seps |= std::uint64_t{separators_16(at + 16 * i)} << (16 * i);
            for (; seps; seps &= seps - 1)
                piece_ends_at(at + std::countr_zero(seps));
        }
        for (; end - at >= 16; at += 16)
            for (unsigned seps = separators_16(at); seps; seps &= seps - 1)
                piece_ends_at(at + std::countr_zero(seps));
        for (; at < end; at++)
            if (*at == ';')
                piece_ends_at(at);
        piece_ends_at(end);
        w = std::copy(kept, static_cast<const char *>(end), w);
        *w++ = '\n';
        put_record(out, record, w - record);
    }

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
