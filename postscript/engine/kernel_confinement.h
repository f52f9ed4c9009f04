// The kernel's confinement of a worker (Landlock): what the worker may read
// and write, whatever code inside it opens a file.
//
// The engine library makes a set of rules for each worker (KernelRules)
// and hands it over as an inherited descriptor; the worker puts itself
// under it (confine_to_rules) before the interpreter starts. A confined
// process reaches files only where the rules allow: it reads the files and
// folders it was allowed to read (a folder with all below it), reads and
// writes, makes, removes and renames below the folders it was allowed to
// write; it runs no program, makes no device, fifo, socket or link, and,
// where the kernel knows how to stop them, opens no TCP connection, binds
// no TCP port, reaches no abstract socket and signals no process outside
// itself. The confinement holds for every thread it starts afterwards and
// can never be undone.
//
// The kernel's rules come in numbered revisions (ABI); each adds rights
// that an older kernel neither knows nor stops: 2 renames and links across
// folders (before it, never allowed), 3 the truncation of files, 4 TCP, 5
// the ioctl of devices, 6 abstract sockets and signals. Later revisions
// are used as 6.
#pragma once

#include <string>

namespace psengine {

// The revision of the kernel's rules (1 and up), or 0 when the kernel has
// none (*why says why: not built in, turned off, or the call refused).
int landlock_abi(std::string* why);

// A set of rules under construction: nothing may be reached until it is
// allowed.
class KernelRules {
 public:
  KernelRules() = default;
  ~KernelRules();
  KernelRules(const KernelRules&) = delete;
  KernelRules& operator=(const KernelRules&) = delete;

  // Makes the set under the kernel's revision `abi` (landlock_abi()); false
  // (*why) when the kernel refuses.
  bool make(int abi, std::string* why);
  // Allows reading the file or folder (with all below it) open at `fd`, a
  // descriptor of any kind, O_PATH included; false (errno set) when the
  // kernel refuses.
  bool allow_reading(int fd);
  // Allows reading and writing below the folder open at `fd`.
  bool allow_writing(int fd);
  // The set's descriptor (close-on-exec), -1 before make().
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  int abi_ = 0;
};

// Puts this thread, and all it starts from now on, under the set of rules
// open at `rules`. Must come before the process starts a thread, so that
// none escapes it. False (*why says which step failed and why) when the
// kernel refuses.
bool confine_to_rules(int rules, std::string* why);

}  // namespace psengine
