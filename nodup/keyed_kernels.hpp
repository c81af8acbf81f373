// The keyed kernels of the plain list over one kind of marks, one for each
// set of options: included by the file that compiles those marks, after
// kernel_run.hpp and list_format.hpp, so that each is that file's own.
#pragma once

#include "kernel_run.hpp"
#include "key_format.hpp"
#include "list_format.hpp"

#include <array>
#include <memory>

namespace nodup {

// The kernel of one set of options.
template <class MarksOf, int options>
std::unique_ptr<Kernel> keyed_kernel(const Rule& rule, const HashKey& key, const KernelLimits& limits)
{
    return std::make_unique<FormatKernel<Keyed<ListFormat<MarksOf>, options>>>(rule, key, limits);
}

template <class MarksOf>
std::unique_ptr<Kernel> keyed_kernel_of(const Rule& rule, const HashKey& key, const KernelLimits& limits)
{
    static constexpr std::array kernels = {keyed_kernel<MarksOf, 1>, keyed_kernel<MarksOf, 2>, keyed_kernel<MarksOf, 3>,
                                           keyed_kernel<MarksOf, 4>, keyed_kernel<MarksOf, 5>, keyed_kernel<MarksOf, 6>,
                                           keyed_kernel<MarksOf, 7>};
    return kernels[static_cast<std::size_t>(folding_number(rule.folding) - 1)](rule, key, limits);
}

}  // namespace nodup
