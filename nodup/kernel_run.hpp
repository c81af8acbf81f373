// The kernel for one format, step by step (kernel.hpp tells the steps and
// what a format gives).  Included by the .cpp that makes a format's kernel.
#pragma once

#include "kernel.hpp"
#include "kernel_format.hpp"
#include "table.hpp"
#include "wide.hpp"

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace nodup {

// Whether the format leaves a field of empty value as it is: never a
// repeat, never blanked (such a format tells an empty value from the raw
// bytes too: static bool empty_value(const char* raw, std::size_t size)).
template <class Format> constexpr bool empty_is_blank()
{
    if constexpr (requires { Format::empty_is_blank; })
        return Format::empty_is_blank;
    else
        return false;
}

// A format whose key of a field of up to 16 bytes may be made in the field's
// head words (zero past its end), where key_in_place says true; else value()
// makes it.
template <class Format>
concept KeysInPlace = requires(const Format& f, std::uint64_t* head, const char* raw, std::size_t size)
{
    {
        f.key_in_place(head, raw, size)
        } -> std::same_as<bool>;
};

// A format whose values may, record by record, be pieces of their raw
// bytes (strict CSV until a doubled quote): pieces() says whether they are,
// piece() makes one.
template <class Format>
concept Pieces = requires(const Format& f, const char* raw, std::size_t size)
{
    {
        f.pieces()
        } -> std::same_as<bool>;
    {
        Format::piece(raw, size)
        } -> std::same_as<Value>;
};

template <class Format> class FormatKernel final : public Kernel {
public:
    FormatKernel(const Rule& rule, const HashKey& key, const KernelLimits& limits)
        : format_(rule), keep_(rule.keep), hash_(key), wide_limit_(limits.wide_limit), wide_bits_(limits.wide_bits),
          wide_room_(limits.wide_room)
    {
    }

    std::size_t run(const char* in, std::size_t size, char* out, Counts& counts) override;

private:
    // The steps below, one mark at a time, for any run of whole records;
    // with `stop`, only up to the end of its first record, where *stop is
    // set (the bytes after it are neither judged nor written).
    std::size_t run_steps(const char* in, std::size_t size, char* out, Counts& counts, const char** stop = nullptr);

    // The usual records, a record at a time: its field
    // ends are listed first, with no branch on the marks, then its
    // candidates are judged in one loop whose count is known, in a table
    // sized for them all at once (it never grows), and each is copied as it
    // is judged.  Usual: at most `usual_fields` separators, a table of at
    // most 2^wide_bits_ slots, and every byte read and written 32 bytes
    // short of the end of the run.  Where the format carries a state from
    // block to block, the blocks are those from `in` on, not the aligned
    // ones; a record starts outside quotes, so State{} holds at `in`.
    struct Usual {
        const char* at;  // where the usual records stop: a record's start
        char* out;       // the output up to there
        bool unusual;    // at holds a record that is not usual
    };
    static constexpr std::size_t usual_fields = 4096;
    // (Not inlined into run: a loop of its own keeps its values in registers.)
    [[gnu::noinline]] Usual usual_records(const char* in, const char* end, char* out, Counts& counts);
    // Lists base + i for every bit i of `bits`, lowest first, at w; returns
    // the end of the list.  Writes 8 or 16 entries at least, used or not
    // (past the last bit, base + 63), so that no branch depends on the count.
    [[gnu::always_inline]] static const char** list_marks(const char** w, const char* base, std::uint64_t bits)
    {
        // the lowest bit, with no test for none (which std::countr_zero has)
        auto lowest = [](std::uint64_t b) { return __builtin_ctzll(b | std::uint64_t{1} << 63); };
        const int count = std::popcount(bits);
        for (int i = 0; i < 8; i++) {
            w[i] = base + lowest(bits);
            bits &= bits - 1;
        }
        if (count > 8) {
            for (int i = 8; i < 16; i++) {
                w[i] = base + lowest(bits);
                bits &= bits - 1;
            }
            for (int i = 16; bits != 0; i++) {
                w[i] = base + lowest(bits);
                bits &= bits - 1;
            }
        }
        return w + count;
    }

    using State = typename Format::State;
    static constexpr std::size_t block = 64;

    // Where a run stands; a local of run(), kept in registers.
    struct Cursor {
        const char* begin;
        const char* end;
        const char* copied;  // input bytes before it are in the output
        char* out;
        const char* record;    // start of the current record
        const char* field;     // start of the current field
        std::size_t position;  // of the current field in its record
        std::size_t distinct;  // candidates of the current record in the table
        std::uint64_t records, candidates, blanked;
        std::uint64_t key0, key1;  // the first hash key words
        Table::View table;
        // Where the output stood when the current record began, to start a
        // wide record again.
        char* record_out;
        const char* record_copied;
        bool usual_only;  // the current record is not to be done the wide way
        State state;
    };

    // The marks of the block at base, of which `left` bytes are input:
    // where fewer than 64 are, the block is copied into a local one first
    // and its surplus bits are cut off, so nothing outside the input is read.
    [[gnu::always_inline]] Marks tail_scan(const char* base, std::size_t left, State& state) const
    {
        char last[block] = {};
        std::memcpy(last, base, std::min(left, block));
        Marks m = format_.scan(last, state);
        if (left < block) {
            m.field_ends &= (1ull << left) - 1;
            m.line_ends &= (1ull << left) - 1;
        }
        return m;
    }

    // The candidate whose raw bytes are [raw, raw + raw_size).  `safe`: 16
    // bytes may be read from it.
    [[gnu::always_inline]] Candidate candidate(const Cursor& c, const char* raw, std::size_t raw_size, bool safe)
    {
        return candidate(c.begin, c.end, c.key0, c.key1, raw, raw_size, safe);
    }
    // The same in the run [begin, end), with the first hash key words;
    // `pieces`: the format says its values are pieces of their fields
    // (Pieces), so each is one, read where its field is read.
    [[gnu::always_inline]] Candidate candidate(const char* begin, const char* end, std::uint64_t key0,
                                               std::uint64_t key1, const char* raw, std::size_t raw_size, bool safe,
                                               [[maybe_unused]] bool pieces = false)
    {
        Candidate f;
        f.raw = raw;
        f.raw_size = raw_size;
        if constexpr (Pieces<Format>) {
            if (pieces) {
                const Value v = Format::piece(raw, raw_size);
                f.bytes = v.bytes;
                f.size = v.size;
                hash_.fill(f, end, safe, key0, key1);
                return f;
            }
        }
        if constexpr (Format::value_is_raw) {
            f.bytes = raw;
            f.size = raw_size;
            hash_.fill(f, end, safe, key0, key1);
        } else {
            if constexpr (KeysInPlace<Format>) {
                // a short field whose key the format makes in its head words
                if (raw_size <= 16) {
                    f.bytes = raw;
                    f.size = raw_size;
                    FieldHash::load_head(f, end, safe);
                    if (format_.key_in_place(f.head, raw, raw_size)) {
                        hash_.hash_head(f, key0, key1);
                        return f;
                    }
                }
            }
            const Value v = format_.value(raw, raw_size, room_.scratch);
            f.bytes = v.bytes;
            f.size = v.size;
            const bool in_input = !std::less<const char*>()(v.bytes, begin) && std::less<const char*>()(v.bytes, end);
            hash_.fill(f, in_input ? end : v.bytes + v.size + 16, false, key0, key1);
        }
        return f;
    }

    // The record that has just ended is counted, and the next one begins
    // at `start` with an empty table sized for as many distinct candidates.
    [[gnu::always_inline]] void next_record(Cursor& c, const char* start)
    {
        c.records++;
        const std::size_t record_candidates = c.position > keep_ ? c.position - keep_ : 0;
        c.candidates += record_candidates;
        c.blanked += record_candidates - c.distinct;  // the others are repeats
        c.position = 0;
        table_.next_record(Table::bits_for(c.distinct));
        c.table = table_.view();
        c.distinct = 0;
        if constexpr (!Format::value_is_raw)
            room_.scratch.clear();
        begin_record(c, start);
    }

    static void begin_record(Cursor& c, const char* start)
    {
        c.record = c.field = start;
        c.usual_only = false;
        c.record_out = c.out;
        c.record_copied = c.copied;
    }

    // n bytes from `from` to `to` in 32-byte moves, with no call: up to 31
    // bytes past n are read and written (the bytes after what is kept are
    // written again next).
    [[gnu::always_inline]] static void move_over(char* to, const char* from, std::size_t n)
    {
        std::size_t moved = 0;
        do {
            std::memcpy(to + moved, from + moved, 16);
            std::memcpy(to + moved + 16, from + moved + 16, 16);
            moved += 32;
        } while (moved < n);
    }

    // The copy: the bytes before the candidate's raw bytes.  Where the
    // block is safe (96 bytes left), a copy of up to 32 bytes is two 16-byte
    // moves that may write past its end (the bytes after it are written
    // again next); else 16-byte moves where 16 more input bytes follow.
    [[gnu::always_inline]] static void copy_before(Cursor& c, const char* raw, bool safe)
    {
        const auto kept = static_cast<std::size_t>(raw - c.copied);
        if (safe && kept <= 32) {
            std::memcpy(c.out, c.copied, 16);
            std::memcpy(c.out + 16, c.copied + 16, 16);
        } else if (kept > 64 || c.copied + kept + 16 > c.end) {
            std::memcpy(c.out, c.copied, kept);
        } else {
            for (std::size_t i = 0; i < kept; i += 16)
                std::memcpy(c.out + i, c.copied + i, 16);
        }
        c.out += kept;
    }

    // The fields of one block.  Returns where to scan on when the current
    // record was started again (the wide way), else null.
    template <bool safe> [[gnu::always_inline]] const char* fields_of(Cursor& c, const char* base, Marks m);
    // Starts the current record again, the wide way, or the usual way for a
    // record too long for that; returns where to scan on.
    [[gnu::noinline]] const char* go_wide(Cursor& c);
    // The current record, the wide way, from its start: where the next one
    // starts, or null for a record of wide_limit_ bytes or more.
    const char* wide_record(Cursor& c);
    // Calls on(raw, raw_end, number) for each candidate of the current
    // record; returns where its line end is (or the end of the input), or
    // null when the record reaches wide_limit_.
    template <class On> const char* for_each_candidate(const Cursor& c, On on) const;
    // Where values are not the raw bytes: those of the current record, and
    // the long ones of a wide record one after another, each after its size.
    struct ValueRoom {
        Scratch scratch;
        std::vector<char> values;
    };
    struct NoRoom {};
    using Room = std::conditional_t<Format::value_is_raw, NoRoom, ValueRoom>;
    // Whether two long values of a wide record are equal, by their offsets:
    // from the record, each ended where the format says; or in the copies of
    // the values, each after its size.
    struct Same {
        const Format* format;
        const char* record;
        const char* stop;
        const Room& room;

        static bool equal(const void* context, std::uint32_t a, std::uint32_t b, std::size_t size)
        {
            const Same& s = *static_cast<const Same*>(context);
            const char *pa, *pb;
            std::size_t na, nb;
            if constexpr (Format::value_is_raw) {
                pa = s.record + a;
                pb = s.record + b;
                // (a long value has 8 bytes or more) a word at a time
                if (size != 0 && size <= 256)
                    return detail::same_from(pa, pb, 0, size);
                if (size != 0)
                    return std::memcmp(pa, pb, size) == 0;
                na = static_cast<std::size_t>(s.format->field_end(pa, s.stop) - pa);
                nb = static_cast<std::size_t>(s.format->field_end(pb, s.stop) - pb);
            } else {
                std::uint32_t sa, sb;
                std::memcpy(&sa, s.room.values.data() + a, 4);
                std::memcpy(&sb, s.room.values.data() + b, 4);
                pa = s.room.values.data() + a + 4;
                pb = s.room.values.data() + b + 4;
                na = sa;
                nb = sb;
            }
            return na == nb && std::memcmp(pa, pb, na) == 0;
        }
    };

    Format format_;
    std::size_t keep_;
    FieldHash hash_;
    Table table_;
    std::uint64_t wide_limit_;
    int wide_bits_;
    std::shared_ptr<WideRoom> wide_room_;  // shared by the kernels of a run, or none
    WideRecord own_wide_;                  // where there is none
    [[no_unique_address]] Room room_;
    std::vector<const char*> ends_;  // the fields of a usual record, and room for a block more
    UsualTable usual_;
};

template <class Format>
template <bool safe>
inline const char* FormatKernel<Format>::fields_of(Cursor& c, const char* base, Marks m)
{
    for (std::uint64_t marks = m.field_ends | m.line_ends; marks != 0; marks &= marks - 1) {
        const int bit = std::countr_zero(marks);
        const char* at = base + bit;
        const bool line_end = m.line_ends >> bit & 1;
        if constexpr (!Format::line_end_ends_field) {
            if (line_end) {
                next_record(c, at + 1);
                continue;
            }
        }
        if (c.position++ < keep_) {
            if constexpr (Format::line_end_ends_field) {
                if (line_end) {
                    next_record(c, at + (at != c.end));
                    continue;
                }
            }
            c.field = at + 1;
            continue;
        }
        const char* raw_end = at;
        if constexpr (Format::line_end_ends_field) {
            if (line_end && at > c.field && at[-1] == '\r')
                raw_end = at - 1;
        }
        const Candidate f = candidate(c, c.field, static_cast<std::size_t>(raw_end - c.field), safe);
        bool repeat;
        if constexpr (empty_is_blank<Format>())
            repeat = c.table.place(f) & (f.size != 0);
        else
            repeat = c.table.place(f);
        c.distinct += !repeat;
        if (c.table.full(c.distinct)) {
            if (table_.bits() >= wide_bits_ && !c.usual_only) {
                // on a copy, so that the cursor's address is never taken
                // and it stays in registers
                Cursor moved = c;
                const char* next = go_wide(moved);
                c = moved;
                return next;
            }
            table_.grow();
            c.table = table_.view();
        }
        // No branch on the verdict: the bytes up to the field are copied
        // either way; a repeat only moves the copy point past itself.
        copy_before(c, c.field, safe);
        c.copied = repeat ? raw_end : c.field;
        c.field = at + 1;
        if constexpr (Format::line_end_ends_field) {
            if (line_end)
                next_record(c, at + (at != c.end));
        }
    }
    return nullptr;
}

template <class Format> const char* FormatKernel<Format>::go_wide(Cursor& c)
{
    c.out = c.record_out;
    c.copied = c.record_copied;
    c.position = 0;
    c.distinct = 0;
    if (const char* next = wide_record(c)) {
        table_.next_record(4);
        c.table = table_.view();
        if constexpr (!Format::value_is_raw)
            room_.scratch.clear();
        begin_record(c, next);
        return next;
    }
    // a record too long for the wide way: the usual way, from its start again
    c.usual_only = true;
    table_.next_record(table_.bits());
    c.table = table_.view();
    if constexpr (!Format::value_is_raw)
        room_.scratch.clear();
    c.field = c.record;
    return c.record;
}

template <class Format>
template <class On>
const char* FormatKernel<Format>::for_each_candidate(const Cursor& c, On on) const
{
    State state{};
    std::size_t position = 0, number = 0;
    const char* field = c.record;
    for (const char* base = c.record; base < c.end; base += block) {
        if (static_cast<std::uint64_t>(base - c.record) >= wide_limit_)
            return nullptr;
        const auto left = static_cast<std::size_t>(c.end - base);
        const Marks m = left >= block ? format_.scan(base, state) : tail_scan(base, left, state);
        for (std::uint64_t marks = m.field_ends | m.line_ends; marks != 0; marks &= marks - 1) {
            const int bit = std::countr_zero(marks);
            const char* at = base + bit;
            const bool line_end = m.line_ends >> bit & 1;
            if (line_end && !Format::line_end_ends_field)
                return at;
            if (position++ >= keep_) {
                const char* raw_end = at;
                if (Format::line_end_ends_field && line_end && at > field && at[-1] == '\r')
                    raw_end = at - 1;
                on(field, raw_end, number++);
            }
            field = at + 1;
            if (line_end)
                return at;
        }
    }
    if (Format::line_end_ends_field && position >= keep_)
        on(field, c.end, number++);
    return c.end;
}

template <class Format> const char* FormatKernel<Format>::wide_record(Cursor& c)
{
    const char* const record = c.record;
    // the candidates counted first, 64 bytes at a time, so that their
    // entries take no more room than they need
    State state{};
    std::size_t fields = 0;
    const char* stop = nullptr;
    for (const char* base = record; !stop; base += block) {
        if (base >= c.end) {
            stop = c.end;
            fields += Format::line_end_ends_field;
            break;
        }
        if (static_cast<std::uint64_t>(base - record) >= wide_limit_)
            return nullptr;
        const auto left = static_cast<std::size_t>(c.end - base);
        const Marks m = left >= block ? format_.scan(base, state) : tail_scan(base, left, state);
        std::uint64_t ends = m.field_ends;
        if (m.line_ends != 0) {
            const int bit = std::countr_zero(m.line_ends);
            ends &= (std::uint64_t{2} << bit) - 1;
            if (!Format::line_end_ends_field)
                ends &= ~(std::uint64_t{1} << bit);
            else
                ends |= std::uint64_t{1} << bit;
            stop = base + bit;
        }
        fields += static_cast<std::size_t>(std::popcount(ends));
    }
    if (static_cast<std::uint64_t>(stop - record) >= wide_limit_)
        return nullptr;
    const std::size_t n = fields > keep_ ? fields - keep_ : 0;
    // in the room the kernels share, if they do, once there is room
    struct Leave {
        WideRoom* room;
        WideRecord* record;
        std::size_t n;
        ~Leave()
        {
            if (room)
                room->leave(record, n);
        }
    };
    const Leave entered{wide_room_.get(), wide_room_ ? wide_room_->enter(n) : &own_wide_, n};
    WideRecord& wide = *entered.record;
    WideRecord::Entry* const entries = wide.start(n);
    if constexpr (!Format::value_is_raw)
        room_.values.clear();
    for_each_candidate(c, [&](const char* raw, const char* raw_end, std::size_t i) {
        const Candidate f = candidate(c, raw, static_cast<std::size_t>(raw_end - raw), false);
        std::size_t offset = 0;
        if constexpr (Format::value_is_raw) {
            offset = static_cast<std::size_t>(f.bytes - record);
        } else if (f.size > 7) {  // a long value, kept with its size before it
            offset = room_.values.size();
            const auto size = static_cast<std::uint32_t>(f.size);
            room_.values.insert(room_.values.end(), reinterpret_cast<const char*>(&size),
                                reinterpret_cast<const char*>(&size) + 4);
            // up to 16 bytes, the head words are the value (a key made in
            // them is nowhere else)
            const char* bytes = f.size <= 16 ? reinterpret_cast<const char*>(f.head) : f.bytes;
            room_.values.insert(room_.values.end(), bytes, bytes + f.size);
        }
        entries[i] = {WideRecord::key_of(f), static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(i)};
    });
    const Same same{&format_, record, stop, room_};
    wide.judge(n, hash_.word(4), hash_.word(2), &Same::equal, &same);
    // The record without its repeats: the bytes up to each candidate copied
    // as it is met, with no branch on the verdict, which no predictor can
    // guess; a repeat moves the copy point past itself.
    for_each_candidate(c, [&](const char* raw, const char* raw_end, std::size_t i) {
        bool repeat = wide.repeat(i);
        if constexpr (empty_is_blank<Format>())
            repeat = repeat && !Format::empty_value(raw, static_cast<std::size_t>(raw_end - raw));
        c.blanked += repeat;
        const auto kept = static_cast<std::size_t>(raw - c.copied);
        if (c.end - raw >= 32)
            move_over(c.out, c.copied, kept);
        else
            std::memcpy(c.out, c.copied, kept);
        c.out += kept;
        c.copied = repeat ? raw_end : raw;
    });
    c.records++;
    c.candidates += n;
    return stop != c.end ? stop + 1 : c.end;
}

template <class Format>
typename FormatKernel<Format>::Usual FormatKernel<Format>::usual_records(const char* in, const char* end, char* out,
                                                                         Counts& counts)
{
    // every block read ends 32 bytes before the end (a 16-byte head read
    // from a field, a 32-byte copy from where the copy stands)
    if (end - in < static_cast<std::ptrdiff_t>(2 * block + 32))
        return {in, out, false};
    if (ends_.empty())
        ends_.resize(1 + usual_fields + 2 * block);
    const std::uint64_t key0 = hash_.key0(), key1 = hash_.key1();
    State state{};
    const char* base = in;
    Marks m;
    if constexpr (std::is_empty_v<State>) {
        // the aligned blocks, the first from a copy when it starts before
        // the input
        const auto offset = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(in) % block);
        base = in - offset;
        if (offset != 0) {
            char first[block] = {};
            std::memcpy(first + offset, in, block - offset);
            m = format_.scan(first, state);
            m.field_ends &= ~std::uint64_t{0} << offset;
            m.line_ends &= ~std::uint64_t{0} << offset;
        } else {
            m = format_.scan(base, state);
        }
    } else {
        m = format_.scan(base, state);
    }
    std::uint64_t separators = m.field_ends & ~m.line_ends, lines = m.line_ends;
    const char* copied = in;  // input bytes before it are in the output
    char* o = out;
    const char* record = in;
    std::uint64_t records = 0, candidates = 0, blanked = 0;
    bool unusual = false;
    // list[i]: where the field after separator i starts (list[-1]: where
    // the record does)
    const char** const list = ends_.data() + 1;
    for (;;) {
        // the separators of the record, up to its LF
        const char** w = list;
        const char* line_end = nullptr;
        for (;;) {
            if (lines != 0) {
                const int bit = std::countr_zero(lines);
                const std::uint64_t before = (std::uint64_t{1} << bit) - 1;
                w = list_marks(w, base + 1, separators & before);
                separators &= ~before;
                lines &= lines - 1;
                line_end = base + bit;
                break;
            }
            w = list_marks(w, base + 1, separators);
            if (w - list > static_cast<std::ptrdiff_t>(usual_fields)) {
                unusual = true;
                break;
            }
            if (end - base < static_cast<std::ptrdiff_t>(3 * block + 32))
                break;
            base += block;
            m = format_.scan(base, state);
            separators = m.field_ends & ~m.line_ends;
            lines = m.line_ends;
        }
        if (!line_end)
            break;
        auto fields = static_cast<std::size_t>(w - list);
        list[-1] = record;
        if constexpr (Format::line_end_ends_field) {
            // the last field, ended by the line end, without the CR of a
            // CR LF where the field has a byte before the LF
            *w = line_end > w[-1] && line_end[-1] == '\r' ? line_end : line_end + 1;
            fields++;
        }
        const std::size_t first = std::min(keep_, fields);
        const std::size_t n = fields - first;
        const int bits = Table::bits_for(n);
        if (bits > wide_bits_ || line_end - record > static_cast<std::ptrdiff_t>(UINT32_MAX)) {
            unusual = true;
            break;
        }
        const UsualTable::View table = usual_.next_record(bits, n);
        if constexpr (!Format::value_is_raw)
            room_.scratch.clear();
        std::size_t distinct = 0;
        bool pieces = false;  // (every block of the record is scanned by now)
        if constexpr (Pieces<Format>)
            pieces = format_.pieces();
        for (const char* const* next = list + first; next != list + fields; next++) {
            // the field from where the one before it ended
            const char* const start = next[-1];
            const char* const field_end = *next - 1;
            const auto raw_size = static_cast<std::size_t>(field_end - start);
            const Candidate f = candidate(in, end, key0, key1, start, raw_size, true, pieces);
            bool repeat = table.place(f);
            if constexpr (empty_is_blank<Format>())
                repeat = repeat & (f.size != 0);
            distinct += !repeat;
            const auto kept = static_cast<std::size_t>(start - copied);
            move_over(o, copied, kept);
            o += kept;
            copied = repeat ? field_end : start;
        }
        records++;
        candidates += n;
        blanked += n - distinct;
        record = line_end + 1;
    }
    const auto kept = static_cast<std::size_t>(record - copied);
    std::memcpy(o, copied, kept);
    counts.records += records;
    counts.candidates += candidates;
    counts.blanked += blanked;
    return {record, o + kept, unusual};
}

template <class Format>
std::size_t FormatKernel<Format>::run(const char* in, std::size_t size, char* out, Counts& counts)
{
    const char* const end = in + size;
    char* o = out;
    for (const char* at = in; at != end;) {
        const Usual u = usual_records(at, end, o, counts);
        // then the record that is not usual, by the steps, and the usual
        // ones after it again; or by the steps all that is left
        const char* stop = end;
        o = u.out + run_steps(u.at, static_cast<std::size_t>(end - u.at), u.out, counts, u.unusual ? &stop : nullptr);
        at = stop;
    }
    return static_cast<std::size_t>(o - out);
}

template <class Format>
std::size_t FormatKernel<Format>::run_steps(const char* in, std::size_t size, char* out, Counts& counts,
                                            const char** stop)
{
    Cursor c{};
    c.begin = in;
    c.end = in + size;
    c.copied = in;
    c.out = out;
    c.key0 = hash_.key0();
    c.key1 = hash_.key1();
    table_.next_record(table_.bits());
    c.table = table_.view();
    if constexpr (!Format::value_is_raw)
        room_.scratch.clear();
    begin_record(c, in);
    std::size_t step = block;
    for (const char* base = in;;) {
        const char* next;
        if (base >= c.end) {
            // a last record without LF, whose last field the end ends
            if (!Format::line_end_ends_field || c.record == c.end)
                break;
            next = fields_of<false>(c, c.end, Marks{0, 1});
            if (!next)
                break;
        } else {
            const auto left = static_cast<std::size_t>(c.end - base);
            // Up to the next 64-byte boundary first, from a copy, so that
            // every block after it is read aligned: a load across two cache
            // lines costs more.
            // (Only where no state goes from one block to the next: a quoted
            // format's state may depend on the block's last byte.)
            const std::size_t misaligned = std::is_empty_v<State> ? reinterpret_cast<std::uintptr_t>(base) % block : 0;
            step = misaligned != 0 ? std::min(left, block - misaligned) : block;
            const Marks m = step < block || left < block ? tail_scan(base, std::min(left, step), c.state)
                                                         : format_.scan(base, c.state);
            if (left >= block + 32)
                next = fields_of<true>(c, base, m);
            else
                next = fields_of<false>(c, base, m);
        }
        if (next) {
            base = next;
            c.state = State{};
        } else {
            base += step;
        }
        if (stop && c.records != 0 && c.record != c.end) {
            // the first record is done: what the next one has written so
            // far is taken back, and the run ends where it starts
            c.out = c.record_out;
            c.copied = c.record_copied;
            c.end = c.record;
            break;
        }
    }
    if (stop)
        *stop = c.end;
    if (c.record != c.end)  // a last record without LF
        next_record(c, c.end);
    counts.records += c.records;
    counts.blanked += c.blanked;
    counts.candidates += c.candidates;
    const auto n = static_cast<std::size_t>(c.end - c.copied);
    std::memcpy(c.out, c.copied, n);
    return static_cast<std::size_t>(c.out + n - out);
}

}  // namespace nodup
