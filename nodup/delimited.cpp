// The rule on CSV and TSV records (the marks: delimited.hpp).
//
// A record's separators are listed as its blocks are scanned; at its end
// its fields are taken in turn: a candidate's value is its bytes, or for a
// quoted field the bytes between its quotes (a doubled quote read as one,
// into a scratch buffer, only where the field holds one), and a value seen
// before in the record is left out of the output with every byte of its
// field, quotes included.  An empty value is blank already and is left as
// it is.  The values go into a table of their hashes (keyed afresh for each
// run), which grows with the record and is emptied for the next one by a
// new stamp.
//
// Strict reading finds a fault from the masks (a stray quote) or from the
// fields (a quoted field whose last byte is not its closing quote); the
// record is then read again byte by byte to say what is wrong.
#include "delimited.hpp"

#include "delimited_format.hpp"
#include "failure.hpp"
#include "kernel_run.hpp"

#if defined(NODUP_UNICODE)
#include "compare_key.hpp"
#endif

#include <algorithm>
#include <bit>
#include <cstring>

namespace nodup::delimited {
namespace {

std::uint64_t load(const char* p)
{
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

std::uint64_t mix(std::uint64_t a, std::uint64_t b)
{
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(product >> 64) ^ static_cast<std::uint64_t>(product);
}

// bits 0..bit
std::uint64_t through(int bit)
{
    return bit == 63 ? ~0ull : (2ull << bit) - 1;
}

constexpr char bom[] = "\xef\xbb\xbf";

bool starts_with_bom(const char* p, std::size_t n)
{
    return n >= 3 && std::memcmp(p, bom, 3) == 0;
}

// The marks of the block at p, of which n bytes are input (n < 64: the
// rest is neither read nor marked).
Marks marks_at(const char* p, std::size_t n, char separator, bool quoted, bool separators = true)
{
    if (n >= block)
        return find_marks(p, separator, quoted, separators);
    char last[block] = {};
    std::memcpy(last, p, n);
    Marks m = find_marks(last, separator, quoted, separators);
    const std::uint64_t real = (1ull << n) - 1;
    m.separators &= real;
    m.newlines &= real;
    m.quotes &= real;
    return m;
}

// The parity of the quotes among n bytes at p, n a multiple of 64: each
// byte lane of a 16-byte register keeps the parity of the quotes it met.
int quote_parity(const char* p, std::size_t n)
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    __m128i lanes = _mm_setzero_si128();
    for (std::size_t i = 0; i < n; i += 16)
        lanes = _mm_xor_si128(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), quote));
    return count_bits(static_cast<unsigned>(_mm_movemask_epi8(lanes))) & 1;
#else
    int parity = 0;
    for (std::size_t i = 0; i < n; i++)
        parity ^= p[i] == '"';
    return parity;
#endif
}

}  // namespace

void RecordEnds::restart(std::size_t start, bool count)
{
    count_ = count;
    scanned_ = start;
    state_ = QuoteState{};
    last_end = 0;
    records = lines = all_records_ = all_lines_ = 0;
    suspect = false;
}

bool RecordEnds::scan(const char* p, std::size_t n, std::size_t from, bool final)
{
    if (!count_ && !lazy_ && from > scanned_ && from - scanned_ >= block) {
        // Blocks wholly before `from` hold no cut, and nothing is counted:
        // strict reading needs only the parity of their quotes, TSV nothing.
        const std::size_t skip = std::min(from, n) - scanned_;
        const std::size_t stop = scanned_ + skip - skip % block;
        if (quoted_) {
            state_.inside ^= 0 - static_cast<std::uint64_t>(quote_parity(p + scanned_, stop - scanned_));
            scanned_ = stop;
        } else {
            scanned_ = stop;
        }
        state_.opens = 1;
    }
    while (scanned_ < n) {
        const std::size_t left = n - scanned_;
        if (left < block && !final)
            return false;
        // strict reading's quotes all toggle the state (up to a fault,
        // which the kernel finds), so the separators are not needed
        const Marks m = marks_at(p + scanned_, left, separator_, quoted_, lazy_);
        QuoteState state = state_;
        const std::uint64_t ends = resolve(m, lazy_, state).ends;
        if (ends != 0) {
            std::uint64_t wanted = ends;
            if (from > scanned_)
                wanted &= from - scanned_ >= block ? 0 : ~0ull << (from - scanned_);
            const bool stop = wanted != 0;
            const int bit = stop ? std::countr_zero(wanted) : 63 - std::countl_zero(ends);
            last_end = scanned_ + static_cast<std::size_t>(bit) + 1;
            records = all_records_ + static_cast<std::uint64_t>(count_bits(ends & through(bit)));
            lines = all_lines_ + static_cast<std::uint64_t>(count_bits(m.newlines & through(bit)));
            if (stop)
                return true;
        }
        all_records_ += static_cast<std::uint64_t>(count_bits(ends));
        all_lines_ += static_cast<std::uint64_t>(count_bits(m.newlines));
        state_ = state;
        scanned_ += std::min(left, block);
    }
    suspect |= final && state_.inside != 0;
    return false;
}

Kernel::Kernel(const Rule& rule, const Reading& reading, const HashKey& key)
    : rule_(rule), reading_(reading), key_(key), slots_(16)
{
#if defined(NODUP_UNICODE)
    if (rule.folding.any())
        keys_ = new KeyMaker(rule.folding);
#endif
}

Kernel::~Kernel()
{
#if defined(NODUP_UNICODE)
    delete keys_;
#endif
}

std::uint64_t Kernel::hash(const char* value, std::size_t size) const
{
    std::uint64_t h = key_.word[0] ^ size;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8)
        h = mix(h ^ load(value + i), key_.word[1]);
    std::uint64_t rest = 0;
    std::memcpy(&rest, value + i, size - i);
    return mix(h ^ rest, key_.word[2]);
}

bool Kernel::seen(const char* value, std::size_t size)
{
    const std::uint64_t h = hash(value, size);
    for (;;) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = h & mask;; at = (at + 1) & mask) {
            Slot& s = slots_[at];
            if (s.stamp != stamp_) {
                if (2 * (distinct_ + 1) > slots_.size())
                    break;  // grow first
                s = {h, value, size, stamp_};
                distinct_++;
                return false;
            }
            if (s.hash == h && s.size == size && std::memcmp(s.value, value, size) == 0)
                return true;
        }
        std::vector<Slot> grown(2 * slots_.size());
        for (const Slot& s : slots_) {
            if (s.stamp != stamp_)
                continue;
            std::size_t at = s.hash & (grown.size() - 1);
            while (grown[at].stamp == stamp_)
                at = (at + 1) & (grown.size() - 1);
            grown[at] = s;
        }
        slots_.swap(grown);
    }
}

bool Kernel::record(const char* record, const char* stop, bool compare, char*& out, const char*& copied, Counts& counts)
{
    counts.records++;
    stamp_++;
    distinct_ = 0;
    key_scratch_.clear();
    const bool quoted_format = reading_.format == Format::csv;
    if (quoted_format)
        scratch_.resize(static_cast<std::size_t>(stop - record));
    char* scratch = scratch_.data();
    const std::size_t fields = seps_.size() + 1;
    for (std::size_t i = 0; i < fields; i++) {
        const char* start = i == 0 ? record : seps_[i - 1] + 1;
        const char* end = i + 1 < fields ? seps_[i] : stop;
        if (i + 1 == fields && end > start && end[-1] == '\r')
            end--;  // the CR of CR LF, or one at the very end
        const char* value = start;
        auto size = static_cast<std::size_t>(end - start);
        if (quoted_format && size != 0 && *start == '"') {
            const bool closed = size >= 2 && end[-1] == '"';
            if (!closed && !reading_.lazy)
                return false;
            value = start + 1;
            size = closed ? size - 2 : size - 1;
            if (!closed || std::memchr(value, '"', size)) {
                // doubled quotes read as one; in lazy reading, what follows
                // the closing quote is content
                char* to = scratch;
                const char* p = value;
                for (; p < end; p++) {
                    if (*p == '"') {
                        if (p + 1 < end && p[1] == '"')
                            p++;
                        else
                            break;
                    }
                    *to++ = *p;
                }
                if (p < end) {
                    const auto rest = static_cast<std::size_t>(end - p - 1);
                    std::memcpy(to, p + 1, rest);
                    to += rest;
                }
                value = scratch;
                size = static_cast<std::size_t>(to - scratch);
                scratch = to;
            }
        }
        if (!compare || i < rule_.keep)
            continue;
        counts.candidates++;
#if defined(NODUP_UNICODE)
        if (keys_) {  // compared by the key of the value; an empty key is as an empty value
            const Value key = keys_->key(value, size, key_scratch_);
            value = key.bytes;
            size = key.size;
        }
#endif
        if (size == 0 || !seen(value, size))
            continue;
        counts.blanked++;
        const auto kept = static_cast<std::size_t>(start - copied);
        std::memcpy(out, copied, kept);
        out += kept;
        copied = end;
    }
    return true;
}

// Read again the strict way, byte by byte.
std::string Kernel::fault_of(const char* p, const char* end) const
{
    enum { start, unquoted, quoted, closed } state = start;
    for (; p < end; p++) {
        const char c = *p;
        if (state == quoted) {
            if (c == '"')
                state = closed;
        } else if (c == '\n') {
            break;
        } else if (c == rule_.separator) {
            state = start;
        } else if (c == '"') {
            if (state == unquoted && !reading_.lazy)
                return "quote inside an unquoted field";
            state = state == unquoted ? unquoted : quoted;
        } else if (state == closed && !reading_.lazy && !(c == '\r' && (p + 1 == end || p[1] == '\n'))) {
            return "unexpected byte after a closing quote";
        } else {
            state = unquoted;
        }
    }
    return "end of file inside a quoted field";
}

std::size_t Kernel::run(const char* in, std::size_t size, const Place& place, char* out, Counts& counts,
                        std::optional<Failure>& fault)
{
    const char* const end = in + size;
    const char* copied = in;
    char* o = out;
    const char* record_start = in;
    if (place.file_start && starts_with_bom(in, size))
        record_start += 3;
    std::uint64_t header = place.header;
    const bool quoted = reading_.format == Format::csv;
    const bool lazy = reading_.lazy;
    QuoteState state;
    seps_.clear();
    auto fail = [&](const char* record) {
        std::memcpy(o, copied, static_cast<std::size_t>(record - copied));
        o += record - copied;
        const char* from = place.lines_from ? place.lines_from : in;
        const auto lines = static_cast<std::uint64_t>(std::count(from, record, '\n'));
        fault.emplace(*place.name + ":" + std::to_string(place.line + lines), fault_of(record, end));
        return static_cast<std::size_t>(o - out);
    };
    auto finish = [&](const char* stop) {
        const bool compare = header == 0;
        header -= !compare;
        char* const o_before = o;
        const char* const copied_before = copied;
        if (record(record_start, stop, compare, o, copied, counts))
            return true;
        o = o_before;  // nothing of a faulty record goes out
        copied = copied_before;
        return false;
    };
    for (const char* base = record_start; base < end;) {
        const auto left = static_cast<std::size_t>(end - base);
        const Marks m = marks_at(base, left, rule_.separator, quoted);
        const Resolved r = resolve(m, lazy, state);
        for (std::uint64_t bits = r.separators | r.ends | r.stray; bits != 0; bits &= bits - 1) {
            const int bit = std::countr_zero(bits);
            const char* at = base + bit;
            if (r.stray >> bit & 1)
                return fail(record_start);
            if (r.separators >> bit & 1) {
                seps_.push_back(at);
                continue;
            }
            if (!finish(at))
                return fail(record_start);
            seps_.clear();
            record_start = at + 1;
        }
        base += std::min(left, block);
    }
    if (state.inside)
        return fail(record_start);
    if (record_start < end && !finish(end))
        return fail(record_start);
    const auto n = static_cast<std::size_t>(end - copied);
    std::memcpy(o, copied, n);
    return static_cast<std::size_t>(o + n - out);
}

}  // namespace nodup::delimited

namespace nodup {

template class FormatKernel<DelimitedFormat<true, false>>;
template class FormatKernel<DelimitedFormat<true, true>>;
template class FormatKernel<DelimitedFormat<false, false>>;

std::unique_ptr<Kernel> make_delimited_kernel(const Rule& rule, const Reading& reading, const HashKey& key,
                                              const KernelLimits& limits)
{
    if (reading.format == Format::tsv)
        return std::make_unique<FormatKernel<DelimitedFormat<false, false>>>(rule, key, limits);
    if (reading.lazy)
        return std::make_unique<FormatKernel<DelimitedFormat<true, true>>>(rule, key, limits);
    return std::make_unique<FormatKernel<DelimitedFormat<true, false>>>(rule, key, limits);
}

}  // namespace nodup
