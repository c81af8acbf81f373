#include "input.hpp"

#include "failure.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace nodup {
namespace {

const char* last_newline(const char* p, std::size_t n)
{
    for (const char* q = p + n; q != p;)
        if (*--q == '\n')
            return q;
    return nullptr;
}

// How many bytes of [p, p + n) are a, and how many are b: 16 at a time,
// each lane counting up to 255 before the lanes are summed.
std::pair<std::uint64_t, std::uint64_t> count_bytes(const char* p, std::size_t n, char a, char b)
{
    std::uint64_t as = 0, bs = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), zero = _mm_setzero_si128();
    auto sum = [&](__m128i lanes) {
        const __m128i s = _mm_sad_epu8(lanes, zero);
        return static_cast<std::uint64_t>(_mm_cvtsi128_si64(s) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s)));
    };
    while (n - i >= 16) {
        __m128i ca = zero, cb = zero;
        for (const std::size_t stop = i + std::min<std::size_t>((n - i) / 16, 255) * 16; i < stop; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            ca = _mm_sub_epi8(ca, _mm_cmpeq_epi8(v, va));
            cb = _mm_sub_epi8(cb, _mm_cmpeq_epi8(v, vb));
        }
        as += sum(ca);
        bs += sum(cb);
    }
#endif
    for (; i < n; i++) {
        as += p[i] == a;
        bs += p[i] == b;
    }
    return {as, bs};
}

}  // namespace

// Every FILE is looked at (not opened) first: a directory or a missing file
// is told before anything is written, the identities are known for the
// check that the output is no input, and the total for the progress line and
// the size of a mapped output.  Each is opened only when it is reached and
// closed when it is done, so a FIFO filled after an earlier one does not
// hold the run, and any number of FILEs can be given.
Input::Input(const std::vector<std::string>& names, std::size_t chunk_size, const Reading& reading, char separator)
    : chunk_size_(chunk_size), reading_(reading), header_left_(reading.header),
      ends_(separator, reading.format == Format::csv, reading.lazy), separator_(separator)
{
    std::uint64_t total = 0;
    bool all_known = true;
    bool standard_seen = false;
    for (const std::string& name : names) {
        Source s;
        s.standard = name == "-";
        s.name = s.standard ? "standard input" : name;
        look_at(s);
        // A standard input that is a regular file is read to its end by the
        // first -: the next ones find nothing, as cat's do.
        if (s.standard && s.regular && s.limit != no_limit && std::exchange(standard_seen, true))
            s.limit = 0;
        if (s.limit != no_limit)
            total += s.limit;
        else
            all_known = false;
        sources_.push_back(std::move(s));
    }
    if (all_known)
        total_ = total;
}

bool Input::contains(const FileId& id) const
{
    auto same = [&](const Source& s) {
#ifdef _WIN32
        // a file of no known volume (disk_file) is told by its index alone
        const bool same_device = s.id.device == id.device || s.id.device == 0 || id.device == 0;
#else
        const bool same_device = s.id.device == id.device;
#endif
        return s.regular && same_device && s.id.inode == id.inode;
    };
    return std::any_of(sources_.begin(), sources_.end(), same) || std::any_of(outside_.begin(), outside_.end(), same);
}

const std::string* Input::not_regular() const
{
    for (const Source& s : sources_)
        if (!s.regular)
            return &s.name;
    return nullptr;
}

template <class Look> void Input::read_blocks(const Source& s, std::uint64_t from, Look&& look) const
{
    static_assert(part_block % delimited::block == 0);
    auto block = std::make_unique_for_overwrite<char[]>(part_block);
    while (from < s.limit) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(part_block, s.limit - from));
        std::size_t held = 0;
        while (held < want) {  // whole blocks, so that CSV's 64-byte steps stay in line
            const std::ptrdiff_t got = read_at(s, s.first + from + held, block.get() + held, want - held);
            if (got < 0)
                throw Failure(s.name, errno);
            if (got == 0)
                throw Failure(s.name, "file shrank while it was read");
            held += static_cast<std::size_t>(got);
        }
        if (look(block.get(), held, from))
            return;
        from += held;
    }
}

std::uint64_t Input::count_records(const Source& s, std::uint64_t to, std::uint64_t most) const
{
    std::uint64_t records = 0;
    if (most != 0)
        read_blocks(s, 0, [&](const char* p, std::size_t n, std::uint64_t at) {
            const auto stop = static_cast<std::size_t>(std::min<std::uint64_t>(n, to - std::min(to, at)));
            for (const char* q = p;
                 records < most &&
                 (q = static_cast<const char*>(std::memchr(q, '\n', stop - static_cast<std::size_t>(q - p))));)
                records++, q++;
            return records == most || at + n >= to;
        });
    return records;
}

Input::Cut Input::cut_at(std::uint64_t from, Scan& scan) const
{
    std::uint64_t at = 0;  // where the source starts
    std::size_t j = 0;
    for (; j < sources_.size() && from >= at + sources_[j].limit; j++)
        at += sources_[j].limit;
    if (j == sources_.size())
        return {at};
    const Source& s = sources_[j];
    Cut cut{at + s.limit};
    if (reading_.format == Format::csv) {  // from the FILE's start: only the quotes before tell which LFs end records
        if (scan.source != j) {
            scan = Scan{};
            scan.source = j;
            char head[3];
            if (s.limit >= 3 && read_at(s, s.first, head, 3) == 3 && std::memcmp(head, "\xef\xbb\xbf", 3) == 0)
                scan.offset = 3;
        }
        delimited::QuoteState& state = scan.state;
        std::uint64_t& records = scan.records;
        std::uint64_t& lines = scan.lines;
        const std::uint64_t want = from - at;
        read_blocks(s, scan.offset, [&](const char* p, std::size_t n, std::uint64_t offset) {
            if (!reading_.lazy && offset + n <= want && records >= reading_.header) {
                // Strict reading: every quote turns the state, so their count
                // alone carries it over bytes that hold no cut.
                const auto [quotes, newlines] = count_bytes(p, n, '"', '\n');
                state.inside ^= quotes % 2 ? ~0ull : 0;
                lines += newlines;
                return false;
            }
            for (std::size_t i = 0; i < n; i += delimited::block) {
                const char* b = p + i;
                char last[delimited::block];
                if (const std::size_t in = n - i; in < delimited::block) {  // the FILE's end: no marks past it
                    std::memset(last, 0, sizeof last);
                    b = static_cast<const char*>(std::memcpy(last, b, in));
                }
                const delimited::Marks m = delimited::find_marks(b, separator_, true);
                const delimited::QuoteState before = state;
                const std::uint64_t ends = delimited::resolve(m, reading_.lazy, state).ends;
                const std::uint64_t here = offset + i;
                const std::uint64_t wanted = want <= here                      ? ends
                                             : want - here >= delimited::block ? 0
                                                                               : ends & (~0ull << (want - here));
                if (wanted != 0) {
                    const int bit = std::countr_zero(wanted);
                    const std::uint64_t through = bit == 63 ? ~0ull : (2ull << bit) - 1;
                    cut = {at + here + static_cast<std::uint64_t>(bit) + 1,
                           records + static_cast<std::uint64_t>(std::popcount(ends & through)),
                           lines + static_cast<std::uint64_t>(std::popcount(m.newlines & through))};
                    state = before;  // the next cut scans this block again
                    scan.offset = here;
                    return true;
                }
                records += static_cast<std::uint64_t>(std::popcount(ends));
                lines += static_cast<std::uint64_t>(std::popcount(m.newlines));
            }
            return false;
        });
        return cut;
    }
    // The list format's records go on from one FILE into the next; TSV's end with their FILE.
    const bool across = reading_.format == Format::list;
    const std::uint64_t file_start = at;
    for (std::size_t i = j; i < sources_.size(); i++) {
        bool found = false;
        read_blocks(sources_[i], i == j ? from - at : 0, [&](const char* p, std::size_t n, std::uint64_t offset) {
            if (const void* lf = std::memchr(p, '\n', n)) {
                cut.at = at + offset + static_cast<std::uint64_t>(static_cast<const char*>(lf) - p) + 1;
                found = true;
            }
            return found;
        });
        if (found || !across)
            break;
        at += sources_[i].limit;
        cut.at = at;
    }
    if (reading_.header != 0) {  // the records before it, as far as the header goes
        std::uint64_t start = across ? 0 : file_start;
        for (std::size_t i = across ? 0 : j; i < sources_.size() && cut.records < reading_.header && start < cut.at;
             i++) {
            cut.records += count_records(sources_[i], cut.at - start, reading_.header - cut.records);
            start += sources_[i].limit;
        }
    }
    return cut;
}

// The sources are kept with the range of the part that falls in them; those
// that fall outside it are never opened.
void Input::select_part(std::uint64_t k, std::uint64_t n)
{
    std::uint64_t total = 0;
    for (Source& s : sources_) {
        if (s.limit == no_limit)  // an empty regular file
            s.limit = 0;
        total += s.limit;
    }
    const std::uint64_t step = std::max<std::uint64_t>(total / n, 1);
    Scan scan;  // the end's cut goes on from the start's
    auto cut = [&](std::uint64_t i) {
        return i == 0 ? Cut{0} : i == n ? Cut{total} : cut_at(std::min(i * step - 1, total), scan);
    };
    const Cut begin = cut(k - 1);
    const std::uint64_t end = std::max(begin.at, cut(k).at);
    if (reading_.format == Format::list)
        header_left_ -= std::min(header_left_, begin.records);
    std::vector<Source> kept;
    std::uint64_t at = 0;
    for (Source& s : sources_) {
        const std::uint64_t from = std::max(begin.at, at);
        const std::uint64_t to = std::min(end, at + s.limit);
        if (from < to) {
            if (from > at) {  // the part starts inside this FILE: no BOM, and the header so far passed
                s.begun = true;
                s.line += begin.lines;
                s.header_passed = begin.records;
            }
            s.first += from - at;
            at += s.limit;
            s.limit = to - from;
            kept.push_back(std::move(s));
        } else {
            at += s.limit;
            outside_.push_back(std::move(s));
        }
    }
    sources_ = std::move(kept);
    total_ = end - begin.at;
}

void Input::carry_into(Buffer& own, Records& r)
{
    own.reserve(carry_size_);
    std::memcpy(own.data(), carry_.data(), carry_size_);
    r.data = own.data();
    r.size = carry_size_;
    carry_size_ = 0;
}

// Room in own for a chunk read after what was carried over, which it then
// starts with; returns the bytes carried.
std::size_t Input::carry_to_read_into(Buffer& own)
{
    own.reserve(std::max(chunk_size_, 2 * carry_size_));
    const std::size_t held = carry_size_;
    if (held != 0)
        std::memcpy(own.data(), carry_.data(), held);
    carry_size_ = 0;
    return held;
}

bool Input::next(Buffer& own, Records& r)
{
    r.place = {};
    if (reading_.format != Format::list)
        return next_document(own, r);
    if (!next_list(own, r))
        return false;
    if (header_left_ != 0) {  // the list format's header: the first records of all input
        const auto lfs = static_cast<std::uint64_t>(std::count(r.data, r.data + r.size, '\n'));
        r.place.header = header_left_;
        header_left_ -= std::min(header_left_, lfs + (r.data[r.size - 1] != '\n'));
    }
    return true;
}

bool Input::next_list(Buffer& own, Records& r)
{
    for (; current_ < sources_.size(); current_++) {
        Source& s = sources_[current_];
        const bool last = current_ + 1 == sources_.size();
        if (!s.opened)
            open_source(s);
        if (s.map ? next_mapped(s, last, own, r) : next_read(s, last, own, r))
            return true;
    }
    if (carry_size_ == 0)
        return false;
    carry_into(own, r);
    return true;
}

// Records point into the mapping: from the position on, chunk_size bytes and
// then up to the next LF, so a record longer than a chunk is one chunk.
bool Input::next_mapped(Source& s, bool last, Buffer& own, Records& r)
{
    if (s.pos == s.size)
        return false;
    const char* p = s.map + s.pos;
    const std::size_t left = s.size - s.pos;
    auto keep_for_next = [&](const char* from, std::size_t n) {
        carry_.reserve(carry_size_ + n, carry_size_);
        std::memcpy(carry_.data() + carry_size_, from, n);
        carry_size_ += n;
    };
    if (carry_size_ != 0) {  // finish the record begun in an earlier file
        const void* lf = std::memchr(p, '\n', left);
        const std::size_t n = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - p) + 1 : left;
        keep_for_next(p, n);
        s.pos += n;
        if (!lf)
            return false;
        carry_into(own, r);
        return true;
    }
    std::size_t take = left;
    if (left > chunk_size_) {
        const void* lf = std::memchr(p + chunk_size_ - 1, '\n', left - chunk_size_ + 1);
        if (lf)
            take = static_cast<std::size_t>(static_cast<const char*>(lf) - p) + 1;
    }
    if (take == left && !last && p[left - 1] != '\n') {  // the last record goes on in the next file
        const char* lf = last_newline(p, left);
        take = lf ? static_cast<std::size_t>(lf - p) + 1 : 0;
        keep_for_next(p + take, left - take);
        s.pos = s.size;
        if (take == 0)
            return false;
    } else {
        s.pos += take;
    }
    r.data = p;
    r.size = take;
    return true;
}

// Reads into the own buffer, after what was carried over, until a
// chunk is full, or the input has nothing more at once (a terminal, a slow
// pipe) and at least one record is whole: a slow writer's lines go on
// without waiting for a chunk to fill.
bool Input::next_read(Source& s, bool last, Buffer& own, Records& r)
{
    if (s.fd < 0)
        return false;
    std::size_t held = carry_to_read_into(own);
    std::size_t scanned = held;  // no LF before it
    bool ended = false;
    const char* lf = nullptr;
    for (;;) {
        if (held == own.capacity())
            own.reserve(2 * held, held);
        const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(own.capacity() - held, s.limit));
        const std::ptrdiff_t got = room == 0 ? 0 : read_some(s.fd, own.data() + held, room);
        if (got < 0)
            throw Failure(s.name, errno);
        if (got == 0) {
            if (s.limit != no_limit && s.limit != 0)  // shorter than it was at the start
                throw Failure("", input_shrank);
            ended = true;
            break;
        }
        held += static_cast<std::size_t>(got);
        if (s.limit != no_limit)
            s.limit -= static_cast<std::uint64_t>(got);
        if (const char* found = last_newline(own.data() + scanned, held - scanned))
            lf = found;
        scanned = held;
        if (lf && (held >= chunk_size_ || (static_cast<std::size_t>(got) < room && !readable(s.fd))))
            break;
    }
    if (ended) {
        close_source(s);
        if (last && held != 0)
            lf = own.data() + held - 1;  // the rest is the end of all input
    }
    const std::size_t whole = lf ? static_cast<std::size_t>(lf - own.data()) + 1 : 0;
    carry_size_ = held - whole;
    if (carry_size_ != 0) {
        carry_.reserve(carry_size_);
        std::memcpy(carry_.data(), own.data() + whole, carry_size_);
    }
    r.data = own.data();
    r.size = whole;
    return whole != 0;
}

}  // namespace nodup
