// Which folders of the input folder are served: see served_folders.h.
#include "postscript/service/served_folders.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "framework/log.h"
#include "postscript/service/folder_walk.h"
#include "postscript/service/pending_names.h"
#include "postscript/service/repeated_lines.h"

namespace psraster {
namespace watcher {

namespace {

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

}  // namespace

const char* why_not_served(int dir, const char* name, const struct stat& st) {
  if (!may_write_and_search(dir, name, st)) return "the service may not write into it";
  if ((st.st_mode & S_ISVTX) && st.st_uid != geteuid() && geteuid() != 0) return "it is another user's sticky folder";
  return nullptr;
}

bool served(const DirectoryWatch& w, int wd, int fd) {
  struct stat st;
  const char* why = fstat(fd, &st) != 0 ? strerror(errno) : why_not_served(fd, "", st);
  if (!why) return true;
  log_not_served(w, wd, nullptr, why);
  return false;
}

bool served_at(const DirectoryWatch& w, int parent, int dir, const char* name, const struct stat& st) {
  const char* why = why_not_served(dir, name, st);
  if (!why) return true;
  log_not_served(w, parent, name, why);
  return false;
}

void note_folder_change(DirectoryWatch* w, int parent, const char* name) {
  const Clock::time_point now = Clock::now();
  // Those looked at again a while ago are forgotten.
  while (!w->rechecked.empty() && w->rechecked.front().first + kRecheckEvery <= now) {
    const auto old = w->rechecks.find(w->rechecked.front().second);
    if (old != w->rechecks.end() && !old->second.queued && old->second.last == w->rechecked.front().first)
      w->rechecks.erase(old);
    w->rechecked.pop_front();
  }
  FolderName key(parent, name);
  auto it = w->rechecks.find(key);
  if (it == w->rechecks.end()) {
    if (w->rechecks.size() >= kMostRechecks) {
      owe_look(w, parent, kOwedFolders);
      return;
    }
    it = w->rechecks.emplace(std::move(key), FolderRecheck()).first;
    it->second.due = now;
  } else if (it->second.queued) {
    return;
  } else {
    it->second.due = std::max(now, it->second.last + kRecheckEvery);
  }
  it->second.queued = true;
  w->recheck_due.insert({it->second.due, it->first});
}

void recheck_folders(DirectoryWatch* w) {
  const Clock::time_point now = Clock::now();
  while (!w->recheck_due.empty() && w->recheck_due.begin()->first <= now) {
    const FolderName key = w->recheck_due.begin()->second;
    w->recheck_due.erase(w->recheck_due.begin());
    const auto it = w->rechecks.find(key);
    if (it == w->rechecks.end()) continue;
    it->second.queued = false;
    it->second.last = now;
    w->rechecked.emplace_back(now, key);
    folder_changed(w, key.first, key.second.c_str());
  }
}

const Clock::time_point* next_recheck(const DirectoryWatch& w) {
  return w.recheck_due.empty() ? nullptr : &w.recheck_due.begin()->first;
}

void forget_rechecks(DirectoryWatch* w) {
  w->rechecks.clear();
  w->recheck_due.clear();
  w->rechecked.clear();
}

}  // namespace watcher
}  // namespace psraster
