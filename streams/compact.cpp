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
#include <fcntl.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#ifdef _WIN32
// not in the C run-time there
static void *memrchr(const void *s, int c, std::size_t n)
{
    const unsigned char *p = static_cast<const unsigned char *>(s) + n;
    while (n-- > 0)
        if (*--p == static_cast<unsigned char>(c))
            return const_cast<unsigned char *>(p);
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

static std::uint64_t load(const char *at, const char *limit)
{
    std::uint64_t word = 0;
    std::memcpy(&word, at, limit - at >= 8 ? 8 : limit - at);
    return word;
}

// The high bit of each byte of x that is zero, and no other bit (no carry
// crosses from one byte into the next).
static std::uint64_t zero_bytes(std::uint64_t x)
{
    return ~(((x & low7) + low7) | x | low7);
}

// The first separator at or after at; there is one before the record end.
static char *next_separator(char *at, const char *limit)
{
    for (;; at += 8)
        if (std::uint64_t found = zero_bytes(load(at, limit) ^ ';' * ones))
            return at + std::countr_zero(found) / 8;
}

int main()
{
    static char line[line_size];
    const char *const limit = line + line_size;
    // a descriptor 0-2 that came closed gets /dev/null, so that no file
    // opened here becomes standard error and takes what is written there
    // (Windows' C run-time holds 0-2 taken when they come without a handle)
#ifndef _WIN32
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0)
            open("/dev/null", O_RDWR);
#endif
    std::ifstream in("list.txt", std::ios::binary);
    // nodup.txt that is list.txt (a link of either kind) is not emptied
    // before it is read
    std::error_code same_file_error;
    if (std::filesystem::equivalent("list.txt", "nodup.txt", same_file_error))
        return 1;
    std::ofstream out("nodup.txt", std::ios::binary);
    std::ios::sync_with_stdio(false);

    while (in.getline(line, line_size)) {
        char *end = line + std::strlen(line);

        char *p = line;
        for (int seps = 0; p && seps < 3; seps++)
            if ((p = static_cast<char *>(std::memchr(p, ';', end - p))))
                p++;

        if (p) {
            // the fields end at the last separator; whatever follows is the tail
            char *tail = static_cast<char *>(memrchr(p - 1, ';', end - (p - 1))) + 1;
            const std::size_t tail_size = end - tail;
            end = tail;

            for (;;) {
                while (p < end && *p == ';')
                    p++;
                if (p == end)
                    break;

                // Mark every later field equal to the current one.  Only a
                // field that starts with the current field's first byte can
                // be equal, and eight bytes at a time show which do: they
                // follow a separator and hold that byte.
                const char *field = p;
                const char *field_end = next_separator(p, limit);
                const std::uint64_t first = static_cast<unsigned char>(*field) * ones;
                char *first_mark = nullptr;
                std::uint64_t carry = 0x80; // the byte after field_end starts a field
                for (char *base = const_cast<char *>(field_end) + 1; base < end; base += 8) {
                    const std::uint64_t word = load(base, limit);
                    const std::uint64_t seps = zero_bytes(word ^ ';' * ones);
                    std::uint64_t starts = (seps << 8 | carry) & zero_bytes(word ^ first);
                    carry = seps >> 56;
                    for (; starts; starts &= starts - 1) {
                        char *q = base + std::countr_zero(starts) / 8;
                        if (q >= end)
                            break;
                        // stops at the separator of the field at q at the latest
                        const char *f = field, *r = q;
                        while (f < field_end && *f == *r)
                            f++, r++;
                        if (f == field_end && *r == ';') {
                            *q = '\0';
                            if (!first_mark)
                                first_mark = q;
                        }
                    }
                }
                p = const_cast<char *>(field_end) + 1;

                // squeeze every marked field down to its separator
                if (first_mark) {
                    char *w = first_mark, *r = first_mark;
                    while (r < end) {
                        r = next_separator(r, limit);
                        char *stop = static_cast<char *>(std::memchr(r, '\0', end - r));
                        if (!stop)
                            stop = end;
                        std::memmove(w, r, stop - r);
                        w += stop - r;
                        r = stop;
                    }
                    end = w;
                }
            }
            std::memmove(end, tail, tail_size);
            end += tail_size;
        }

        *end++ = '\n';
        const std::streamsize size = end - line;
        if (out && out.rdbuf()->sputn(line, size) != size)
            out.setstate(std::ios::badbit);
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
