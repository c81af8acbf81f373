// A format whose fields are compared by their keys (-i, --normalize,
// --trim; compare_key.hpp): the scan and the values of the format it is made
// from, each value then keyed.  A field of the plain list of at most 16
// ASCII bytes gets its key in its head words (key_in_place), with no bytes
// written: on the benchmark file, -i --trim takes 1.17x the plain time at
// -j 1 that way, 1.8x with every key written into the scratch memory.  The
// options are part of the type (a kernel for each set of them), so that the
// way a short field takes is decided where it is compiled: 1.21x the plain
// time when they are read at every field.
#pragma once

#include "compare_key.hpp"
#include "kernel.hpp"
#include "kernel_format.hpp"
#include "rule.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace nodup {

// The options as a number: bit 0 -i, bit 1 --normalize, bit 2 --trim.
constexpr int folding_number(const Folding& f)
{
    return static_cast<int>(f.ignore_case) | static_cast<int>(f.normalize) << 1 | static_cast<int>(f.trim) << 2;
}

template <class Base, int options> struct Keyed : Base {
    static constexpr bool value_is_raw = false;
    static constexpr Folding folding{(options & 1) != 0, (options & 2) != 0, (options & 4) != 0};

    explicit Keyed(const Rule& rule) : Base(rule), keys(std::make_unique<KeyMaker>(folding)) {}

    Value value(const char* raw, std::size_t raw_size, Scratch& scratch) const
    {
        if constexpr (Base::value_is_raw) {
            return keys->key(raw, raw_size, scratch);
        } else {
            const Value v = Base::value(raw, raw_size, scratch);
            return keys->key(v.bytes, v.size, scratch);
        }
    }

    [[gnu::always_inline]] bool key_in_place(std::uint64_t head[2], const char* raw, std::size_t raw_size) const
        requires(Base::value_is_raw)
    {
        return ascii_head_key(folding, head, raw, raw_size);
    }

    std::unique_ptr<KeyMaker> keys;  // its cache and buffers change as keys are made
};

// The keyed kernel of the plain list with the SSE2 marks (key_format.cpp);
// those with wider marks are made in the files of those marks
// (kernel_vectors.hpp), each by keyed_kernel_of.
std::unique_ptr<Kernel> make_keyed_kernel(const Rule& rule, const HashKey& key, const KernelLimits& limits);

// The kernel for the rule's options over the list format of these marks:
// instantiated where the marks are compiled (include kernel_run.hpp and
// list_format.hpp first).
template <class MarksOf>
std::unique_ptr<Kernel> keyed_kernel_of(const Rule& rule, const HashKey& key, const KernelLimits& limits);

}  // namespace nodup
