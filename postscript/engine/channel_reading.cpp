// The library's side of a running job: the worker's frames read until it
// answers a piece of the job (or its end), their text and pages passed to
// the callbacks on the way, and what the worker process writes to its
// standard output and error, read from a pipe of its own meanwhile. Nothing
// the worker sends is trusted: a frame whose kind, length or row range does
// not hold ends the job (the frames: engine_channel.h). What the worker
// writes reaches the error callback as the job's lines, never the service's
// log directly. All of a job's text is marked as the job's
// (kPsEngineJobMark) and counted against the output limit: past it the job
// is stopped, so that a job that prints without end costs the caller one
// limit's worth of reading. The start-up run, which runs no client's code,
// is the engine's own: its text (the interpreter's banner) is marked as the
// engine's lines are.
//
// The channel is read and written without blocking: whatever the worker
// sends or leaves unread, the library waits for it only in poll(), whose
// period is the watch's (job_watch.h), so that the job's limits are
// watched from here for as long as the worker runs. What the worker claims
// is checked against what the library knows before it is said: a stop for
// a limit on the job's files against the library's own count of the job's
// folders and of the worker's bytes written (once the worker has ended),
// an answer with one of the engine's own codes against the library's own
// count of the job's text. A claim that does not hold fails the job with a
// line that says so, never with the claim's words. A channel that ends
// before the answer tells, by how the worker ended and the processor time
// it used, whether its processor time limit stopped it; an answer for
// want of memory, by the worker's peak address space, whether it ran out of
// its own memory.
#include "postscript/engine/channel_reading.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "postscript/engine/engine_channel.h"
#include "postscript/engine/engine_state.h"
#include "postscript/engine/job_files.h"
#include "postscript/engine/job_watch.h"

namespace psengine {
namespace {

// What a line of the job's text counts for beside its bytes, so that empty
// lines are bounded too: a million of them at the default limit (about a
// second of the caller's time, where 64 MiB of long lines take a tenth).
constexpr uint64_t kLineBytes = 64;

// Counts `n` bytes more of the job's text; false once they pass the output
// limit, which is said once.
bool count_output(uint64_t n) {
  if (g.output_passed) return false;
  g.output_bytes += n;
  if (g.output_bytes <= g.output_limit) return true;
  g.output_passed = true;
  say_error("the job's text passed its limit of " + std::to_string((unsigned long long)g.output_limit) +
            " bytes (what it prints, and its worker writes): it is stopped\n");
  return false;
}

// Passes on a piece of the job's text, marked as the job's (in the
// start-up run, as the engine's own).
void say_job_text(PsTextCallback to, const char* text, size_t n) {
  if (!g.output_passed) say(to, (g.startup_run ? "ps-engine: " : kPsEngineJobMark) + std::string(text, n));
}

// What the worker writes to its standard output and error (the code of the
// libraries in it: the interpreter's own text comes as frames) arrives
// through a pipe. Each line goes to the error callback as one of the job's,
// marked "job: worker: ", a long line in pieces of kMaxTextPayload; the
// engine holds one read and one line of it at most, whatever the worker
// writes, and every byte and line counts against the output limit.
constexpr size_t kWorkerOutputRead = 65536;
// What is read at most once the worker has gone: a process of its that
// outlived it cannot keep the job from ending.
constexpr size_t kWorkerOutputLeft = 1 << 20;

void say_worker_line() {
  if (count_output(kLineBytes)) {
    const std::string line = "worker: " + g.worker_line;
    say_job_text(g.error, line.data(), line.size());
  }
  g.worker_line.clear();
}

void add_worker_output(const char* text, size_t n) {
  if (!count_output(n)) return;
  std::string& line = g.worker_line;
  for (size_t at = 0; at < n;) {
    const char* newline = static_cast<const char*>(memchr(text + at, '\n', n - at));
    const size_t end = newline ? (size_t)(newline - text) : n;
    const size_t take = std::min(end - at, (size_t)kMaxTextPayload - line.size());
    line.append(text + at, take);
    at += take;
    if (newline && at == end) {
      say_worker_line();
      ++at;
    } else if (line.size() == kMaxTextPayload) {
      say_worker_line();
    }
    if (g.output_passed) return;
  }
}

// Waits until the channel can be read (`events` POLLIN) or written
// (POLLOUT), taking in the worker's own output and watching the job's
// limits meanwhile: 0; else the job's code (kPsEngineFilesRefused when the
// watch stopped it, kPsEngineOutputRefused once its text has passed its
// limit, -1 on an error).
int wait_for_channel(short events) {
  for (;;) {
    if (watch_job()) return kPsEngineFilesRefused;
    if (g.waiting) g.waiting();
    pollfd fds[2] = {{g.channel, events, 0}, {g.worker_output, POLLIN, 0}};
    if (poll(fds, g.worker_output >= 0 ? 2 : 1, watch_due_in()) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (g.worker_output >= 0 && fds[1].revents) take_worker_output(false);
    if (g.output_passed) return kPsEngineOutputRefused;
    if (fds[0].revents) return 0;
  }
}

// The channel has ended before the worker answered: the worker is gone
// (or let go of its end, and is stopped now). How it ended says whether
// its processor time limit stopped it: the kernel's signal at the limit,
// or its kill a second later, after it used that much. The job's code.
int worker_gone() {
  const WorkerEnd& end = end_worker_process();
  const bool signalled = end.signal == SIGXCPU || end.signal == SIGKILL;
  // The kernel looks at the time used a tick at a time: the signal comes
  // with the limit used, give or take what the two counts round away.
  if (end.known && signalled && end.cpu_seconds + 0.1 >= (double)g.cpu) {
    say_error("the job used its processor time limit of " + std::to_string(g.cpu) + " s: it is stopped\n");
    return kPsEngineProcessorRefused;
  }
  return -1;
}

// Reads exactly n bytes of the channel, waiting as wait_for_channel does:
// 0; else the job's code (worker_gone() when the channel has ended).
int read_channel(void* data, size_t n) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t r = recv(g.channel, p, n, MSG_DONTWAIT);
    if (r > 0) {
      p += r;
      n -= (size_t)r;
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (const int code = wait_for_channel(POLLIN)) return code;
      continue;
    }
    return worker_gone();
  }
  return 0;
}

std::string number(uint64_t v) { return std::to_string((unsigned long long)v); }

// What the library counts of the job's files, for a line about a claim.
std::string own_count(const JobFiles& files, uint64_t written) {
  return "its folders hold " + number(files.names) + " names and " + number(files.bytes) + " bytes, its largest file " +
         number(files.largest) + " bytes, and it wrote " + number(written) + " bytes";
}

// The worker says the job passed a limit on its files (`claim`; kNone for
// an answer with the engine's code for it). The worker is stopped and its
// end waited for, so that the job's folders and its count of bytes written
// are final; then the library's own count decides. A limit passed is said
// in its words: kPsEngineFilesRefused. A write that reached the limit of a
// file leaves nothing the library can count (the write fails before the
// file grows past it): that claim is taken as it is. Any other claim that
// does not hold fails the job (-1), said as the worker's.
int check_files_claim(const PassedLimit& claim, const char* what) {
  end_worker_process();
  JobFiles files;
  uint64_t written = 0;
  const JobLimits limits = job_limits();
  if (!count_job(&files, &written)) {
    say_error("the job's folder cannot be read: it is stopped\n");
    return kPsEngineFilesRefused;
  }
  const PassedLimit own = limit_passed(files, written, limits);
  const PassedLimit& passed = own.limit != JobLimit::kNone ? own : claim;
  if (passed.limit == JobLimit::kFileReached || own.limit != JobLimit::kNone) {
    say_error(limit_words(passed, limits) + ": it is stopped\n");
    return kPsEngineFilesRefused;
  }
  say_error(std::string("the worker sent ") + what + " that does not hold: " + own_count(files, written) +
            ": it is stopped\n");
  return -1;
}

// The worker's stop for a limit, as the frame names it.
std::string claimed(const LimitFrame& frame) {
  switch ((JobLimit)frame.limit) {
    case JobLimit::kNames: return "a stop for the names in the job's folders (" + number(frame.value) + ")";
    case JobLimit::kFileHolds: return "a stop for the size of a file of the job (" + number(frame.value) + " bytes)";
    case JobLimit::kWritten: return "a stop for what the job wrote";
    case JobLimit::kFilesHold: return "a stop for what the job's files hold (" + number(frame.value) + " bytes)";
    case JobLimit::kFileReached: return "a stop for a write that reached the limit of a file";
    case JobLimit::kNone: break;
  }
  return "a stop for a limit it does not name (" + number(frame.limit) + ")";
}

// The interpreter's error for memory it could not have (gserrors.h).
constexpr int32_t kInterpreterVMerror = -25;

// A job that failed for want of memory ran out of its own when its
// worker's address space had come within a sixteenth of its limit: a
// larger request failing below that is the job's own doing, and said by
// the interpreter alone. kPsEngineMemoryRefused, said; else the answer's
// code. (The worker, having failed, waits for the library to end it, so
// that its memory can still be read.)
int check_memory(int32_t code) {
  uint64_t peak = 0;
  if (code != kInterpreterVMerror || !worker_peak_memory(&peak) || peak + g.memory / 16 < g.memory) return code;
  say_error("the job ran out of its memory limit of " + number(g.memory) + " bytes (its address space reached " +
            number(peak) + " bytes): it is stopped\n");
  return kPsEngineMemoryRefused;
}

// An answer with one of the engine's own codes, which are the library's to
// give: the worker claims a stop that the library did not make.
int check_engine_code(int32_t code) {
  if (code == kPsEngineFilesRefused) return check_files_claim({}, "a refusal of the job's files");
  end_worker_process();
  if (code == kPsEngineOutputRefused) {
    say_error("the worker sent a stop for the job's text that does not hold: its text came to " +
              number(g.output_bytes) + " bytes of its limit of " + number(g.output_limit) + ": it is stopped\n");
  } else {
    say_error("the worker sent the engine's code " + std::to_string(code) + ", a stop that does not hold: it is stopped\n");
  }
  return -1;
}

}  // namespace

void close_worker_output() {
  if (g.worker_output >= 0) close(g.worker_output);
  g.worker_output = -1;
  if (!g.worker_line.empty()) say_worker_line();
}

void take_worker_output(bool all) {
  char text[kWorkerOutputRead];
  size_t taken = 0;
  while (g.worker_output >= 0 && !g.output_passed) {
    const ssize_t n = read(g.worker_output, text, sizeof text);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (n < 0 && errno != EAGAIN)) close_worker_output();
    if (n <= 0) return;
    add_worker_output(text, (size_t)n);
    taken += (size_t)n;
    if (!all || taken >= kWorkerOutputLeft) return;
  }
}

int await_done() {
  for (;;) {
    FrameHead head;
    if (watch_job()) return kPsEngineFilesRefused;
    if (const int code = read_channel(&head, sizeof head)) return code;
    if (head.length > kMaxFramePayload) return -1;
    const uint32_t n = head.length;
    switch (head.type) {
      case FRAME_DONE: {
        int32_t code = 0;
        if (n != sizeof code) return -1;
        if (const int stopped = read_channel(&code, sizeof code)) return stopped;
        if (code > 0) return -1;
        return code <= kPsEngineFilesRefused ? check_engine_code(code) : check_memory(code);
      }
      case FRAME_OUTPUT:
      case FRAME_ERROR: {
        if (n > kMaxTextPayload) return -1;
        if (!count_output(kLineBytes + n)) return kPsEngineOutputRefused;
        char text[kMaxTextPayload];
        if (const int code = read_channel(text, n)) return code;
        say_job_text(head.type == FRAME_OUTPUT ? g.output : g.error, text, n);
        break;
      }
      case FRAME_LIMIT: {
        // Put into words here, with the limits the worker was given, once
        // the library's own count bears it out.
        LimitFrame frame;
        if (n != sizeof frame) return -1;
        if (const int code = read_channel(&frame, sizeof frame)) return code;
        return check_files_claim({(JobLimit)frame.limit, frame.value}, claimed(frame).c_str());
      }
      case FRAME_HEADER: {
        int32_t v[4];
        if (n != sizeof v) return -1;
        if (const int code = read_channel(v, sizeof v)) return code;
        g.bands_allowed = v[0] == g.width && v[1] == g.height && v[2] == 24;
        if (g.header) g.header(v[0], v[1], v[2], v[3]);
        break;
      }
      case FRAME_BAND: {
        int32_t rows[2];
        if (n < sizeof rows) return -1;
        if (const int code = read_channel(rows, sizeof rows)) return code;
        const uint64_t row_bytes = (uint64_t)g.width * 4;
        if (!g.bands_allowed || rows[0] < 0 || rows[0] >= rows[1] || rows[1] > g.height ||
            n - sizeof rows != (uint64_t)(rows[1] - rows[0]) * row_bytes)
          return -1;
        g.band.resize(n - sizeof rows);
        if (const int code = read_channel(g.band.data(), g.band.size())) return code;
        if (g.bits) g.bits(rows[0], rows[1], g.band.data());
        break;
      }
      default: return -1;
    }
  }
}

int exchange(uint32_t type, const void* data, size_t n) {
  // Sent without blocking, the watch running while the worker takes it in.
  int stopped = 0;
  const bool sent = send_frame(g.channel, type, data, n, nullptr, 0, [&stopped] {
    stopped = wait_for_channel(POLLOUT);
    return stopped == 0;
  });
  if (stopped) return stopped;
  if (!sent) shutdown(g.channel, SHUT_WR);
  return await_done();
}

}  // namespace psengine
