// The process around a run: the signals that end it early, the processors
// it may use, whether the progress line has a terminal of its own (process_posix.cpp,
// process_windows.cpp).
#pragma once

#include <string>

namespace nodup {

// Handles the signals that end a run early: SIGBUS from a mapped input cut
// short or a full disk under a mapped output, and every other signal whose
// default action ends the process (SIGINT, SIGTERM, SIGHUP, SIGPIPE ...);
// each removes the temporary output named by remove_at_signal.  SIGXFSZ is
// ignored: a write past the file-size limit fails with EFBIG.  Before any input
// is mapped.  On Windows: the console events (Ctrl-C, Ctrl-Break, the
// console closed, log-off, shut-down).
void catch_signals();
// Processors this process may run on.
unsigned usable_processors();
// Whether standard error is a terminal that standard output is not: where
// the progress line shows by default, never in the middle of output lines.
bool progress_terminal();

#ifdef _WIN32
// The temporary a console event removes; false when the name is too long
// to be kept for it.
bool remove_at_signal(const std::wstring& path);
#else
// Descriptors 0-2 that came closed get /dev/null, opened so that reading
// standard input or writing standard output fails as before, and no file
// opened later takes one of them.
void hold_standard_descriptors();
// The temporary a signal removes; false when the name is too long to be
// kept for it.
bool remove_at_signal(const std::string& path);
// While it lives, the signals that end a run wait: a temporary made and
// given to remove_at_signal in that time is removed by any of them.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    unsigned char old_[128];  // the signal mask before, a sigset_t
};
// A SIGBUS in [begin, end) is a full disk under the output of this name.
void watch_mapped_output(char* begin, char* end, const std::string& name);
void unwatch_mapped_output();
#endif
// No temporary to remove any more.
void forget_at_signal();

}  // namespace nodup
