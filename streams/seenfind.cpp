// nodup-seenfind: blank repeated candidate fields of list.txt into nodup.txt,
// reading text-mode lines into one growable string and finding repeats with
// a linear find over the seen list. Built fully static: it needs no run-time
// library file on the system.
//
// The seen list holds references (start, length, key) into the line to the
// candidate fields (position 3 on) of the current record that were written
// unchanged. The tail after the last separator is dropped, every record ends
// with one LF.
#include "text_stream.hpp"

#include <fcntl.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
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

    // the bytes are looked at only when the keys and the lengths agree
    bool operator==(const field_ref& other) const
    {
        return key == other.key && length == other.length && std::memcmp(start, other.start, length) == 0;
    }
};

// The key of the field [f, f + length) in a line that ends at end.
static std::uint32_t field_key(const char* f, std::uint64_t length, const char* end)
{
    std::uint64_t head = 0, tail = 0;
    if (end - f >= 8)
        std::memcpy(&head, f, 8);
    else
        std::memcpy(&head, f, static_cast<std::size_t>(end - f));
    // the low 8 * length bits, all of them from eight bytes on
    const std::uint64_t half = 4 * std::min<std::uint64_t>(length, 8);
    head &= (std::uint64_t{1} << half << half) - 1;
    // the last eight bytes, or none: chosen without a branch
    const std::uint64_t none = 0;
    const bool long_field = length >= 8;
    const char* const tail_from[2] = {reinterpret_cast<const char*>(&none), f + (length - 8) * long_field};
    std::memcpy(&tail, tail_from[long_field], 8);
    return static_cast<std::uint32_t>(((head ^ length) * 0x9E3779B97F4A7C15u ^ tail) * 0xC2B2AE3D27D4EB4Fu >> 32);
}

// Bit i is set for every separator among the first min(n, 64) bytes at p.
static std::uint64_t separators(const char* p, std::size_t n)
{
    alignas(16) char rest[64] = {};
    if (n < 64)
        p = static_cast<const char*>(std::memcpy(rest, p, n));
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
    return bits;
}

// Writes through the stream's buffer; a short write makes the stream bad,
// and a failed stream takes nothing more.
static void put(std::ostream& out, const char* bytes, std::size_t n)
{
    if (out && out.rdbuf()->sputn(bytes, static_cast<std::streamsize>(n)) != static_cast<std::streamsize>(n))
        out.setstate(std::ios::badbit);
}

static void put(std::ostream& out, char c)
{
    if (out && out.rdbuf()->sputc(c) == std::char_traits<char>::eof())
        out.setstate(std::ios::badbit);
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
    // nodup.txt that is list.txt (a link of either kind) is not emptied
    // before it is read
    std::error_code same_file_error;
    if (std::filesystem::equivalent("list.txt", "nodup.txt", same_file_error))
        return 1;
    std::ofstream nodup("nodup.txt", std::ios::binary);
    const bool list_opened = list.is_open();

    std::string line;
    std::vector<field_ref> seen;
    while (std::getline(list, line)) {
        seen.clear();
        // every field ends in a byte of the line, so this cannot overflow
        std::size_t position = 0;
        const char* start = line.data();
        const char* const end = start + line.size();
        // fields written unchanged stand in the line with their separators
        // as they are written, so they go out as one run of bytes
        const char* run = start;
        // the separators are found 64 bytes at a time
        for (std::size_t block = 0; block < line.size(); block += 64) {
            for (std::uint64_t seps = separators(line.data() + block, line.size() - block); seps; seps &= seps - 1) {
                const char* const sep = line.data() + block + std::countr_zero(seps);
                bool repeated = false;
                if (position >= 3) {
                    const std::uint64_t length = static_cast<std::uint64_t>(sep - start);
                    const field_ref field{start, length, field_key(start, length, end)};
                    repeated = std::find(seen.begin(), seen.end(), field) != seen.end();
                    if (!repeated)
                        seen.push_back(field);
                }
                if (repeated) {
                    put(nodup, run, static_cast<std::size_t>(start - run));
                    run = sep;
                }
                position++;
                start = sep + 1;
            }
        }
        // start is past the last separator: the tail is not written
        put(nodup, run, static_cast<std::size_t>(start - run));
        put(nodup, '\n');
    }

    const bool read_failed = list.bad();
    nodup.close();
    list.close();
    return list_opened && !read_failed && !nodup.fail() ? 0 : 1;
}
