// Caps the process's address space a little above what is mapped now, for
// tests of allocations that fail: while the cap holds, a block larger than
// the headroom cannot be mapped. Not for sanitizer builds, which map far
// more than they use.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <cstdio>

class AddressSpaceCap {
 public:
  explicit AddressSpaceCap(size_t headroom) {
    long pages = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return;
    const bool read = std::fscanf(f, "%ld", &pages) == 1;
    std::fclose(f);
    if (!read || getrlimit(RLIMIT_AS, &old_) != 0) return;
    rlimit cap = old_;
    cap.rlim_cur = (rlim_t)pages * 4096 + headroom;
    set_ = setrlimit(RLIMIT_AS, &cap) == 0;
  }
  ~AddressSpaceCap() { lift(); }
  AddressSpaceCap(const AddressSpaceCap&) = delete;
  AddressSpaceCap& operator=(const AddressSpaceCap&) = delete;

  // Whether the cap was set.
  bool set() const { return set_; }
  // Restores the limit from before (also at the end of the scope).
  void lift() {
    if (set_) setrlimit(RLIMIT_AS, &old_);
    set_ = false;
  }

 private:
  rlimit old_{};
  bool set_ = false;
};
