/*
 * Replaces files in one step and answers questions about paths. An OutputFile goes through open,
 * then write as often as needed, then commit; error_ carries the first write failure to commit,
 * and a non-empty temp_ marks a temporary still to be removed. discard does that removal for a
 * reopen, a failed commit and the destructor alike. destination_problem and same_destination ask
 * the file system, while the folder and file helpers only split text.
 */
#include "file_output.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The mode a plainly created file gets: 0666 less the process's umask (read
// without changing it, so other threads never see it cleared).
mode_t new_file_mode() {
  // Worked out once per process; a later umask change is not noticed.
  static const mode_t mode = [] {
    mode_t mask = 022;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "Umask:", 6) == 0) mask = (mode_t)std::strtol(line + 6, nullptr, 8);
      std::fclose(f);
    }
    // A umask of 027 gives 0640; the fallback 022 gives 0644.
    return (mode_t)(0666 & ~mask);
  }();
  return mode;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& path, std::string* why) {
  discard();
  path_ = path;
  error_.clear();
  // "." + the name + ".XXXXXX", the name cut so the whole fits in a name.
  const std::string file = file_of_path(path).substr(0, NAME_MAX - 8);
  // The dot and ".XXXXXX" add 8 bytes: with a NAME_MAX of 255, a 255-byte name is cut to 247.
  // Staying in the target's folder keeps the rename on one file system.
  std::string tmpl = folder_of_path(path) + "/." + file + ".XXXXXX";
  if (tmpl.size() >= PATH_MAX) {
    *why = "name too long";
    return false;
  }
  std::string buf = tmpl;
  // mkstemp opens with O_CREAT | O_EXCL: a name that exists, a link
  // included, is never reused.
  fd_ = ::mkostemp(&buf[0], O_CLOEXEC);
  if (fd_ < 0) {
    *why = std::strerror(errno);
    return false;
  }
  // Set only once the file exists, so discard never unlinks a name that was not made here.
  // mkostemp creates it with mode 0600, hence the fchmod.
  temp_ = buf;
  ::fchmod(fd_, new_file_mode());
  return true;
}

void OutputFile::write(const void* data, size_t size) {
  if (fd_ < 0 || !error_.empty()) return;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_, p, size);
    // Interrupted before any byte was taken, so the same range is tried again. A short write moves
    // on instead: 4 of 10 bytes taken leaves 6 for the next turn.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? std::strerror(errno) : "nothing written";
      return;
    }
    p += n;
    size -= (size_t)n;
  }
}

bool OutputFile::commit(std::string* why) {
  if (temp_.empty()) {
    *why = "no file open";
    return false;
  }
  if (fd_ >= 0) {
    // close can report a write error that was held back until now. The descriptor is forgotten
    // either way, so discard does not close it twice.
    if (::close(fd_) != 0 && error_.empty()) error_ = std::strerror(errno);
    fd_ = -1;
  }
  // Skipped after any earlier error, which leaves the old target as it was.
  if (error_.empty() && ::rename(temp_.c_str(), path_.c_str()) != 0) error_ = std::strerror(errno);
  if (!error_.empty()) {
    *why = error_;
    discard();
    return false;
  }
  // The file now bears the target's name; clearing this leaves the destructor nothing to remove.
  temp_.clear();
  return true;
}

void OutputFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

bool write_whole_file(const std::string& path, const void* data, size_t size, std::string* error) {
  OutputFile f;
  std::string why;
  if (f.open(path, &why)) {
    f.write(data, size);
    if (f.commit(&why)) return true;
  }
  if (error) *error = "cannot write " + path + ": " + why;
  return false;
}

std::string destination_problem(const std::string& path) {
  if (path.empty() || path.back() == '/') return "not a file name";
  if (file_of_path(path).size() > NAME_MAX) return "the file name is longer than " + std::to_string(NAME_MAX) + " bytes";
  // PATH_MAX counts the terminating NUL, so the longest path is one byte less.
  if (path.size() >= PATH_MAX) return "the path is longer than " + std::to_string(PATH_MAX - 1) + " bytes";
  const std::string dir = folder_of_path(path);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "folder " + dir + " does not exist";
  // The rename changes the folder's entry, so it is the folder that must be writable; an existing
  // file's own mode is not asked about.
  if (::access(dir.c_str(), W_OK) != 0) return "folder " + dir + " is not writable";
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a file";
  return "";
}

bool same_destination(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  const bool ea = ::stat(a.c_str(), &sa) == 0, eb = ::stat(b.c_str(), &sb) == 0;
  if (ea && eb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  // A name that exists and one that does not cannot be the same file.
  if (ea != eb) return false;
  if (file_of_path(a) != file_of_path(b)) return false;
  char ra[PATH_MAX], rb[PATH_MAX];
  // The files do not exist yet, so only their folders can be resolved; if either fails, the
  // folders are compared as spelled.
  if (!::realpath(folder_of_path(a).c_str(), ra) || !::realpath(folder_of_path(b).c_str(), rb))
    return folder_of_path(a) == folder_of_path(b);
  return std::strcmp(ra, rb) == 0;
}

std::string folder_of_path(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/a" the cut below would give an empty folder.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string file_of_path(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string excerpt(const std::string& text, size_t most) {
  return text.size() <= most ? text : text.substr(0, most) + "...";
}

std::string printable(const std::string& text) {
  std::string out;
  // Unsigned, so bytes from 0x80 up compare as large values and not negative ones; 0x1b comes out
  // as the four characters \x1b.
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += (char)c;
    }
  }
  return out;
}
