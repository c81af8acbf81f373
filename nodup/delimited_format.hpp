// CSV and TSV as formats of the kernel (kernel.hpp): the marks of each
// block by the quote-aware scan of delimited.hpp, the last field ended by the
// line end and compared like the others, and a quoted field compared by the
// text between its quotes ("" read as ").  An empty value is blank already:
// it is never a repeat.  The kernel is given only chunks the reader found no
// fault in (strict reading), without their BOM and header.
#pragma once

#include "delimited.hpp"
#include "kernel_format.hpp"

#include <cstring>

namespace nodup {

// The marks of 64 bytes by SSE2 (every x86-64; a plain loop elsewhere).
struct PortableCsvMarks {
    using Isa = delimited::Portable;
    [[gnu::always_inline]] static delimited::Marks find(const char* p, char separator, bool quoted)
    {
        return delimited::find_marks<Isa>(p, separator, quoted);
    }
};

template <bool quoted, bool lazy, class MarksOf = PortableCsvMarks> struct DelimitedFormat {
    using State = delimited::QuoteState;
    static constexpr bool line_end_ends_field = true;
    static constexpr bool value_is_raw = !quoted;
    static constexpr bool empty_is_blank = true;

    explicit DelimitedFormat(const Rule& rule) : separator(rule.separator) {}

    // Where the TSV field at start ends, stop the end of its record: at the
    // next separator, else before the CR of the line end.
    const char* field_end(const char* start, const char* stop) const
    {
        if (const void* at = std::memchr(start, separator, static_cast<std::size_t>(stop - start)))
            return static_cast<const char*>(at);
        return stop > start && stop[-1] == '\r' ? stop - 1 : stop;
    }

    // A field whose value is empty: no bytes, or two quotes.
    static bool empty_value(const char* raw, std::size_t size)
    {
        return size == 0 || (quoted && size == 2 && raw[0] == '"' && raw[1] == '"');
    }

    [[gnu::always_inline]] Marks scan(const char* p, State& state) const
    {
        using Isa = typename MarksOf::Isa;
        const delimited::Marks m = MarksOf::find(p, separator, quoted);
        const delimited::Resolved r = delimited::resolve<Isa>(m, lazy, state);
        if constexpr (quoted && !lazy) {
            // The usual block: no stray quote, no doubled one, and every
            // closing quote followed by a separator or an LF within it.
            const std::uint64_t fine = m.separators | m.newlines | m.quotes;
            if ((r.stray | (r.closing & ~(fine >> 1)) | (r.closing & (m.quotes >> 1)) | state.owed) != 0) {
                if ((r.closing & (m.quotes >> 1)) != 0 || ((state.owed & 1) && (m.quotes & 1)))
                    state.doubled = true;
                if (r.stray != 0 || delimited::fault_after_closing<Isa>(p, m, r.closing, state))
                    delimited::fault_seen = true;
            }
            doubled_ = state.doubled;
        }
        return {r.separators, r.ends};
    }

    // A quoted field's value: a piece of it where it holds no doubled
    // quote (its last byte is then the closing quote), else read into
    // scratch; in lazy reading the bytes after the closing quote follow.
    [[gnu::always_inline]] Value value(const char* raw, std::size_t size, Scratch& scratch) const
    {
        if constexpr (!lazy) {
            // Until a doubled quote is met, a quoted field (the last byte
            // of a field that passes strict reading is its closing quote)
            // is told from an unquoted one without a branch, which no
            // predictor could guess: some fields quoted, some not.
            if (!doubled_) {
                static constexpr char none = 0;
                const char* first = size != 0 ? raw : &none;
                const std::size_t q = (*first == '"') & (size >= 2);
                return {raw + q, size - 2 * q};
            }
        }
        if (size == 0 || *raw != '"')
            return {raw, size};
        return quoted_value(raw, size, scratch);
    }

    // Whether value() is a piece of the raw bytes for every field from here
    // to the end of the last block scanned (strict reading, no doubled quote
    // met): then piece() is the value, with no test of where it lies.
    [[gnu::always_inline]] bool pieces() const
    {
        if constexpr (quoted && !lazy)
            return !doubled_;
        else
            return false;
    }
    // The value of a field of strict reading without doubled quotes: the
    // bytes between its quotes, or all of them.  Reads raw[0] even of an
    // empty field (its separator or line end).
    [[gnu::always_inline]] static Value piece(const char* raw, std::size_t size)
    {
        const std::size_t q = static_cast<std::size_t>(*raw == '"') & static_cast<std::size_t>(size >= 2);
        return {raw + q, size - 2 * q};
    }

    [[gnu::noinline]] static Value quoted_value(const char* raw, std::size_t size, Scratch& scratch)
    {
        const char* const end = raw + size;
        if (size >= 2 && end[-1] == '"') {
            const char* p = raw + 1;
            while (p < end - 1 && *p != '"')
                p++;
            if (p == end - 1)
                return {raw + 1, size - 2};
        }
        char* const to = scratch.room(size);
        char* o = to;
        const char* p = raw + 1;
        for (; p < end; p++) {
            if (*p == '"') {
                if (p + 1 == end || p[1] != '"')
                    break;
                p++;
            }
            *o++ = *p;
        }
        if (p < end) {
            std::memcpy(o, p + 1, static_cast<std::size_t>(end - p - 1));
            o += end - p - 1;
        }
        return {to, static_cast<std::size_t>(o - to)};
    }

    char separator;
    // Whether a doubled quote was met in the chunk (or in the record, when
    // it is started again): the scan's state, where value() sees it.
    mutable bool doubled_ = false;
};

}  // namespace nodup
