// Folders "d", each in the one before, made and removed from descriptors:
// deep enough, their paths pass PATH_MAX, where calls by path fail.
#pragma once

#include <fcntl.h>
#include <unistd.h>

// Makes `levels` folders "d", each in the one before, below the folder
// open at `top`; false when one cannot be made.
inline bool make_nested_folders(int top, int levels) {
  int fd = fcntl(top, F_DUPFD_CLOEXEC, 0);
  for (int i = 0; i < levels && fd >= 0; ++i) {
    const int next = mkdirat(fd, "d", 0755) == 0 ? openat(fd, "d", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    close(fd);
    fd = next;
  }
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Removes the folders "d" below the folder open at `top`, from the bottom
// up; true when all are gone.
inline bool remove_nested_folders(int top) {
  int fd = fcntl(top, F_DUPFD_CLOEXEC, 0), depth = 0;
  for (int next; fd >= 0 && (next = openat(fd, "d", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) >= 0; ++depth) {
    close(fd);
    fd = next;
  }
  for (; fd >= 0 && depth > 0; --depth) {
    const int up = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = up;
    if (fd >= 0 && unlinkat(fd, "d", AT_REMOVEDIR) != 0) break;
  }
  if (fd >= 0) close(fd);
  return depth == 0;
}
