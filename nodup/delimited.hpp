// CSV and TSV: records that end at an LF outside quotes, a separator
// between fields (so the last field is compared like any other), quoted
// fields in CSV.
//
// Finding the marks, 64 bytes at a time.  Each block of 64 bytes gives three
// masks, one bit per byte: the separators, the LFs and the quotes (TSV has
// no quotes).  Which bytes lie inside quotes is the prefix xor of the quote
// mask (bit i: the parity of the quotes up to and including byte i), which
// a carry-less multiply by all ones gives in one instruction where the
// compiler may use PCLMUL, and six shifts and xors elsewhere; xored with the
// state the block starts in (all ones inside quotes), it gives every
// separator and LF that counts: those outside quotes.
//
// That parity is exact as long as every quote opens a field, closes it or
// is half of a doubled quote.  A quote inside an unquoted field does
// neither: it is the fault of strict reading, and plain content to lazy
// reading (as Python's csv module reads with strict=False).  Such a quote is
// found by the masks too: it is a quote that the parity takes for one going
// inside, whose byte before is neither a separator, an LF, nor a closing
// quote (nor the start of the record).  Lazy reading takes the lowest such
// quote out of the quote mask and works the block out again, until none is
// left; every state of the reader (start of a field, in an unquoted field,
// inside quotes, just after a closing quote) is then told by the parity and
// whether the byte before allows a quote to open, so the result is exact,
// never guessed, and a block without such quotes costs nothing more.
//
// Who does what.  The reader (RecordEnds) cuts the input only at record
// ends outside quotes.  In strict reading every quote toggles the state up
// to the first fault, and the fault lies in the chunk the cut leaves it in,
// so the reader needs only the parity of the quotes up to where a chunk may
// end (a lane-by-lane xor of 16-byte compares), and the marks from there to
// the cut; lazy reading resolves every block.  The kernel (FormatKernel of
// DelimitedFormat, delimited_format.hpp) applies the rule to each chunk with
// the same marks; its scan also finds the faults of strict reading, a stray
// quote or a byte after a closing quote that is no separator, quote, LF or
// CR LF, and a chunk with one is done again by delimited::Kernel below, a
// plainer way that stops at the faulty record and says what is wrong, as it
// does the chunks with header records and those compared by keys.
#pragma once

#include "kernel.hpp"
#include "kernel_format.hpp"
#include "rule.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__PCLMUL__)
#include <wmmintrin.h>
#endif

namespace nodup {

class KeyMaker;
struct Chunk;
struct Failure;

enum class Format { list, csv, tsv };

// How the input is read.
struct Reading {
    Format format = Format::list;
    bool lazy = false;         // --lazy-quotes
    std::uint64_t header = 0;  // records passed unchanged at the start (of each FILE in CSV and TSV)
};

namespace delimited {

constexpr std::size_t block = 64;

// bit i: the parity of the set bits 0..i of x
inline std::uint64_t prefix_xor(std::uint64_t x)
{
#if defined(__PCLMUL__)
    const __m128i product = _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(x)), _mm_set1_epi8(-1), 0);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
#else
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
#endif
}

// The set bits of x (no POPCNT in baseline x86-64, and a call is dearer).
inline int count_bits(std::uint64_t x)
{
#if defined(__POPCNT__) || !defined(__x86_64__)
    return std::popcount(x);
#else
    x -= (x >> 1) & 0x5555555555555555ull;
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
    return static_cast<int>((x * 0x0101010101010101ull) >> 56);
#endif
}

struct Marks {
    std::uint64_t separators = 0;
    std::uint64_t newlines = 0;
    std::uint64_t quotes = 0;
};

// The marks of the 64 bytes at p; only the LFs and the quotes unless
// `separators`.
inline Marks find_marks(const char* p, char separator, bool quoted, bool separators = true)
{
    Marks m;
#if defined(__SSE2__)
    const __m128i sep = _mm_set1_epi8(separator), lf = _mm_set1_epi8('\n'), quote = _mm_set1_epi8('"');
    for (int i = 0; i < 4; i++) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        auto bits = [&](__m128i of) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, of))))
                   << (16 * i);
        };
        if (separators)
            m.separators |= bits(sep);
        m.newlines |= bits(lf);
        if (quoted)
            m.quotes |= bits(quote);
    }
#else
    for (std::size_t i = 0; i < block; i++) {
        if (separators)
            m.separators |= static_cast<std::uint64_t>(p[i] == separator) << i;
        m.newlines |= static_cast<std::uint64_t>(p[i] == '\n') << i;
        if (quoted)
            m.quotes |= static_cast<std::uint64_t>(p[i] == '"') << i;
    }
#endif
    return m;
}

// What a block leaves to the next.
struct QuoteState {
    std::uint64_t inside = 0;  // all ones when inside quotes
    std::uint64_t opens = 1;   // 1 when a quote at the next byte would open a field (outside quotes only)
    // For the faults after a closing quote, what the next block's first
    // bytes must be: bit 0, a separator, an LF, a quote or CR LF; bit 1, an LF.
    std::uint64_t owed = 0;
    bool doubled = false;  // a doubled quote was met, for the kernel's values
};

// Set by the kernel's scan of strict CSV on its thread when the chunk holds
// a fault, so that the chunk is done again the way that tells it.
inline thread_local bool fault_seen = false;

// Whether the block at p holds a fault after one of its closing quotes: a
// byte after it other than a separator, an LF, a quote, or CR LF.  The CRs
// are looked at byte by byte (once a record where a quoted last field meets
// CR LF); what the next block must start with goes into state.owed.  A
// closing quote at the very end of the input is followed by the zero bytes
// the block was padded with: taken for a fault, the chunk is only done again
// the exact way.
inline bool fault_after_closing(const char* p, const Marks& m, std::uint64_t closing, QuoteState& state)
{
    const std::uint64_t fine = m.separators | m.newlines | m.quotes;
    bool fault =
        ((state.owed & 1) && !(fine & 1) && !(p[0] == '\r' && p[1] == '\n')) || ((state.owed & 2) && p[0] != '\n');
    state.owed = 0;
    for (std::uint64_t odd = closing & ~(fine >> 1); odd != 0 && !fault; odd &= odd - 1) {
        const int i = std::countr_zero(odd);
        if (i == 63)
            state.owed = 1;
        else if (p[i + 1] != '\r')
            fault = true;
        else if (i == 62)
            state.owed = 2;
        else
            fault = p[i + 2] != '\n';
    }
    return fault;
}

// The separators and LFs of a block that count, and the quotes inside
// unquoted fields: none in lazy reading, where they are content.
struct Resolved {
    std::uint64_t separators;
    std::uint64_t ends;
    std::uint64_t stray;
    std::uint64_t closing;  // the quotes that close a field or a doubled quote's first half
};

inline Resolved resolve(const Marks& m, bool lazy, QuoteState& state)
{
    std::uint64_t quotes = m.quotes, inside, closing, stray;
    for (;;) {
        inside = prefix_xor(quotes) ^ state.inside;
        closing = quotes & ~inside;
        const std::uint64_t may_open = ((m.separators | m.newlines | closing) << 1) | state.opens;
        stray = quotes & inside & ~may_open;
        if (stray == 0 || !lazy)
            break;
        quotes &= ~(stray & (0 - stray));  // the first is content; the rest is worked out again
    }
    state.inside = static_cast<std::uint64_t>(static_cast<std::int64_t>(inside) >> 63);
    state.opens = (m.separators | m.newlines | closing) >> 63;
    return {m.separators & ~inside, m.newlines & ~inside, stray, closing};
}

// Where records end, for the reader, which cuts the input only there.  Fed
// the bytes from a record start on, 64 at a time (the last, short block only
// at the end of the input); it keeps the state between calls, so the bytes
// may come in pieces.
class RecordEnds {
public:
    RecordEnds(char separator, bool quoted, bool lazy) : separator_(separator), quoted_(quoted), lazy_(lazy) {}

    // The bytes from offset `start` on begin a record; records and lines
    // are counted where `count`, else only what the cut needs is found.
    void restart(std::size_t start, bool count = true);
    // Scans on through bytes [0, n) of p, stopping after the first record
    // end at offset `from` or later: true then, and last_end is past it.
    // A short block at the end is scanned only when `final`.  Its state is
    // kept only when final, so that more bytes may follow.
    bool scan(const char* p, std::size_t n, std::size_t from, bool final);

    std::size_t last_end = 0;   // offset past the last record end found, 0 if none
    std::uint64_t records = 0;  // ends up to last_end
    std::uint64_t lines = 0;    // LFs up to last_end
    bool suspect = false;       // the end of the input inside quotes, a fault in both readings

private:
    char separator_;
    bool quoted_;
    bool lazy_;
    bool count_ = true;
    std::size_t scanned_ = 0;
    QuoteState state_;
    std::uint64_t all_records_ = 0, all_lines_ = 0;  // up to scanned_
};

// Where a chunk stands in its FILE: for the BOM, the header and the message
// of a fault.
struct Place {
    const std::string* name = nullptr;
    std::uint64_t line = 1;    // of the chunk's first byte
    bool file_start = false;   // a BOM may lead it
    std::uint64_t header = 0;  // records still to pass unchanged
    bool suspect = false;      // the reader's scan found what may be a fault
    // Where the lines are counted from, when not from `line` on: the
    // start of the FILE's mapping, which the reader does not count in.
    const char* lines_from = nullptr;
};

// One per thread, as the list format's Kernel.
class Kernel {
public:
    Kernel(const Rule& rule, const Reading& reading, const HashKey& key);
    ~Kernel();
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    // Writes the records in[0, size) to out (room for size bytes) and
    // returns the bytes written.  Malformed input: only the records before
    // the faulty one are written and fault tells what is wrong where.
    std::size_t run(const char* in, std::size_t size, const Place& place, char* out, Counts& counts,
                    std::optional<Failure>& fault);

private:
    struct Slot {
        std::uint64_t hash;
        const char* value;
        std::size_t size;
        std::uint64_t stamp;
    };
    // Applies the rule to the record [record, stop) whose fields end at
    // seps_ (and stop); false when it is malformed.
    bool record(const char* record, const char* stop, bool compare, char*& out, const char*& copied, Counts& counts);
    // Whether the value was seen before in this record; else it is kept.
    bool seen(const char* value, std::size_t size);
    std::uint64_t hash(const char* value, std::size_t size) const;
    // The message of what is wrong with the record at p, the end of the chunk at end.
    std::string fault_of(const char* p, const char* end) const;

    Rule rule_;
    Reading reading_;
    HashKey key_;
    std::vector<const char*> seps_;  // of the current record
    std::vector<char> scratch_;      // values with doubled quotes, read as one
    KeyMaker* keys_ = nullptr;       // owned, when values are compared by their keys (-i, --trim, ...)
    Scratch key_scratch_;            // the keys of the current record
    std::vector<Slot> slots_;
    std::size_t distinct_ = 0;
    std::uint64_t stamp_ = 0;
};

}  // namespace delimited

// The kernel of CSV or TSV for the chunks found without fault, header or BOM.
std::unique_ptr<Kernel> make_delimited_kernel(const Rule& rule, const Reading& reading, const HashKey& key,
                                              const KernelLimits& limits);

}  // namespace nodup
