// Runs a program's real binary the way a user does: in a fresh directory
// holding list.txt (or not), with no arguments, and reports what it did.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace harness {

enum class Input { file, absent, directory };
enum class Output { absent, old_content, directory, dev_full };

// Inside a TEST body name it harness::Setup: GoogleTest's Test has a
// member of that name.
struct Setup {
    Input input = Input::file;
    std::string list;                  // bytes of list.txt when input is file
    Output output = Output::absent;
    std::string old = "old content\n"; // what nodup.txt holds before, for old_content
};

struct Result {
    int status = -1;         // exit status 0..255, or 128 + signal
    bool timed_out = false;
    std::string err;         // standard error
    std::string out;         // standard output (programs never print there)
    bool created = false;    // nodup.txt exists as a regular file afterwards
    std::string nodup;       // its bytes
    bool untouched = false;  // old_content: nodup.txt still holds exactly the old bytes
    std::vector<std::string> strays; // files other than list.txt and nodup.txt left in the directory
};

// Path of a built program; the build passes each one in as NODUP_<NAME>_PATH.
Result run(const std::string& program, const Setup& setup, int timeout_seconds = 120);

// Shorthand for the common case: list.txt with the given bytes.
Result run(const std::string& program, const std::string& list);

// Bytes in a readable form: CR, LF, TAB, NUL and bytes outside 0x20..0x7E escaped.
std::string show(const std::string& bytes);

// Where two outputs first differ, with the bytes around it, for a failure message.
std::string difference(const std::string& got, const std::string& expected);

// The usual check of a row: exact nodup.txt, status, standard error, nothing else.
struct Expect {
    Expect(std::string nodup_bytes, int exit_status = 0, std::string err_text = "")
        : nodup(std::move(nodup_bytes)), status(exit_status), err(std::move(err_text)) {}
    std::string nodup;
    int status;
    std::string err;
};
void check(const std::string& program, const std::string& list, const Expect& expect);
void check(const std::string& program, const Setup& setup, const Expect& expect);

// A table of one program: each row an input and the nodup.txt it gives
// with status 0 and nothing on standard error.
struct Row {
    const char* what;
    std::string list;
    std::string nodup;
};
void check_rows(const std::string& program, const std::vector<Row>& rows);

// Helpers for building inputs.
std::string repeat(const std::string& piece, std::size_t times);
// "f<first>;" ... "f<last>;" counting by step (which may be negative).
std::string numbered(int first, int last, int step = 1);

} // namespace harness
