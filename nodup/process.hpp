// The process around a run: the signals that end it early, the processors
// it may use, whether standard error is a terminal (process_posix.cpp,
// process_windows.cpp).
#pragma once

#include <string>

namespace nodup {

// Handles the signals that end a run early: SIGBUS from a mapped input cut
// short or a full disk under a mapped output, SIGINT, SIGTERM, SIGHUP; each
// removes the temporary output named by remove_at_signal.  Before any input
// is mapped.  On Windows: the console events (Ctrl-C, Ctrl-Break, the
// console closed, log-off, shut-down).
void catch_signals();
// Processors this process may run on.
unsigned usable_processors();
// Whether standard error is a terminal.
bool error_is_terminal();

#ifdef _WIN32
// The temporary a console event removes; false when the name is too long
// to be kept for it.
bool remove_at_signal(const std::wstring& path);
#else
// The temporary a signal removes; false when the name is too long to be
// kept for it.
bool remove_at_signal(const std::string& path);
// A SIGBUS in [begin, end) is a full disk under the output of this name.
void watch_mapped_output(char* begin, char* end, const std::string& name);
void unwatch_mapped_output();
#endif
// No temporary to remove any more.
void forget_at_signal();

}  // namespace nodup
