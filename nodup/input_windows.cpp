// The input's system calls on Windows: each FILE looked at through a handle
// opened for its attributes only, opened for reading when it is reached, and
// read with ReadFile, which knows no text mode (no CR LF is changed, 0x1A is
// a byte like any other).  Nothing is mapped.  The descriptors are the C
// run-time's, over the handles, so that the rest of the input is the same on
// every system.
#include "input.hpp"

#include "failure.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace nodup {
namespace {

// A handle's file: a regular file (on a disk) or anything else.  A folder
// is refused.
std::optional<DiskFile> regular_file(HANDLE h, const std::string& name)
{
    const std::optional<DiskFile> file = disk_file(h);
    if (file && (file->attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw Failure(name, EISDIR);
    return file;
}

HANDLE standard_input()
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(0));
}

// The error number of the same fault on other systems, or 0.
int same_error(DWORD error)
{
    struct Same {
        DWORD error;
        int number;
    };
    static const Same same[] = {
        {ERROR_FILE_NOT_FOUND, ENOENT},
        {ERROR_PATH_NOT_FOUND, ENOENT},
        {ERROR_INVALID_DRIVE, ENOENT},
        {ERROR_BAD_NETPATH, ENOENT},
        {ERROR_BAD_PATHNAME, ENOENT},
        {ERROR_INVALID_NAME, ENOENT},
        {ERROR_ACCESS_DENIED, EACCES},
        {ERROR_SHARING_VIOLATION, EACCES},
        {ERROR_LOCK_VIOLATION, EACCES},
        {ERROR_WRITE_PROTECT, EACCES},
        {ERROR_INVALID_HANDLE, EBADF},
        {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
        {ERROR_OUTOFMEMORY, ENOMEM},
        {ERROR_DISK_FULL, ENOSPC},
        {ERROR_HANDLE_DISK_FULL, ENOSPC},
        {ERROR_BROKEN_PIPE, EPIPE},
        {ERROR_NO_DATA, EPIPE},
        {ERROR_PIPE_NOT_CONNECTED, EPIPE},
        {ERROR_FILE_EXISTS, EEXIST},
        {ERROR_ALREADY_EXISTS, EEXIST},
        {ERROR_DIRECTORY, ENOTDIR},
        {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
        {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    };
    for (const Same& s : same)
        if (s.error == error)
            return s.number;
    return 0;
}

}  // namespace

// GetFileInformationByHandle fails under Wine for a standard handle made
// from a descriptor of the host; the calls by information class answer, with
// no volume serial number (0).
std::optional<DiskFile> disk_file(void* handle)
{
    if (GetFileType(handle) != FILE_TYPE_DISK)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info))
        return DiskFile{{info.dwVolumeSerialNumber, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow},
                        std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow,
                        info.dwFileAttributes};
    FILE_STANDARD_INFO standard;
    FILE_BASIC_INFO basic;
    FILE_ID_INFO id;
    if (!GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id))
        return std::nullopt;
    std::uint64_t index[2];
    static_assert(sizeof index == sizeof id.FileId.Identifier);
    std::memcpy(index, id.FileId.Identifier, sizeof index);
    return DiskFile{{static_cast<DWORD>(id.VolumeSerialNumber), index[0] ^ index[1]},
                    static_cast<std::uint64_t>(standard.EndOfFile.QuadPart),
                    basic.FileAttributes};
}

unsigned long transfer_size(void* handle, std::size_t size)
{
    const std::size_t most = GetFileType(handle) == FILE_TYPE_CHAR ? std::size_t{16} << 10 : std::size_t{1} << 30;
    return static_cast<unsigned long>(std::min(size, most));
}

std::wstring wide_name(const std::string& name)
{
    const int n = MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), wide.data(), n);
    return wide;
}

Failure windows_failure(const std::string& name, unsigned long error)
{
    if (const int number = same_error(error))
        return Failure(name, number);
    char text[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                             sizeof text, nullptr);
    while (n != 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.' || text[n - 1] == ' '))
        n--;
    if (n == 0)
        return Failure(name, "Windows error " + std::to_string(error));
    return Failure(name, std::string(text, n));
}

// A FILE is looked at through a handle opened for its attributes only.
void Input::look_at(Source& s)
{
    std::optional<DiskFile> file;
    std::uint64_t start = 0;
    if (s.standard) {
        const HANDLE h = standard_input();
        if (h == INVALID_HANDLE_VALUE || h == nullptr || GetFileType(h) == FILE_TYPE_UNKNOWN)
            throw Failure(s.name, EBADF);
        file = regular_file(h, s.name);
        LARGE_INTEGER at{};
        if (file && SetFilePointerEx(h, LARGE_INTEGER{}, &at, FILE_CURRENT))
            start = static_cast<std::uint64_t>(at.QuadPart);
    } else {
        const HANDLE h = CreateFileW(wide_name(s.name).c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            throw windows_failure(s.name, GetLastError());
        try {
            file = regular_file(h, s.name);
        } catch (...) {
            CloseHandle(h);
            throw;
        }
        CloseHandle(h);
    }
    if (!file)
        return;
    s.regular = true;
    s.id = file->id;
    // A regular file is read up to the size it has now.
    if (file->size > 0) {
        s.first = start;
        s.limit = start < file->size ? file->size - start : 0;
    }
}

void Input::open_source(Source& s) const
{
    s.opened = true;
    if (s.standard) {
        s.fd = 0;
    } else {
        const HANDLE h =
            CreateFileW(wide_name(s.name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            throw windows_failure(s.name, GetLastError());
        s.fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
        if (s.fd < 0) {
            CloseHandle(h);
            throw Failure(s.name, EMFILE);
        }
    }
    if (s.limit == 0 && s.regular) {  // standard input already at its end
        close_source(s);
        return;
    }
    LARGE_INTEGER first;
    first.QuadPart = static_cast<LONGLONG>(s.first);
    if (s.regular && s.limit != no_limit &&
        !SetFilePointerEx(reinterpret_cast<HANDLE>(_get_osfhandle(s.fd)), first, nullptr, FILE_BEGIN))
        throw windows_failure(s.name, GetLastError());
}

void Input::close_source(Source& s)
{
    if (s.fd > 2)
        _close(s.fd);
    s.fd = -1;
}

Input::~Input()
{
    for (Source& s : sources_)
        close_source(s);
}

std::ptrdiff_t Input::read_some(int fd, char* into, std::size_t size)
{
    DWORD got = 0;
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (ReadFile(h, into, transfer_size(h, size), &got, nullptr))
        return got;
    const DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED ||
        error == ERROR_HANDLE_EOF)  // the writer is gone: the end
        return 0;
    errno = same_error(error) ? same_error(error) : EIO;
    return -1;
}

// A read with an offset moves the file pointer of a handle opened without
// FILE_FLAG_OVERLAPPED: standard input's is put back.
std::ptrdiff_t Input::read_at(const Source& s, std::uint64_t offset, char* into, std::size_t size)
{
    const HANDLE h = s.standard ? standard_input()
                                : CreateFileW(wide_name(s.name).c_str(), GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = same_error(GetLastError()) ? same_error(GetLastError()) : EIO;
        return -1;
    }
    LARGE_INTEGER was{};
    if (s.standard)
        SetFilePointerEx(h, LARGE_INTEGER{}, &was, FILE_CURRENT);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const bool ok = ReadFile(h, into, transfer_size(h, size), &got, &at) || GetLastError() == ERROR_HANDLE_EOF;
    const DWORD error = GetLastError();
    if (s.standard)
        SetFilePointerEx(h, was, nullptr, FILE_BEGIN);
    else
        CloseHandle(h);
    if (!ok) {
        errno = same_error(error) ? same_error(error) : EIO;
        return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
}

// A pipe has bytes waiting when its writer has put more; a file always has;
// a console is answered line by line.
bool Input::readable(int fd)
{
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    switch (GetFileType(h)) {
    case FILE_TYPE_DISK: return true;
    case FILE_TYPE_PIPE: {
        DWORD waiting = 0;
        return PeekNamedPipe(h, nullptr, 0, nullptr, &waiting, nullptr) && waiting != 0;
    }
    default: return false;
    }
}

}  // namespace nodup
