// The folders watched, reached from descriptors: see folder_walk.h.
#include "postscript/service/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>

#include "framework/log.h"
#include "postscript/service/folder_looks.h"
#include "postscript/service/pending_names.h"
#include "postscript/service/repeated_lines.h"
#include "postscript/service/served_folders.h"

namespace psraster {
namespace watcher {

namespace {

// A lookup that fails counts as no link. The callers ask only after an open has failed, to choose
// the log line, and one that still needs the open's errno saves it first, since this call may
// change it.
bool is_link_at(int dir, const char* name) {
  struct stat st;
  return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The folder `name` of the folder open at `dir`, never through a link: a
// descriptor good for the *at calls and for watching, or -1.
int open_subfolder(int dir, const char* name) {
  // O_NOFOLLOW guards only the last part of a path, so a name with a slash could pass through a
  // link on its way, and ".." would climb out of the folder.
  if (!*name || !strcmp(name, ".") || !strcmp(name, "..") || strchr(name, '/')) {
    errno = EINVAL;
    return -1;
  }
  // O_DIRECTORY is needed beside O_NOFOLLOW: with O_PATH and without it, a link would be opened
  // itself instead of failing.
  return openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A folder below the input folder whose place holds a link by now (a
// repeated line).
void log_link(const std::string& folder, const std::string& skipped) {
  if (may_log_repeated(RepeatedLine::kNotWatched))
    log_printf(LOG_WARN, "\"%s\" in the input folder is a link now, not a folder: \"%s\" is skipped.\n",
               folder.c_str(), skipped.c_str());
}

// Opens the folder at `path` (the directory's path and names below it)
// from `from`, a descriptor of the folder whose path ends before `start`,
// one name at a time; -1 when a part is missing, is not a folder or is a
// link (logged, with `skipped`, the name it was for).
int open_below(const DirectoryWatch& w, int from, const std::string& path, size_t start,
               const std::string& skipped) {
  // Works on a copy, so that the loop can close every descriptor it steps from while `from` stays
  // open for its owner.
  int fd = fcntl(from, F_DUPFD_CLOEXEC, 0);
  // With the directory "/in" and the path "/in/a/b", `start` is 4: "a" is opened from 4 to 5, then
  // "b" from 6 to 7, and `at` becomes 8, past the end.
  for (size_t at = start; fd >= 0 && at < path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    const int next = open_subfolder(fd, part.c_str());
    // Asked before `fd` is closed, as the name can only be looked up in the folder that holds it.
    if (next < 0 && is_link_at(fd, part.c_str())) log_link(below(w, path.substr(0, end)), skipped);
    close(fd);
    fd = next;
    at = end + 1;
  }
  return fd;
}

// An inode number is unique only within its file system, so the device is compared too.
bool is_folder(const struct stat& st, const WatchedFolder& f) {
  return st.st_dev == f.device && st.st_ino == f.inode;
}

// True when the folder `wd` is `folder` or one of the folders above it.
bool holds(const DirectoryWatch& w, int wd, int folder) {
  for (auto it = w.folders.find(folder); it != w.folders.end(); it = w.folders.find(it->second.parent)) {
    if (it->first == wd) return true;
  }
  return false;
}

}  // namespace

// Filled from the end backwards, since the parents are met from the deepest up. For "/in/a/b" the
// length is 7: "b" goes to 6, "a" to 4, and `end` stops at 3, the length of "/in".
std::string folder_path(const DirectoryWatch& w, int wd) {
  auto it = w.folders.find(wd);
  if (it == w.folders.end()) return std::string();
  std::string path(it->second.length, '/');
  size_t end = path.size();
  while (it != w.folders.end() && it->second.parent >= 0) {
    const std::string& name = *it->second.name;
    // A name and its slash that no longer fit mean the noted length and the chain of parents
    // disagree: the path is given up before anything is written in front of the buffer.
    if (end < name.size() + 1) return std::string();
    end -= name.size();
    memcpy(&path[end], name.data(), name.size());
    // The slash itself is there already, as the string was made of slashes.
    --end;  // its '/'
    it = w.folders.find(it->second.parent);
  }
  // The chain must have reached the top folder with exactly the directory's own length left, else
  // the path would have a gap.
  if (it == w.folders.end() || end != w.directory.size()) return std::string();
  memcpy(&path[0], w.directory.data(), end);
  return path;
}

std::string below(const DirectoryWatch& w, const std::string& path) {
  return path.size() > w.directory.size() ? path.substr(w.directory.size() + 1) : std::string();
}

int watched_fd(DirectoryWatch* w, int wd, const std::string& name) {
  if (w->root_fd < 0) return -1;
  if (wd == w->root_wd) return w->root_fd;
  const auto it = w->folders.find(wd);
  if (it == w->folders.end()) return -1;
  const auto kept = w->open_folders.find(wd);
  if (kept != w->open_folders.end()) {
    // Marks the folder as used last. A splice moves the list node without invalidating iterators,
    // so the one stored in `open_folders` stays good.
    w->open_order.splice(w->open_order.begin(), w->open_order, kept->second.second);
    return kept->second.first;
  }
  const std::string path = folder_path(*w, wd);
  if (path.empty()) return -1;
  // Down from the nearest folder above it kept open, else from the top.
  int from = w->root_fd;
  size_t start = w->directory.size() + 1;
  for (auto up = w->folders.find(it->second.parent); up != w->folders.end() && up->first != w->root_wd;
       up = w->folders.find(up->second.parent)) {
    const auto open_up = w->open_folders.find(up->first);
    if (open_up != w->open_folders.end()) {
      from = open_up->second.first;
      // The rest of the path begins after this folder's path and a slash: below "/in/a", of length
      // 5, it starts at 6.
      start = up->second.length + 1;
      break;
    }
  }
  const int fd = open_below(*w, from, path, start, below(*w, name.empty() ? path : path + "/" + name));
  struct stat st;
  // Another folder may have taken the name since the watch was made, so the one reached must match
  // the device and inode noted then.
  if (fd >= 0 && (fstat(fd, &st) != 0 || !is_folder(st, it->second))) {
    close(fd);
    return -1;
  }
  if (fd < 0) return -1;
  keep_open(w, wd, fd);
  return fd;
}

// The copy stays open when the kept descriptor is closed to make room for another folder.
int open_watched(DirectoryWatch* w, int wd, const std::string& name) {
  const int fd = watched_fd(w, wd, name);
  return fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

void keep_open(DirectoryWatch* w, int wd, int fd) {
  // An older descriptor of the same folder is closed first, so each folder has one place in the
  // order. `fd` must therefore not be the descriptor already kept.
  forget_open(w, wd);
  w->open_order.push_front(wd);
  w->open_folders[wd] = {fd, w->open_order.begin()};
  // The folder just added is at the front, so the one closed here is the one unused for longest.
  while (w->open_order.size() > kFoldersKeptOpen) {
    const auto last = w->open_folders.find(w->open_order.back());
    close(last->second.first);
    w->open_folders.erase(last);
    w->open_order.pop_back();
  }
}

void forget_open(DirectoryWatch* w, int wd) {
  const auto kept = w->open_folders.find(wd);
  if (kept == w->open_folders.end()) return;
  close(kept->second.first);
  w->open_order.erase(kept->second.second);
  w->open_folders.erase(kept);
}

void forget_all_open(DirectoryWatch* w) {
  for (const auto& kept : w->open_folders) close(kept.second.first);
  w->open_folders.clear();
  w->open_order.clear();
}

int watch_descriptor(const DirectoryWatch& w, int fd, uint32_t mask) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  // For a folder watched already the system gives the same number again, which is how watch_child
  // recognises one it knows.
  return inotify_add_watch(w.notify_fd, path, mask);
}

bool file_path_fits(const DirectoryWatch& w, int wd, const std::string& name) {
  const auto it = w.folders.find(wd);
  // The strict bound leaves a byte for the terminating zero: with a PATH_MAX of 4096 and a folder
  // path of 4090, a name of 4 makes 4095 and fits, one of 5 does not.
  if (it != w.folders.end() && it->second.length + 1 + name.size() < PATH_MAX) return true;
  if (it != w.folders.end() && may_log_repeated(RepeatedLine::kPastPathBound)) {
    log_printf(LOG_ERROR, "Failed to open input file: \"%s\".\n", shown(folder_path(w, wd) + "/" + name).c_str());
    log_printf_continue("%s\n", strerror(ENAMETOOLONG));
  }
  return false;
}

// Goes down by first children to a folder that has none, drops it, and steps back to its parent
// until `wd` itself is gone. Only `at` is kept, so depth costs neither recursion nor a stack.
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
        // The child's watch is no longer known, so only its entry is left to remove; the loop
        // needs the list empty to go on.
        f.children.erase(child);
      }
      continue;
    }
    // Copied now, because `f` is gone once its entry is erased below, and the way up still needs
    // it.
    const int parent = f.parent;
    inotify_rm_watch(w->notify_fd, at);
    forget_pending_in(w, at);
    forget_open(w, at);
    look_leaves(w, at, parent, *f.name);
    w->owed.erase(at);
    const auto up = parent >= 0 ? w->folders.find(parent) : w->folders.end();
    if (up != w->folders.end()) {
      const auto entry = up->second.children.find(*f.name);
      // The name may stand for another folder's watch by now, which must stay. `f.name` points at
      // this entry's key, so it must not be read after the erase.
      if (entry != up->second.children.end() && entry->second == at) up->second.children.erase(entry);
    }
    w->folders.erase(it);
    if (at == wd || up == w->folders.end()) return;
    at = parent;
  }
}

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

int watch_child(DirectoryWatch* w, int parent, int dir, const char* name) {
  const auto up = w->folders.find(parent);
  if (up == w->folders.end() || !fits(w, parent, name)) return -1;
  const size_t length = up->second.length + 1 + strlen(name);
  const int fd = open_subfolder(dir, name);
  if (fd < 0) {
    // Saved before is_link_at makes a call of its own.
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
  // The parent and name must both match: the same watch number at another place means that the
  // folder was moved.
  if (known != w->folders.end() && !(known->second.parent == parent && *known->second.name == name)) {
    // Known elsewhere. The folder in hand, or one above it, is left as it
    // is (moves under way); any other is watched again here.
    if (holds(*w, wd, parent)) {
      close(fd);
      return -1;
    }
    // `parent` is not below `wd`, as just checked, so `up` stays valid through this drop.
    drop_folder(w, wd);
    wd = watch_descriptor(*w, fd, kFolderEvents);
    // The entry it pointed to was erased by the drop, so the folder is noted as new below.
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
  // Kept open: what is made in a folder new to the watch comes soon.
  keep_open(w, wd, fd);
  if (known != w->folders.end()) {
    known->second.seen = w->look;
    return wd;
  }
  // Another folder noted at this name went, and word of it is on its way.
  std::map<std::string, int>& children = up->second.children;
  const auto other = children.find(name);
  // Must come before the emplace, which would leave an entry already at this name as it is, with
  // the old watch.
  if (other != children.end()) drop_folder(w, other->second);
  const auto entry = children.emplace(name, wd).first;
  WatchedFolder& f = w->folders[wd];
  f.parent = parent;
  // Points at the key in the parent's map, whose nodes do not move, so it holds while siblings
  // come and go, until this entry is erased.
  f.name = &entry->first;
  f.length = (uint32_t)length;
  f.seen = w->look;
  // Noted from the descriptor that was watched; is_folder compares later opens with these.
  f.device = st.st_dev;
  f.inode = st.st_ino;
  return wd;
}

void drop_children(DirectoryWatch* w, int wd) {
  // `wd` is looked up afresh each round, and each round takes the first child, because dropping
  // one changes the map being walked.
  for (auto it = w->folders.find(wd); it != w->folders.end() && !it->second.children.empty();
       it = w->folders.find(wd)) {
    const auto child = it->second.children.begin();
    if (w->folders.count(child->second))
      drop_folder(w, child->second);
    else
      it->second.children.erase(child);
  }
}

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

// Tries the cheapest way first. `fd` stays open and remains the caller's to close.
int leave(DirectoryWatch* w, int fd, int parent) {
  const auto it = w->folders.find(parent);
  if (it == w->folders.end()) return -1;
  const auto kept = w->open_folders.find(parent);
  if (kept != w->open_folders.end()) return fcntl(kept->second.first, F_DUPFD_CLOEXEC, 0);
  if (parent == w->root_wd && w->root_fd >= 0) return fcntl(w->root_fd, F_DUPFD_CLOEXEC, 0);
  const int up = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  // If the folder at `fd` was moved meanwhile, its ".." is the new parent, not the one the walk
  // came from, so it is taken only when it matches.
  if (up >= 0 && fstat(up, &st) == 0 && is_folder(st, it->second)) return up;
  if (up >= 0) close(up);
  return open_watched(w, parent, "");
}

}  // namespace watcher
}  // namespace psraster
