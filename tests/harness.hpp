// Runs a program's real binary the way a user does: in a fresh directory
// holding list.txt (or not), with no arguments (or those of the filter), and
// reports what it did.  launch() is the one place a test starts a program,
// with the settings the harness makes: a command line, standard input, the
// environment, closed descriptors, resource limits, and ptrace (trace.hpp).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

// The sanitizer that watches this build, for the tests that cannot run under
// one (gcc names them by macros, clang before 17 only as features).
#if defined(__SANITIZE_ADDRESS__)
#define NODUP_UNDER_ASAN 1
#elif defined(__SANITIZE_THREAD__)
#define NODUP_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NODUP_UNDER_ASAN 1
#elif __has_feature(thread_sanitizer)
#define NODUP_UNDER_TSAN 1
#endif
#endif

namespace harness {

struct Trouble;  // trace.hpp

// A fresh directory, removed with all it holds (made writable first, for
// the tests that take a right away).
struct TempDir {
    explicit TempDir(const std::string& stem = "nodup-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path path;
};

// How a program is started.
struct Launch {
    std::vector<std::string> args;               // the command line after the program's name (the family takes none)
    std::optional<std::string> input;            // standard input through a pipe; none: /dev/null
    std::vector<std::string> env;                // more NAME=value
    std::vector<int> closed;                     // descriptors of 0, 1, 2 the program starts without
    std::optional<std::uint64_t> file_size;      // a limit on the files it writes (RLIMIT_FSIZE), past
                                                 // which a write fails with EFBIG
    std::optional<std::uint64_t> address_space;  // a limit on its address space (RLIMIT_AS)
    const Trouble* trouble = nullptr;            // its reads of list.txt or writes to nodup.txt bent under ptrace
    bool chroot = false;  // run with its directory as the root (the program named from there), no environment
    int timeout_seconds = 120;
};

// The status of a run with chroot set where the system does not permit it.
const int chroot_refused = 90;

// What a run did.
struct Ran {
    int status = -1;  // exit status 0..255, or 128 + signal
    bool timed_out = false;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Starts program in dir and follows it to its end (not on Windows, where
// harness_win32.hpp's run_process starts every program).
Ran launch(const std::string& program, const std::filesystem::path& dir, const Launch& how);

enum class Input { file, absent, directory };
enum class Output {
    absent,
    old_content,
    directory,
    dev_full,           // a symbolic link to /dev/full
    link_to_list,       // a symbolic link to list.txt
    hard_link_to_list,  // another name of list.txt
    full_disk,          // absent, on a file system with room for disk_room bytes
    link,               // a symbolic link to link_target
};

// Inside a TEST body name it harness::Setup: GoogleTest's Test has a
// member of that name.  The program is started as its Launch part says.
struct Setup : Launch {
    Input input = Input::file;
    std::string list;  // bytes of list.txt when input is file
    Output output = Output::absent;
    std::string old = "old content\n";  // what nodup.txt holds before, for old_content
    std::size_t disk_room = 16384;      // full_disk: a multiple of the 4096-byte page
    std::string link_target;            // link: what nodup.txt names
};

// A run of the family's kind: what it did, and what it left in its directory.
struct Result : Ran {
    bool created = false;             // nodup.txt exists as a regular file afterwards
    std::string nodup;                // its bytes
    bool untouched = false;           // old_content: nodup.txt still holds exactly the old bytes
    std::vector<std::string> strays;  // files other than list.txt and nodup.txt left in the directory
    bool list_untouched = false;      // list.txt (a file) still holds exactly its bytes
    std::string not_made;             // why the setting could not be made here; then nothing ran
};

// Path of a built program; the build passes each one in as NODUP_<NAME>_PATH.
Result run(const std::string& program, const Setup& setup);

// Shorthand for the common case: list.txt with the given bytes.
Result run(const std::string& program, const std::string& list);

// A whole file's bytes ("" when it cannot be read); a file made of bytes (throws when it fails).
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// Bytes in a readable form: CR, LF, TAB, NUL and bytes outside 0x20..0x7E escaped.
std::string show(const std::string& bytes);

// Where two outputs first differ, with the bytes around it, for a failure message.
std::string difference(const std::string& got, const std::string& expected);

// What a finished run left in its directory dir: nodup.txt's bytes, whether
// list.txt and an old nodup.txt are as the setup made them, any other file.
void collect(const std::filesystem::path& dir, const Setup& setup, Result& r);

// Success when the bytes are equal, else where they differ.
::testing::AssertionResult same_bytes(const std::string& got, const std::string& expected);

// The usual check of a row: exact nodup.txt, status, standard error, nothing else.
struct Expect {
    Expect(std::string nodup_bytes, int exit_status = 0, std::string err_text = "")
        : nodup(std::move(nodup_bytes)), status(exit_status), err(std::move(err_text))
    {
    }
    std::string nodup;
    int status;
    std::string err;
};
void check(const std::string& program, const std::string& list, const Expect& expect);
void check(const std::string& program, const Setup& setup, const Expect& expect);
// The same assertions on a run already made; what names it in a failure.
void expect_result(const Result& r, const Expect& expect, const std::string& what);

// A table of one program: each row an input and the nodup.txt it gives
// with status 0 and nothing on standard error.
struct Row {
    const char* what;
    std::string list;
    std::string nodup;
};
void check_rows(const std::string& program, const std::vector<Row>& rows);

// The tests' one source of varied input: seeded, so that every run of a test
// makes the same bytes.
struct Random {
    explicit Random(std::uint32_t seed) : engine(seed) {}
    std::uint32_t operator()() { return static_cast<std::uint32_t>(engine()); }
    // a number below n
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(engine() % n); }
    template <typename T> const T& pick(const std::vector<T>& from) { return from[below(from.size())]; }
    std::mt19937 engine;
};

// A program run on an emulated processor without AVX2 (qemu-x86_64 -cpu
// Nehalem, or the cpu given), as a script in dir, for the tests of the
// paths the programs take there; why that cannot be done here, or "", from
// emulation_unavailable (qemu missing, or a program under AddressSanitizer,
// whose shadow memory does not run under qemu-user).
std::string on_cpu(const std::string& program, const TempDir& dir, const std::string& cpu = "Nehalem");
std::string emulation_unavailable(bool sanitized_program = true);

// Helpers for building inputs.
std::string repeat(const std::string& piece, std::size_t times);
// "f<first>;" ... "f<last>;" counting by step (which may be negative).
std::string numbered(int first, int last, int step = 1);
// Random CSV from a seed: quoted fields holding the separator, CR, LF and
// doubled quotes, repeats written quoted and not, empty fields, CR LF and LF
// line ends, maybe no line end at the end.  well_formed: no fault, and no CR
// outside quotes but those of CR LF; stray: quotes inside unquoted fields and
// text after closing quotes, as lazy reading takes them.  long_quoted: some
// quoted fields of some hundred bytes with LFs, for chunk cuts inside them.
std::string random_csv(unsigned seed, std::size_t records, char separator, bool stray, bool long_quoted = false);

// The rule done the plain way, for generated inputs: each record's fields,
// every candidate equal to an earlier candidate written empty, then the line
// end; by default the tail is dropped, as the family does. Options for the
// ways the programs read and write, nodup's among them (its formats too):
struct Model {
    // list: records end at LF and fields at the separator; csv, tsv: records
    // and fields as nodup --csv and --tsv read them (quotes, CR LF, a leading
    // BOM that passes unchanged), every field a candidate, each document on
    // its own
    enum class Format { list, csv, tsv };
    Format format = Format::list;
    bool lazy = false;               // csv: a stray quote is content, not a fault
    std::uint64_t header = 0;        // records passed unchanged: of each document, in the list format of all input
    bool text_mode = false;          // CR LF reads as LF, and 0x1A ends the input
    bool ends_at_separator = false;  // only ";" LF ends a record; an unfinished last one is dropped
    std::size_t judged = SIZE_MAX;   // fields judged; those after pass unchanged and unremembered
    std::string line_end = "\n";
    bool tail_kept = false;   // the bytes after a record's last separator written as they are
    bool lf_added = true;     // a last record without LF gets one (else it ends as it is)
    std::size_t leading = 3;  // the fields copied before the candidates
    char separator = ';';
};
std::string blank_repeats(const std::string& list, const Model& model = {});

// A FILE for the model: its name in messages and its bytes.
struct Document {
    std::string name;
    std::string bytes;
};
struct Modelled {
    std::string out;
    std::string err;  // "" or nodup's message line for the first fault
    int status = 0;
};
// What nodup does with the documents in turn (in the list format they are
// one input): its output, and for CSV the first fault's message and status.
Modelled blank_repeats(const std::vector<Document>& documents, const Model& how);
// The field values of each record of a well-formed CSV or TSV document.
std::vector<std::vector<std::string>> values(const std::string& bytes, const Model& how);

// How an executable is linked, read from its ELF headers.
struct Linkage {
    bool elf64 = false;                  // a 64-bit ELF file, readable to its section headers
    bool executable = false;             // ET_EXEC: loaded at a fixed address, not position independent
    bool interpreter = false;            // a PT_INTERP header names a dynamic loader
    bool dynamic = false;                // a PT_DYNAMIC header or a dynamic section or symbol table
    bool symbols = false;                // a symbol table is present
    std::vector<std::string> undefined;  // symbols it leaves for something else to provide
};
Linkage linkage(const std::string& path);

}  // namespace harness
