#include "postscript/engine/syscall_filter.h"

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "postscript/engine/kernel_confinement.h"

namespace psengine {

namespace {

// What a row checks of one argument of the call, beside its number.
enum class Check {
  kAny,           // nothing: every call of that number
  kEquals,        // the argument is `value`
  kMaskedEquals,  // the argument's bits in `mask` are `value`
  kSelf,          // the argument is this process's id
};

// A row's refusal that is no errno: the call is not made, and the handler
// of SIGSYS (on_trapped_call) answers it instead.
constexpr int kAnsweredHere = -1;

struct Call {
  int number;       // SCMP_SYS(name)
  int refusal = 0;  // 0: made; kAnsweredHere; else refused with this errno; neither is made
  Check check = Check::kAny;
  unsigned arg = 0;  // which argument is checked
  uint64_t mask = 0, value = 0;
};

// What a worker may call: every job of the test suite and Typo's and Jaws's
// pages traced (strace -f) from the confinement on, and the few calls that
// the C library makes on paths those did not take, named as such. Several
// rows of one number allow it when any of them matches. Everything else is
// refused with EPERM. The jobs traced made no call the filter refuses, and
// the handler answers every status they ask for as the kernel did, but for
// /etc/papersize, outside the rules, which the interpreter then fails to
// open as before: their pages are the same byte for byte.
const Call kWorkerCalls[] = {
    // Files, where the kernel's rules let it reach them: the interpreter's
    // resources and fonts, its job's files (its temporary files removed).
    // Not with O_PATH, whose descriptors the rules do not govern: their
    // fstat would tell the size, owner and times of any file.
    {SCMP_SYS(openat), 0, Check::kMaskedEquals, 2, O_PATH, 0},
    {SCMP_SYS(read)},
    {SCMP_SYS(pread64)},
    {SCMP_SYS(write)},
    {SCMP_SYS(writev)},  // the C library's message before it aborts
    {SCMP_SYS(lseek)},
    {SCMP_SYS(close)},
    // The status of a file: the C library asks for every status through
    // newfstatat, which the kernel's rules do not govern either, by path
    // or by descriptor (an empty path with AT_EMPTY_PATH), and the filter
    // cannot read the path to tell them apart. So none is made: the
    // handler answers it, a descriptor's through fstat, a path's by opening
    // it for reading (where the rules allow) and asking the descriptor.
    {SCMP_SYS(newfstatat), kAnsweredHere},
    {SCMP_SYS(fstat)},
    {SCMP_SYS(getdents64)},
    {SCMP_SYS(unlink)},
    // Its descriptors' own flags; not F_SETOWN, F_SETSIG or leases, which
    // would have the kernel signal another process.
    {SCMP_SYS(fcntl), 0, Check::kEquals, 1, 0, F_GETFD},
    {SCMP_SYS(fcntl), 0, Check::kEquals, 1, 0, F_SETFD},
    {SCMP_SYS(fcntl), 0, Check::kEquals, 1, 0, F_GETFL},
    {SCMP_SYS(fcntl), 0, Check::kEquals, 1, 0, F_SETFL},
    // Pages and bands to the engine library, over the channel it inherits.
    {SCMP_SYS(sendmsg)},
    // Memory (mremap and madvise: the allocator's large blocks and trims).
    {SCMP_SYS(brk)},
    {SCMP_SYS(mmap)},
    {SCMP_SYS(munmap)},
    {SCMP_SYS(mprotect)},
    {SCMP_SYS(mremap)},
    {SCMP_SYS(madvise)},
    // No new thread or process: what the worker runs in threads (the watch
    // of what the job writes) started, and ran, before the filter, and the
    // interpreter starts none. A clone of a thread answers EAGAIN, as for
    // a process that may have no more threads (any other clone EPERM). The
    // C library tries clone3 first: "unknown", and it falls back to clone.
    {SCMP_SYS(clone), EAGAIN, Check::kMaskedEquals, 0, CLONE_THREAD, CLONE_THREAD},
    {SCMP_SYS(clone3), ENOSYS},
    // Its threads' locks and waits.
    {SCMP_SYS(futex)},
    {SCMP_SYS(clock_nanosleep)},
    // The processor mask: "unknown", so that the C library's
    // pthread_getattr_np, which a sanitizer's runtime calls for a thread's
    // stack, carries on without it.
    {SCMP_SYS(sched_getaffinity), ENOSYS},
    {SCMP_SYS(exit)},
    {SCMP_SYS(exit_group)},
    // Its own signals: handlers, masks (SIGSYS for the calls answered
    // here), and a signal to itself (raise and abort: tgkill of its own
    // process, with getpid and gettid).
    {SCMP_SYS(rt_sigaction)},
    {SCMP_SYS(rt_sigprocmask)},
    {SCMP_SYS(rt_sigreturn)},
    // The thread's own signal stack, which a sanitizer's runtime asks for
    // before any call that does not return (the engine's tests run the
    // confinement under one).
    {SCMP_SYS(sigaltstack)},
    {SCMP_SYS(tgkill), 0, Check::kSelf, 0},
    {SCMP_SYS(getpid)},
    {SCMP_SYS(gettid)},
    // Time, memory size and random numbers (the clocks are the vDSO's,
    // without a call, except where the kernel gives no vDSO).
    {SCMP_SYS(times)},
    {SCMP_SYS(sysinfo)},
    {SCMP_SYS(getrandom)},
    {SCMP_SYS(clock_gettime)},
    {SCMP_SYS(gettimeofday)},
};

// The call's own answer: 0 and up, or -errno.
long answer_of(long result) { return result < 0 ? -errno : result; }

// newfstatat(dir, path, st, flags), answered without it: by descriptor
// through fstat, by path through a descriptor opened for reading, so that
// the status of a file is given only where the kernel's rules let the
// worker read it (anything else answers as the open does: EACCES, or
// ENOENT where nothing is there). A symbolic link not followed
// (AT_SYMLINK_NOFOLLOW) answers ELOOP: no descriptor of a link itself can
// be had without O_PATH.
long status_without_newfstatat(int dir, const char* path, void* st, int flags) {
  if (flags & ~(AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT)) return -EINVAL;
  if (!path || path[0] == '\0') {
    if (!(flags & AT_EMPTY_PATH)) return path ? -ENOENT : -EFAULT;
    if (dir != AT_FDCWD) return answer_of(syscall(SYS_fstat, dir, st));
    path = ".";
  }
  const long open_flags =
      O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | ((flags & AT_SYMLINK_NOFOLLOW) ? O_NOFOLLOW : 0);
  const long fd = answer_of(syscall(SYS_openat, dir, path, open_flags));
  if (fd < 0) return fd;
  const long result = answer_of(syscall(SYS_fstat, fd, st));
  syscall(SYS_close, fd);
  return result;
}

// The handler of SIGSYS, which the filter raises for a call it answers
// here instead of the kernel: the call's arguments and its result are in
// the registers the thread returns to. Its own calls are made (openat,
// fstat, close), and errno is as the interrupted code left it.
void on_trapped_call(int, siginfo_t* info, void* context) {
  const int saved = errno;
  mcontext_t& m = static_cast<ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
  const long a0 = (long)m.gregs[REG_RDI], a1 = (long)m.gregs[REG_RSI], a2 = (long)m.gregs[REG_RDX],
             a3 = (long)m.gregs[REG_R10];
  greg_t& result = m.gregs[REG_RAX];
#elif defined(__aarch64__)
  const long a0 = (long)m.regs[0], a1 = (long)m.regs[1], a2 = (long)m.regs[2], a3 = (long)m.regs[3];
  unsigned long long& result = m.regs[0];
#else
#error "the registers of a trapped system call are not known on this processor"
#endif
  if (info->si_syscall == SYS_newfstatat) {
    // The folder and the flags are ints to the kernel.
    result = status_without_newfstatat((int)a0, reinterpret_cast<const char*>(a1), reinterpret_cast<void*>(a2),
                                       (int)a3);
  } else {
    result = -ENOSYS;
  }
  errno = saved;
}

std::string call_name(int number) {
  char* name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, number);
  const std::string text = name ? name : std::to_string(number);
  free(name);
  return text;
}

}  // namespace

bool syscall_filter_available(std::string* why) {
  if (prctl(PR_GET_SECCOMP, 0, 0, 0, 0) < 0) {
    *why = std::string("prctl(PR_GET_SECCOMP): ") + strerror(errno);
    return false;
  }
  // The actions the filter uses.
  for (uint32_t action : {SECCOMP_RET_ERRNO, SECCOMP_RET_TRAP, SECCOMP_RET_KILL_PROCESS}) {
    if (syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) != 0) {
      *why = std::string("seccomp(SECCOMP_GET_ACTION_AVAIL): ") + strerror(errno);
      return false;
    }
  }
  return true;
}

bool apply_syscall_filter(std::string* why) {
  // The calls answered here: the handler runs on any thread, whatever else
  // it was doing, and SIGSYS stays unblocked while it runs.
  struct sigaction trap = {};
  trap.sa_sigaction = on_trapped_call;
  trap.sa_flags = SA_SIGINFO;
  sigemptyset(&trap.sa_mask);
  if (sigaction(SIGSYS, &trap, nullptr) != 0) {
    *why = std::string("sigaction(SIGSYS): ") + strerror(errno);
    return false;
  }
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
  if (!filter) {
    *why = "seccomp_init failed";
    return false;
  }
  int rc = seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
  if (rc < 0) *why = std::string("seccomp_attr_set: ") + strerror(-rc);
  // Every thread of the process under it at once (each must be under no
  // other filter).
  if (rc >= 0) {
    rc = seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1);
    if (rc < 0) *why = std::string("seccomp_attr_set(TSYNC): ") + strerror(-rc);
  }
  const uint64_t self = (uint64_t)getpid();
  for (const Call& call : kWorkerCalls) {
    if (rc < 0) break;
    const uint32_t action = call.refusal == kAnsweredHere ? SCMP_ACT_TRAP
                            : call.refusal              ? SCMP_ACT_ERRNO((uint32_t)call.refusal)
                                                        : SCMP_ACT_ALLOW;
    scmp_arg_cmp cmp = {call.arg, SCMP_CMP_EQ, 0, 0};
    switch (call.check) {
      case Check::kAny: break;
      case Check::kEquals: cmp = {call.arg, SCMP_CMP_EQ, call.value, 0}; break;
      case Check::kMaskedEquals: cmp = {call.arg, SCMP_CMP_MASKED_EQ, call.mask, call.value}; break;
      case Check::kSelf: cmp = {call.arg, SCMP_CMP_EQ, self, 0}; break;
    }
    rc = seccomp_rule_add_exact_array(filter, action, call.number, call.check == Check::kAny ? 0 : 1, &cmp);
    if (rc < 0) *why = "seccomp_rule_add(" + call_name(call.number) + "): " + strerror(-rc);
  }
  if (rc >= 0) {
    rc = seccomp_load(filter);
    if (rc == -ESRCH) *why = "seccomp_load: a thread of the process is under another filter";
    else if (rc < 0) *why = std::string("seccomp_load: ") + strerror(-rc);
  }
  seccomp_release(filter);
  return rc >= 0;
}

bool confine_worker(int rules, bool filter, const std::function<bool()>& start_threads, std::string* why) {
  // Needed for both without privileges; nothing it could run would gain
  // any either.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    *why = std::string("prctl(PR_SET_NO_NEW_PRIVS): ") + strerror(errno);
    return false;
  }
  std::string step;
  if (rules >= 0 && !confine_to_rules(rules, &step)) {
    *why = "the kernel's rules: " + step;
    return false;
  }
  // The threads start under the kernel's rules, which bind only the
  // calling thread and those it starts afterwards; the filter then binds
  // them all.
  if (start_threads && !start_threads()) {
    *why = "its threads could not be started";
    return false;
  }
  if (filter && !apply_syscall_filter(&step)) {
    *why = "the system-call filter: " + step;
    return false;
  }
  return true;
}

}  // namespace psengine
