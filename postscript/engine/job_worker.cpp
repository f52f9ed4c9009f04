// A job's worker from the library's side: its start, with the hand-over of
// its confinement, and its end.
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
// system's font configuration, and the worker's home holds nothing.
//
// While the job runs, the library watches its limits itself (job_watch.h).
// At the job's end the worker is stopped and reaped, what it wrote last is
// read (channel_reading.h), the job's files are delivered when it ended
// well and within its limits as the library counts them, and its folder is
// removed (job_folder.h).
#include "postscript/engine/job_worker.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "postscript/engine/channel_reading.h"
#include "postscript/engine/engine_state.h"
#include "postscript/engine/font_maps.h"
#include "postscript/engine/job_folder.h"
#include "postscript/engine/job_watch.h"
#include "postscript/engine/kernel_confinement.h"
#include "postscript/engine/trusted_folders.h"

namespace psengine {
namespace {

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

}  // namespace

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
  if (!hold_worker(pid, &why)) {
    say_error("the worker cannot be watched: " + why + "\n");
    stop_worker();
    close(pair[0]);
    close(output[0]);
    remove_job_folder();
    return false;
  }
  g.channel = pair[0];
  g.worker_output = output[0];
  g.worker_line.clear();
  g.output_bytes = 0;
  g.output_passed = false;
  g.width = width;
  g.height = height;
  g.bands_allowed = false;
  g.startup_run = banner;
  g.in_job = true;
  return true;
}

bool end_worker(bool ended_well) {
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

}  // namespace psengine
