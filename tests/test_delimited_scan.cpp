// The reader's quote-aware scan of CSV (nodup/delimited.hpp), against a
// plain byte loop: a table of cases, each one placed at every alignment of
// a buffer padded on both sides with quotes and LFs (which must not count),
// so that the first block, the blocks between and the short last one are all
// exercised, and the cuts looked for from several places.
#include "delimited.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using nodup::delimited::RecordEnds;

// Offsets past each record end, read byte by byte.  Strict: every quote
// toggles the state.  Lazy: a quote inside an unquoted field, or after the
// text that follows a closing quote, is content.
std::vector<std::size_t> plain_ends(const std::string& s, bool lazy)
{
    enum { start, unquoted, quoted, closed } state = start;
    std::vector<std::size_t> ends;
    bool inside = false;
    for (std::size_t i = 0; i < s.size(); i++) {
        const char c = s[i];
        if (!lazy) {
            if (c == '"')
                inside = !inside;
            else if (c == '\n' && !inside)
                ends.push_back(i + 1);
            continue;
        }
        if (state == quoted) {
            if (c == '"')
                state = closed;
        } else if (c == '\n') {
            ends.push_back(i + 1);
            state = start;
        } else if (c == ',') {
            state = start;
        } else if (c == '"') {
            state = state == unquoted ? unquoted : quoted;
        } else {
            state = unquoted;
        }
    }
    return ends;
}

std::string repeated(const std::string& piece, int times)
{
    std::string s;
    for (int i = 0; i < times; i++)
        s += piece;
    return s;
}

std::string joined(std::initializer_list<std::string> pieces)
{
    std::string s;
    for (const std::string& piece : pieces)
        s.append(piece);
    return s;
}

struct Case {
    const char* what;
    std::string bytes;
};

const std::vector<Case> cases = {
    {"plain records", "a,b,c\nd,e\n\nf\n"},
    {"quoted LF and separator", "\"a\nb\",\"c,d\"\ne\n"},
    {"doubled quotes", "\"a\"\"\nb\"\"\",c\n\"\"\"\"\n"},
    {"CR LF", "\"a\r\n\",b\r\nc\r\n"},
    {"stray quotes", "a\"b,c\"\nd\n\"e\"f\"\ng\n"},
    {"stray quote before a quoted-looking field", "x\"\n\"y\nz\"\n"},
    {"a quote as the last byte", "a\n\""},
    {"no LF at all", "\"a,b\",c"},
    {"long quoted field", joined({"\"", repeated("ab\n,", 50), "\"\nx\n", repeated("q,\"r\"\n", 30)})},
    {"long stray runs", repeated("a\"b\"\n\"c\"d\"\n", 20)},
    {"quotes on block edges", joined({repeated(joined({std::string(63, 'x'), "\""}), 4), "\n", repeated("\"\n", 70)})},
};

std::vector<std::size_t> scanned_ends(const char* p, std::size_t start, std::size_t n, bool lazy)
{
    RecordEnds ends(',', true, lazy);
    std::vector<std::size_t> found;
    for (std::size_t at = start; at < n;) {
        ends.restart(at);
        if (!ends.scan(p, n, at, true))
            break;
        found.push_back(ends.last_end - start);
        at = ends.last_end;
    }
    return found;
}

TEST(DelimitedScan, RecordEndsAtEveryAlignment)
{
    for (const Case& c : cases) {
        for (const bool lazy : {false, true}) {
            const std::vector<std::size_t> expected = plain_ends(c.bytes, lazy);
            for (std::size_t align = 0; align < 64; align++) {
                const std::string pad = repeated("\"\n", 40);
                std::string buffer(pad, 0, align);
                buffer.append(c.bytes).append(pad);
                const std::string what =
                    std::string(c.what) + (lazy ? ", lazy" : ", strict") + ", at " + std::to_string(align);
                EXPECT_EQ(scanned_ends(buffer.data(), align, align + c.bytes.size(), lazy), expected) << what;
            }
        }
    }
}

// The cut looked for from a place: the first end at or after it, the same
// when the blocks before it are only counted for their quotes' parity (strict
// reading, nothing counted), and the records and lines up to it.
TEST(DelimitedScan, FirstEndFromAPlace)
{
    for (const Case& c : cases) {
        const std::vector<std::size_t> all = plain_ends(c.bytes, false);
        for (std::size_t align : {0u, 5u, 63u}) {
            std::string buffer(align, 'x');
            buffer.append(c.bytes).append(repeated("\"\n", 40));
            const std::size_t n = align + c.bytes.size();
            for (std::size_t from = 0; from < c.bytes.size() + 2; from += 7) {
                std::size_t want = 0, records = 0;
                for (std::size_t end : all) {
                    records++;
                    if (end - 1 >= from) {
                        want = end;
                        break;
                    }
                }
                for (const bool count : {false, true}) {
                    RecordEnds ends(',', true, false);
                    ends.restart(align, count);
                    const bool stopped = ends.scan(buffer.data(), n, align + from, true);
                    const std::string what = std::string(c.what) + ", from " + std::to_string(from) + ", at " +
                                             std::to_string(align) + (count ? ", counted" : "");
                    EXPECT_EQ(stopped, want != 0) << what;
                    if (!stopped)
                        continue;
                    EXPECT_EQ(ends.last_end - align, want) << what;
                    if (count) {
                        EXPECT_EQ(ends.records, records) << what;
                        std::size_t lines = 0;
                        for (std::size_t i = 0; i < want; i++)
                            lines += c.bytes[i] == '\n';
                        EXPECT_EQ(ends.lines, lines) << what;
                    }
                }
            }
        }
    }
}

}  // namespace
