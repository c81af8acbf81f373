// nodup-linescan: blank repeated candidate fields of list.txt into nodup.txt,
// reading a line at a time into a fixed buffer.
//
// The line is cut in place (each separator becomes a NUL), candidate fields
// (position 3 on) are compared with every later candidate and each later
// equal one is blanked, and the output record is composed over the input in
// the same buffer, then written with one block write.  The tail after the
// last recorded separator is never written.
#include <cstdio>
#include <cstring>

static const int record_size = 32768;
static const int field_slots = 64;

int main()
{
    static char record[record_size];
    char *field[field_slots];
    size_t length[field_slots];
    int status = 0;

    if (!std::freopen("list.txt", "rb", stdin))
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
            for (int k = 3; k < field_count - 1; k++) {
                size_t len = length[k];
                if (len == 0)
                    continue;
                const char *f = field[k];
                for (int j = k + 1; j < field_count; j++) {
                    if (length[j] == len && field[j][0] == f[0] &&
                        std::memcmp(field[j], f, len) == 0) {
                        field[j][0] = '\0';
                        length[j] = 0;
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
