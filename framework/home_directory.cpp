/*
 * Finds the framework's home directory, makes the standard folders below it, and reads stored
 * variables, takes paths apart and rotates backups. get_home_directory is the root: the standard
 * folders, the stored variables and the home subdirectories build on its answer, and with a null
 * from it none of their folders is made. Several results point into static buffers that a later
 * call overwrites, so a caller copies what it wants to keep. Names to be joined to a folder are
 * checked first, so that they stay below it.
 */
#include "framework/home_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/log.h"
#include "framework/program_support.h"
#include "platform/platform.h"

namespace {

constexpr char SEP = platform::kPathSeparator;
// The mask leaves the type digit of a mode: a file of mode 0100644 is 0x81A4 and leaves 0x8000, a
// folder of mode 040755 is 0x41ED and leaves 0x4000.
constexpr unsigned MODE_TYPE = 0xF000;
constexpr unsigned MODE_FILE = 0x8000;
constexpr unsigned MODE_DIRECTORY = 0x4000;

const char* const kDefaultHome = "/opt/Tarnwick";

// Holds the last variable read, so a home directory returned from here changes with the next
// successful read_environment_variable.
char g_environment_value[1024];
char g_home[1024];
char g_standard_directory[PATH_BUFFER_SIZE];
char g_path[PATH_BUFFER_SIZE];  // path_component and join_path
char g_stored_variable[STORED_VARIABLE_BUFFER_SIZE];
char g_home_subdirectory[HOME_SUBDIRECTORY_BUFFER_SIZE];

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A name that stays below the folder it is joined to.
bool is_relative_name(const char* name) {
  // A leading separator would make the name absolute. An empty name passes.
  if (!name || is_separator(name[0])) return false;
  const char* p = name;
  for (;;) {
    const char* end = p;
    while (*end && !is_separator(*end)) ++end;
    // Only a step of exactly two dots is refused: a/../b fails, while a..b passes.
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return false;
    if (!*end) return true;
    p = end + 1;
  }
}

// Whether a path has a ".." step: "/x/.." is the root when /x is missing
// and made on the way.
bool has_parent_step(const char* path) {
  // Either slash ends a step, whichever the platform uses, and the last step counts too: /x/.. has
  // a parent step, /x..y has none.
  for (const char* p = path; *p;) {
    const char* end = p;
    while (*end && !is_separator(*end)) ++end;
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return true;
    p = *end ? end + 1 : end;
  }
  return false;
}

// Stricter than is_relative_name: a stored variable is a file directly inside Variables, so its
// name must be a single step and a/b is refused.
bool is_plain_name(const char* name) {
  if (!name || !*name) return false;
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  for (const char* p = name; *p; ++p) {
    if (is_separator(*p)) return false;
  }
  return true;
}

// Appends text to buf (len characters, at most `limit`); false when it
// would pass the limit.
bool append_bounded(char* buf, size_t* len, size_t limit, const char* text) {
  size_t n = strlen(text);
  // `limit` does not count the NUL, so buf needs limit + 1 bytes. A refused text leaves buf and
  // len as they were.
  if (*len + n > limit) return false;
  memcpy(buf + *len, text, n + 1);
  *len += n;
  return true;
}

// Stored size (with the NUL) of an environment value, 0 when missing.
size_t environment_size(const char* name) {
  const platform::RegistryRoot root = platform::RegistryRoot::LocalMachine;
  std::string data;
  if (!platform::registry_key_exists(root, platform::kEnvironmentKeySystem) ||
      !platform::registry_query(root, platform::kEnvironmentKeySystem, name, nullptr, &data))
    return 0;
  return data.size();
}

bool is_link(const char* path) {
  struct stat st;
  // lstat looks at the link itself, where stat would describe its target. A missing path counts as
  // no link.
  return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// Narrows a folder of the framework that is a real folder (not a link)
// owned by this user and that group or others may write into: a shared home
// may hold other people's folders. Settings and Variables lose only those
// write bits (0775 and 0777 become 0755), so that the users who share an
// installed home still read the job key's folder; the log folder becomes
// 0700. A folder others may only read, such as an installed 0755 Settings,
// is left as it is.
void make_own_folder_private(const char* path, bool others_read) {
  // The check and the change both go through this descriptor, so they apply to the same folder
  // even if the path is renamed in between.
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)))
    fchmod(fd, others_read ? (st.st_mode & 07777 & ~(mode_t)(S_IWGRP | S_IWOTH)) : 0700);
  close(fd);
}

}  // namespace

// Null stands for missing, empty and too long alike; get_home_directory calls environment_size to
// tell the last case apart.
const char* read_environment_variable(const char* name, bool system) {
  const platform::RegistryRoot root =
      system ? platform::RegistryRoot::LocalMachine : platform::RegistryRoot::CurrentUser;
  const char* key = system ? platform::kEnvironmentKeySystem : platform::kEnvironmentKeyUser;
  if (!name || !platform::registry_key_exists(root, key)) return nullptr;
  std::string data;
  if (!platform::registry_query(root, key, name, nullptr, &data)) return nullptr;
  // One byte stays free for the NUL written below: 1023 bytes of data fit the 1024-byte buffer,
  // 1024 are refused.
  if (data.empty() || data.size() >= sizeof g_environment_value) return nullptr;
  memcpy(g_environment_value, data.data(), data.size());
  g_environment_value[data.size()] = '\0';
  return g_environment_value;
}

const char* get_home_directory() {
  // The sources are tried in order: the system variable, the registry's program folder, the
  // built-in path. A value that is too long or climbs ends the search with null, while a missing
  // or empty one lets it go on.
  const char* value = read_environment_variable("Q7_HOME_DIR", true);
  // A value too long to hold is refused, not replaced by another home.
  if (!value && environment_size("Q7_HOME_DIR") >= sizeof g_environment_value) {
    log_printf(LOG_ERROR, "Q7_HOME_DIR is too long (at most %zu characters): no home directory\n",
               sizeof g_environment_value - 2);
    return nullptr;
  }
  // Nor is a home that climbs: its folders would be made somewhere else.
  if (value && has_parent_step(value)) {
    log_printf(LOG_ERROR, "Q7_HOME_DIR %s has a '..' step: no home directory\n", value);
    return nullptr;
  }
  // An empty value would put the folders at the root of the file system.
  if (value && *value) {
    log_printf(LOG_TRACE, "get_home_directory() is returning: %s\n", value);
    return value;
  }
  char* program_files = read_registry_string(platform::kCurrentVersionKey, "ProgramFilesDir");
  if (program_files) {
    log_printf(LOG_TRACE,
               "No Q7_HOME_DIR: get_home_directory() got Registry ProgramFilesDir entry: %s\n",
               program_files);
    // Copied into g_home because program_files is freed right after. A result that would be cut,
    // at 1024 characters or more, falls through to the built-in default.
    int n = snprintf(g_home, sizeof g_home, "%s%c%s", program_files, SEP, "Tarnwick");
    free(program_files);
    if (n > 0 && static_cast<size_t>(n) < sizeof g_home) {
      log_printf(LOG_TRACE, "get_home_directory() is returning: %s\n", g_home);
      return g_home;
    }
  }
  log_printf(LOG_TRACE, "get_home_directory() is returning utils hardwired DEFAULT: %s\n",
             kDefaultHome);
  return kDefaultHome;
}

const char* get_standard_directory(int kind) {
  const char* home = get_home_directory();
  // Without a home the default case runs, and the caller gets a single space instead of null, as
  // for an unknown kind. make_standard_directories therefore asks for the home itself first.
  if (!home) kind = -1;
  switch (kind) {
    case STANDARD_DIR_HOME:
      snprintf(g_standard_directory, sizeof g_standard_directory, "%s", home);
      break;
    case STANDARD_DIR_SETTINGS:
      snprintf(g_standard_directory, sizeof g_standard_directory, "%s%c%s", home, SEP, "Settings");
      break;
    case STANDARD_DIR_VARIABLES:
      snprintf(g_standard_directory, sizeof g_standard_directory, "%s%c%s%c%s", home, SEP,
               "Settings", SEP, "Variables");
      break;
    case STANDARD_DIR_LOGS:
      snprintf(g_standard_directory, sizeof g_standard_directory, "%s%c%s", home, SEP, "Logs");
      break;
    default:
      snprintf(g_standard_directory, sizeof g_standard_directory, " ");
      break;
  }
  log_printf(LOG_TRACE, "get_standard_directory(%d) is returning: %s\n", kind,
             g_standard_directory);
  return g_standard_directory;
}

// Works in three passes: check every folder, make them, then narrow the framework's own. A failure
// while making returns 0 at once, and folders finished in earlier turns stay.
int make_standard_directories() {
  static const int kinds[4] = {STANDARD_DIR_HOME, STANDARD_DIR_SETTINGS, STANDARD_DIR_VARIABLES,
                               STANDARD_DIR_LOGS};
  if (!get_home_directory()) return 0;
  char folders[4][PATH_BUFFER_SIZE];
  // Everything is checked before the first folder is made.
  for (int i = 0; i < 4; ++i) {
    // Copied because each get_standard_directory call writes over the same static buffer.
    snprintf(folders[i], PATH_BUFFER_SIZE, "%s", get_standard_directory(kinds[i]));
    if (strlen(folders[i]) >= MAKE_DIRECTORIES_MAX) {
      log_printf(LOG_ERROR, "Home directory %s is too long: its folders would pass %zu characters\n",
                 folders[0], MAKE_DIRECTORIES_MAX - 1);
      return 0;
    }
    // The framework's own folders are never links: on a shared home a link
    // would send the settings and logs, and their modes, elsewhere.
    if (i > 0 && is_link(folders[i])) {
      log_printf(LOG_ERROR, "Refusing %s: it is a symbolic link\n", folders[i]);
      return 0;
    }
  }
  for (int i = 0; i < 4; ++i) {
    if (!make_directories(folders[i])) return 0;
  }
  // The home directory may be shared; the framework's own folders are not
  // left open to writers.
  for (int i = 1; i < 4; ++i) make_own_folder_private(folders[i], kinds[i] != STANDARD_DIR_LOGS);
  return 1;
}

bool is_file(const char* path) {
  unsigned mode = 0;
  return platform::stat_path(path, &mode, nullptr) && (mode & MODE_TYPE) == MODE_FILE;
}

bool is_directory(const char* path) {
  unsigned mode = 0;
  return platform::stat_path(path, &mode, nullptr) && (mode & MODE_TYPE) == MODE_DIRECTORY;
}

bool chmod_private(const char* path, bool writable) {
  // A file ends up with 0600 or 0400, a folder with 0700 or 0500.
  unsigned mode = writable ? 0600 : 0400;
  if (is_directory(path)) mode |= 0100;  // a folder needs its search bit
  return platform::set_mode(path, mode);
}

int64_t file_size64(const char* path) {
  unsigned mode = 0;
  int64_t size = 0;
  // A missing path or a folder also gives 0, so 0 alone does not prove an empty file.
  if (!platform::stat_path(path, &mode, &size) || (mode & MODE_TYPE) != MODE_FILE) return 0;
  return size;
}

// Steps count from 0, and leading separators belong to step 0: with / as the separator, /a/b gives
// /a, then b, then null, and //srv/share gives //srv, then share. `out`, when given, needs room
// for PATH_BUFFER_SIZE bytes.
const char* path_component(const char* path, int index, char* out) {
  if (!path || index < 0) return nullptr;
  const char* p = path;
  const char* lead = "";
  if (p[0] == SEP) {
    if (p[1] == SEP) {
      lead = "//";
      p += 2;
    } else {
      lead = "/";
      p += 1;
    }
  }
  for (int k = 0; k < index; ++k) {
    const char* next = strchr(p, SEP);
    p = next ? next + 1 : p + strlen(p);
  }
  if (!*p) return nullptr;
  const char* end = strchr(p, SEP);
  size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
  size_t len = 0;
  if (index == 0) len = strlen(lead);
  // The two spare bytes are for the separator a drive may get and for the NUL.
  if (len + n + 2 > sizeof g_path) return nullptr;
  memcpy(g_path, lead, len);
  memcpy(g_path + len, p, n);
  len += n;
  // A drive keeps its separator: step 0 of C:/x is C:/.
  if (index == 0 && n > 0 && p[n - 1] == ':') g_path[len++] = SEP;
  g_path[len] = '\0';
  if (out) memcpy(out, g_path, len + 1);
  return g_path;
}

bool append_path(char* dst, size_t capacity, const char* name) {
  if (!dst || !name) return false;
  size_t len = strlen(dst);
  size_t sep = len > 0 ? 1 : 0;
  size_t n = strlen(name);
  // Counts the separator and the NUL: adding b to /a needs 2 + 1 + 1 + 1 = 5 bytes. When they do
  // not fit, dst is left unchanged.
  if (len + sep + n + 1 > capacity) return false;
  if (sep) dst[len++] = SEP;
  memcpy(dst + len, name, n + 1);
  return true;
}

// The result lives in g_path, which path_component writes too. Neither argument may point there,
// since snprintf must not read the buffer it is writing.
const char* join_path(const char* dir, const char* name) {
  if (!name) return nullptr;
  int n;
  // Only a name joined to a folder has to be relative; with no folder it is taken as it is,
  // absolute or not.
  if (dir && *dir) {
    if (!is_relative_name(name)) return nullptr;
    n = snprintf(g_path, sizeof g_path, "%s%c%s", dir, SEP, name);
  } else {
    n = snprintf(g_path, sizeof g_path, "%s", name);
  }
  if (n < 0 || static_cast<size_t>(n) >= sizeof g_path) return nullptr;
  return g_path;
}

int make_directories(const char* path) {
  if (!path) return 0;
  if (is_directory(path)) return 1;
  // A path that cannot be built whole is refused before anything is made.
  if (strlen(path) >= MAKE_DIRECTORIES_MAX) return 0;
  const bool unc = path[0] == SEP && path[1] == SEP;
  char work[MAKE_DIRECTORIES_MAX];
  work[0] = '\0';
  char part[PATH_BUFFER_SIZE];
  // Lengths of `work` at each folder this call made, to undo them on failure.
  size_t made[MAKE_DIRECTORIES_MAX];
  int n_made = 0;
  // Rebuilds the path step by step in `work` and makes each step that is missing, until
  // path_component has no more to give.
  for (int i = 0;; ++i) {
    if (!path_component(path, i, part)) return 1;
    bool ok = append_path(work, sizeof work, part);
    if (ok && ((unc && i < 2) || is_directory(work))) continue;  // server and share; folders there
    if (ok && platform::make_directory(work)) {
      // Only folders made by this call are noted. With /a present and /a/b/c wanted, making /a/b
      // notes 4; if /a/b/c then fails, `work` is cut to 4 characters and /a/b is removed.
      made[n_made++] = strlen(work);
      continue;
    }
    // Deepest first, since rmdir takes only an empty folder; one that has been filled meanwhile
    // stays.
    while (n_made > 0) {
      work[made[--n_made]] = '\0';
      rmdir(work);
    }
    return 0;
  }
}

int sanitize_path(char* path, int space_char, int backslash_char) {
  if (!path) return 0;
  static const char kReplace[9][2] = {{':', ';'}, {'*', '+'}, {'?', '!'},
                                      {'\\', '-'}, {'"', '\''}, {'<', '{'},
                                      {'>', '}'}, {'|', '-'}, {'/', '-'}};
  const int length = static_cast<int>(strlen(path));
  for (int i = 0; i < length; ++i) {
    char c = path[i];
    // The platform's separator is kept, so of the two slashes in the table only the other one is
    // ever replaced.
    if (c == SEP) continue;
    // Spares the colon of a drive: C:/a:b becomes C:/a;b.
    if (c == ':' && i == 1 && isalpha(static_cast<unsigned char>(path[0]))) continue;
    for (const auto& r : kReplace) {
      if (c == r[0]) {
        path[i] = r[1];
        break;
      }
    }
  }
  if (space_char) {
    for (int i = 0; i < length; ++i) {
      if (isspace(static_cast<unsigned char>(path[i]))) path[i] = static_cast<char>(space_char);
    }
  }
  if (backslash_char) {
    for (int i = 0; i < length; ++i) {
      if (path[i] == SEP) path[i] = static_cast<char>(backslash_char);
    }
  }
  int len = length;
  // Starts at 2 so that a leading // survives; ab//c becomes ab/c. The move of len - i bytes takes
  // the NUL along.
  for (int i = 2; i < len - 1; ++i) {
    if (path[i] == SEP && path[i + 1] == SEP) {
      memmove(path + i, path + i + 1, static_cast<size_t>(len - i));
      --len;
    }
  }
  // The length from before doubled separators were closed up, so the text itself may now be
  // shorter.
  return length;
}

// A caller's buffer needs STORED_VARIABLE_BUFFER_SIZE bytes, as the text may be one less than
// that, plus the NUL. Even a read makes the standard folders when they are missing.
char* get_stored_variable(const char* name, char* buffer) {
  char* result = buffer ? buffer : g_stored_variable;
  if (!make_standard_directories() || !is_plain_name(name)) return nullptr;
  const char* path = join_path(get_standard_directory(STANDARD_DIR_VARIABLES), name);
  if (!path || !is_file(path)) return nullptr;
  FILE* f = fopen(path, "rb");
  if (!f) return nullptr;
  unsigned char head[4];
  if (fread(head, 1, 4, f) != 4) {
    fclose(f);
    return nullptr;
  }
  // The length is stored low byte first, whatever the machine's own order: 05 01 00 00 is 5 + 256
  // = 261. A top byte of 0x80 or more turns negative and is refused below.
  const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(head[0]) |
                                         (static_cast<uint32_t>(head[1]) << 8) |
                                         (static_cast<uint32_t>(head[2]) << 16) |
                                         (static_cast<uint32_t>(head[3]) << 24));
  if (n < 0 || n >= static_cast<int32_t>(STORED_VARIABLE_BUFFER_SIZE)) {
    fclose(f);
    return nullptr;
  }
  // A file shorter than its stated length is not an error; the text ends where the data did.
  size_t got = fread(result, 1, static_cast<size_t>(n), f);
  result[got] = '\0';
  fclose(f);
  return result;
}

char* get_stored_variable_locked(const char* name, char* buffer) {
  // Made on the first call and kept from then on. It covers the read only, not later use of the
  // shared buffer, so a caller among several threads passes a buffer of its own.
  static CriticalSection* const lock = critical_section_new(false);
  critical_section_enter(lock);
  char* result = get_stored_variable(name, buffer);
  critical_section_leave(lock);
  return result;
}

bool rename_file(const char* from, const char* to) { return platform::rename_path(from, to); }

bool delete_file(const char* path) { return platform::remove_file(path); }

// The result points into `path`: /a/b.txt gives b.txt, and /a/ gives an empty name.
const char* file_name_part(const char* path) {
  if (!path) return nullptr;
  const char* last = strrchr(path, SEP);
  return last ? last + 1 : path;
}

int make_numbered_backups(const char* path, int count) {
  if (!path) return -1;
  const size_t length = strlen(path);
  if (length >= PATH_BUFFER_SIZE) return -1;
  // The extension is searched for in the file name only.
  size_t dot = length;
  // Stops at a separator, so /a.b/log has no extension and is backed up as /a.b/log.1. Index 0 is
  // not tried, so the bare name .rc has none either.
  for (size_t i = length; i-- > 1;) {
    if (path[i] == SEP) break;
    if (path[i] == '.') {
      dot = i;
      break;
    }
  }
  char stem[PATH_BUFFER_SIZE];
  memcpy(stem, path, dot);
  stem[dot] = '\0';
  const char* extension = path + dot;
  int moved = 0;
  char source[PATH_BUFFER_SIZE + 16];
  char target[PATH_BUFFER_SIZE + 16];
  // Highest number first, so that no backup lands on one still to be moved: for log.txt and a
  // count of 2, log.1.txt becomes log.2.txt, then log.txt becomes log.1.txt. An older log.2.txt is
  // deleted.
  for (int k = count - 1; k >= 0; --k) {
    if (k == 0)
      snprintf(source, sizeof source, "%s", path);
    else
      snprintf(source, sizeof source, "%s.%d%s", stem, k, extension);
    snprintf(target, sizeof target, "%s.%d%s", stem, k + 1, extension);
    if (!is_file(source)) continue;
    if (platform::stat_path(target, nullptr, nullptr) && !delete_file(target)) return -1;
    // Renames already done are kept when a later one fails.
    if (!rename_file(source, target)) return -1;
    ++moved;
  }
  return moved;
}

// Builds home/name/ or home/name/file and makes the folder, but not the file. `out` needs
// HOME_SUBDIRECTORY_BUFFER_SIZE bytes; without it the shared buffer is returned.
const char* make_home_subdirectory(const char* name, const char* file, char* out) {
  constexpr size_t kLimit = HOME_SUBDIRECTORY_BUFFER_SIZE - 1;  // 260 characters
  if (!name || !is_relative_name(name) || (file && !is_relative_name(file))) return nullptr;
  char* buf = g_home_subdirectory;
  size_t len = 0;
  buf[0] = '\0';
  const char* home = get_home_directory();
  if (!home || !append_bounded(buf, &len, kLimit, home)) return nullptr;
  static const char kSep[2] = {SEP, '\0'};
  // A home that already ends in a separator gets no second one.
  if ((len == 0 || buf[len - 1] != SEP) && !append_bounded(buf, &len, kLimit, kSep))
    return nullptr;
  if (!append_bounded(buf, &len, kLimit, name)) return nullptr;
  if (is_link(buf)) {
    log_printf(LOG_ERROR, "Refusing %s: it is a symbolic link\n", buf);
    return nullptr;
  }
  if (!is_directory(buf) && !platform::make_directory(buf)) {
    log_printf(LOG_ERROR, "Error creating directory %s : %s\n", buf, strerror(errno));
    return nullptr;
  }
  if (buf[len - 1] != SEP && !append_bounded(buf, &len, kLimit, kSep)) return nullptr;
  // A file name that does not fit gives null, though the folder exists by now.
  if (file && !append_bounded(buf, &len, kLimit, file)) return nullptr;
  if (out) {
    memcpy(out, buf, len + 1);
    return out;
  }
  return buf;
}
