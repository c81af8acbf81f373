// Block files and byte primitives shared by the raw block tools, which link
// no run-time library and so carry these themselves.
#pragma once

#include <stdint.h>

#include "win32.hpp"

// A file handle joined to one block of memory.  Read side: cursor is the
// start of the unread data (the base at first) and end is one past the last
// valid byte.  Write side: cursor is where the next output byte goes and end
// is one past the last usable byte.  The byte at end is always NUL, which
// is why the block has one byte more than its capacity.
struct block_file {
    char* cursor;
    char* end;
    char* base;
    uint64_t capacity;
    HANDLE handle;
};

const uint64_t block_capacity = 65536;

// Mode "r..." opens the read side on an existing file; any other mode
// creates or empties the file for the write side.  0 on success, -1 when
// the block cannot be had or the file cannot be opened.
int32_t open_block_file(block_file* file, const wchar_t* name, const wchar_t* mode);

// Writes the bytes from base to cursor and sets cursor back to base.
// 0 when the write succeeded, -1 when it failed.
int32_t flush_block_file(block_file* file);

[[noreturn]] void exit_process(int32_t status);

// 0 when equal, else the first differing byte of a minus that of b, both
// taken as unsigned.
int64_t compare_bytes(const void* a, const void* b, uint64_t count);

// Forwards, one byte after the other: safe for overlap only when
// destination lies below source.
void* copy_bytes(void* destination, const void* source, uint64_t count);

// Correct for overlapping ranges in either direction.
void* move_bytes(void* destination, const void* source, uint64_t count);

void* fill_bytes(void* destination, int value, uint64_t count);

// First byte at or after string that equals value or is NUL.
char* find_byte_or_nul(const char* string, int value);

// First byte equal to value before the NUL terminator, or null.
char* find_byte(const char* string, int value);

// The marks of the 64 bytes at stretch, an address that is a multiple of 64,
// one bit per byte, bit k for byte k: where the separators are, where the
// NULs are, and which bytes are followed by LF.  The last of these looks at
// the byte after the stretch too, which is mapped wherever the stretch is unless
// the stretch ends its page and the next page is not mapped.
struct stretch_marks {
    uint64_t separators;
    uint64_t nuls;
    uint64_t before_lf;
};
stretch_marks marks_of_stretch(const char* stretch, int separator);

// Whether the count bytes at a and at b are equal, count at most 32, with
// one 32-byte compare each: it reads 32 bytes at a and at b whatever the
// count, so the caller makes sure that many are there to read.
bool same_short(const void* a, const void* b, uint64_t count);

// The same compare as a mask: bit k set when byte k of the first count
// differs.
uint64_t differ_short(const void* a, const void* b, uint64_t count);

// Copies count bytes forwards in 32-byte steps: it reads and writes up to
// 31 bytes past the two ranges (count rounded up to a multiple of 32), so
// the caller makes sure they are there and that the written ones are free.
// The ranges must not overlap.
void copy_wide(void* destination, const void* source, uint64_t count);
