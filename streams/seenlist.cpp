// nodup-seenlist: blank repeated candidate fields of list.txt into nodup.txt,
// reading text-mode lines into one growable string and keeping a seen list.
//
// The seen list holds references (start, length) into the line to the
// candidate fields (position 3 on) of the current record that were written
// unchanged; a candidate equal to one of them is blanked. The tail after the
// last separator is dropped, every record ends with one LF.
#include "text_stream.hpp"

#include <fcntl.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

struct field_ref {
    const char* start;
    std::uint64_t length;
};

// Writes through the stream's buffer; a short write makes the stream bad,
// and a failed stream takes nothing more.
static void put(std::ostream& out, const char* bytes, std::size_t n)
{
    if (out && out.rdbuf()->sputn(bytes, static_cast<std::streamsize>(n)) != static_cast<std::streamsize>(n))
        out.setstate(std::ios::badbit);
}

static void put(std::ostream& out, char c)
{
    if (out && out.rdbuf()->sputc(c) == std::char_traits<char>::eof())
        out.setstate(std::ios::badbit);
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
    platform::text_ifstream list("list.txt");
    // nodup.txt that is list.txt (a link of either kind) is not emptied
    // before it is read
    std::error_code same_file_error;
    if (std::filesystem::equivalent("list.txt", "nodup.txt", same_file_error))
        return 1;
    std::ofstream nodup("nodup.txt", std::ios::binary);
    const bool list_opened = list.is_open();

    std::string line;
    std::vector<field_ref> seen;
    while (std::getline(list, line)) {
        seen.clear();
        // every field ends in a byte of the line, so this cannot overflow
        std::size_t position = 0;
        const char* start = line.data();
        const char* const end = start + line.size();
        // fields written unchanged stand in the line with their separators
        // as they are written, so they go out as one run of bytes
        const char* run = start;
        while (const char* sep = static_cast<const char*>(std::memchr(start, ';', static_cast<std::size_t>(end - start)))) {
            const std::uint64_t length = static_cast<std::uint64_t>(sep - start);
            bool repeated = false;
            if (position >= 3) {
                for (const field_ref& f : seen) {
                    if (f.length == length && std::memcmp(f.start, start, length) == 0) {
                        repeated = true;
                        break;
                    }
                }
                if (!repeated)
                    seen.push_back({start, length});
            }
            if (repeated) {
                put(nodup, run, static_cast<std::size_t>(start - run));
                run = sep;
            }
            position++;
            start = sep + 1;
        }
        // start is past the last separator: the tail is not written
        put(nodup, run, static_cast<std::size_t>(start - run));
        put(nodup, '\n');
    }

    const bool read_failed = list.bad();
    nodup.close();
    list.close();
    return list_opened && !read_failed && !nodup.fail() ? 0 : 1;
}
