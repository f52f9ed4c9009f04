#include "postscript/engine/job_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "postscript/engine/folder_names.h"

namespace psengine {

bool add_job_files(int dir, JobFiles* files) {
  std::vector<std::string> names;
  if (!folder_names(dir, &names)) return false;
  for (const std::string& name : names) {
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (S_ISDIR(st.st_mode)) continue;
    ++files->names;
    if (!S_ISREG(st.st_mode)) continue;
    const uint64_t size = st.st_size > 0 ? (uint64_t)st.st_size : 0;
    files->bytes += size;
    if (size > files->largest) files->largest = size;
  }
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
