// Processor features, one way for the whole tree:
//  - SSE2, which every x86-64 processor has, is used under
//    `#if defined(__SSE2__)`, with a plain loop beside it for other
//    processors;
//  - AVX2, which a processor may lack, is used in functions marked
//    NODUP_AVX2 (built for it whatever the build's flags), entered only
//    where processor::has_avx2() says so at start-up, with an SSE2 path
//    beside them.
// The raw block tools are the exception the rule allows for: they are
// AVX2, BMI1 and BMI2 code throughout, built for them, and their start-up
// (platform/win32_linux.cpp, before main, with no run-time library to ask)
// reads the processor's own answer with cpuid and ends the run when one is
// missing.
#pragma once

#define NODUP_AVX2 gnu::target("avx2")

namespace processor {

// Whether the processor has AVX2 and the system saves its registers.  For
// the initialiser of a constant of the program: the answer does not change.
inline bool has_avx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

}  // namespace processor
