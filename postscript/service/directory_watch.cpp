#include "postscript/service/directory_watch.h"

#include <fcntl.h>
#include <poll.h>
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
#include "postscript/engine/folder_names.h"

namespace psraster {

namespace {

constexpr uint32_t kFolderEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_EXCL_UNLINK | IN_ONLYDIR;
// The watched folder itself: also its own removal or move.
constexpr uint32_t kRootEvents = kFolderEvents | IN_DELETE_SELF | IN_MOVE_SELF;
// The folder above it, for what happens at its name: while the watched
// folder is open its removal is not reported on its own watch (the system
// waits for the last descriptor), only here; and here a folder made,
// moved or changed at the name is seen while it is gone.
constexpr uint32_t kParentEvents = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;
// How often the path is looked at while the folder is gone, besides the
// changes of the folder above.
constexpr int kReturnCheckMs = 1000;

std::string full_path(const DirectoryWatch& w, const std::string& name) { return w.directory + "/" + name; }

std::string join(const std::string& folder, const char* name) {
  return folder.empty() ? std::string(name) : folder + "/" + name;
}

// The folder part and the last part of a name below the directory.
void split(const std::string& name, std::string* folder, std::string* last) {
  const size_t slash = name.rfind('/');
  *folder = slash == std::string::npos ? std::string() : name.substr(0, slash);
  *last = slash == std::string::npos ? name : name.substr(slash + 1);
}

bool stop_requested(const DirectoryWatch& w) {
  pollfd p = {w.stop_fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

bool is_link_at(int dir, const char* name) {
  struct stat st;
  return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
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

// A folder below the input folder whose place holds a link by now.
void log_link(const std::string& folder, const std::string& skipped) {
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

// The names in the folder open at `dir` ("." and ".." left out).
std::vector<std::string> names_in(int dir) {
  std::vector<std::string> names;
  folder_names(dir, &names);
  return names;
}

// Watches the folder open at `fd`: its path through the descriptor names
// that very folder, whatever has happened to its name since.
int watch_descriptor(const DirectoryWatch& w, int fd, uint32_t mask) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return inotify_add_watch(w.notify_fd, path, mask);
}

// Opens the folder `name` of the folder open at `dir`, known below the
// directory as `folder`, and watches it (a folder watched already keeps its
// watch, under this name now); its descriptor, or -1 (a link logged).
int enter_subfolder(DirectoryWatch* w, int dir, const char* name, const std::string& folder) {
  const int fd = open_subfolder(dir, name);
  if (fd < 0) {
    const int why = errno;
    if (is_link_at(dir, name))
      log_link(folder, folder);
    else if (why != ENOENT && why != ENOTDIR)
      log_printf(LOG_WARN, "Cannot watch the folder \"%s\": %s\n", full_path(*w, folder).c_str(), strerror(why));
    return -1;
  }
  const int wd = watch_descriptor(*w, fd, kFolderEvents);
  if (wd < 0) {
    log_printf(LOG_WARN, "Cannot watch the folder \"%s\": %s\n", full_path(*w, folder).c_str(), strerror(errno));
    close(fd);
    return -1;
  }
  w->folders[wd] = folder;
  return fd;
}

// Watches every folder below the folder open at `dir` (`folder`).
void watch_tree(DirectoryWatch* w, int dir, const std::string& folder) {
  for (const std::string& name : names_in(dir)) {
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    const std::string sub = join(folder, name.c_str());
    const int fd = enter_subfolder(w, dir, name.c_str(), sub);
    if (fd < 0) continue;
    watch_tree(w, fd, sub);
    close(fd);
  }
}

void added(DirectoryWatch* w, const std::string& name, const char* event) {
  if (is_partial_job_name(name.c_str())) return;
  log_printf(LOG_DEBUG, " ... handle_directory_change() - Got %s ...\n", event);
  log_printf(LOG_DEBUG, " ... handle_directory_change() - filename = \"%s\" ...\n", name.c_str());
  if (!w->xnew_func) return;
  log_printf(LOG_DEBUG, " ... handle_directory_change() - xnew_func() is defined (good) ...\n");
  std::string folder, last;
  split(name, &folder, &last);
  const int dir = open_below(*w, folder, name);
  struct stat st;
  if (dir < 0 || fstatat(dir, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    log_printf(LOG_DEBUG, " ... handle_directory_change() - Input file is gone already.\n");
    if (dir >= 0) close(dir);
    return;
  }
  log_printf(LOG_DEBUG, " ... handle_directory_change() - file has become readable ...\n");
  log_printf(LOG_DEBUG, " ... handle_directory_change() - calling xnew_func() now ...\n");
  const std::string path = full_path(*w, name);
  w->xnew_func(dir, last.c_str(), w->prefix ? path.c_str() : name.c_str());
  close(dir);
  log_printf(LOG_DEBUG, " ... handle_directory_change() - called xnew_func() and returned ...\n");
}

struct Waiting {
  timespec modified;
  std::string name;  // below the directory
};

// Everything but folders below the folder open at `dir` (`folder`),
// subfolders included (and watched from now on); links to folders are not
// followed.
void collect(DirectoryWatch* w, int dir, const std::string& folder, std::vector<Waiting>* out) {
  for (const std::string& name : names_in(dir)) {
    const std::string entry = join(folder, name.c_str());
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const int sub = enter_subfolder(w, dir, name.c_str(), entry);
      if (sub < 0) continue;
      collect(w, sub, entry, out);
      close(sub);
    } else if (!is_partial_job_name(entry.c_str())) {
      out->push_back({st.st_mtim, entry});
    }
  }
}

// Serves the files already below `folder`, oldest first (by modification
// time, then name).
void serve_waiting(DirectoryWatch* w, const std::string& folder) {
  std::vector<Waiting> files;
  const int dir = open_below(*w, folder, folder);
  if (dir < 0) return;
  collect(w, dir, folder, &files);
  close(dir);
  std::sort(files.begin(), files.end(), [](const Waiting& a, const Waiting& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec < b.modified.tv_sec;
    if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec < b.modified.tv_nsec;
    return a.name < b.name;
  });
  for (const Waiting& f : files) {
    if (stop_requested(*w)) return;
    added(w, f.name, "a file already there");
  }
}

// Watches a folder that appeared below the directory, then serves what is
// in it.
void add_folder(DirectoryWatch* w, const std::string& folder) {
  std::string parent, last;
  split(folder, &parent, &last);
  const int dir = open_below(*w, parent, folder);
  if (dir < 0) return;
  const int fd = enter_subfolder(w, dir, last.c_str(), folder);
  close(dir);
  if (fd < 0) return;
  close(fd);
  serve_waiting(w, folder);
}

// Stops watching a folder moved away, with everything below it.
void drop_folder(DirectoryWatch* w, const std::string& folder) {
  for (auto it = w->folders.begin(); it != w->folders.end();) {
    const std::string& f = it->second;
    if (f == folder || f.compare(0, folder.size() + 1, folder + "/") == 0) {
      inotify_rm_watch(w->notify_fd, it->first);
      it = w->folders.erase(it);
    } else {
      ++it;
    }
  }
}

// Opens the folder at the directory's path as at start (not through a
// link, passing the watch's check) and watches it with every folder below
// it; false, with the reason (empty while nothing stands there), otherwise.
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
  w->folders[wd] = "";
  if (w->parent_wd < 0) {
    const size_t slash = w->directory.rfind('/');
    const std::string parent =
        slash == std::string::npos ? "." : slash == 0 ? "/" : w->directory.substr(0, slash);
    w->parent_wd = inotify_add_watch(w->notify_fd, parent.c_str(), kParentEvents);
    if (w->parent_wd < 0)
      log_printf(LOG_WARN, "Cannot watch \"%s\" (%s): a removal of the input folder goes unnoticed.\n",
                 parent.c_str(), strerror(errno));
  }
  watch_tree(w, fd, "");
  return true;
}

// Forgets the watched folder and every watch below it.
void detach_root(DirectoryWatch* w) {
  for (const auto& f : w->folders) inotify_rm_watch(w->notify_fd, f.first);
  w->folders.clear();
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
    if (!why.empty() && why != w->refused)
      log_printf(LOG_ERROR, "The input folder \"%s\" is refused: %s.\n", w->directory.c_str(), why.c_str());
    w->refused = why;
    return;
  }
  w->refused.clear();
  log_printf(LOG_WARN, "The input folder \"%s\" is there again: it is watched and its jobs are served.\n",
             w->directory.c_str());
  serve_waiting(w, "");
}

// The watched folder was removed or moved away: nothing below it is served
// until a folder stands at its path again.
void folder_went(DirectoryWatch* w, const char* how) {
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
    log_printf(LOG_WARN, "Changes of the input folder were missed: looking through it again.\n");
    if (w->root_fd >= 0 && !root_in_place(*w))
      folder_went(w, "replaced");
    else if (w->root_fd < 0)
      try_return(w);
    else
      serve_waiting(w, "");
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
    }
    return;
  }
  if (ev->wd == w->root_wd && (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT))) {
    folder_went(w, ev->mask & IN_MOVE_SELF ? "moved away" : "removed");
    return;
  }
  if (ev->mask & IN_IGNORED) {
    w->folders.erase(ev->wd);
    return;
  }
  const auto folder = w->folders.find(ev->wd);
  if (folder == w->folders.end() || ev->len == 0) return;
  const std::string name = join(folder->second, ev->name);
  if (ev->mask & IN_ISDIR) {
    if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
      log_printf(LOG_DEBUG, " ... handle_directory_change() - new folder \"%s\" ...\n", name.c_str());
      add_folder(w, name);
    } else if (ev->mask & IN_MOVED_FROM) {
      drop_folder(w, name);
    }
    return;
  }
  if (ev->mask & IN_CLOSE_WRITE) {
    added(w, name, "IN_CLOSE_WRITE");
  } else if (ev->mask & IN_MOVED_TO) {
    added(w, name, "IN_MOVED_TO");
  } else if (ev->mask & IN_CREATE) {
    // A regular file is taken once it is closed; anything else now.
    struct stat st;
    const int dir = open_below(*w, folder->second, name);
    const bool other = dir >= 0 && fstatat(dir, ev->name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) &&
                       !S_ISDIR(st.st_mode);
    if (dir >= 0) close(dir);
    if (other) added(w, name, "IN_CREATE");
  } else if ((ev->mask & IN_DELETE) && !is_partial_job_name(name.c_str())) {
    log_printf(LOG_DEBUG, " ... handle_directory_change() - Got a removal ...\n");
    log_printf(LOG_DEBUG, " ... handle_directory_change() - filename = \"%s\" ...\n", name.c_str());
    const int dir = w->removed_func ? open_below(*w, folder->second, name) : -1;
    if (dir >= 0) {
      w->removed_func(dir, ev->name, w->prefix ? full_path(*w, name).c_str() : name.c_str());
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
  w->root_fd = w->root_wd = w->parent_wd = -1;
  w->refused.clear();
  w->notify_fd = inotify_init1(IN_CLOEXEC);
  w->stop_fd = eventfd(0, EFD_CLOEXEC);
  if (w->notify_fd < 0 || w->stop_fd < 0) {
    close_watch(w);
    return false;
  }
  // The folder itself, then every subfolder already there; the thread
  // serves the jobs already waiting before it takes any change.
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
}

void handle_directory_change(DirectoryWatch* w) {
  log_printf(LOG_DEBUG, "In handle_directory_change() - watcher thread work function.\n");
  serve_waiting(w, "");
  alignas(inotify_event) char buffer[sizeof(inotify_event) * 64 + NAME_MAX * 16 + 4096];
  for (;;) {
    pollfd p[2] = {{w->stop_fd, POLLIN, 0}, {w->notify_fd, POLLIN, 0}};
    const int ready = poll(p, 2, w->root_fd < 0 ? kReturnCheckMs : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      log_printf(LOG_ERROR, " ... handle_directory_change() - poll failed: %s\n", strerror(errno));
      return;
    }
    if (ready == 0) {
      // The folder is gone: is it back?
      try_return(w);
      continue;
    }
    log_printf(LOG_DEBUG, " ... handle_directory_change() - Unblocked ...\n");
    if (p[0].revents) return;
    log_printf(LOG_DEBUG, " ... handle_directory_change() - Not exiting (good) ...\n");
    const ssize_t n = read(w->notify_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      log_printf(LOG_ERROR, " ... handle_directory_change() - FAILED to read changes!\n");
      log_printf(LOG_ERROR, " ... handle_directory_change() - error code = %u\n", (unsigned)errno);
      return;
    }
    for (ssize_t at = 0; at < n;) {
      const inotify_event* ev = reinterpret_cast<const inotify_event*>(buffer + at);
      at += (ssize_t)(sizeof(inotify_event) + ev->len);
      if (stop_requested(*w)) return;  // the job in hand has ended
      handle_event(w, ev);
    }
    log_printf(LOG_DEBUG, " ... handle_directory_change() - Re-establishing directory watch ...\n");
  }
}

}  // namespace psraster
