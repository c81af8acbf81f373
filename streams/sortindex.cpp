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
#include "family.hpp"

#include <fcntl.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <fstream>
#include <iostream>
#include <vector>

static const std::streamsize line_size = 65536;
static const std::size_t initial_pieces = 256;
// finished records gather in an output block of about this size, which goes
// to the stream in one piece
static const std::size_t block_size = 65536;

// A candidate's entry in the position list is one number: the first six
// bytes of its piece, first byte highest and NUL-padded, above its position
// in the low 16 bits (a record of at most 65535 bytes has at most 65536
// pieces).  Comparing entries as numbers compares those bytes in unsigned
// byte order and, where they agree, the positions, which is the stable
// order.  Entries whose bytes agree are equal pieces when the sixth byte is
// 0, as both pieces are then shorter than six bytes; otherwise the rest of
// the two pieces decides.
static const std::uint64_t key_bits = ~0ull << 16;
static const std::uint64_t sixth_byte = 0xFFull << 16;
static const std::uint64_t position_bits = 0xFFFF;

// The key bits of a piece of size bytes.  The eight-byte load may take
// bytes after the piece, which the mask clears, but stays inside the line
// buffer.
static std::uint64_t key_of(const char* text, std::size_t size, const char* limit)
{
    std::uint64_t bytes = 0;
    if (limit - text >= 8) {
        std::memcpy(&bytes, text, 8);
        if constexpr (std::endian::native == std::endian::little)
            bytes = __builtin_bswap64(bytes);
    } else {
        for (std::size_t i = 0; i < 8; i++)
            bytes = bytes << 8 | (i < size ? static_cast<unsigned char>(text[i]) : 0u);
    }
    // keep the first min(size, 6) bytes; two shifts, as one of 64 is undefined
    const std::size_t drop = 64 - 8 * std::min<std::size_t>(size, 6);
    return bytes & ~0ull << drop / 2 << (drop - drop / 2);
}

// Sorts count distinct entries in place, without branches on their values:
// padded with the greatest number to four or six times a power of two,
// whichever is the less, sorted in fours or sixes by a network of minimum
// and maximum, then merged pairwise, back and forth between the two halves
// of room, and copied back.  Each merge of two sorted halves of half entries
// takes the least of their fronts and the greatest of their backs, half
// times each: the two ends together give every entry once, and no read
// passes the end of a half before its last step (equal entries, the
// padding, go to the front from the first half and to the back from the
// second, so the two ends agree on which copy they take).
static void sort_entries(std::uint64_t* entries, std::size_t count, std::vector<std::uint64_t>& room)
{
    const std::size_t fours = std::bit_ceil((count + 3) / 4), sixes = std::bit_ceil((count + 5) / 6);
    const std::size_t group = 6 * sixes < 4 * fours ? 6 : 4;
    const std::size_t size = group == 6 ? 6 * sixes : 4 * fours;
    if (room.size() < 2 * size)
        room.resize(2 * size);
    std::uint64_t *from = room.data(), *to = from + size;
    std::copy(entries, entries + count, from);
    std::fill(from + count, from + size, ~0ull);
    // exchanges by a mask, which the compiler leaves without a branch
    auto order_pair = [](std::uint64_t& a, std::uint64_t& b) {
        const std::uint64_t swap = (a ^ b) & (0 - static_cast<std::uint64_t>(b < a));
        a ^= swap;
        b ^= swap;
    };
    static const unsigned char four[][2] = {{0, 1}, {2, 3}, {0, 2}, {1, 3}, {1, 2}};
    static const unsigned char six[][2] = {{0, 5}, {1, 3}, {2, 4}, {1, 2}, {3, 4}, {0, 3},
                                           {2, 5}, {0, 1}, {2, 3}, {4, 5}, {1, 2}, {3, 4}};
    for (std::uint64_t* q = from; q < from + size; q += group) {
        if (group == 6)
            for (const auto& pair : six)
                order_pair(q[pair[0]], q[pair[1]]);
        else
            for (const auto& pair : four)
                order_pair(q[pair[0]], q[pair[1]]);
    }
    for (std::size_t half = group; half < size; half *= 2) {
        for (std::size_t start = 0; start < size; start += 2 * half) {
            const std::uint64_t* const in = from + start;
            std::uint64_t* const merged = to + start;
            std::ptrdiff_t left = 0, right = half, left_back = half - 1, right_back = 2 * half - 1;
            for (std::size_t i = 0; i < half; i++) {
                const bool take_right = in[right] < in[left];
                merged[i] = take_right ? in[right] : in[left];
                right += take_right;
                left += !take_right;
                const bool take_left = in[right_back] < in[left_back];
                merged[2 * half - 1 - i] = take_left ? in[left_back] : in[right_back];
                left_back -= take_left;
                right_back -= !take_left;
            }
        }
        std::swap(from, to);
    }
    std::copy(from, from + count, entries);
}

// Copies size bytes to a block with room for 15 bytes more, sixteen at a
// time while the loads stay inside the line buffer.
static char* put(char* to, const char* from, std::size_t size, const char* limit)
{
    if (static_cast<std::size_t>(limit - from) < size + 16) {
        std::memcpy(to, from, size);
        return to + size;
    }
    for (std::size_t i = 0; i < size; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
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
    static char line[line_size];
    static char block[block_size + line_size + 16];
    // a descriptor 0-2 that came closed gets /dev/null, so that no file
    // opened here becomes standard error and takes what is written there
    // (Windows' C run-time holds 0-2 taken when they come without a handle)
#ifndef _WIN32
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0)
            open("/dev/null", O_RDWR);
#endif
    const char* const limit = line + line_size;
    std::ifstream in("list.txt", std::ios::binary);
    // nodup.txt that is list.txt is not emptied before it is read
    if (family::output_is_input())
        return 1;
    std::ofstream out("nodup.txt", std::ios::binary);
    std::ios::sync_with_stdio(false);

    // the three arrays have room for this many pieces and are used from
    // their starts; they grow together when a record has more
    std::vector<const char*> piece(initial_pieces);
    std::vector<std::uint64_t> order(initial_pieces);
    std::vector<unsigned char> repeat(initial_pieces);
    // the leading positions are never sorted, so they are set once
    for (std::uint64_t p = 0; p < 3; p++)
        order[p] = p;
    std::vector<std::uint64_t> sort_room;
    std::size_t used = 0;

    auto size_of = [&](std::uint64_t p) { return static_cast<std::size_t>(piece[p + 1] - 1 - piece[p]); };
    // the byte order of the pieces at positions a and b, whose first six
    // bytes agree
    auto compare = [&](std::uint64_t a, std::uint64_t b) {
        const std::size_t size_a = size_of(a), size_b = size_of(b);
        const int bytes = std::memcmp(piece[a] + 6, piece[b] + 6, std::min(size_a, size_b) - 6);
        return bytes ? bytes : size_a < size_b ? -1 : size_a > size_b;
    };

    // Flags every candidate that equals the one before it in the sorted
    // order, which makes it a repeat when equal pieces stand together.  They
    // do unless two pieces whose first six bytes agree are out of order;
    // that is found on the way, and the result is then false.  There is no
    // branch unless the first six bytes agree and are not all of the pieces.
    auto mark = [&](std::size_t n) {
        bool in_order = true;
        for (std::size_t j = 4; j < n; j++) {
            const std::uint64_t entry = order[j], before = order[j - 1];
            const std::uint64_t differ = (entry ^ before) & key_bits;
            repeat[entry & position_bits] = !differ;
            if ((differ | !(entry & sixth_byte)) == 0) {
                const int order_of = compare(before & position_bits, entry & position_bits);
                in_order = in_order && order_of <= 0;
                repeat[entry & position_bits] = order_of == 0;
            }
        }
        return in_order;
    };
    // sorts each run of candidates whose first six bytes agree, which are
    // in record order, stably by the rest of their bytes
    auto settle = [&](std::size_t n) {
        for (std::size_t first = 3, last; first < n; first = last) {
            for (last = first + 1; last < n && !((order[last] ^ order[first]) & key_bits); last++)
                ;
            for (std::size_t i = first + 1; i < last && (order[first] & sixth_byte); i++) {
                const std::uint64_t entry = order[i];
                std::size_t k = i;
                for (; k > first && compare(entry & position_bits, order[k - 1] & position_bits) < 0; k--)
                    order[k] = order[k - 1];
                order[k] = entry;
            }
        }
    };

    while (in.getline(line, line_size)) {
        // the LF is counted when it was taken, which is when the input did
        // not end first
        char* end = line + in.gcount() - !in.eof();

        // the separators and a NUL, thirty-two bytes at a time; the last
        // loads take bytes after the record, which the mask leaves out, but
        // none after the line buffer, as its size is a multiple of 32
        piece[0] = line;
        std::size_t n = 1;
        auto mask_of = [](const char* at, char byte) {
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)),
                          high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16));
            const __m128i wanted = _mm_set1_epi8(byte);
            return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(low, wanted))) |
                   static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(high, wanted))) << 16;
        };
        for (char* at = line; at < end; at += 32) {
            if (piece.size() - n <= 32)
                piece.resize(2 * piece.size());
            std::uint32_t seps = mask_of(at, ';'), nuls = mask_of(at, 0);
            if (end - at < 32) {
                const std::uint32_t inside = (1u << (end - at)) - 1;
                seps &= inside;
                nuls &= inside;
            }
            if (nuls) {
                seps &= (nuls & -nuls) - 1;
                end = at + std::countr_zero(nuls);
            }
            for (; seps; seps &= seps - 1)
                piece[n++] = at + std::countr_zero(seps) + 1;
        }
        // one start more than there are pieces: every piece ends at the byte
        // before the next one starts
        piece[n] = end + 1;
        if (order.size() < n) {
            order.resize(piece.size());
            repeat.resize(piece.size());
        }

        if (n > 3) {
            for (std::uint64_t p = 3; p < n; p++)
                order[p] = key_of(piece[p], size_of(p), limit) | p;
            sort_entries(order.data() + 3, n - 3, sort_room);
        }

        std::memset(repeat.data(), 0, n);
        // seldom more than one round: the runs settled, the marks made anew
        while (n > 4 && !mark(n)) {
            settle(n);
            std::memset(repeat.data(), 0, n);
        }

        // the record without the bytes of the blanked pieces; the byte after
        // the tail becomes the line end, so that every piece is written with
        // the byte that ends it, a blanked one with that byte alone
        *end = '\n';
        const std::size_t leading = std::min<std::size_t>(n, 3);
        char* w = put(block + used, line, piece[leading] - line, limit);
        for (std::size_t p = leading; p < n; p++) {
            // a blanked piece skips to its last byte, without a branch
            const std::size_t size = piece[p + 1] - piece[p];
            const std::size_t skip = (size - 1) & (0 - static_cast<std::size_t>(repeat[p]));
            w = put(w, piece[p] + skip, size - skip, limit);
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
