#include "postscript/engine/trusted_folders.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "postscript/engine/folder_names.h"

namespace psengine {

namespace {

std::deque<std::string> path_parts(const std::string& path) {
  std::deque<std::string> out;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) out.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

}  // namespace

bool trusted_owner(const struct stat& st) { return st.st_uid == 0 || st.st_uid == geteuid(); }

const char* folder_refusal(const struct stat& st, StickyFolders sticky) {
  if (!S_ISDIR(st.st_mode)) return "it is not a folder";
  if (!trusted_owner(st)) return "it belongs to another user";
  if (sticky == StickyFolders::kRefused || (st.st_mode & S_ISVTX) == 0) {
    if (st.st_mode & S_IWOTH) return "others may write into it";
    if (st.st_mode & S_IWGRP) return "its group may write into it";
  }
  return nullptr;
}

const char* file_refusal(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (!trusted_owner(st)) return "it belongs to another user";
  if (st.st_mode & S_IWOTH) return "others may write it";
  if (st.st_mode & S_IWGRP) return "its group may write it";
  return nullptr;
}

int open_trusted_folder(const std::string& path, StickyFolders sticky, bool* missing, std::string* refused,
                        std::string* why) {
  *missing = false;
  std::vector<std::pair<int, std::string>> chain;  // the folders walked, from the root
  const auto give_up = [&](const std::string& at, const std::string& reason) {
    for (const auto& c : chain) close(c.first);
    *refused = at.empty() ? "/" : at;
    *why = reason;
    return -1;
  };
  if (path.empty() || path[0] != '/') return give_up(path, "it is not a full path");
  struct stat st;
  const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return give_up("/", strerror(errno));
  chain.push_back({root, ""});
  if (fstat(root, &st) != 0) return give_up("/", strerror(errno));
  if (const char* r = folder_refusal(st, sticky)) return give_up("/", r);
  std::deque<std::string> parts = path_parts(path);
  int links = 0;
  while (!parts.empty()) {
    const std::string part = parts.front();
    parts.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (chain.size() > 1) {
        close(chain.back().first);
        chain.pop_back();
      }
      continue;
    }
    const int dir = chain.back().first;
    const std::string at = chain.back().second + "/" + part;
    if (fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      *missing = errno == ENOENT;
      return give_up(at, strerror(errno));
    }
    if (S_ISLNK(st.st_mode)) {
      if (!trusted_owner(st)) return give_up(at, "it is a link of another user");
      char target[PATH_MAX];
      const ssize_t n = readlinkat(dir, part.c_str(), target, sizeof target - 1);
      if (++links > 40 || n <= 0) return give_up(at, n < 0 ? strerror(errno) : "a link that leads nowhere");
      target[n] = '\0';
      if (target[0] == '/') {
        while (chain.size() > 1) {
          close(chain.back().first);
          chain.pop_back();
        }
      }
      const std::deque<std::string> more = path_parts(target);
      parts.insert(parts.begin(), more.begin(), more.end());
      continue;
    }
    const int fd = openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      *missing = errno == ENOENT;
      return give_up(at, strerror(errno));
    }
    chain.push_back({fd, at});
    if (fstat(fd, &st) != 0) return give_up(at, strerror(errno));
    if (const char* r = folder_refusal(st, sticky)) return give_up(at, r);
  }
  const int out = chain.back().first;
  chain.pop_back();
  for (const auto& c : chain) close(c.first);
  return out;
}

namespace {

// Splits the path a link leads to into the folder it names a place in and
// that place's name; *name is empty when the path ends in a folder's own
// name ("/", "." or ".."): the path is then that folder.
void split_last(const std::string& path, std::string* folder, std::string* name) {
  size_t end = path.size();
  const bool trailing = end > 0 && path[end - 1] == '/';
  while (end > 1 && path[end - 1] == '/') --end;
  const size_t slash = path.rfind('/', end - 1);
  const std::string last = slash == std::string::npos ? path.substr(0, end) : path.substr(slash + 1, end - slash - 1);
  if (trailing || last.empty() || last == "." || last == ".." || slash == std::string::npos) {
    *folder = path;
    name->clear();
    return;
  }
  *folder = slash == 0 ? "/" : path.substr(0, slash);
  *name = last;
}

}  // namespace

int open_trusted_file(const std::string& path, bool* missing, std::string* refused, std::string* why) {
  *missing = false;
  std::string at = path;
  for (int hops = 0;; ++hops) {
    std::string folder, name;
    split_last(at, &folder, &name);
    *refused = at;
    if (name.empty()) {
      *why = "it is a folder";
      return -1;
    }
    const int dir = open_trusted_folder(folder, StickyFolders::kRefused, missing, refused, why);
    if (dir < 0) return -1;
    struct stat st;
    char target[PATH_MAX];
    ssize_t n = 0;
    int fd = -1;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      *missing = errno == ENOENT;
      *why = strerror(errno);
    } else if (!S_ISLNK(st.st_mode)) {
      const char* r = file_refusal(st);
      if (r) *why = r;
      fd = r ? -1 : openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (!r && fd < 0) *why = strerror(errno);
    } else if (!trusted_owner(st)) {
      *why = "it is a link of another user";
    } else if ((n = readlinkat(dir, name.c_str(), target, sizeof target - 1)) <= 0 || hops >= 40) {
      *why = n < 0 ? strerror(errno) : n == 0 ? "a link that leads nowhere" : "it leads through more than 40 links";
      n = 0;
    }
    close(dir);
    if (n <= 0) return fd;
    target[n] = '\0';
    at = target[0] == '/' ? std::string(target) : (folder == "/" ? "" : folder) + "/" + target;
  }
}

namespace {

// The walk of open_trusted_tree: a stack of the folders whose names are
// being looked at, so that a deep tree costs a descriptor and a list of
// names a level, never a stack frame.
class TreeCheck {
 public:
  // The levels never move: enter() holds them to kTrustedTreeDepth + 1.
  TreeCheck(std::string* refused, std::string* why, const std::function<bool(int)>& reached)
      : refused_(refused), why_(why), reached_(reached) {
    levels_.reserve(kTrustedTreeDepth + 1);
  }
  ~TreeCheck() {
    for (const Level& l : levels_) close(l.fd);
    for (const auto& p : places_) close(p.second);
    if (spare_ >= 0) close(spare_);
  }
  TreeCheck(const TreeCheck&) = delete;
  TreeCheck& operator=(const TreeCheck&) = delete;

  bool run(int top, const std::string& path) {
    if (!enter(fcntl(top, F_DUPFD_CLOEXEC, 0), path)) return false;
    while (!levels_.empty()) {
      Level& l = levels_.back();
      if (l.next == l.names.size()) {
        close(l.fd);
        levels_.pop_back();
        continue;
      }
      const std::string name = std::move(l.names[l.next++]);
      if (!look(l.fd, l.path, name)) return false;
    }
    return true;
  }

 private:
  struct Level {
    int fd;            // O_PATH
    std::string path;  // as the walk reached it
    std::vector<std::string> names;
    size_t next;
  };

  bool refuse(const std::string& at, const std::string& reason) {
    *refused_ = at;
    *why_ = reason;
    return false;
  }

  // Adds the folder `fd` (taken over) to the walk, unless it was walked.
  bool enter(int fd, const std::string& path) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      const std::string reason = strerror(errno);
      if (fd >= 0) close(fd);
      return refuse(path, reason);
    }
    if (!seen_.insert({st.st_dev, st.st_ino}).second) {
      close(fd);
      return true;
    }
    if (levels_.size() > kTrustedTreeDepth) {
      close(fd);
      return refuse(path, "it lies more than " + std::to_string(kTrustedTreeDepth) + " folders down");
    }
    Level l{fd, path, {}, 0};
    if (!folder_names(fd, &l.names)) {
      close(fd);
      return refuse(path, "its names cannot be read");
    }
    names_ += l.names.size();
    if (names_ > kTrustedTreeNames) {
      close(fd);
      return refuse(path, "the folders hold more than " + std::to_string(kTrustedTreeNames) + " names");
    }
    levels_.push_back(std::move(l));
    return true;
  }

  // The name `name` of the folder `dir`, reached as `folder`.
  bool look(int dir, const std::string& folder, const std::string& name) {
    struct stat st;
    // A name gone meanwhile was removed by root or this user.
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? true : refuse(folder + "/" + name, strerror(errno));
    if (S_ISREG(st.st_mode)) {
      const char* r = file_refusal(st);
      return r ? refuse(folder + "/" + name, r) : true;
    }
    const std::string at = folder + "/" + name;
    if (S_ISLNK(st.st_mode)) return follow(dir, folder, name, at, st);
    return place(dir, name, at, at, st, false);
  }

  // What is not a link: `shown` names it in a refusal, `path` is the
  // folder's path for the walk; `linked`: a link led there.
  bool place(int dir, const std::string& name, const std::string& path, const std::string& shown,
             const struct stat& st, bool linked) {
    if (!S_ISDIR(st.st_mode)) {
      if (const char* r = file_refusal(st)) return refuse(shown, r);
      if (!linked || !reached_) return true;
      const int fd = openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return errno == ENOENT ? true : refuse(shown, strerror(errno));
      return tell(fd, shown, true);
    }
    const int fd = openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? true : refuse(shown, strerror(errno));
    struct stat now;
    const char* r = fstat(fd, &now) != 0 ? strerror(errno) : folder_refusal(now, StickyFolders::kRefused);
    if (r) {
      close(fd);
      return refuse(shown, r);
    }
    if (linked && !tell(fd, shown, false)) {
      close(fd);
      return false;
    }
    return enter(fd, path);
  }

  // Tells `reached_` of the place open at `fd` that a link led to (closed
  // when `done`).
  bool tell(int fd, const std::string& shown, bool done) {
    const bool told = !reached_ || reached_(fd);
    const int error = errno;
    if (done) close(fd);
    return told || refuse(shown, std::string("it cannot be allowed to the worker: ") + strerror(error));
  }

  // The link `name` of `dir` (reached as `folder`), `st` its own status:
  // followed from the root through folders that pass, link by link.
  bool follow(int dir, std::string folder, std::string name, const std::string& at, struct stat st) {
    int from = dir;
    for (int hops = 0;; ++hops) {
      const std::string shown = hops == 0 ? at : at + " leads to " + folder + "/" + name;
      if (!trusted_owner(st)) return refuse(shown, "it is a link of another user");
      char target[PATH_MAX];
      const ssize_t n = readlinkat(from, name.c_str(), target, sizeof target - 1);
      if (n <= 0) return refuse(shown, n < 0 ? strerror(errno) : "a link that leads nowhere");
      if (hops >= 40) return refuse(at, "it leads through more than 40 links");
      target[n] = '\0';
      const std::string path = target[0] == '/' ? std::string(target) : folder + "/" + target;
      std::string up, last;
      split_last(path, &up, &last);
      bool missing = false;
      std::string refused, why;
      const int p = place_folder(up, &missing, &refused, &why);
      // Missing below folders that passed: nothing to read, and no one
      // else can make it.
      if (p < 0) return missing ? true : refuse(at + " leads to " + refused, why);
      // A folder it leads to is walked as the link's path, as the
      // interpreter reaches it.
      if (last.empty()) return tell(p, at, false) && enter(fcntl(p, F_DUPFD_CLOEXEC, 0), at);
      const std::string there = (up == "/" ? "" : up) + "/" + last;
      if (fstatat(p, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? true : refuse(at + " leads to " + there, strerror(errno));
      if (!S_ISLNK(st.st_mode)) return place(p, last, at, at + " leads to " + there, st, true);
      from = p;
      folder = up;
      name = last;
    }
  }

  // A folder that links lead into, opened from the root (sticky refused);
  // kept for the rest of the walk, as links tend to lead into a few.
  // Valid until the next call.
  int place_folder(const std::string& path, bool* missing, std::string* refused, std::string* why) {
    const auto known = places_.find(path);
    if (known != places_.end()) return known->second;
    const int fd = open_trusted_folder(path, StickyFolders::kRefused, missing, refused, why);
    if (fd < 0) return -1;
    if (places_.size() < 256) {
      places_[path] = fd;
    } else {
      if (spare_ >= 0) close(spare_);
      spare_ = fd;
    }
    return fd;
  }

  std::string* refused_;
  std::string* why_;
  const std::function<bool(int)>& reached_;
  std::vector<Level> levels_;
  std::set<std::pair<dev_t, ino_t>> seen_;
  std::map<std::string, int> places_;
  int spare_ = -1;
  size_t names_ = 0;
};

}  // namespace

int open_trusted_tree(const std::string& path, bool* missing, std::string* refused, std::string* why,
                      const std::function<bool(int)>& reached) {
  const int fd = open_trusted_folder(path, StickyFolders::kRefused, missing, refused, why);
  if (fd < 0) return -1;
  TreeCheck check(refused, why, reached);
  if (!check.run(fd, path)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace psengine
