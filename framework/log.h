// Levelled text log and debug console.
//
// Levels: 1 ERROR, 2 WARN, 3 INFO, 4 DEBUG, 5 TRACE. A line of a level above
// the threshold (3 by default) is dropped; a negative threshold turns the
// log off. Lines go to standard error unless the log has another stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "framework/program_support.h"

#define Q7_LOG_PRINTF(f, a) __attribute__((format(printf, f, a)))

enum LogLevel {
  LOG_FULL = 0,
  LOG_ERROR = 1,
  LOG_WARN = 2,
  LOG_INFO = 3,
  LOG_DEBUG = 4,
  LOG_TRACE = 5,
  LOG_CONTINUE = 6,  // continuation of the previous line
};

struct Log {
  static constexpr int kLineSize = 4096;
  static constexpr int kTagSize = 80;

  double origin;               // seconds_now() when the clock was set; 0 before
  double origin_time_of_day;   // local time of day then, whole seconds
  int threshold;               // lines above it are dropped; negative: off
  int last_level;              // level continuation lines inherit
  bool locked;                 // take `lock` around each line (service mode)
  bool escaped;                // control characters inside a line escaped (service mode)
  std::atomic<CriticalSection*> lock;  // made on first need, never deleted
  FILE* out;                   // null: standard error, filled in at the first line
  char line[kLineSize];        // text of the current line
  char tag[kTagSize];          // starts every line

  explicit Log(FILE* out);
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Writes `line` at `level`: LOG_CONTINUE gives a continuation line, any
  // other level a time-stamped line.
  void write_line(int level);
  void set_level(int level);
  int get_level() const;
  void set_tag(const char* name);  // "(name)", cut to the tag field
  // Clock of a time-stamped line at `now` (seconds_now()); sets the clock
  // on first use and when the counter went back.
  void time_of_day(double now, int* hours, int* minutes, double* seconds);
  // The lock of a locked log (made once); null for an unlocked one.
  CriticalSection* line_lock();
};

// Writes one line to `log`; 1 when written, 0 when dropped.
int log_write(Log* log, int level, const char* fmt, ...) Q7_LOG_PRINTF(3, 4);
// Continues the last line written; dropped when that line was dropped.
int log_continue(Log* log, const char* fmt, ...) Q7_LOG_PRINTF(2, 3);

// The module's log, and its reset to the constructed state (null stream).
Log* global_log();
void init_global_log();

// Service mode: the global log and log_printf take their locks (format lock,
// then the log's own lock), and every line stays one line: a control
// character inside it (a line break or tab in a file name, a job's output)
// is written as by append_log_escaped; only a line feed that ends the text
// ends the line. Plug-ins leave it off: no locks, text as it stands.
void set_log_service_mode(bool on);
bool log_service_mode();

// Appends the first `length` bytes of `text` with every control character
// written out: line feed, carriage return and tab as \n, \r and \t, the
// other C0 controls (NUL too) and DEL as \xHH, a C1 control (\xc2\x9b),
// a format character of Unicode (the right-to-left override U+202E as
// \xe2\x80\xae, zero-width characters, the byte order mark; the list is in
// log.cpp) and the line and paragraph separators as the \xHH of each of
// their bytes, and every byte that starts no well-formed UTF-8 character (a
// lone continuation byte such as \x9b or \xbd, a sequence cut short, an
// overlong form, a surrogate, a value past U+10FFFF) as its \xHH. Other
// UTF-8 characters stay as they are. What it writes holds only printable
// ASCII and such characters, so escaping it again changes nothing.
void append_log_escaped(std::string* out, const char* text, size_t length);

// One line of the global log; the formatted text is written unchanged.
void log_printf(int level, const char* fmt, ...) Q7_LOG_PRINTF(2, 3);
void log_printf_continue(const char* fmt, ...) Q7_LOG_PRINTF(1, 2);
// The same under the format lock and the log's lock, whatever the mode.
void log_printf_locked(int level, const char* fmt, ...) Q7_LOG_PRINTF(2, 3);
void log_printf_continue_locked(const char* fmt, ...) Q7_LOG_PRINTF(1, 2);

// Threshold of the global log; -1 also turns it off and resets its stream,
// so a later level starts again on standard error.
void set_log_level(int level);
void set_log_tag(const char* name);

// Earlier log files kept beside Logs/<name>.log: <name>.1.log (the newest)
// to <name>.10.log.
constexpr int kLogFilesKept = 10;

// Sends standard error, and so the global log, to Logs/<name>.log under the
// home directory, keeping kLogFilesKept numbered earlier files. 0 on failure.
int redirect_log_to_file(const char* name);

// Rolls the file redirect_log_to_file opened once it holds `bytes` (0, the
// default: never): before the next time-stamped line the files shift as at
// start (the oldest goes) and a new file begins, so the log and its earlier
// files stay within about (kLogFilesKept + 1) x `bytes` whatever is logged.
// A line with its continuation lines is never split.
void set_log_roll_size(int64_t bytes);

// Debug console: the terminal (or standard error). No newline is added.
void log_console_printf(const char* fmt, ...) Q7_LOG_PRINTF(1, 2);
bool debug_console_write(const char* text);

// Start-up banner on standard output and in the log; makes the standard
// folders first.
void print_banner(const char* title, const char* date, const char* time);
