/*
 * Limits how many lines of each kind reach the log in a time window, and buffers lines whose
 * logging is not yet decided. Asking for a summed line opens or ends its kind's round, and the
 * answer also settles the buffered lines: a yes writes out both buffers, a no drops the name's.
 * One mutex guards the rounds and the buffers. The public functions take it and the helpers expect
 * it held, so a helper must not call a public function.
 */
#include "postscript/service/repeated_lines.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "framework/log.h"

namespace psraster {

namespace {

typedef std::chrono::steady_clock Clock;

// `left_out` is above 0 only in an open round, as ending a round resets it all.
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

// Indexed by RepeatedLine, so the order must match the enum's; each summary takes one long long.
// The assertion below checks only the count, and only while kServedBefore stays last.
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
    {LOG_WARN, "... and %lld more folders of the input folder could not be watched or entered (not logged one by one).\n"},
    {LOG_DEBUG,
     " ... handle_directory_change() - and %lld more input files were passed by, gone before they were taken (not "
     "logged one by one).\n"},
    {LOG_DEBUG, " ... handle_directory_change() - and %lld more new folders (not logged one by one).\n"},
    {LOG_DEBUG, " ... handle_directory_change() - and %lld more removals (not logged one by one).\n"},
    {LOG_WARN,
     "... and %lld more times an input file was left for a later look, as the list of files waiting is full (not "
     "logged one by one).\n"},
    {LOG_INFO,
     "... and %lld more input files whose jobs were served under another name were removed (not logged one by "
     "one).\n"},
};
constexpr int kKindCount = sizeof kKinds / sizeof kKinds[0];
static_assert(kKindCount == (int)RepeatedLine::kServedBefore + 1, "a summary line for every kind");

// Lines held of one kind (HeldLines), and what became of those begun last.
struct Held {
  std::vector<std::pair<int, std::string>> lines;  // level, text
  // Both outlive `lines`, which is emptied either way, and last until begin_held. Both can be
  // true, when more lines are held after the first were said.
  bool said = false, left_out = false;
};
// A name's lines (the watcher's and the job's first ones) and a wake-up's
// are a handful; more are not held.
constexpr size_t kMostHeld = 16;

std::mutex g_lock;
Round g_rounds[kKindCount];
Held g_held[2];

Held& held(HeldLines what) { return g_held[what == HeldLines::kWake ? 0 : 1]; }

// Says the lines held, the wake-up's first; g_lock held.
void say_held() {
  // Index 0 is the wake-up's, which puts its lines ahead of the name's.
  for (Held& h : g_held) {
    for (const auto& line : h.lines) {
      if (line.first == LOG_CONTINUE)
        log_printf_continue("%s", line.second.c_str());
      else
        log_printf(line.first, "%s", line.second.c_str());
    }
    if (!h.lines.empty()) h.said = true;
    h.lines.clear();
  }
}

// With nothing held the flag stays as it was, so it tells that lines were really dropped.
void leave_out(Held* h) {
  if (!h->lines.empty()) h->left_out = true;
  h->lines.clear();
}

void end_round(int kind) {
  Round& r = g_rounds[kind];
  if (r.left_out > 0) log_printf(kKinds[kind].level, kKinds[kind].summary, r.left_out);
  r = Round();
}

}  // namespace

// With seven refusals in one round, five return true and two are counted; the round's end then
// reports 2 more. An old round is ended first, so its summary precedes the lines held and the
// caller's own.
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
    say_held();
    return true;
  }
  ++r.left_out;
  // The wake-up's lines stay held, as a later line may still bring them out.
  leave_out(&held(HeldLines::kName));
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
    // The cast cuts off part milliseconds, so 1 is added lest a waiter wake too early: 2.4 ms left
    // gives 3. An overdue round gives 0.
    const long long ms =
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1);
    if (soonest < 0 || ms < soonest) soonest = ms;
  }
  return (int)soonest;
}

void begin_held(HeldLines what) {
  std::lock_guard<std::mutex> hold(g_lock);
  held(what) = Held();
}

// The text is formatted at once, cut to kLineSize - 1 characters, so the arguments need not
// outlive the call. Lines past kMostHeld are dropped without setting a flag.
void hold_line(HeldLines what, int level, const char* fmt, ...) {
  char text[Log::kLineSize];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  std::lock_guard<std::mutex> hold(g_lock);
  Held& h = held(what);
  if (h.lines.size() < kMostHeld) h.lines.emplace_back(level, text);
}

void say_held_lines() {
  std::lock_guard<std::mutex> hold(g_lock);
  say_held();
}

void leave_out_held_lines(HeldLines what) {
  std::lock_guard<std::mutex> hold(g_lock);
  leave_out(&held(what));
}

bool held_lines_said(HeldLines what) {
  std::lock_guard<std::mutex> hold(g_lock);
  return held(what).said;
}

bool held_lines_left_out(HeldLines what) {
  std::lock_guard<std::mutex> hold(g_lock);
  return held(what).left_out;
}

}  // namespace psraster
