// The file, memory and exit calls of platform/win32.hpp over raw Linux
// x86-64 system calls, so that they need no run-time library.
//
// Built with NODUP_HOSTED for test builds that do link the C library:
// memory then comes from the heap, page-aligned as mapped memory is, where
// AddressSanitizer sees the exact size asked for; the process ends through
// exit() so that the sanitizers' and coverage tools' exit handlers run; and
// the start-up runs as a constructor, before main.
#include "win32.hpp"

#ifdef NODUP_HOSTED
#include <stdlib.h>
#endif

namespace {

// x86-64 Linux system call numbers and flag values.
const long sys_read = 0;
const long sys_write = 1;
const long sys_open = 2;
const long sys_close = 3;
const long sys_fstat = 5;
const long sys_fcntl = 72;
const long sys_ftruncate = 77;
[[maybe_unused]] const long sys_mmap = 9;
const long sys_exit_group = 231;

const long o_rdonly = 00;
const long o_wronly = 01;
const long o_rdwr = 02;
const long o_creat = 0100;
const long o_excl = 0200;
const long o_cloexec = 02000000;

[[maybe_unused]] const long prot_read = 1;
[[maybe_unused]] const long prot_write = 2;
[[maybe_unused]] const long map_private = 0x02;
[[maybe_unused]] const long map_anonymous = 0x20;

const long f_getfd = 1;
const uint32_t s_ifmt = 0170000;
const uint32_t s_ifreg = 0100000;

const long eintr = 4;
const long ebadf = 9;
const int path_max = 4096;

long syscall3(long number, long a, long b, long c)
{
    long result;
    asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
    return result;
}

[[maybe_unused]] long syscall6(long number, long a, long b, long c, long d, long e, long f)
{
    long result;
    register long r10 asm("r10") = d;
    register long r8 asm("r8") = e;
    register long r9 asm("r9") = f;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                 : "rcx", "r11", "memory");
    return result;
}

// Kernel results from -4095 to -1 are negated error numbers.
bool failed(long result)
{
    return result < 0 && result >= -4095;
}

// wchar_t holds a UTF-32 code point here; Linux file names are bytes, and
// UTF-8 is what every other program on the system will read them as.
// Returns false for a name that is not valid text or does not fit.
bool to_utf8(const wchar_t* name, char* out, int size)
{
    int n = 0;
    for (; *name; name++) {
        uint32_t c = static_cast<uint32_t>(*name);  // NOLINT(bugprone-signed-char-misuse): a wchar_t, range-checked
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            return false;
        int len = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (n + len >= size)
            return false;
        if (len == 1) {
            out[n++] = static_cast<char>(c);
            continue;
        }
        static const unsigned char lead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
        for (int i = len - 1; i > 0; i--)
            out[n + i] = static_cast<char>(0x80 | (c & 0x3F)), c >>= 6;
        out[n] = static_cast<char>(lead[len] | c);
        n += len;
    }
    out[n] = '\0';
    return true;
}

HANDLE to_handle(long fd)
{
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
}

long to_fd(HANDLE handle)
{
    return static_cast<long>(reinterpret_cast<intptr_t>(handle));
}

// struct stat of x86-64 Linux, as far as it is looked at.
struct file_status {
    uint64_t device;
    uint64_t inode;
    uint64_t links;
    uint32_t mode;
    uint32_t owner;
    uint32_t group;
    uint32_t padding;
    uint64_t special_device;
    int64_t size;
    uint32_t rest[22];
};
static_assert(sizeof(file_status) == 144, "the kernel's size");

bool status_of(long fd, file_status* status)
{
    return !failed(syscall3(sys_fstat, fd, reinterpret_cast<long>(status), 0));
}

// Windows lets a file be opened again only as every handle on it allows
// (its share mode) and as the new handle allows every earlier one: a file
// opened for reading without FILE_SHARE_WRITE cannot be opened for writing
// while that handle is open, whatever name or link the second open takes.
// The handles opened here are remembered with their file; as there is no
// CloseHandle, one whose descriptor was closed (or now names another file)
// is recognised as gone when it is next looked at.
struct open_file {
    long fd;
    uint64_t device;
    uint64_t inode;
    DWORD access;
    DWORD share;
};
const int most_open = 64;
open_file opened[most_open];
int opened_count = 0;

bool still_open(const open_file& f, long new_fd)
{
    file_status now;
    return f.fd != new_fd && status_of(f.fd, &now) && now.device == f.device && now.inode == f.inode;
}

bool shares(DWORD access, DWORD share_mode)
{
    return (!(access & GENERIC_READ) || (share_mode & FILE_SHARE_READ)) &&
           (!(access & GENERIC_WRITE) || (share_mode & FILE_SHARE_WRITE));
}

// Takes the newly opened fd into the list unless an open handle on the
// same file forbids it.
bool admit(long fd, const file_status& file, DWORD access, DWORD share_mode)
{
    int kept = 0;
    for (int i = 0; i < opened_count; i++) {
        if (!still_open(opened[i], fd))
            continue;
        if (opened[i].device == file.device && opened[i].inode == file.inode &&
            !(shares(access, opened[i].share) && shares(opened[i].access, share_mode)))
            return false;
        opened[kept++] = opened[i];
    }
    opened_count = kept;
    if (opened_count == most_open)
        return false;
    opened[opened_count++] = {fd, file.device, file.inode, access, share_mode};
    return true;
}

// What the start-up does before main.  It runs before anything that may
// use the 256-bit vector instructions whose presence it checks, and so is
// built without them (as are the calls it makes, which inlining into it
// would otherwise lift to them).

// Descriptors 0 to 2 that are closed get /dev/null, so that the files the
// program opens never take them and nothing meant for standard error
// lands in a file.  Each is the lowest free descriptor when it is opened.
__attribute__((target("no-avx,no-bmi,no-bmi2"))) bool fill_standard_descriptors()
{
    for (long fd = 0; fd <= 2; fd++) {
        if (syscall3(sys_fcntl, fd, f_getfd, 0) != -ebadf)
            continue;
        long opened_fd = syscall3(sys_open, reinterpret_cast<long>("/dev/null"), o_rdwr, 0);
        if (opened_fd != fd) {
            if (!failed(opened_fd))
                syscall3(sys_close, opened_fd, 0, 0);
            return false;
        }
    }
    return true;
}

// What of the instructions the program is built for the processor or the
// operating system lacks, or null when nothing.  The processor must have
// AVX and AVX2 (cpuid leaves 1 and 7) and the bit manipulation instructions
// BMI1 and BMI2 (leaf 7), and the system must save the 256-bit registers on
// a task switch: it says so through OSXSAVE (leaf 1), after which XCR0
// shows the SSE and AVX state bits set.  Neither this check nor the start-up
// before it uses any of them.
__attribute__((target("no-avx,no-bmi,no-bmi2"))) const char* missing_instructions()
{
    uint32_t a, b, c, d;
    asm("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(0), "c"(0));
    const uint32_t top_leaf = a;
    asm("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(1), "c"(0));
    const uint32_t leaf1_ecx = c;
    uint32_t leaf7_ebx = 0;
    if (top_leaf >= 7) {
        asm("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(7), "c"(0));
        leaf7_ebx = b;
    }
    if (!(leaf1_ecx & 1u << 28) || !(leaf7_ebx & 1u << 5))
        return "this processor has no AVX2 (256-bit integer vector instructions)";
    if (!(leaf7_ebx & 1u << 3) || !(leaf7_ebx & 1u << 8))
        return "this processor has no BMI1 and BMI2 (bit manipulation instructions)";
    if (!(leaf1_ecx & 1u << 27))
        return "the operating system does not enable the 256-bit vector registers (no OSXSAVE)";
    uint32_t xcr0_low, xcr0_high;
    asm("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 6u) != 6u)
        return "the operating system does not enable the 256-bit vector registers (XCR0)";
    return nullptr;
}

// "program: what is missing" and a newline on standard error, program being
// the last part of the name the program was started by.
__attribute__((target("no-avx,no-bmi,no-bmi2"))) void report(const char* program, const char* what)
{
    char line[512];
    unsigned n = 0;
    const char* name = program ? program : "";
    for (const char* p = name; *p; p++)
        if (*p == '/')
            name = p + 1;
    for (const char* p = name; *p && n < 200; p++)
        line[n++] = *p;
    line[n++] = ':';
    line[n++] = ' ';
    for (const char* p = what; *p && n < sizeof line - 1; p++)
        line[n++] = *p;
    line[n++] = '\n';
    syscall3(sys_write, 2, reinterpret_cast<long>(line), n);
}

// The start-up of the process, with the name it was started by (argv[0]).
// It ends the process with status -1 when the standard descriptors cannot
// be filled or the processor cannot run the program.
__attribute__((target("no-avx,no-bmi,no-bmi2"))) void start_up(const char* program)
{
    if (!fill_standard_descriptors())
        syscall3(sys_exit_group, -1, 0, 0);
    if (const char* missing = missing_instructions()) {
        report(program, missing);
        syscall3(sys_exit_group, -1, 0, 0);
    }
}

#ifdef NODUP_HOSTED
// glibc hands constructors the arguments of main
__attribute__((constructor)) void hosted_start_up(int /*argc*/, char** argv)
{
    start_up(argv[0]);
}
#endif

}  // namespace

extern "C" {

#ifndef NODUP_HOSTED
// Called from _start (win32_start.S) with the stack pointer the kernel set:
// argc, then argv.
__attribute__((target("no-avx,no-bmi,no-bmi2"), used)) void start_process(char** stack)
{
    start_up(stack[1]);
}
#endif

HANDLE CreateFileW(LPCWSTR file_name, DWORD desired_access, DWORD share_mode, LPSECURITY_ATTRIBUTES /*security*/,
                   DWORD creation_disposition, DWORD /*flags*/, HANDLE /*template_file*/)
{
    char path[path_max];
    if (!file_name || !to_utf8(file_name, path, path_max))
        return INVALID_HANDLE_VALUE;

    long flags = o_cloexec;
    const DWORD rw = GENERIC_READ | GENERIC_WRITE;
    if ((desired_access & rw) == rw)
        flags |= o_rdwr;
    else if (desired_access & GENERIC_WRITE)
        flags |= o_wronly;
    else if (desired_access & GENERIC_READ)
        flags |= o_rdonly;
    else
        return INVALID_HANDLE_VALUE;

    // An existing file is emptied only once the sharing rule lets it be
    // opened, so a refused open leaves it as it was.
    bool truncate = false;
    switch (creation_disposition) {
    case CREATE_NEW: flags |= o_creat | o_excl; break;
    case CREATE_ALWAYS: flags |= o_creat, truncate = true; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= o_creat; break;
    case TRUNCATE_EXISTING: truncate = true; break;
    default: return INVALID_HANDLE_VALUE;
    }

    long fd;
    do
        fd = syscall3(sys_open, reinterpret_cast<long>(path), flags, 0666);
    while (fd == -eintr);
    if (failed(fd))
        return INVALID_HANDLE_VALUE;
    file_status file;
    // As O_TRUNC does, only a regular file is emptied (a device or a FIFO
    // has nothing to empty), and only one that holds something: truncating
    // an empty file changes nothing in it, but some file systems take a
    // truncation to nothing as a sign that the file is being replaced, and
    // write all its data out to the disk when it is closed, which the
    // process exit then waits for (0.14 s of a 240 MB output on ext4).
    bool refused =
        !status_of(fd, &file) || !admit(fd, file, desired_access, share_mode) ||
        (truncate && (file.mode & s_ifmt) == s_ifreg && file.size != 0 && failed(syscall3(sys_ftruncate, fd, 0, 0)));
    if (refused) {
        syscall3(sys_close, fd, 0, 0);
        return INVALID_HANDLE_VALUE;
    }
    return to_handle(fd);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read, LPOVERLAPPED /*overlapped*/)
{
    if (bytes_read)
        *bytes_read = 0;
    long got;
    do
        got = syscall3(sys_read, to_fd(file), reinterpret_cast<long>(buffer), bytes_to_read);
    while (got == -eintr);
    if (failed(got))
        return FALSE;
    if (bytes_read)
        *bytes_read = static_cast<DWORD>(got);
    return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes_to_write, LPDWORD bytes_written, LPOVERLAPPED /*overlapped*/)
{
    const char* bytes = static_cast<const char*>(buffer);
    DWORD done = 0;
    BOOL ok = TRUE;
    // Nothing to write is a success without a system call, as a write of
    // zero bytes to a device such as /dev/full would still report an error.
    while (done < bytes_to_write) {
        long put = syscall3(sys_write, to_fd(file), reinterpret_cast<long>(bytes + done), bytes_to_write - done);
        if (put == -eintr)
            continue;
        if (failed(put) || put == 0) {
            ok = FALSE;
            break;
        }
        done += static_cast<DWORD>(put);
    }
    if (bytes_written)
        *bytes_written = done;
    return ok;
}

LPVOID VirtualAllocEx(HANDLE process, LPVOID address, SIZE_T size, DWORD allocation_type, DWORD protect)
{
    if (process != GetCurrentProcess() || address || size == 0 || !(allocation_type & MEM_COMMIT) ||
        protect != PAGE_READWRITE)
        return nullptr;
#ifdef NODUP_HOSTED
    // page-aligned and zero-filled like the memory the system maps
    void* p = nullptr;
    if (posix_memalign(&p, 4096, size) != 0)
        return nullptr;
    for (SIZE_T i = 0; i < size; i++)
        static_cast<char*>(p)[i] = 0;
    return p;
#else
    long p = syscall6(sys_mmap, 0, static_cast<long>(size), prot_read | prot_write, map_private | map_anonymous, -1, 0);
    return failed(p) ? nullptr : reinterpret_cast<LPVOID>(p);
#endif
}

void ExitProcess(UINT exit_code)
{
#ifdef NODUP_HOSTED
    exit(static_cast<int>(exit_code));
#else
    for (;;)
        syscall3(sys_exit_group, static_cast<long>(exit_code), 0, 0);
#endif
}
}
