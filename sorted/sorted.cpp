// nodup-sorted: blank repeated candidate fields of list.txt into nodup.txt by
// sorting references to the fields of each record.
//
// Files are moved through an 8192-byte reader and an 8192-byte writer of our
// own over the POSIX file calls.  Every record gets fresh buffers: the record
// as read, a field table of (start, length) entries, a table of references to
// those entries, and the output record.  The references of the candidate
// fields (position 3 on) are stable-sorted by field bytes, so each group of
// equal fields starts with the one that comes first in the record; the others
// of the group are blanked.  The tail after the last separator is dropped and
// every record is ended by one LF.
//
// Exit status: 0 after a complete run; 1 with an "Error: " report when a file
// cannot be opened, a read fails or memory runs out (the records before are
// still written); 101 with a "Stopped: " report when writing nodup.txt fails.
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
// The C run-time opens a file in text mode unless told otherwise.  There
// are no disk quotas there: EDQUOT takes a value no error has.
#define open(name, ...) _open(name, _O_BINARY | __VA_ARGS__)
#define EDQUOT (-2)
#endif

static const std::size_t buffer_size = 8192;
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
// The bytes that the split and the output assembly take at a time.
static const std::size_t block = 16;
// Records of up to this many fields are sorted by their sort_keys; longer
// ones by std::stable_sort on the references (a position takes a byte of a key).
static const std::size_t keyed_fields = 255;
static_assert((keyed_fields & (keyed_fields + 1)) == 0, "a position is masked by keyed_fields");
// Stands for a write that took no byte at all; it has no error number.
static const int nothing_written = -1;

struct field {
    const char* start;
    std::size_t length;
};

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

// A buffer or table of one record: `capacity` items of which `size` are in
// use; it grows to the larger of twice its capacity and what is needed.  Its
// items are left as they come from the allocator until they are written.
template <typename T> struct growable {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    T* items;
    std::size_t size = 0;
    std::size_t capacity;

    explicit growable(std::size_t initial) : items(allocate(initial)), capacity(initial) {}
    ~growable() { std::free(items); }
    growable(const growable&) = delete;
    growable& operator=(const growable&) = delete;

    static T* allocate(std::size_t count)
    {
        void* room = std::malloc(count * sizeof(T));  // NOLINT(bugprone-sizeof-expression): T may be a pointer
        if (!room)
            throw std::bad_alloc();
        return static_cast<T*>(room);
    }

    void make_room(std::size_t needed)
    {
        if (needed <= capacity)
            return;
        const std::size_t larger = std::max(2 * capacity, needed);
        T* moved = allocate(larger);
        std::memcpy(static_cast<void*>(moved), items, size * sizeof(T));
        std::free(items);
        items = moved;
        capacity = larger;
    }
};

struct reader {
    int fd;
    std::size_t filled = 0;
    std::size_t next = 0;
    char buffer[buffer_size];
};

struct writer {
    int fd;
    std::size_t held = 0;
    char buffer[buffer_size];
};

// Appends the bytes up to and including the next LF (or up to the end of the
// input) to `record`.  Returns the number of bytes appended, 0 at the end of
// the input, or -1 with errno set when a read fails.
static long read_until_lf(reader& in, growable<char>& record)
{
    long appended = 0;
    for (;;) {
        if (in.next == in.filled) {
            ssize_t got;
            do
                got = read(in.fd, in.buffer, buffer_size);
            while (got < 0 && errno == EINTR);
            if (got < 0)
                return -1;
            if (got == 0)
                return appended;
            in.filled = static_cast<std::size_t>(got);
            in.next = 0;
        }
        const char* from = in.buffer + in.next;
        std::size_t available = in.filled - in.next;
        const char* lf = static_cast<const char*>(std::memchr(from, '\n', available));
        std::size_t taken = lf ? static_cast<std::size_t>(lf - from) + 1 : available;
        record.make_room(record.size + taken);
        std::memcpy(record.items + record.size, from, taken);
        record.size += taken;
        in.next += taken;
        appended += static_cast<long>(taken);
        if (lf)
            return appended;
    }
}

// Writes all `length` bytes at `bytes`, going on after partial writes.
// Returns the number of bytes taken; *error is 0, an errno value or nothing_written.
static std::size_t write_all(int fd, const char* bytes, std::size_t length, int* error)
{
    std::size_t taken = 0;
    *error = 0;
    while (taken < length) {
        ssize_t n = write(fd, bytes + taken, length - taken);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = n < 0 ? errno : nothing_written;
            break;
        }
        taken += static_cast<std::size_t>(n);
    }
    return taken;
}

// Writes out the held bytes; those taken leave the buffer even when a later
// write fails.  Returns 0 or the error.
static int write_held(writer& out)
{
    int error;
    std::size_t taken = write_all(out.fd, out.buffer, out.held, &error);
    std::memmove(out.buffer, out.buffer + taken, out.held - taken);
    out.held -= taken;
    return error;
}

// Hands one output record to the writer.  Returns 0 or the error.
static int write_record(writer& out, const char* bytes, std::size_t length)
{
    if (out.held + length > buffer_size) {
        if (int error = write_held(out))
            return error;
    }
    if (length >= buffer_size) {
        int error;
        write_all(out.fd, bytes, length, &error);
        return error;
    }
    std::memcpy(out.buffer + out.held, bytes, length);
    out.held += length;
    return 0;
}

// The small steps of the split and the comparisons, put in place wherever
// they are used: that lets the compiler drop the tests a caller has made.
#if defined(__GNUC__)
#define inline_always [[gnu::always_inline]] inline
#define inline_always_lambda __attribute__((always_inline))
#define never_inline [[gnu::noinline]]
#else
#define never_inline
#define inline_always inline
#define inline_always_lambda
#endif

// top_bytes[n]: the n highest bytes of a number.
static constexpr std::uint64_t top_bytes[9] = {
    0,
    0xffull << 56,
    0xffffull << 48,
    0xffffffull << 40,
    0xffffffffull << 32,
    0xffffffffffull << 24,
    0xffffffffffffull << 16,
    0xffffffffffffffull << 8,
    ~std::uint64_t{0},
};

// The eight bytes at `start` as one number, the first byte highest; zeros
// for those at or after `end`, the end of the record.
inline_always static std::uint64_t head_of(const char* start, const char* end)
{
    std::uint64_t head = 0;
    if (end - start >= 8) {
        std::memcpy(&head, start, 8);
        if constexpr (std::endian::native == std::endian::little)
            head = __builtin_bswap64(head);
    } else {
        for (const char* at = start; at < start + 8; at++)
            head = head << 8 | (at < end ? static_cast<unsigned char>(*at) : 0u);
    }
    return head;
}

// The sort_key of a field: its first seven bytes as one number, the first
// byte highest and zeros after a shorter field, so that comparing numbers
// compares those bytes as unsigned values; the lowest byte is the field's
// position, which makes every key of a record distinct and keeps fields of
// equal bytes in record order.  `end` is the end of the record.
inline_always static std::uint64_t sort_key(const char* start, std::size_t length, const char* end,
                                            std::size_t position)
{
    return (head_of(start, end) & top_bytes[std::min<std::size_t>(length, 7)]) | position;
}

// The same where the eight bytes at `start` are all in the buffer.
inline_always static std::uint64_t sort_key_whole(const char* start, std::size_t length, std::size_t position)
{
    std::uint64_t head;
    std::memcpy(&head, start, 8);
    if constexpr (std::endian::native == std::endian::little)
        head = __builtin_bswap64(head);
    return (head & top_bytes[std::min<std::size_t>(length, 7)]) | position;
}

// The order of two fields: bytes as unsigned values up to the shorter
// length, then the shorter first.
static int field_order(const field& a, const field& b)
{
    const std::size_t n = std::min(a.length, b.length);
    if (int order = std::memcmp(a.start, b.start, n))
        return order;
    return (a.length > b.length) - (a.length < b.length);
}

static bool same_field(const field& a, const field& b)
{
    return a.length == b.length && std::memcmp(a.start, b.start, a.length) == 0;
}

// second_mask[n]: the bytes 7 to 14 that a field of n bytes (15 standing for
// more) has, as the highest of eight.
static constexpr std::uint64_t second_mask[16] = {
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    top_bytes[1],
    top_bytes[2],
    top_bytes[3],
    top_bytes[4],
    top_bytes[5],
    top_bytes[6],
    top_bytes[7],
    top_bytes[8],
};

// For two fields whose sort_keys agree in their seven bytes, which the
// comparisons below take as equal: the bytes 7 to 14 of a field, of which it
// has `n` in all (or both have, at least), as one number with the first byte
// highest, zeros after the field and for a field of up to seven bytes, so
// that no length is tested by a jump.  `end` is the end of the record; a
// `whole` load takes the eight bytes without a test of it, where the buffer
// has room for them after any field.
// The lesser of two numbers, by masks rather than a jump, which the compiler
// made of std::min here and which a comparison of tied fields would guess
// wrong about every other time.
inline_always static std::size_t lesser(std::size_t x, std::size_t y)
{
    return y ^ ((x ^ y) & -static_cast<std::size_t>(x < y));
}

template <bool whole> inline_always static std::uint64_t second_head(const char* start, std::size_t n, const char* end)
{
    const char* const from = start + lesser(n, 7);
    std::uint64_t head;
    if constexpr (whole) {
        std::memcpy(&head, from, 8);
        if constexpr (std::endian::native == std::endian::little)
            head = __builtin_bswap64(head);
    } else {
        head = head_of(from, end);
    }
    return head & second_mask[lesser(n, 15)];
}

template <bool whole> static int tied_order(const field& a, const field& b, const char* end)
{
    const std::size_t n = lesser(a.length, b.length);
    const std::uint64_t x = second_head<whole>(a.start, n, end), y = second_head<whole>(b.start, n, end);
    if (x != y)
        return x < y ? -1 : 1;
    if (n > 15) {
        if (int order = std::memcmp(a.start + 15, b.start + 15, n - 15))
            return order;
    }
    return (a.length > b.length) - (a.length < b.length);
}

template <bool whole> static bool tied_same(const field& a, const field& b, const char* end)
{
    if (a.length != b.length)
        return false;
    return second_head<whole>(a.start, a.length, end) == second_head<whole>(b.start, b.length, end) &&
           (a.length <= 15 || std::memcmp(a.start + 15, b.start + 15, a.length - 15) == 0);
}

// The exchanges of Batcher's odd-even merge sort of `length` keys (a power
// of two): after them, in this order, the keys are in order.
struct exchange_network {
    std::size_t count = 0;
    unsigned char pairs[64][2] = {};
};

static constexpr exchange_network batcher_network(std::size_t length)
{
    exchange_network network;
    for (std::size_t p = 1; p < length; p *= 2)
        for (std::size_t k = p; k >= 1; k /= 2)
            for (std::size_t j = k % p; j + k < length; j += 2 * k)
                for (std::size_t i = 0; i < k && i + j + k < length; i++)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p)) {
                        network.pairs[network.count][0] = static_cast<unsigned char>(i + j);
                        network.pairs[network.count][1] = static_cast<unsigned char>(i + j + k);
                        network.count++;
                    }
    return network;
}

// Puts the `count` distinct keys at `keys` in ascending order, with the help
// of `scratch`; returns where they are in order.  Each of the two has room
// for sort_room(count) keys.
//
// Runs of `run` keys (8 or 16) are put in order by an exchange network, then
// merged pairwise until one run is left.  Every run lies between a mark less
// than any real key (zero: a key holds its position, 3 or more) and a mark
// greater than any (all bits set), so a merge step needs no test of which run
// is used up: it takes the lesser of the two heads, and the head of a used-up
// run is its end mark.  Each merge takes the lower half of its keys from the
// heads and, at the same time, the upper half from the tails (the greater of
// the two, a used-up run's tail being its begin mark): two chains of steps
// that do not wait for each other.  The keys after the last real one that
// fill its run are end marks too: the merges take only the real keys.  Each
// step is the same few instructions whichever run it
// takes from (masks and conditional moves, not jumps), so no comparison's
// outcome is a jump to guess.
static const std::uint64_t begin_mark = 0;
static const std::uint64_t end_mark = ~std::uint64_t{0};
static const std::size_t longest_run = 16;

static constexpr std::size_t sort_room(std::size_t count)
{
    return (count + longest_run - 1) / longest_run * (longest_run + 2) + 2;
}

// One step of a merge from the heads of two runs: the lesser of the keys at
// `first` and `second`, whose pointer moves on to the next key.  The key and
// the pointers follow the one comparison by conditional moves (the compiler
// makes a jump of some of them, which would be guessed wrong about every
// second time).
static inline std::uint64_t take_lesser(const std::uint64_t*& first, const std::uint64_t*& second)
{
    std::uint64_t a = *first;
    const std::uint64_t b = *second;
#if defined(__GNUC__) && defined(__x86_64__)
    const std::uint64_t *first_on, *second_on;
    asm("cmp %[a], %[b]\n\t"
        "cmovb %[b], %[a]\n\t"
        "lea 8(%[first]), %[first_on]\n\t"
        "lea 8(%[second]), %[second_on]\n\t"
        "cmovae %[first_on], %[first]\n\t"
        "cmovb %[second_on], %[second]"
        : [a] "+&r"(a), [first] "+&r"(first), [second] "+&r"(second), [first_on] "=&r"(first_on),
          [second_on] "=&r"(second_on)
        : [b] "r"(b)
        : "cc");
    return a;
#else
    const bool take_second = b < a;
    second += take_second;
    first += !take_second;
    return take_second ? b : a;
#endif
}

// The same from the tails, which move back: the greater of the keys.
static inline std::uint64_t take_greater(const std::uint64_t*& first, const std::uint64_t*& second)
{
    const std::uint64_t y = *first;
    std::uint64_t z = *second;
#if defined(__GNUC__) && defined(__x86_64__)
    const std::uint64_t *first_back, *second_back;
    asm("cmp %[y], %[z]\n\t"
        "cmovb %[y], %[z]\n\t"
        "lea -8(%[first]), %[first_back]\n\t"
        "lea -8(%[second]), %[second_back]\n\t"
        "cmovb %[first_back], %[first]\n\t"
        "cmovae %[second_back], %[second]"
        : [z] "+&r"(z), [first] "+&r"(first), [second] "+&r"(second), [first_back] "=&r"(first_back),
          [second_back] "=&r"(second_back)
        : [y] "r"(y)
        : "cc");
    return z;
#else
    const bool take_first = z < y;
    first -= take_first;
    second -= !take_first;
    return take_first ? y : z;
#endif
}

// Where the processor has AVX2, a run of sixteen keys is put in order four
// at a time, in four registers: each lane of the four is put in order by a
// network of five exchanges, the lanes become the registers (four runs of
// four), and two steps of bitonic merges make runs of eight and sixteen.
// The keys are compared as signed numbers with their top bit flipped, which
// orders them as unsigned ones.  (Not on Windows, whose stack the compiler
// does not align for the registers it spills.)
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define NODUP_SORTED_VECTORS
#include <immintrin.h>

static const bool vectors_of_four = __builtin_cpu_supports("avx2");

// Of each lane, the one of `b` where `choose` is all ones, else of `a`.
[[gnu::target("avx2")]] static inline __m256i select_four(__m256i a, __m256i b, __m256i choose)
{
    return _mm256_castpd_si256(
        _mm256_blendv_pd(_mm256_castsi256_pd(a), _mm256_castsi256_pd(b), _mm256_castsi256_pd(choose)));
}

[[gnu::target("avx2")]] static inline void exchange_four(__m256i& low, __m256i& high)
{
    const __m256i greater = _mm256_cmpgt_epi64(low, high);
    const __m256i lesser = select_four(low, high, greater);
    high = select_four(high, low, greater);
    low = lesser;
}

// A bitonic run of four in one register put in order.
[[gnu::target("avx2")]] static inline __m256i clean_four(__m256i v)
{
    __m256i other = _mm256_permute4x64_epi64(v, 0x4e);  // lanes 2 3 0 1
    __m256i greater = _mm256_cmpgt_epi64(v, other);
    __m256i lesser = select_four(v, other, greater);
    __m256i larger = select_four(other, v, greater);
    v = _mm256_blend_epi32(lesser, larger, 0xf0);
    other = _mm256_permute4x64_epi64(v, 0xb1);  // lanes 1 0 3 2
    greater = _mm256_cmpgt_epi64(v, other);
    lesser = select_four(v, other, greater);
    larger = select_four(other, v, greater);
    return _mm256_blend_epi32(lesser, larger, 0xcc);
}

[[gnu::target("avx2")]] static inline __m256i reversed_four(__m256i v)
{
    return _mm256_permute4x64_epi64(v, 0x1b);
}

// Two runs of four in order made one run of eight, in `a` then `b`.
[[gnu::target("avx2")]] static inline void merge_fours(__m256i& a, __m256i& b)
{
    b = reversed_four(b);
    exchange_four(a, b);
    a = clean_four(a);
    b = clean_four(b);
}

never_inline [[gnu::target("avx2")]] static void sort_sixteen(const std::uint64_t* from, std::uint64_t* to)
{
    const __m256i flip = _mm256_set1_epi64x(static_cast<long long>(std::uint64_t{1} << 63));
    __m256i r0 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)), flip);
    __m256i r1 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 4)), flip);
    __m256i r2 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 8)), flip);
    __m256i r3 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 12)), flip);
    exchange_four(r0, r1);
    exchange_four(r2, r3);
    exchange_four(r0, r2);
    exchange_four(r1, r3);
    exchange_four(r1, r2);
    const __m256i t0 = _mm256_unpacklo_epi64(r0, r1), t1 = _mm256_unpackhi_epi64(r0, r1);
    const __m256i t2 = _mm256_unpacklo_epi64(r2, r3), t3 = _mm256_unpackhi_epi64(r2, r3);
    __m256i a0 = _mm256_permute2x128_si256(t0, t2, 0x20), a1 = _mm256_permute2x128_si256(t1, t3, 0x20);
    __m256i b0 = _mm256_permute2x128_si256(t0, t2, 0x31), b1 = _mm256_permute2x128_si256(t1, t3, 0x31);
    merge_fours(a0, a1);
    merge_fours(b0, b1);
    // the eight of b reversed against the eight of a: the lesser eight and
    // the greater eight, each bitonic
    __m256i c0 = reversed_four(b1), c1 = reversed_four(b0);
    exchange_four(a0, c0);
    exchange_four(a1, c1);
    exchange_four(a0, a1);
    exchange_four(c0, c1);
    a0 = clean_four(a0);
    a1 = clean_four(a1);
    c0 = clean_four(c0);
    c1 = clean_four(c1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_xor_si256(a0, flip));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 4), _mm256_xor_si256(a1, flip));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 8), _mm256_xor_si256(c0, flip));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 12), _mm256_xor_si256(c1, flip));
}

// Two runs of sixteen keys in order, at `first` and `second`, merged into
// one of thirty-two at `to`: the second run reversed against the first
// gives the lesser sixteen and the greater sixteen, each bitonic, and each
// of those is put in order by exchanges at distances 8, 4, 2 and 1.
never_inline [[gnu::target("avx2")]] static void merge_sixteens(const std::uint64_t* first, const std::uint64_t* second,
                                                                std::uint64_t* to)
{
    const __m256i flip = _mm256_set1_epi64x(static_cast<long long>(std::uint64_t{1} << 63));
    __m256i a[4], c[4];
    for (int i = 0; i < 4; i++) {
        a[i] = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + 4 * i)), flip);
        c[3 - i] =
            reversed_four(_mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(second + 4 * i)), flip));
    }
    for (int i = 0; i < 4; i++)
        exchange_four(a[i], c[i]);
    for (__m256i* half : {a, c}) {
        exchange_four(half[0], half[2]);
        exchange_four(half[1], half[3]);
        exchange_four(half[0], half[1]);
        exchange_four(half[2], half[3]);
        for (int i = 0; i < 4; i++)
            half[i] = clean_four(half[i]);
    }
    for (int i = 0; i < 4; i++) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 4 * i), _mm256_xor_si256(a[i], flip));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 16 + 4 * i), _mm256_xor_si256(c[i], flip));
    }
}
#endif

template <std::size_t run>
never_inline static std::uint64_t* sort_keys(std::uint64_t* keys, std::uint64_t* scratch, std::size_t count)
{
    static_assert(run <= longest_run);
    const std::size_t padded = (count + run - 1) / run * run;
    std::fill(keys + count, keys + padded, end_mark);
    // runs go to scratch with room for their marks on either side
    for (std::size_t at = 0; at < padded / run; at++) {
        std::uint64_t* to = scratch + (run + 2) * at;
        to[0] = begin_mark;
#ifdef NODUP_SORTED_VECTORS
        if constexpr (run == 16) {
            if (vectors_of_four) {
                sort_sixteen(keys + run * at, to + 1);
                to[run + 1] = end_mark;
                continue;
            }
        }
#endif
        std::uint64_t k[run];
        std::copy(keys + run * at, keys + run * at + run, k);
        static constexpr exchange_network network = batcher_network(run);
#pragma GCC unroll 64
        for (std::size_t e = 0; e < network.count; e++) {
            std::uint64_t& a = k[network.pairs[e][0]];
            std::uint64_t& b = k[network.pairs[e][1]];
            const bool swap = b < a;
            const std::uint64_t low = swap ? b : a, high = swap ? a : b;
            a = low;
            b = high;
        }
        std::copy(k, k + run, to + 1);
        to[run + 1] = end_mark;
    }
    std::uint64_t* from = scratch;
    std::uint64_t* to = keys;
    for (std::size_t width = run; width < count; width *= 2) {
        // (a pair of runs with their marks is as long as the merged run
        // with its marks and two more)
        for (std::size_t low = 0, pair = 0; low < count; low += 2 * width, pair++) {
            const std::size_t total = std::min(2 * width, count - low);
            const std::size_t first_length = std::min(width, total);
            const std::uint64_t* first = from + pair * (2 * width + 4) + 1;
            const std::uint64_t* second = first + width + 2;
            const std::uint64_t* first_tail = first + first_length - 1;
            const std::uint64_t* second_tail = second + (total - first_length) - 1;
            std::uint64_t* put = to + pair * (2 * width + 2) + 1;
            put[-1] = begin_mark;
            put[total] = end_mark;
            if (total == first_length) {
                std::copy(first, first + total, put);  // nothing to merge with
                continue;
            }
#ifdef NODUP_SORTED_VECTORS
            if (run == 16 && width == 16 && total == 32 && vectors_of_four) {
                merge_sixteens(first, second, put);
                continue;
            }
#endif
            std::uint64_t* put_tail = put + total - 1;
            for (std::size_t k = 0; k < total / 2; k++) {
                put[k] = take_lesser(first, second);
                *put_tail-- = take_greater(first_tail, second_tail);
            }
            if (total % 2)
                put[total / 2] = std::min(*first, *second);
        }
        std::swap(from, to);
    }
    return from + 1;
}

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
// one with at least `block` bytes after the record, also the last bytes are
// taken so (those past the record masked off), and the eight bytes of each
// key's head are loaded whole (sort_key keeps only the field's bytes of them)
// without a test of how near the record's end they lie.  (A function of its
// own: inside the loop over the records the compiler made jumps of its
// conditional moves and tests of its whole loads.)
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

static const char* kind_of(int error)
{
    switch (error) {
    case nothing_written: return "nothing written";
    case ENOENT: return "not found";
    case EACCES:
    case EPERM: return "permission denied";
    case EISDIR: return "is a directory";
    case ENOTDIR: return "not a directory";
    case ELOOP: return "too many symbolic links";
    case ENAMETOOLONG: return "name too long";
    case EROFS: return "read-only file system";
    case ENOSPC: return "storage full";
    case EDQUOT: return "quota exceeded";
    case EFBIG: return "file too large";
    case EMFILE:
    case ENFILE: return "too many open files";
    case ENOMEM: return "out of memory";
    case EIO: return "input/output error";
    case EPIPE: return "broken pipe";
    case EBUSY:
    case ETXTBSY: return "busy";
    case EINVAL: return "invalid input";
    default: return "other";
    }
}

// "<kind>: <system text> (errno <number>)", or for a write that took nothing
// "nothing written: failed to write the buffered data".
static std::string describe(int error)
{
    std::string text = kind_of(error);
    if (error == nothing_written)
        return text + ": failed to write the buffered data";
    return text + ": " + std::strerror(error) + " (errno " + std::to_string(error) + ")";
}

static void report(const char* what, int error)
{
    std::fprintf(stderr, "%s%s\n", what, describe(error).c_str());
}

// Reports a failed write, makes one last attempt to write what is held and
// closes both files.
static int stop(const char* what, int error, writer& out, int list_fd)
{
    report(what, error);
    write_held(out);
    close(out.fd);
    close(list_fd);
    return 101;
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

            // The separators are counted first, so that the field table and
            // the references are made once at the size that growing them
            // field by field would end at, and the split tests no room.
            const char* const end = record.items + record.size;
            // (sixteen bytes at a time, each byte's count kept in its lane
            // for up to 255 steps and then added across the lanes)
            std::size_t separators = 0;
            {
                const char* at = record.items;
                while (end - at >= 16) {
                    __m128i counts = _mm_setzero_si128();
                    const char* const stop =
                        at + 16 * std::min<std::size_t>(255, static_cast<std::size_t>(end - at) / 16);
                    for (; at != stop; at += 16) {
                        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
                        counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(';')));
                    }
                    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
                    separators += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                                  static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
                }
                for (; at < end; at++)
                    separators += *at == ';';
            }
            growable<field_entry> fields(table_room(separators));
            growable<field_entry*> refs(table_room(separators));

            // Every separator ends a field; what follows the last one is the
            // tail (with the LF), which is neither compared nor written.
            fields.size = record.capacity - record.size >= block
                              ? split_fields<true>(record.items, end, fields.items, keys)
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
            if (refs.size > candidates_from && refs.size <= keyed_fields) {
                // The keys in order are the references in order, but for
                // fields that agree in their first seven bytes: each run of
                // those is put in order by its further bytes and lengths,
                // each step of it moving a field before the greater ones it
                // follows, so that equal fields keep their record order.
                const std::size_t count = refs.size - candidates_from;
                std::uint64_t* const sorted = count <= 8 ? sort_keys<8>(keys + candidates_from, scratch, count)
                                                         : sort_keys<16>(keys + candidates_from, scratch, count);
                // Bit j of ties: key j agrees with key j - 1 in its seven
                // bytes.  Two keys at a time, from the begin mark before the
                // first (bit 0 is cleared) into the end mark after an odd
                // last one (the bits from count on are cleared).
                std::uint64_t ties[(keyed_fields + 63) / 64] = {};
                for (std::size_t j = 0; j < count; j += 2) {
                    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sorted + j));
                    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sorted + j - 1));
                    const __m128i halves =
                        _mm_cmpeq_epi32(_mm_srli_epi64(_mm_xor_si128(here, before), 8), _mm_setzero_si128());
                    const __m128i agree = _mm_and_si128(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(2, 3, 0, 1)));
                    ties[j / 64] |= static_cast<std::uint64_t>(_mm_movemask_pd(_mm_castsi128_pd(agree))) << j % 64;
                }
                ties[0] &= ~std::uint64_t{1};
                if (count % 64)
                    ties[count / 64] &= ~(~std::uint64_t{0} << count % 64);
                auto tied = [&](std::size_t j) { return ties[j / 64] >> j % 64 & 1; };
                auto each_tie = [&](auto step) {
                    for (std::size_t word = 0; word * 64 < count; word++)
                        for (std::uint64_t bits = ties[word]; bits; bits &= bits - 1)
                            step(word * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
                };
                // (a field's bytes 7 to 14 lie within the buffer when it
                // has room after the record)
                const bool whole = record.capacity - record.size >= block;
                auto field_of = [&](std::uint64_t key) -> const field& { return fields.items[key & 0xff].value; };
                each_tie([&](std::size_t j) {
                    for (std::size_t k = j;
                         tied(k) && (whole ? tied_order<true>(field_of(sorted[k]), field_of(sorted[k - 1]), end)
                                           : tied_order<false>(field_of(sorted[k]), field_of(sorted[k - 1]), end)) < 0;
                         k--)
                        std::swap(sorted[k], sorted[k - 1]);
                });
                // the references in sorted order from the positions in the
                // keys, two at a time where a reference is eight bytes
                field_entry** const first = refs.items + candidates_from;
                std::size_t j = 0;
                // NOLINTNEXTLINE(bugprone-sizeof-expression): the size of a reference itself
                if constexpr (sizeof(field_entry*) == 8 && sizeof(field_entry) == 16) {
                    const __m128i table_at =
                        _mm_set1_epi64x(static_cast<long long>(reinterpret_cast<std::uintptr_t>(fields.items)));
                    for (; j + 2 <= count; j += 2) {
                        const __m128i two = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sorted + j));
                        const __m128i at =
                            _mm_add_epi64(table_at, _mm_slli_epi64(_mm_and_si128(two, _mm_set1_epi64x(0xff)), 4));
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(first + j), at);
                    }
                }
                if (j < count)  // (the last of an odd count, or all of them)
                    for (; j < count; j++)
                        first[j] = &fields.items[sorted[j] & 0xff];

                // Blanking: each candidate against the one before it in
                // sorted order, as it was before any blanking; a field whose
                // key differs from the one before in its first seven bytes
                // cannot be equal to it.  The one before a tie may have been
                // blanked as a tie itself: its value as it was before is its
                // entry with the absent bit cleared.  A repeat is blanked
                // without a jump on whether it is one.
                each_tie([&](std::size_t j) {
                    field previous = first[j - 1]->value;
                    previous.length &= ~field_entry::absent_bit;
                    const field current = first[j]->value;
                    const bool same =
                        whole ? tied_same<true>(previous, current, end) : tied_same<false>(previous, current, end);
                    first[j]->value.length |= field_entry::absent_bit & -std::size_t{same};
                });
            } else if (refs.size > candidates_from) {
                field_entry** const first = refs.items + candidates_from;
                field_entry** const last = refs.items + refs.size;
                std::stable_sort(first, last, [](auto a, auto b) { return field_order(a->value, b->value) < 0; });
                field_entry previous{{nullptr, field_entry::absent_bit}};
                for (auto* it = first; it != last; ++it) {
                    const field_entry current = **it;
                    if (previous.present() && current.present() && same_field(previous.value, current.value))
                        (*it)->blank();
                    previous = current;
                }
            }

            // The output is the record up to its last separator without the
            // bytes of the blanked fields, never longer than the record with
            // an LF added.  Where the record buffer has room after the record,
            // the bytes of each field are copied 16 at a time, those beyond
            // it (and all of a blanked one's) to be overwritten by what
            // follows; else each run of written fields is copied as it stands.
            growable<char> output(record.size + 1 + block);
            char* put = output.items;
            if (record.capacity - record.size >= block) {
                for (std::size_t p = 0; p < fields.size; p++) {
                    const field_entry& entry = fields.items[p];
                    const std::size_t length = entry.written_length();
                    std::memcpy(put, entry.value.start, block);
                    for (std::size_t done = block; done < length; done += block)
                        std::memcpy(put + done, entry.value.start + done, block);
                    put += length;
                    *put++ = ';';
                }
            } else {
                const char* run = nullptr;  // start of the run of written fields
                const char* run_end = nullptr;
                for (std::size_t p = 0; p < fields.size; p++) {
                    const field_entry& entry = fields.items[p];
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
            output.size = static_cast<std::size_t>(put - output.items);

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
