// Long work on the calling thread, such as a pre-roll of a thousand frames:
// a progress line on the host's console every few seconds, and the host's
// request to stop (which the per-row check_abort never reports).
#pragma once

#include <string>

class LongWork {
 public:
  // `what` names the work in its lines ("RainDrops: pre-roll"); `total` is
  // the number of steps.
  LongWork(const char* what, long total);
  // After each step, with the steps done so far: false when the host asks
  // to stop. The first line comes once the work has run a few seconds.
  bool step(long done);

  static constexpr double kSecondsBetweenLines = 2.0;

 private:
  std::string what_;
  long total_;
  double last_line_;
};
