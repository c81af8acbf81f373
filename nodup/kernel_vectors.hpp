// The kernels built for wider vectors than every x86-64 has, each in a file
// compiled for them alone (kernel_avx2.cpp, kernel_avx512.cpp), made only
// where the processor has them.
#pragma once

#include "kernel.hpp"

#include <memory>

namespace nodup {

std::unique_ptr<Kernel> make_avx2_kernel(const Rule& rule, const HashKey& key, const KernelLimits& limits);
std::unique_ptr<Kernel> make_avx512_kernel(const Rule& rule, const HashKey& key, const KernelLimits& limits);
// The same compared by keys (-i, --normalize, --trim), in builds with them.
std::unique_ptr<Kernel> make_avx2_keyed_kernel(const Rule& rule, const HashKey& key, const KernelLimits& limits);
std::unique_ptr<Kernel> make_avx512_keyed_kernel(const Rule& rule, const HashKey& key, const KernelLimits& limits);

}  // namespace nodup
