// What the Windows side of the harness adds to harness.hpp.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace harness {

// The standard error bytes of the last run() as the program wrote them:
// on Windows a text stream, whose every LF arrives as CR LF.
const std::string& raw_err_of_last_run();

// Text as a text stream writes it: each LF as CR LF.
std::string crlf(const std::string& text);

// The files beside a run's folder that take the program's standard output
// and error, removed after the run.
struct StreamFiles {
    std::wstring out, err;
    explicit StreamFiles(const std::filesystem::path& dir) : out(dir.wstring() + L".out"), err(dir.wstring() + L".err")
    {
    }
    ~StreamFiles()
    {
        std::error_code ec;
        std::filesystem::remove(out, ec);
        std::filesystem::remove(err, ec);
    }
};

// A handle a started program inherits: the file name opened (CreateFileW).
void* inheritable(const std::wstring& name, unsigned long access, unsigned long disposition);
// A path of the build machine as a Windows path (under Wine, on drive Z:).
std::wstring windows_path(const std::string& path);

// Starts program with the command line's arguments after its quoted name
// (each with a space before it), in dir, with the given standard handles
// (inheritable, or INVALID_HANDLE_VALUE for none) and environment block
// (null: this process's), and waits for its end; ended after the timeout.
// The handles are closed once it has started.
struct Ended {
    int status = -1;
    bool timed_out = false;
};
Ended run_process(const std::string& program, const std::wstring& arguments, const std::filesystem::path& dir, void* in,
                  void* out, void* err, const wchar_t* environment, int timeout_seconds);

}  // namespace harness
