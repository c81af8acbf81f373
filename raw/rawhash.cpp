// nodup-rawhash: blank repeated candidate fields of list.txt into nodup.txt,
// moving the files through 64 KiB blocks with no run-time library, finding
// repeats through a small per-record hash table.
//
// The input block is scanned in place for separators, 64 bytes at a time
// (a mask of the separators and NULs of each aligned stretch, whose bits are
// then taken one by one); the field table holds a start and a length for
// each field of the record.  A record ends only at a separator directly
// followed by LF; any other LF is field content.  When the block runs out
// inside a record, the unfinished record moves to the start of the block,
// the next read fills the rest, and the references move with it.  A
// complete record is composed straight into the output block.
//
// Each candidate field is looked up in a table of 256 slots, starting at the
// slot numbered by its first plus its last byte and going upwards.  An empty
// slot means no earlier candidate equals it, and the field takes that slot;
// a slot holding an equal field makes it a repeat.  Equal fields share a
// key and walk the same slots, and slots only ever fill, so the first
// occurrence is always met before any empty slot.  A field that finds every
// slot up to the last one taken by other fields is checked against all the
// earlier candidates instead; its repeats will find the same slots taken.
//
// A failure is never a success: a record too long for the block (or a NUL
// byte, which no list file holds), a failed read, and a failed write of
// the output all end the run with status -1, after what was composed so
// far has been written.
#include "block.hpp"

static const uint64_t field_slots = 64;
static const unsigned hash_slots = 256;
// Output room wanted before a record is composed; a longer record gets the
// whole block, which it always fits, since no record outgrows its input.
static const uint64_t output_room = 8192;
// The outline of every empty field: no length, and the two separators that
// stand at its start and just before it as its first and last byte.
static const uint32_t empty_outline = uint32_t(';') << 16 | uint32_t(';') << 24;

struct field_ref {
    char *start;
    uint64_t length;
};

// The primitives are small and called per field: inlining them all into
// the loops (possible with link-time optimisation) pays.
__attribute__((flatten)) int main()
{
    block_file in, out;
    if (open_block_file(&in, L"list.txt", L"r") != 0)
        exit_process(-1);
    if (open_block_file(&out, L"nodup.txt", L"w") != 0)
        exit_process(-1);

    field_ref field[field_slots];
    fill_bytes(field, 0, sizeof field);
    // Length, first and last byte of each field (empty_outline for an empty one),
    // compared before any other of its bytes; made while scanning, when the
    // bytes are at hand.
    uint32_t outline[field_slots];
    fill_bytes(outline, 0, sizeof outline);
    // a slot holds 1 + the index of its field in the table, 0 when empty
    unsigned char slot[hash_slots];
    fill_bytes(slot, 0, sizeof slot);
    uint64_t field_count = 0;
    char *record = in.cursor;
    char *field_start = in.cursor;
    char *data_end = in.end;
    char *write_pos = out.cursor;
    int32_t status = 0;

    // The aligned stretch being scanned and its hits not yet taken.
    const char *chunk = nullptr;
    uint64_t hits = 0;
    auto scan_from = [&](const char *p) {
        chunk = reinterpret_cast<const char *>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(63));
        hits = byte_or_nul_mask(chunk, ';') & (~uint64_t(0) << (p - chunk));
    };

    // Moves the unfinished record to the base, reads behind it and shifts
    // every reference by the distance moved.  Returns the bytes read: 0 at
    // the end of input, -1 when the read fails or the record fills the block.
    auto refill = [&]() -> int64_t {
        uint64_t kept = static_cast<uint64_t>(data_end - record);
        if (kept == in.capacity)
            return -1;
        copy_bytes(in.base, record, kept);
        DWORD got;
        if (!ReadFile(in.handle, in.base + kept, static_cast<DWORD>(in.capacity - kept), &got,
                      nullptr))
            return -1;
        data_end = in.base + kept + got;
        *data_end = '\0';
        uint64_t distance = static_cast<uint64_t>(record - in.base);
        record = in.base;
        field_start -= distance;
        for (uint64_t i = 0; i < field_count && i < field_slots; i++)
            field[i].start -= distance;
        scan_from(field_start);
        return got;
    };

    scan_from(field_start);
    for (;;) {
        while (hits == 0) {
            chunk += 64;
            hits = byte_or_nul_mask(chunk, ';');
        }
        char *separator = const_cast<char *>(chunk) + __builtin_ctzll(hits);
        hits &= hits - 1;
        if (*separator == '\0') {
            int64_t got = separator == data_end ? refill() : -1;
            if (got <= 0) {
                if (got < 0)
                    status = -1;
                break;
            }
            continue;
        }
        if (field_count < field_slots) {
            uint64_t length = static_cast<uint64_t>(separator - field_start);
            field[field_count] = {field_start, length};
            const unsigned char *bytes = reinterpret_cast<const unsigned char *>(field_start);
            outline[field_count] = length == 0 ? empty_outline
                                               : static_cast<uint32_t>(length) | uint32_t(bytes[0]) << 16 |
                                                     uint32_t(bytes[length - 1]) << 24;
        }
        field_count++;
        field_start = separator + 1;
        // the byte after a separator decides whether the record ends there
        if (field_start == data_end) {
            int64_t got = refill();
            if (got <= 0) {
                if (got < 0)
                    status = -1;
                break;
            }
        }
        if (*field_start != '\n')
            continue;
        field_start++;

        uint64_t room = static_cast<uint64_t>(out.end - write_pos);
        uint64_t length = static_cast<uint64_t>(field_start - record);
        if (room < output_room || room < length) {
            out.cursor = write_pos;
            if (flush_block_file(&out) != 0)
                status = -1;
            write_pos = out.cursor;
        }
        // Which of the judged fields are blanked, one bit each.
        uint64_t blanked = 0;
        uint64_t judged = field_count < field_slots ? field_count : field_slots;
        for (uint64_t i = 3; i < judged; i++) {
            const uint32_t o = outline[i];
            const field_ref f = field[i];
            bool repeat = false;
            unsigned k = ((o >> 16) + (o >> 24)) & 0xFF;
            for (; k < hash_slots; k++) {
                unsigned other = slot[k];
                if (other == 0) {
                    slot[k] = static_cast<unsigned char>(i + 1);
                    break;
                }
                other--;
                if (outline[other] == o && compare_bytes(field[other].start, f.start, f.length) == 0) {
                    repeat = true;
                    break;
                }
            }
            for (uint64_t j = 3; k == hash_slots && j < i && !repeat; j++)
                repeat = outline[j] == o && compare_bytes(field[j].start, f.start, f.length) == 0;
            // an empty field is written empty either way
            blanked |= uint64_t(repeat && f.length > 0) << i;
        }
        // The output is the record without the bytes of its blanked
        // fields: the bytes kept between them, separators and the LF
        // included, go out in one copy each.  Fields beyond the table pass
        // through unjudged.
        char *kept_from = record;
        for (; blanked; blanked &= blanked - 1) {
            const field_ref f = field[__builtin_ctzll(blanked)];
            uint64_t kept = static_cast<uint64_t>(f.start - kept_from);
            copy_bytes(write_pos, kept_from, kept);
            write_pos += kept;
            kept_from = f.start + f.length;
        }
        uint64_t kept = static_cast<uint64_t>(field_start - kept_from);
        copy_bytes(write_pos, kept_from, kept);
        write_pos += kept;
        out.cursor = write_pos;
        fill_bytes(field, 0, sizeof field);
        fill_bytes(slot, 0, sizeof slot);
        field_count = 0;
        record = field_start;
    }

    out.cursor = write_pos;
    if (flush_block_file(&out) != 0)
        status = -1;
    exit_process(status);
}
