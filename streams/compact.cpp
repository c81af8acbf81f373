// nodup-compact: blank repeated candidate fields of list.txt into nodup.txt
// by rewriting each record inside its line buffer.
//
// Each distinct non-empty candidate field, at its first occurrence, becomes
// the current field: a pass over the rest of the record marks every later
// field with the same bytes by a NUL over its first byte, and a compaction
// then squeezes each marked field down to its separator.  No table of
// fields is kept.  Bytes after the last separator of a record with three or
// more separators are not a field this scheme can see the end of, so they
// are written back unchanged and never compared.
#include "family.hpp"
#include "processor.hpp"

#include <fcntl.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <immintrin.h>
#include <iostream>

#ifdef _WIN32
// not in the C run-time there
static void* memrchr(const void* s, int c, std::size_t n)
{
    const unsigned char* p = static_cast<const unsigned char*>(s) + n;
    while (n-- > 0)
        if (*--p == static_cast<unsigned char>(c))
            return const_cast<unsigned char*>(p);
    return nullptr;
}
#endif

static const std::streamsize line_size = 65536;

// The scans take the record eight bytes at a time, the first byte lowest.
// A load at `at` takes at..at+7 and may run past the record end into bytes
// an earlier record left in the line buffer, but never past the buffer: at
// its end the missing bytes read as zero.  Whatever lies at or after the
// record end never counts: a field start found there is dropped, and every
// separator searched for stands before the record end.
static_assert(std::endian::native == std::endian::little, "the first byte of a load is its lowest");
static const std::uint64_t ones = 0x0101010101010101, low7 = 0x7F7F7F7F7F7F7F7F;

static std::uint64_t load(const char* at, const char* limit)
{
    std::uint64_t word = 0;
    if (limit - at >= 8)
        std::memcpy(&word, at, 8);
    else
        std::memcpy(&word, at, limit - at);
    return word;
}

// The high bit of each byte of x that is zero, and no other bit (no carry
// crosses from one byte into the next).
static std::uint64_t zero_bytes(std::uint64_t x)
{
    return ~(((x & low7) + low7) | x | low7);
}

// The separators among the sixteen bytes at `at`, a bit for each.
static unsigned separators_16(const char* at)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(';'))));
}

// The first separator at or after at; there is one before the record end.
// Sixteen bytes at a time while the loads stay in the buffer, so that a
// field shorter than that takes one turn, then eight.
static char* next_separator(char* at, const char* limit)
{
    for (; limit - at >= 16; at += 16)
        if (const unsigned found = separators_16(at))
            return at + std::countr_zero(found);
    for (;; at += 8)
        if (std::uint64_t found = zero_bytes(load(at, limit) ^ ';' * ones))
            return at + std::countr_zero(found) / 8;
}

// The first field at or after at that is not empty: its first byte and its
// separator, or the record end for both when there is none.  The record
// end is not a separator, nor any byte of a tail, so the skip over empty
// fields stops there at the latest.  A field that starts in the sixteen
// bytes at `at` most often ends there too: one load finds both.
struct Field {
    char *start, *end;
};

static Field next_field(char* at, char* end, const char* limit)
{
    for (; limit - at >= 16; at += 16) {
        const unsigned separators = separators_16(at);
        if (const unsigned other = ~separators & 0xFFFF) {
            const int first = std::countr_zero(other);
            if (at + first == end)
                return {end, end};
            if (const unsigned after = separators >> first)
                return {at + first, at + first + std::countr_zero(after)};
            return {at + first, next_separator(at + 16, limit)};
        }
    }
    while (*at == ';')
        at++;
    return {at, at == end ? end : next_separator(at, limit)};
}

// The first marker at or after at; there is one before the record end.
static char* next_marker(char* at, const char* limit)
{
    for (; limit - at >= 16; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        if (const unsigned found = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())))
            return at + std::countr_zero(found);
    }
    while (*at != '\0')
        at++;
    return at;
}

// The scans for field starts that may repeat a field.  Only a start q whose
// byte before is a separator, whose first byte is the field's first byte and
// whose byte at size - 1 is the field's last byte can hold the same bytes;
// each turn tests the starts base .. base + width - 1 for all three with
// vector compares and hands the bit mask of those that pass to `found`, when
// there are any (few turns find one; marked so, the rarer path leaves the
// loop its registers).  The loads reach base + size + width - 2, which the
// caller keeps inside the line buffer; bytes there beyond the record end are
// what an earlier record left.
// AVX2 is used only where the processor has it.
template <class Found>
[[NODUP_AVX2]] static char* scan_32(char* base, const char* stop, const char* field, std::size_t size, Found found)
{
    const __m256i sep = _mm256_set1_epi8(';');
    const __m256i first = _mm256_set1_epi8(field[0]), last = _mm256_set1_epi8(field[size - 1]);
    for (; base < stop; base += 32) {
        const __m256i* at = reinterpret_cast<const __m256i*>(base);
        const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base - 1));
        const __m256i at_last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + size - 1));
        const __m256i hits = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpeq_epi8(before, sep), _mm256_cmpeq_epi8(_mm256_loadu_si256(at), first)),
            _mm256_cmpeq_epi8(at_last, last));
        if (const std::uint32_t starts = _mm256_movemask_epi8(hits)) [[unlikely]]
            found(base, starts);
    }
    return base;
}

template <class Found>
static char* scan_16(char* base, const char* stop, const char* field, std::size_t size, Found found)
{
    const __m128i sep = _mm_set1_epi8(';');
    const __m128i first = _mm_set1_epi8(field[0]), last = _mm_set1_epi8(field[size - 1]);
    for (; base < stop; base += 16) {
        const __m128i* at = reinterpret_cast<const __m128i*>(base);
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base - 1));
        const __m128i at_last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + size - 1));
        const __m128i hits =
            _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(before, sep), _mm_cmpeq_epi8(_mm_loadu_si128(at), first)),
                          _mm_cmpeq_epi8(at_last, last));
        if (const std::uint32_t starts = _mm_movemask_epi8(hits)) [[unlikely]]
            found(base, starts);
    }
    return base;
}

// set while the program's globals are made, so the processor is asked first
static const bool has_avx2 = processor::has_avx2();

// Whether the n bytes at a are those at b, compared sixteen at a time; the
// loads reach the end of the sixteen bytes that hold byte n - 1.
static bool same_bytes(const char* a, const char* b, std::size_t n)
{
    for (;; a += 16, b += 16, n -= 16) {
        const __m128i at_a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
        const __m128i at_b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
        const unsigned equal = _mm_movemask_epi8(_mm_cmpeq_epi8(at_a, at_b));
        // all of the n low bits set, whatever the others
        if (n <= 16)
            return ((equal + 1) & ((1u << n) - 1)) == 0;
        if (equal != 0xFFFF)
            return false;
    }
}

struct Marks {
    char* first;
    std::size_t count;
};

// Marks every field after `field` (its `size` bytes are not empty and are
// ended by a separator) that holds the same bytes, and returns the first one
// marked, or none, and how many it marked.  A start that passes the scan is
// compared in full, its separator included; one at or after stop, where the
// field would reach the record end, is dropped.  Near the buffer end the
// starts are tested one by one.  A marker written over a start cannot fake
// another start: it replaces a byte that is not a separator.
template <bool wide> static Marks mark_repeats(const char* field, std::size_t size, char* end, const char* limit)
{
    Marks marks = {nullptr, 0};
    char* const stop = end - size;
    auto mark = [&](char* q) {
        *q = '\0';
        if (marks.count++ == 0)
            marks.first = q;
    };
    auto found = [&](char* base, std::uint32_t starts) {
        for (; starts; starts &= starts - 1) {
            char* q = base + std::countr_zero(starts);
            if (q >= stop)
                break;
            if (same_bytes(q, field, size + 1))
                mark(q);
        }
    };
    char* base = const_cast<char*>(field) + size + 1;
    // the vector scan takes starts while its loads, and those of the full
    // compare of a start it found, stay inside the buffer
    const std::ptrdiff_t reach = size + (wide ? 32 : 16) + 15;
    const char* const vector_stop = limit - base > reach ? std::min<const char*>(stop, limit - reach) : base;
    if constexpr (wide)
        base = scan_32(base, vector_stop, field, size, found);
    else
        base = scan_16(base, vector_stop, field, size, found);
    for (; base < stop; base++)
        if (base[-1] == ';' && *base == field[0] && std::memcmp(base, field, size + 1) == 0)
            mark(base);
    return marks;
}

// Rewrites the fields from p, the first candidate, up to end, the record
// end or the start of a tail, and returns where they end now.  Made twice,
// the marking scans inlined into each: once with AVX2, once without.
template <bool wide> static char* rewrite_fields(char* p, char* end, const char* limit)
{
    // The field after the current one is found before the marking pass,
    // so that it is at hand when the pass ends; only a compaction that
    // starts at it changes it.
    Field field = next_field(p, end, limit);
    while (field.start != end) {
        Field next = next_field(field.end + 1, end, limit);

        // Mark every later field equal to the current one.
        const Marks marks = mark_repeats<wide>(field.start, field.end - field.start, end, limit);

        // squeeze every marked field down to its separator; after
        // the last marker the rest of the record moves at once
        if (marks.first) {
            char *w = marks.first, *r = marks.first;
            for (std::size_t left = marks.count; left > 0; left--) {
                r = next_separator(r, limit);
                char* stop = left > 1 ? next_marker(r, limit) : end;
                std::memmove(w, r, stop - r);
                w += stop - r;
                r = stop;
            }
            // the new record end, where the search for a field stops
            *w = '\0';
            end = w;
            if (marks.first == next.start)
                next = next_field(field.end + 1, end, limit);
        }
        field = next;
    }
    return end;
}

[[NODUP_AVX2, gnu::flatten]] static char* rewrite_fields_avx2(char* p, char* end, const char* limit)
{
    return rewrite_fields<true>(p, end, limit);
}

// Hands a finished record to the output stream.  The stream sends a piece
// of 1024 bytes or more to the file at once, a system call per long record;
// smaller pieces gather in its buffer and go out in full buffers.
static void put_record(std::ofstream& out, const char* bytes, std::streamsize size)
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
    static char line[line_size];
    const char* const limit = line + line_size;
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

    while (in.getline(line, line_size)) {
        char* end = line + std::strlen(line);

        char* p = line;
        for (int seps = 0; p && seps < 3; seps++)
            if ((p = static_cast<char*>(std::memchr(p, ';', end - p))))
                p++;

        if (p) {
            // the fields end at the last separator; whatever follows is the tail
            char* tail = static_cast<char*>(memrchr(p - 1, ';', end - (p - 1))) + 1;
            const std::size_t tail_size = end - tail;
            end = tail;

            end = has_avx2 ? rewrite_fields_avx2(p, end, limit) : rewrite_fields<false>(p, end, limit);
            std::memmove(end, tail, tail_size);
            end += tail_size;
        }

        *end++ = '\n';
        put_record(out, line, end - line);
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
