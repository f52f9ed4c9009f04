// libpsengine.so: the PostScript engine the raster service loads, over
// Ghostscript's library. Every job runs in a worker process of its own
// (ps-engine-worker, beside this library), started when the job's page
// request arrives and gone when the job ends, fails or is interrupted, so
// that nothing a job does outlives it or reaches the service's memory.
//
// What the search path gives: %lib% becomes the interpreter's first search
// folder (a Fontmap there adds font names to the interpreter's own map),
// %font% the font path, %temp% the folder under which every job gets a
// private folder (the system's temporary folder when %temp% is not a folder
// of this user that no one else may write into): its temporary files, and
// the files it writes, which go into the write folder after it (see
// PsEngineOptions). %resource% and %default% are not used.
#include "postscript/engine/ps_engine.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "postscript/engine/engine_channel.h"

namespace {

using namespace psengine;

constexpr const char* kWorkerName = "ps-engine-worker";
constexpr uint64_t kDefaultMemory = uint64_t(1536) << 20;
constexpr uint32_t kDefaultCpu = 46;
constexpr uint64_t kDefaultFileBytes = uint64_t(1) << 30;
constexpr uint64_t kDefaultWriteBytes = uint64_t(2) << 30;
constexpr size_t kPieceLimit = 65536;
// Files of one job put into the write folder at most (Typo's layout job
// leaves one); the rest are dropped.
constexpr size_t kMaxDeliveredFiles = 64;

struct Engine {
  PsTextCallback output = nullptr, error = nullptr;
  PsRasterHeaderCallback header = nullptr;
  PsRasterBitsCallback bits = nullptr;
  bool started = false;
  std::string worker;  // path of ps-engine-worker
  std::string lib, fonts, temp, write_folder;
  uint64_t memory = kDefaultMemory;
  uint32_t cpu = kDefaultCpu;
  uint64_t file_bytes = kDefaultFileBytes, write_bytes = kDefaultWriteBytes;
  dev_t write_device = 0;  // write_folder as it was at start-up
  ino_t write_inode = 0;

  // The job in hand.
  bool in_job = false;
  int channel = -1;
  std::string job_temp;  // its private temporary folder
  std::string job_files;  // the folder it writes into, inside job_temp
  int width = 0, height = 0;
  bool bands_allowed = false;  // the last raster header was the job's page
  std::vector<unsigned char> band;
};

Engine g;
// Guards g_pid: interrupt may come from any thread. The pid stays valid
// (a zombie at worst) until the job thread has cleared it under the lock.
std::mutex g_pid_lock;
pid_t g_pid = 0;

void say(PsTextCallback to, const std::string& text) {
  if (to) to(text.c_str(), (int)text.size());
}
void say_error(const std::string& text) { say(g.error, "ps-engine: " + text); }

// ---- Folders -------------------------------------------------------------

bool own_directory(const std::string& path) {
  struct stat st;
  return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & S_IWOTH) == 0;
}

// A folder in which no one else can rename or remove what this user makes:
// a real folder that only its owner (this user or root) may write into, or
// one with the sticky bit.
bool private_parent(const char* path) {
  struct stat st;
  if (!path || !*path || lstat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_mode & S_ISVTX) return true;
  return (st.st_uid == geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Removes the contents of the open folder `dir` and closes it, never
// following a link.
void empty_folder(int dir) {
  DIR* d = fdopendir(dir);
  if (!d) {
    close(dir);
    return;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
  }
  for (const std::string& name : names) {
    if (unlinkat(dirfd(d), name.c_str(), 0) == 0) continue;
    const int sub = openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    empty_folder(sub);
    unlinkat(dirfd(d), name.c_str(), AT_REMOVEDIR);
  }
  closedir(d);
}

void remove_folder(const std::string& path) {
  const int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return;
  empty_folder(dir);
  rmdir(path.c_str());
}

// Copies the open file `from` into a new file `name` of the folder `to`
// (made exclusively, never through a link, 0640). False, with nothing
// left at the name, when it cannot.
bool copy_into(int from, int to, const char* name, std::string* why) {
  const int out = openat(to, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (out < 0) {
    *why = errno == EEXIST ? "the name is taken" : strerror(errno);
    return false;
  }
  bool ok = fchmod(out, 0640) == 0;
  char buffer[65536];
  while (ok) {
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = write(out, buffer + done, (size_t)(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += w;
    }
  }
  if (!ok) *why = strerror(errno ? errno : EIO);
  struct stat mine, there;
  if (!ok && fstat(out, &mine) == 0 && fstatat(to, name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
      mine.st_dev == there.st_dev && mine.st_ino == there.st_ino)
    unlinkat(to, name, 0);  // only the file made here, not one put in its place
  if (close(out) != 0 && ok) {
    ok = false;
    *why = strerror(errno);
  }
  return ok;
}

// After a job that ended well: its regular files go into the write folder.
void deliver_files() {
  const int from = open(g.job_files.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const int to = open(g.write_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  DIR* d = nullptr;
  if (from >= 0 && to >= 0 && fstat(to, &st) == 0 && st.st_dev == g.write_device && st.st_ino == g.write_inode)
    d = fdopendir(dup(from));
  if (!d) {
    say_error("the job's files are dropped: " + g.write_folder + " is not the folder the engine started with\n");
  } else {
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    }
    closedir(d);
    if (names.size() > kMaxDeliveredFiles) {
      std::sort(names.begin(), names.end());
      say_error("the job left " + std::to_string(names.size()) + " names: only the first " +
                std::to_string(kMaxDeliveredFiles) + " are put into " + g.write_folder + "\n");
      names.resize(kMaxDeliveredFiles);
    }
    for (const std::string& name : names) {
      const int fd = openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      std::string why;
      if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !copy_into(fd, to, name.c_str(), &why))
        say_error("the job's file " + name + " is not put into " + g.write_folder + ": " + why + "\n");
      close(fd);
    }
  }
  if (from >= 0) close(from);
  if (to >= 0) close(to);
}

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
      g.fonts = value;
      for (char& c : g.fonts) {
        if (c == ',') c = ':';
      }
    } else if (key == "temp") {
      g.temp = value;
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

// ---- The worker -----------------------------------------------------------

// Starts a worker for a width x height page at supersampling n; false, with
// a message, when it cannot start.
bool start_worker(int width, int height, int n, bool banner) {
  char pattern[4096];
  // The job's folder must stay where it is made: its parent is one in which
  // no one else can move it away and put a link in its place.
  const char* base = own_directory(g.temp) && private_parent(g.temp.c_str()) ? g.temp.c_str()
                     : private_parent(getenv("TMPDIR"))                      ? getenv("TMPDIR")
                                                                             : "/tmp";
  if (snprintf(pattern, sizeof pattern, "%s/psjob-XXXXXX", base) >= (int)sizeof pattern || !mkdtemp(pattern)) {
    say_error(std::string("cannot make a temporary folder under ") + base + ": " + strerror(errno) + "\n");
    return false;
  }
  g.job_temp = pattern;
  g.job_files.clear();
  if (!g.write_folder.empty()) {
    g.job_files = g.job_temp + "/files";
    if (mkdir(g.job_files.c_str(), 0700) != 0) {
      say_error("cannot make " + g.job_files + ": " + strerror(errno) + "\n");
      remove_folder(g.job_temp);
      return false;
    }
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    say_error(std::string("socketpair: ") + strerror(errno) + "\n");
    remove_folder(g.job_temp);
    return false;
  }
  // The worker's end above 3, so that moving it to 3 clears close-on-exec.
  const int child = fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
  close(pair[1]);

  std::vector<std::string> args = {g.worker,
                                   "--channel", "3",
                                   "--width", std::to_string(width),
                                   "--height", std::to_string(height),
                                   "--supersample", std::to_string(n),
                                   "--memory", std::to_string(g.memory),
                                   "--cpu", std::to_string(g.cpu),
                                   "--file-bytes", std::to_string(g.file_bytes),
                                   "--write-bytes", std::to_string(g.write_bytes),
                                   "--lib", g.lib};
  if (!g.fonts.empty()) args.insert(args.end(), {"--fonts", g.fonts});
  if (!g.job_files.empty()) args.insert(args.end(), {"--write", g.job_files, "--shared", g.write_folder});
  if (banner) args.push_back("--banner");
  // A clean environment: nothing of the service's (no interpreter options).
  std::vector<std::string> env = {"TMPDIR=" + g.job_temp, "HOME=" + g.job_temp, "LC_ALL=C"};
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (child >= 0) posix_spawn_file_actions_adddup2(&actions, child, 3);
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  // Its own process group (a terminal's Ctrl-C does not reach it; an
  // interrupt ends the whole group), default signals, nothing blocked.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = child >= 0 ? posix_spawn(&pid, g.worker.c_str(), &actions, &attr, argv.data(), envp.data()) : EMFILE;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (child >= 0) close(child);
  if (rc != 0) {
    say_error("cannot start " + g.worker + ": " + strerror(rc) + "\n");
    close(pair[0]);
    remove_folder(g.job_temp);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(g_pid_lock);
    g_pid = pid;
  }
  g.channel = pair[0];
  g.width = width;
  g.height = height;
  g.bands_allowed = false;
  g.in_job = true;
  return true;
}

// Ends the job in hand: the worker is stopped (it has nothing left to do, or
// the job failed), reaped, the job's files delivered when it ended well,
// and its temporary folder removed. Returns the worker's wait status, or -1.
int end_worker(bool ended_well = false) {
  if (!g.in_job) return -1;
  g.in_job = false;
  close(g.channel);
  g.channel = -1;
  pid_t pid;
  {
    std::lock_guard<std::mutex> lock(g_pid_lock);
    pid = g_pid;
    if (pid > 0) kill(-pid, SIGKILL);
  }
  int status = -1;
  if (pid > 0) {
    // Wait without reaping, forget the pid, then reap: an interrupt never
    // signals a pid that may have been given to another process.
    siginfo_t info;
    while (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    {
      std::lock_guard<std::mutex> lock(g_pid_lock);
      g_pid = 0;
    }
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (ended_well && !g.job_files.empty()) deliver_files();
  remove_folder(g.job_temp);
  g.job_temp.clear();
  return status;
}

// Reads the worker's frames until it answers DONE; text and pages go to the
// callbacks on the way. The answer's code, or -1 when the worker is gone or
// broke the protocol.
int await_done() {
  for (;;) {
    FrameHead head;
    if (!read_frame_head(g.channel, &head)) return -1;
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
        char text[kMaxTextPayload + 1];
        if (!read_exact(g.channel, text, n)) return -1;
        text[n] = '\0';
        PsTextCallback to = head.type == FRAME_OUTPUT ? g.output : g.error;
        if (to) to(text, (int)n);
        break;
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

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int postscript_dll_callbacks(PsTextCallback output, PsTextCallback error,
                                                                     PsNoopCallback, PsNoopCallback,
                                                                     PsRasterHeaderCallback header,
                                                                     PsRasterBitsCallback bits) {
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
  g.write_folder.clear();
  if (options && options->size >= sizeof(PsEngineOptions)) {
    if (options->write_folder) g.write_folder = options->write_folder;
    if (options->memory_bytes) g.memory = options->memory_bytes;
    if (options->cpu_seconds) g.cpu = options->cpu_seconds;
    if (options->file_bytes) g.file_bytes = options->file_bytes;
    if (options->write_bytes) g.write_bytes = options->write_bytes;
  }
  while (g.write_folder.size() > 1 && g.write_folder.back() == '/') g.write_folder.pop_back();
  if (!g.write_folder.empty()) {
    struct stat st;
    if (lstat(g.write_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      say_error("the write folder " + g.write_folder + " is not a folder\n");
      return -1;
    }
    g.write_device = st.st_dev;
    g.write_inode = st.st_ino;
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
  say(g.output, "ps-engine: library folder " + g.lib + ", fonts " + g.fonts + ", temporary space " + g.temp +
                    ", writes into " + (g.write_folder.empty() ? "(none)" : g.write_folder) + "\n");
  // A first, empty job shows that the interpreter starts (and its banner).
  if (!start_worker(4, 4, 1, true)) return -1;
  const bool sent = send_frame(g.channel, FRAME_EOF, nullptr, 0);
  const int code = sent ? await_done() : -1;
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
    const int code = send_frame(g.channel, FRAME_DATA, text + at, n) ? await_done() : -1;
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
  const int code = send_frame(g.channel, FRAME_EOF, nullptr, 0) ? await_done() : -1;
  end_worker(code == 0);
  return code < 0 ? code : 0;
}

__attribute__((visibility("default"))) int postscript_dll_interrupt(void) {
  std::lock_guard<std::mutex> lock(g_pid_lock);
  if (g_pid > 0) kill(-g_pid, SIGKILL);
  return 0;
}

__attribute__((visibility("default"))) int postscript_dll_restart(void) {
  end_worker();
  return 0;
}

__attribute__((visibility("default"))) int postscript_dll_finish(void) {
  end_worker();
  g.started = false;
  return 0;
}

}  // extern "C"
