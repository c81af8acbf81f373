// nodup-rawscan: blank repeated candidate fields of list.txt into nodup.txt,
// moving the files through 64 KiB blocks with no run-time library.
//
// The input block is scanned in place for separators; the field table holds
// a start and a length for each field of the record.  A record ends only at
// a separator directly followed by LF; any other LF is field content.  When
// the block runs out inside a record, the unfinished record moves to the
// start of the block, the next read fills the rest, and the references move
// with it.  A complete record is composed straight into the output block,
// each candidate field checked against the earlier ones by a linear scan.
//
// A failure is never a success: a record too long for the block (or a NUL
// byte, which no list file holds), a failed read, and a failed write of
// the output all end the run with status -1, after what was composed so
// far has been written.
#include "block.hpp"

static const uint64_t field_slots = 64;
// Output room wanted before a record is composed; a longer record gets the
// whole block, which it always fits, since no record outgrows its input.
static const uint64_t output_room = 8192;

struct field_ref {
    char *start;
    uint64_t length;
};

int main()
{
    block_file in, out;
    if (open_block_file(&in, L"list.txt", L"r") != 0)
        exit_process(-1);
    if (open_block_file(&out, L"nodup.txt", L"w") != 0)
        exit_process(-1);

    field_ref field[field_slots];
    fill_bytes(field, 0, sizeof field);
    uint64_t field_count = 0;
    char *record = in.cursor;
    char *field_start = in.cursor;
    char *data_end = in.end;
    char *write_pos = out.cursor;
    int32_t status = 0;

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
        return got;
    };

    for (;;) {
        char *separator = find_byte_or_nul(field_start, ';');
        if (*separator == '\0') {
            int64_t got = separator == data_end ? refill() : -1;
            if (got <= 0) {
                if (got < 0)
                    status = -1;
                break;
            }
            continue;
        }
        if (field_count < field_slots)
            field[field_count] = {field_start, static_cast<uint64_t>(separator - field_start)};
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
        uint64_t judged = field_count < field_slots ? field_count : field_slots;
        for (uint64_t i = 0; i < judged; i++) {
            const field_ref f = field[i];
            bool repeat = false;
            for (uint64_t j = 3; j < i && !repeat; j++)
                repeat = field[j].length == f.length &&
                         compare_bytes(field[j].start, f.start, f.length) == 0;
            if (!repeat) {
                copy_bytes(write_pos, f.start, f.length);
                write_pos += f.length;
            }
            *write_pos++ = ';';
        }
        if (field_count > field_slots) {
            // fields beyond the table pass through as they came, separators
            // and all, up to the record's closing separator
            const field_ref last = field[field_slots - 1];
            char *rest = last.start + last.length + 1;
            uint64_t rest_length = static_cast<uint64_t>(field_start - 1 - rest);
            copy_bytes(write_pos, rest, rest_length);
            write_pos += rest_length;
        }
        *write_pos++ = '\n';
        out.cursor = write_pos;
        fill_bytes(field, 0, sizeof field);
        field_count = 0;
        record = field_start;
    }

    out.cursor = write_pos;
    if (flush_block_file(&out) != 0)
        status = -1;
    exit_process(status);
}
