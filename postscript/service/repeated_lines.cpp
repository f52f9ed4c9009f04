#include "postscript/service/repeated_lines.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "framework/log.h"

namespace psraster {

namespace {

typedef std::chrono::steady_clock Clock;

struct Round {
  bool open = false;
  Clock::time_point began;
  int said = 0;
  long long left_out = 0;
};

struct Kind {
  int level;
  const char* summary;  // a format of the lines left out
};

const Kind kKinds[] = {
    {LOG_ERROR, "... and %lld more input files were refused (not logged one by one).\n"},
    {LOG_WARN, "... and %lld more input files could not be deleted (not logged one by one).\n"},
    {LOG_ERROR,
     "... and %lld more input files whose paths do not fit in PATH_MAX were refused and left where they are (not "
     "logged one by one).\n"},
    {LOG_DEBUG,
     " ... handle_directory_change() - and %lld more input files did not become readable within 100 secs (not "
     "logged one by one).\n"},
    {LOG_WARN,
     "... and %lld more folders or files of the input folder were not served, as the service could not remove a "
     "job there (not logged one by one).\n"},
};
constexpr int kKindCount = sizeof kKinds / sizeof kKinds[0];

std::mutex g_lock;
Round g_rounds[kKindCount];

void end_round(int kind) {
  Round& r = g_rounds[kind];
  if (r.left_out > 0) log_printf(kKinds[kind].level, kKinds[kind].summary, r.left_out);
  r = Round();
}

}  // namespace

bool may_log_repeated(RepeatedLine kind) {
  std::lock_guard<std::mutex> hold(g_lock);
  Round& r = g_rounds[(int)kind];
  const Clock::time_point now = Clock::now();
  if (r.open && now - r.began >= std::chrono::seconds(kRoundSeconds)) end_round((int)kind);
  if (!r.open) {
    r.open = true;
    r.began = now;
  }
  if (r.said < kLinesARound) {
    ++r.said;
    return true;
  }
  ++r.left_out;
  return false;
}

void end_repeated_rounds(bool all) {
  std::lock_guard<std::mutex> hold(g_lock);
  const Clock::time_point now = Clock::now();
  for (int kind = 0; kind < kKindCount; ++kind) {
    const Round& r = g_rounds[kind];
    if (r.open && (all || now - r.began >= std::chrono::seconds(kRoundSeconds))) end_round(kind);
  }
}

int ms_until_repeated_round_ends() {
  std::lock_guard<std::mutex> hold(g_lock);
  const Clock::time_point now = Clock::now();
  long long soonest = -1;
  for (const Round& r : g_rounds) {
    if (!r.left_out) continue;
    const auto left = r.began + std::chrono::seconds(kRoundSeconds) - now;
    const long long ms =
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1);
    if (soonest < 0 || ms < soonest) soonest = ms;
  }
  return (int)soonest;
}

}  // namespace psraster
