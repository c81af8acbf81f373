// The input: every FILE in order, as if they were concatenated, cut into
// pieces of whole records.  A regular file is mapped into memory and its
// chunks point into the mapping; any other input (a pipe, a terminal) is
// read into the chunk's own buffer.  A record that runs from one file into
// the next is joined in the chunk's buffer.  The system calls live in
// input_posix.cpp and output.cpp, or input_windows.cpp and output_windows.cpp
// (where nothing is mapped: every input is read).
#pragma once

#include "delimited.hpp"
#include "memory.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nodup {

// Whole records from the input: into a mapping, or into the buffer given.
struct Records {
    const char* data = nullptr;
    std::size_t size = 0;
    delimited::Place place;  // the FILE and line it starts at, the header records it holds
};

// A file's identity: device and inode, or on Windows volume serial number
// and file index.
struct FileId {
    std::uint64_t device;
    std::uint64_t inode;
};

class Input {
public:
    // Looks at every name ("-": standard input); throws Failure for the
    // first that is missing or a directory.  Each is opened when reached.
    // CSV and TSV: each FILE is a document of its own, cut only at record
    // ends outside quotes.
    Input(const std::vector<std::string>& names, std::size_t chunk_size, const Reading& reading = {},
          char separator = ';');
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // The sum of the sizes when every input is a regular file of known size:
    // no more than that is read.
    std::optional<std::uint64_t> total() const { return total_; }
    // Whether the regular file with this identity is one of the inputs.
    bool contains(const FileId& id) const;
    // The name of the first input that is not a regular file, or null.
    const std::string* not_regular() const;
    // Keeps only the k-th of n parts (1 <= k <= n) of the inputs, all
    // regular files taken as one, by their sizes now.  Part i starts after
    // the first record end at or past byte i * max(size / n, 1) - 1 (in the
    // list format the first LF, where split -n l/K/N cuts too; in CSV and
    // TSV the end of a FILE ends a record too); the first starts at 0, the
    // last ends at the end.  Reads only around the two cuts, and in CSV the
    // FILE's bytes before them (a quote before tells whether an LF ends a
    // record); throws Failure when that fails.
    void select_part(std::uint64_t k, std::uint64_t n);
    // The next records; those that are read go into `own`.  False when the
    // input is done.  Throws Failure when an input cannot be read.
    bool next(Buffer& own, Records& records);

private:
    static constexpr std::uint64_t no_limit = UINT64_MAX;
    struct Source {
        std::string name;  // as shown in messages
        bool standard = false;
        bool opened = false;
        int fd = -1;  // while it is read, not mapped
        char* map = nullptr;
        std::size_t size = 0;            // of the mapping
        std::size_t pos = 0;             // in the mapping
        std::uint64_t first = 0;         // of a regular file: the offset from which it is read
        std::uint64_t limit = no_limit;  // the bytes still to be read of a regular file
        FileId id{};
        bool regular = false;
        bool begun = false;               // a chunk of it was handed out
        std::uint64_t line = 1;           // of the next chunk
        std::uint64_t header_passed = 0;  // in CSV and TSV: records of the FILE before its first byte read
    };
    // A place where a part starts or ends: before it, the records of its
    // FILE (CSV and TSV) or of all input (the list format), counted as far
    // as the header goes, and in CSV the LFs of its FILE.
    struct Cut {
        std::uint64_t at;  // in the inputs taken as one
        std::uint64_t records = 0;
        std::uint64_t lines = 0;
    };
    static constexpr std::size_t part_block = std::size_t{1} << 16;
    // Where a CSV scan for a cut stopped, so that the next cut in the same
    // FILE goes on from there: at the start of the 64-byte block of the cut.
    struct Scan {
        std::size_t source = SIZE_MAX;
        std::uint64_t offset = 0;  // from the source's first byte
        delimited::QuoteState state;
        std::uint64_t records = 0;
        std::uint64_t lines = 0;
    };
    // Sets regular, id and, for a regular file of known size, limit;
    // throws Failure for a missing FILE or a directory.
    static void look_at(Source& s);
    void open_source(Source& s) const;
    static void close_source(Source& s);
    bool next_mapped(Source& s, bool last, Buffer& own, Records& r);
    bool next_read(Source& s, bool last, Buffer& own, Records& r);
    void carry_into(Buffer& own, Records& r);
    std::size_t carry_to_read_into(Buffer& own);
    bool next_list(Buffer& own, Records& r);
    bool next_document(Buffer& own, Records& r);
    bool next_document_mapped(Source& s, Records& r);
    bool next_document_read(Source& s, Buffer& own, Records& r);
    void hand_out(Source& s, Records& r, std::uint64_t records, std::uint64_t lines);
    // Bytes read into `into`, 0 at the end, -1 with errno set.
    static std::ptrdiff_t read_some(int fd, char* into, std::size_t size);
    // Whether a read would find bytes at once (a pipe's writer has put more).
    static bool readable(int fd);
    // Bytes of a regular file read at an offset, the source left as it was:
    // 0 at its end, -1 with errno set.
    static std::ptrdiff_t read_at(const Source& s, std::uint64_t offset, char* into, std::size_t size);
    // Reads s from offset `from` (from its first byte) to its end, in
    // pieces of part_block bytes, until look(bytes, size, offset) is true.
    template <class Look> void read_blocks(const Source& s, std::uint64_t from, Look&& look) const;
    // The LFs of s before offset `to`, up to `most`.
    std::uint64_t count_records(const Source& s, std::uint64_t to, std::uint64_t most) const;
    // Where the first record end at or past `from` ends, the inputs taken
    // as one; the end of its FILE (or of all input) when there is none.
    Cut cut_at(std::uint64_t from, Scan& scan) const;

    std::vector<Source> sources_;
    std::vector<Source> outside_;  // inputs of which the part holds nothing
    std::size_t current_ = 0;
    std::size_t chunk_size_;
    std::optional<std::uint64_t> total_;
    Buffer carry_;  // a record begun in one file that goes on in the next
    std::size_t carry_size_ = 0;
    Reading reading_;
    std::uint64_t header_left_;  // of the current FILE in CSV and TSV, of all input in the list format
    delimited::RecordEnds ends_;
    char separator_;
};

#ifdef _WIN32
struct Failure;
// What Windows tells of a file or folder on a disk (a handle to a device or
// a pipe: nothing): its identity, size and attributes.
struct DiskFile {
    FileId id;
    std::uint64_t size;
    unsigned long attributes;
};
std::optional<DiskFile> disk_file(void* handle);
// The most bytes one ReadFile or WriteFile of the handle is asked for:
// 1 GiB, and 16 KiB for a console, which refuses large ones.
unsigned long transfer_size(void* handle, std::size_t size);
// A name of the command line as the wide-character calls take it.
std::wstring wide_name(const std::string& name);
// The Failure a Windows error code stands for: the message the same error
// has on other systems where there is one, else the system's own.
Failure windows_failure(const std::string& name, unsigned long error);
#endif

}  // namespace nodup
