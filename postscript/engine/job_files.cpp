#include "postscript/engine/job_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace psengine {

bool add_job_files(int dir, JobFiles* files) {
  // A descriptor of its own: the caller's keeps its place.
  const int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!d) {
    if (fd >= 0) close(fd);
    return false;
  }
  while (dirent* e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    struct stat st;
    if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (S_ISDIR(st.st_mode)) continue;
    ++files->names;
    if (!S_ISREG(st.st_mode)) continue;
    const uint64_t size = st.st_size > 0 ? (uint64_t)st.st_size : 0;
    files->bytes += size;
    if (size > files->largest) files->largest = size;
  }
  closedir(d);
  return true;
}

std::string passed_limit(const JobFiles& files, uint64_t written, const JobLimits& limits) {
  const auto n = [](uint64_t v) { return std::to_string((unsigned long long)v); };
  if (limits.names && files.names > limits.names)
    return "the job made " + n(files.names) + " names in its folders, more than its limit of " + n(limits.names);
  if (limits.file_bytes && files.largest > limits.file_bytes)
    return "a file of the job holds " + n(files.largest) + " bytes, more than its limit of " + n(limits.file_bytes) +
           " bytes";
  if (limits.write_bytes && written > limits.write_bytes)
    return "the job wrote more than " + n(limits.write_bytes) + " bytes in all";
  if (limits.write_bytes && files.bytes > limits.write_bytes)
    return "the job's files hold " + n(files.bytes) + " bytes, more than its limit of " + n(limits.write_bytes) +
           " bytes in all";
  return "";
}

}  // namespace psengine
