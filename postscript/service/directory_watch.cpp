#include "postscript/service/directory_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "framework/log.h"
#include "postscript/client/job_file.h"

namespace psraster {

namespace {

constexpr uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                   IN_EXCL_UNLINK | IN_ONLYDIR | IN_DONT_FOLLOW;

std::string full_path(const DirectoryWatch& w, const std::string& name) { return w.directory + "/" + name; }

std::string join(const std::string& folder, const char* name) {
  return folder.empty() ? std::string(name) : folder + "/" + name;
}

bool stop_requested(const DirectoryWatch& w) {
  pollfd p = {w.stop_fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// The kind of what stands at the path now, without following a link: 0
// missing, else the S_IFMT bits.
unsigned kind_of(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (unsigned)(st.st_mode & S_IFMT) : 0u;
}

void added(DirectoryWatch* w, const std::string& name, const char* event) {
  if (is_partial_job_name(name.c_str())) return;
  log_printf(LOG_DEBUG, " ... handle_directory_change() - Got %s ...\n", event);
  log_printf(LOG_DEBUG, " ... handle_directory_change() - filename = \"%s\" ...\n", name.c_str());
  if (!w->xnew_func) return;
  log_printf(LOG_DEBUG, " ... handle_directory_change() - xnew_func() is defined (good) ...\n");
  const std::string path = full_path(*w, name);
  if (!kind_of(path)) {
    log_printf(LOG_DEBUG, " ... handle_directory_change() - Input file is gone already.\n");
    return;
  }
  log_printf(LOG_DEBUG, " ... handle_directory_change() - file has become readable ...\n");
  log_printf(LOG_DEBUG, " ... handle_directory_change() - calling xnew_func() now ...\n");
  w->xnew_func(w->prefix ? path.c_str() : name.c_str());
  log_printf(LOG_DEBUG, " ... handle_directory_change() - called xnew_func() and returned ...\n");
}

void serve_waiting(DirectoryWatch* w, const std::string& folder);

bool watched(const DirectoryWatch& w, const std::string& folder) {
  for (const auto& f : w.folders) {
    if (f.second == folder) return true;
  }
  return false;
}

// Watches a folder below the directory, then serves what is in it.
void add_folder(DirectoryWatch* w, const std::string& folder) {
  const std::string path = folder.empty() ? w->directory : full_path(*w, folder);
  const int wd = inotify_add_watch(w->notify_fd, path.c_str(), kFolderEvents);
  if (wd < 0) {
    log_printf(LOG_WARN, "Cannot watch the folder \"%s\": %s\n", path.c_str(), strerror(errno));
    return;
  }
  w->folders[wd] = folder;
  if (!folder.empty()) serve_waiting(w, folder);
}

struct Waiting {
  timespec modified;
  std::string name;  // below the directory
};

// Everything but folders below `folder`, subfolders included (those not
// watched yet are watched from now on); links to folders are not followed.
void collect(DirectoryWatch* w, const std::string& folder, std::vector<Waiting>* out) {
  const std::string path = folder.empty() ? w->directory : full_path(*w, folder);
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
  }
  closedir(d);
  for (const std::string& name : names) {
    const std::string entry = join(folder, name.c_str());
    struct stat st;
    if (lstat(full_path(*w, entry).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (!watched(*w, entry)) {
        const int wd = inotify_add_watch(w->notify_fd, full_path(*w, entry).c_str(), kFolderEvents);
        if (wd < 0) continue;
        w->folders[wd] = entry;
      }
      collect(w, entry, out);
    } else if (!is_partial_job_name(entry.c_str())) {
      out->push_back({st.st_mtim, entry});
    }
  }
}

// Serves the files already below `folder`, oldest first (by modification
// time, then name).
void serve_waiting(DirectoryWatch* w, const std::string& folder) {
  std::vector<Waiting> files;
  collect(w, folder, &files);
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

void handle_event(DirectoryWatch* w, const inotify_event* ev) {
  if (ev->mask & IN_Q_OVERFLOW) {
    log_printf(LOG_WARN, "Changes of the input folder were missed: looking through it again.\n");
    serve_waiting(w, "");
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
    const unsigned kind = kind_of(full_path(*w, name));
    if (kind && kind != S_IFREG && kind != S_IFDIR) added(w, name, "IN_CREATE");
  } else if ((ev->mask & IN_DELETE) && !is_partial_job_name(name.c_str())) {
    log_printf(LOG_DEBUG, " ... handle_directory_change() - Got a removal ...\n");
    log_printf(LOG_DEBUG, " ... handle_directory_change() - filename = \"%s\" ...\n", name.c_str());
    if (w->removed_func) w->removed_func(w->prefix ? full_path(*w, name).c_str() : name.c_str());
  }
}

void close_watch(DirectoryWatch* w) {
  if (w->notify_fd >= 0) close(w->notify_fd);
  if (w->stop_fd >= 0) close(w->stop_fd);
  w->notify_fd = w->stop_fd = -1;
  w->folders.clear();
}

}  // namespace

bool watch_directory_start(DirectoryWatch* w, const char* directory, WatchCallback xnew_func,
                           WatchCallback removed_func, bool prefix) {
  if (!w || !directory || w->worker.joinable()) return false;
  w->directory = directory;
  while (w->directory.size() > 1 && w->directory.back() == '/') w->directory.pop_back();
  w->xnew_func = xnew_func;
  w->removed_func = removed_func;
  w->prefix = prefix;
  w->folders.clear();
  w->notify_fd = inotify_init1(IN_CLOEXEC);
  w->stop_fd = eventfd(0, EFD_CLOEXEC);
  if (w->notify_fd < 0 || w->stop_fd < 0) {
    close_watch(w);
    return false;
  }
  // The folder itself, then every subfolder already there; the thread
  // serves the jobs already waiting before it takes any change.
  const int wd = inotify_add_watch(w->notify_fd, w->directory.c_str(), kFolderEvents);
  if (wd < 0) {
    log_printf(LOG_ERROR, "Cannot watch \"%s\": %s\n", w->directory.c_str(), strerror(errno));
    close_watch(w);
    return false;
  }
  w->folders[wd] = "";
  std::vector<std::string> pending = {""};
  while (!pending.empty()) {
    const std::string folder = pending.back();
    pending.pop_back();
    const std::string path = folder.empty() ? w->directory : full_path(*w, folder);
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
      if (fd >= 0) close(fd);
      continue;
    }
    while (dirent* e = readdir(d)) {
      if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
      const std::string sub = join(folder, e->d_name);
      if (kind_of(full_path(*w, sub)) != S_IFDIR) continue;
      const int swd = inotify_add_watch(w->notify_fd, full_path(*w, sub).c_str(), kFolderEvents);
      if (swd >= 0) {
        w->folders[swd] = sub;
        pending.push_back(sub);
      }
    }
    closedir(d);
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
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log_printf(LOG_ERROR, " ... handle_directory_change() - poll failed: %s\n", strerror(errno));
      return;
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
