// nodup-linescan: blank repeated candidate fields of list.txt into nodup.txt,
// reading a line at a time into a fixed buffer.
//
// The line is cut in place: the field table holds where each field starts,
// up to 63 separators, and a field ends at the separator before the next
// start.  Candidate fields (position 3 on) are compared with every later
// candidate and each later equal one is blanked (a field's key, family.hpp,
// against the later keys sixteen at a time, the bytes only where the keys
// match); the output record is
// composed over the input in the same buffer by moving the runs between
// blanked fields down, then written with one fwrite.  The tail after the
// last recorded separator is never written.
#include "family.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#ifdef _WIN32
// the C run-time has no variants of these without per-call locking
#define fgets_unlocked fgets
#define fwrite_unlocked fwrite
#endif

static const int record_size = 32768;
static const int field_slots = 64;

alignas(64) static char record[record_size];

// The field's key (family.hpp), sixteen bits of it: equal fields have equal
// keys, so most unequal pairs are told apart without looking at their bytes
// again.
static std::uint16_t field_key(const char* f, std::uint32_t len)
{
    std::uint64_t head, tail;
    return static_cast<std::uint16_t>(family::key_within(f, len, record + record_size, head, tail) >> 48);
}

// Bit i is set for every separator in the 64 bytes at p (64-byte aligned).
static std::uint64_t separators(const char* p)
{
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(';');
    std::uint64_t bits = 0;
    for (int i = 0; i < 4; i++) {
        const __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(p) + i);
        bits |= std::uint64_t(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)))) << (16 * i);
    }
    return bits;
#else
    std::uint64_t bits = 0;
    for (int i = 0; i < 64; i++)
        bits |= std::uint64_t{p[i] == ';'} << i;
    return bits;
#endif
}

int main()
{
    std::uint32_t start[field_slots];
    std::uint32_t length[field_slots];
    alignas(16) std::uint16_t key[field_slots] = {};
    int status = 0;

    if (!std::freopen("list.txt", "rb", stdin))
        return -1;
    // nodup.txt that is list.txt is not emptied before it is read
    if (family::output_is_input())
        return -1;
    if (!std::freopen("nodup.txt", "wb", stdout))
        return -1;

    while (fgets_unlocked(record, record_size, stdin)) {
        // The separator search ends at the line's first NUL.  The line and
        // its NUL lie inside the buffer, so the 64-byte stretches that hold them
        // do too; the bits past the line's end are dropped.
        const std::uint32_t line_length = static_cast<std::uint32_t>(std::strlen(record));
        int field_count = 0;
        start[0] = 0;
        for (std::uint32_t stretch = 0; stretch < line_length && field_count < field_slots - 1; stretch += 64) {
            std::uint64_t seps = separators(record + stretch);
            if (line_length - stretch < 64)
                seps &= (std::uint64_t{1} << (line_length - stretch)) - 1;
            for (; seps && field_count < field_slots - 1; seps &= seps - 1)
                start[++field_count] = stretch + static_cast<std::uint32_t>(__builtin_ctzll(seps)) + 1;
        }
        for (int i = 0; i < field_count; i++)
            length[i] = start[i + 1] - start[i] - 1;

        // Every candidate is compared with every later one.  A blanked or
        // empty field blanks nothing that is not blank already, so the
        // sources are the candidates still standing and not empty, in order.
        std::uint64_t blanked = 0;
        if (field_count >= 5) {
            std::uint64_t sources = 0;
            for (int i = 3; i < field_count; i++) {
                key[i] = field_key(record + start[i], length[i]);
                sources |= std::uint64_t{length[i] != 0} << i;
            }
            sources &= ~(std::uint64_t{1} << (field_count - 1));
            while (sources) {
                const int k = __builtin_ctzll(sources);
                const std::uint32_t len = length[k];
                const char* f = record + start[k];
                // (the keys from the first group on: the same loop for every k)
                std::uint64_t same = family::same_keys(key, k, field_count, 0) & ~blanked;
                for (; same; same &= same - 1) {
                    const int j = __builtin_ctzll(same);
                    if (length[j] == len && std::memcmp(record + start[j], f, len) == 0)
                        blanked |= std::uint64_t{1} << j;
                }
                sources &= ~blanked & (sources - 1);
            }
        }

        // The output is the line up to its last recorded separator less the
        // bytes of the blanked fields.  The runs between them move down, and
        // never past a byte not yet moved.
        char* out = record;
        std::uint32_t run = 0;
        for (; blanked; blanked &= blanked - 1) {
            const int j = __builtin_ctzll(blanked);
            if (out != record + run)
                std::memmove(out, record + run, start[j] - run);
            out += start[j] - run;
            run = start[j] + length[j];  // the blanked field's separator
        }
        if (out != record + run)
            std::memmove(out, record + run, start[field_count] - run);
        out += start[field_count] - run;
        // in place of the byte after the last recorded separator, which
        // stands before the line's terminating NUL
        *out++ = '\n';
        fwrite_unlocked(record, 1, static_cast<std::size_t>(out - record), stdout);
    }

    if (ferror(stdin))
        status = -1;
    // a write error may show only when the last buffer goes out, or at close
    if (ferror(stdout) || std::fclose(stdout) != 0)
        status = -1;
    return status;
}
