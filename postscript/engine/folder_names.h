// The names in an open folder, for code that works below a folder from its
// descriptor (the engine's job folders, the service's input and output
// folders).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

// The names in the folder open at `dir` (a descriptor of any kind, O_PATH
// included), "." and ".." left out, read through a descriptor of its own so
// that `dir` is left as it was. False, with nothing added, when the folder
// cannot be read.
inline bool folder_names(int dir, std::vector<std::string>* names) {
  const int list = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = list >= 0 ? fdopendir(list) : nullptr;
  if (!d) {
    if (list >= 0) close(list);
    return false;
  }
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names->push_back(e->d_name);
  }
  closedir(d);
  return true;
}
