// The scan, refill and compose loop of the raw block tools, which differ
// only in how they tell that a candidate field repeats an earlier one.
//
// The input block is scanned in place, 64 bytes at a time: the marks of
// each aligned stretch tell where its separators and NULs are and which
// bytes are followed by LF, so a record's end (a separator directly
// followed by LF; any other LF is field content) is found with no look at
// single bytes.  The field table holds where each field of the record
// starts, as an offset from the record's first byte; a field runs up to
// its separator just before the next field's start.  The separators of a
// stretch are taken eight at a time, with no branch on how many of the
// eight there are, which is as random as the field lengths.  When the block runs out inside
// a record, the unfinished record moves to the start of the block and the
// next read fills the rest; the offsets stay as they are.  The repeat test
// sees the whole record once it is complete (its bytes just scanned, so in
// the cache); then the record is composed straight into the output block.
//
// A failure is never a success: a record too long for the block (or a NUL
// byte, which no list file holds), a failed read, and a failed write of
// the output all end the run with status -1, after what was composed so
// far has been written.
#pragma once

#include <immintrin.h>

#include "block.hpp"

// The fields of a record that are judged; later ones pass unchanged.
const uint64_t field_slots = 64;
// Bytes that compares may read past a field.
const uint64_t slack = 32;
// Bytes that the copies of a record may read and write past it.
const uint64_t wide_slack = 64;

struct field_ref {
    char* start;
    uint64_t length;
};

// Field i of a record whose fields start at the offsets start[] from its
// first byte, record.
inline field_ref field_at(const uint32_t* start, uint64_t i, const char* record)
{
    return {const_cast<char*>(record) + start[i], uint64_t(start[i + 1] - start[i] - 1)};
}

// The whole run of a tool, from opening the two files to the exit status.
// The repeat test has
//   uint64_t repeats(const uint32_t *start, uint64_t count,
//                    const char *record, const char *limit)
// called for every complete record with the starts of its first count
// fields (at most field_slots), start[count] one past the separator of the
// last of them: field i is field_at(start, i, record).  It returns the
// candidates (3 <= i < count) that repeat one of the candidates 3 to i - 1,
// bit i each (position 3 never does).  record is the record's first byte
// and limit one past the input block.
template <class repeat_test> [[noreturn]] inline void run_records(repeat_test& test)
{
    block_file in, out;
    if (open_block_file(&in, L"list.txt", L"r") != 0)
        exit_process(-1);
    if (open_block_file(&out, L"nodup.txt", L"w") != 0)
        exit_process(-1);
    // the input block holds capacity + 1 bytes
    const char* in_limit = in.base + in.capacity + 1;
    // Output room wanted before a record is composed; a longer record gets
    // the whole block, which it always fits, since no record outgrows its
    // input.
    const uint64_t output_room = 8192;

    // Where the fields of the record start, start[0] always 0.  Taking the
    // separators of a stretch may write up to 64 entries past the last one
    // wanted, which is start[field_slots].
    uint32_t start[1 + field_slots + 64];
    start[0] = 0;
    // the separators of the record so far
    uint64_t separators = 0;
    char* record = in.cursor;
    char* data_end = in.end;
    char* write_pos = out.cursor;
    int32_t status = 0;

    // The aligned stretch being scanned, its marks, and the first of its
    // bytes not yet taken.  No stretch past the one that holds the NUL at
    // the data end is looked at, so the byte after a stretch, which its
    // marks read, lies at most 64 bytes past the block's last byte, in the
    // same page.
    const char* chunk = nullptr;
    chunk_marks marks = {};
    uint64_t from = 0;
    auto look_at = [&](const char* p) {
        chunk = reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(63));
        marks = marks_of_chunk(chunk, ';');
        from = static_cast<uint64_t>(p - chunk);
    };

    // The separators of the stretch given by the bits of found, in order,
    // one field each.  Only the fields of the table get a start.
    auto take = [&](uint64_t found) {
        const uint64_t count = static_cast<uint64_t>(__builtin_popcountll(found));
        if (separators < field_slots) {
            uint32_t* to = start + 1 + separators;
            const uint32_t offset = static_cast<uint32_t>(chunk - record) + 1;
            uint64_t left = found;
            // (past the last bit, the count of trailing zeros is 64: the
            // entries written then are never read)
            auto put = [&](uint32_t* at) {
                *at = offset + static_cast<uint32_t>(_tzcnt_u64(left));
                left = _blsr_u64(left);
            };
            // Long fields leave few separators to a stretch, short ones
            // many: four entries for the first, groups of eight for the
            // others.
            if (count <= 4) {
                for (int k = 0; k < 4; k++)
                    put(to + k);
            } else {
                do {  // NOLINT(bugprone-infinite-loop): put clears the bits of left
#pragma GCC unroll 8
                    for (int k = 0; k < 8; k++)
                        put(to + k);
                    to += 8;
                } while (left);
            }
        }
        separators += count;
    };

    // Moves the unfinished record to the base and reads behind it.  Returns
    // the bytes read: 0 at the end of input, -1 when the read fails or the
    // record fills the block.
    auto refill = [&]() -> int64_t {
        uint64_t kept = static_cast<uint64_t>(data_end - record);
        if (kept == in.capacity)
            return -1;
        copy_bytes(in.base, record, kept);
        DWORD got;
        if (!ReadFile(in.handle, in.base + kept, static_cast<DWORD>(in.capacity - kept), &got, nullptr))
            return -1;
        data_end = in.base + kept + got;
        *data_end = '\0';
        record = in.base;
        return got;
    };

    look_at(record);
    for (;;) {
        const uint64_t ahead = ~uint64_t(0) << from;
        const uint64_t nuls = marks.nuls & ahead;
        // the separators before the first NUL
        const uint64_t found = marks.separators & ahead & (_blsi_u64(nuls) - 1);
        const uint64_t ends = found & marks.before_lf;
        // one past the record's LF, once it is complete
        char* record_end;
        if (ends != 0) {
            take(found & _blsmsk_u64(ends));
            record_end = const_cast<char*>(chunk) + _tzcnt_u64(ends) + 2;
        } else {
            take(found);
            if (nuls == 0) {
                chunk += 64;
                marks = marks_of_chunk(chunk, ';');
                from = 0;
                continue;
            }
            // A NUL: the one at the data end, or one in the data, which no
            // list file holds.
            if (chunk + _tzcnt_u64(nuls) != data_end) {
                status = -1;
                break;
            }
            const uint64_t kept = static_cast<uint64_t>(data_end - record);
            const int64_t got = refill();
            if (got <= 0) {
                if (got < 0)
                    status = -1;
                break;
            }
            // A separator that was the last byte of the data ends the
            // record when the read brings an LF first.
            char* brought = record + kept;
            if (kept == 0 || brought[-1] != ';' || brought[0] != '\n') {
                look_at(brought);
                continue;
            }
            record_end = brought + 1;
            look_at(record_end);
        }

        const uint64_t judged = separators < field_slots ? separators : field_slots;
        uint64_t blanked = test.repeats(start, judged, record, in_limit);

        uint64_t room = static_cast<uint64_t>(out.end - write_pos);
        uint64_t length = static_cast<uint64_t>(record_end - record);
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
        const bool wide = room >= length + wide_slack && static_cast<uint64_t>(in_limit - record_end) >= wide_slack;
        auto put = [&](const char* from, uint64_t count) {
            if (wide) {
                copy_wide(write_pos, from, wide_slack);
                if (count > wide_slack)
                    copy_wide(write_pos + wide_slack, from + wide_slack, count - wide_slack);
            } else {
                copy_bytes(write_pos, from, count);
            }
            write_pos += count;
        };
        const char* from_byte = record;
        for (; blanked; blanked &= blanked - 1) {
            const uint64_t i = _tzcnt_u64(blanked);
            put(from_byte, static_cast<uint64_t>(record + start[i] - from_byte));
            // the blanked field's separator
            from_byte = record + start[i + 1] - 1;
        }
        put(from_byte, static_cast<uint64_t>(record_end - from_byte));
        out.cursor = write_pos;
        separators = 0;
        record = record_end;
        // the next record starts in the same stretch, or in the next one
        if (record_end - chunk < 64)
            from = static_cast<uint64_t>(record_end - chunk);
        else
            look_at(record_end);
    }

    out.cursor = write_pos;
    if (flush_block_file(&out) != 0)
        status = -1;
    exit_process(status);
}
