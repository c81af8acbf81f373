// File streams in text mode.  On Windows they are the standard file
// streams, whose text mode is the system's own; the rest of this file is
// for a platform whose own file streams have only binary mode.
//
// Reading in text mode: a CR directly followed by an LF is dropped, so the
// pair reads as one LF; a byte 0x1A ends the input, and nothing from it on is
// read; every other byte (a CR before anything but an LF included) reads
// unchanged. Writing in text mode: every LF is stored as CR LF.
//
// The streams behave like std::ifstream and std::ofstream: a failed open sets
// failbit; the end of the input sets eofbit (and failbit where nothing could
// be extracted); a read error (read() fails, e.g. on a directory) sets
// badbit; a write error puts the output stream into its bad state; close()
// sets failbit when the final flush or close fails.
#pragma once

#ifdef _WIN32

#include <fstream>

namespace platform {
using text_ifstream = std::ifstream;
using text_ofstream = std::ofstream;
}  // namespace platform

#else

#include <cstddef>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>

namespace platform {

// The buffer under both streams: a file descriptor, one buffer of untranslated
// bytes for the caller, and the translation done in bulk whenever the buffer
// is refilled or written out.
class text_filebuf : public std::streambuf {
public:
    static constexpr std::size_t buffer_size = 1 << 16;

    text_filebuf() = default;
    text_filebuf(const text_filebuf&) = delete;
    text_filebuf& operator=(const text_filebuf&) = delete;
    ~text_filebuf() override;

    bool open_read(const char* name);
    bool open_write(const char* name);
    bool is_open() const { return fd_ >= 0; }
    bool close();  // false when the final write or close fails, or nothing was open

protected:
    int_type underflow() override;
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool write_out();  // translates and writes the put area; false on error
    bool write_all(const char* p, std::size_t n) const;
    char* drop_cr_before_lf(char* begin, char* end);

    int fd_ = -1;
    bool writing_ = false;
    bool ended_ = false;           // input: end of file or 0x1A reached
    bool pending_cr_ = false;      // input: a CR ended the last read; its LF may follow
    bool failed_ = false;          // a read or write has failed
    std::unique_ptr<char[]> buf_;  // input: translated bytes; output: bytes before translation
    std::unique_ptr<char[]> out_;  // output: the translated bytes on their way to the file
};

class text_ifstream : public std::istream {
public:
    explicit text_ifstream(const char* name);
    bool is_open() const { return buf_.is_open(); }
    void close();

private:
    text_filebuf buf_;
};

class text_ofstream : public std::ostream {
public:
    explicit text_ofstream(const char* name);  // created or emptied
    bool is_open() const { return buf_.is_open(); }
    void close();  // flushes first

private:
    text_filebuf buf_;
};

}  // namespace platform

#endif
