// nodup-fixedtable and nodup-fixedtable-guarded: blank repeated candidate
// fields of list.txt into nodup.txt through a static table of 45 slots,
// reading and writing in text mode.
//
// A slot is a start and a length that includes the field's separator, so
// equal lengths and bytes mean equal contents; a repeat is replaced by the
// blank slot, which refers to a constant ";".  The table is never cleared:
// a blank slot stays blank until a later record has a field at its place.
// A slot that still refers into the line on behalf of an earlier, longer
// record is made empty instead, as if never filled, because those bytes are
// no longer that field's and the line may have moved since.
//
// The guarded build (SKIP_EMPTY_SOURCE) never takes an empty slot as the
// source of a comparison.  The plain build compares it like any other slot,
// so every empty slot after the first one at a candidate place turns blank.
//
// Fields after the 45th are written unchanged after the table's slots; the
// tail after the last separator is dropped.
#include "text_stream.hpp"

#include <fcntl.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ios>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#ifdef SKIP_EMPTY_SOURCE
static constexpr bool skip_empty_source = true;
#else
static constexpr bool skip_empty_source = false;
#endif

static const int slot_count = 45;
static const int first_candidate = 3;
static const int key_count = 48; // slot_count in whole groups of four

struct Slot {
    const char *start;
    std::uint64_t length;
};

static const char blank_text[] = ";";
static const Slot blank = {blank_text, 1};
static const Slot empty = {blank_text, 0}; // a valid address, though nothing is read

static Slot table[slot_count];

// The low bits of the length, the first byte and the byte before the
// separator: equal slots have equal keys, so most unequal pairs are told
// apart without touching their bytes.
static std::uint32_t key_of(const Slot &slot)
{
    if (slot.length == 0)
        return 0;
    const auto *bytes = reinterpret_cast<const unsigned char *>(slot.start);
    std::uint32_t before_separator = slot.length >= 2 ? bytes[slot.length - 2] : 0;
    return static_cast<std::uint32_t>(slot.length) << 16 | std::uint32_t{bytes[0]} << 8 |
           before_separator;
}

// Bit j is set for every slot j after slot i whose key equals slot i's; the
// keys of all later slots are tested at once, without a branch per slot.
static std::uint64_t same_keys(const std::uint32_t *key, int i)
{
    std::uint64_t same = 0;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi32(static_cast<int>(key[i]));
    for (int group = (i + 1) / 4; group < key_count / 4; group++) {
        const __m128i keys = _mm_load_si128(reinterpret_cast<const __m128i *>(key + 4 * group));
        const int equal = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(keys, wanted)));
        same |= std::uint64_t(static_cast<unsigned>(equal)) << (4 * group);
    }
#else
    for (int j = i + 1; j < slot_count; j++)
        same |= std::uint64_t{key[j] == key[i]} << j;
#endif
    return same & (~std::uint64_t{0} << (i + 1)) & ((std::uint64_t{1} << slot_count) - 1);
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
    std::ios::sync_with_stdio(false);
    platform::text_ifstream in("list.txt");
    // nodup.txt that is list.txt (a link of either kind) is not emptied
    // before it is read
    std::error_code same_file_error;
    if (std::filesystem::equivalent("list.txt", "nodup.txt", same_file_error))
        return -1;
    platform::text_ofstream out("nodup.txt");
    if (!in.is_open()) {
        out.close();
        return -1;
    }

    for (Slot &slot : table)
        slot = empty;
    const std::uint32_t blank_key = key_of(blank);
    std::streambuf *sink = out.rdbuf();
    std::string line;
    while (std::getline(in, line)) {
        const char *record = line.data();
        const std::size_t length = line.size();
        std::size_t pos = 0;
        int field_count = 0;
        while (pos < length && field_count < slot_count) {
            const void *sep = std::memchr(record + pos, ';', length - pos);
            if (!sep)
                break;
            std::size_t end = static_cast<std::size_t>(static_cast<const char *>(sep) - record) + 1;
            table[field_count++] = {record + pos, end - pos};
            pos = end;
        }
        for (int k = field_count; k < slot_count; k++)
            if (table[k].start != blank_text)
                table[k] = empty;

        std::size_t extra_length = 0;
        if (field_count == slot_count && pos < length) {
            std::size_t last = line.rfind(';');
            if (last != std::string::npos && last >= pos)
                extra_length = last + 1 - pos;
        }

        alignas(16) std::uint32_t key[key_count] = {};
        for (int k = first_candidate; k < slot_count; k++)
            key[k] = key_of(table[k]);
        for (int i = first_candidate; i < slot_count - 1; i++) {
            const Slot source = table[i];
            if (skip_empty_source && source.length == 0)
                continue;
            for (std::uint64_t same = same_keys(key, i); same; same &= same - 1) {
                const int j = std::countr_zero(same);
                if (table[j].length == source.length &&
                    std::memcmp(table[j].start, source.start, source.length) == 0) {
                    table[j] = blank;
                    key[j] = blank_key;
                }
            }
        }

        // once a write has failed, later ones are dropped
        if (!out)
            continue;
        std::uint64_t written = 0, wanted = extra_length + 1;
        for (const Slot &slot : table) {
            written += static_cast<std::uint64_t>(
                sink->sputn(slot.start, static_cast<std::streamsize>(slot.length)));
            wanted += slot.length;
        }
        if (extra_length)
            written += static_cast<std::uint64_t>(
                sink->sputn(record + pos, static_cast<std::streamsize>(extra_length)));
        if (sink->sputc('\n') != std::char_traits<char>::eof())
            written++;
        if (written != wanted)
            out.setstate(std::ios::badbit);
    }

    int status = in.bad() ? -1 : 0;
    out.close();
    if (out.fail())
        status = -1;
    in.close();
    return status;
}
