// The five operating-system calls the raw block tools import, with the
// types, constants and handle values they use.  On Windows they are the
// system's own, from <windows.h>; what follows the #else stands in for
// them on Linux.
//
// The calls keep their names and argument lists; underneath they are raw
// system calls (platform/win32_linux.cpp), so a program that uses only
// these needs no run-time library.  A handle is a file descriptor carried
// in a pointer.  Only what the tools rely on is given meaning:
//
//  - CreateFileW converts the name to UTF-8, maps the access rights and the
//    creation disposition to open(2) flags, and keeps the sharing rule: a
//    file (by device and inode, whatever the name or link) that is open
//    through a handle whose share mode does not allow the new access, or
//    whose access the new share mode does not allow, is not opened again,
//    nor emptied.  Security attributes, flags other than the attribute and
//    templates are not emulated.  Failure gives INVALID_HANDLE_VALUE.
//  - ReadFile is one read(2); a count of 0 with success means end of file.
//  - WriteFile writes all the bytes or fails, like a synchronous write to a
//    disk file: a short write(2) is continued.
//  - VirtualAllocEx serves the current process only, at an address of its
//    own choosing, with memory reserved and committed together and readable
//    and writable; the memory is zero-filled.
//  - ExitProcess ends every thread of the process.
//
// Before main, the start-up (start_process, called from _start; a
// constructor in the hosted builds) gives closed descriptors 0 to 2
// /dev/null, so that no file opened later takes one of them, and checks the
// processor for the 256-bit integer vector instructions (AVX2) and the bit
// manipulation instructions (BMI1, BMI2) the programs are built with, and the
// system for enabling the vector registers: without them the process ends
// with status -1 and one line on standard error, before any file is opened.
#pragma once

#ifdef _WIN32

// GetCurrentProcess gives a constant, the pseudo handle -1: taken inline,
// the tools need no sixth import for it.
#define GetCurrentProcess nodup_system_GetCurrentProcess
#include <windows.h>
#undef GetCurrentProcess

inline HANDLE GetCurrentProcess()
{
    return (HANDLE)(LONG_PTR)-1;
}

#else

#include <stdint.h>

typedef void* HANDLE;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef int BOOL;
typedef uint32_t DWORD;
typedef DWORD* LPDWORD;
typedef unsigned int UINT;
typedef uintptr_t SIZE_T;
typedef const wchar_t* LPCWSTR;
typedef struct SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;
typedef struct OVERLAPPED* LPOVERLAPPED;

#define TRUE 1
#define FALSE 0

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_SHARE_DELETE 0x4u

#define FILE_ATTRIBUTE_NORMAL 0x80u

#define MEM_COMMIT 0x1000u
#define MEM_RESERVE 0x2000u

#define PAGE_READWRITE 0x04u

extern "C" {

HANDLE CreateFileW(LPCWSTR file_name, DWORD desired_access, DWORD share_mode, LPSECURITY_ATTRIBUTES security_attributes,
                   DWORD creation_disposition, DWORD flags_and_attributes, HANDLE template_file);

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read, LPOVERLAPPED overlapped);

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes_to_write, LPDWORD bytes_written, LPOVERLAPPED overlapped);

LPVOID VirtualAllocEx(HANDLE process, LPVOID address, SIZE_T size, DWORD allocation_type, DWORD protect);

[[noreturn]] void ExitProcess(UINT exit_code);
}

// The handle that stands for the calling process; needs no system call.
inline HANDLE GetCurrentProcess()
{
    return (HANDLE)(intptr_t)-1;
}

#endif
