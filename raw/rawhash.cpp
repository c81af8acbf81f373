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
// the next read fills the rest, and the references move with it.  Each
// field is judged as soon as its separator is found, while its bytes are at
// hand; a complete record is composed straight into the output block.
//
// Each candidate field is looked up in a table of 256 slots, starting at the
// slot numbered by its first plus its last byte and going upwards.  An empty
// slot means no earlier candidate equals it, and the field takes that slot;
// a slot holding an equal field makes it a repeat.  A slot keeps the
// outline of its field (length, first and last byte) beside its place, so
// only a slot of the same outline costs a look at field bytes.  The slots
// are visited one at a time: a probe reads and writes only the slots it
// visits, most often the home slot alone, so it waits for an earlier
// field's write only when both visit the same slot (a wider look at
// several slots at once would wait for every write to any of them).
// Equal fields share a key and walk the same slots, and slots only ever
// fill (a repeat may take over the slot of the equal field it meets, with
// the same bytes), so the first occurrence is always met before any empty
// slot.  A field that finds every slot up to the last one taken by
// other fields is checked against all the earlier candidates instead; its
// repeats will find the same slots taken.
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
// Bytes that wide copies and compares may touch past a field.
static const uint64_t slack = 32;

struct field_ref {
    char *start;
    uint64_t length;
};

// Length, first and last byte of a candidate field, never 0 (a field is
// shorter than the block, 65536 bytes).  For an empty field the two bytes
// read are its own separator and the one before it, which a candidate
// always has: the same outline for every empty field, with no branch.
static uint32_t outline_of(const char *start, uint64_t length)
{
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(start);
    return static_cast<uint32_t>(length) | uint32_t(bytes[0]) << 16 | uint32_t(bytes[length - 1]) << 24;
}

// The primitives are small and called per field: inlining them all into
// the loops (possible with link-time optimisation) pays.
__attribute__((flatten)) int main()
{
    block_file in, out;
    if (open_block_file(&in, L"list.txt", L"r") != 0)
        exit_process(-1);
    if (open_block_file(&out, L"nodup.txt", L"w") != 0)
        exit_process(-1);
    // the input block holds capacity + 1 bytes
    const char *in_limit = in.base + in.capacity + 1;

    field_ref field[field_slots];
    fill_bytes(field, 0, sizeof field);
    // A slot is empty (0) or holds the outline of a field in its low half
    // and the field's offset from the record's start in its high half: the
    // field's bytes at one add, with no look at the field table in the
    // compare's way, and a refill moves the record whole, offsets intact.
    uint64_t slot[hash_slots];
    fill_bytes(slot, 0, sizeof slot);
    // Which slots the record has written, so that only those are emptied
    // after it: at most two a field (the home slot, then one found
    // further up), for at most field_slots - 3 candidates.
    uint8_t written[2 * field_slots];
    uint64_t written_count = 0;
    uint64_t field_count = 0;
    // which fields of the record are repeats, one bit each
    uint64_t blanked = 0;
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

    // Whether candidate i repeats an earlier one, of which the slot table
    // holds every first occurrence; a first occurrence takes a slot.
    auto is_repeat = [&](uint64_t i) -> bool {
        const field_ref f = field[i];
        const uint32_t o = outline_of(f.start, f.length);
        // Equal outlines mean equal lengths.  A short field is compared in
        // one step when 32 bytes from its start lie in the block (the
        // earlier field starts lower).
        auto short_field = [&] { return f.length <= slack && f.start + slack <= in_limit; };
        auto same = [&](const char *earlier) {
            if (short_field())
                return same_short(earlier, f.start, f.length);
            return compare_bytes(earlier, f.start, f.length) == 0;
        };
        const uint64_t taken = o | static_cast<uint64_t>(f.start - record) << 32;
        // the home slot: the first plus the last byte, modulo 256
        const unsigned home = ((o >> 16) + (o >> 24)) & 0xFF;
        const uint64_t held = slot[home];

        // The usual case: the home slot is empty or holds an equal field.
        // Either way the home slot gets this field (a repeat's bytes are
        // those of the field it replaces, so every later verdict stays the
        // same), a write that waits for nothing, and the verdict is taken
        // with no branch on it.  An empty slot names the field itself, which
        // the compare then meets.
        // (One branch on the whole test, and none on which case it is:
        // that one is as random as the repeats.)
        // The test is one word, 0 only in the usual case: the outline half
        // of a slot is 0 only when the slot is empty, and the product of
        // two numbers below 2^32 cannot overflow, so it is 0 exactly when
        // that half is 0 or equals this outline.  (Flags set one by one
        // were spilled as bytes and read back as words, a load that the
        // byte stores cannot feed, stalling every field.)
        const uint64_t held_outline = static_cast<uint32_t>(held);
        uint64_t unusual = held_outline * (held_outline ^ o) | uint64_t(!short_field());
        asm("" : "+r"(unusual));
        if (unusual == 0) {
            slot[home] = taken;
            written[written_count++] = static_cast<uint8_t>(home);
            // earlier = held != 0 ? the held field : this one, as a
            // conditional move: the compiler made it a branch (as random as
            // the repeats) or a mask kept on the stack (a store and a load
            // in the compare's way).
            const char *earlier = f.start;
            asm("test %[held], %[held]\n\tcmovnz %[other], %[earlier]"
                : [earlier] "+r"(earlier)
                : [held] "r"(held), [other] "r"(record + (held >> 32))
                : "cc");
            if (same_short(earlier, f.start, f.length))
                return held != 0;
            // the same outline but other bytes: the slot is given back
            slot[home] = held;
        }

        // A short field gets here only past a home slot that holds some
        // other field, so its probe starts one slot up.
        for (unsigned k = home + unsigned(short_field()); k < hash_slots; k++) {
            const uint64_t held = slot[k];
            if (held == 0) {
                slot[k] = taken;
                written[written_count++] = static_cast<uint8_t>(k);
                return false;
            }
            if (static_cast<uint32_t>(held) == o && same(record + (held >> 32)))
                return true;
        }
        // every slot from the home slot up is taken by other fields
        for (uint64_t j = 3; j < i; j++)
            if (field[j].length == f.length && same(field[j].start))
                return true;
        return false;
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
            field[field_count] = {field_start, static_cast<uint64_t>(separator - field_start)};
            if (field_count >= 3)
                blanked |= uint64_t(is_repeat(field_count)) << field_count;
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
            room = static_cast<uint64_t>(out.end - write_pos);
        }
        // The record goes out as it came in, less the bytes of its blanked
        // fields: the kept fields between two blanked ones, each with its
        // separator, are one run in the input, copied whole.  A blanked field
        // leaves its separator (an empty one alike), and the fields beyond
        // the table pass unjudged with the LF.  Wide copies need the slack
        // behind the record in both blocks.
        const bool wide = room >= length + slack &&
                          static_cast<uint64_t>(in_limit - field_start) >= slack;
        auto put = [&](const char *from, uint64_t count) {
            if (wide)
                copy_wide(write_pos, from, count);
            else
                copy_bytes(write_pos, from, count);
            write_pos += count;
        };
        const char *from = record;
        for (; blanked; blanked &= blanked - 1) {
            const field_ref f = field[__builtin_ctzll(blanked)];
            put(from, static_cast<uint64_t>(f.start - from));
            from = f.start + f.length;
        }
        put(from, static_cast<uint64_t>(field_start - from));
        out.cursor = write_pos;
        // Every slot that is not empty was written by this record, and the
        // field table is read only below field_count: emptying the written
        // slots leaves both as good as cleared.
        for (uint64_t k = 0; k < written_count; k++)
            slot[written[k]] = 0;
        written_count = 0;
        field_count = 0;
        blanked = 0;
        record = field_start;
    }

    out.cursor = write_pos;
    if (flush_block_file(&out) != 0)
        status = -1;
    exit_process(status);
}
