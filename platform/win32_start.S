// Process entry for programs built without a run-time library: the kernel
// jumps here with the stack pointer at argc.  There is no caller frame to
// unwind into, the ABI wants a 16-byte aligned stack at every call, and
// main's result is the exit status.
    .text
    .globl _start
    .type _start, @function
_start:
    xor %ebp, %ebp
    and $-16, %rsp
    call main
    mov %eax, %edi
    call ExitProcess
    hlt
    .size _start, .-_start

    .section .note.GNU-stack, "", @progbits
