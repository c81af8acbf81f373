// nodup-charscan: blank repeated candidate fields of list.txt into nodup.txt,
// reading one byte at a time and cutting fields while the record is read.
//
// A record is stored in a fixed buffer as it arrives, eight bytes at a time,
// each separator standing as its field's terminator, and the field table
// takes the start of each field as the eight bytes that hold its separator
// go in (near the buffer's limit, byte by byte).  Candidate fields (position
// 3 on) are compared with every later candidate and each later equal one is
// blanked: a field's key (family.hpp) against the later keys sixteen at a
// time, the bytes only where the keys match.
// The record then goes out as it stands up to its last recorded separator,
// less the bytes of the blanked fields.  The tail is never written.  Fields
// that hold a NUL byte end there, as NUL-terminated strings do: those records
// are cut at NULs and written field by field.
#include "family.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#ifdef _WIN32
// the C run-time's names for the calls without per-call locking; it has
// no fwrite without it
#define getc_unlocked _getc_nolock
#define putc_unlocked _putc_nolock
#define fwrite_unlocked fwrite
#endif

static const int io_buffer_size = 16384;
static const int record_size = 32768;
// Content bytes are stored only below this position; the last byte of the
// buffer is kept for the terminator of the record's final field.
static const int content_limit = record_size - 2;
static const int terminator_limit = record_size - 1;
static const int field_slots = 64;

// The buffer is made of words, as the byte loop stores eight bytes at a time
// where it can; everything else reads and writes its bytes.
alignas(16) static std::uint64_t record_words[record_size / 8];
static char* const record = reinterpret_cast<char*>(record_words);
// the bytes below this are stored a word at a time
static const std::size_t word_limit = content_limit / 8 * 8;
static_assert(std::endian::native == std::endian::little, "a word's first byte is its lowest");

// For each set of separators among the eight bytes of a word (bit j for byte
// j): the position after each, counted from the word's start, in order, and
// how many there are.
struct SeparatorRow {
    std::uint8_t after[8];
    std::uint8_t count;
};
static constexpr auto separator_rows = [] {
    std::array<SeparatorRow, 256> rows{};
    for (unsigned set = 0; set < 256; set++)
        for (unsigned j = 0; j < 8; j++)
            if (set >> j & 1)
                rows[set].after[rows[set].count++] = static_cast<std::uint8_t>(j + 1);
    return rows;
}();

// The separators among the bytes of a word stored from position `from` (the
// bytes not stored are zero): the slots after the last take the positions
// after them, and field_count grows by their number, up to 63.  The slots
// up to eight past the last are written; those past the new last hold
// nothing.
[[gnu::always_inline]] static inline void add_separators(std::uint64_t bytes, std::uint32_t from, std::uint32_t* start,
                                                         std::size_t& field_count)
{
    // 0x80 in each byte that is a separator, from the byte's xor with it
    const std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu;
    const std::uint64_t x = bytes ^ 0x3B3B3B3B3B3B3B3Bu;
    const std::uint64_t found = ~(((x & low7) + low7) | x | low7);
    // the bytes' top bits gathered into eight bits
    const SeparatorRow& row = separator_rows[(found >> 7) * 0x0102040810204080u >> 56];
#if defined(__SSE2__)
    // the eight positions widened to 32 bits, plus from
    const __m128i zero = _mm_setzero_si128();
    const __m128i after = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.after)), zero);
    const __m128i base = _mm_set1_epi32(static_cast<int>(from));
    auto* slots = reinterpret_cast<__m128i*>(start + field_count + 1);
    _mm_storeu_si128(slots, _mm_add_epi32(_mm_unpacklo_epi16(after, zero), base));
    _mm_storeu_si128(slots + 1, _mm_add_epi32(_mm_unpackhi_epi16(after, zero), base));
#else
    for (int i = 0; i < 8; i++)
        start[field_count + 1 + i] = from + row.after[i];
#endif
    field_count = std::min(field_count + row.count, std::size_t{field_slots - 1});
}

// The field's key (family.hpp), sixteen bits of it: equal fields have equal
// keys, so most unequal pairs are told apart without looking at their bytes
// again.  Its first and last eight bytes are handed back too: a field of at
// most 16 bytes is all in them.
[[gnu::always_inline]] static inline std::uint16_t field_key(const char* f, std::uint32_t len, std::uint64_t& head,
                                                             std::uint64_t& tail)
{
    return static_cast<std::uint16_t>(family::key_within(f, len, record + record_size, head, tail) >> 48);
}

// Moves n bytes of the record down from `from` to `to`.  When they are 16 or
// more bytes apart, 16 bytes at a time, with no call: a step never writes
// over source bytes not yet read, and the last one may read and write up to
// 15 bytes past the run, which stay below `from + n` and are overwritten by
// the next run or not written out.
[[gnu::always_inline]] static inline void move_down(char* to, const char* from, std::uint32_t n)
{
    if (from - to >= 16 && record + record_size - from >= std::int64_t{n} + 16) [[likely]]
        for (std::uint32_t i = 0; i < n; i += 16)
            std::memcpy(to + i, from + i, 16);
    else if (to != from)
        std::memmove(to, from, n);
}

// The end of a record: blanks the repeated candidates among its field_count
// fields (field j starts at start[j]; start[field_count] is the position after
// the last recorded separator) and writes the record out.
[[gnu::noinline]] static void write_record(const std::uint32_t* start, int field_count, std::uint32_t write_pos)
{
    std::uint32_t length[field_slots];
    alignas(16) std::uint16_t key[field_slots] = {};
    std::uint64_t head[field_slots], tail[field_slots];

    for (int i = 0; i < field_count; i++)
        length[i] = start[i + 1] - start[i] - 1;
    // A NUL ends a field's content, and fields after a full buffer share its
    // final terminator: then the fields are cut at their terminators.
    const bool cut = write_pos == terminator_limit || std::memchr(record, 0, start[field_count]) != nullptr;
    if (cut) {
        for (int i = 0; i < field_count; i++)
            record[start[i + 1] - 1] = '\0';
        record[write_pos] = '\0';
        for (int i = 0; i < field_count; i++)
            length[i] = static_cast<std::uint32_t>(std::strlen(record + start[i]));
    }

    // Every candidate is compared with every later one.  A blanked or empty
    // field blanks nothing that is not blank already, so the sources are the
    // candidates still standing and not empty, taken in order.
    std::uint64_t blanked = 0;
    if (field_count >= 5) {
        std::uint64_t sources = 0;
        for (int i = 3; i < field_count - 1; i++) {
            key[i] = field_key(record + start[i], length[i], head[i], tail[i]);
            sources |= std::uint64_t{length[i] != 0} << i;
        }
        key[field_count - 1] = field_key(record + start[field_count - 1], length[field_count - 1],
                                         head[field_count - 1], tail[field_count - 1]);
        while (sources) {
            const int k = __builtin_ctzll(sources);
            const std::uint32_t len = length[k];
            const char* f = record + start[k];
            std::uint64_t same = family::same_keys(key, k, field_count, k / 16) & ~blanked;
            for (; same; same &= same - 1) {
                const int j = __builtin_ctzll(same);
                // fields of at most 16 bytes are compared by their two words
                if (length[j] == len && head[j] == head[k] && tail[j] == tail[k] &&
                    (len <= 16 || std::memcmp(record + start[j], f, len) == 0))
                    blanked |= std::uint64_t{1} << j;
            }
            sources &= ~blanked & (sources - 1);
        }
    }

    if (cut) {
        for (int j = 0; j < field_count; j++) {
            if (!(blanked >> j & 1))
                fwrite_unlocked(record + start[j], 1, length[j], stdout);
            putc_unlocked(';', stdout);
        }
        putc_unlocked('\n', stdout);
        return;
    }
    // The record goes out as it stands up to its last recorded separator,
    // less the bytes of the blanked fields: the runs between them are moved
    // down over those bytes and written at once.
    char* out = record;
    std::uint32_t run = 0;
    for (; blanked; blanked &= blanked - 1) {
        const int j = __builtin_ctzll(blanked);
        move_down(out, record + run, start[j] - run);
        out += start[j] - run;
        run = start[j + 1] - 1;  // the blanked field's separator
    }
    move_down(out, record + run, start[field_count] - run);
    out += start[field_count] - run;
    *out++ = '\n';  // it takes the place of a separator or of a byte of the tail
    fwrite_unlocked(record, 1, static_cast<std::size_t>(out - record), stdout);
}

int main()
{
    static char in_buffer[io_buffer_size], out_buffer[io_buffer_size];
    std::uint32_t start[field_slots + 8];  // a word's separators may set eight after the last
    int status = 0;

    if (!std::freopen("list.txt", "rb", stdin))
        return -1;
    // nodup.txt that is list.txt is not emptied before it is read
    if (family::output_is_input())
        return -1;
    if (!std::freopen("nodup.txt", "wb", stdout))
        return -1;
    std::setvbuf(stdin, in_buffer, _IOFBF, io_buffer_size);
    std::setvbuf(stdout, out_buffer, _IOFBF, io_buffer_size);

    std::FILE* const in = stdin;  // held in a register, not reloaded for every byte
    std::size_t write_pos = 0;
    std::size_t field_count = 0;
    start[0] = 0;
    for (;;) {
        int c = 0;
        // No branch on the byte's kind, as a separator comes too often to
        // be foreseen, and the bytes go into the buffer eight at a time
        // (byte stores between the stream's own stores cost more): each is
        // shifted into a word, as it is (a separator stands in the buffer as
        // its field's terminator), and a full word is stored, its separators
        // found all at once and their fields recorded, up to the 63rd.  The
        // loop over a word's eight reads has a fixed length, so the compiler
        // lays them out one after another with no loop test between them.
        // Near the buffer's limit the rest of the record is read byte by
        // byte below.
        std::uint64_t word = 0;
        bool ended = false;
        int held = 0;
        while (write_pos < word_limit) {
            for (held = 0; held < 8; held++) {
                c = getc_unlocked(in);
                if (c == '\n' || c == EOF) {
                    ended = true;
                    break;
                }
                word = word >> 8 | std::uint64_t(c) << 56;
            }
            if (ended)
                break;
            record_words[write_pos / 8] = word;
            add_separators(word, static_cast<std::uint32_t>(write_pos), start, field_count);
            write_pos += 8;
        }
        // the bytes of a last word not full, with zeros after them
        if (ended && held > 0) {
            word >>= 64 - 8 * held;
            record_words[write_pos / 8] = word;
            add_separators(word, static_cast<std::uint32_t>(write_pos), start, field_count);
            write_pos += static_cast<std::size_t>(held);
        }
        // At the limits: content bytes are stored below content_limit only,
        // separators up to the last byte of the buffer; a separator after
        // the 63rd is stored but not recorded.
        if (!ended)
            while ((c = getc_unlocked(in)) != '\n' && c != EOF) {
                record[write_pos] = static_cast<char>(c);
                if (c == ';') {
                    write_pos += write_pos < terminator_limit;
                    if (field_count < field_slots - 1)
                        start[++field_count] = static_cast<std::uint32_t>(write_pos);
                } else if (write_pos < content_limit)
                    write_pos++;
            }
        if (c == EOF)
            break;
        write_record(start, static_cast<int>(field_count), static_cast<std::uint32_t>(write_pos));
        write_pos = 0;
        field_count = 0;
    }

    // the last bytes after the final LF, if any, are not a record
    if (ferror(stdin))
        status = -1;
    // a write error may show only when the last buffer goes out, or at close
    if (ferror(stdout) || std::fclose(stdout) != 0)
        status = -1;
    return status;
}
