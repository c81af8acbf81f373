// The rule written plainly, for the kernel's in-process tests and its
// fuzzer: the output and the counts --stats gives.
#pragma once

#include "kernel.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace nodup_test {

// The rule written plainly, counting as --stats does.
struct Judged {
    std::string out;
    nodup::Counts counts;
};

inline Judged plain_rule(const std::string& in, const nodup::Rule& rule)
{
    Judged j;
    for (std::size_t start = 0; start < in.size();) {
        const std::size_t lf = std::min(in.find('\n', start), in.size());
        std::set<std::string> seen;
        std::size_t position = 0, field = start;
        for (std::size_t at = in.find(rule.separator, start); at < lf; at = in.find(rule.separator, at + 1)) {
            std::string value = in.substr(field, at - field);
            if (position++ >= rule.keep) {
                j.counts.candidates++;
                if (!seen.insert(value).second) {
                    value.clear();
                    j.counts.blanked++;
                }
            }
            j.out += value + rule.separator;
            field = at + 1;
        }
        j.out += in.substr(field, lf + 1 - field);  // the tail and the LF
        j.counts.records++;
        start = lf + 1;
    }
    return j;
}

// Cut as the input cuts: `size` bytes, then on to the next LF.
inline std::vector<std::string> chunks_of(const std::string& in, std::size_t size)
{
    std::vector<std::string> pieces;
    for (std::size_t start = 0; start < in.size();) {
        std::size_t end = in.find('\n', start + size - 1);
        end = end == std::string::npos ? in.size() : end + 1;
        pieces.push_back(in.substr(start, end - start));
        start = end;
    }
    return pieces;
}

// Bytes in memory of exactly their size (at the end of a block that starts
// `offset` bytes earlier, so the start can be put at any alignment).
class Exact {
public:
    Exact(const std::string& bytes, std::size_t offset)
        : block_(std::make_unique<char[]>(offset + bytes.size())), start_(block_.get() + offset)
    {
        std::memcpy(start_, bytes.data(), bytes.size());
    }
    const char* data() const { return start_; }

private:
    std::unique_ptr<char[]> block_;
    char* start_;
};

// The kernel's output and counts for the input in these pieces (each of
// whole records but perhaps the last), through one kernel.
inline Judged through_kernel(nodup::Kernel& kernel, const std::vector<std::string>& pieces, std::size_t offset = 0)
{
    Judged j;
    for (const std::string& piece : pieces) {
        const Exact in(piece, offset);
        const auto out = std::make_unique<char[]>(piece.size());
        j.out.append(out.get(), kernel.run(in.data(), piece.size(), out.get(), j.counts));
    }
    return j;
}

// Whether the kernel keeps the rule for a fuzzer's input.  Its first four
// bytes are the settings: the leading fields kept (0-7) and the scan (the
// bits above: SSE2, AVX2 or AVX-512, where this processor has it), the
// separator (an LF is read as ';'), the chunk size (0: one chunk), and the
// table size from
// which a record goes the wide way (2^4 .. 2^14 slots; with the high bit,
// the wide way is given up from 40 bytes on, for the usual way from the
// record's start again).  The rest is the input, judged twice by one
// kernel: the second time with the tables the first left, and from another
// alignment.
inline bool kernel_keeps_rule(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return true;
    nodup::Rule rule;
    rule.keep = data[0] % 8;
    rule.separator = data[1] == '\n' ? ';' : static_cast<char>(data[1]);
    const std::size_t chunk = data[2];
    nodup::KernelLimits limits;
    limits.wide_bits = 4 + (data[3] & 0x7f) % 11;
    if (data[3] & 0x80)
        limits.wide_limit = 40;
    const std::string in(reinterpret_cast<const char*>(data) + 4, size - 4);
    const nodup::Scan scans[] = {nodup::Scan::portable, nodup::Scan::avx2, nodup::Scan::avx512};
    const nodup::Scan scan = scans[(data[0] >> 3) % 3];
    const auto kernel = nodup::make_kernel(rule, nodup::HashKey::random(), limits,
                                           nodup::scan_available(scan) ? scan : nodup::Scan::portable);
    const std::vector<std::string> pieces = chunk == 0 ? std::vector<std::string>{in} : chunks_of(in, chunk);
    const Judged want = plain_rule(in, rule);
    for (std::size_t round = 0; round < 2; round++) {
        const Judged got = through_kernel(*kernel, pieces, round);
        if (got.out != want.out || got.counts.records != want.counts.records ||
            got.counts.candidates != want.counts.candidates || got.counts.blanked != want.counts.blanked)
            return false;
    }
    return true;
}

}  // namespace nodup_test
