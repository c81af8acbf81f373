// The four routines a compiler may call on its own even in code built
// without a run-time library (for a structure copy or a cleared array),
// given by the byte primitives.  Only for the freestanding build: a hosted
// build takes them from the C library.
#include <stddef.h>

#include "block.hpp"

extern "C" {

__attribute__((used)) void* memcpy(void* destination, const void* source, size_t count)
{
    return copy_bytes(destination, source, count);
}

__attribute__((used)) void* memmove(void* destination, const void* source, size_t count)
{
    return move_bytes(destination, source, count);
}

__attribute__((used)) void* memset(void* destination, int value, size_t count)
{
    return fill_bytes(destination, value, count);
}

__attribute__((used)) int memcmp(const void* a, const void* b, size_t count)
{
    return static_cast<int>(compare_bytes(a, b, count));
}
}
