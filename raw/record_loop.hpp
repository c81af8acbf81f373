// The record scanner and the compose step of the raw block tools, and the
// loop that runs them around a repeat test, the one thing in which the two
// tools differ.
//
// The input block is scanned in place, 64 bytes at a time: the marks of
// each aligned stretch tell where its separators and NULs are and which
// bytes are followed by LF, so a record's end (a separator directly
// followed by LF; any other LF is field content) is found with no look at
// single bytes.  The field table holds where each field of the record
// starts, as an offset from the record's first byte; a field runs up to
// its separator just before the next field's start.  The separators of a
// stretch are taken four or eight at a time, with no branch on how many of
// those there are, which is as random as the field lengths.  When the block
// runs out inside a record, the unfinished record moves to the start of the
// block and the next read fills the rest; the offsets stay as they are.  The repeat test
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

// The record scanner: finds each record of the input block and the starts
// of its fields, refilling the block when a record runs past its data.
struct record_scanner {
    block_file& in;
    // where the fields of the record start, start[0] always 0 (fields_start
    // has 1 + field_slots + 64 entries: taking the separators of a stretch
    // may write up to 64 entries past the last one wanted)
    uint32_t* start;
    // the separators of the record so far
    uint64_t separators = 0;
    char* record;
    char* data_end;
    // The aligned stretch being scanned, its marks, and the first of its
    // bytes not yet taken.  No stretch past the one that holds the NUL at
    // the data end is looked at, so the byte after a stretch, which its
    // marks read, lies at most 64 bytes past the block's last byte, in the
    // same page.
    const char* stretch = nullptr;
    stretch_marks marks = {};
    uint64_t from = 0;

    record_scanner(block_file& file, uint32_t* fields_start)
        : in(file), start(fields_start), record(file.cursor), data_end(file.end)
    {
        start[0] = 0;
        scan_from(record);
    }

    // Goes on scanning at p, in the stretch that holds it.
    void scan_from(const char* p)
    {
        stretch = reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(63));
        marks = marks_of_stretch(stretch, ';');
        from = static_cast<uint64_t>(p - stretch);
    }

    // The separators of the stretch given by the bits of found, in order,
    // one field each.  Only the fields of the table get a start.
    void take(uint64_t found)
    {
        const uint64_t count = static_cast<uint64_t>(__builtin_popcountll(found));
        if (separators < field_slots) {
            uint32_t* to = start + 1 + separators;
            const uint32_t offset = static_cast<uint32_t>(stretch - record) + 1;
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
    }

    // Moves the unfinished record to the base and reads behind it.  Returns
    // the bytes read: 0 at the end of input, -1 when the read fails or the
    // record fills the block.
    int64_t refill()
    {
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
    }

    // The next record, from `record` up to the returned end (one past its
    // LF), with the starts of its first fields in start[] and their count
    // in separators; null at the end of the input, with status -1 when the
    // input cannot go on (a NUL in the data, a failed read, a record that
    // fills the block).
    char* next(int32_t& status)
    {
        for (;;) {
            const uint64_t ahead = ~uint64_t(0) << from;
            const uint64_t nuls = marks.nuls & ahead;
            // the separators before the first NUL
            const uint64_t found = marks.separators & ahead & (_blsi_u64(nuls) - 1);
            const uint64_t ends = found & marks.before_lf;
            if (ends != 0) {
                take(found & _blsmsk_u64(ends));
                return const_cast<char*>(stretch) + _tzcnt_u64(ends) + 2;
            }
            take(found);
            if (nuls == 0) {
                stretch += 64;
                marks = marks_of_stretch(stretch, ';');
                from = 0;
                continue;
            }
            // A NUL: the one at the data end, or one in the data, which no
            // list file holds.
            if (stretch + _tzcnt_u64(nuls) != data_end) {
                status = -1;
                return nullptr;
            }
            const uint64_t kept = static_cast<uint64_t>(data_end - record);
            const int64_t got = refill();
            if (got <= 0) {
                if (got < 0)
                    status = -1;
                return nullptr;
            }
            // A separator that was the last byte of the data ends the
            // record when the read brings an LF first.
            char* brought = record + kept;
            if (kept == 0 || brought[-1] != ';' || brought[0] != '\n') {
                scan_from(brought);
                continue;
            }
            scan_from(brought + 1);
            return brought + 1;
        }
    }

    // Past the record that ends at record_end: the next one starts in the
    // same stretch, or in the next one.
    void move_past(char* record_end)
    {
        separators = 0;
        record = record_end;
        if (record_end - stretch < 64)
            from = static_cast<uint64_t>(record_end - stretch);
        else
            scan_from(record_end);
    }
};

// The compose step: the record from `record` to `record_end` goes out at
// write_pos as it came in, less the bytes of its blanked fields: the kept
// fields between two blanked ones, each with its separator, are one run in
// the input, copied whole.  A blanked field leaves its separator (an empty
// one alike), and the fields beyond the table pass unjudged with the LF.
// Returns the new write position.  `wide`: the slack behind the record in
// both blocks lets a run be copied 64 bytes at once with no branch on its
// length, which is as random as the repeats (most runs are shorter).
inline char* compose(char* write_pos, const char* record, const char* record_end, const uint32_t* start,
                     uint64_t blanked, bool wide)
{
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
    return write_pos;
}

// The whole run of a tool, from opening the two files to the exit status:
// scan a record, judge its fields, compose it into the output block.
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

    uint32_t start[1 + field_slots + 64];
    record_scanner scan(in, start);
    char* write_pos = out.cursor;
    int32_t status = 0;
    while (char* const record_end = scan.next(status)) {
        const char* const record = scan.record;
        const uint64_t judged = scan.separators < field_slots ? scan.separators : field_slots;
        const uint64_t blanked = test.repeats(start, judged, record, in_limit);

        uint64_t room = static_cast<uint64_t>(out.end - write_pos);
        const uint64_t length = static_cast<uint64_t>(record_end - record);
        if (room < output_room || room < length) {
            out.cursor = write_pos;
            if (flush_block_file(&out) != 0)
                status = -1;
            write_pos = out.cursor;
            room = static_cast<uint64_t>(out.end - write_pos);
        }
        const bool wide = room >= length + wide_slack && static_cast<uint64_t>(in_limit - record_end) >= wide_slack;
        write_pos = compose(write_pos, record, record_end, start, blanked, wide);
        out.cursor = write_pos;
        scan.move_past(record_end);
    }

    out.cursor = write_pos;
    if (flush_block_file(&out) != 0)
        status = -1;
    exit_process(status);
}
