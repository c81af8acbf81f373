// The scan, refill and compose loop of the raw block tools, which differ
// only in how they tell that a candidate field repeats an earlier one.
//
// The input block is scanned in place for separators, 64 bytes at a time
// (a mask of the separators and NULs of each aligned stretch, whose bits are
// then taken one by one); the field table holds a start and a length for
// each field of the record.  A record ends only at a separator directly
// followed by LF; any other LF is field content.  When the block runs out
// inside a record, the unfinished record moves to the start of the block,
// the next read fills the rest, and the references move with it.  The
// repeat test sees each candidate field as its separator is found, and the
// whole record once it is complete (its bytes just scanned, so in the
// cache); then the record is composed straight into the output block.
//
// A failure is never a success: a record too long for the block (or a NUL
// byte, which no list file holds), a failed read, and a failed write of
// the output all end the run with status -1, after what was composed so
// far has been written.
#pragma once

#include "block.hpp"

// The fields of a record that are judged; later ones pass unchanged.
const uint64_t field_slots = 64;
// Bytes that compares may read past a field.
const uint64_t slack = 32;
// Bytes that the copies of a record may read and write past it.
const uint64_t wide_slack = 64;

struct field_ref {
    char *start;
    uint64_t length;
};

// The key of a candidate field: its length (below 65536, as the field lies
// in the block), its first and its last byte.  Equal fields have equal keys,
// and no key is 0.  For an empty field the two bytes read are its own
// separator and the one before it, which a candidate always has: the same
// key for every empty field, with no branch.  The last byte is reached from
// the byte before the field, so that no address outside the block is ever
// formed (start + length - 1 would be start + SIZE_MAX for an empty field).
inline uint32_t field_key(const char *start, uint64_t length)
{
    const unsigned char *first = reinterpret_cast<const unsigned char *>(start);
    const unsigned char *last = first - 1 + length;
    return static_cast<uint32_t>(length) | uint32_t(*first) << 16 | uint32_t(*last) << 24;
}

// Whether the field f can be compared in one 32-byte step: it is short and
// 32 bytes from its start lie in the block that ends at limit (an earlier
// field starts lower, so its 32 bytes lie there too).
inline bool fits_one_step(field_ref f, const char *limit)
{
    return f.length <= slack && f.start + slack <= limit;
}

// The whole run of a tool, from opening the two files to the exit status.
// The repeat test has
//   bool found(field_ref f, uint64_t i, const field_ref *field,
//              const char *record, const char *limit)
// called for every candidate f at position i (3 <= i < field_slots) of a
// record in order, once its entry field[i] is filled and while its bytes
// are at hand, and
//   uint64_t repeats(const field_ref *field, uint64_t count,
//                    const char *record, const char *limit)
// called for every complete record with its first count fields (at most
// field_slots).  A candidate i repeats one of the candidates 3 to i - 1
// (position 3 never does) when found returns true for it, or when repeats
// sets bit i; the test decides which of the two tells.  record is the
// record's first byte and limit one past the input block; a refill moves
// the record, and every field's start with it, between two calls.  The
// field table is read only below the count of fields filled, so it is
// never cleared.
template <class repeat_test>
[[noreturn]] inline void run_records(repeat_test &test)
{
    block_file in, out;
    if (open_block_file(&in, L"list.txt", L"r") != 0)
        exit_process(-1);
    if (open_block_file(&out, L"nodup.txt", L"w") != 0)
        exit_process(-1);
    // the input block holds capacity + 1 bytes
    const char *in_limit = in.base + in.capacity + 1;
    // Output room wanted before a record is composed; a longer record gets
    // the whole block, which it always fits, since no record outgrows its
    // input.
    const uint64_t output_room = 8192;

    field_ref field[field_slots];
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

    scan_from(field_start);
    for (;;) {
        while (hits == 0) {
            chunk += 64;
            hits = byte_or_nul_mask(chunk, ';');
        }
        char *separator = const_cast<char *>(chunk) + __builtin_ctzll(hits);
        hits &= hits - 1;
        if (*separator == '\0') {
            // The byte after a separator decides whether the record ends
            // there: for a separator that was the last byte of the data,
            // it is the first byte the read brings.
            const bool after_separator = field_start == data_end && field_start != record;
            int64_t got = separator == data_end ? refill() : -1;
            if (got <= 0) {
                if (got < 0)
                    status = -1;
                break;
            }
            if (!after_separator || *field_start != '\n')
                continue;
        } else {
            if (field_count < field_slots) {
                const field_ref f = {field_start, static_cast<uint64_t>(separator - field_start)};
                field[field_count] = f;
                if (field_count >= 3)
                    blanked |= uint64_t(test.found(f, field_count, field, record, in_limit)) << field_count;
            }
            field_count++;
            field_start = separator + 1;
            // (at the end of the data this is the NUL there, which the
            // scan meets next)
            if (*field_start != '\n')
                continue;
        }
        field_start++;
        const uint64_t judged = field_count < field_slots ? field_count : field_slots;
        blanked |= test.repeats(field, judged, record, in_limit);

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
        // A run is copied 64 bytes at once with no branch on its length,
        // which is as random as the repeats: most runs are shorter.
        const bool wide = room >= length + wide_slack &&
                          static_cast<uint64_t>(in_limit - field_start) >= wide_slack;
        auto put = [&](const char *from, uint64_t count) {
            if (wide) {
                copy_wide(write_pos, from, wide_slack);
                if (count > wide_slack)
                    copy_wide(write_pos + wide_slack, from + wide_slack, count - wide_slack);
            } else {
                copy_bytes(write_pos, from, count);
            }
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
        field_count = 0;
        record = field_start;
    }

    out.cursor = write_pos;
    if (flush_block_file(&out) != 0)
        status = -1;
    exit_process(status);
}
