// nodup-charscan: blank repeated candidate fields of list.txt into nodup.txt,
// reading one byte at a time and cutting fields while the record is read.
//
// A record is stored in a fixed buffer with every separator replaced by a NUL,
// so each field is a NUL-terminated string; the field table holds the start of
// each one.  Candidate fields (position 3 on) are compared with every later
// candidate and each later equal one is blanked.  The tail after the last
// separator is never written.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <cstring>

#ifdef _WIN32
// the C run-time's names for the calls without per-call locking; it has
// no such block write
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

// A summary of a field's bytes (its length, first and last eight bytes):
// equal fields have equal keys, so most unequal pairs are told apart without
// looking at their bytes again.
static std::uint64_t field_key(const char *f, size_t len)
{
    std::uint64_t head = 0, tail = 0;
    if (len >= 8) {
        std::memcpy(&head, f, 8);
        std::memcpy(&tail, f + len - 8, 8);
    } else {
        for (size_t i = 0; i < len; i++)
            head = head << 8 | static_cast<unsigned char>(f[i]);
    }
    return (head * 0x9E3779B97F4A7C15u) ^ (tail * 0xC2B2AE3D27D4EB4Fu) ^ len;
}

int main()
{
    static char record[record_size];
    char *field[field_slots];
    size_t length[field_slots];
    std::uint64_t key[field_slots];
    int status = 0;

    if (!std::freopen("list.txt", "rb", stdin))
        return -1;
    // nodup.txt that is list.txt (a link of either kind) is not emptied
    // before it is read
    std::error_code same_file_error;
    if (std::filesystem::equivalent("list.txt", "nodup.txt", same_file_error))
        return -1;
    if (!std::freopen("nodup.txt", "wb", stdout))
        return -1;
    std::setvbuf(stdin, nullptr, _IOFBF, io_buffer_size);
    std::setvbuf(stdout, nullptr, _IOFBF, io_buffer_size);

    int write_pos = 0;
    int field_count = 0;
    field[0] = record;

    for (;;) {
        int c = getc_unlocked(stdin);
        if (c == EOF)
            break;
        if (c == ';') {
            // separators that come after content filled the buffer end
            // empty fields that share the final terminator
            if (write_pos < terminator_limit)
                record[write_pos++] = '\0';
            if (field_count < field_slots - 1)
                field[++field_count] = record + write_pos;
            continue;
        }
        if (c != '\n') {
            if (write_pos < content_limit)
                record[write_pos++] = static_cast<char>(c);
            continue;
        }

        record[write_pos] = '\0';
        for (int i = 0; i < field_count; i++)
            length[i] = std::strlen(field[i]);
        if (field_count >= 5) {
            for (int i = 3; i < field_count; i++)
                key[i] = field_key(field[i], length[i]);
            for (int k = 3; k < field_count - 1; k++) {
                size_t len = length[k];
                if (len == 0)
                    continue;
                const char *f = field[k];
                const std::uint64_t fkey = key[k];
                for (int j = k + 1; j < field_count; j++) {
                    if (key[j] == fkey && length[j] == len &&
                        std::memcmp(field[j], f, len) == 0) {
                        field[j][0] = '\0';
                        length[j] = 0;
                        key[j] = 0;
                    }
                }
            }
        }
        for (int j = 0; j < field_count; j++) {
            if (length[j])
                fwrite_unlocked(field[j], 1, length[j], stdout);
            putc_unlocked(';', stdout);
        }
        putc_unlocked('\n', stdout);

        write_pos = 0;
        field_count = 0;
    }

    // the last bytes after the final LF, if any, are not a record
    if (ferror(stdin))
        status = -1;
    if (std::fflush(stdout) != 0 || ferror(stdout))
        status = -1;
    return status;
}
