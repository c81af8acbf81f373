// The plain list's kernel with AVX-512 marks: one 64-byte compare into a
// mask register per separator and LF.  This file alone is compiled for
// AVX-512 BW, BMI1 and BMI2, and is only used where the processor has them
// (kernel.cpp); everything it makes is a template of its own marks, so no
// code compiled here serves another kernel.
#include "kernel_run.hpp"
#include "kernel_vectors.hpp"
#include "list_format.hpp"

#if defined(NODUP_UNICODE)
#include "keyed_kernels.hpp"
#endif

#include <immintrin.h>

namespace nodup {
namespace {

struct Avx512Marks {
    [[gnu::always_inline]] static Marks find(const char* p, char separator)
    {
        const __m512i v = _mm512_loadu_si512(p);
        return {_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(separator)),
                _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n'))};
    }
};

}  // namespace

std::unique_ptr<Kernel> make_avx512_kernel(const Rule& rule, const HashKey& key, const KernelLimits& limits)
{
    return std::make_unique<FormatKernel<ListFormat<Avx512Marks>>>(rule, key, limits);
}

#if defined(NODUP_UNICODE)
std::unique_ptr<Kernel> make_avx512_keyed_kernel(const Rule& rule, const HashKey& key, const KernelLimits& limits)
{
    return keyed_kernel_of<Avx512Marks>(rule, key, limits);
}
#endif

}  // namespace nodup
