// The plain list format: a record is the bytes up to an LF, its fields are
// the runs ended by the separator, and the tail after the last separator
// (where the CR of a CR LF falls) is never compared.  The compared bytes of
// a field are its raw bytes.
//
// The scan.  Each block of 64 input bytes gives two 64-bit masks, one bit
// per byte: the bytes equal to the separator, and the LFs (four 16-byte
// compares and byte-mask moves of SSE2, which every x86-64 has; a plain loop
// elsewhere; two 32-byte compares with AVX2, one 64-byte compare with
// AVX-512, where the processor has them: see kernel.hpp).  The kernel takes the set bits lowest first, so its loop runs
// once per field, not once per byte.
#pragma once

#include "kernel_format.hpp"
#include "rule.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nodup {

// The marks of 64 bytes with SSE2 (every x86-64), or byte by byte.
struct PortableMarks {
    [[gnu::always_inline]] static Marks find(const char* p, char separator)
    {
#if defined(__SSE2__)
        const __m128i sep = _mm_set1_epi8(separator);
        const __m128i lf = _mm_set1_epi8('\n');
        std::uint64_t s = 0, l = 0;
        for (int i = 0; i < 4; i++) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            s |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, sep))))
                 << (16 * i);
            l |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf))))
                 << (16 * i);
        }
        return {s, l};
#else
        Marks m{0, 0};
        for (int i = 0; i < 64; i++) {
            m.field_ends |= static_cast<std::uint64_t>(p[i] == separator) << i;
            m.line_ends |= static_cast<std::uint64_t>(p[i] == '\n') << i;
        }
        return m;
#endif
    }
};

// MarksOf: PortableMarks, or the wider vectors' (kernel_avx2.cpp,
// kernel_avx512.cpp), each compiled for its own processors.
template <class MarksOf> struct ListFormat {
    struct State {};  // nothing goes on from one block to the next
    static constexpr bool line_end_ends_field = false;
    static constexpr bool value_is_raw = true;

    explicit ListFormat(const Rule& rule) : separator(rule.separator) {}

    // The marks of the 64 bytes at p.
    [[gnu::always_inline]] Marks scan(const char* p, State& /*state*/) const { return MarksOf::find(p, separator); }

    // Where the field at start ends: at the next separator.
    const char* field_end(const char* start, const char* stop) const
    {
        const void* at = std::memchr(start, separator, static_cast<std::size_t>(stop - start));
        return at ? static_cast<const char*>(at) : stop;
    }

    char separator;
};

}  // namespace nodup
