// The file, memory and exit calls of platform/win32.hpp over raw Linux
// x86-64 system calls, so that they need no run-time library.
//
// Built with NODUP_HOSTED for test builds that do link the C library:
// memory then comes from the heap, page-aligned as mapped memory is, where
// AddressSanitizer sees the exact size asked for; and the process ends
// through exit() so that the sanitizers' and coverage tools' exit handlers
// run.
#include "win32.hpp"

#ifdef NODUP_HOSTED
#include <stdlib.h>
#endif

namespace {

// x86-64 Linux system call numbers and flag values.
const long sys_read = 0;
const long sys_write = 1;
const long sys_open = 2;
[[maybe_unused]] const long sys_mmap = 9;
[[maybe_unused]] const long sys_exit_group = 231;

const long o_rdonly = 00;
const long o_wronly = 01;
const long o_rdwr = 02;
const long o_creat = 0100;
const long o_excl = 0200;
const long o_trunc = 01000;
const long o_cloexec = 02000000;

[[maybe_unused]] const long prot_read = 1;
[[maybe_unused]] const long prot_write = 2;
[[maybe_unused]] const long map_private = 0x02;
[[maybe_unused]] const long map_anonymous = 0x20;

const long eintr = 4;
const int path_max = 4096;

long syscall3(long number, long a, long b, long c)
{
    long result;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(a), "S"(b), "d"(c)
                 : "rcx", "r11", "memory");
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
bool to_utf8(const wchar_t *name, char *out, int size)
{
    int n = 0;
    for (; *name; name++) {
        uint32_t c = static_cast<uint32_t>(*name);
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

} // namespace

extern "C" {

HANDLE CreateFileW(LPCWSTR file_name, DWORD desired_access, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD creation_disposition, DWORD, HANDLE)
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

    switch (creation_disposition) {
    case CREATE_NEW: flags |= o_creat | o_excl; break;
    case CREATE_ALWAYS: flags |= o_creat | o_trunc; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= o_creat; break;
    case TRUNCATE_EXISTING: flags |= o_trunc; break;
    default: return INVALID_HANDLE_VALUE;
    }

    long fd;
    do
        fd = syscall3(sys_open, reinterpret_cast<long>(path), flags, 0666);
    while (fd == -eintr);
    return failed(fd) ? INVALID_HANDLE_VALUE : to_handle(fd);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read, LPOVERLAPPED)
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

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes_to_write, LPDWORD bytes_written,
               LPOVERLAPPED)
{
    const char *bytes = static_cast<const char *>(buffer);
    DWORD done = 0;
    BOOL ok = TRUE;
    // Nothing to write is a success without a system call, as a write of
    // zero bytes to a device such as /dev/full would still report an error.
    while (done < bytes_to_write) {
        long put = syscall3(sys_write, to_fd(file), reinterpret_cast<long>(bytes + done),
                            bytes_to_write - done);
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

LPVOID VirtualAllocEx(HANDLE process, LPVOID address, SIZE_T size, DWORD allocation_type,
                      DWORD protect)
{
    if (process != GetCurrentProcess() || address || size == 0 ||
        !(allocation_type & MEM_COMMIT) || protect != PAGE_READWRITE)
        return nullptr;
#ifdef NODUP_HOSTED
    // page-aligned and zero-filled like the memory the system maps
    void *p = nullptr;
    if (posix_memalign(&p, 4096, size) != 0)
        return nullptr;
    for (SIZE_T i = 0; i < size; i++)
        static_cast<char *>(p)[i] = 0;
    return p;
#else
    long p = syscall6(sys_mmap, 0, static_cast<long>(size), prot_read | prot_write,
                      map_private | map_anonymous, -1, 0);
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
