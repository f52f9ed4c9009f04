// libpsengine.so: the PostScript engine the raster service loads, over
// Ghostscript's library. Every job runs in a worker process of its own
// (ps-engine-worker, beside this library), started when the job's page
// request arrives and gone when the job ends, fails or is interrupted, so
// that nothing a job does outlives it or reaches the service's memory.
//
// What the search path gives: %lib% becomes the interpreter's first search
// folder (a Fontmap there adds font names to the interpreter's own map),
// %font% the font path, %temp% the folder under which every job gets a
// private folder (else TMPDIR, else /tmp, the first whose every folder from
// the root down is one in which no other user can move or replace
// anything): its temporary files, and the files it writes, which go into
// the write folder after it (see PsEngineOptions). %resource% and %default%
// are not read.
//
// This file holds the engine's options and state (engine_state.h) and the
// entry points of ps_engine.h; the rest of the library lies in a file for
// each of its roles:
//   job_worker.cpp       a job's worker: its start, with the hand-over of
//                        its confinement, and its end
//   job_watch.cpp        the worker's process, held from outside its reach:
//                        the watch of the job's limits, how it ended
//   channel_reading.cpp  what the worker sends and writes, read until it
//                        answers; the job's text counted and marked
//   job_folder.cpp       the job's folder and the delivery of its files
#include "postscript/engine/ps_engine.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "postscript/engine/channel_reading.h"
#include "postscript/engine/engine_channel.h"
#include "postscript/engine/engine_state.h"
#include "postscript/engine/job_watch.h"
#include "postscript/engine/job_worker.h"
#include "postscript/engine/kernel_confinement.h"
#include "postscript/engine/syscall_filter.h"

namespace psengine {

Engine g;

void say(PsTextCallback to, const std::string& text) {
  if (to) to(text.c_str(), (int)text.size());
}
void say_error(const std::string& text) { say(g.error, "ps-engine: " + text); }

JobLimits job_limits() {
  JobLimits limits;
  limits.file_bytes = g.file_bytes;
  limits.write_bytes = g.write_bytes;
  limits.names = g.names;
  return limits;
}

}  // namespace psengine

namespace {

using namespace psengine;

constexpr const char* kWorkerName = "ps-engine-worker";
constexpr size_t kPieceLimit = 65536;

// The folder of this library: ps-engine-worker lies beside it.
std::string own_folder() {
  Dl_info info;
  if (!dladdr(reinterpret_cast<void*>(&postscript_dll_startup), &info) || !info.dli_fname) return "";
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// ---- Search path and page request -----------------------------------------

// "%key%=value" or "%key%+value" items separated by ';'. The values are
// folders without ':' (the interpreter's list separator) or ';'.
bool parse_search_path(const char* text) {
  if (!text) return false;
  g.lib.clear();
  g.fonts.clear();
  g.temp.clear();
  g.resource.clear();
  g.default_folder.clear();
  std::string s = text;
  size_t at = 0;
  while (at <= s.size()) {
    size_t end = s.find(";%", at);
    if (end == std::string::npos) end = s.size();
    const std::string item = s.substr(at, end - at);
    at = end + 1;
    const size_t mark = item.find_first_of("=+", 1);
    if (item.empty() || item[0] != '%' || mark == std::string::npos || item[mark - 1] != '%') return false;
    const std::string key = item.substr(1, mark - 2), value = item.substr(mark + 1);
    if (value.find(':') != std::string::npos) {
      say_error("a folder of the search path holds ':': " + value + "\n");
      return false;
    }
    if (key == "lib") {
      g.lib = value;
    } else if (key == "font") {
      g.fonts.clear();
      for (size_t from = 0; from <= value.size();) {
        size_t comma = value.find(',', from);
        if (comma == std::string::npos) comma = value.size();
        if (comma > from) g.fonts.push_back(value.substr(from, comma - from));
        from = comma + 1;
      }
    } else if (key == "temp") {
      g.temp = value;
    } else if (key == "resource") {
      g.resource = value;
    } else if (key == "default") {
      g.default_folder = value;
    }
    if (end == s.size()) break;
  }
  return !g.lib.empty();
}

// "<< /OutputDevice (antialiased;filter=box;width=<W>p;height=<H>p;dpi=72;
// supersample=<n>) >> setpagedevice", white space after it allowed.
bool parse_page_request(const char* text, int length, int* width, int* height, int* n) {
  const std::string s(text, (size_t)length);
  const std::string head = "<< /OutputDevice (", tail = ") >> setpagedevice";
  if (s.compare(0, head.size(), head) != 0) return false;
  const size_t close = s.find(tail, head.size());
  if (close == std::string::npos) return false;
  for (size_t i = close + tail.size(); i < s.size(); ++i) {
    if (!strchr(" \t\r\n", s[i])) return false;
  }
  const std::string fields = s.substr(head.size(), close - head.size()) + ";";
  *width = *height = *n = 0;
  bool antialiased = false, box = false, dpi = false;
  size_t at = 0;
  while (at < fields.size()) {
    const size_t end = fields.find(';', at);
    const std::string f = fields.substr(at, end - at);
    at = end + 1;
    int v = 0;
    char unit = 0, extra = 0;
    if (f == "antialiased") antialiased = true;
    else if (f == "filter=box") box = true;
    else if (f == "dpi=72") dpi = true;
    else if (sscanf(f.c_str(), "width=%d%c%c", &v, &unit, &extra) == 2 && unit == 'p') *width = v;
    else if (sscanf(f.c_str(), "height=%d%c%c", &v, &unit, &extra) == 2 && unit == 'p') *height = v;
    else if (sscanf(f.c_str(), "supersample=%d%c", &v, &extra) == 1) *n = v;
    else return false;
  }
  return antialiased && box && dpi && *width >= 1 && *width <= 65535 && *height >= 1 && *height <= 65535 &&
         *n >= 1 && *n <= 64;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int postscript_dll_callbacks(PsTextCallback output, PsTextCallback error,
                                                                     PsNoopCallback waiting, PsNoopCallback,
                                                                     PsRasterHeaderCallback header,
                                                                     PsRasterBitsCallback bits) {
  g.waiting = waiting;
  g.output = output;
  g.error = error;
  g.header = header;
  g.bits = bits;
  return 0;
}

__attribute__((visibility("default"))) int postscript_dll_startup(const PsEngineOptions* options, const char*,
                                                                   const char* search_path) {
  if (g.started) return -1;
  g.memory = kDefaultMemory;
  g.cpu = kDefaultCpu;
  g.file_bytes = kDefaultFileBytes;
  g.write_bytes = kDefaultWriteBytes;
  g.names = kDefaultNames;
  g.folder_bytes = kDefaultFolderBytes;
  g.count_folder_bytes = nullptr;
  g.output_limit = kDefaultOutputBytes;
  g.write_folder.clear();
  g.output_folder.clear();
  // The caller's options as far as they reach: one built before the later
  // fields were added leaves them zero, which keeps their defaults.
  PsEngineOptions given = {};
  if (options) memcpy(&given, options, std::min<size_t>(options->size, sizeof given));
  if (given.write_folder) g.write_folder = given.write_folder;
  if (given.memory_bytes) g.memory = given.memory_bytes;
  if (given.cpu_seconds) g.cpu = given.cpu_seconds;
  if (given.file_bytes) g.file_bytes = given.file_bytes;
  if (given.write_bytes) g.write_bytes = given.write_bytes;
  if (given.names) g.names = given.names;
  if (given.output_folder) g.output_folder = given.output_folder;
  if (given.folder_bytes) g.folder_bytes = given.folder_bytes;
  g.count_folder_bytes = given.count_folder_bytes;
  if (given.output_bytes) g.output_limit = given.output_bytes;
  // The folders as they are now: a delivery goes only to, and counts only,
  // the same folders.
  struct Folder {
    std::string* path;
    dev_t* device;
    ino_t* inode;
    const char* what;
  };
  for (const Folder& f : {Folder{&g.write_folder, &g.write_device, &g.write_inode, "write"},
                          Folder{&g.output_folder, &g.output_device, &g.output_inode, "output"}}) {
    while (f.path->size() > 1 && f.path->back() == '/') f.path->pop_back();
    if (f.path->empty()) continue;
    struct stat st;
    if (lstat(f.path->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      say_error(std::string("the ") + f.what + " folder " + *f.path + " is not a folder\n");
      return -1;
    }
    *f.device = st.st_dev;
    *f.inode = st.st_ino;
  }
  if (!parse_search_path(search_path)) {
    say_error("the search path is not usable\n");
    return -1;
  }
  g.worker = own_folder() + "/" + kWorkerName;
  if (access(g.worker.c_str(), X_OK) != 0) {
    say_error("no " + g.worker + "\n");
    return -1;
  }
  std::string fonts;
  for (const std::string& folder : g.fonts) fonts += (fonts.empty() ? "" : ":") + folder;
  say(g.output, "ps-engine: library folder " + g.lib + ", fonts " + fonts + ", temporary space " + g.temp +
                    ", writes into " + (g.write_folder.empty() ? "(none)" : g.write_folder) + "\n");
  std::string why;
  g.landlock_abi = landlock_abi(&why);
  if (g.landlock_abi == 0)
    say_error("the kernel has no Landlock (" + why + "): the workers are not confined by the kernel\n");
  g.syscall_filter = syscall_filter_available(&why);
  if (!g.syscall_filter)
    say_error("the kernel has no system-call filter (" + why + "): the workers' system calls are not filtered\n");
  // A first, empty job shows that the interpreter starts (and its banner).
  if (!start_worker(4, 4, 1, true)) return -1;
  const int code = exchange(FRAME_EOF, nullptr, 0);
  end_worker();
  if (code != 0) {
    say_error("the interpreter did not start\n");
    return -1;
  }
  g.started = true;
  return 0;
}

__attribute__((visibility("default"))) int postscript_dll_input(const char* text, int length) {
  if (!g.started || !text || length < 0) return -1;
  if (!g.in_job) {
    int width = 0, height = 0, n = 0;
    if (!parse_page_request(text, length, &width, &height, &n)) {
      say_error("a job must start with its page request\n");
      return -1;
    }
    const int fit = ps_engine_fit_supersample(width, height, n);
    if (fit != n) {
      say(g.output, "ps-engine: supersampling " + std::to_string(n) + " lowered to " + std::to_string(fit) +
                        ": a " + std::to_string(width) + " x " + std::to_string(height) + " page may not pass " +
                        std::to_string(kPsEngineMaxPixels) + " pixels\n");
    }
    return start_worker(width, height, fit, false) ? 0 : -1;
  }
  for (int at = 0; at < length;) {
    const size_t n = (size_t)(length - at) < kPieceLimit ? (size_t)(length - at) : kPieceLimit;
    const int code = exchange(FRAME_DATA, text + at, n);
    if (code < 0) {
      end_worker();
      return code;
    }
    at += (int)n;
  }
  return 0;
}

__attribute__((visibility("default"))) int postscript_dll_eof(void) {
  if (!g.started || !g.in_job) return -1;
  const int code = exchange(FRAME_EOF, nullptr, 0);
  // The job's end is decided: from here an interrupt has nothing to stop
  // (the delivery is not the job's time).
  note_end_answered();
  const bool delivered = end_worker(code == 0);
  // Its text may have passed its limit in what was left in the pipe.
  if (g.output_passed) return kPsEngineOutputRefused;
  if (!delivered) return kPsEngineFilesRefused;
  return code < 0 ? code : 0;
}

__attribute__((visibility("default"))) int postscript_dll_interrupt(void) {
  return interrupt_worker();
}

__attribute__((visibility("default"))) int postscript_dll_restart(void) {
  end_worker();
  return 0;
}

__attribute__((visibility("default"))) int postscript_dll_finish(void) {
  end_worker();
  close_watch();
  g.started = false;
  return 0;
}

}  // extern "C"
