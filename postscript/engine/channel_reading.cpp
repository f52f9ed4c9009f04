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
#include "postscript/engine/channel_reading.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "postscript/engine/engine_channel.h"
#include "postscript/engine/engine_state.h"
#include "postscript/engine/job_files.h"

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

// Waits until the channel can be read, taking in the worker's own output
// meanwhile; false on an error or once the job's text has passed its limit.
bool wait_for_channel() {
  while (g.worker_output >= 0) {
    pollfd fds[2] = {{g.channel, POLLIN, 0}, {g.worker_output, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents) take_worker_output(false);
    if (g.output_passed) return false;
    if (fds[0].revents) return true;
  }
  return true;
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
    const bool readable = wait_for_channel();
    if (g.output_passed) return kPsEngineOutputRefused;
    if (!readable || !read_frame_head(g.channel, &head)) return -1;
    const uint32_t n = head.length;
    switch (head.type) {
      case FRAME_DONE: {
        int32_t code = 0;
        if (n != sizeof code || !read_exact(g.channel, &code, sizeof code)) return -1;
        return code > 0 ? -1 : code;
      }
      case FRAME_OUTPUT:
      case FRAME_ERROR: {
        if (n > kMaxTextPayload) return -1;
        if (!count_output(kLineBytes + n)) return kPsEngineOutputRefused;
        char text[kMaxTextPayload];
        if (!read_exact(g.channel, text, n)) return -1;
        say_job_text(head.type == FRAME_OUTPUT ? g.output : g.error, text, n);
        break;
      }
      case FRAME_LIMIT: {
        // Put into words here, with the limits the worker was given.
        LimitFrame frame;
        if (n != sizeof frame || !read_exact(g.channel, &frame, sizeof frame)) return -1;
        const std::string why = limit_words({(JobLimit)frame.limit, frame.value}, job_limits());
        if (why.empty()) return -1;
        say_error(why + ": it is stopped\n");
        return kPsEngineFilesRefused;
      }
      case FRAME_HEADER: {
        int32_t v[4];
        if (n != sizeof v || !read_exact(g.channel, v, sizeof v)) return -1;
        g.bands_allowed = v[0] == g.width && v[1] == g.height && v[2] == 24;
        if (g.header) g.header(v[0], v[1], v[2], v[3]);
        break;
      }
      case FRAME_BAND: {
        int32_t rows[2];
        if (n < sizeof rows || !read_exact(g.channel, rows, sizeof rows)) return -1;
        const uint64_t row_bytes = (uint64_t)g.width * 4;
        if (!g.bands_allowed || rows[0] < 0 || rows[0] >= rows[1] || rows[1] > g.height ||
            n - sizeof rows != (uint64_t)(rows[1] - rows[0]) * row_bytes)
          return -1;
        g.band.resize(n - sizeof rows);
        if (!read_exact(g.channel, g.band.data(), g.band.size())) return -1;
        if (g.bits) g.bits(rows[0], rows[1], g.band.data());
        break;
      }
      default: return -1;
    }
  }
}

int exchange(uint32_t type, const void* data, size_t n) {
  if (!send_frame(g.channel, type, data, n)) shutdown(g.channel, SHUT_WR);
  return await_done();
}

}  // namespace psengine
