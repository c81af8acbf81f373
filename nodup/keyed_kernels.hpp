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

template <class MarksOf>
std::unique_ptr<Kernel> keyed_kernel_of(const Rule& rule, const HashKey& key, const KernelLimits& limits)
{
    using Make = std::unique_ptr<Kernel> (*)(const Rule&, const HashKey&, const KernelLimits&);
    auto make = []<int options>() -> Make {
        return [](const Rule& r, const HashKey& k, const KernelLimits& l) -> std::unique_ptr<Kernel> {
            return std::make_unique<FormatKernel<Keyed<ListFormat<MarksOf>, options>>>(r, k, l);
        };
    };
    static constexpr std::array<Make, 7> kernels = {make.template operator()<1>(), make.template operator()<2>(),
                                                    make.template operator()<3>(), make.template operator()<4>(),
                                                    make.template operator()<5>(), make.template operator()<6>(),
                                                    make.template operator()<7>()};
    return kernels[static_cast<std::size_t>(folding_number(rule.folding) - 1)](rule, key, limits);
}

}  // namespace nodup
