#include "postscript/engine/syscall_filter.h"

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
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

struct Call {
  int number;       // SCMP_SYS(name)
  int refusal = 0;  // 0: made; else refused with this errno, never made
  Check check = Check::kAny;
  unsigned arg = 0;  // which argument is checked
  uint64_t mask = 0, value = 0;
};

// The flags of a clone that makes a new namespace.
constexpr uint64_t kNewNamespaces =
    CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;

// What a worker may call: every job of the test suite and Typo's and Jaws's
// pages traced (strace -f) from the confinement on, and the few calls that
// the C library makes on paths those did not take, named as such. Several
// rows of one number allow it when any of them matches. Everything else is
// refused with EPERM.
const Call kWorkerCalls[] = {
    // Files, where the kernel's rules let it reach them: the interpreter's
    // resources and fonts, its job's files (its temporary files removed).
    {SCMP_SYS(openat)},
    {SCMP_SYS(read)},
    {SCMP_SYS(pread64)},
    {SCMP_SYS(write)},
    {SCMP_SYS(writev)},  // the C library's message before it aborts
    {SCMP_SYS(lseek)},
    {SCMP_SYS(close)},
    {SCMP_SYS(newfstatat)},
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
    // Threads (the watch of what the job writes): clone only with
    // CLONE_THREAD, so that what it starts is a thread of this process,
    // which ends with it, and in no new namespace. The C library tries
    // clone3 first, whose flags lie in memory the filter cannot read:
    // "unknown", and it falls back to clone.
    {SCMP_SYS(clone), 0, Check::kMaskedEquals, 0, CLONE_THREAD | kNewNamespaces, CLONE_THREAD},
    {SCMP_SYS(clone3), ENOSYS},
    {SCMP_SYS(set_robust_list)},
    {SCMP_SYS(rseq)},
    {SCMP_SYS(futex)},
    {SCMP_SYS(clock_nanosleep)},
    // The processor mask: "unknown", so that the C library's
    // pthread_getattr_np, which a sanitizer's runtime calls for each new
    // thread, carries on without it.
    {SCMP_SYS(sched_getaffinity), ENOSYS},
    {SCMP_SYS(exit)},
    {SCMP_SYS(exit_group)},
    // Its own signals: handlers, masks, and a signal to itself (raise and
    // abort: tgkill of its own process, with getpid and gettid).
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
  for (uint32_t action : {SECCOMP_RET_ERRNO, SECCOMP_RET_KILL_PROCESS}) {
    if (syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) != 0) {
      *why = std::string("seccomp(SECCOMP_GET_ACTION_AVAIL): ") + strerror(errno);
      return false;
    }
  }
  return true;
}

bool apply_syscall_filter(std::string* why) {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
  if (!filter) {
    *why = "seccomp_init failed";
    return false;
  }
  int rc = seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
  if (rc < 0) *why = std::string("seccomp_attr_set: ") + strerror(-rc);
  const uint64_t self = (uint64_t)getpid();
  for (const Call& call : kWorkerCalls) {
    if (rc < 0) break;
    const uint32_t action = call.refusal ? SCMP_ACT_ERRNO((uint32_t)call.refusal) : SCMP_ACT_ALLOW;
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
    if (rc < 0) *why = std::string("seccomp_load: ") + strerror(-rc);
  }
  seccomp_release(filter);
  return rc >= 0;
}

bool confine_worker(int rules, bool filter, std::string* why) {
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
  if (filter && !apply_syscall_filter(&step)) {
    *why = "the system-call filter: " + step;
    return false;
  }
  return true;
}

}  // namespace psengine
