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

#include <cstdint>
#include <cstring>
#include <ios>
#include <string>

#ifdef SKIP_EMPTY_SOURCE
static constexpr bool skip_empty_source = true;
#else
static constexpr bool skip_empty_source = false;
#endif

static const int slot_count = 45;
static const int first_candidate = 3;

struct Slot {
    const char *start;
    std::uint64_t length;
};

static const char blank_text[] = ";";
static const Slot blank = {blank_text, 1};
static const Slot empty = {blank_text, 0}; // a valid address, though nothing is read

static Slot table[slot_count];

int main()
{
    std::ios::sync_with_stdio(false);
    platform::text_ifstream in("list.txt");
    platform::text_ofstream out("nodup.txt");
    if (!in.is_open()) {
        out.close();
        return -1;
    }

    for (Slot &slot : table)
        slot = empty;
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

        for (int i = first_candidate; i < slot_count - 1; i++) {
            const Slot source = table[i];
            if (skip_empty_source && source.length == 0)
                continue;
            for (int j = i + 1; j < slot_count; j++)
                if (table[j].length == source.length &&
                    std::memcmp(table[j].start, source.start, source.length) == 0)
                    table[j] = blank;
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
