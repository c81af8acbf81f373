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
// A blank slot as a source equals exactly the later slots that hold ";"
// (blank ones, and empty fields), so instead of comparing it with all of
// them, the empty fields after the first blank slot are turned blank at once.
// Slots after the record's fields can only meet each other, so they are
// settled in one pass without comparisons.
//
// Each record goes out as few runs as its slots allow: neighbouring fields
// stand next to each other in the line, a blanked field is written as its
// own separator, and the blank slots after the record's fields as one run.
//
// Fields after the 45th are written unchanged after the table's slots; the
// tail after the last separator is dropped.
#include "family.hpp"
#include "text_stream.hpp"

#include <fcntl.h>

#include <bit>
#include <cstdint>
#include <cstring>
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
static const int key_count = 48;  // slot_count in whole groups of sixteen

struct slot {
    const char* start;
    std::uint64_t length;
};

static const char blank_text[] = ";";
static const slot blank = {blank_text, 1};
static const slot empty = {blank_text, 0};  // a valid address, though nothing is read
// The blank slots after a record's fields go out as one run of these.
static const char blanks[slot_count + 1] = ";;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;";

static slot table[slot_count];

static bool is_blank(const slot& s)
{
    return (s.start == blank_text) & (s.length == 1);
}

// The length, the first byte and the byte before the separator: equal slots
// have equal keys, so most unequal pairs are told apart without touching
// their bytes.
static std::uint16_t field_key(const slot& s)
{
    if (s.length == 0)
        return 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(s.start);
    const std::uint32_t before_separator = s.length >= 2 ? bytes[s.length - 2] : 0;
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(s.length) * 0x9E37u ^ std::uint32_t{bytes[0]} << 8 ^
                                      before_separator);
}

// Bit i is set for every separator among the 64 bytes at p.
static std::uint64_t separators(const char* p)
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
    return bits;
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
    // nodup.txt that is list.txt is not emptied before it is read
    if (family::output_is_input())
        return -1;
    platform::text_ofstream out("nodup.txt");
    if (!in.is_open()) {
        out.close();
        return -1;
    }

    for (slot& s : table)
        s = empty;
    std::streambuf* sink = out.rdbuf();
    std::string line;
    const char* field_end[slot_count];  // the byte after each field's separator
    while (std::getline(in, line)) {
        const char* record = line.data();
        const std::size_t length = line.size();
        std::size_t pos = 0;
        int field_count = 0;
        for (std::size_t stretch = 0; stretch < length && field_count < slot_count; stretch += 64) {
            std::uint64_t seps;
            if (length - stretch >= 64) {
                seps = separators(record + stretch);
            } else {
                alignas(16) char rest[64] = {};
                std::memcpy(rest, record + stretch, length - stretch);
                seps = separators(rest);
            }
            for (; seps && field_count < slot_count; seps &= seps - 1) {
                const std::size_t end = stretch + static_cast<std::size_t>(std::countr_zero(seps)) + 1;
                field_end[field_count] = record + end;
                table[field_count++] = {record + pos, end - pos};
                pos = end;
            }
        }
        // The slots after the record's fields hold none of its fields: each
        // is blank or empty (one that referred into the line for an earlier,
        // longer record is made empty, as if never filled).  Compared among
        // themselves, the first empty one at a candidate place blanks every
        // later empty one, unless empty sources are skipped; compared with
        // the record's fields, they only meet where a slot is blank already.
        int stale_blanks = 0;
        bool empty_seen = false;
        for (int k = field_count; k < slot_count; k++) {
            if (table[k].start != blank_text)
                table[k] = empty;
            if (!skip_empty_source && k >= first_candidate && table[k].length == 0) {
                if (empty_seen)
                    table[k] = blank;
                empty_seen = true;
            }
            stale_blanks += is_blank(table[k]);
        }

        std::size_t extra_length = 0;
        if (field_count == slot_count && pos < length) {
            std::size_t last = line.rfind(';');
            if (last != std::string::npos && last >= pos)
                extra_length = last + 1 - pos;
        }

        // The record's candidates, every one against every later one.  A
        // blanked source could only blank slots that hold ";" already: it is
        // left out here, and its work done after.
        alignas(16) std::uint16_t key[key_count] = {};
        for (int k = first_candidate; k < field_count; k++)
            key[k] = field_key(table[k]);
        std::uint64_t blanked = 0;
        std::uint64_t sources = field_count > first_candidate + 1 ? ((std::uint64_t{1} << (field_count - 1)) - 1) &
                                                                        ~((std::uint64_t{1} << first_candidate) - 1)
                                                                  : 0;
        while (sources) {
            const int i = std::countr_zero(sources);
            const slot source = table[i];
            // (the keys from the first group on, the same groups for every i)
            for (std::uint64_t same = family::same_keys(key, i, field_count, 0) & ~blanked; same; same &= same - 1) {
                const int j = std::countr_zero(same);
                if (table[j].length == source.length && std::memcmp(table[j].start, source.start, source.length) == 0) {
                    table[j] = blank;
                    blanked |= std::uint64_t{1} << j;
                }
            }
            sources &= ~blanked & (sources - 1);
        }
        // Every field after the first blanked one that is empty (";") equals it.
        if (blanked)
            for (int j = std::countr_zero(blanked) + 1; j < field_count; j++)
                if ((table[j].length == 1) & (table[j].start[0] == ';') & (table[j].start != blank_text))
                    table[j] = blank;

        // once a write has failed, later ones are dropped
        if (!out)
            continue;
        // Slots whose bytes stand next to each other go out as one run: the
        // fields of the line, a blanked field as its own separator, and the
        // blank slots after the record's fields.
        std::uint64_t written = 0, wanted = 1;
        auto put = [&](const char* bytes, std::size_t n) {
            if (n)
                written += static_cast<std::uint64_t>(sink->sputn(bytes, static_cast<std::streamsize>(n)));
            wanted += n;
        };
        const char* run = record;
        std::size_t run_length = 0;
        for (int k = 0; k < field_count; k++) {
            const char* const place[2] = {table[k].start, field_end[k] - 1};  // chosen without a branch
            const char* start = place[is_blank(table[k])];
            if (start != run + run_length) {
                put(run, run_length);
                run = start;
                run_length = 0;
            }
            run_length += table[k].length;
        }
        if (stale_blanks) {
            put(run, run_length);
            run = blanks;
            run_length = static_cast<std::size_t>(stale_blanks);
        }
        // the fields after the 45th follow the last slot's bytes in the line
        if (extra_length && run + run_length != record + pos) {
            put(run, run_length);
            run = record + pos;
            run_length = 0;
        }
        put(run, run_length + extra_length);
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
