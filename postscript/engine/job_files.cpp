/*
 * Measures what a job has put into folders and holds it against limits. One group counts names,
 * sizes and bytes written, picks the first limit passed and puts it into words; the other adds up
 * the regular files this process's user owns in one or two folders. Folders are read one level
 * deep, through descriptors, and symbolic links in them are not followed.
 */
#include "postscript/engine/job_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "postscript/engine/folder_names.h"

namespace psengine {

// Adds to what *files already holds, so several folders can be summed into one count. A link or a
// pipe counts as a name but adds no bytes; a folder counts as neither.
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

bool read_bytes_written(int io, uint64_t* written) {
  char text[1024];
  // Reading at offset 0 leaves the descriptor's position alone, so the same one can be asked again
  // for a newer count.
  const ssize_t n = pread(io, text, sizeof text - 1, 0);
  if (n <= 0) return false;
  text[n] = '\0';
  const char* w = strstr(text, "wchar:");
  if (!w) return false;
  *written = strtoull(w + 6, nullptr, 10);
  return true;
}

// A limit of 0 is no limit, and reaching one exactly does not pass it: with names at 1024, the
// 1025th is the first refused. When several are passed, the order here decides which is told.
PassedLimit limit_passed(const JobFiles& files, uint64_t written, const JobLimits& limits) {
  if (limits.names && files.names > limits.names) return {JobLimit::kNames, files.names};
  if (limits.file_bytes && files.largest > limits.file_bytes) return {JobLimit::kFileHolds, files.largest};
  if (limits.write_bytes && written > limits.write_bytes) return {JobLimit::kWritten, 0};
  if (limits.write_bytes && files.bytes > limits.write_bytes) return {JobLimit::kFilesHold, files.bytes};
  return {};
}

std::string limit_words(const PassedLimit& passed, const JobLimits& limits) {
  const auto n = [](uint64_t v) { return std::to_string((unsigned long long)v); };
  switch (passed.limit) {
    case JobLimit::kNames:
      return "the job made " + n(passed.value) + " names in its folders, more than its limit of " + n(limits.names);
    case JobLimit::kFileHolds:
      return "a file of the job holds " + n(passed.value) + " bytes, more than its limit of " +
             n(limits.file_bytes) + " bytes";
    case JobLimit::kWritten: return "the job wrote more than " + n(limits.write_bytes) + " bytes in all";
    case JobLimit::kFilesHold:
      return "the job's files hold " + n(passed.value) + " bytes, more than its limit of " + n(limits.write_bytes) +
             " bytes in all";
    case JobLimit::kFileReached: return "a file of the job reached its limit of " + n(limits.file_bytes) + " bytes";
    case JobLimit::kNone: break;
  }
  return "";
}

std::string passed_limit(const JobFiles& files, uint64_t written, const JobLimits& limits) {
  return limit_words(limit_passed(files, written, limits), limits);
}

// Gives 0 for whatever is not to be counted: a file of another user, a link, a folder or an empty
// file.
uint64_t own_file_size(int dir, const char* name) {
  struct stat st;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;  // gone meanwhile
  return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_size > 0 ? (uint64_t)st.st_size : 0;
}

bool for_each_own_file(int dir, const std::function<void(const char* name, uint64_t size)>& each) {
  const int list = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = list >= 0 ? fdopendir(list) : nullptr;
  if (!d) {
    if (list >= 0) close(list);
    return false;
  }
  while (const dirent* e = readdir(d)) {
    // Some file systems leave the type unknown; such entries go on to own_file_size, whose fstatat
    // settles it.
    if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
    const uint64_t size = own_file_size(list, e->d_name);
    if (size > 0) each(e->d_name, size);
  }
  closedir(d);
  return true;
}

bool add_own_file_bytes(int dir, uint64_t* bytes) {
  // Summed apart, so *bytes is unchanged when the folder cannot be read.
  uint64_t sum = 0;
  if (!for_each_own_file(dir, [&](const char*, uint64_t size) { sum += size; })) return false;
  *bytes += sum;
  return true;
}

bool own_file_bytes(int first, int second, uint64_t* bytes) {
  uint64_t sum = 0;
  if (!add_own_file_bytes(first, &sum)) return false;
  if (second >= 0) {
    struct stat a, b;
    if (fstat(first, &a) != 0 || fstat(second, &b) != 0) return false;
    // The same folder given twice is counted once: 300 bytes stay 300, not 600. Device and inode
    // together tell, as two paths may lead to one folder.
    if ((a.st_dev != b.st_dev || a.st_ino != b.st_ino) && !add_own_file_bytes(second, &sum)) return false;
  }
  *bytes += sum;
  return true;
}

int open_folder_as_at_start(const std::string& path, dev_t device, ino_t inode) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  // The open descriptor is compared, not the path, so the folder checked is the one handed back
  // even if the path is changed afterwards. The caller closes it.
  if (fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

}  // namespace psengine
