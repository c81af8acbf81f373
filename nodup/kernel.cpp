// The kernel of the plain list, and the choice of a kernel for a rule.
#include "kernel.hpp"

#include "kernel_run.hpp"
#include "list_format.hpp"

#if defined(NODUP_UNICODE)
#include "key_format.hpp"
#endif

#include <random>

namespace nodup {

template class FormatKernel<ListFormat>;

HashKey HashKey::random()
{
    std::random_device device;
    HashKey key{};
    for (auto& w : key.word)
        w = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    return key;
}

std::unique_ptr<Kernel> make_kernel(const Rule& rule, const HashKey& key, const KernelLimits& limits)
{
#if defined(NODUP_UNICODE)
    if (rule.folding.any())
        return make_keyed_kernel(rule, key, limits);
#endif
    return std::make_unique<FormatKernel<ListFormat>>(rule, key, limits);
}

}  // namespace nodup
