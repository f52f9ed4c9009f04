/*
 * Locates the Data folders, opens regular files for reading and switches the calling thread to the
 * C locale. The three parts share no state. home_data_folder takes its home from the process
 * environment first, while plugin_data_folder asks the loader where this code was loaded from.
 */
#include "data_files.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/home_directory.h"
#include "platform/platform.h"

std::string home_data_folder(const char* probe, const char* fallback) {
  const char* env = std::getenv("Q7_HOME_DIR");
  const char* home = env && *env ? env : get_home_directory();
  if (!home) home = "";
  const char sep = platform::kPathSeparator;
  std::vector<char> text(std::strlen(home) + 16);
  std::snprintf(text.data(), text.size(), "%s%cData%caa", home, sep, sep);
  sanitize_path(text.data(), 0, 0);
  std::string folder(text.data());
  // Cuts the two letters and keeps the separator: a home of /x/ gives /x//Data/aa, sanitized to
  // /x/Data/aa, and ends as /x/Data/.
  folder.resize(folder.size() - 2);
  if (probe && fallback && *fallback && !is_file((folder + probe).c_str()) &&
      is_file((std::string(fallback) + probe).c_str()))
    return fallback;
  return folder;
}

std::string plugin_data_folder() {
  Dl_info info;
  if (!dladdr(reinterpret_cast<void*>(&plugin_data_folder), &info) || !info.dli_fname) return "";
  std::string path(info.dli_fname);
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1) + "Data/";
}

FILE* open_regular_file(const char* path) {
  if (!path) return nullptr;
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // Only the open had to be non-blocking; later reads may wait as usual.
  if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FILE* f = ::fdopen(fd, "rb");
  if (!f) ::close(fd);
  return f;
}

CNumericLocale::CNumericLocale() {
  c_ = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  if (c_) previous_ = uselocale(c_);
}

CNumericLocale::~CNumericLocale() {
  if (c_) {
    // Restored first, since a locale still in use must not be freed.
    uselocale(previous_);
    freelocale(c_);
  }
}
