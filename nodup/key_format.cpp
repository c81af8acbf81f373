// The kernel of the plain list compared by keys, with the SSE2 marks.
#include "key_format.hpp"

#include "keyed_kernels.hpp"

namespace nodup {

std::unique_ptr<Kernel> make_keyed_kernel(const Rule& rule, const HashKey& key, const KernelLimits& limits)
{
    return keyed_kernel_of<PortableMarks>(rule, key, limits);
}

}  // namespace nodup
