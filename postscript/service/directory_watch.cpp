#include "postscript/service/directory_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "framework/log.h"
#include "postscript/client/job_file.h"
#include "postscript/service/repeated_lines.h"

namespace psraster {

namespace {

typedef std::chrono::steady_clock Clock;

// Every watched folder (IN_MODIFY tells a file written from one that only
// got a name, see kSettle; IN_ATTRIB a subfolder whose mode or owner
// changed, which may make it one that is served, or no longer).
constexpr uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM |
                                   IN_ATTRIB | IN_EXCL_UNLINK | IN_ONLYDIR;
// The watched folder itself: also its own removal or move, and its own
// mode or owner changed.
constexpr uint32_t kRootEvents = kFolderEvents | IN_DELETE_SELF | IN_MOVE_SELF;
// The folder above it, for what happens at its name: while the watched
// folder is open its removal is not reported on its own watch (the system
// waits for the last descriptor), only here; and here a folder made,
// moved or changed at the name is seen while it is gone.
constexpr uint32_t kParentEvents = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;
// How often the path is looked at while the folder is gone, besides the
// changes of the folder above.
constexpr int kReturnCheckMs = 1000;

// A regular file made by open() is reported made (IN_CREATE), then, as it
// is written, modified (IN_MODIFY), and closed (IN_CLOSE_WRITE), which takes
// it. One given its name by link() or linkat() is reported made and nothing
// more, and of a file that a look through the folder finds nothing may have
// been reported. So a regular file reported made, or found by a look, waits
// in `pending`: a write through its name hands it over to its close;
// otherwise it is taken once no one has it open for writing, which a read
// lease tells where the service may take one (with CAP_LEASE, or on a file
// of its own), else once nothing was reported of it for kSettle; but not
// while it is empty (its writer may not have written yet) or has another
// name still (the job reader refuses a file of two links, and the other
// name may yet go). Such a file is looked at again after kFirstRecheck,
// then after twice as long each time; after kReadableWithin it is skipped
// and stays where it is. The files wait in the order they are due, so only
// those due are looked at, and a name left waiting costs a look now and
// then; one found waiting whose status has not changed for as long (after a
// restart, or by a look after missed changes) is skipped at once, and a
// look passes by a file of two names whose status is as old without noting
// it. Its opens (IN_OPEN) would tell a writer sooner, but the watch's own
// listing of each folder is an open reported twice, and a look through a
// tree of some thousand folders would run the system's queue over by
// itself.
constexpr auto kSettle = std::chrono::milliseconds(100);
constexpr auto kFirstRecheck = std::chrono::milliseconds(500);
constexpr auto kReadableWithin = std::chrono::seconds(100);
// Files waiting at most (each costs some 200 bytes). Past them a name
// waits for a later look through its folder, kFirstRecheck later, then
// after waits that double up to kOwedLookAtMost while names there still do
// not fit.
constexpr size_t kMostPending = 65536;
constexpr auto kOwedLookAtMost = std::chrono::seconds(10);
// Names whose lines were said kept for their removals' lines: a job's
// removal is normally reported before a handful more are taken.
constexpr size_t kSaidNamesKept = 64;
// Pending files looked at in one go at most, so that changes are read in
// between however many are due at once.
constexpr int kLooksAtOnce = 4096;
// A pending file due this long is looked at even while changes wait: a
// client that keeps the queue busy does not hold the others up for good.
constexpr auto kOverdue = std::chrono::milliseconds(500);

// The watched folder's name: none.
const std::string kNoName;

bool stop_requested(const DirectoryWatch& w) {
  pollfd p = {w.stop_fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

bool is_link_at(int dir, const char* name) {
  struct stat st;
  return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// A path for the log: a long one (as deep as the system allows) shows its
// start and its end.
std::string shown(const std::string& path) {
  constexpr size_t kPart = 120;
  return path.size() <= 3 * kPart ? path : path.substr(0, kPart) + "..." + path.substr(path.size() - kPart);
}

// The path of the watched folder `wd`: the directory's, then its names
// below, gathered from its parents (shorter than PATH_MAX, as nothing
// deeper is watched); empty for a watch not known.
std::string folder_path(const DirectoryWatch& w, int wd) {
  auto it = w.folders.find(wd);
  if (it == w.folders.end()) return std::string();
  std::string path(it->second.length, '/');
  size_t end = path.size();
  while (it != w.folders.end() && it->second.parent >= 0) {
    const std::string& name = *it->second.name;
    if (end < name.size() + 1) return std::string();
    end -= name.size();
    memcpy(&path[end], name.data(), name.size());
    --end;  // its '/'
    it = w.folders.find(it->second.parent);
  }
  if (it == w.folders.end() || end != w.directory.size()) return std::string();
  memcpy(&path[0], w.directory.data(), end);
  return path;
}

// The part of a path below the directory ("" for the directory itself).
std::string below(const DirectoryWatch& w, const std::string& path) {
  return path.size() > w.directory.size() ? path.substr(w.directory.size() + 1) : std::string();
}

// The folder `name` of the folder open at `dir`, never through a link: a
// descriptor good for the *at calls and for watching, or -1.
int open_subfolder(int dir, const char* name) {
  if (!*name || !strcmp(name, ".") || !strcmp(name, "..") || strchr(name, '/')) {
    errno = EINVAL;
    return -1;
  }
  return openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A folder below the input folder whose place holds a link by now (a
// repeated line).
void log_link(const std::string& folder, const std::string& skipped) {
  if (may_log_repeated(RepeatedLine::kNotWatched))
    log_printf(LOG_WARN, "\"%s\" in the input folder is a link now, not a folder: \"%s\" is skipped.\n",
               folder.c_str(), skipped.c_str());
}

// Opens `folder` below the watched folder ("" for itself) from the watched
// folder's descriptor, one name at a time; -1 when a part is missing, is
// not a folder or is a link (logged, with `skipped`, the name it was for).
int open_below(const DirectoryWatch& w, const std::string& folder, const std::string& skipped) {
  if (w.root_fd < 0) return -1;
  int fd = fcntl(w.root_fd, F_DUPFD_CLOEXEC, 0);
  for (size_t at = 0; fd >= 0 && at < folder.size();) {
    size_t end = folder.find('/', at);
    if (end == std::string::npos) end = folder.size();
    const std::string part = folder.substr(at, end - at);
    const int next = open_subfolder(fd, part.c_str());
    if (next < 0 && is_link_at(fd, part.c_str())) log_link(folder.substr(0, end), skipped);
    close(fd);
    fd = next;
    at = end + 1;
  }
  return fd;
}

bool is_folder(const struct stat& st, const WatchedFolder& f) {
  return st.st_dev == f.device && st.st_ino == f.inode;
}

// Opens the watched folder `wd` from the watched folder's descriptor as
// open_below does, and only when it is the very folder the watch is on:
// -1 otherwise (it went, and word of that is on its way).
int open_watched(const DirectoryWatch& w, int wd, const std::string& skipped) {
  const auto it = w.folders.find(wd);
  if (it == w.folders.end()) return -1;
  const std::string path = folder_path(w, wd);
  if (path.empty()) return -1;
  const int fd = open_below(w, below(w, path), skipped);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !is_folder(st, it->second))) {
    close(fd);
    return -1;
  }
  return fd;
}

// Watches the folder open at `fd`: its path through the descriptor names
// that very folder, whatever has happened to its name since.
int watch_descriptor(const DirectoryWatch& w, int fd, uint32_t mask) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return inotify_add_watch(w.notify_fd, path, mask);
}

typedef std::unordered_map<std::string, PendingFile>::iterator Pending;

// The pending file `name` of the watched folder `wd`, or null.
PendingFile* find_pending(DirectoryWatch* w, int wd, const std::string& name) {
  const auto folder = w->folders.find(wd);
  if (folder == w->folders.end()) return nullptr;
  const auto it = folder->second.pending.find(name);
  return it == folder->second.pending.end() ? nullptr : &it->second;
}

// Every pending file is in one of the orders of looks, once.
size_t pending_count(const DirectoryWatch& w) { return w.due[0].size() + w.due[1].size(); }

// Puts the pending file `it` of the folder `wd` in the order of looks at
// `next`.
void schedule(DirectoryWatch* w, int wd, Pending it, Clock::time_point next, const timespec& modified) {
  it->second.due = w->due[it->second.again].insert({next, modified, &it->first, wd}).first;
}

// Takes the pending file `it` out of the order of looks.
void unschedule(DirectoryWatch* w, Pending it) { w->due[it->second.again].erase(it->second.due); }

// The pending file due first, or null.
const DueFile* first_due(const DirectoryWatch& w) {
  const DueFile* first = nullptr;
  for (const std::set<DueFile>& lane : w.due) {
    if (!lane.empty() && (!first || lane.begin()->next < first->next)) first = &*lane.begin();
  }
  return first;
}

// The folder `wd` is owed a look for names that did not fit in the pending
// list: due kFirstRecheck from now, or at the look owed already.
void owe_look(DirectoryWatch* w, int wd) {
  w->owed.insert(wd);
  if (w->owed_at == Clock::time_point()) {
    if (w->owed_wait == Clock::duration()) w->owed_wait = kFirstRecheck;
    w->owed_at = Clock::now() + w->owed_wait;
  }
}

// Makes room for a file that can be taken: forgets a pending file that
// waits, owing its folder a look. It is the one due last of those looked
// at before (it has waited longest), else the one due last of the others
// if it waits (a file of two names, or empty). False when there is none.
bool put_off_one(DirectoryWatch* w) {
  for (int again = 1; again >= 0; --again) {
    if (w->due[again].empty()) continue;
    const DueFile last = *w->due[again].rbegin();
    const auto folder = w->folders.find(last.folder);
    const auto it = folder->second.pending.find(*last.name);
    if (!it->second.waits) continue;
    unschedule(w, it);
    folder->second.pending.erase(it);
    owe_look(w, last.folder);
    return true;
  }
  return false;
}

// Notes the file `name` of the watched folder `wd`, of status `st`, as
// pending, first looked at `after` from `now`; a file noted already keeps
// its place (and is noted as found by the look in hand). Past kMostPending
// a file that can be taken at once (one name, something written) puts off
// one that waits; otherwise it is not noted, and its folder is owed a
// later look (a repeated line).
void note_pending(DirectoryWatch* w, int wd, const std::string& name, const struct stat& st, Clock::time_point now,
                  Clock::duration after) {
  const auto folder = w->folders.find(wd);
  if (folder == w->folders.end()) return;
  if (PendingFile* known = find_pending(w, wd, name)) {
    known->seen = w->look;
    return;
  }
  const bool waits = st.st_nlink != 1 || st.st_size == 0;
  if (pending_count(*w) >= kMostPending && (waits || !put_off_one(w))) {
    owe_look(w, wd);
    if (may_log_repeated(RepeatedLine::kPastPendingBound))
      log_printf(LOG_WARN, "The input file \"%s\" waits for a later look: %zu files wait already.\n",
                 shown(below(*w, folder_path(*w, wd) + "/" + name)).c_str(), pending_count(*w));
    return;
  }
  const auto made = folder->second.pending.emplace(name, PendingFile()).first;
  made->second.since = now;
  made->second.wait = kFirstRecheck;
  made->second.seen = w->look;
  made->second.waits = waits;
  schedule(w, wd, made, now + after, st.st_mtim);
}

// Forgets the file `name` of the watched folder `wd`, if pending.
void forget_pending(DirectoryWatch* w, int wd, const std::string& name) {
  const auto folder = w->folders.find(wd);
  if (folder == w->folders.end()) return;
  const auto it = folder->second.pending.find(name);
  if (it == folder->second.pending.end()) return;
  unschedule(w, it);
  folder->second.pending.erase(it);
}

// Forgets the pending files of the folder `wd`.
void forget_pending_in(DirectoryWatch* w, int wd) {
  const auto folder = w->folders.find(wd);
  if (folder == w->folders.end()) return;
  for (auto it = folder->second.pending.begin(); it != folder->second.pending.end(); ++it) unschedule(w, it);
  folder->second.pending.clear();
}

void forget_all_pending(DirectoryWatch* w) {
  for (std::set<DueFile>& lane : w->due) lane.clear();
  for (auto& folder : w->folders) folder.second.pending.clear();
  w->owed.clear();
  w->owed_at = Clock::time_point();
  w->owed_wait = Clock::duration();
}

// True when the file of status `st` has not changed for kReadableWithin
// (its status change time: a write, a name made or gone, its mode or owner
// changed, its times set).
bool unchanged_for_long(const struct stat& st) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec - st.st_ctim.tv_sec >=
         std::chrono::duration_cast<std::chrono::seconds>(kReadableWithin).count() + (now.tv_nsec < st.st_ctim.tv_nsec);
}

// Whether this process may write into and search the folder `name` of the
// folder open at `dir` (empty: that folder itself), of status `st`. Where
// the folder is its own, or neither its group's bits nor the others' give
// both, its status tells no (an access list grants no one more than the
// group's bits: they are its mask); otherwise the system is asked, never
// through a link.
bool may_write_and_search(int dir, const char* name, const struct stat& st) {
  const uid_t me = geteuid();
  if (me != 0) {
    const bool own = st.st_uid == me;
    const mode_t m = st.st_mode;
    if (own ? (m & 0300) != 0300 : (m & 030) != 030 && (m & 03) != 03) return false;
  }
  const int flags = AT_EACCESS | (*name ? AT_SYMLINK_NOFOLLOW : AT_EMPTY_PATH);
  int denied = faccessat(dir, name, W_OK | X_OK, flags);
  if (denied != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A system that asks the question only of a path: the descriptor's.
    char path[64 + NAME_MAX];
    snprintf(path, sizeof path, "/proc/self/fd/%d%s%s", dir, *name ? "/" : "", name);
    denied = faccessat(AT_FDCWD, path, W_OK | X_OK, AT_EACCESS);
  }
  return denied == 0;
}

// Why the service may not remove a job from the folder `name` of the folder
// open at `dir` (empty: that folder itself), of status `st`, or null when
// it may: it must be able to write into and search it, and a sticky folder
// must be its own (or the service root).
const char* why_not_served(int dir, const char* name, const struct stat& st) {
  if (!may_write_and_search(dir, name, st)) return "the service may not write into it";
  if ((st.st_mode & S_ISVTX) && st.st_uid != geteuid() && geteuid() != 0) return "it is another user's sticky folder";
  return nullptr;
}

// Logs that the watched folder `wd` is not served, or its folder `name`
// when given, and `why` (a repeated line).
void log_not_served(const DirectoryWatch& w, int wd, const char* name, const char* why) {
  if (!may_log_repeated(RepeatedLine::kNotServed)) return;
  if (wd == w.root_wd && !name) {
    log_printf(LOG_WARN, "The input folder \"%s\" is not served: %s, so its jobs could not be removed.\n",
               shown(w.directory).c_str(), why);
    return;
  }
  const std::string folder = below(w, folder_path(w, wd) + (name ? std::string("/") + name : std::string()));
  log_printf(LOG_WARN, "The folder \"%s\" in the input folder is not served: %s, so its jobs could not be removed.\n",
             shown(folder).c_str(), why);
}

// Whether the jobs of the watched folder `wd`, open at `fd`, are served: a
// job the service could not remove would be served again at every look
// and every start. A folder not served is logged (a repeated line).
bool served(const DirectoryWatch& w, int wd, int fd) {
  struct stat st;
  const char* why = fstat(fd, &st) != 0 ? strerror(errno) : why_not_served(fd, "", st);
  if (!why) return true;
  log_not_served(w, wd, nullptr, why);
  return false;
}

// Whether the folder `name` of the watched folder `parent`, open at `dir`,
// of status `st`, is served; one that is not is logged (a repeated line).
bool served_at(const DirectoryWatch& w, int parent, int dir, const char* name, const struct stat& st) {
  const char* why = why_not_served(dir, name, st);
  if (!why) return true;
  log_not_served(w, parent, name, why);
  return false;
}

// Whether the path of the file `name` of the watched folder `wd` fits in
// PATH_MAX with its end. One that does not is refused as a file that cannot
// be opened, and stays (a repeated line).
bool file_path_fits(const DirectoryWatch& w, int wd, const std::string& name) {
  const auto it = w.folders.find(wd);
  if (it != w.folders.end() && it->second.length + 1 + name.size() < PATH_MAX) return true;
  if (it != w.folders.end() && may_log_repeated(RepeatedLine::kPastPathBound)) {
    log_printf(LOG_ERROR, "Failed to open input file: \"%s\".\n", shown(folder_path(w, wd) + "/" + name).c_str());
    log_printf_continue("%s\n", strerror(ENAMETOOLONG));
  }
  return false;
}

// Who has the file `name` of the folder open at `dir` open for writing, as
// far as a read lease tells: one is refused while anyone does. Taking it
// needs CAP_LEASE, or a file of the service's own; where it cannot be
// taken, nothing is known. The lease is let go at once.
enum class Writers { kNone, kSome, kUnknown };
Writers writers_of(int dir, const char* name) {
  // Not waiting: where a client holds a lease of its own, the open fails.
  const int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == EWOULDBLOCK ? Writers::kSome : Writers::kUnknown;
  Writers writers = Writers::kUnknown;
  if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    writers = Writers::kNone;
    fcntl(fd, F_SETLEASE, F_UNLCK);
  } else if (errno == EAGAIN) {
    writers = Writers::kSome;
  }
  close(fd);
  return writers;
}

// Stops watching the folder `wd` and everything below it: each folder once,
// from the bottom up, however deep.
void drop_folder(DirectoryWatch* w, int wd) {
  if (!w->folders.count(wd)) return;
  int at = wd;
  for (;;) {
    const auto it = w->folders.find(at);
    WatchedFolder& f = it->second;
    if (!f.children.empty()) {
      const auto child = f.children.begin();
      if (w->folders.count(child->second)) {
        at = child->second;
      } else {
        f.children.erase(child);
      }
      continue;
    }
    const int parent = f.parent;
    inotify_rm_watch(w->notify_fd, at);
    forget_pending_in(w, at);
    w->owed.erase(at);
    const auto up = parent >= 0 ? w->folders.find(parent) : w->folders.end();
    if (up != w->folders.end()) {
      const auto entry = up->second.children.find(*f.name);
      if (entry != up->second.children.end() && entry->second == at) up->second.children.erase(entry);
    }
    w->folders.erase(it);
    if (at == wd || up == w->folders.end()) return;
    at = parent;
  }
}

// True when the folder `wd` is `folder` or one of the folders above it.
bool holds(const DirectoryWatch& w, int wd, int folder) {
  for (auto it = w.folders.find(folder); it != w.folders.end(); it = w.folders.find(it->second.parent)) {
    if (it->first == wd) return true;
  }
  return false;
}

// True when the path of the folder `name` of the watched folder `parent`
// fits in PATH_MAX with its end; the first that does not is logged.
bool fits(DirectoryWatch* w, int parent, const char* name) {
  const auto up = w->folders.find(parent);
  if (up != w->folders.end() && up->second.length + 1 + strlen(name) < PATH_MAX) return true;
  if (up != w->folders.end() && !w->said_too_deep) {
    w->said_too_deep = true;
    log_printf(LOG_WARN,
               "The folder \"%s\" in the input folder is not watched, nor anything below it: its path does not "
               "fit in the system's limit of %d bytes (PATH_MAX). Folders as deep are not logged again.\n",
               shown(folder_path(*w, parent) + "/" + name).c_str(), PATH_MAX);
  }
  return false;
}

// Watches the folder `name` of the watched folder `parent`, open at `dir`,
// and notes it as its child (a folder watched already keeps its watch when
// it is known at this very name; one known elsewhere, whose move went
// unreported, is watched afresh). Its watch, or -1: a link (logged), a
// folder whose path would not fit in PATH_MAX (the first logged), the
// system's limit on watches reached (logged once), or gone.
int watch_child(DirectoryWatch* w, int parent, int dir, const char* name) {
  const auto up = w->folders.find(parent);
  if (up == w->folders.end() || !fits(w, parent, name)) return -1;
  const size_t length = up->second.length + 1 + strlen(name);
  const int fd = open_subfolder(dir, name);
  if (fd < 0) {
    const int why = errno;
    if (is_link_at(dir, name)) {
      const std::string folder = below(*w, folder_path(*w, parent) + "/" + name);
      log_link(folder, folder);
    } else if (why != ENOENT && why != ENOTDIR && may_log_repeated(RepeatedLine::kNotWatched)) {
      log_printf(LOG_WARN, "Cannot watch the folder \"%s\": %s\n", shown(folder_path(*w, parent) + "/" + name).c_str(),
                 strerror(why));
    }
    return -1;
  }
  struct stat st;
  int wd = fstat(fd, &st) == 0 ? watch_descriptor(*w, fd, kFolderEvents) : -1;
  auto known = wd >= 0 ? w->folders.find(wd) : w->folders.end();
  if (known != w->folders.end() && !(known->second.parent == parent && *known->second.name == name)) {
    // Known elsewhere. The folder in hand, or one above it, is left as it
    // is (moves under way); any other is watched again here.
    if (holds(*w, wd, parent)) {
      close(fd);
      return -1;
    }
    drop_folder(w, wd);
    wd = watch_descriptor(*w, fd, kFolderEvents);
    known = w->folders.end();
  }
  if (wd < 0) {
    const int why = errno;
    if (why != ENOSPC) {
      if (may_log_repeated(RepeatedLine::kNotWatched))
        log_printf(LOG_WARN, "Cannot watch the folder \"%s\": %s\n",
                   shown(folder_path(*w, parent) + "/" + name).c_str(), strerror(why));
    } else if (!w->said_no_watch) {
      w->said_no_watch = true;
      log_printf(LOG_ERROR,
                 "The system's limit on watched folders is reached (fs.inotify.max_user_watches): \"%s\" and other "
                 "folders of the input folder are not watched; those watched are served.\n",
                 shown(folder_path(*w, parent) + "/" + name).c_str());
    }
    close(fd);
    return -1;
  }
  close(fd);
  if (known != w->folders.end()) {
    known->second.seen = w->look;
    return wd;
  }
  // Another folder noted at this name went, and word of it is on its way.
  std::map<std::string, int>& children = up->second.children;
  const auto other = children.find(name);
  if (other != children.end()) drop_folder(w, other->second);
  const auto entry = children.emplace(name, wd).first;
  WatchedFolder& f = w->folders[wd];
  f.parent = parent;
  f.name = &entry->first;
  f.length = (uint32_t)length;
  f.seen = w->look;
  f.device = st.st_dev;
  f.inode = st.st_ino;
  return wd;
}

// A file a look found that is not a regular file (a link, a pipe): handed
// on once the look has ended, to be refused and removed.
struct Found {
  timespec modified;
  int folder;  // its folder's watch
  std::string name;
};

// Stops watching the subfolders of the watched folder `wd`, with all below
// them.
void drop_children(DirectoryWatch* w, int wd) {
  for (auto it = w->folders.find(wd); it != w->folders.end() && !it->second.children.empty();
       it = w->folders.find(wd)) {
    const auto child = it->second.children.begin();
    if (w->folders.count(child->second))
      drop_folder(w, child->second);
    else
      it->second.children.erase(child);
  }
}

// Lists the watched folder `at`, open at `fd`, where it is served: notes
// its regular files not noted yet as pending, due at `now` (but passes by a
// file of two names unchanged for kReadableWithin, which is left where it
// is), puts its other files in `others` (where given), and watches its
// subfolders that are served, each looked at first by its entry (owner and
// mode): one not served is neither watched nor entered. Subfolders and
// pending files noted before but no longer there, or no longer served, are
// dropped. `files_only`: its subfolders are left as they are (a look owed
// for files that did not fit in the pending list). Of a folder not served
// nothing is looked at, and what was noted of it is dropped.
void list_folder(DirectoryWatch* w, int at, int fd, Clock::time_point now, std::vector<Found>* others,
                 bool files_only) {
  const bool serve = served(*w, at, fd);
  if (at == w->root_wd) w->root_served = serve;
  if (!serve) {
    forget_pending_in(w, at);
    drop_children(w, at);
    return;
  }
  const int list = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = list >= 0 ? fdopendir(list) : nullptr;
  if (!d) {
    if (list >= 0) close(list);
    return;
  }
  while (const dirent* e = readdir(d)) {
    const char* name = e->d_name;
    if (!strcmp(name, ".") || !strcmp(name, "..") || (files_only && e->d_type == DT_DIR)) continue;
    const bool maybe_folder = e->d_type == DT_DIR || e->d_type == DT_UNKNOWN;
    if (!maybe_folder && is_partial_job_name(name)) continue;
    if (PendingFile* known = maybe_folder ? nullptr : find_pending(w, at, name)) {
      known->seen = w->look;
      continue;
    }
    struct stat st;
    if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (!files_only && served_at(*w, at, fd, name, st)) watch_child(w, at, fd, name);
    } else if (!is_partial_job_name(name) && file_path_fits(*w, at, name)) {
      if (!S_ISREG(st.st_mode)) {
        if (others) others->push_back({st.st_mtim, at, name});
      } else if (st.st_nlink > 1 && unchanged_for_long(st)) {
        if (may_log_repeated(RepeatedLine::kLeftWaiting))
          log_printf(LOG_DEBUG,
                     " ... handle_directory_change() - Input file did not become readable within 100 secs!\n");
      } else {
        // A file of two names: first looked at a wait later, as if looked
        // at now.
        note_pending(w, at, name, st, now, st.st_nlink > 1 ? kFirstRecheck : Clock::duration::zero());
      }
    }
  }
  closedir(d);
  const auto it = w->folders.find(at);
  if (it == w->folders.end()) return;
  for (auto file = it->second.pending.begin(); file != it->second.pending.end();) {
    if (file->second.seen == w->look) {
      ++file;
      continue;
    }
    unschedule(w, file);
    file = it->second.pending.erase(file);
  }
  if (files_only) return;
  std::vector<int> gone;
  for (const auto& child : it->second.children) {
    const auto c = w->folders.find(child.second);
    if (c == w->folders.end() || c->second.seen != w->look) gone.push_back(child.second);
  }
  for (int wd : gone) drop_folder(w, wd);
}

// Opens the child `wd` of the folder open at `dir` by its name, when it is
// still the folder watched; otherwise drops it and gives -1.
int enter(DirectoryWatch* w, int dir, int wd) {
  const auto it = w->folders.find(wd);
  if (it == w->folders.end()) return -1;
  const int fd = open_subfolder(dir, it->second.name->c_str());
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && is_folder(st, it->second)) return fd;
  if (fd >= 0) close(fd);
  drop_folder(w, wd);
  return -1;
}

// The folder above the one open at `fd`, the watched folder `parent`: its
// "..", when that is the very folder, else reached again from the top.
int leave(const DirectoryWatch& w, int fd, int parent) {
  const auto it = w.folders.find(parent);
  if (it == w.folders.end()) return -1;
  const int up = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (up >= 0 && fstat(up, &st) == 0 && is_folder(st, it->second)) return up;
  if (up >= 0) close(up);
  const std::string path = below(w, folder_path(w, parent));
  return open_watched(w, parent, path);
}

// Looks through every folder below the watched folder `top`, as deep as
// they are watched: each is watched before it is listed, so that nothing
// made in it is missed, and its files are noted as list_folder does. No
// recursion and nothing held a level: the walk goes down by name
// from the folder in hand and back up by "..", both checked against the
// folder watched, and finds its way on from the children noted. The folder
// above the one in hand stays open until the walk goes deeper, so that
// many folders side by side cost no ".." each.
void walk(DirectoryWatch* w, int top, Clock::time_point now, std::vector<Found>* others) {
  ++w->look;
  const std::string path = below(*w, folder_path(*w, top));
  int fd = open_watched(*w, top, path);
  if (fd < 0) return;
  int at = top, above = -1, above_wd = -1;
  list_folder(w, at, fd, now, others, false);
  std::string after;  // the child of `at` gone through last
  bool resumed = false;
  while (fd >= 0) {
    const auto here = w->folders.find(at);
    if (here == w->folders.end()) break;
    const std::map<std::string, int>& children = here->second.children;
    const auto next = resumed ? children.upper_bound(after) : children.begin();
    if (next != children.end()) {
      const int child = next->second;
      after = next->first;
      resumed = true;
      const int down = enter(w, fd, child);
      if (down < 0) continue;
      if (above >= 0) close(above);
      above = fd;
      above_wd = at;
      fd = down;
      at = child;
      resumed = false;
      if (stop_requested(*w)) break;
      list_folder(w, at, fd, now, others, false);
      continue;
    }
    if (at == top) break;
    after = *here->second.name;
    resumed = true;
    at = here->second.parent;
    int up = above;
    if (above_wd == at && above >= 0)
      above = -1;
    else
      up = leave(*w, fd, at);
    close(fd);
    fd = up;
    // That folder went as well (word of it is on its way, and drops what it
    // held): on from the nearest one above it still in place.
    while (fd < 0 && at != top) {
      const auto gone = w->folders.find(at);
      if (gone == w->folders.end()) break;
      after = *gone->second.name;
      at = gone->second.parent;
      fd = open_watched(*w, at, below(*w, folder_path(*w, at)));
    }
  }
  if (fd >= 0) close(fd);
  if (above >= 0) close(above);
}

// Notes that the lines of the name `name` of the folder `wd` were said:
// its removal is said too.
void remember_said(DirectoryWatch* w, int wd, const std::string& name) {
  if (w->said_names.size() >= kSaidNamesKept) w->said_names.pop_front();
  w->said_names.emplace_back(wd, name);
}

// Whether the lines of the name `name` of the folder `wd` were said (and
// forgets it).
bool forget_said(DirectoryWatch* w, int wd, const std::string& name) {
  for (auto it = w->said_names.begin(); it != w->said_names.end(); ++it) {
    if (it->first == wd && it->second == name) {
      w->said_names.erase(it);
      return true;
    }
  }
  return false;
}

// Hands the file `name` of the watched folder `wd` to the callback, once,
// where its folder is served: "event" says why, for the log. The lines
// about it are held until it is known what it is (repeated_lines.h): a
// name passed by (gone, its path too long, its folder not served) goes with
// its summed line, one handed on with what the callback says of it (a job
// says them; a refusal only counted leaves them out).
void added(DirectoryWatch* w, int wd, const std::string& name, const char* event) {
  if (is_partial_job_name(name.c_str())) return;
  const std::string folder = folder_path(*w, wd);
  if (folder.empty()) return;
  const std::string path = folder + "/" + name, shorter = below(*w, path);
  begin_held(HeldLines::kName);
  hold_line(HeldLines::kName, LOG_DEBUG, " ... handle_directory_change() - Got %s ...\n", event);
  hold_line(HeldLines::kName, LOG_DEBUG, " ... handle_directory_change() - filename = \"%s\" ...\n",
            shown(shorter).c_str());
  if (!w->xnew_func) {
    may_log_repeated(RepeatedLine::kPassedBy);
    return;
  }
  hold_line(HeldLines::kName, LOG_DEBUG, " ... handle_directory_change() - xnew_func() is defined (good) ...\n");
  if (!file_path_fits(*w, wd, name)) return;
  const int dir = open_watched(*w, wd, shorter);
  struct stat st;
  if (dir < 0 || fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (may_log_repeated(RepeatedLine::kPassedBy))
      log_printf(LOG_DEBUG, " ... handle_directory_change() - Input file is gone already.\n");
    if (dir >= 0) close(dir);
    return;
  }
  if (!served(*w, wd, dir)) {
    close(dir);
    return;
  }
  hold_line(HeldLines::kName, LOG_DEBUG, " ... handle_directory_change() - file has become readable ...\n");
  hold_line(HeldLines::kName, LOG_DEBUG, " ... handle_directory_change() - calling xnew_func() now ...\n");
  w->xnew_func(dir, name.c_str(), w->prefix ? path.c_str() : shorter.c_str());
  close(dir);
  if (held_lines_left_out(HeldLines::kName)) return;
  say_held_lines();
  log_printf(LOG_DEBUG, " ... handle_directory_change() - called xnew_func() and returned ...\n");
  remember_said(w, wd, name);
}

// Looks at the pending files that are due, in turn: each still empty, of
// two links or held open for writing is looked at again later (or skipped
// at last), and the first one settled is taken; true when one was. One job
// at most: changes reported while it ran are read before another file is
// looked at, unless `known_only`: then only a file that a lease tells no
// one writes is taken, and the first one settled only by time (whose
// writes may not have been read) ends the run, still due.
bool take_settled(DirectoryWatch* w, bool known_only) {
  const Clock::time_point now = Clock::now();
  int dir = -1, dir_wd = -1;  // the folder of the file looked at last
  bool take = false;
  std::pair<int, std::string> taken;
  for (int looks = 0; looks < kLooksAtOnce; ++looks) {
    std::set<DueFile>* lane = nullptr;
    for (std::set<DueFile>& l : w->due) {
      if (!lane && !l.empty() && l.begin()->next <= now) lane = &l;
    }
    if (!lane) break;
    const DueFile due = *lane->begin();
    const int wd = due.folder;
    const auto folder = w->folders.find(wd);
    const auto it = folder->second.pending.find(*due.name);
    PendingFile& f = it->second;
    const char* name = it->first.c_str();
    if (wd != dir_wd) {
      if (dir >= 0) close(dir);
      dir_wd = wd;
      dir = open_watched(*w, wd, below(*w, folder_path(*w, wd) + "/" + name));
    }
    struct stat st;
    const bool there = dir >= 0 && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!there || S_ISDIR(st.st_mode)) {
      unschedule(w, it);
      folder->second.pending.erase(it);
      continue;
    }
    const bool empty = st.st_size == 0;
    bool settling = false;  // no one is known to write it: taken once it has settled
    if (!S_ISREG(st.st_mode)) {
      take = true;  // a link or a pipe a look found: refused and removed
    } else if (st.st_nlink == 1) {
      // No one writes it: taken, even empty (a job without a header).
      // Held open for writing: looked at again later, as a file of two
      // links is. Not known: taken once it has settled, but not empty.
      const Writers writers = writers_of(dir, name);
      take = writers == Writers::kNone;
      if (writers == Writers::kUnknown && !empty && !f.was_empty) {
        const bool settled = now - f.since >= kSettle;
        if (settled && known_only) break;
        take = settled;
        settling = true;
      }
    }
    unschedule(w, it);
    if (take) {
      taken = {wd, it->first};
      folder->second.pending.erase(it);
      break;
    }
    Clock::time_point next;
    if (settling) {
      next = f.since + kSettle;
    } else if (now - f.since >= kReadableWithin || unchanged_for_long(st)) {
      // Left where it is, and forgotten: a look passes it by while it stays
      // so (a file of two names), or looks at it once more.
      if (may_log_repeated(RepeatedLine::kLeftWaiting))
        log_printf(LOG_DEBUG,
                   " ... handle_directory_change() - Input file did not become readable within 100 "
                   "secs!\n");
      folder->second.pending.erase(it);
      continue;
    } else {
      if (!empty && f.was_empty) {
        // Grown since it was seen empty, without a write seen: once more
        // after a settling time, for the word of the write may have been
        // under way.
        next = now + kSettle;
      } else {
        next = now + f.wait;
        f.wait *= 2;
      }
      next = std::min(next, f.since + kReadableWithin);
      f.was_empty = empty;
      f.again = true;
      f.waits = true;
    }
    schedule(w, wd, it, next, due.modified);
  }
  if (dir >= 0) close(dir);
  if (take) added(w, taken.first, taken.second, "a file that settled");
  return take;
}

// Serves the files already below the watched folder `top`, watching the
// folders there from now on. Its regular files are noted as pending files,
// due at once (so looked at oldest first, by modification time, then name,
// then folder): those a lease tells no one writes are taken in turn now,
// the others wait by the rules of a file given a name. The other files are
// handed on after them, in the same order. A look through the whole tree
// owes no folder a look any more (it notes what fits); one that no client
// can cause (`ends_rounds`: at start, and when the folder is back) ends the
// rounds of repeated lines.
void serve_waiting(DirectoryWatch* w, int top, bool ends_rounds) {
  std::vector<Found> others;
  if (top == w->root_wd) {
    w->owed.clear();
    w->owed_at = Clock::time_point();
  }
  walk(w, top, Clock::now(), &others);
  if (top == w->root_wd && w->owed.empty()) w->owed_wait = Clock::duration();
  while (!stop_requested(*w) && take_settled(w, true)) {
  }
  std::sort(others.begin(), others.end(), [](const Found& a, const Found& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec < b.modified.tv_sec;
    if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec < b.modified.tv_nsec;
    if (a.name != b.name) return a.name < b.name;
    return a.folder < b.folder;
  });
  for (const Found& f : others) {
    if (stop_requested(*w)) return;
    added(w, f.folder, f.name, "a file already there");
  }
  if (ends_rounds) end_repeated_rounds(true);
}

// Looks again through the folders owed a look for names that did not fit
// in the pending list, once it is due: their files only (their subfolders
// are watched and served as ever). While names there still do not fit, the
// next look comes after twice the wait, kOwedLookAtMost at most.
void look_owed(DirectoryWatch* w) {
  if (w->owed_at == Clock::time_point() || Clock::now() < w->owed_at) return;
  std::set<int> folders;
  folders.swap(w->owed);
  w->owed_at = Clock::time_point();
  const Clock::time_point now = Clock::now();
  for (int wd : folders) {
    if (stop_requested(*w)) break;
    const int fd = open_watched(*w, wd, below(*w, folder_path(*w, wd)));
    if (fd < 0) continue;
    ++w->look;
    list_folder(w, wd, fd, now, nullptr, true);
    close(fd);
  }
  if (w->owed.empty()) {
    w->owed_wait = Clock::duration();
  } else {
    w->owed_wait = std::min<Clock::duration>(w->owed_wait * 2, kOwedLookAtMost);
    w->owed_at = Clock::now() + w->owed_wait;
  }
}

// Watches a folder that appeared as `name` in the watched folder `parent`,
// then serves what is in it. One made (not moved in) where a folder is
// noted already was found by the look that noted it: any removal or move of
// an earlier folder of that name was reported, and taken, before.
// A folder not served is looked at by its entry only; nothing is watched
// below a watched folder that is not served.
void add_folder(DirectoryWatch* w, int parent, const char* name, bool made) {
  const auto up = w->folders.find(parent);
  if (up == w->folders.end() || (made && up->second.children.count(name)) || !fits(w, parent, name)) return;
  if (parent == w->root_wd && !w->root_served) return;
  const std::string folder = below(*w, folder_path(*w, parent) + "/" + name);
  const int dir = open_watched(*w, parent, folder);
  if (dir < 0) return;
  struct stat st;
  // Not a folder by now (a link: watch_child says so), or not served.
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
      !served_at(*w, parent, dir, name, st)) {
    close(dir);
    return;
  }
  if (may_log_repeated(RepeatedLine::kNewFolder))
    log_printf(LOG_DEBUG, " ... handle_directory_change() - new folder \"%s\" ...\n", shown(folder).c_str());
  const int wd = watch_child(w, parent, dir, name);
  close(dir);
  if (wd >= 0) serve_waiting(w, wd, false);
}

// The mode or owner of the folder `name` of the watched folder `parent`
// changed: one that is served now and was not is watched and served, one
// that no longer is stops being watched, with all below it.
void folder_changed(DirectoryWatch* w, int parent, const char* name) {
  const auto up = w->folders.find(parent);
  if (up == w->folders.end() || (parent == w->root_wd && !w->root_served)) return;
  const auto child = up->second.children.find(name);
  const bool watched = child != up->second.children.end();
  const int dir = open_watched(*w, parent, below(*w, folder_path(*w, parent) + "/" + name));
  if (dir < 0) return;
  struct stat st;
  const bool folder = fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
  const bool serve = folder && why_not_served(dir, name, st) == nullptr;
  if (folder && !serve && watched) served_at(*w, parent, dir, name, st);  // says why
  close(dir);
  if (serve && !watched)
    add_folder(w, parent, name, false);
  else if (folder && !serve && watched)
    drop_folder(w, child->second);
}

// The watched folder's own mode or owner changed: once it is served again
// what it holds is served; while it is not, nothing below it is watched.
void root_changed(DirectoryWatch* w) {
  struct stat st;
  if (w->root_fd < 0 || fstat(w->root_fd, &st) != 0) return;
  const bool serve = why_not_served(w->root_fd, "", st) == nullptr;
  if (serve == w->root_served) return;
  if (serve) {
    w->root_served = true;
    serve_waiting(w, w->root_wd, false);
  } else {
    served(*w, w->root_wd, w->root_fd);  // says why
    w->root_served = false;
    forget_pending_in(w, w->root_wd);
    drop_children(w, w->root_wd);
  }
}

// Stops watching the folder `name` of the watched folder `parent` (moved
// away or removed), with everything below it.
void drop_child(DirectoryWatch* w, int parent, const char* name) {
  const auto up = w->folders.find(parent);
  if (up == w->folders.end()) return;
  const auto child = up->second.children.find(name);
  if (child != up->second.children.end()) drop_folder(w, child->second);
}

// Opens the folder at the directory's path as at start (not through a
// link, passing the watch's check) and watches it; the folders below it are
// watched as serve_waiting goes through them. False, with the reason
// (empty while nothing stands there), otherwise.
bool attach_root(DirectoryWatch* w, std::string* why) {
  const int fd = open(w->directory.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    struct stat st;
    if (lstat(w->directory.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      *why = "it is a link";
    else if (err == ENOTDIR)
      *why = "it is not a folder";
    else
      *why = err == ENOENT ? "" : strerror(err);
    return false;
  }
  struct stat st;
  const char* refusal = fstat(fd, &st) != 0 ? strerror(errno) : w->check ? w->check(st) : nullptr;
  const int wd = refusal ? -1 : watch_descriptor(*w, fd, kRootEvents);
  if (refusal || wd < 0) {
    *why = refusal ? refusal : std::string("it cannot be watched: ") + strerror(errno);
    close(fd);
    return false;
  }
  w->root_fd = fd;
  w->root_wd = wd;
  WatchedFolder& root = w->folders[wd];
  root.parent = -1;
  root.name = &kNoName;
  root.length = (uint32_t)w->directory.size();
  root.device = st.st_dev;
  root.inode = st.st_ino;
  if (w->parent_wd < 0) {
    const size_t slash = w->directory.rfind('/');
    const std::string parent =
        slash == std::string::npos ? "." : slash == 0 ? "/" : w->directory.substr(0, slash);
    w->parent_wd = inotify_add_watch(w->notify_fd, parent.c_str(), kParentEvents);
    if (w->parent_wd < 0)
      log_printf(LOG_WARN, "Cannot watch \"%s\" (%s): a removal of the input folder goes unnoticed.\n",
                 parent.c_str(), strerror(errno));
  }
  return true;
}

// Forgets the watched folder and every watch below it.
void detach_root(DirectoryWatch* w) {
  for (const auto& f : w->folders) inotify_rm_watch(w->notify_fd, f.first);
  w->folders.clear();
  forget_all_pending(w);
  w->said_names.clear();
  w->root_served = true;
  if (w->root_fd >= 0) close(w->root_fd);
  w->root_fd = w->root_wd = -1;
}

// Takes the folder at the path again once one stands there and passes the
// check, then serves what it holds; a refusal is logged once for each
// reason.
void try_return(DirectoryWatch* w) {
  if (w->root_fd >= 0) return;
  std::string why;
  if (!attach_root(w, &why)) {
    if (!why.empty() && why != w->refused) {
      say_held_lines();
      log_printf(LOG_ERROR, "The input folder \"%s\" is refused: %s.\n", w->directory.c_str(), why.c_str());
    }
    w->refused = why;
    return;
  }
  w->refused.clear();
  say_held_lines();
  log_printf(LOG_WARN, "The input folder \"%s\" is there again: it is watched and its jobs are served.\n",
             w->directory.c_str());
  serve_waiting(w, w->root_wd, true);
}

// The watched folder was removed or moved away: nothing below it is served
// until a folder stands at its path again.
void folder_went(DirectoryWatch* w, const char* how) {
  say_held_lines();
  log_printf(LOG_WARN, "The input folder \"%s\" was %s: its jobs are served again once it is back.\n",
             w->directory.c_str(), how);
  detach_root(w);
  try_return(w);
}

// True while the watched folder still stands at its path.
bool root_in_place(const DirectoryWatch& w) {
  struct stat here, there;
  return w.root_fd >= 0 && fstat(w.root_fd, &here) == 0 && here.st_nlink > 0 &&
         lstat(w.directory.c_str(), &there) == 0 && here.st_dev == there.st_dev && here.st_ino == there.st_ino;
}

void handle_event(DirectoryWatch* w, const inotify_event* ev) {
  if (ev->mask & IN_Q_OVERFLOW) {
    say_held_lines();
    log_printf(LOG_WARN, "Changes of the input folder were missed: looking through it again.\n");
    // The files pending keep their places; the look notes the others.
    if (w->root_fd >= 0 && !root_in_place(*w))
      folder_went(w, "replaced");
    else if (w->root_fd < 0)
      try_return(w);
    else
      serve_waiting(w, w->root_wd, false);
    return;
  }
  if (ev->wd == w->parent_wd) {
    const size_t slash = w->directory.rfind('/');
    if (ev->mask & IN_IGNORED) {
      w->parent_wd = -1;
    } else if (ev->len && w->directory.compare(slash + 1, std::string::npos, ev->name) == 0) {
      if (w->root_fd < 0)
        try_return(w);
      else if (!root_in_place(*w))
        folder_went(w, ev->mask & IN_MOVED_FROM ? "moved away" : ev->mask & IN_DELETE ? "removed" : "replaced");
      else if (ev->mask & IN_ATTRIB)
        root_changed(w);
    }
    return;
  }
  if (ev->wd == w->root_wd && (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT))) {
    folder_went(w, ev->mask & IN_MOVE_SELF ? "moved away" : "removed");
    return;
  }
  if (ev->wd == w->root_wd && (ev->mask & IN_ATTRIB) && ev->len == 0) {
    root_changed(w);
    return;
  }
  if (ev->mask & IN_IGNORED) {
    drop_folder(w, ev->wd);
    return;
  }
  if (!w->folders.count(ev->wd) || ev->len == 0) return;
  const int wd = ev->wd;
  const char* name = ev->name;
  if (ev->mask & IN_ISDIR) {
    if (ev->mask & (IN_CREATE | IN_MOVED_TO))
      add_folder(w, wd, name, ev->mask & IN_CREATE);
    else if (ev->mask & (IN_MOVED_FROM | IN_DELETE))
      drop_child(w, wd, name);
    else if (ev->mask & IN_ATTRIB)
      folder_changed(w, wd, name);
    return;
  }
  if (ev->mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY | IN_DELETE | IN_MOVED_FROM)) {
    // Written through this name, closed, or no longer there: no longer
    // pending. (A file written through its name is taken at its close.)
    forget_pending(w, wd, name);
  }
  if (ev->mask & IN_CLOSE_WRITE) {
    added(w, wd, name, "IN_CLOSE_WRITE");
  } else if (ev->mask & IN_MOVED_TO) {
    added(w, wd, name, "IN_MOVED_TO");
  } else if (ev->mask & IN_CREATE) {
    // A regular file of a folder served waits first (see kSettle);
    // anything else is taken now.
    if (is_partial_job_name(name)) return;
    const std::string shorter = below(*w, folder_path(*w, wd) + "/" + name);
    struct stat st;
    const int dir = open_watched(*w, wd, shorter);
    const bool there = dir >= 0 && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    const bool wait = there && S_ISREG(st.st_mode) && served(*w, wd, dir);
    if (dir >= 0) close(dir);
    if (wait)
      note_pending(w, wd, name, st, Clock::now(), kSettle);
    else if (there && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
      added(w, wd, name, "IN_CREATE");
  } else if ((ev->mask & IN_DELETE) && !is_partial_job_name(name)) {
    // Said for a name whose own lines were said, else a repeated line.
    const std::string path = folder_path(*w, wd) + "/" + name, shorter = below(*w, path);
    if (forget_said(w, wd, name) || may_log_repeated(RepeatedLine::kRemoved)) {
      say_held_lines();
      log_printf(LOG_DEBUG, " ... handle_directory_change() - Got a removal ...\n");
      log_printf(LOG_DEBUG, " ... handle_directory_change() - filename = \"%s\" ...\n", shown(shorter).c_str());
    }
    const int dir = w->removed_func ? open_watched(*w, wd, shorter) : -1;
    if (dir >= 0) {
      w->removed_func(dir, name, w->prefix ? path.c_str() : shorter.c_str());
      close(dir);
    }
  }
}

void close_watch(DirectoryWatch* w) {
  if (w->root_fd >= 0) close(w->root_fd);
  if (w->notify_fd >= 0) close(w->notify_fd);
  if (w->stop_fd >= 0) close(w->stop_fd);
  w->root_fd = w->notify_fd = w->stop_fd = -1;
  w->root_wd = w->parent_wd = -1;
  w->folders.clear();
  forget_all_pending(w);
  w->said_names.clear();
}

}  // namespace

bool watch_directory_start(DirectoryWatch* w, const char* directory, WatchCallback xnew_func,
                           WatchCallback removed_func, bool prefix, FolderCheck check) {
  if (!w || !directory || w->worker.joinable()) return false;
  w->directory = directory;
  while (w->directory.size() > 1 && w->directory.back() == '/') w->directory.pop_back();
  w->xnew_func = xnew_func;
  w->removed_func = removed_func;
  w->check = check;
  w->prefix = prefix;
  w->folders.clear();
  forget_all_pending(w);
  w->said_too_deep = w->said_no_watch = false;
  w->root_fd = w->root_wd = w->parent_wd = -1;
  w->refused.clear();
  if (w->directory.size() >= PATH_MAX) {
    log_printf(LOG_ERROR, "Cannot watch \"%s\": %s\n", shown(w->directory).c_str(), strerror(ENAMETOOLONG));
    return false;
  }
  w->notify_fd = inotify_init1(IN_CLOEXEC);
  w->stop_fd = eventfd(0, EFD_CLOEXEC);
  if (w->notify_fd < 0 || w->stop_fd < 0) {
    close_watch(w);
    return false;
  }
  // The break of a read lease is signalled (SIGIO, which would end the
  // process); the watch holds one only for an instant, and needs no word of
  // its break.
  struct sigaction io;
  if (sigaction(SIGIO, nullptr, &io) == 0 && io.sa_handler == SIG_DFL) signal(SIGIO, SIG_IGN);
  // The folder itself; the thread watches every subfolder as it serves the
  // jobs already waiting, before it takes any change.
  std::string why;
  if (!attach_root(w, &why)) {
    log_printf(LOG_ERROR, "Cannot watch \"%s\": %s\n", w->directory.c_str(),
               why.empty() ? strerror(ENOENT) : why.c_str());
    close_watch(w);
    return false;
  }
  try {
    w->worker = std::thread(handle_directory_change, w);
  } catch (...) {
    close_watch(w);
    return false;
  }
  return true;
}

void watch_directory_stop(DirectoryWatch* w) {
  if (!w || !w->worker.joinable()) return;
  const uint64_t one = 1;
  if (write(w->stop_fd, &one, sizeof one) != (ssize_t)sizeof one)
    log_printf(LOG_ERROR, "Cannot stop the watcher thread: %s\n", strerror(errno));
  w->worker.join();
  close_watch(w);
  end_repeated_rounds(true);
}

void handle_directory_change(DirectoryWatch* w) {
  log_printf(LOG_DEBUG, "In handle_directory_change() - watcher thread work function.\n");
  serve_waiting(w, w->root_wd, true);
  alignas(inotify_event) char buffer[sizeof(inotify_event) * 64 + NAME_MAX * 16 + 4096];
  for (;;) {
    // Waits for a change, for the folder's return while it is gone, for
    // the next pending file due, for a look owed, and for the end of a
    // round of repeated lines that left some out.
    end_repeated_rounds(false);
    int timeout = w->root_fd < 0 ? kReturnCheckMs : -1;
    const DueFile* first = first_due(*w);
    const Clock::time_point* const soonest[] = {first ? &first->next : nullptr,
                                                w->owed.empty() ? nullptr : &w->owed_at};
    for (const Clock::time_point* at : soonest) {
      if (!at) continue;
      const auto due = std::chrono::duration_cast<std::chrono::milliseconds>(*at - Clock::now()).count();
      const int ms = (int)std::max<long long>(0, std::min<long long>(due + 1, kReturnCheckMs));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    const int round_ms = ms_until_repeated_round_ends();
    if (round_ms >= 0) timeout = timeout < 0 ? round_ms : std::min(timeout, round_ms);
    pollfd p[2] = {{w->stop_fd, POLLIN, 0}, {w->notify_fd, POLLIN, 0}};
    const int ready = poll(p, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      log_printf(LOG_ERROR, " ... handle_directory_change() - poll failed: %s\n", strerror(errno));
      return;
    }
    if (ready == 0) {
      // No change waits: is the folder back? Which pending files are due?
      // Is a look owed?
      try_return(w);
      look_owed(w);
      const DueFile* due = first_due(*w);
      if (due && Clock::now() >= due->next) take_settled(w, false);
      continue;
    }
    if (p[0].revents) {
      log_printf(LOG_DEBUG, " ... handle_directory_change() - Unblocked ...\n");
      return;
    }
    // The wake-up's lines are said only before a line said after them.
    begin_held(HeldLines::kWake);
    hold_line(HeldLines::kWake, LOG_DEBUG, " ... handle_directory_change() - Unblocked ...\n");
    hold_line(HeldLines::kWake, LOG_DEBUG, " ... handle_directory_change() - Not exiting (good) ...\n");
    const ssize_t n = read(w->notify_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      say_held_lines();
      log_printf(LOG_ERROR, " ... handle_directory_change() - FAILED to read changes!\n");
      log_printf(LOG_ERROR, " ... handle_directory_change() - error code = %u\n", (unsigned)error);
      return;
    }
    for (ssize_t at = 0; at < n;) {
      const inotify_event* ev = reinterpret_cast<const inotify_event*>(buffer + at);
      at += (ssize_t)(sizeof(inotify_event) + ev->len);
      if (stop_requested(*w)) return;  // the job in hand has ended
      handle_event(w, ev);
    }
    // Files long due, and a look owed, are taken even while changes keep
    // coming.
    const DueFile* due = first_due(*w);
    if (due && Clock::now() >= due->next + kOverdue) take_settled(w, false);
    if (!w->owed.empty() && Clock::now() >= w->owed_at + kOverdue) look_owed(w);
    if (held_lines_said(HeldLines::kWake))
      log_printf(LOG_DEBUG, " ... handle_directory_change() - Re-establishing directory watch ...\n");
    else
      leave_out_held_lines(HeldLines::kWake);
  }
}

}  // namespace psraster
