/*
 * Answers registry-style lookups from an in-process table and the process environment, and wraps
 * POSIX file, clock and system calls. Values stored by registry_set_value are found first and hide
 * the built-in answers until registry_clear_values drops them. The table is shared by all threads
 * under one mutex and lives in memory, so stored values end with the process and do not alter its
 * environment.
 */
#include "platform/platform.h"

#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

namespace platform {

const char* const kEnvironmentKeySystem =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
const char* const kEnvironmentKeyUser = "Environment";
const char* const kCurrentVersionKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

namespace {

// The string serves as a byte buffer and may hold nul bytes.
struct StoredValue {
  uint32_t type;
  std::string data;
};

// Key names are case-insensitive: keep them folded.
std::string fold_key(const char* key) {
  std::string s(key);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

using ValueId = std::tuple<int, std::string, std::string>;

// A function-local static is built on first use, so these calls also work during the start-up of
// other static objects.
std::mutex& values_mutex() {
  static std::mutex m;
  return m;
}

// Hold values_mutex for as long as the returned map, or an entry in it, is in use.
std::map<ValueId, StoredValue>& set_values() {
  static std::map<ValueId, StoredValue> v;
  return v;
}

bool same_key(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

bool is_environment_key(RegistryRoot root, const char* key) {
  return (root == RegistryRoot::LocalMachine && same_key(key, kEnvironmentKeySystem)) ||
         (root == RegistryRoot::CurrentUser && same_key(key, kEnvironmentKeyUser));
}

bool is_current_version_key(RegistryRoot root, const char* key) {
  return root == RegistryRoot::LocalMachine && same_key(key, kCurrentVersionKey);
}

// The length includes the terminator, so "ab" is stored as 3 bytes.
std::string with_nul(const char* s) { return std::string(s, strlen(s) + 1); }

}  // namespace

// Apart from the built-in keys, a key exists just while a value is stored directly under it; the
// parent of such a key is not reported.
bool registry_key_exists(RegistryRoot root, const char* key) {
  if (!key) return false;
  if (is_environment_key(root, key) || is_current_version_key(root, key)) return true;
  std::lock_guard<std::mutex> g(values_mutex());
  const std::string k = fold_key(key);
  for (const auto& e : set_values()) {
    if (std::get<0>(e.first) == static_cast<int>(root) && std::get<1>(e.first) == k) return true;
  }
  return false;
}

// Either output pointer may be null, and both targets stay as they were when the result is false.
bool registry_query(RegistryRoot root, const char* key, const char* value, uint32_t* type,
                    std::string* data) {
  if (!key || !value) return false;
  {
    std::lock_guard<std::mutex> g(values_mutex());
    // The key is folded but the value name is not, so value names must match in case.
    auto it = set_values().find(ValueId(static_cast<int>(root), fold_key(key), value));
    if (it != set_values().end()) {
      if (type) *type = it->second.type;
      if (data) *data = it->second.data;
      return true;
    }
  }
  if (is_environment_key(root, key)) {
    const char* v = getenv(value);
    if (!v) return false;
    if (type) *type = kRegSz;
    if (data) *data = with_nul(v);
    return true;
  }
  if (is_current_version_key(root, key) && strcmp(value, "ProgramFilesDir") == 0) {
    const char* v = getenv("ProgramFilesDir");
    if (type) *type = kRegSz;
    // An empty variable counts as unset, so this value is found even without any setup.
    if (data) *data = with_nul(v && *v ? v : "/opt");
    return true;
  }
  return false;
}

// Replaces an earlier value of the same name, type included. Null data stores an empty value
// whatever `size` says.
void registry_set_value(RegistryRoot root, const char* key, const char* value, uint32_t type,
                        const void* data, size_t size) {
  if (!key || !value) return;
  std::lock_guard<std::mutex> g(values_mutex());
  StoredValue& v = set_values()[ValueId(static_cast<int>(root), fold_key(key), value)];
  v.type = type;
  v.data.assign(static_cast<const char*>(data), data ? size : 0);
}

void registry_clear_values() {
  std::lock_guard<std::mutex> g(values_mutex());
  set_values().clear();
}

bool stat_path(const char* path, unsigned* mode, int64_t* size) {
  if (!path) return false;
  struct stat st;
  // Follows symbolic links, so the mode and size are those of the target.
  if (stat(path, &st) != 0) return false;
  if (mode) *mode = static_cast<unsigned>(st.st_mode);
  if (size) *size = static_cast<int64_t>(st.st_size);
  return true;
}

// Access is for the owner alone. The parent must exist, and a directory already there gives false.
bool make_directory(const char* path) { return path && mkdir(path, 0700) == 0; }

bool set_mode(const char* path, unsigned mode) {
  return path && chmod(path, static_cast<mode_t>(mode)) == 0;
}

// An existing target file is replaced, and a move to another file system fails.
bool rename_path(const char* from, const char* to) {
  return from && to && rename(from, to) == 0;
}

bool remove_file(const char* path) { return path && unlink(path) == 0; }

// Nanoseconds on a clock that setting the system time does not move. Just differences have
// meaning; divide them by perf_frequency for seconds.
int64_t perf_counter() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t perf_frequency() { return 1000000000; }

// Local time 13:05:09 gives 46800 + 300 + 9 = 47109. A failed conversion returns 0, the same as
// midnight.
int local_seconds_of_day() {
  time_t now = time(nullptr);
  struct tm lt;
  if (!localtime_r(&now, &lt)) return 0;
  return lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec;
}

// The split keeps tv_nsec below one second, as nanosleep requires: 1500 ms is 1 s and 500000000
// ns. A signal that interrupts the sleep restarts it with just the time remaining.
void sleep_ms(uint32_t milliseconds) {
  struct timespec req;
  req.tv_sec = static_cast<time_t>(milliseconds / 1000);
  req.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  struct timespec rem;
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

long page_size() {
  long n = sysconf(_SC_PAGESIZE);
  return n > 0 ? n : 4096;
}

int processor_count() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  // Falls back to 1 when the count is unavailable, so the result can be used as a divisor or
  // thread count.
  return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace platform
