// The plain list's kernel with AVX2 marks: two 32-byte compares and
// byte-mask moves per separator and LF.  This file alone is compiled for
// AVX2, BMI1 and BMI2 (tzcnt, blsr, and mulx for the hash), and is only used
// where the processor has them (kernel.cpp); everything it makes is a
// template of its own marks, so no code compiled here serves another kernel.
#include "kernel_run.hpp"
#include "kernel_vectors.hpp"
#include "list_format.hpp"

#if defined(NODUP_UNICODE)
#include "keyed_kernels.hpp"
#endif

#include <immintrin.h>

namespace nodup {
namespace {

struct Avx2Marks {
    [[gnu::always_inline]] static Marks find(const char* p, char separator)
    {
        const __m256i sep = _mm256_set1_epi8(separator);
        const __m256i lf = _mm256_set1_epi8('\n');
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        auto mask = [](__m256i a, __m256i b) {
            return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(a))) |
                   static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(b))) << 32;
        };
        return {mask(_mm256_cmpeq_epi8(low, sep), _mm256_cmpeq_epi8(high, sep)),
                mask(_mm256_cmpeq_epi8(low, lf), _mm256_cmpeq_epi8(high, lf))};
    }
};

}  // namespace

std::unique_ptr<Kernel> make_avx2_kernel(const Rule& rule, const HashKey& key, const KernelLimits& limits)
{
    return std::make_unique<FormatKernel<ListFormat<Avx2Marks>>>(rule, key, limits);
}

#if defined(NODUP_UNICODE)
std::unique_ptr<Kernel> make_avx2_keyed_kernel(const Rule& rule, const HashKey& key, const KernelLimits& limits)
{
    return keyed_kernel_of<Avx2Marks>(rule, key, limits);
}
#endif

}  // namespace nodup
