// CSV's and TSV's kernels with AVX2 marks: two 32-byte compares and
// byte-mask moves per separator, LF and quote, and the in-quotes mask by one
// carry-less multiply.  This file alone is compiled for AVX2, BMI1, BMI2 and
// PCLMUL, and is only used where the processor has them (make_delimited_kernel);
// everything it makes is a template of its own marks, so no code compiled
// here serves another kernel.
#include "delimited.hpp"
#include "delimited_format.hpp"
#include "kernel_run.hpp"

#include <immintrin.h>

namespace nodup {
namespace {

struct Avx2 {};

struct Avx2CsvMarks {
    using Isa = Avx2;
    [[gnu::always_inline]] static delimited::Marks find(const char* p, char separator, bool quoted)
    {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        auto mask = [&](char c) {
            const __m256i of = _mm256_set1_epi8(c);
            return static_cast<std::uint64_t>(
                       static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, of)))) |
                   static_cast<std::uint64_t>(
                       static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, of))))
                       << 32;
        };
        delimited::Marks m;
        m.separators = mask(separator);
        m.newlines = mask('\n');
        if (quoted)
            m.quotes = mask('"');
        return m;
    }
};

}  // namespace

std::unique_ptr<Kernel> make_delimited_avx2_kernel(const Rule& rule, const Reading& reading, const HashKey& key,
                                                   const KernelLimits& limits)
{
    if (reading.format == Format::tsv)
        return std::make_unique<FormatKernel<DelimitedFormat<false, false, Avx2CsvMarks>>>(rule, key, limits);
    if (reading.lazy)
        return std::make_unique<FormatKernel<DelimitedFormat<true, true, Avx2CsvMarks>>>(rule, key, limits);
    return std::make_unique<FormatKernel<DelimitedFormat<true, false, Avx2CsvMarks>>>(rule, key, limits);
}

}  // namespace nodup
