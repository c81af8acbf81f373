// The Windows side of harness::run: the program is started with
// CreateProcessW in a fresh folder of the temporary directory, standard
// input from NUL, standard output and error into files beside that folder
// (a descriptor the setting closes gets no handle at all), and is ended
// after the timeout.  Settings Windows has no way to make (a device that is
// always full, a small file system, a symbolic link, which needs a right of
// its own there) are reported in Result::not_made; a hard link is made.
//
// Standard error is a text stream on Windows: every LF a program writes
// there arrives as CR LF.  Result::err holds it read back as text (each
// CR LF as LF), so that the messages compare as on other systems;
// raw_err_of_last_run() gives the bytes as they were written.
#include "harness_win32.hpp"
#include "harness.hpp"

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace harness {
namespace {

std::string last_raw_err;

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + " failed, error " + std::to_string(GetLastError()));
}

// CR LF read as LF, as a text-mode reader does.
std::string as_text(const std::string& bytes)
{
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i++)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n'))
            text += bytes[i];
    return text;
}

}  // namespace

void* inheritable(const std::wstring& name, unsigned long access, unsigned long disposition)
{
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE h = CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        fail("CreateFileW");
    return h;
}

// The build passes the programs' paths of the build machine; under Wine an
// absolute path of the host is reached through the Z: drive.
std::wstring windows_path(const std::string& program)
{
    std::wstring path(program.begin(), program.end());
    if (!path.empty() && path[0] == L'/')
        path = L"Z:" + path;
    for (auto& c : path)
        if (c == L'/')
            c = L'\\';
    return path;
}

Ended run_process(const std::string& program, const std::wstring& arguments, const fs::path& dir, void* in, void* out,
                  void* err, const wchar_t* environment, int timeout_seconds)
{
    Ended ended;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi = {};
    const std::wstring path = windows_path(program);
    std::wstring command_line = L"\"" + path + L"\"" + arguments;
    const DWORD flags = environment ? CREATE_UNICODE_ENVIRONMENT : 0;
    BOOL started = FALSE;
    // Wine now and then fails a start with ERROR_INTERNAL_ERROR; a second
    // try goes through.
    for (int attempt = 0; attempt < 2 && !started; attempt++) {
        started = CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                                 const_cast<wchar_t*>(environment), dir.c_str(), &si, &pi);
        if (!started && GetLastError() != ERROR_INTERNAL_ERROR)
            break;
    }
    const DWORD start_error = GetLastError();
    for (HANDLE h : {in, out, err})
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    if (!started)
        throw std::runtime_error("CreateProcessW " + program + " failed, error " + std::to_string(start_error));

    if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(timeout_seconds) * 1000) != WAIT_OBJECT_0) {
        ended.timed_out = true;
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // A status of -1 (all bits set) is 255 where only its low byte is kept.
    ended.status = code <= 255           ? static_cast<int>(code)
                   : code >= 0xFFFFFF00u ? static_cast<int>(code & 0xFF)
                                         : static_cast<int>(code);
    return ended;
}

TempDir::TempDir(const std::string& stem)
{
    static std::atomic<unsigned> count{0};
    for (;;) {
        path = fs::temp_directory_path() /
               (stem + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(count++));
        if (CreateDirectoryW(path.c_str(), nullptr))
            return;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            fail("CreateDirectoryW");
    }
}

// A read-only file cannot be deleted on Windows: made writable first.
TempDir::~TempDir()
{
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(path, ec))
        fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

Result run(const std::string& program, const Setup& setup)
{
    Result r;
    TempDir dir;
    const fs::path list = dir.path / "list.txt";
    const fs::path nodup = dir.path / "nodup.txt";

    switch (setup.input) {
    case Input::file: write_file(list, setup.list); break;
    case Input::absent: break;
    case Input::directory: fs::create_directory(list); break;
    }
    switch (setup.output) {
    case Output::absent: break;
    case Output::old_content: write_file(nodup, setup.old); break;
    case Output::directory: fs::create_directory(nodup); break;
    case Output::hard_link_to_list: fs::create_hard_link(list, nodup); break;
    case Output::dev_full: r.not_made = "Windows has no device that is always full"; return r;
    case Output::link_to_list: r.not_made = "symbolic links need a right of their own on Windows"; return r;
    case Output::full_disk: r.not_made = "no small file system of its own is made on Windows"; return r;
    case Output::link: r.not_made = "symbolic links need a right of their own on Windows"; return r;
    }

    const StreamFiles files(dir.path);
    // a descriptor the program starts without: no handle at all
    auto unless_closed = [&setup](int fd, HANDLE h) {
        for (int closed : setup.closed)
            if (closed == fd) {
                CloseHandle(h);
                return INVALID_HANDLE_VALUE;
            }
        return h;
    };
    HANDLE in = unless_closed(0, inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING));
    HANDLE out = unless_closed(1, inheritable(files.out, GENERIC_WRITE, CREATE_ALWAYS));
    HANDLE err = unless_closed(2, inheritable(files.err, GENERIC_WRITE, CREATE_ALWAYS));

    std::wstring arguments;
    for (const std::string& arg : setup.args)
        arguments += L" \"" + std::wstring(arg.begin(), arg.end()) + L"\"";
    const Ended ended = run_process(program, arguments, dir.path, in, out, err, nullptr, setup.timeout_seconds);
    r.status = ended.status;
    r.timed_out = ended.timed_out;

    r.out = read_file(files.out);
    last_raw_err = read_file(files.err);
    r.err = as_text(last_raw_err);

    collect(dir.path, setup, r);
    return r;
}

std::string crlf(const std::string& text)
{
    std::string bytes;
    for (char c : text)
        bytes += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return bytes;
}

const std::string& raw_err_of_last_run()
{
    return last_raw_err;
}

}  // namespace harness
