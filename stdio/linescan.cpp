// nodup-linescan: blank repeated candidate fields of list.txt into nodup.txt,
// reading a line at a time into a fixed buffer.
//
// The line is cut in place (each separator becomes a NUL), candidate fields
// (position 3 on) are compared with every later candidate and each later
// equal one is blanked, and the output record is composed over the input in
// the same buffer, then written with one block write.  The tail after the
// last recorded separator is never written.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <cstring>

#ifdef _WIN32
// the C run-time has no variants of these without per-call locking
#define fgets_unlocked fgets
#define fwrite_unlocked fwrite
#endif

static const int record_size = 32768;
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

    while (fgets_unlocked(record, record_size, stdin)) {
        int field_count = 0;
        field[0] = record;
        char *sep = record;
        while (field_count < field_slots - 1 && (sep = std::strchr(sep, ';'))) {
            *sep++ = '\0';
            field[++field_count] = sep;
        }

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

        // the output position never passes the start of the field being
        // copied, so copying forwards reads every byte before overwriting it
        char *out = record;
        for (int j = 0; j < field_count; j++) {
            if (out != field[j])
                std::memmove(out, field[j], length[j]);
            out += length[j];
            *out++ = ';';
        }
        *out++ = '\n';
        fwrite_unlocked(record, 1, static_cast<size_t>(out - record), stdout);
    }

    if (ferror(stdin))
        status = -1;
    if (std::fflush(stdout) != 0 || ferror(stdout))
        status = -1;
    return status;
}
