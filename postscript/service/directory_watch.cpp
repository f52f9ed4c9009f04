// The input folder's watch: its event loop (one thread, which takes the
// changes in turn and runs each job to its end, and between them the
// slices of the looks), what each change does, the watched folder's going
// and return, and the start and the stop. The rules of which folders are
// served, the names that wait, the steps into the folders and the looks
// through them are parts of their own beside it (served_folders.h,
// pending_names.h, folder_walk.h, folder_looks.h).
//
// What a change costs as it is read is kept small, so that the system's
// queue of them keeps up with a client that makes them without end: a name
// made or written deep in the tree is looked at from its folder kept open
// (folder_walk.h), a folder's changed mode or owner is only noted
// (served_folders.h), and a name gone costs no call at all.
#include "postscript/service/directory_watch.h"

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
#include <new>
#include <vector>

#include "framework/log.h"
#include "postscript/client/job_file.h"
#include "postscript/service/folder_looks.h"
#include "postscript/service/folder_walk.h"
#include "postscript/service/pending_names.h"
#include "postscript/service/repeated_lines.h"
#include "postscript/service/served_folders.h"
#include "postscript/service/watch_internal.h"

namespace psraster {
namespace watcher {

namespace {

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

// Changes are read at most this often: a client that makes them without
// end wakes the thread for a batch of them, not for each. (A job's own
// changes come within it.)
constexpr auto kReadEvery = std::chrono::milliseconds(1);
// What one read takes in at most: some 2,000 changes of short names.
constexpr size_t kReadBytes = 64 << 10;
// What the stash of changes read while a job runs holds at most: some
// 30,000 changes of short names, as many as a client making names at full
// speed makes during a small job; past it they wait in the system's queue.
constexpr size_t kStashBytes = 1 << 20;
// The watch whose thread this is (for stash_changes).
thread_local DirectoryWatch* t_watch = nullptr;

// Names whose lines were said kept for their removals' lines: a job's
// removal is normally reported before a handful more are taken.
constexpr size_t kSaidNamesKept = 64;

// The watched folder's name: none.
const std::string kNoName;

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

}  // namespace

bool stop_requested(const DirectoryWatch& w) {
  pollfd p = {w.stop_fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

std::string shown(const std::string& path) {
  constexpr size_t kPart = 120;
  return path.size() <= 3 * kPart ? path : path.substr(0, kPart) + "..." + path.substr(path.size() - kPart);
}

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
  const int dir = open_watched(w, wd, name);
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
  ++w->handed_on;
  w->xnew_func(dir, name.c_str(), w->prefix ? path.c_str() : shorter.c_str());
  close(dir);
  if (held_lines_left_out(HeldLines::kName)) return;
  say_held_lines();
  log_printf(LOG_DEBUG, " ... handle_directory_change() - called xnew_func() and returned ...\n");
  remember_said(w, wd, name);
}

namespace {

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
  const int dir = open_watched(w, parent, name);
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

}  // namespace

void folder_changed(DirectoryWatch* w, int parent, const char* name) {
  const auto up = w->folders.find(parent);
  if (up == w->folders.end() || (parent == w->root_wd && !w->root_served)) return;
  const auto child = up->second.children.find(name);
  const bool watched = child != up->second.children.end();
  const int dir = open_watched(w, parent, name);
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

namespace {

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
  end_looks(w);
  forget_all_open(w);
  forget_rechecks(w);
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
      note_folder_change(w, wd, name);
    return;
  }
  if (ev->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
    // Closed, or moved here: taken now, no longer pending.
    forget_pending(w, wd, name);
  } else if (ev->mask & (IN_MODIFY | IN_DELETE | IN_MOVED_FROM)) {
    // Written through this name, or no longer there (pending_names.h).
    pending_changed(w, wd, name);
  }
  if (ev->mask & IN_CLOSE_WRITE) {
    added(w, wd, name, "IN_CLOSE_WRITE");
  } else if (ev->mask & IN_MOVED_TO) {
    added(w, wd, name, "IN_MOVED_TO");
  } else if (ev->mask & IN_CREATE) {
    // A regular file of a folder served waits first (see kSettle);
    // anything else is taken now. A folder watched is served (one that no
    // longer is goes once its change is looked at); the file is looked at
    // again before it is taken. In a folder owed a look for names that did
    // not fit, a name made waits for that look as the names before it do:
    // it costs no look now, so that a client that makes names there
    // without end costs the changes next to nothing. (A job written there
    // is taken at its close, one moved there at its move.)
    const auto owed = w->owed.find(wd);
    if (is_partial_job_name(name) || (owed != w->owed.end() && (owed->second & kOwedNames))) return;
    struct stat st;
    const int dir = watched_fd(w, wd, name);
    const bool there = dir >= 0 && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (there && S_ISREG(st.st_mode)) {
      const Clock::time_point now = Clock::now();
      if (wd != w->root_wd || w->root_served) note_pending(w, wd, name, st, now, now + kSettle, false);
    } else if (there && !S_ISDIR(st.st_mode)) {
      added(w, wd, name, "IN_CREATE");
    }
  } else if ((ev->mask & IN_DELETE) && !is_partial_job_name(name)) {
    // Said for a name whose own lines were said, else a repeated line.
    const std::string path = folder_path(*w, wd) + "/" + name, shorter = below(*w, path);
    if (forget_said(w, wd, name) || may_log_repeated(RepeatedLine::kRemoved)) {
      say_held_lines();
      log_printf(LOG_DEBUG, " ... handle_directory_change() - Got a removal ...\n");
      log_printf(LOG_DEBUG, " ... handle_directory_change() - filename = \"%s\" ...\n", shown(shorter).c_str());
    }
    const int dir = w->removed_func ? open_watched(w, wd, name) : -1;
    if (dir >= 0) {
      ++w->handed_on;
      w->removed_func(dir, name, w->prefix ? path.c_str() : shorter.c_str());
      close(dir);
    }
  }
}

void close_watch(DirectoryWatch* w) {
  end_looks(w);
  forget_all_open(w);
  forget_rechecks(w);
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

}  // namespace watcher

using namespace watcher;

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
  end_looks(w);
  forget_all_open(w);
  forget_rechecks(w);
  w->last_turn = Clock::time_point();
  w->turn_took = Clock::duration();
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

void stash_changes() {
  DirectoryWatch* const w = t_watch;
  if (!w) return;
  const size_t chunk = kReadBytes + sizeof(inotify_event) + NAME_MAX + 1;
  while (w->stash.size() - w->stash_at < kStashBytes) {
    pollfd p = {w->notify_fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
    const size_t had = w->stash.size();
    try {
      w->stash.resize(had + chunk);
    } catch (const std::bad_alloc&) {
      return;  // they wait in the system's queue
    }
    const ssize_t n = read(w->notify_fd, w->stash.data() + had, chunk);
    w->stash.resize(had + (size_t)std::max<ssize_t>(n, 0));
    if (n <= 0) return;
  }
}

void handle_directory_change(DirectoryWatch* w) {
  log_printf(LOG_DEBUG, "In handle_directory_change() - watcher thread work function.\n");
  t_watch = w;
  struct Unset {
    ~Unset() { t_watch = nullptr; }
  } unset;
  // The look at start lists its first slice before any change is read:
  // a tree that fits in one is looked through before changes are taken.
  serve_waiting(w, w->root_wd, true);
  look_slice(w, false);
  w->last_turn = Clock::now();
  std::vector<char> read_buffer(kReadBytes + sizeof(inotify_event) + NAME_MAX + 1);
  char* const buffer = read_buffer.data();  // aligned as malloc aligns
  Clock::time_point last_read{};
  bool read_all = true;  // the last read took in all there was
  for (;;) {
    // Waits for a change, for the folder's return while it is gone, for
    // the next pending file due, for a look owed, for a folder's change to
    // be looked at, and for the end of a round of repeated lines that left
    // some out; not at all while a look has slices to go.
    end_repeated_rounds(false);
    const bool stashed = w->stash_at < w->stash.size();
    int timeout = looks_wanted(*w) || stashed ? 0 : w->root_fd < 0 ? kReturnCheckMs : -1;
    const DueFile* first = first_due(*w);
    const Clock::time_point* const soonest[] = {first ? &first->next : nullptr,
                                                w->owed.empty() ? nullptr : &w->owed_at, next_recheck(*w)};
    for (const Clock::time_point* at : soonest) {
      if (!at || timeout == 0) continue;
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
    if (p[0].revents) {
      log_printf(LOG_DEBUG, " ... handle_directory_change() - Unblocked ...\n");
      return;
    }
    const bool changes = ready > 0 || stashed;
    if (changes && read_all && !stashed) {
      // Soon after the last read: the rest of the while first, so that
      // what comes meanwhile is read at once.
      const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(last_read + kReadEvery - Clock::now());
      if (wait.count() > 0) {
        pollfd stop = {w->stop_fd, POLLIN, 0};
        const timespec pause = {0, (long)wait.count() * 1000};
        if (ppoll(&stop, 1, &pause, nullptr) > 0) continue;
      }
    }
    if (changes) {
      // The wake-up's lines are said only before a line said after them.
      begin_held(HeldLines::kWake);
      hold_line(HeldLines::kWake, LOG_DEBUG, " ... handle_directory_change() - Unblocked ...\n");
      hold_line(HeldLines::kWake, LOG_DEBUG, " ... handle_directory_change() - Not exiting (good) ...\n");
      ssize_t n;
      if (stashed) {
        // Whole changes from the stash, as a read gives them.
        size_t end = w->stash_at;
        while (end < w->stash.size()) {
          const inotify_event* ev = reinterpret_cast<const inotify_event*>(w->stash.data() + end);
          const size_t size = sizeof(inotify_event) + ev->len;
          if (end > w->stash_at && end + size - w->stash_at > kReadBytes) break;
          end += size;
        }
        n = (ssize_t)(end - w->stash_at);
        memcpy(buffer, w->stash.data() + w->stash_at, (size_t)n);
        w->stash_at = end;
        if (w->stash_at == w->stash.size()) {
          w->stash_at = 0;
          std::vector<char>().swap(w->stash);
        }
        read_all = false;
      } else {
        n = read(w->notify_fd, buffer, read_buffer.size());
        last_read = Clock::now();
        read_all = n < (ssize_t)kReadBytes;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int error = errno;
        say_held_lines();
        log_printf(LOG_ERROR, " ... handle_directory_change() - FAILED to read changes!\n");
        log_printf(LOG_ERROR, " ... handle_directory_change() - error code = %u\n", (unsigned)error);
        return;
      }
      uint64_t handed = w->handed_on;
      for (ssize_t at = 0; at < n;) {
        const inotify_event* ev = reinterpret_cast<const inotify_event*>(buffer + at);
        at += (ssize_t)(sizeof(inotify_event) + ev->len);
        // After a job (or any name handed on), a stop asked for meanwhile.
        if (w->handed_on != handed && stop_requested(*w)) return;
        handed = w->handed_on;
        handle_event(w, ev);
      }
      if (held_lines_said(HeldLines::kWake))
        log_printf(LOG_DEBUG, " ... handle_directory_change() - Re-establishing directory watch ...\n");
      else
        leave_out_held_lines(HeldLines::kWake);
    } else {
      // No change waits: is the folder back?
      try_return(w);
    }
    // The folders whose mode or owner changed, the pending files due and a
    // look owed.
    recheck_folders(w);
    const Clock::time_point now = Clock::now();
    // A turn for the looks and the files due: when no change waits, and
    // while they keep coming once they have had as long as the last turn
    // took (kSliceEvery at most), so that the two share the time evenly;
    // between turns, only what is long overdue.
    // When changes were missed again during a look through the tree, the
    // look has kMissedShare of the time.
    const Clock::duration changes_turn = std::min<Clock::duration>(w->turn_took, kSliceEvery) /
                                         (tree_looked_again(*w) ? kMissedShare - 1 : 1);
    const bool looks_turn = !changes || now - w->last_turn >= changes_turn;
    const Clock::duration late = looks_turn ? Clock::duration::zero() : Clock::duration(kOverdue);
    if (!w->owed.empty() && now >= w->owed_at + late) look_owed(w);
    const DueFile* due = first_due(*w);
    const bool taken = due && now >= due->next + late && take_settled(w);
    // A slice of the look under way; then the changes come first again for
    // a while.
    if (looks_turn && looks_wanted(*w)) look_slice(w, taken);
    if (looks_turn) {
      w->last_turn = Clock::now();
      w->turn_took = w->last_turn - now;
    }
  }
}

}  // namespace psraster
