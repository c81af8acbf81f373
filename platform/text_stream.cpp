/*
 * Translates between CR LF text on a file descriptor and LF text in memory, for builds other than
 * Windows. A buffer is opened in one direction at a time: reads pass from the descriptor through
 * underflow, which drops CRs in place, while puts collect untranslated until overflow, sync or
 * close has write_out expand them into a second buffer. End, held CR and failure are remembered
 * between calls and cleared only by a successful close. The two stream classes turn a false result
 * from the buffer into failbit.
 */
#include "text_stream.hpp"

#ifndef _WIN32

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ios>
#include <system_error>

namespace platform {

text_filebuf::~text_filebuf()
{
    close();
}

bool text_filebuf::open_read(const char* name)
{
    // An open buffer refuses a second open, so its descriptor is neither leaked nor replaced.
    if (fd_ >= 0)
        return false;
    fd_ = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        return false;
    if (!buf_)
        buf_.reset(new char[buffer_size]);
    writing_ = false;
    // An empty get area makes the first extraction call underflow.
    setg(buf_.get(), buf_.get(), buf_.get());
    return true;
}

bool text_filebuf::open_write(const char* name)
{
    if (fd_ >= 0)
        return false;
    fd_ = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0)
        return false;
    if (!buf_)
        buf_.reset(new char[buffer_size]);
    out_.reset(new char[2 * buffer_size]);  // every byte may be an LF
    writing_ = true;
    setp(buf_.get(), buf_.get() + buffer_size);
    return true;
}

bool text_filebuf::close()
{
    if (fd_ < 0)
        return false;
    bool ok = true;
    // Must come before the descriptor is closed and the put area cleared, as both are needed to
    // write the last bytes.
    if (writing_)
        ok = write_out();
    if (::close(fd_) != 0)
        ok = false;
    fd_ = -1;
    writing_ = ended_ = pending_cr_ = failed_ = false;
    setg(nullptr, nullptr, nullptr);
    setp(nullptr, nullptr);
    return ok;
}

// Drops, in place, every CR that is directly followed by an LF in
// [begin, end) and returns the new end. A CR in the last byte is held back
// as pending unless the input has ended: its LF may come with the next read.
char* text_filebuf::drop_cr_before_lf(char* begin, char* end)
{
    // For "a\r\r\nb" the first CR is kept, since another CR follows it, and the second is dropped,
    // giving "a\r\nb"; the result is not scanned again, so that new pair stays.
    char* from = begin;
    char* to = begin;
    for (;;) {
        auto* cr = static_cast<char*>(std::memchr(from, '\r', static_cast<std::size_t>(end - from)));
        char* stop = cr ? cr : end;
        // The ranges may overlap, hence memmove; until a CR has been dropped both pointers agree
        // and nothing is copied.
        if (to != from)
            std::memmove(to, from, static_cast<std::size_t>(stop - from));
        to += stop - from;
        if (!cr)
            return to;
        // Tested before cr[1] is looked at, which would lie past the end here.
        if (cr + 1 == end) {
            if (ended_)
                *to++ = '\r';
            else
                pending_cr_ = true;
            return to;
        }
        if (cr[1] != '\n')
            *to++ = '\r';
        from = cr + 1;
    }
}

text_filebuf::int_type text_filebuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (fd_ < 0 || writing_)
        return traits_type::eof();
    // A read error is thrown: the istream catches it and sets badbit, as it
    // does for the platform's own file buffer.
    if (failed_)
        throw std::ios_base::failure("read error on text stream");
    char* const buf = buf_.get();
    for (;;) {
        std::size_t have = 0;
        // The held CR goes in front of the new bytes, so a pair split between two reads is seen
        // whole. At the end of input it stands alone and is delivered as a plain CR.
        if (pending_cr_) {
            buf[have++] = '\r';
            pending_cr_ = false;
        }
        std::size_t got = 0;
        if (!ended_) {
            ssize_t n;
            do
                n = ::read(fd_, buf + have, buffer_size - have);
            while (n < 0 && errno == EINTR);
            if (n < 0) {
                failed_ = true;
                throw std::ios_base::failure("read error on text stream",
                                             std::error_code(errno, std::system_category()));
            }
            got = static_cast<std::size_t>(n);
            if (got == 0)
                ended_ = true;
            // Only the new bytes are searched; what follows the mark in this read is discarded,
            // and ended_ prevents further reads.
            if (auto* eof = static_cast<char*>(std::memchr(buf + have, 0x1A, got))) {
                got = static_cast<std::size_t>(eof - (buf + have));
                ended_ = true;
            }
        }
        char* end = drop_cr_before_lf(buf, buf + have + got);
        if (end != buf) {
            setg(buf, buf, end);
            return traits_type::to_int_type(*buf);
        }
        if (ended_)
            return traits_type::eof();
        // only a CR came in, and it waits for the next byte
    }
}

bool text_filebuf::write_all(const char* p, std::size_t n) const
{
    // A write may take fewer bytes than asked, so the rest is offered again.
    while (n > 0) {
        ssize_t done = ::write(fd_, p, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        p += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

bool text_filebuf::write_out()
{
    if (failed_)
        return false;
    const char* from = pbase();
    const char* const end = pptr();
    char* to = out_.get();
    while (from < end) {
        const auto* lf = static_cast<const char*>(std::memchr(from, '\n', static_cast<std::size_t>(end - from)));
        const char* stop = lf ? lf : end;
        std::memcpy(to, from, static_cast<std::size_t>(stop - from));
        to += stop - from;
        if (!lf)
            break;
        *to++ = '\r';
        *to++ = '\n';
        from = lf + 1;
    }
    if (!write_all(out_.get(), static_cast<std::size_t>(to - out_.get()))) {
        // nothing more is taken: every later put reaches overflow and fails
        failed_ = true;
        setp(nullptr, nullptr);
        return false;
    }
    // The whole buffer is free again, which lets overflow store its character without a further
    // check.
    setp(buf_.get(), buf_.get() + buffer_size);
    return true;
}

text_filebuf::int_type text_filebuf::overflow(int_type c)
{
    if (fd_ < 0 || !writing_ || !write_out())
        return traits_type::eof();
    // An eof argument asks only for a flush, and success must be reported as something other than
    // eof.
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int text_filebuf::sync()
{
    if (fd_ >= 0 && writing_)
        return write_out() ? 0 : -1;
    return 0;
}

text_ifstream::text_ifstream(const char* name) : std::istream(nullptr)
{
    // The base is built before buf_ exists, so it starts with a null buffer and badbit set; rdbuf
    // attaches the real one and clears the state, and so must precede setstate.
    rdbuf(&buf_);
    if (!buf_.open_read(name))
        setstate(failbit);
}

void text_ifstream::close()
{
    if (!buf_.close())
        setstate(failbit);
}

text_ofstream::text_ofstream(const char* name) : std::ostream(nullptr)
{
    rdbuf(&buf_);
    if (!buf_.open_write(name))
        setstate(failbit);
}

void text_ofstream::close()
{
    if (!buf_.close())
        setstate(failbit);
}

}  // namespace platform

#endif
