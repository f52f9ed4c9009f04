/*
 * Builds a Landlock rule set and puts the calling thread under it, through raw system calls.
 * make() opens a set that denies the rights it handles, and the allow calls then grant some back,
 * one file or folder at a time. The set lives in the kernel behind fd_, while abi_ keeps later
 * grants within what make() declared. confine_to_rules() needs only a descriptor, so a process
 * that inherited it can apply the set to itself.
 */
#include "postscript/engine/kernel_confinement.h"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace psengine {

namespace {

// The kernel's interface, as its revisions define it (the system's header
// may be older than the kernel).
constexpr uint32_t kCreateRulesetVersion = 1u << 0;
constexpr int kRulePathBeneath = 1;

constexpr uint64_t kExecute = 1ull << 0;
constexpr uint64_t kWriteFile = 1ull << 1;
constexpr uint64_t kReadFile = 1ull << 2;
constexpr uint64_t kReadDir = 1ull << 3;
constexpr uint64_t kRemoveDir = 1ull << 4;
constexpr uint64_t kRemoveFile = 1ull << 5;
constexpr uint64_t kMakeChar = 1ull << 6;
constexpr uint64_t kMakeDir = 1ull << 7;
constexpr uint64_t kMakeReg = 1ull << 8;
constexpr uint64_t kMakeSock = 1ull << 9;
constexpr uint64_t kMakeFifo = 1ull << 10;
constexpr uint64_t kMakeBlock = 1ull << 11;
constexpr uint64_t kMakeSym = 1ull << 12;
constexpr uint64_t kRefer = 1ull << 13;     // revision 2
constexpr uint64_t kTruncate = 1ull << 14;  // revision 3
constexpr uint64_t kIoctlDev = 1ull << 15;  // revision 5

constexpr uint64_t kBindTcp = 1ull << 0;     // revision 4
constexpr uint64_t kConnectTcp = 1ull << 1;  // revision 4

constexpr uint64_t kScopeAbstractSocket = 1ull << 0;  // revision 6
constexpr uint64_t kScopeSignal = 1ull << 1;          // revision 6

// The revision whose rights are all known here.
constexpr int kKnownAbi = 6;

struct RulesetAttr {
  uint64_t handled_access_fs;
  uint64_t handled_access_net;  // revision 4
  uint64_t scoped;              // revision 6
};

// Packed like the kernel's own declaration: 8 + 4 = 12 bytes, with no padding at the end.
struct PathBeneathAttr {
  uint64_t allowed_access;
  int32_t parent_fd;
} __attribute__((packed));

}  // namespace

int landlock_abi(std::string* why) {
  // With this flag, a null attribute and size 0, the call returns the revision instead of a
  // descriptor.
  const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
  if (abi >= 1) return (int)abi;
  *why = abi < 0 ? strerror(errno) : "no revision";
  return 0;
}

// Closing the descriptor does not lift the confinement from a thread already under the set.
KernelRules::~KernelRules() {
  if (fd_ >= 0) close(fd_);
}

bool KernelRules::make(int abi, std::string* why) {
  abi_ = abi > kKnownAbi ? kKnownAbi : abi;
  // Execution, devices, sockets, fifos and symbolic links are handled here but granted by no rule
  // below, so they stay denied everywhere.
  RulesetAttr attr = {kExecute | kWriteFile | kReadFile | kReadDir | kRemoveDir | kRemoveFile | kMakeChar | kMakeDir |
                          kMakeReg | kMakeSock | kMakeFifo | kMakeBlock | kMakeSym,
                      0, 0};
  if (abi_ >= 2) attr.handled_access_fs |= kRefer;
  if (abi_ >= 3) attr.handled_access_fs |= kTruncate;
  if (abi_ >= 5) attr.handled_access_fs |= kIoctlDev;
  // The size the revision knows: an older kernel refuses fields it lacks.
  size_t size = sizeof attr.handled_access_fs;
  // No port rule is added, so both TCP rights stay denied. The size passed is 8 bytes at revision
  // 3, 16 at 4 and 5, and 24 at 6.
  if (abi_ >= 4) {
    attr.handled_access_net = kBindTcp | kConnectTcp;
    size += sizeof attr.handled_access_net;
  }
  if (abi_ >= 6) {
    attr.scoped = kScopeAbstractSocket | kScopeSignal;
    size += sizeof attr.scoped;
  }
  fd_ = (int)syscall(SYS_landlock_create_ruleset, &attr, size, 0);
  if (fd_ < 0) *why = std::string("landlock_create_ruleset: ") + strerror(errno);
  return fd_ >= 0;
}

namespace {

bool add_rule(int rules, int fd, uint64_t access) {
  PathBeneathAttr rule = {access, fd};
  return syscall(SYS_landlock_add_rule, rules, kRulePathBeneath, &rule, 0) == 0;
}

}  // namespace

bool KernelRules::allow_reading(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  // A file takes only the rights of files.
  return add_rule(fd_, fd, S_ISDIR(st.st_mode) ? kReadFile | kReadDir : kReadFile);
}

// The descriptor must be a folder's, since the kernel refuses folder rights on a plain file. The
// revision tests match those in make(), because a rule naming an unhandled right is refused too.
bool KernelRules::allow_writing(int fd) {
  uint64_t access = kReadFile | kReadDir | kWriteFile | kRemoveDir | kRemoveFile | kMakeDir | kMakeReg;
  if (abi_ >= 2) access |= kRefer;
  if (abi_ >= 3) access |= kTruncate;
  return add_rule(fd_, fd, access);
}

bool confine_to_rules(int rules, std::string* why) {
  // Needed to confine itself without privileges; no program it could run
  // would gain any either.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    *why = std::string("prctl(PR_SET_NO_NEW_PRIVS): ") + strerror(errno);
    return false;
  }
  // Without no_new_privs set first, an unprivileged process gets EPERM here. If this call fails,
  // that flag stays set.
  if (syscall(SYS_landlock_restrict_self, rules, 0) != 0) {
    *why = std::string("landlock_restrict_self: ") + strerror(errno);
    return false;
  }
  return true;
}

}  // namespace psengine
