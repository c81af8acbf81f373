// The run: every chunk of the input through the rule, the results put out
// in input order, on one thread or on many.
//
// Threads and their roles (as in pigz).  With -j 1 the calling thread reads
// a chunk, applies the rule and writes the result, in turn.  With -j N:
//  - the calling thread is the reader: it takes a free chunk, fills it with
//    the next whole records (a slice of a mapped file, or bytes read from a
//    pipe into the chunk's own buffer), numbers it and queues it;
//  - N workers take queued chunks in any order and apply the rule, each with
//    a kernel of its own, into the chunk's output buffer;
//  - one writer takes finished chunks strictly in number order, writes them
//    and frees them.  When the output is a mapped file there is no writer,
//    and no worker waits (as pigz's writer never holds its compressors
//    back): a worker that finishes a chunk leaves it with the finished ones,
//    and when it is the next in number order, claims the places of it and
//    of every finished chunk after it in order (a place is the sum of the
//    output sizes before it), copies them there, side by side with the
//    copies of other workers, and frees them; then takes the next chunk.
// Buffer reuse.  There are 2N + 2 chunks in all, made at the start; a chunk
// goes round free -> reader -> worker -> writer -> free, and its two buffers
// grow to the longest record seen and are reused, never given back.  So the
// memory in use is bounded by the chunk count times the chunk size (plus the
// longest record), whatever the size of the input; the reader waits when no
// chunk is free, so a slow output holds the input back.
#pragma once

#include "delimited.hpp"
#include "failure.hpp"
#include "input.hpp"
#include "kernel.hpp"
#include "memory.hpp"
#include "output.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace nodup {

// One piece of work: records in, their output, what they held.
struct Chunk {
    std::uint64_t sequence = 0;
    Records in;  // into a mapping or into own
    Buffer own;
    Buffer out;
    std::size_t out_size = 0;
    Counts counts;
    std::optional<Failure> fault;  // CSV read the strict way: what is wrong, after the records before it
};

struct Totals {
    Counts counts;
    std::uint64_t bytes_in = 0;
    std::uint64_t bytes_out = 0;
};

struct Plan {
    Rule rule;
    Reading reading;
    KernelLimits limits;
    Scan scan = best_scan();
    unsigned jobs = 1;
    // jobs is only a default: when no more threads can be started, go on
    // with those that could (else that is a Failure).
    bool fewer_jobs = false;
    // Told the bytes read so far, from the reading thread, after every chunk.
    std::function<void(std::uint64_t)> progress;
};

// Throws Failure or ClosedPipe from the input or the output; the output is
// not finished then.
Totals run(Input& input, Output& output, const Plan& plan);

}  // namespace nodup
