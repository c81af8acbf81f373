// nodup-sorted's reports on standard error: "Error: " when a file cannot be
// opened, a read fails or memory runs out; "Stopped: " when writing fails.
#pragma once

#include "io.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
// There are no disk quotas there: EDQUOT takes a value no error has.
#define EDQUOT (-2)
#endif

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
