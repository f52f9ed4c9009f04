#include "postscript/service/folder_tally.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "postscript/engine/job_files.h"

namespace psraster {

namespace {

// Every change that can alter what a name of the folder counts: a name made
// (a file, a hard link, a delivery named with linkat), written or
// truncated, given another owner, renamed in or out, removed. A client's
// empty file closed after its creation, or read, reports nothing more.
constexpr uint32_t kChanges =
    IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_ONLYDIR | IN_EXCL_UNLINK;

// Names changed between two counts that are looked at one by one.
constexpr size_t kMostChanged = 65536;

}  // namespace

bool FolderTally::start(const std::vector<std::string>& paths, std::string* unwatched) {
  stop();
  unwatched->clear();
  changes_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (changes_ < 0) *unwatched = strerror(errno);
  for (const std::string& path : paths) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      if (fd >= 0) close(fd);
      stop();
      return false;
    }
    bool seen = false;
    for (const Folder& f : folders_) {
      struct stat other;
      seen = seen || (fstat(f.fd, &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino);
    }
    if (seen) {
      close(fd);
      continue;
    }
    Folder f;
    f.fd = fd;
    // The folder the descriptor holds, whatever stands at its path now.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (changes_ >= 0) f.watch = inotify_add_watch(changes_, self.c_str(), kChanges);
    if (changes_ >= 0 && f.watch < 0 && unwatched->empty()) *unwatched = strerror(errno);
    folders_.push_back(std::move(f));
  }
  // Watched first, then counted: a change made meanwhile is looked at again.
  for (Folder& f : folders_) {
    if (!count(&f)) {
      stop();
      return false;
    }
  }
  return true;
}

void FolderTally::stop() {
  for (Folder& f : folders_) close(f.fd);
  folders_.clear();
  if (changes_ >= 0) close(changes_);
  changes_ = -1;
}

bool FolderTally::count(Folder* f) {
  std::unordered_map<std::string, uint64_t> sizes;
  uint64_t bytes = 0;
  if (!psengine::for_each_own_file(f->fd, [&](const char* name, uint64_t size) {
        sizes[name] = size;
        bytes += size;
      }))
    return false;
  f->sizes.swap(sizes);
  f->bytes = bytes;
  f->recount = false;
  return true;
}

void FolderTally::look_again(Folder* f, const char* name) {
  const uint64_t size = psengine::own_file_size(f->fd, name);
  const auto it = f->sizes.find(name);
  if (it != f->sizes.end()) {
    f->bytes -= it->second;
    if (size > 0) {
      it->second = size;
    } else {
      f->sizes.erase(it);
    }
  } else if (size > 0) {
    f->sizes.emplace(name, size);
  }
  f->bytes += size;
}

void FolderTally::read_changes() {
  alignas(inotify_event) char buffer[16384];
  while (changes_ >= 0) {
    const ssize_t n = read(changes_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0 && errno == EAGAIN) return;  // all read
      // The changes can no longer be read: every folder is counted whole.
      close(changes_);
      changes_ = -1;
      for (Folder& f : folders_) f.watch = -1;
      return;
    }
    for (ssize_t at = 0; at < n;) {
      const inotify_event* e = reinterpret_cast<const inotify_event*>(buffer + at);
      at += (ssize_t)(sizeof *e + e->len);
      if (e->mask & IN_Q_OVERFLOW) {
        for (Folder& f : folders_) f.recount = true;
        continue;
      }
      for (Folder& f : folders_) {
        if (f.watch < 0 || f.watch != e->wd) continue;
        if (e->mask & IN_IGNORED) {
          f.watch = -1;  // the folder was removed, or its file system went
        } else if (e->len > 0 && !f.recount) {
          f.changed.insert(e->name);
          // Past this many the folder is counted whole instead, so that
          // the names kept stay bounded.
          if (f.changed.size() > kMostChanged) f.recount = true;
        }
      }
    }
  }
}

bool FolderTally::held(uint64_t* bytes) {
  if (folders_.empty()) return false;
  // Every change reported is read first: the queue's overflow, which makes
  // looking at names one by one pointless, is reported last.
  read_changes();
  uint64_t sum = 0;
  for (Folder& f : folders_) {
    if (f.recount || f.watch < 0) {
      f.changed.clear();
      if (!count(&f)) {
        f.recount = true;
        return false;
      }
    }
    for (const std::string& name : f.changed) look_again(&f, name.c_str());
    f.changed.clear();
    sum += f.bytes;
  }
  *bytes = sum;
  return true;
}

}  // namespace psraster
