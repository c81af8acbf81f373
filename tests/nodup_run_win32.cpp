// The Windows side of nodup_test::run: the program is started with
// CreateProcessW (harness::run_process) in the folder, its arguments quoted
// as the C run-time splits them, standard input a pipe fed by a thread of
// its own (or NUL, or a file: run_on_file), standard output and error into
// files beside the folder.  The bytes are kept as they came: standard error
// is a text stream there, each LF of a message arrives as CR LF.
#include "nodup_run_win32.hpp"
#include "nodup_run.hpp"

#include "harness.hpp"
#include "harness_win32.hpp"

#include <windows.h>

#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace nodup_test {
namespace {

// One argument as the C run-time's command-line parser gives it back.
std::wstring quoted(const std::string& arg)
{
    std::wstring q = L"\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        q.append(c == '"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        q += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    q.append(2 * backslashes, L'\\');
    return q + L"\"";
}

// This process's environment with NAME=value settings added.
std::wstring environment_with(const std::vector<std::string>& settings)
{
    std::wstring block;
    if (wchar_t* strings = GetEnvironmentStringsW()) {
        for (const wchar_t* p = strings; *p; p += wcslen(p) + 1)
            block.append(p).push_back(L'\0');
        FreeEnvironmentStringsW(strings);
    }
    for (const std::string& s : settings)
        block.append(s.begin(), s.end()).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

Ran start(const std::string& program, const Dir& dir, const Call& call, HANDLE in)
{
    std::wstring arguments;
    for (const std::string& a : call.args)
        arguments += L" " + quoted(a);
    const harness::StreamFiles files(dir.path);
    HANDLE out = harness::inheritable(files.out, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = harness::inheritable(files.err, GENERIC_WRITE, CREATE_ALWAYS);
    const std::wstring environment = environment_with(call.env);
    const harness::Ended ended =
        harness::run_process(program, arguments, dir.path, in, out, err, environment.c_str(), 120);
    Ran r;
    r.status = ended.timed_out ? -1 : ended.status;
    r.out = harness::read_file(files.out);
    r.err = harness::read_file(files.err);
    return r;
}

}  // namespace

Ran run(const std::string& program, const Dir& dir, const Call& call)
{
    if (!call.input)
        return start(program, dir, call, harness::inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING));
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE read_end, write_end;
    if (!CreatePipe(&read_end, &write_end, &sa, 0) || !SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0))
        throw std::runtime_error("CreatePipe failed");
    // fed until all is written or the reader is gone
    std::thread feeder([&] {
        const std::string& bytes = *call.input;
        for (std::size_t fed = 0; fed < bytes.size();) {
            DWORD put = 0;
            const DWORD n = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - fed, 65536));
            if (!WriteFile(write_end, bytes.data() + fed, n, &put, nullptr))
                break;
            fed += put;
        }
        CloseHandle(write_end);
    });
    Ran r;
    try {
        r = start(program, dir, call, read_end);
    } catch (...) {
        feeder.join();
        throw;
    }
    feeder.join();
    return r;
}

Ran run_on_file(const std::string& program, const Dir& dir, const Call& call, const std::string& name)
{
    return start(program, dir, call, harness::inheritable((dir.path / name).wstring(), GENERIC_READ, OPEN_EXISTING));
}

}  // namespace nodup_test
