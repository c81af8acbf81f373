// The input of CSV and TSV: each FILE a document of its own (its own
// header, its last record ending at its end), cut into chunks only at record
// ends outside quotes, found exactly by the reader's scan of every byte
// (delimited.hpp), which also counts the lines for the messages of faults.
#include "input.hpp"

#include "failure.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace nodup {
namespace {

std::size_t bom_size(const char* p, std::size_t n)
{
    return n >= 3 && std::memcmp(p, "\xef\xbb\xbf", 3) == 0 ? 3 : 0;
}

}  // namespace

bool Input::next_document(Buffer& own, Records& r)
{
    for (; current_ < sources_.size(); current_++) {
        Source& s = sources_[current_];
        if (!s.opened) {
            open_source(s);
            header_left_ = reading_.header - std::min(reading_.header, s.header_passed);
        }
        if (s.map ? next_document_mapped(s, r) : next_document_read(s, own, r))
            return true;
    }
    return false;
}

// records: those of the chunk, the last one perhaps without line end; lines:
// the LFs before its end.
void Input::hand_out(Source& s, Records& r, std::uint64_t records, std::uint64_t lines)
{
    r.place.name = &s.name;
    r.place.line = s.line;
    r.place.file_start = !s.begun;
    r.place.header = header_left_;
    r.place.suspect = ends_.suspect;
    header_left_ -= std::min(header_left_, records);
    s.begun = true;
    s.line += lines;
}

// From the position on, chunk_size bytes and then up to the next record end.
bool Input::next_document_mapped(Source& s, Records& r)
{
    if (s.pos == s.size)
        return false;
    const char* p = s.map + s.pos;
    const std::size_t left = s.size - s.pos;
    std::size_t take = left;
    std::uint64_t records = 1;
    ends_.restart(s.begun ? 0 : bom_size(p, left), header_left_ != 0);
    // CSV is scanned to its end for the end inside quotes; TSV only to find the cut
    if (left > chunk_size_ || header_left_ != 0 || reading_.format == Format::csv) {
        if (ends_.scan(p, left, chunk_size_ - 1, true))
            take = ends_.last_end;
        records = ends_.records + (take > ends_.last_end);
    }
    r.data = p;
    r.size = take;
    s.pos += take;
    hand_out(s, r, records, 0);
    r.place.lines_from = s.map + s.first;  // a mapping's lines are counted only for a message, from where it is read
    return true;
}

// Reads into the chunk's own buffer, after what was carried over, until a
// chunk is full, or the input has nothing more at once and at least one
// record is whole.  The end of the FILE ends its last record.
bool Input::next_document_read(Source& s, Buffer& own, Records& r)
{
    if (s.fd < 0)
        return false;
    std::size_t held = carry_to_read_into(own);
    bool scanning = s.begun;  // at the start of a FILE, once its BOM is known
    if (scanning)
        ends_.restart(0);
    bool ended = false;
    for (;;) {
        if (held == own.capacity())
            own.reserve(2 * held, held);
        const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(own.capacity() - held, s.limit));
        const std::ptrdiff_t got = room == 0 ? 0 : read_some(s.fd, own.data() + held, room);
        if (got < 0)
            throw Failure(s.name, errno);
        ended = got == 0;
        held += static_cast<std::size_t>(got);
        if (s.limit != no_limit)
            s.limit -= static_cast<std::uint64_t>(got);
        if (!scanning && (held >= 3 || ended)) {
            ends_.restart(bom_size(own.data(), held));
            scanning = true;
        }
        if (!scanning)
            continue;
        ends_.scan(own.data(), held, SIZE_MAX, ended);
        if (ended)
            break;
        const bool idle = static_cast<std::size_t>(got) < room && !readable(s.fd);
        if (idle && ends_.last_end == 0) {  // a record may end in the short block not yet scanned
            delimited::RecordEnds peek = ends_;
            peek.scan(own.data(), held, SIZE_MAX, true);
            if (peek.last_end != 0) {
                ends_ = peek;
                break;
            }
        }
        if (ends_.last_end != 0 && (held >= chunk_size_ || idle))
            break;
    }
    std::size_t whole = ends_.last_end;
    std::uint64_t records = ends_.records;
    if (ended) {
        close_source(s);
        records += held > whole;
        whole = held;
    }
    carry_size_ = held - whole;
    if (carry_size_ != 0) {
        carry_.reserve(carry_size_);
        std::memcpy(carry_.data(), own.data() + whole, carry_size_);
    }
    r.data = own.data();
    r.size = whole;
    if (whole == 0)
        return false;
    hand_out(s, r, records, ends_.lines);
    return true;
}

}  // namespace nodup
