#include "postscript/engine/trusted_folders.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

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


}  // namespace psengine
