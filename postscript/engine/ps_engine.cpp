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
// The interpreter runs what it finds in its library folder before its safe
// mode is on, and reads fonts as programs: at every worker's start each
// folder of the search path but %temp% (missing ones aside), from the root
// down, and everything in it must be root's or this user's and writable by
// no one else, sticky or not (open_trusted_tree). A folder that is not
// fails the job with one line naming what was refused, and the worker never
// starts. The worker reaches its folders only through descriptors it
// inherits, so that nothing done to a folder above them after the check
// leads it elsewhere; the files the library folder's font maps name are
// checked the same way (check_font_maps).
//
// Where the kernel has Landlock, the library makes its rules for every
// worker, which puts itself under them before the interpreter starts: it
// reads only the system's folders the interpreter needs (kSystemFolders),
// the search path's folders, what links in them lead to and the files the
// font maps name, and writes only in its job's folder, so that whatever
// library inside it opens a file stays there too. Without Landlock, one
// line at start-up says so. Where the kernel filters system calls, every
// worker also puts itself under the filter of syscall_filter.h, with or
// without Landlock: it changes no file's metadata, starts no process or
// program and makes no socket, whatever it calls; without the filter, one
// line at start-up says so. Either way the interpreter never asks the
// system's font configuration, the worker's home holds nothing, and what
// the worker writes to its standard output and error reaches the error
// callback as the job's lines, never the service's log directly. All of a
// job's text is marked as the job's (kPsEngineJobMark) and counted against
// the output limit: past it the job is stopped, so that a job that prints
// without end costs the caller one limit's worth of reading.
#include "postscript/engine/ps_engine.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "postscript/engine/engine_channel.h"
#include "postscript/engine/folder_names.h"
#include "postscript/engine/font_maps.h"
#include "postscript/engine/job_files.h"
#include "postscript/engine/kernel_confinement.h"
#include "postscript/engine/syscall_filter.h"
#include "postscript/engine/trusted_folders.h"

namespace {

using namespace psengine;

constexpr const char* kWorkerName = "ps-engine-worker";
constexpr uint64_t kDefaultMemory = uint64_t(1536) << 20;
constexpr uint32_t kDefaultCpu = 46;
constexpr uint64_t kDefaultFileBytes = uint64_t(1) << 30;
constexpr uint64_t kDefaultWriteBytes = uint64_t(2) << 30;
constexpr uint32_t kDefaultNames = 1024;
constexpr uint64_t kDefaultFolderBytes = uint64_t(16) << 30;
constexpr uint64_t kDefaultOutputBytes = uint64_t(64) << 20;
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
  std::string lib, temp, write_folder;
  std::vector<std::string> fonts;      // %font%, in its order
  std::string resource, default_folder;  // checked, not read
  uint64_t memory = kDefaultMemory;
  uint32_t cpu = kDefaultCpu;
  uint64_t file_bytes = kDefaultFileBytes, write_bytes = kDefaultWriteBytes;
  uint32_t names = kDefaultNames;
  dev_t write_device = 0;  // write_folder as it was at start-up
  ino_t write_inode = 0;
  std::string output_folder;  // counted with write_folder against folder_bytes
  dev_t output_device = 0;    // output_folder as it was at start-up
  ino_t output_inode = 0;
  uint64_t folder_bytes = kDefaultFolderBytes;
  PsFolderBytesCallback count_folder_bytes = nullptr;  // else both folders are read
  uint64_t output_limit = kDefaultOutputBytes;
  int landlock_abi = 0;  // the kernel's revision of its rules; 0: the workers are not confined by it
  bool syscall_filter = false;  // the kernel filters system calls: the workers are under the filter

  // The job in hand.
  bool in_job = false;
  int channel = -1;
  int job_base = -1;      // the folder its folder lies in
  std::string job_name;  // its folder's name there
  int job_dir = -1;      // its folder, also its TMPDIR
  int job_files = -1;    // "files" in it, where it writes (-1: it writes nothing)
  int worker_output = -1;   // the worker's standard output and error, read here
  std::string worker_line;  // the last line of it, not ended yet
  uint64_t output_bytes = 0;   // the job's text so far, against output_limit
  bool output_passed = false;  // it has passed the limit: the job is stopped, its text no longer passed on
  int width = 0, height = 0;
  bool bands_allowed = false;  // the last raster header was the job's page
  std::vector<unsigned char> band;
};

Engine g;
// Guards g_pid and g_answered: interrupt may come from any thread. The pid
// stays valid (a zombie at worst) until the job thread has cleared it
// under the lock.
std::mutex g_pid_lock;
pid_t g_pid = 0;
bool g_answered = false;  // the worker has answered the job's end

// The worker `pid` has started (a process group of its own, led by it):
// from now on an interrupt stops it.
void hold_worker(pid_t pid) {
  std::lock_guard<std::mutex> lock(g_pid_lock);
  g_pid = pid;
  g_answered = false;
}

// The worker has answered the job's end: from here an interrupt has nothing
// to stop.
void note_end_answered() {
  std::lock_guard<std::mutex> lock(g_pid_lock);
  g_answered = true;
}

// Stops the worker's process group when there is a worker and it has not
// answered the job's end yet: 1; else 0. Any thread may call it.
int interrupt_worker() {
  std::lock_guard<std::mutex> lock(g_pid_lock);
  if (g_pid <= 0 || g_answered) return 0;
  kill(-g_pid, SIGKILL);
  return 1;
}

// Stops the worker's process group and reaps the worker, which the library
// holds no more afterwards; nothing when it holds none.
void stop_worker() {
  pid_t pid;
  {
    std::lock_guard<std::mutex> lock(g_pid_lock);
    pid = g_pid;
    if (pid > 0) kill(-pid, SIGKILL);
  }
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
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

void say(PsTextCallback to, const std::string& text) {
  if (to) to(text.c_str(), (int)text.size());
}
void say_error(const std::string& text) { say(g.error, "ps-engine: " + text); }

// The limits on a job's files that the engine was given.
JobLimits job_limits() {
  JobLimits limits;
  limits.file_bytes = g.file_bytes;
  limits.write_bytes = g.write_bytes;
  limits.names = g.names;
  return limits;
}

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

// Passes on a piece of the job's text, marked as the job's.
void say_job_text(PsTextCallback to, const char* text, size_t n) {
  if (!g.output_passed) say(to, kPsEngineJobMark + std::string(text, n));
}

// ---- Folders -------------------------------------------------------------

// The folders of the search path for one worker, checked: the library
// folder and the font folders open (O_PATH; -1 where missing).
struct SearchFolders {
  int lib = -1;
  std::vector<int> fonts;
  SearchFolders() = default;
  SearchFolders(const SearchFolders&) = delete;
  SearchFolders& operator=(const SearchFolders&) = delete;
  ~SearchFolders() {
    if (lib >= 0) close(lib);
    for (int fd : fonts) {
      if (fd >= 0) close(fd);
    }
  }
};

// Opens and checks the search path's folders (open_trusted_tree), %resource%
// and %default% too (then closed), and the files the library folder's font
// maps name (check_font_maps). A missing folder is left out: nothing is
// read from it, and no one else can make it. What links in the library and
// font folders lead to is allowed by `rules` (when made). False at the
// first refusal, said in one line.
bool open_search_folders(SearchFolders* out, KernelRules* rules) {
  const auto refuse = [](const std::string& path, const std::string& what, const std::string& why) {
    say_error("the search path's folder " + path + " is refused: " + what + why + "\n");
    return false;
  };
  const std::function<bool(int)> allow = [rules](int fd) { return rules->allow_reading(fd); };
  const auto open_one = [&](const std::string& path, int* fd, bool read) {
    *fd = -1;
    if (path.empty()) return true;
    bool missing = false;
    std::string refused, why;
    *fd = open_trusted_tree(path, &missing, &refused, &why, read && rules->fd() >= 0 ? allow : nullptr);
    if (*fd >= 0 || missing) return true;
    // What lies in the folder is named from it, so that the line stays short.
    std::string what = refused == path ? "" : refused + ": ";
    if (refused.compare(0, path.size() + 1, path + "/") == 0) what.erase(0, path.size() + 1);
    return refuse(path, what, why);
  };
  if (!open_one(g.lib, &out->lib, true)) return false;
  std::string map, why;
  if (out->lib >= 0 && !check_font_maps(out->lib, rules->fd() >= 0 ? allow : nullptr, &map, &why))
    return refuse(g.lib, map + ": ", why);
  for (const std::string& folder : g.fonts) {
    int fd = -1;
    if (!open_one(folder, &fd, true)) return false;
    out->fonts.push_back(fd);
  }
  for (const std::string* folder : {&g.resource, &g.default_folder}) {
    int fd = -1;
    if (!open_one(*folder, &fd, false)) return false;
    if (fd >= 0) close(fd);
  }
  return true;
}

// The system's folders a worker may read besides the search path's: the
// libraries, the interpreter's own resources and start-up files, and what
// these lead to (the fonts and colour profiles they link to, its CMaps and
// the system's font maps, which name fonts below /usr/share/fonts, and the
// CMap files those link to). Nothing below /usr/local, where a group may
// write.
const char* const kSystemFolders[] = {"/usr/lib", "/lib", "/usr/share/ghostscript", "/usr/share/fonts",
                                      "/usr/share/color/icc", "/var/lib/ghostscript", "/usr/share/poppler/cMap"};

// Allows the worker to read the system's folders and the search path's,
// and to write in the job's folder (its TMPDIR, "files" in it); false
// (*why) when the kernel refuses a rule. A system folder not there is left
// out.
bool allow_worker(const SearchFolders& search, KernelRules* rules, std::string* why) {
  bool allowed = true;
  for (const char* path : kSystemFolders) {
    const int fd = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    allowed = allowed && rules->allow_reading(fd);
    close(fd);
  }
  allowed = allowed && (search.lib < 0 || rules->allow_reading(search.lib));
  for (int fd : search.fonts) allowed = allowed && (fd < 0 || rules->allow_reading(fd));
  allowed = allowed && rules->allow_writing(g.job_dir);
  if (!allowed) *why = std::string("landlock_add_rule: ") + strerror(errno);
  return allowed;
}

// Makes a new folder "psjob-XXXXXX" of this user alone in `base` and opens
// it; -1 (errno set) when it cannot.
int make_job_dir(int base, std::string* name) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char r[6];
    if (getrandom(r, sizeof r, 0) != (ssize_t)sizeof r) return -1;
    *name = "psjob-";
    for (unsigned char c : r) *name += kLetters[c % 62];
    if (mkdirat(base, name->c_str(), 0700) == 0) {
      const int fd = openat(base, name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      struct stat st;
      if (fd >= 0 && fstat(fd, &st) == 0 && st.st_uid == geteuid() && fchmod(fd, 0700) == 0) return fd;
      const int e = errno;
      if (fd >= 0) close(fd);
      unlinkat(base, name->c_str(), AT_REMOVEDIR);
      errno = e ? e : EPERM;
      return -1;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Removes the contents of the open folder `dir` and closes it, never
// following a link.
void empty_folder(int dir) {
  std::vector<std::string> names;
  folder_names(dir, &names);
  for (const std::string& name : names) {
    if (unlinkat(dir, name.c_str(), 0) == 0) continue;
    const int sub = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    empty_folder(sub);
    unlinkat(dir, name.c_str(), AT_REMOVEDIR);
  }
  close(dir);
}

// Removes the job's folder, through the descriptors it was made with.
void remove_job_folder() {
  if (g.job_files >= 0) close(g.job_files);
  g.job_files = -1;
  if (g.job_dir >= 0) empty_folder(g.job_dir);
  g.job_dir = -1;
  if (g.job_base >= 0) {
    unlinkat(g.job_base, g.job_name.c_str(), AT_REMOVEDIR);
    close(g.job_base);
  }
  g.job_base = -1;
  g.job_name.clear();
}

// Makes the job's folder, and "files" in it when the job may write, in the
// first place that open_trusted_folder lets through (sticky folders
// allowed): %temp%, else TMPDIR, else /tmp. A place refused or missing on
// the way is named in one line with the place taken; when none passes, the
// job cannot start (one line names each).
bool make_job_folder() {
  std::vector<std::string> places;
  if (!g.temp.empty()) places.push_back(g.temp);
  const char* tmpdir = getenv("TMPDIR");
  if (tmpdir && *tmpdir) places.push_back(tmpdir);
  places.push_back("/tmp");
  std::string refused_places, missing_places;
  const auto passed_over = [&] {
    return refused_places + (refused_places.empty() || missing_places.empty() ? "" : "; ") + missing_places;
  };
  for (const std::string& place : places) {
    bool missing = false;
    std::string refused, why;
    const int base = open_trusted_folder(place, StickyFolders::kAllowed, &missing, &refused, &why);
    std::string* notes = missing ? &missing_places : &refused_places;
    if (base >= 0) {
      std::string name;
      const int dir = make_job_dir(base, &name);
      int files = -1;
      if (dir >= 0 && !g.write_folder.empty()) {
        files = mkdirat(dir, "files", 0700) == 0
                    ? openat(dir, "files", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                    : -1;
        if (files < 0) {
          why = strerror(errno);
          empty_folder(dup(dir));
          close(dir);
          unlinkat(base, name.c_str(), AT_REMOVEDIR);
        }
      }
      if (dir >= 0 && (files >= 0 || g.write_folder.empty())) {
        g.job_base = base;
        g.job_name = name;
        g.job_dir = dir;
        g.job_files = files;
        if (!refused_places.empty() || !missing_places.empty())
          say_error("the job's folder is made in " + place + ", since " + passed_over() + "\n");
        return true;
      }
      if (dir < 0) why = strerror(errno);
      close(base);
      refused = place;
      why = "cannot make the job's folder in it: " + why;
      notes = &refused_places;
    }
    *notes += (notes->empty() ? "" : "; ") + refused + ": " + why;
  }
  say_error("no place for the job's folder: " + passed_over() + "\n");
  return false;
}

// Copies `size` bytes of the open file `from` into a new unnamed file of
// the folder `to` (0640); its descriptor, or -1 (*why says why), when it
// cannot. Until it is named, a kill leaves nothing of it behind.
int copy_unnamed(int from, uint64_t size, int to, std::string* why) {
  const int out = openat(to, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0640);
  if (out < 0) {
    *why = std::string("cannot make an unnamed file there: ") + strerror(errno);
    return -1;
  }
  bool ok = fchmod(out, 0640) == 0;
  std::vector<char> buffer(1 << 20);
  for (uint64_t done = 0; ok && done < size;) {
    const size_t want = size - done < buffer.size() ? (size_t)(size - done) : buffer.size();
    const ssize_t n = read(from, buffer.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;  // shorter than its size
    ok = n > 0;
    for (ssize_t put = 0; ok && put < n;) {
      const ssize_t w = write(out, buffer.data() + put, (size_t)(n - put));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) put += w;
    }
    if (ok) done += (uint64_t)n;
  }
  if (!ok) {
    *why = strerror(errno ? errno : EIO);
    close(out);
    return -1;
  }
  return out;
}

// Gives the unnamed file `fd` the name `name` in the folder `to`, never in
// place of anything already there. False (errno set) when it cannot.
bool name_file(int fd, int to, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), to, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Whether `adding` bytes more keep this user's files in the write folder
// (open at `to`) and the output folder within the folder limit; else false
// and *why says why. The job thread is the only writer of this user's
// files there, so what is counted now is what the folders hold when the
// files are named. The caller's count, where it gives one, stands for both
// folders.
bool within_folder_limit(int to, uint64_t adding, std::string* why) {
  const auto n = [](uint64_t v) { return std::to_string((unsigned long long)v); };
  // The folders in words, not paths: the service keeps the first 259
  // characters of a line, and long paths would push the sizes out.
  const std::string folders = g.output_folder.empty() ? "the write folder" : "the write and output folders";
  uint64_t held = 0;
  bool counted = false;
  if (g.count_folder_bytes) {
    counted = g.count_folder_bytes(&held) == 0;
  } else {
    int out = -1;
    if (!g.output_folder.empty()) {
      out = open_folder_as_at_start(g.output_folder, g.output_device, g.output_inode);
      if (out < 0) {
        *why =
            "the job's files are not delivered: " + g.output_folder + " is not the folder the engine started with";
        return false;
      }
    }
    counted = own_file_bytes(to, out, &held);
    if (out >= 0) close(out);
  }
  if (!counted) {
    *why = "the job's files are not delivered: the service's files in " + folders + " cannot be counted";
    return false;
  }
  if (held + adding > g.folder_bytes) {
    *why = "the job's files (" + n(adding) + " bytes) are not delivered: with them the service's files in " +
           folders + " would hold " + n(held + adding) + " bytes, more than the folder limit of " +
           n(g.folder_bytes) + " bytes";
    return false;
  }
  return true;
}

// After a job that ended well: its regular files go into the write folder,
// each whole or not at all. Nothing goes when the job's files pass a limit,
// they would take this user's files in the write and output folders past
// the folder limit, the write folder is not the one the engine started
// with, or a file cannot be written there; a name already there is left as
// it is and the job's file dropped. False (said) when the job's files were
// refused or not all delivered.
bool deliver_files() {
  const int to = open_folder_as_at_start(g.write_folder, g.write_device, g.write_inode);
  if (to < 0) {
    say_error("the job's files are not delivered: " + g.write_folder +
              " is not the folder the engine started with\n");
    return false;
  }
  JobFiles files;
  const JobLimits limits = job_limits();
  const bool counted = add_job_files(g.job_dir, &files) && add_job_files(g.job_files, &files);
  const std::string passed = counted ? passed_limit(files, 0, limits) : "the job's folder cannot be read";
  std::vector<std::string> names;
  if (!passed.empty() || !folder_names(g.job_files, &names)) {
    close(to);
    say_error((passed.empty() ? std::string("the job's folder cannot be read") : passed) +
              ": its files are not delivered\n");
    return false;
  }
  std::sort(names.begin(), names.end());
  if (names.size() > kMaxDeliveredFiles) {
    say_error("the job left " + std::to_string(names.size()) + " names: only the first " +
              std::to_string(kMaxDeliveredFiles) + " are put into " + g.write_folder + "\n");
    names.resize(kMaxDeliveredFiles);
  }
  // The regular files among them, open, and what they hold: counted against
  // the folder limit before any is copied.
  struct Delivered {
    std::string name;
    int from = -1;
    uint64_t size = 0;
    int out = -1;  // the unnamed copy
  };
  std::vector<Delivered> delivered;
  uint64_t adding = 0;
  for (const std::string& name : names) {
    const int fd = openat(g.job_files, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      delivered.push_back({name, fd, (uint64_t)st.st_size, -1});
      adding += (uint64_t)st.st_size;
    } else {
      close(fd);
    }
  }
  std::string why;
  bool ok = delivered.empty() || within_folder_limit(to, adding, &why);
  if (!ok) say_error(why + "\n");
  // Every file is written first, then they are named: a failure on the way
  // names none.
  for (Delivered& d : delivered) {
    if (!ok) break;
    d.out = copy_unnamed(d.from, d.size, to, &why);
    close(d.from);
    d.from = -1;
    if (d.out < 0) {
      say_error("the job's files are not delivered: " + d.name + " cannot be written into " + g.write_folder +
                ": " + why + "\n");
      ok = false;
    }
  }
  for (const Delivered& d : delivered) {
    if (d.from >= 0) close(d.from);
    if (d.out < 0) continue;
    if (ok && !name_file(d.out, to, d.name)) {
      if (errno == EEXIST) {
        say_error("the job's file " + d.name + " is not put into " + g.write_folder + ": the name is taken\n");
      } else {
        say_error("the job's file " + d.name + " is not put into " + g.write_folder + ": " + strerror(errno) +
                  "\n");
        ok = false;
      }
    }
    close(d.out);
  }
  close(to);
  return ok;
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

// ---- The worker's own output ---------------------------------------------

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

// Closes the pipe; the rest of a line is said.
void close_worker_output() {
  if (g.worker_output >= 0) close(g.worker_output);
  g.worker_output = -1;
  if (!g.worker_line.empty()) say_worker_line();
}

// Takes in what the pipe holds: one read, or (`all`) until it is empty, up
// to kWorkerOutputLeft bytes, or until the job's text passes its limit. At
// its end the pipe is closed.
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

// ---- The worker -----------------------------------------------------------

// Starts a worker for a width x height page at supersampling n; false, with
// a message, when it cannot start.
bool start_worker(int width, int height, int n, bool banner) {
  KernelRules rules;
  std::string why;
  if (g.landlock_abi > 0 && !rules.make(g.landlock_abi, &why)) {
    say_error("the worker cannot be confined: " + why + "\n");
    return false;
  }
  SearchFolders search;
  if (!open_search_folders(&search, &rules)) return false;
  if (!make_job_folder()) return false;
  if (rules.fd() >= 0 && !allow_worker(search, &rules, &why)) {
    say_error("the worker cannot be confined: " + why + "\n");
    remove_job_folder();
    return false;
  }
  int pair[2], output[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    say_error(std::string("socketpair: ") + strerror(errno) + "\n");
    remove_job_folder();
    return false;
  }
  if (pipe2(output, O_CLOEXEC) != 0 || fcntl(output[0], F_SETFL, O_NONBLOCK) != 0) {
    say_error(std::string("pipe: ") + strerror(errno) + "\n");
    close(pair[0]);
    close(pair[1]);
    remove_job_folder();
    return false;
  }
  // The worker's ends above the numbers it gets them at, so that moving
  // them there clears close-on-exec. Its folders reach it as descriptors
  // (4: where it writes, 5: its TMPDIR, 6 on: the library folder, then the
  // font folders), named /proc/self/fd/N: nothing done to a folder above
  // them can lead it elsewhere. The kernel's rules come after them.
  const int above = 16 + (int)search.fonts.size();
  const int child = fcntl(pair[1], F_DUPFD_CLOEXEC, above);
  close(pair[1]);
  const int files = g.job_files >= 0 ? fcntl(g.job_files, F_DUPFD_CLOEXEC, above) : -1;
  const int temp = fcntl(g.job_dir, F_DUPFD_CLOEXEC, above);
  const int text = fcntl(output[1], F_DUPFD_CLOEXEC, above);  // its standard output and error
  close(output[1]);
  const int kernel_rules = rules.fd() >= 0 ? fcntl(rules.fd(), F_DUPFD_CLOEXEC, above) : -1;
  bool have_fds = child >= 0 && temp >= 0 && text >= 0 && (files >= 0 || g.job_files < 0) &&
                  (kernel_rules >= 0 || rules.fd() < 0);
  // The search path's folders that are there, and where the worker gets them.
  std::vector<std::pair<int, int>> folders;
  std::string lib, fonts;
  int next = 6;
  for (size_t i = 0; i <= search.fonts.size(); ++i) {
    const int fd = i == 0 ? search.lib : search.fonts[i - 1];
    if (fd < 0) continue;
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, above);
    have_fds = have_fds && copy >= 0;
    folders.push_back({copy, next});
    const std::string name = "/proc/self/fd/" + std::to_string(next++);
    if (i == 0) lib = name;
    else fonts += (fonts.empty() ? "" : ":") + name;
  }

  std::vector<std::string> args = {g.worker,
                                   "--channel", "3",
                                   "--width", std::to_string(width),
                                   "--height", std::to_string(height),
                                   "--supersample", std::to_string(n),
                                   "--memory", std::to_string(g.memory),
                                   "--cpu", std::to_string(g.cpu),
                                   "--file-bytes", std::to_string(g.file_bytes),
                                   "--write-bytes", std::to_string(g.write_bytes),
                                   "--names", std::to_string(g.names)};
  if (!lib.empty()) args.insert(args.end(), {"--lib", lib});
  if (!fonts.empty()) args.insert(args.end(), {"--fonts", fonts});
  if (files >= 0) args.insert(args.end(), {"--write", "/proc/self/fd/4", "--shared", g.write_folder});
  if (kernel_rules >= 0) args.insert(args.end(), {"--rules", std::to_string(next)});
  if (!g.syscall_filter) args.push_back("--unfiltered");
  if (banner) args.push_back("--banner");
  // A clean environment: nothing of the service's (no interpreter options),
  // and a home that holds nothing, which no one but root can make: no
  // library finds settings of a job's there.
  std::vector<std::string> env = {"TMPDIR=/proc/self/fd/5", "HOME=/nonexistent", "LC_ALL=C"};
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
  if (have_fds) {
    posix_spawn_file_actions_adddup2(&actions, text, 1);
    posix_spawn_file_actions_adddup2(&actions, text, 2);
    posix_spawn_file_actions_adddup2(&actions, child, 3);
    if (files >= 0) posix_spawn_file_actions_adddup2(&actions, files, 4);
    posix_spawn_file_actions_adddup2(&actions, temp, 5);
    for (const auto& f : folders) posix_spawn_file_actions_adddup2(&actions, f.first, f.second);
    if (kernel_rules >= 0) posix_spawn_file_actions_adddup2(&actions, kernel_rules, next);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, kernel_rules >= 0 ? next + 1 : next);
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
  const int rc = have_fds ? posix_spawn(&pid, g.worker.c_str(), &actions, &attr, argv.data(), envp.data()) : EMFILE;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  for (int fd : {child, files, temp, text, kernel_rules}) {
    if (fd >= 0) close(fd);
  }
  for (const auto& f : folders) {
    if (f.first >= 0) close(f.first);
  }
  if (rc != 0) {
    say_error("cannot start " + g.worker + ": " + strerror(rc) + "\n");
    close(pair[0]);
    close(output[0]);
    remove_job_folder();
    return false;
  }
  hold_worker(pid);
  g.channel = pair[0];
  g.worker_output = output[0];
  g.worker_line.clear();
  g.output_bytes = 0;
  g.output_passed = false;
  g.width = width;
  g.height = height;
  g.bands_allowed = false;
  g.in_job = true;
  return true;
}

// Ends the job in hand: the worker is stopped (it has nothing left to do, or
// the job failed), reaped, the job's files delivered when it ended well
// (and its text, the last of it read here, stayed within its limit), and
// its folder removed. False when its files were to be delivered and were
// refused or not all delivered.
bool end_worker(bool ended_well = false) {
  if (!g.in_job) return true;
  g.in_job = false;
  close(g.channel);
  g.channel = -1;
  stop_worker();
  // What its processes wrote before they ended is the job's.
  take_worker_output(true);
  close_worker_output();
  const bool delivered = !ended_well || g.output_passed || g.job_files < 0 || deliver_files();
  remove_job_folder();
  return delivered;
}

// Reads the worker's frames until it answers DONE; text and pages go to the
// callbacks on the way. The answer's code; kPsEngineFilesRefused when the
// worker reports a limit on the job's files passed, kPsEngineOutputRefused
// once the job's text has passed its limit; -1 when the worker is gone or
// broke the protocol.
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

// Sends a frame and reads the answer. A worker that has stopped itself (a
// limit) has left its last frames, why and its code, to be read.
int exchange(uint32_t type, const void* data, size_t n) {
  if (!send_frame(g.channel, type, data, n)) shutdown(g.channel, SHUT_WR);
  return await_done();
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
  g.started = false;
  return 0;
}

}  // extern "C"
