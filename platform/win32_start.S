// Process entry for programs built without a run-time library: the kernel
// jumps here with the stack pointer at argc.  There is no caller frame to
// unwind into, the ABI wants a 16-byte aligned stack at every call, the
// start-up (platform/win32_linux.cpp) looks at the arguments and the
// processor before main runs, and main's result is the exit status.
    .text
    .globl _start
#ifdef _WIN32
// Windows calls the entry point like a function: a callee may use the 32
// bytes above its return address, and the first argument goes in rcx.
// g++ for Windows calls __main from main to run static constructors, of
// which these programs have none.
    .globl __main
_start:
    and $-16, %rsp
    sub $32, %rsp
    call main
    mov %eax, %ecx
    call ExitProcess
    hlt
__main:
    ret
#else
    .type _start, @function
_start:
    xor %ebp, %ebp
    mov %rsp, %rdi
    and $-16, %rsp
    call start_process
    call main
    mov %eax, %edi
    call ExitProcess
    hlt
    .size _start, .-_start

    .section .note.GNU-stack, "", @progbits
#endif
