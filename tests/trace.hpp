// Bends a program's real file calls as a troubled system would: reads and
// writes that take fewer bytes than asked, calls interrupted by a signal
// (EINTR), a write that takes nothing, a read that finds the end early,
// failures after which the system works again.
//
// The program runs under ptrace(2), stopped at the entry and the exit of
// every system call.  At the entry of a read of list.txt, or of a write to
// nodup.txt (the descriptor's target is looked up in /proc), the count it
// asks for is cut down, set to 0, or the call is turned into one that does
// not exist, whose result is then replaced at its exit by the error.  The
// program itself is not changed: the shipped binaries, the hosted and the
// sanitizer builds are all traced alike.  x86-64 only.
//
// Where the system does not let a test trace its child (a container without
// the permission, or a process that is traced already), the child ends at
// once with status not_traced; the tests then skip.
#pragma once

#include "harness.hpp"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace harness {

// Which calls are bent and how.  The calls on the file are counted from 0.
struct Trouble {
    bool on_writes = true;        // the writes to nodup.txt, else the reads of list.txt
    std::size_t most = SIZE_MAX;  // every call takes at most this many bytes
    int failing = -1;             // the call of this number fails with error,
    int error = 0;                // or, with error 0, asks for no byte at all
    int every = 0;                // if not 0, so does every every-th call after it
};

// Exit status of a child that may not be traced.
const int not_traced = 125;

// In a forked child, just before exec: the parent is to trace it.  Turns
// off the leak check of a sanitized program, which traces the process
// itself at its end.
void become_traced();

// In the parent: follows the traced child to its end, bending its calls;
// returns its wait status.
int follow_traced(pid_t pid, const Trouble& trouble);

// The program run as run() runs it, on a list.txt of these bytes with no
// nodup.txt before, with its calls bent.  status is not_traced when the
// system does not allow the tracing.
Result run_traced(const std::string& program, const std::string& list, const Trouble& trouble);

// The usual check of a traced run (check() for a troubled system); false,
// with nothing checked, when the system does not allow the tracing.
bool check_traced(const std::string& program, const std::string& list, const Trouble& trouble, const Expect& expect,
                  const std::string& what);

}  // namespace harness
