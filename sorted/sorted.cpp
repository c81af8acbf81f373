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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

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
static const std::size_t candidates_from = 3;
// Stands for a write that took no byte at all; it has no error number.
static const int nothing_written = -1;

// What the sort looks at first: the field's length and its first eight
// bytes as one number, the first byte highest and zeros after a shorter
// field, so that comparing numbers compares those bytes as unsigned values.
struct field_key {
    std::uint64_t head;
    std::size_t length;
};

struct field_ref {
    const char* start;
    field_key key;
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

// Makes room for `needed` elements: twice the capacity, or more if that is short.
template <typename T>
static void make_room(std::vector<T>& v, std::size_t needed)
{
    if (needed > v.capacity())
        v.reserve(std::max(2 * v.capacity(), needed));
}

// Appends the bytes up to and including the next LF (or up to the end of the
// input) to `record`.  Returns the number of bytes appended, 0 at the end of
// the input, or -1 with errno set when a read fails.
static long read_until_lf(reader& in, std::vector<char>& record)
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
        make_room(record, record.size() + taken);
        record.insert(record.end(), from, from + taken);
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
static int write_record(writer& out, const std::vector<char>& bytes)
{
    if (out.held + bytes.size() > buffer_size) {
        if (int error = write_held(out))
            return error;
    }
    if (bytes.size() >= buffer_size) {
        int error;
        write_all(out.fd, bytes.data(), bytes.size(), &error);
        return error;
    }
    std::memcpy(out.buffer + out.held, bytes.data(), bytes.size());
    out.held += bytes.size();
    return 0;
}

// The key of the `length` bytes at `start`; `end` is the end of the record.
static field_key field_key_of(const char* start, std::size_t length, const char* end)
{
    std::uint64_t head = 0;
    if (end - start >= 8) {
        std::memcpy(&head, start, 8);
        if constexpr (std::endian::native == std::endian::little)
            head = __builtin_bswap64(head);
        // keep the first min(length, 8) bytes; two shifts, as one of 64 is undefined
        const std::size_t drop = 64 - 8 * std::min<std::size_t>(length, 8);
        head &= ~std::uint64_t{0} << drop / 2 << (drop - drop / 2);
    } else {
        for (std::size_t i = 0; i < 8; i++)
            head = head << 8 | (i < length ? static_cast<unsigned char>(start[i]) : 0u);
    }
    return {head, length};
}

// Orders fields by their bytes as unsigned values, a prefix before the longer
// field.  Equal heads leave the shorter field the lesser when one of the two
// has at most eight bytes, else the bytes after the eighth to compare.
static bool field_less(const field_ref& a, const field_ref& b)
{
    if (a.key.head != b.key.head)
        return a.key.head < b.key.head;
    const std::size_t n = std::min(a.key.length, b.key.length);
    if (n > 8) {
        if (int order = std::memcmp(a.start + 8, b.start + 8, n - 8))
            return order < 0;
    }
    return a.key.length < b.key.length;
}

static bool same_field(const field_ref& a, const field_ref& b)
{
    return a.key.head == b.key.head && a.key.length == b.key.length &&
           (a.key.length <= 8 || std::memcmp(a.start + 8, b.start + 8, a.key.length - 8) == 0);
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
    for (;;) {
        try {
            std::vector<char> record;
            record.reserve(record_capacity);
            std::vector<std::optional<field_ref>> fields;
            fields.reserve(table_capacity);
            std::vector<std::optional<field_ref>*> refs;
            refs.reserve(table_capacity);

            long got = read_until_lf(in, record);
            if (got < 0)
                input_error = errno;
            if (got <= 0)
                break;

            // Every separator ends a field; what follows the last one is the
            // tail (with the LF), which is neither compared nor written.  The
            // separators are found sixteen bytes at a time.
            const char* piece = record.data();
            const char* const end = record.data() + record.size();
            auto field_ends_at = [&](const char* sep) {
                make_room(fields, fields.size() + 1);
                const auto length = static_cast<std::size_t>(sep - piece);
                fields.push_back(field_ref{piece, field_key_of(piece, length, end)});
                piece = sep + 1;
            };
            const char* at = record.data();
            for (; end - at >= 16; at += 16) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
                auto seps = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(';'))));
                for (; seps; seps &= seps - 1)
                    field_ends_at(at + std::countr_zero(seps));
            }
            for (; at < end; at++)
                if (*at == ';')
                    field_ends_at(at);
            make_room(refs, fields.size());
            for (auto& field : fields)
                refs.push_back(&field);

            // Fewer than three separators leave no candidate: the fields are
            // written as they are.
            if (refs.size() > candidates_from) {
                std::stable_sort(refs.begin() + candidates_from, refs.end(),
                                 [](auto a, auto b) { return field_less(**a, **b); });
                std::optional<field_ref> previous;
                for (auto it = refs.begin() + candidates_from; it != refs.end(); ++it) {
                    std::optional<field_ref> current = **it;
                    if (previous && current && same_field(*previous, *current))
                        (*it)->reset();
                    previous = current;
                }
            }

            // The output is the record up to its last separator without the
            // bytes of the blanked fields, never longer than the record with
            // an LF added: each run of written fields is copied as it stands.
            std::vector<char> output(record.size() + 1);
            char* put = output.data();
            const char* run = nullptr; // start of the run of written fields
            const char* run_end = nullptr;
            for (const auto& field : fields) {
                if (field) {
                    if (!run)
                        run = field->start;
                    run_end = field->start + field->key.length + 1;
                } else {
                    if (run)
                        put = std::copy(run, run_end, put);
                    run = nullptr;
                    *put++ = ';';
                }
            }
            if (run)
                put = std::copy(run, run_end, put);
            *put++ = '\n';
            output.resize(static_cast<std::size_t>(put - output.data()));

            if (int error = write_record(out, output))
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
