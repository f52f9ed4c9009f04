// The system-call filter of a worker (seccomp), and the worker's whole
// confinement: the kernel's rules of what it may reach (kernel_confinement.h)
// and the filter of what it may call.
//
// The kernel's rules govern opening, making, removing and renaming files
// and TCP; the filter closes the rest: a filtered process calls only the
// system calls the interpreter needs (kWorkerCalls in syscall_filter.cpp,
// found by tracing every job of the test suite and Typo's and Jaws's pages).
// Every other call is refused without being made, answering EPERM, so that
// the interpreter or a library in it fails as for any refused call: it
// changes no file's mode, owner, times or extended attributes, starts no
// process and no thread (what the worker runs in threads is started before
// the filter) and no program, makes no socket of any kind, leaves its
// session and process group as they are, traces no other process nor reads
// its memory by a call (its files in /proc are the kernel's rules' to
// refuse), signals no process but itself, changes none of its limits,
// mounts nothing, makes or joins no namespace and reaches no key ring, BPF,
// performance counter, userfaultfd or io_uring. It opens nothing with
// O_PATH, and asks the status of a file only where it may read it: the
// kernel's rules govern neither, so a status by path is answered in the
// process (a handler of SIGSYS) through a descriptor opened for reading.
// Three calls answer otherwise: clone of a thread EAGAIN, as for a process
// that may have no more threads, and two ENOSYS, which the C library takes as a
// call the kernel lacks: clone3, and sched_getaffinity, which it then does
// without. A call through another ABI (i386 or x32 numbering on x86-64)
// ends the process at once: no code of its makes one, and its numbers mean
// other calls. The filter binds every thread of the process, with or
// without the kernel's rules, and can never be undone.
#pragma once

#include <functional>
#include <string>

namespace psengine {

// Whether the kernel filters system calls (seccomp filters that answer with
// an error or end the process); false, *why saying why, when it has none.
bool syscall_filter_available(std::string* why);

// Puts every thread of the process under the filter, and the handler of
// the calls it answers in the process (SIGSYS) in place; the threads must be
// under no other filter. False (*why says which step failed and why) when
// it cannot.
bool apply_syscall_filter(std::string* why);

// The worker's confinement, before the interpreter starts: no new
// privileges from now on (for this process and anything it would run), the
// kernel's rules open at `rules` when it is 0 or more (confine_to_rules),
// then `start_threads` (when given) starts the threads the worker needs,
// which the rules bind as they bind the thread that starts them, and
// returns once each runs its own code (what the C library does as a thread
// starts is done), and then, when `filter` is set, the system-call filter
// binds them all and no thread starts any more. The process must have no
// other thread before it. False (*why) at the first step that fails.
bool confine_worker(int rules, bool filter, const std::function<bool()>& start_threads, std::string* why);

}  // namespace psengine
