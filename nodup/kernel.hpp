// The rule, applied to a run of whole records: nodup's kernel, a library of
// its own (nodup_core) with no input or output, no environment and no threads.
//
// In the plain list, a record is the bytes up to an LF; its fields are the
// runs ended by the separator; the fields at position `keep` and later are
// the candidates, and a candidate equal to an earlier candidate of the same
// record is written empty, its separator kept.  The tail (the bytes after the
// last separator, where the CR of a CR LF falls) and the LF are written back
// unchanged and never compared.  Every byte outside a blanked field passes
// unchanged.
//
// The kernel's steps (kernel_run.hpp), each a function of its own, inlined
// into one loop:
//   the scan       the format's scan gives the marks of 64 bytes at a time:
//                  the bytes that end a field and those that end a record;
//   the candidate  a field at `keep` or later: its raw bytes, the bytes it is
//                  compared by, their hash (table.hpp);
//   the table      Table::View::place probes for its equal and stamps it in;
//                  Table::grow doubles a table that fills (table.hpp);
//   the wide way   a record with more distinct candidates than a cache holds
//                  slots for starts again in hash buckets (wide.hpp);
//   the copy       the bytes up to each candidate are copied as it is met; a
//                  repeat moves the copy point past its raw bytes.
// Those steps take one mark at a time.  The usual records (at most 4,096
// fields, far enough from the end of the run) take them a record at a
// time instead (FormatKernel::usual_records): the record's field starts
// listed first, with no branch on the marks, then its candidates judged in
// one loop of known count, in a table made for all of them at once
// (UsualTable, table.hpp), each copied as it is judged; a record that is not
// usual goes through the steps, which stop at its end.
//
// Another format (a quoted one, one that compares a key made from each
// field) is a class like ListFormat (list_format.hpp) with:
//   explicit F(const Rule&);   its options are members of Rule (rule.hpp);
//   struct State;              what goes on from one block of 64 bytes to the
//                              next (whether the block begins inside quotes);
//                              State{} at the start of every chunk and
//                              wherever the kernel starts a record again;
//   Marks scan(const char* p, State&) const;
//                              the marks (kernel_format.hpp) of the 64 bytes
//                              at p, which may all be read; a separator or LF
//                              inside quotes is no mark;
//   static constexpr bool line_end_ends_field;
//                              true: the line end ends the last field too,
//                              which is then a candidate like the others, and
//                              a CR right before the LF is left out of its
//                              raw bytes (it belongs to the line end); a last
//                              record without LF ends its last field at the
//                              end.  false: the bytes after the last field end
//                              are the record's tail, never compared;
//   static constexpr bool value_is_raw;
//                              true: a field is compared by its raw bytes, and
//                              one more thing is asked:
//   const char* field_end(const char* start, const char* stop) const;
//                              where the field that starts at `start` ends,
//                              `stop` the end of its record (for a wide
//                              record, which keeps only where fields start);
//                              false:
//   Value value(const char* raw, std::size_t raw_size, Scratch& scratch) const;
//                              the bytes the field is compared by: the raw
//                              bytes themselves, a piece of them (a quoted
//                              field without its quotes, when it holds no ""),
//                              or bytes written into scratch.room(n) (""
//                              read as ", a folded or trimmed key), which stay
//                              until the record ends.  Blanking always
//                              removes the raw bytes.
//   bool key_in_place(std::uint64_t head[2], const char* raw,
//                     std::size_t raw_size) const;
//                              optional, for a field of at most 16 bytes
//                              given also as head words zero past its end:
//                              makes its key in those words and says true, or
//                              says false and leaves it to value() (the keys
//                              of -i and --trim, key_format.hpp).
// The kernel for it is FormatKernel<F>, made in a .cpp of the format that
// includes kernel_run.hpp, and make_kernel (kernel.cpp) picks it for the
// rule.  The plain list pays nothing for the generality: every step is
// inlined into its own loop.
//
// Wider vectors, one idiom: a scan for AVX2 or AVX-512 lives in a .cpp
// compiled for those instructions alone (kernel_avx2.cpp: -mavx2 -mbmi
// -mbmi2, set in CMakeLists.txt), as a struct in an unnamed namespace that
// the format is a template of; so the whole kernel made there (FormatKernel
// of that format) is that file's own, and no function compiled with those
// instructions can be picked by the linker for another kernel.  make_kernel
// makes it only when scan_available says the processor has them.
#pragma once

#include "rule.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace nodup {

class WideRoom;
// A room for wide records that the kernels of a run share, judging them one
// at a time (wide.hpp).
std::shared_ptr<WideRoom> make_wide_room();

struct KernelLimits {
    // A record this long or longer is never done the wide way (whose
    // offsets are 32 bits); tests lower it, so that records of some hundred
    // kilobytes take the way of longer ones.
    std::uint64_t wide_limit = std::uint64_t{1} << 32;
    // A record whose table would pass 2^wide_bits slots (768 KiB) is done
    // the wide way; tests lower it, so that records of some fields do.
    int wide_bits = 14;
    // Shared with the other kernels of the run, or null: a room of its own.
    std::shared_ptr<WideRoom> wide_room;
};

// One per thread: its tables grow to the largest record seen and are reused
// for every record after it.
class Kernel {
public:
    virtual ~Kernel() = default;
    // Writes the records in[0, size) to out (room for size bytes: blanking
    // only ever removes bytes) and returns the bytes written.  Every record
    // ends with an LF except perhaps the last one of the whole input.
    virtual std::size_t run(const char* in, std::size_t size, char* out, Counts& counts) = 0;
};

// The vectors the scan is done with: SSE2 (every x86-64; a plain loop on
// other processors), AVX2 or AVX-512, each kernel built for its own.  The
// best this processor and its system allow is chosen once, at start-up.
enum class Scan { portable, avx2, avx512 };
Scan best_scan();
bool scan_available(Scan scan);
const char* scan_name(Scan scan);

std::unique_ptr<Kernel> make_kernel(const Rule& rule, const HashKey& key, const KernelLimits& limits = {},
                                    Scan scan = best_scan());

}  // namespace nodup
