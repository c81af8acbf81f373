// What the user asked the rule to be, and what a run of records held.
//
// Rule is where the options of a format go: the plain list reads `keep` and
// `separator`; a format that quotes its fields or compares a key made from
// each field adds its own members here, and make_kernel (kernel.hpp) picks
// the kernel for them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nodup {

// What the comparison key of a field leaves out (compare_key.hpp).
struct Folding {
    bool ignore_case = false;  // -i: case and canonical equivalence
    bool normalize = false;    // --normalize: canonical equivalence
    bool trim = false;         // --trim: white space at either end
    bool any() const { return ignore_case || normalize || trim; }
};

struct Rule {
    std::size_t keep = 3;  // leading fields never compared
    char separator = ';';
    Folding folding;
};

// What a run of records held, for --stats.
struct Counts {
    std::uint64_t records = 0;
    std::uint64_t candidates = 0;
    std::uint64_t blanked = 0;

    Counts& operator+=(const Counts& other)
    {
        records += other.records;
        candidates += other.candidates;
        blanked += other.blanked;
        return *this;
    }
};

// The secret words of the field hash, drawn afresh for every run so that no
// input can be made to collide in advance.
struct HashKey {
    std::uint64_t word[5];
    static HashKey random();
};

}  // namespace nodup
