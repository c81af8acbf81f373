// The kernel in-process under libFuzzer: arbitrary bytes and settings
// through nodup_core against the rule written plainly
// (kernel_keeps_rule, tests/nodup_core_model.hpp, which also replays
// fuzz/kernel-corpus in the test suite).  A difference, a sanitizer report
// or a crash is a finding.
#include "kernel.hpp"
#include "nodup_core_model.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (!nodup_test::kernel_keeps_rule(data, size)) {
        std::fputs("kernel fuzz: the kernel differs from the rule\n", stderr);
        std::abort();
    }
    return 0;
}
