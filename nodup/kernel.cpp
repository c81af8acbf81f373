// The kernel of the plain list, and the choice of a kernel for a rule.
#include "kernel.hpp"

#include "kernel_run.hpp"
#include "kernel_vectors.hpp"
#include "list_format.hpp"

#if defined(NODUP_UNICODE)
#include "key_format.hpp"
#endif

#include <random>

namespace nodup {

// Draws the hash key, tells which vector scans this processor can run, and makes the kernel for a
// rule. make_kernel first splits on whether the rule folds its fields, then of_scan picks one
// maker by the scan asked for, and that maker is called with the rule, key and limits. The choice
// is thus made once per kernel, not per record.
HashKey HashKey::random()
{
    std::random_device device;
    HashKey key{};
    // Each draw gives 32 bits, so two fill a word: one shifted into the high half, the other XORed
    // into the zeros below.
    for (auto& w : key.word)
        w = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    return key;
}

bool scan_available(Scan scan)
{
    switch (scan) {
    case Scan::portable: return true;
#if defined(NODUP_WIDE_VECTORS)
    // the processor and the system (its saving of the wide registers)
    case Scan::avx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    // The AVX-512 kernel is built with BMI1 and BMI2 too, which avx512bw does not imply; the avx2
    // case tests them.
    case Scan::avx512: return __builtin_cpu_supports("avx512bw") && scan_available(Scan::avx2);
#else
    case Scan::avx2:
    case Scan::avx512: return false;
#endif
    }
    return false;
}

Scan best_scan()
{
    // Initialised on the first call only, and by one thread even if several arrive together.
    static const Scan best = scan_available(Scan::avx512) ? Scan::avx512
                             : scan_available(Scan::avx2) ? Scan::avx2
                                                          : Scan::portable;
    return best;
}

const char* scan_name(Scan scan)
{
    switch (scan) {
    case Scan::portable: return "portable";
    case Scan::avx2: return "avx2";
    case Scan::avx512: return "avx512";
    }
    return "";
}

namespace {

using Maker = std::unique_ptr<Kernel> (*)(const Rule&, const HashKey&, const KernelLimits&);

std::unique_ptr<Kernel> make_portable_kernel(const Rule& rule, const HashKey& key, const KernelLimits& limits)
{
    return std::make_unique<FormatKernel<ListFormat<PortableMarks>>>(rule, key, limits);
}

// The maker for the scan asked for where the processor has it, else the
// portable one.
Maker of_scan([[maybe_unused]] Scan scan, Maker portable, [[maybe_unused]] Maker avx2, [[maybe_unused]] Maker avx512)
{
#if defined(NODUP_WIDE_VECTORS)
    // Tested again because a caller may name any scan. An avx512 request that fails goes to
    // portable, even where avx2 would run.
    if (scan == Scan::avx512 && scan_available(scan))
        return avx512;
    if (scan == Scan::avx2 && scan_available(scan))
        return avx2;
#endif
    return portable;
}

}  // namespace

std::unique_ptr<Kernel> make_kernel(const Rule& rule, const HashKey& key, const KernelLimits& limits, Scan scan)
{
#if defined(NODUP_WIDE_VECTORS)
    const Maker avx2 = make_avx2_kernel, avx512 = make_avx512_kernel;
#else
    // These nulls are not called: in this build of_scan returns its portable argument whatever the
    // scan.
    const Maker avx2 = nullptr, avx512 = nullptr;
#endif
#if defined(NODUP_UNICODE)
    if (rule.folding.any()) {
#if defined(NODUP_WIDE_VECTORS)
        return of_scan(scan, make_keyed_kernel, make_avx2_keyed_kernel, make_avx512_keyed_kernel)(rule, key, limits);
#else
        return make_keyed_kernel(rule, key, limits);
#endif
    }
#endif
    return of_scan(scan, make_portable_kernel, avx2, avx512)(rule, key, limits);
}

}  // namespace nodup
