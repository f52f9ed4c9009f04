/*
 * Paces progress lines by elapsed time. The constructor starts the clock, and each step asks the
 * host about stopping before it decides whether a line is due.
 */
#include "long_work.h"

#include <cstdio>

#include "fxnode.h"
#include "program_support.h"

LongWork::LongWork(const char* what, long total) : what_(what ? what : ""), total_(total), last_line_(seconds_now()) {}

bool LongWork::step(long done) {
  if (host_abort_requested()) return false;
  const double now = seconds_now();
  if (now - last_line_ >= kSecondsBetweenLines) {
    last_line_ = now;
    char line[256];
    std::snprintf(line, sizeof line, "%s, %ld of %ld steps", what_.c_str(), done, total_);
    msgprogress(line);
  }
  return true;
}
