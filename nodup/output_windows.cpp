// The output's system calls on Windows.  Bytes go out with WriteFile, which
// knows no text mode: every byte as the rule left it, no CR added.  An
// absent or regular FILE is written as a temporary in its folder and put in
// its place by MoveFileExW only by finish(); a device (NUL, CON) or a pipe is
// written directly.  The temporary is never mapped: the threads' results are
// written in order.  A console event that ends the run (Ctrl-C, Ctrl-Break,
// the console closed, log-off, shut-down) removes the temporary.
#include "output.hpp"

#include "failure.hpp"
#include "process.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>

namespace nodup {
namespace {

// What a name stands for: nothing, a device or pipe, or a file or folder.
struct Look {
    bool exists = false;
    std::optional<DiskFile> file;
};

Look look_at(const std::wstring& path)
{
    const HANDLE h =
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    const Look look{true, disk_file(h)};
    CloseHandle(h);
    return look;
}

// The folder part of a path, with its last separator ("" for none).
std::string folder_of(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    if (slash != std::string::npos)
        return path.substr(0, slash + 1);
    return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : "";
}

int descriptor_of(HANDLE h, const std::string& name)
{
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        throw Failure(name, EMFILE);
    }
    return fd;
}

HANDLE handle_of(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace

std::optional<FileId> output_file(const std::optional<std::string>& path)
{
    const std::optional<DiskFile> file = path ? look_at(wide_name(*path)).file : disk_file(handle_of(1));
    if (!file || (file->attributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    return file->id;
}

Output::Output(const std::optional<std::string>& path, std::optional<std::uint64_t>)
{
    if (!path) {
        name_ = "standard output";
        return;
    }
    name_ = *path;
    const std::wstring wide = wide_name(*path);
    const Look look = look_at(wide);
    if (look.exists && !look.file) {  // a device, a pipe: written directly
        const HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            throw windows_failure(name_, GetLastError());
        fd_ = descriptor_of(h, name_);
        return;
    }
    if (look.file) {
        if (look.file->attributes & FILE_ATTRIBUTE_DIRECTORY)
            throw Failure(name_, EISDIR);
        // A FILE that could not be written in place is not replaced either.
        if (look.file->attributes & FILE_ATTRIBUTE_READONLY)
            throw Failure(name_, EACCES);
    }
    target_ = *path;
    const std::string folder = folder_of(target_);
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_FILE_EXISTS;
    for (unsigned attempt = 0; h == INVALID_HANDLE_VALUE && error == ERROR_FILE_EXISTS && attempt < 1000; attempt++) {
        char suffix[16];
        const auto n = GetCurrentProcessId() * 2654435761u + GetTickCount() + attempt * 40503u;
        for (int i = 0; i < 6; i++)
            suffix[i] = "abcdefghijklmnopqrstuvwxyz0123456789"[(n >> (5 * i)) % 36];
        suffix[6] = '\0';
        temp_ = folder + ".nodup-" + suffix;
        // named for the handler before it exists: an event as soon as it is
        // made removes it
        const std::wstring wide_temp = wide_name(temp_);
        remove_at_signal(wide_temp);
        h = CreateFileW(wide_temp.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        error = GetLastError();
        if (h == INVALID_HANDLE_VALUE)
            forget_at_signal();
    }
    if (h == INVALID_HANDLE_VALUE) {
        temp_.clear();
        throw windows_failure(name_, error);
    }
    fd_ = descriptor_of(h, name_);
}

Output::~Output()
{
    if (temp_.empty())
        return;
    forget_at_signal();
    if (fd_ >= 0)
        _close(fd_);
    DeleteFileW(wide_name(temp_).c_str());
}

void Output::write(const char* bytes, std::size_t size)
{
    const HANDLE h = handle_of(fd_);
    while (size != 0) {
        DWORD put = 0;
        if (!WriteFile(h, bytes, transfer_size(h, size), &put, nullptr)) {
            const DWORD error = GetLastError();
            // the reader is gone (Wine says the pipe is not connected)
            if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED)
                throw ClosedPipe{};
            throw windows_failure(name_, error);
        }
        bytes += put;
        size -= put;
    }
}

void Output::finish(std::uint64_t)
{
    if (temp_.empty())
        return;
    const int fd = fd_;
    fd_ = -1;
    if (_close(fd) != 0)
        throw Failure(name_, errno);
    forget_at_signal();
    if (!MoveFileExW(wide_name(temp_).c_str(), wide_name(target_).c_str(), MOVEFILE_REPLACE_EXISTING))
        throw windows_failure(name_, GetLastError());
    temp_.clear();
}

}  // namespace nodup
