// nodup-hashset: blank repeated candidate pieces of list.txt into nodup.txt
// with a hash set of the pieces seen in the record.
//
// A record is read into a fixed line buffer and cut in place into
// NUL-terminated pieces: its fields and then its tail.  From position 3 on
// a piece is written only if it enters the seen set, which holds references
// into the line buffer and is emptied for every record.  The tail is written
// after the last separator, with no separator after it.
#include <fcntl.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <unordered_set>

static const std::streamsize line_size = 65536;

// Bernstein's djb2 over the bytes taken as signed values
static constexpr std::uint32_t piece_hash(const char *text)
{
    std::uint32_t h = 5381;
    for (; *text; text++)
        h = h * 33 + static_cast<std::uint32_t>(static_cast<signed char>(*text));
    return h;
}
static_assert(piece_hash("") == 5381);
static_assert(piece_hash("abc") == 193485963);
static_assert(piece_hash("\xE9") == 177550);

struct hash_piece {
    // not noexcept, so the set keeps each element's hash with it
    std::size_t operator()(const char *text) const { return piece_hash(text); }
};
struct same_piece {
    bool operator()(const char *a, const char *b) const { return std::strcmp(a, b) == 0; }
};

// Hands the set's nodes back to it from a free list, so a record reuses the
// nodes of the records before it instead of going to the heap for each one.
template <class T>
struct node_pool {
    using value_type = T;
    union slot {
        slot *next;
        alignas(T) unsigned char bytes[sizeof(T)];
    };
    inline static slot *free_slots = nullptr;

    node_pool() = default;
    template <class U>
    node_pool(const node_pool<U> &) {}

    T *allocate(std::size_t n)
    {
        if (n == 1 && free_slots) {
            slot *s = free_slots;
            free_slots = s->next;
            return reinterpret_cast<T *>(s);
        }
        if (n == 1)
            return reinterpret_cast<T *>(new slot);
        return static_cast<T *>(::operator new(n * sizeof(T)));
    }
    void deallocate(T *p, std::size_t n)
    {
        if (n == 1) {
            slot *s = reinterpret_cast<slot *>(p);
            s->next = free_slots;
            free_slots = s;
        } else {
            ::operator delete(p);
        }
    }
    template <class U>
    bool operator==(const node_pool<U> &) const { return true; }
};

int main()
{
    static char line[line_size];
    static char record[line_size + 1];
    // a descriptor 0-2 that came closed gets /dev/null, so that no file
    // opened here becomes standard error and takes what is written there
    // (Windows' C run-time holds 0-2 taken when they come without a handle)
#ifndef _WIN32
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0)
            open("/dev/null", O_RDWR);
#endif
    std::ifstream in("list.txt", std::ios::binary);
    // nodup.txt that is list.txt (a link of either kind) is not emptied
    // before it is read
    std::error_code same_file_error;
    if (std::filesystem::equivalent("list.txt", "nodup.txt", same_file_error))
        return 1;
    std::ofstream out("nodup.txt", std::ios::binary);
    std::ios::sync_with_stdio(false);

    std::unordered_set<const char *, hash_piece, same_piece, node_pool<const char *>> seen(8);
    seen.max_load_factor(1.0f);

    while (in.getline(line, line_size)) {
        if (!seen.empty())
            seen.clear();
        const std::size_t length = std::strlen(line);
        char *const end = line + length;

        // pieces go to the record as they are decided, and the record to the
        // stream in one piece
        char *w = record;
        char *start = line;
        std::uint64_t position = 0;
        for (;;) {
            char *sep = static_cast<char *>(std::memchr(start, ';', end - start));
            char *stop = sep ? sep : end;
            *stop = '\0';
            if (position < 3 || seen.insert(start).second) {
                std::memcpy(w, start, stop - start);
                w += stop - start;
            }
            if (!sep)
                break;
            *w++ = ';';
            start = sep + 1;
            position++;
        }
        *w++ = '\n';
        const std::streamsize size = w - record;
        if (out && out.rdbuf()->sputn(record, size) != size)
            out.setstate(std::ios::badbit);
    }

    int status = 0;
    // a read error is a failure, not the end of the input
    if (in.bad()) {
        status = 1;
    } else if (!in.eof()) {
        std::cerr << "line probably too long (please extend buffer size)\n";
        status = 1;
    }
    out.close();
    if (out.fail())
        status = 1;
    return status;
}
