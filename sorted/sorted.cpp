// nodup-sorted: blank repeated candidate fields of list.txt into nodup.txt by
// sorting the candidate fields of each record.
//
// Each record, read up to its LF into fresh buffers, goes through main's
// steps:
//  - count_separators: the field table and the references are made once at
//    their size;
//  - split_fields: a (start, length) entry per field, and its sort key: the
//    field's first seven bytes as a number, first byte highest, over its
//    position in the low byte, so that no two keys of a record are equal and
//    equal bytes keep record order;
//  - order_candidates: the candidates' keys sorted (key_sort.hpp: sorting
//    networks on runs of 8 or 16 keys, with AVX2 where the processor has
//    it, then merges without jumps), and each run of keys that tie in their
//    seven bytes put in order by the fields' further bytes and lengths;
//  - refer_in_order: the references of the candidates in that order;
//  - blank_ties: a candidate equal to the one before it in that order is
//    blanked, so that of each group of equal fields the first in the record
//    stays;
//  - compose: the output record without the bytes of the blanked fields, the
//    tail after the last separator dropped, one LF at the end.
// A record of more than 255 fields (a key holds a position in one byte) has
// its references put in order by std::stable_sort instead
// (blank_by_stable_sort).
//
// fields.hpp holds the keys and the order of tied fields; io.hpp the
// 8192-byte reader and writer over the POSIX file calls and the per-record
// buffers; report.hpp the reports.
//
// Exit status: 0 after a complete run; 1 with an "Error: " report when a file
// cannot be opened, a read fails or memory runs out (the records before are
// still written); 101 with a "Stopped: " report when writing nodup.txt fails.
#include "fields.hpp"
#include "inlining.hpp"
#include "io.hpp"
#include "key_sort.hpp"
#include "report.hpp"

#include <emmintrin.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#ifdef _WIN32
#include <io.h>

#include <filesystem>
// The C run-time opens a file in text mode unless told otherwise.
#define open(name, ...) _open(name, _O_BINARY | __VA_ARGS__)
#endif

static const std::size_t record_capacity = 1024;
static const std::size_t table_capacity = 32;

// The capacity that a table of table_capacity entries ends at when it grows
// to hold `needed` entries.
static std::size_t table_room(std::size_t needed)
{
    std::size_t room = table_capacity;
    while (room < needed)
        room *= 2;
    return room;
}
static const std::size_t candidates_from = 3;
// The bytes that the split and the output assembly take in one step.
static const std::size_t step = 16;
// Records of up to this many fields are sorted by their sort_keys; longer
// ones by std::stable_sort on the references (a position takes a byte of a key).
static const std::size_t keyed_fields = 255;
static_assert((keyed_fields & (keyed_fields + 1)) == 0, "a position is masked by keyed_fields");

// A field-table entry: a field that is present, or absent once it has been
// blanked.  Absence is the highest bit of the length word, which no real
// length reaches; blanking sets only that bit, so that the output assembly
// can copy the bytes of every entry alike and move on past them only for a
// present one, without a jump on which it is.  Two words an entry keep the
// table of 64 entries that a record of 33 to 64 fields grows to within the
// sizes that the allocator serves from its quickest lists.
struct field_entry {
    static constexpr std::size_t absent_bit = ~(~std::size_t{0} >> 1);
    field value;

    bool present() const { return !(value.length & absent_bit); }
    void blank() { value.length |= absent_bit; }
    // the length of a present field, 0 for an absent one
    std::size_t written_length() const
    {
        return value.length & ~static_cast<std::size_t>(static_cast<std::make_signed_t<std::size_t>>(value.length) >>
                                                        (sizeof(std::size_t) * 8 - 1));
    }
};
static_assert(sizeof(field_entry) == 2 * sizeof(std::size_t));

// The separators of the sixteen bytes at `at` as the low bits of a number.
inline_always static std::uint64_t separators_of(const char* at)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return static_cast<std::uint64_t>(
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(';')))));
}

// Puts the fields of the record from `begin` to `end` in `table`, which has
// room for all, and the sort_key of each (of a record of up to keyed_fields
// fields) in `keys`; returns the number of fields.  Every separator ends a
// field.  The separators are found 64 bytes at a time, as the bits of one
// number, so that the loop over them ends once for those.  In a roomy buffer,
// one with at least `step` bytes after the record, also the last bytes are
// taken so (those past the record masked off), and the eight bytes of each
// key's head are loaded whole (sort_key keeps only the field's bytes of them)
// without a test of how near the record's end they lie.  (A function of its
// own, never inlined, so that apart from the loop over the records its
// conditional moves and whole loads stay as they are written.)
template <bool roomy>
never_inline static std::size_t split_fields(const char* begin, const char* end, field_entry* table,
                                             std::uint64_t* keys)
{
    std::size_t size = 0;
    const char* piece = begin;
    auto field_ends_at = [&](const char* sep) inline_always_lambda {
        const auto length = static_cast<std::size_t>(sep - piece);
        // the keys of a record of more than keyed_fields fields are never
        // read: theirs may go to any slot
        if constexpr (roomy)
            keys[size & keyed_fields] = sort_key_whole(piece, length, size);
        else
            keys[size & keyed_fields] = sort_key(piece, length, end, size);
        table[size++] = field_entry{{piece, length}};
        piece = sep + 1;
    };
    const char* at = begin;
    for (; roomy ? at < end : end - at >= 64; at += 64) {
        const auto left = static_cast<std::size_t>(end - at);
        std::uint64_t seps = separators_of(at);
        for (std::size_t b = 16; b < 64; b += 16)
            if (left > b)
                seps |= separators_of(at + b) << b;
        if (left < 64)
            seps &= (std::uint64_t{1} << left) - 1;
        for (; seps; seps &= seps - 1)
            field_ends_at(at + std::countr_zero(seps));
    }
    if constexpr (!roomy) {
        for (; end - at >= 16; at += 16)
            for (auto seps = separators_of(at); seps; seps &= seps - 1)
                field_ends_at(at + std::countr_zero(seps));
        for (; at < end; at++)
            if (*at == ';')
                field_ends_at(at);
    }
    return size;
}

// The separators of the record from `begin` to `end`, counted sixteen bytes
// at a time, each byte's count kept in its lane for up to 255 steps and then
// added across the lanes.
inline_always static std::size_t count_separators(const char* begin, const char* end)
{
    std::size_t separators = 0;
    const char* at = begin;
    while (end - at >= 16) {
        __m128i counts = _mm_setzero_si128();
        const char* const last = at + 16 * std::min<std::size_t>(255, static_cast<std::size_t>(end - at) / 16);
        for (; at != last; at += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(';')));
        }
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        separators += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                      static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
    }
    for (; at < end; at++)
        separators += *at == ';';
    return separators;
}

// Bit j: the candidate key j in sorted order agrees with key j - 1 in its
// seven bytes, so that only their further bytes tell them apart.
struct tie_bits {
    std::uint64_t words[(keyed_fields + 63) / 64] = {};

    bool at(std::size_t j) const { return words[j / 64] >> j % 64 & 1; }
    template <typename Step> void each(std::size_t count, Step step) const
    {
        for (std::size_t word = 0; word * 64 < count; word++)
            for (std::uint64_t bits = words[word]; bits; bits &= bits - 1)
                step(word * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
    }
};

// Puts the `count` candidates' keys in order, and their ties in `ties`;
// returns where the keys are in order.  The keys in order are the fields in
// order, but for fields that agree in their first seven bytes: each run of
// those is put in order by its further bytes and lengths, each step of it
// moving a field before the greater ones it follows, so that equal fields
// keep their record order.  `whole`: a field's bytes 7 to 14 lie within the
// buffer, which has room after the record.
inline_always static std::uint64_t* order_candidates(std::uint64_t* keys, std::uint64_t* scratch, std::size_t count,
                                                     const field_entry* table, const char* end, bool whole,
                                                     tie_bits& ties)
{
    std::uint64_t* const sorted = count <= 8 ? sort_keys<8>(keys, scratch, count) : sort_keys<16>(keys, scratch, count);
    // Two keys at a time, from the begin mark before the first (bit 0 is
    // cleared) into the end mark after an odd last one (the bits from count
    // on are cleared).
    for (std::size_t j = 0; j < count; j += 2) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sorted + j));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sorted + j - 1));
        const __m128i halves = _mm_cmpeq_epi32(_mm_srli_epi64(_mm_xor_si128(here, before), 8), _mm_setzero_si128());
        const __m128i agree = _mm_and_si128(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(2, 3, 0, 1)));
        ties.words[j / 64] |= static_cast<std::uint64_t>(_mm_movemask_pd(_mm_castsi128_pd(agree))) << j % 64;
    }
    ties.words[0] &= ~std::uint64_t{1};
    if (count % 64)
        ties.words[count / 64] &= ~(~std::uint64_t{0} << count % 64);
    auto field_of = [&](std::uint64_t key) -> const field& { return table[key & 0xff].value; };
    ties.each(count, [&](std::size_t j) {
        for (std::size_t k = j;
             ties.at(k) && (whole ? tied_order<true>(field_of(sorted[k]), field_of(sorted[k - 1]), end)
                                  : tied_order<false>(field_of(sorted[k]), field_of(sorted[k - 1]), end)) < 0;
             k--)
            std::swap(sorted[k], sorted[k - 1]);
    });
    return sorted;
}

// The references of the candidates in sorted order, at `first`, from the
// positions in the keys: two at a time where a reference is eight bytes.
inline_always static void refer_in_order(const std::uint64_t* sorted, std::size_t count, field_entry* table,
                                         field_entry** first)
{
    std::size_t j = 0;
    // NOLINTNEXTLINE(bugprone-sizeof-expression): the size of a reference itself
    if constexpr (sizeof(field_entry*) == 8 && sizeof(field_entry) == 16) {
        const __m128i table_at = _mm_set1_epi64x(static_cast<long long>(reinterpret_cast<std::uintptr_t>(table)));
        for (; j + 2 <= count; j += 2) {
            const __m128i two = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sorted + j));
            const __m128i at = _mm_add_epi64(table_at, _mm_slli_epi64(_mm_and_si128(two, _mm_set1_epi64x(0xff)), 4));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(first + j), at);
        }
    }
    if (j < count)  // (the last of an odd count, or all of them)
        for (; j < count; j++)
            first[j] = &table[sorted[j] & 0xff];
}

// Blanks each candidate that repeats the one before it in sorted order, as
// it was before any blanking; a field whose key differs from the one before
// in its first seven bytes cannot be equal to it, so only ties are compared.
// The one before a tie may have been blanked as a tie itself: its value as
// it was before is its entry with the absent bit cleared.  A repeat is
// blanked without a jump on whether it is one.
inline_always static void blank_ties(field_entry** first, std::size_t count, const tie_bits& ties, const char* end,
                                     bool whole)
{
    ties.each(count, [&](std::size_t j) {
        field previous = first[j - 1]->value;
        previous.length &= ~field_entry::absent_bit;
        const field current = first[j]->value;
        const bool same = whole ? tied_same<true>(previous, current, end) : tied_same<false>(previous, current, end);
        first[j]->value.length |= field_entry::absent_bit & -std::size_t{same};
    });
}

// A record of more than keyed_fields fields: the references from `first` to
// `last` stable-sorted by the bytes of their fields, and each field that
// equals the one before it blanked.
inline_always static void blank_by_stable_sort(field_entry** first, field_entry** last)
{
    std::stable_sort(first, last, [](auto a, auto b) { return field_order(a->value, b->value) < 0; });
    field_entry previous{{nullptr, field_entry::absent_bit}};
    for (auto* it = first; it != last; ++it) {
        const field_entry current = **it;
        if (previous.present() && current.present() && same_field(previous.value, current.value))
            (*it)->blank();
        previous = current;
    }
}

// Writes the output record at `put` and returns its length: the record up
// to its last separator without the bytes of the blanked fields, and an LF,
// never longer than the record with an LF added.  Where the record buffer
// has room after the record (`roomy`), the bytes of each field are copied 16
// at a time, those beyond it (and all of a blanked one's) to be overwritten
// by what follows; else each run of written fields is copied as it stands.
inline_always static std::size_t compose(const field_entry* table, std::size_t size, bool roomy, char* const output)
{
    char* put = output;
    if (roomy) {
        for (std::size_t p = 0; p < size; p++) {
            const field_entry& entry = table[p];
            const std::size_t length = entry.written_length();
            std::memcpy(put, entry.value.start, step);
            for (std::size_t done = step; done < length; done += step)
                std::memcpy(put + done, entry.value.start + done, step);
            put += length;
            *put++ = ';';
        }
    } else {
        const char* run = nullptr;  // start of the run of written fields
        const char* run_end = nullptr;
        for (std::size_t p = 0; p < size; p++) {
            const field_entry& entry = table[p];
            if (entry.present()) {
                if (!run)
                    run = entry.value.start;
                run_end = entry.value.start + entry.value.length + 1;
            } else {
                if (run)
                    put = std::copy(run, run_end, put);
                run = nullptr;
                *put++ = ';';
            }
        }
        if (run)
            put = std::copy(run, run_end, put);
    }
    *put++ = '\n';
    return static_cast<std::size_t>(put - output);
}

int main()
{
    // a descriptor 0-2 that came closed gets /dev/null, so that no file
    // opened here becomes standard error and takes what is written there
    // (Windows' C run-time holds 0-2 taken when they come without a handle)
#ifndef _WIN32
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0)
            open("/dev/null", O_RDWR);
#endif
    int list_fd = open("list.txt", O_RDONLY);
    if (list_fd < 0) {
        report("Error: ", errno);
        return 1;
    }
    static reader in;
    in.fd = list_fd;
    // nodup.txt that is list.txt (a link of either kind) is not emptied
    // before it is read: the file is busy as the input
#ifdef _WIN32
    // (the C run-time there numbers no inodes: the system compares the two)
    std::error_code same_file_error;
    if (std::filesystem::equivalent("list.txt", "nodup.txt", same_file_error)) {
#else
    struct stat list_file, nodup_file;
    if (fstat(list_fd, &list_file) == 0 && stat("nodup.txt", &nodup_file) == 0 &&
        list_file.st_dev == nodup_file.st_dev && list_file.st_ino == nodup_file.st_ino) {
#endif
        close(list_fd);
        report("Error: ", EBUSY);
        return 1;
    }

    int nodup_fd = open("nodup.txt", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (nodup_fd < 0) {
        int error = errno;
        close(list_fd);
        report("Error: ", error);
        return 1;
    }
    static writer out;
    out.fd = nodup_fd;

    // An error that ended the input early: a failed read or no memory.
    int input_error = 0;
    // the sort_keys of a record's fields by position, and the merge's room
    std::uint64_t keys[candidates_from + sort_room(keyed_fields)];
    std::uint64_t scratch[sort_room(keyed_fields)];
    for (;;) {
        try {
            growable<char> record(record_capacity);
            long got = read_until_lf(in, record);
            if (got < 0)
                input_error = errno;
            if (got <= 0)
                break;
            const char* const end = record.items + record.size;
            // room of a 16-byte step after the record: the split, the
            // tie-break and the output take whole steps without a test
            const bool roomy = record.capacity - record.size >= step;

            // The separators are counted first, so that the field table and
            // the references are made once at the size that growing them
            // field by field would end at, and the split tests no room.
            const std::size_t separators = count_separators(record.items, end);
            growable<field_entry> fields(table_room(separators));
            growable<field_entry*> refs(table_room(separators));

            // Every separator ends a field; what follows the last one is the
            // tail (with the LF), which is neither compared nor written.
            fields.size = roomy ? split_fields<true>(record.items, end, fields.items, keys)
                                : split_fields<false>(record.items, end, fields.items, keys);
            // the references in record order; the sort by keys puts those
            // of the candidates in place itself
            refs.size = fields.size;
            const std::size_t in_record_order =
                refs.size <= keyed_fields ? std::min(refs.size, candidates_from) : refs.size;
            for (std::size_t p = 0; p < in_record_order; p++)
                refs.items[p] = &fields.items[p];

            // Fewer than three separators leave no candidate: the fields are
            // written as they are.
            field_entry** const first = refs.items + candidates_from;
            if (refs.size > candidates_from && refs.size <= keyed_fields) {
                const std::size_t count = refs.size - candidates_from;
                tie_bits ties;
                const std::uint64_t* const sorted =
                    order_candidates(keys + candidates_from, scratch, count, fields.items, end, roomy, ties);
                refer_in_order(sorted, count, fields.items, first);
                blank_ties(first, count, ties, end, roomy);
            } else if (refs.size > candidates_from) {
                blank_by_stable_sort(first, refs.items + refs.size);
            }

            growable<char> output(record.size + 1 + step);
            output.size = compose(fields.items, fields.size, roomy, output.items);
            if (int error = write_record(out, output.items, output.size))
                return stop("Stopped: writing to nodup.txt failed: ", error, out, list_fd);
        } catch (const std::bad_alloc&) {
            input_error = ENOMEM;
            break;
        }
    }

    if (int error = write_held(out))
        return stop("Stopped: the final flush of nodup.txt failed: ", error, out, list_fd);
    // A file system may report a lost write only when the file is closed.
    if (close(nodup_fd) != 0) {
        int error = errno;
        report("Stopped: closing nodup.txt failed: ", error);
        close(list_fd);
        return 101;
    }
    close(list_fd);
    if (input_error) {
        report("Error: ", input_error);
        return 1;
    }
    return 0;
}
