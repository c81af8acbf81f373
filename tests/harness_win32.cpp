// The Windows side of harness::run: the program is started with
// CreateProcessW in a fresh folder of the temporary directory, standard
// input from NUL, standard output and error into files beside that folder,
// and is ended after the timeout.
//
// Standard error is a text stream on Windows: every LF a program writes
// there arrives as CR LF.  Result::err holds it read back as text (each
// CR LF as LF), so that the messages compare as on other systems;
// raw_err_of_last_run() gives the bytes as they were written.
#include "harness.hpp"
#include "harness_win32.hpp"

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace harness {
namespace {

std::string last_raw_err;

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + " failed, error " + std::to_string(GetLastError()));
}

void store(const fs::path& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + path.string());
}

std::string load(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// A new folder of the temporary directory, with room beside it for the
// files that take the program's standard output and error.
struct Folder {
    fs::path path;
    Folder()
    {
        static std::atomic<unsigned> count{0};
        for (;;) {
            path = fs::temp_directory_path() /
                   ("nodup-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(count++));
            if (CreateDirectoryW(path.c_str(), nullptr))
                return;
            if (GetLastError() != ERROR_ALREADY_EXISTS)
                fail("CreateDirectoryW");
        }
    }
    ~Folder()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
        fs::remove(path.string() + ".out", ec);
        fs::remove(path.string() + ".err", ec);
    }
};

// A handle the child inherits.
HANDLE inheritable(const std::wstring& name, DWORD access, DWORD disposition)
{
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE h = CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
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

// CR LF read as LF, as a text-mode reader does.
std::string as_text(const std::string& bytes)
{
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i++)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n'))
            text += bytes[i];
    return text;
}

} // namespace

Result run(const std::string& program, const Setup& setup, int timeout_seconds)
{
    Folder dir;
    const fs::path list = dir.path / "list.txt";
    const fs::path nodup = dir.path / "nodup.txt";

    switch (setup.input) {
    case Input::file: store(list, setup.list); break;
    case Input::absent: break;
    case Input::directory: fs::create_directory(list); break;
    }
    switch (setup.output) {
    case Output::absent: break;
    case Output::old_content: store(nodup, setup.old); break;
    case Output::directory: fs::create_directory(nodup); break;
    default: // a device that is always full, above all: Windows has none
        throw std::runtime_error("this nodup.txt cannot be made on Windows");
    }

    const std::wstring out_name = dir.path.wstring() + L".out";
    const std::wstring err_name = dir.path.wstring() + L".err";
    HANDLE in = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out = inheritable(out_name, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = inheritable(err_name, GENERIC_WRITE, CREATE_ALWAYS);

    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi = {};
    const std::wstring path = windows_path(program);
    std::wstring command_line = L"\"" + path + L"\"";
    BOOL started = FALSE;
    // Wine now and then fails a start with ERROR_INTERNAL_ERROR; a second
    // try goes through.
    for (int attempt = 0; attempt < 2 && !started; attempt++) {
        started = CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                                 nullptr, dir.path.c_str(), &si, &pi);
        if (!started && GetLastError() != ERROR_INTERNAL_ERROR)
            break;
    }
    const DWORD start_error = GetLastError();
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    if (!started)
        throw std::runtime_error("CreateProcessW " + program + " failed, error " +
                                 std::to_string(start_error));

    Result r;
    if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(timeout_seconds) * 1000) !=
        WAIT_OBJECT_0) {
        r.timed_out = true;
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // A status of -1 (all bits set) is 255 where only its low byte is kept.
    r.status = code <= 255 ? static_cast<int>(code)
                           : code >= 0xFFFFFF00u ? static_cast<int>(code & 0xFF)
                                                 : static_cast<int>(code);

    r.out = load(out_name);
    last_raw_err = load(err_name);
    r.err = as_text(last_raw_err);

    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(nodup, ec))) {
        r.created = true;
        r.nodup = load(nodup);
    }
    r.untouched = setup.output == Output::old_content && r.created && r.nodup == setup.old;
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        auto name = entry.path().filename().string();
        if (name != "list.txt" && name != "nodup.txt")
            r.strays.push_back(name);
    }
    return r;
}

const std::string& raw_err_of_last_run()
{
    return last_raw_err;
}

} // namespace harness
