#include "process.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <thread>

namespace nodup {
namespace {

// The temporary's name while it exists, for the console event handler.
wchar_t event_temp[MAX_PATH + 32];
std::atomic<bool> event_temp_set{false};

// Runs in a thread of its own while the others go on.  The temporary is
// opened with FILE_SHARE_DELETE: deleting it here removes it when the
// process ends and closes it.  The process ends here, with the status
// Windows gives a program ended by Ctrl-C (Wine's own ending would say 0),
// at once: ExitProcess would run the DLLs' detach code, which waits forever
// for a lock held by a thread it has just ended (one being started).
BOOL WINAPI on_console_event(DWORD)
{
    if (event_temp_set.exchange(false))
        DeleteFileW(event_temp);
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

}  // namespace

bool remove_at_signal(const std::wstring& path)
{
    if (path.size() >= sizeof event_temp / sizeof event_temp[0])
        return false;
    std::copy(path.begin(), path.end(), event_temp);
    event_temp[path.size()] = L'\0';
    event_temp_set = true;
    return true;
}

void forget_at_signal()
{
    event_temp_set = false;
}

void catch_signals()
{
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

unsigned usable_processors()
{
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
    return std::max(1u, std::thread::hardware_concurrency());
}

bool progress_terminal()
{
    // a process has one console: standard output shares it when it is one
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0 &&
           GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) == 0;
}

}  // namespace nodup
