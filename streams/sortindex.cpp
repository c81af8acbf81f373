// nodup-sortindex: blank repeated candidate pieces of list.txt into nodup.txt
// by sorting their positions.
//
// A record is read into a fixed line buffer and taken apart into its
// pieces, each known by its start: its fields and then its tail, which ends
// at the record's first NUL and counts as one more piece.  The positions
// from 3 on are sorted stably by the bytes of their pieces, so equal pieces
// form runs headed by the one that stands first in the record; every other
// member of a run is flagged and written as nothing.  The tail is written
// back after the last separator.
#include <fcntl.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <vector>

static const std::streamsize line_size = 65536;
static const std::size_t initial_pieces = 256;
// below this many candidates an insertion sort beats a merge sort
static const std::uint64_t insertion_limit = 128;

// The first eight bytes of a piece as one number, first byte highest and
// NUL-padded, so that comparing numbers compares those bytes in unsigned
// byte order.  Equal numbers with a non-zero last byte leave the rest of
// both pieces to compare.  The eight-byte load may take bytes after the
// piece, which the mask clears, but stays inside the line buffer.
static std::uint64_t prefix_of(const char *text, std::size_t size, const char *limit)
{
    std::uint64_t key = 0;
    if (limit - text >= 8) {
        std::memcpy(&key, text, 8);
        if constexpr (std::endian::native == std::endian::little)
            key = __builtin_bswap64(key);
        // keep the first min(size, 8) bytes; two shifts, as one of 64 is undefined
        const std::size_t drop = 64 - 8 * std::min<std::size_t>(size, 8);
        return key & ~0ull << drop / 2 << (drop - drop / 2);
    }
    for (std::size_t i = 0; i < 8; i++)
        key = key << 8 | (i < size ? static_cast<unsigned char>(text[i]) : 0u);
    return key;
}

// The byte order of the pieces [a, a_end) and [b, b_end), the bytes taken
// as unsigned, when their first eight bytes are equal: eight bytes at a time
// as prefix numbers, then byte by byte.  Kept out of line, so that the sort's
// loop, which seldom needs it, stays small.
[[gnu::noinline]] static int compare_rest(const char *a, const char *a_end, const char *b,
                                          const char *b_end, const char *limit)
{
    const std::size_t size_a = a_end - a, size_b = b_end - b, common = std::min(size_a, size_b);
    std::size_t i = 8;
    for (; i + 8 <= common; i += 8) {
        const std::uint64_t x = prefix_of(a + i, 8, limit), y = prefix_of(b + i, 8, limit);
        if (x != y)
            return x < y ? -1 : 1;
    }
    for (; i < common; i++)
        if (a[i] != b[i])
            return static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
    return size_a < size_b ? -1 : size_a > size_b;
}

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
    static char line[line_size];
    // a descriptor 0-2 that came closed gets /dev/null, so that no file
    // opened here becomes standard error and takes what is written there
    // (Windows' C run-time holds 0-2 taken when they come without a handle)
#ifndef _WIN32
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0)
            open("/dev/null", O_RDWR);
#endif
    const char *const limit = line + line_size;
    std::ifstream in("list.txt", std::ios::binary);
    // nodup.txt that is list.txt (a link of either kind) is not emptied
    // before it is read
    std::error_code same_file_error;
    if (std::filesystem::equivalent("list.txt", "nodup.txt", same_file_error))
        return 1;
    std::ofstream out("nodup.txt", std::ios::binary);
    std::ios::sync_with_stdio(false);

    std::vector<char *> piece;
    std::vector<std::uint64_t> order;
    std::vector<unsigned char> repeat;
    // the prefix number of each candidate piece, by position: most
    // comparisons of the sort are settled by these alone
    std::vector<std::uint64_t> prefix;
    piece.reserve(initial_pieces);
    order.reserve(initial_pieces);
    repeat.reserve(initial_pieces);
    prefix.reserve(initial_pieces);

    // the byte order of the pieces at positions a and b when their prefix
    // numbers are equal and hold no NUL; a piece ends at the byte before the
    // next one starts (the table has one start more than there are pieces)
    auto compare = [&](std::uint64_t a, std::uint64_t b) {
        return compare_rest(piece[a], piece[a + 1] - 1, piece[b], piece[b + 1] - 1, limit);
    };
    auto less = [&](std::uint64_t a, std::uint64_t b) {
        if (prefix[a] != prefix[b])
            return prefix[a] < prefix[b];
        return (prefix[a] & 0xFF) && compare(a, b) < 0;
    };
    auto same = [&](std::uint64_t a, std::uint64_t b) {
        return prefix[a] == prefix[b] &&
               (!(prefix[a] & 0xFF) || compare(a, b) == 0);
    };

    while (in.getline(line, line_size)) {
        const std::size_t length = std::strlen(line);
        char *const end = line + length;

        piece.clear();
        piece.push_back(line);
        // the separators, sixteen bytes at a time; the bytes stay as they are,
        // as every piece's size is known from the next start
        auto piece_ends_at = [&](char *sep) { piece.push_back(sep + 1); };
        char *at = line;
        for (; end - at >= 16; at += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
            auto seps = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(';'))));
            for (; seps; seps &= seps - 1)
                piece_ends_at(at + std::countr_zero(seps));
        }
        for (; at < end; at++)
            if (*at == ';')
                piece_ends_at(at);
        const std::uint64_t n = piece.size();
        piece.push_back(end + 1);
        order.resize(n);
        std::iota(order.begin(), order.end(), std::uint64_t{0});

        if (n > 3) {
            prefix.resize(n);
            for (std::uint64_t p = 3; p < n; p++)
                prefix[p] = prefix_of(piece[p], piece[p + 1] - 1 - piece[p], limit);
            std::uint64_t *first = order.data() + 3, *last = order.data() + n;
            if (n - 3 <= insertion_limit) {
                // each position goes after every earlier one whose piece is
                // not greater, which keeps equal pieces in record order; the
                // scan back stops at position 2 at the latest, given the
                // least prefix number, as no piece is less than the empty one
                prefix[2] = 0;
                for (std::uint64_t *i = first + 1; i < last; i++) {
                    const std::uint64_t pos = *i, key = prefix[pos];
                    std::uint64_t *k = i;
                    for (;; k--) {
                        const std::uint64_t before = prefix[k[-1]];
                        if (key > before || (key == before && !less(pos, k[-1])))
                            break;
                        *k = k[-1];
                    }
                    *k = pos;
                }
            } else {
                std::stable_sort(first, last, less);
            }
        }

        repeat.assign(n, 0);
        if (n > 4) {
            std::uint64_t head = order[3];
            for (std::uint64_t j = 4; j < n; j++) {
                if (same(order[j], head))
                    repeat[order[j]] = 1;
                else
                    head = order[j];
            }
        }

        // compose the output over the record: it is the record without the
        // bytes of the blanked pieces, so it never gets ahead of what is
        // still to be copied
        char *w = line;
        const char *kept = line;
        for (std::uint64_t p = 3; p < n; p++) {
            if (repeat[p]) {
                std::memmove(w, kept, piece[p] - kept);
                w += piece[p] - kept;
                kept = piece[p + 1] - 1;
            }
        }
        std::memmove(w, kept, end - kept);
        w += end - kept;
        *w++ = '\n';
        put_record(out, line, w - line);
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
