// The kernel of the plain list compared by keys.
#include "key_format.hpp"

#include "kernel_run.hpp"
#include "list_format.hpp"

#include <array>

namespace nodup {

namespace {

template <int options> std::unique_ptr<Kernel> make(const Rule& rule, const HashKey& key, const KernelLimits& limits)
{
    return std::make_unique<FormatKernel<Keyed<ListFormat<PortableMarks>, options>>>(rule, key, limits);
}

}  // namespace

std::unique_ptr<Kernel> make_keyed_kernel(const Rule& rule, const HashKey& key, const KernelLimits& limits)
{
    static constexpr std::array kernels = {make<1>, make<2>, make<3>, make<4>, make<5>, make<6>, make<7>};
    return kernels[static_cast<std::size_t>(folding_number(rule.folding) - 1)](rule, key, limits);
}

}  // namespace nodup
