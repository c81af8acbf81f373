// How the small steps of nodup-sorted are put in place.
#pragma once

// The small steps of the split and the comparisons, put in place wherever
// they are used: that lets the compiler drop the tests a caller has made.
#if defined(__GNUC__)
#define inline_always [[gnu::always_inline]] inline
#define inline_always_lambda __attribute__((always_inline))
#define never_inline [[gnu::noinline]]
#else
#define never_inline
#define inline_always inline
#define inline_always_lambda
#endif
