// Operating-system services used by the framework, mapped onto Linux.
//
// The framework is written against a small set of services: a registry of
// named string values, files and folders, a performance counter, a sleep,
// system information, recursive locks and console events. This header is
// the only place that knows how they are provided on this system.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace platform {

// Folder separator of every path the framework builds.
constexpr char kPathSeparator = '/';

// ---- Registry -------------------------------------------------------------
//
// Two roots are known. Their keys map as follows:
//   LocalMachine "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
//   CurrentUser  "Environment"
//       -> the process environment (every variable is a REG_SZ value);
//   LocalMachine "SOFTWARE\Microsoft\Windows\CurrentVersion", "ProgramFilesDir"
//       -> the environment variable ProgramFilesDir when set and not empty,
//          else "/opt".
// Any other key does not exist. Key names compare without regard to case,
// value names exactly. String data is stored with its terminating NUL, so
// the size of a value "abc" is 4.

enum class RegistryRoot { LocalMachine, CurrentUser };

constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegDword = 4;

extern const char* const kEnvironmentKeySystem;   // under LocalMachine
extern const char* const kEnvironmentKeyUser;     // under CurrentUser
extern const char* const kCurrentVersionKey;      // under LocalMachine

// True when `key` exists under `root` (it can be opened for query).
bool registry_key_exists(RegistryRoot root, const char* key);

// Reads one value. False when the key or the value does not exist; else
// fills `type` and `data` (the stored bytes) and returns true.
bool registry_query(RegistryRoot root, const char* key, const char* value, uint32_t* type,
                    std::string* data);

// Values set here shadow the mapped ones for the life of the process.
// `data` holds `size` bytes, stored as given. Mostly for tests.
void registry_set_value(RegistryRoot root, const char* key, const char* value, uint32_t type,
                        const void* data, size_t size);
void registry_clear_values();

// ---- Files and folders ------------------------------------------------------

// stat(): false when it fails; else the mode bits (S_IFREG 0x8000,
// S_IFDIR 0x4000 and the permissions) and the size.
bool stat_path(const char* path, unsigned* mode, int64_t* size);

// mkdir() with mode 0700: folders the framework makes are private.
bool make_directory(const char* path);

// chmod(); false when it fails.
bool set_mode(const char* path, unsigned mode);

bool rename_path(const char* from, const char* to);  // rename() == 0
bool remove_file(const char* path);                  // unlink() == 0

// ---- Time -------------------------------------------------------------------

int64_t perf_counter();    // CLOCK_MONOTONIC in nanoseconds
int64_t perf_frequency();  // counts per second: 1e9

// Local time of day now, in whole seconds since midnight.
int local_seconds_of_day();

// Sleeps `milliseconds`; a sleep cut short by a signal is resumed.
void sleep_ms(uint32_t milliseconds);

// ---- System information -----------------------------------------------------

long page_size();       // sysconf(_SC_PAGESIZE)
int processor_count();  // online processors, at least 1

// ---- Locks ------------------------------------------------------------------

// A recursive lock: the owner may enter it again.
struct CriticalSection {
  std::recursive_mutex mutex;
};

// ---- Console ----------------------------------------------------------------

// Installs `handler` for the console events SIGINT and SIGTERM. The signals
// are blocked in the calling thread (and so in every thread it starts
// afterwards) and a thread of its own waits for them with sigwait(), then
// calls handler(signal) there. No handler ever runs inside a signal
// handler. Call it from the main thread before other threads start.
// Installing again only replaces the handler. False when the thread cannot
// be started.
bool install_console_handler(void (*handler)(int event));

// The exit status of a process ended by console `event`: 128 + signal.
int exit_code_for_event(int event);

// Flushes the standard streams and ends the process at once.
[[noreturn]] void exit_process(int code);

// The debug console: the controlling terminal, or standard error when
// there is none. Opened on first use and kept.
FILE* debug_console();

// Makes the process's standard-error descriptor (2) refer to the file of
// `stream`. True on success.
bool set_stderr_handle(FILE* stream);

}  // namespace platform
