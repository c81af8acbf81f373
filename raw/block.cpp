// Block files and byte primitives of the raw block tools.
#include "block.hpp"

#include <immintrin.h>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/asan_interface.h>
extern "C" void __asan_report_load_n(void* address, uintptr_t size);
extern "C" void __asan_report_store_n(void* address, uintptr_t size);
#endif

namespace {

// Loads of any alignment that may look at bytes of any type.
typedef uint16_t word16 __attribute__((aligned(1), may_alias));
typedef uint32_t word32 __attribute__((aligned(1), may_alias));
typedef uint64_t word64_unaligned __attribute__((aligned(1), may_alias));
typedef uint64_t word64 __attribute__((may_alias));

// The repeated-move and -store instructions are out of AddressSanitizer's
// sight; under it, their ranges are checked here first.
void check_range([[maybe_unused]] const void* start, [[maybe_unused]] uint64_t count, [[maybe_unused]] bool store)
{
#ifdef __SANITIZE_ADDRESS__
    if (void* bad = __asan_region_is_poisoned(const_cast<void*>(start), count)) {
        if (store)
            __asan_report_store_n(bad, 1);
        else
            __asan_report_load_n(bad, 1);
    }
#endif
}

int64_t byte_difference(const unsigned char* a, const unsigned char* b, int64_t index)
{
    return static_cast<int64_t>(a[index]) - static_cast<int64_t>(b[index]);
}

}  // namespace

int32_t open_block_file(block_file* file, const wchar_t* name, const wchar_t* mode)
{
    // the extra byte holds the NUL after a completely full block
    void* block =
        VirtualAllocEx(GetCurrentProcess(), nullptr, block_capacity + 1, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    file->base = static_cast<char*>(block);
    if (!block)
        return -1;
    file->capacity = block_capacity;
    file->cursor = file->base;
    if (mode[0] == L'r') {
        file->handle = CreateFileW(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        file->end = file->base;
    } else {
        file->handle = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        file->end = file->base + file->capacity;
    }
    *file->end = '\0';
    return file->handle == INVALID_HANDLE_VALUE ? -1 : 0;
}

int32_t flush_block_file(block_file* file)
{
    uint64_t length = static_cast<uint64_t>(file->cursor - file->base);
    file->cursor = file->base;
    DWORD written;
    return WriteFile(file->handle, file->base, static_cast<DWORD>(length), &written, nullptr) ? 0 : -1;
}

void exit_process(int32_t status)
{
    ExitProcess(static_cast<UINT>(status));
}

// Both ranges are walked with one negative index up to 0 from their ends,
// 32 bytes per step while that many are left, then at most one step each
// of 16, 8, 4, 2 and 1 bytes.  Every load stays inside the two ranges.  In
// a step that finds a difference, the lowest clear bit of the equality mask
// is the first differing byte.
int64_t compare_bytes(const void* a, const void* b, uint64_t count)
{
    const unsigned char* a_end = static_cast<const unsigned char*>(a) + count;
    const unsigned char* b_end = static_cast<const unsigned char*>(b) + count;
    int64_t i = -static_cast<int64_t>(count);

    for (; i <= -32; i += 32) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a_end + i));
        __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b_end + i));
        uint32_t equal = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, y)));
        if (equal != 0xFFFFFFFFu)
            return byte_difference(a_end, b_end, i + __builtin_ctz(~equal));
    }
    if (i <= -16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a_end + i));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b_end + i));
        uint32_t equal = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
        if (equal != 0xFFFFu)
            return byte_difference(a_end, b_end, i + __builtin_ctz(~equal));
        i += 16;
    }
    if (i <= -8) {
        __m128i x = _mm_cvtsi64_si128(static_cast<long long>(*reinterpret_cast<const word64_unaligned*>(a_end + i)));
        __m128i y = _mm_cvtsi64_si128(static_cast<long long>(*reinterpret_cast<const word64_unaligned*>(b_end + i)));
        uint32_t equal = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFu;
        if (equal != 0xFFu)
            return byte_difference(a_end, b_end, i + __builtin_ctz(~equal));
        i += 8;
    }
    if (i <= -4) {
        __m128i x = _mm_cvtsi32_si128(static_cast<int>(*reinterpret_cast<const word32*>(a_end + i)));
        __m128i y = _mm_cvtsi32_si128(static_cast<int>(*reinterpret_cast<const word32*>(b_end + i)));
        uint32_t equal = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFu;
        if (equal != 0xFu)
            return byte_difference(a_end, b_end, i + __builtin_ctz(~equal));
        i += 4;
    }
    if (i <= -2) {
        uint16_t x = *reinterpret_cast<const word16*>(a_end + i);
        uint16_t y = *reinterpret_cast<const word16*>(b_end + i);
        if (static_cast<uint16_t>(x - y) != 0)
            return byte_difference(a_end, b_end, (x & 0xFF) != (y & 0xFF) ? i : i + 1);
        i += 2;
    }
    if (i <= -1)
        return byte_difference(a_end, b_end, i);
    return 0;
}

void* copy_bytes(void* destination, const void* source, uint64_t count)
{
    check_range(source, count, false);
    check_range(destination, count, true);
    void* d = destination;
    asm volatile("rep movsb" : "+D"(d), "+S"(source), "+c"(count) : : "memory");
    return destination;
}

// A destination that starts inside the source range would overwrite source
// bytes before they are read if copied forwards, so that case runs from the
// last byte down with the direction flag set, and clears it again as the
// calling convention requires.
void* move_bytes(void* destination, const void* source, uint64_t count)
{
    uintptr_t distance = reinterpret_cast<uintptr_t>(destination) - reinterpret_cast<uintptr_t>(source);
    if (distance >= count)
        return copy_bytes(destination, source, count);
    check_range(source, count, false);
    check_range(destination, count, true);
    const char* s = static_cast<const char*>(source) + count - 1;
    char* d = static_cast<char*>(destination) + count - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(count) : : "memory", "cc");
    return destination;
}

void* fill_bytes(void* destination, int value, uint64_t count)
{
    check_range(destination, count, true);
    void* d = destination;
    asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
    return destination;
}

// Looks at 8 bytes per step once the pointer is aligned.  With
// ones = 0x0101010101010101, (w - ones) & ~w has the high bit of a byte set
// where that byte of w is 0, exact for the first such byte in memory order
// (a borrow only travels upwards, past a byte that was 0, so flags above
// the first true hit can be false, and they are never looked at).  The same
// test on x = w ^ (value * ones) flags bytes equal to value.  Words are
// little-endian, so the lowest flag, divided by 8, is the first hit.
//
// The whole aligned word holding the terminator is read, up to 7 bytes past
// it.  An aligned 8-byte read never crosses a page, so it touches no memory
// that is not mapped; AddressSanitizer cannot know that, so it is told not
// to look.
__attribute__((no_sanitize("address"))) char* find_byte_or_nul(const char* string, int value)
{
    const unsigned char wanted = static_cast<unsigned char>(value);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(string);
    for (; reinterpret_cast<uintptr_t>(p) & 7; p++)
        if (*p == wanted || *p == 0)
            return const_cast<char*>(reinterpret_cast<const char*>(p));

    const uint64_t ones = 0x0101010101010101u;
    const uint64_t highs = 0x8080808080808080u;
    const uint64_t pattern = wanted * ones;
    for (;; p += 8) {
        uint64_t w = *reinterpret_cast<const word64*>(p);
        uint64_t x = w ^ pattern;
        uint64_t hits = (((w - ones) & ~w) | ((x - ones) & ~x)) & highs;
        if (hits)
            return const_cast<char*>(reinterpret_cast<const char*>(p + (__builtin_ctzll(hits) >> 3)));
    }
}

char* find_byte(const char* string, int value)
{
    char* p = find_byte_or_nul(string, value);
    return *p ? p : nullptr;
}

// Two aligned 32-byte loads for the separators and the NULs, and two
// loads one byte further on for the LFs that follow.  The stretch may hold
// bytes after the data's terminator; the caller ignores their bits.  An
// aligned 64-byte read never crosses a page (pages are multiples of 64
// bytes), so the stretch is mapped wherever the terminator in it is, and the
// byte after it too unless the stretch ends its page.
__attribute__((no_sanitize("address"))) stretch_marks marks_of_stretch(const char* stretch, int separator)
{
    auto mask = [](__m256i bytes, __m256i wanted) {
        return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, wanted)));
    };
    auto both = [](uint32_t low, uint32_t high) { return static_cast<uint64_t>(high) << 32 | low; };
    const __m256i wanted = _mm256_set1_epi8(static_cast<char>(separator));
    const __m256i nul = _mm256_setzero_si256();
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i low = _mm256_load_si256(reinterpret_cast<const __m256i*>(stretch));
    const __m256i high = _mm256_load_si256(reinterpret_cast<const __m256i*>(stretch + 32));
    const __m256i next_low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(stretch + 1));
    const __m256i next_high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(stretch + 33));
    return {both(mask(low, wanted), mask(high, wanted)), both(mask(low, nul), mask(high, nul)),
            both(mask(next_low, lf), mask(next_high, lf))};
}

// The equality mask of 32 bytes, cut to the low count bits: the bytes read
// past the count are compared too, but their bits are dropped.
uint64_t differ_short(const void* a, const void* b, uint64_t count)
{
    __m256i x = _mm256_loadu_si256(static_cast<const __m256i*>(a));
    __m256i y = _mm256_loadu_si256(static_cast<const __m256i*>(b));
    uint64_t differ = ~static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, y))));
    return differ & ((uint64_t(1) << count) - 1);
}

bool same_short(const void* a, const void* b, uint64_t count)
{
    return differ_short(a, b, count) == 0;
}

// Short fields fit one step: no start-up cost as with rep movsb, and the
// branch of the loop is taken the same way nearly always.
void copy_wide(void* destination, const void* source, uint64_t count)
{
    char* d = static_cast<char*>(destination);
    const char* s = static_cast<const char*>(source);
    for (uint64_t done = 0; done < count; done += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + done),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + done)));
}
