#include "framework/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/home_directory.h"

namespace {

const char* const kLevelNames[6] = {"FULL ", "ERROR", "WARN ", "INFO ", "DEBUG", "TRACE"};

std::atomic<bool> g_service_mode{false};

// Shared text of log_printf and log_printf_continue, and its lock.
char g_format[Log::kLineSize];
std::atomic<CriticalSection*> g_format_lock{nullptr};

// The file redirect_log_to_file opened (empty before), the file standard
// error was given then, and the size at which it rolls (0: never).
char g_log_file[HOME_SUBDIRECTORY_BUFFER_SIZE];
dev_t g_log_device = 0;
ino_t g_log_inode = 0;
std::atomic<int64_t> g_roll_bytes{0};

// Makes a lock once: a loser of the race deletes its own, never shared, lock.
CriticalSection* lock_once(std::atomic<CriticalSection*>& slot) {
  CriticalSection* cs = slot.load();
  if (cs) return cs;
  CriticalSection* made = critical_section_new(false);
  if (!made) return nullptr;
  CriticalSection* expected = nullptr;
  if (slot.compare_exchange_strong(expected, made)) return made;
  critical_section_delete(made);
  return expected;
}

// The length of the well-formed UTF-8 sequence at p (left bytes there), or
// 0 when none starts there: a lone continuation byte, a lead byte without
// all its continuation bytes (a sequence cut short), an overlong form (C0,
// C1, E0 80..9F, F0 80..8F), a surrogate (ED A0..BF) or a value past
// U+10FFFF (F4 90.. and F5 up) starts none.
size_t utf8_sequence(const unsigned char* p, size_t left) {
  const unsigned char c = p[0];
  size_t n = 0;
  unsigned char lo = 0x80, hi = 0xbf;  // the second byte's range
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  }
  if (n == 0 || left < n || p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (p[i] < 0x80 || p[i] > 0xbf) return 0;
  }
  return n;
}

// The character of the well-formed sequence of n bytes at p.
uint32_t utf8_value(const unsigned char* p, size_t n) {
  uint32_t v = p[0] & (0x7f >> n);
  for (size_t i = 1; i < n; ++i) v = v << 6 | (p[i] & 0x3f);
  return v;
}

// Characters that are written out as their bytes although they are well
// formed: they change how the text around them reads without showing
// themselves. The C1 controls (U+0080 to U+009F), and every character of
// Unicode's general category Cf (format characters, as of Unicode 15):
//   U+00AD           soft hyphen
//   U+0600..U+0605   Arabic number signs
//   U+061C           Arabic letter mark
//   U+06DD           Arabic end of ayah
//   U+070F           Syriac abbreviation mark
//   U+0890..U+0891   Arabic pound and piastre marks above
//   U+08E2           Arabic disputed end of ayah
//   U+180E           Mongolian vowel separator
//   U+200B..U+200F   zero-width space, non-joiner and joiner, the
//                    left-to-right and right-to-left marks
//   U+202A..U+202E   the bidirectional embeddings, their end (PDF) and the
//                    overrides (U+202E, right-to-left, among them)
//   U+2060..U+2064   word joiner, the invisible operators
//   U+2066..U+206F   the bidirectional isolates and their end, the
//                    deprecated shaping and digit controls
//   U+FEFF           zero-width no-break space (the byte order mark)
//   U+FFF9..U+FFFB   interlinear annotation controls
//   U+110BD, U+110CD Kaithi number signs
//   U+13430..U+1343F Egyptian hieroglyph format controls
//   U+1BCA0..U+1BCA3 shorthand format controls
//   U+1D173..U+1D17A musical beam, tie, slur and phrase controls
//   U+E0001          language tag
//   U+E0020..U+E007F tag characters (invisible copies of ASCII)
// and beside them the line and paragraph separators (U+2028 and U+2029,
// categories Zl and Zp), which editors and viewers show as line breaks.
bool written_as_bytes(uint32_t v) {
  static const uint32_t kRanges[][2] = {
      {0x0080, 0x009f},   {0x00ad, 0x00ad},   {0x0600, 0x0605},   {0x061c, 0x061c},   {0x06dd, 0x06dd},
      {0x070f, 0x070f},   {0x0890, 0x0891},   {0x08e2, 0x08e2},   {0x180e, 0x180e},   {0x200b, 0x200f},
      {0x2028, 0x202e},   {0x2060, 0x2064},   {0x2066, 0x206f},   {0xfeff, 0xfeff},   {0xfff9, 0xfffb},
      {0x110bd, 0x110bd}, {0x110cd, 0x110cd}, {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a},
      {0xe0001, 0xe0001}, {0xe0020, 0xe007f},
  };
  for (const auto& r : kRanges) {
    if (v >= r[0] && v <= r[1]) return true;
  }
  return false;
}

}  // namespace

void append_log_escaped(std::string* out, const char* text, size_t length) {
  static const char kHex[] = "0123456789abcdef";
  const auto hex = [&](unsigned char c) {
    *out += "\\x";
    *out += kHex[c >> 4];
    *out += kHex[c & 15];
  };
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = p[i];
    if (c >= 0x20 && c < 0x7f) {
      *out += static_cast<char>(c);
    } else if (c == '\n') {
      *out += "\\n";
    } else if (c == '\r') {
      *out += "\\r";
    } else if (c == '\t') {
      *out += "\\t";
    } else if (c < 0x80) {
      hex(c);  // the other C0 controls, NUL among them, and DEL
    } else if (const size_t n = utf8_sequence(p + i, length - i)) {
      // A character of more than one byte: as it is, but the C1 controls
      // and the format characters, byte by byte.
      if (written_as_bytes(utf8_value(p + i, n))) {
        for (size_t k = 0; k < n; ++k) hex(p[i + k]);
      } else {
        out->append(text + i, n);
      }
      i += n - 1;
    } else {
      // A byte that starts no character (a C1 control as one byte among
      // them): alone, and the next byte looked at afresh.
      hex(c);
    }
  }
}

namespace {

class Guard {
 public:
  explicit Guard(CriticalSection* cs) : cs_(cs) { critical_section_enter(cs_); }
  ~Guard() { critical_section_leave(cs_); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  CriticalSection* cs_;
};

CriticalSection* lock_for(Log* log, bool force) {
  if (!log->locked && !force) return nullptr;
  return lock_once(log->lock);
}

// Makes the log file at `path` anew and puts it in standard error's place;
// an error (errno kept) leaves standard error as it was.
bool open_log_file(const char* path) {
  // Never through a link: a planted Logs/<name>.log link would make the file
  // elsewhere.
  const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat st;
  fflush(stderr);
  const bool moved = fstat(fd, &st) == 0 && dup2(fd, fileno(stderr)) >= 0;
  const int why = errno;
  close(fd);
  errno = why;
  if (!moved) return false;
  clearerr(stderr);
  g_log_device = st.st_dev;
  g_log_inode = st.st_ino;
  return true;
}

// Before a time-stamped line of the global log: a log file that holds the
// roll size is moved aside (as at start) and a new one begins.
void roll_if_due(Log* log) {
  const int64_t limit = g_roll_bytes.load();
  if (limit <= 0 || log != global_log() || log->out != stderr || !g_log_file[0]) return;
  struct stat st;
  if (fstat(fileno(stderr), &st) != 0 || st.st_dev != g_log_device || st.st_ino != g_log_inode ||
      st.st_size < limit)
    return;
  const bool kept = make_numbered_backups(g_log_file, kLogFilesKept) >= 0;
  // The caller's line is formatted after this, so the line buffer is free.
  if (!open_log_file(g_log_file)) {
    // Left growing rather than moved aside before every line.
    g_roll_bytes.store(0);
    snprintf(log->line, Log::kLineSize, "The log could not be rolled (%s): it grows from here on.", strerror(errno));
    log->write_line(LOG_ERROR);
  } else if (!kept) {
    snprintf(log->line, Log::kLineSize, "The earlier log files could not be moved aside: the last one is lost.");
    log->write_line(LOG_ERROR);
  }
}

int vwrite(Log* log, int level, bool force_lock, const char* fmt, va_list ap) {
  if (!log || log->threshold < 0) return 0;
  Guard g(lock_for(log, force_lock));
  if (!log->out) log->out = stderr;
  if (level > LOG_TRACE) level = LOG_TRACE;
  if (level <= 0 || level > log->threshold) {
    // Remember the drop so that its continuation lines are dropped as well.
    log->last_level = level <= 0 ? 0 : level;
    return 0;
  }
  roll_if_due(log);
  vsnprintf(log->line, Log::kLineSize - 1, fmt, ap);
  log->write_line(level);
  log->last_level = level;
  return 1;
}

int vcontinue(Log* log, bool force_lock, const char* fmt, va_list ap) {
  if (!log || log->threshold < 0) return 0;
  Guard g(lock_for(log, force_lock));
  if (log->last_level <= 0 || log->last_level > log->threshold) return 0;
  if (!log->out) log->out = stderr;
  vsnprintf(log->line, Log::kLineSize - 1, fmt, ap);
  log->write_line(LOG_CONTINUE);
  return 1;
}

// Writes `text` unchanged, not read as a format.
int call_vwrite(Log* log, int level, bool force_lock, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = vwrite(log, level, force_lock, fmt, ap);
  va_end(ap);
  return r;
}

int call_vcontinue(Log* log, bool force_lock, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = vcontinue(log, force_lock, fmt, ap);
  va_end(ap);
  return r;
}

void printf_line(bool locked, int level, bool continuation, const char* fmt, va_list ap) {
  Guard g(locked ? lock_once(g_format_lock) : nullptr);
  vsnprintf(g_format, sizeof g_format, fmt, ap);
  if (continuation)
    call_vcontinue(global_log(), locked, "%s", g_format);
  else
    call_vwrite(global_log(), level, locked, "%s", g_format);
}

}  // namespace

Log::Log(FILE* out_stream)
    : origin(0.0),
      origin_time_of_day(0.0),
      threshold(LOG_INFO),
      last_level(-1),
      locked(false),
      escaped(false),
      lock(nullptr),
      out(out_stream) {
  line[0] = '\0';
  snprintf(tag, sizeof tag, "%s", "(Q7 LIB)");
}

void Log::time_of_day(double now, int* hours, int* minutes, double* seconds) {
  if (origin == 0.0 || now < origin) {
    origin = now;
    origin_time_of_day = static_cast<double>(platform::local_seconds_of_day());
  }
  double t = now - origin + origin_time_of_day;
  if (t >= 86400.0) t -= std::floor(t / 86400.0) * 86400.0;
  int whole = static_cast<int>(t);
  *hours = whole / 3600;
  *minutes = (whole % 3600) / 60;
  *seconds = t - static_cast<double>(*hours * 3600 + *minutes * 60);
}

void Log::write_line(int level) {
  if (!out) out = stderr;
  char prefix[kTagSize + 64];
  if (level == LOG_CONTINUE) {
    snprintf(prefix, sizeof prefix, "%s                  : ", tag);
  } else {
    int hours = 0, minutes = 0;
    double seconds = 0.0;
    time_of_day(seconds_now(), &hours, &minutes, &seconds);
    if (level < 0 || level > LOG_TRACE) level = 0;
    snprintf(prefix, sizeof prefix, "%s %02d:%02d:%05.2f %s: ", tag, hours, minutes, seconds, kLevelNames[level]);
  }
  size_t len = strlen(line);
  const bool ends = len > 0 && line[len - 1] == '\n';
  if (escaped) {
    // Only the final line feed ends the line; written whole, in one piece.
    std::string text = prefix;
    append_log_escaped(&text, line, ends ? len - 1 : len);
    text += '\n';
    fwrite(text.data(), 1, text.size(), out);
    return;
  }
  char text[kTagSize + 64 + kLineSize];
  const int n = snprintf(text, sizeof text, "%s%s%s", prefix, line, ends ? "" : "\n");
  if (n <= 0) return;
  size_t size = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  fwrite(text, 1, size, out);
}

void Log::set_level(int level) { threshold = level; }

int Log::get_level() const { return threshold; }

void Log::set_tag(const char* name) { snprintf(tag, sizeof tag, "(%s)", name ? name : ""); }

CriticalSection* Log::line_lock() { return locked ? lock_once(lock) : nullptr; }

int log_write(Log* log, int level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = vwrite(log, level, false, fmt, ap);
  va_end(ap);
  return r;
}

int log_continue(Log* log, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = vcontinue(log, false, fmt, ap);
  va_end(ap);
  return r;
}

Log* global_log() {
  static Log log(nullptr);
  return &log;
}

void init_global_log() {
  Log* log = global_log();
  Guard g(log->line_lock());
  log->origin = 0.0;
  log->origin_time_of_day = 0.0;
  log->threshold = LOG_INFO;
  log->last_level = -1;
  log->out = nullptr;
  log->line[0] = '\0';
  log->set_tag("Q7 LIB");
}

void set_log_service_mode(bool on) {
  g_service_mode.store(on);
  global_log()->locked = on;
  global_log()->escaped = on;
}

bool log_service_mode() { return g_service_mode.load(); }

void log_printf(int level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  printf_line(log_service_mode(), level, false, fmt, ap);
  va_end(ap);
}

void log_printf_continue(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  printf_line(log_service_mode(), 0, true, fmt, ap);
  va_end(ap);
}

void log_printf_locked(int level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  printf_line(true, level, false, fmt, ap);
  va_end(ap);
}

void log_printf_continue_locked(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  printf_line(true, 0, true, fmt, ap);
  va_end(ap);
}

void set_log_level(int level) {
  Log* log = global_log();
  Guard g(log->line_lock());
  log->set_level(level);
  if (level == -1) log->out = nullptr;
}

void set_log_tag(const char* name) {
  Log* log = global_log();
  Guard g(log->line_lock());
  log->set_tag(name);
}

int redirect_log_to_file(const char* name) {
  if (!name) return 0;
  set_log_tag(name);
  make_standard_directories();
  char file[Log::kTagSize + 8];
  int n = snprintf(file, sizeof file, "%s.log", name);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof file) return 0;
  char path[HOME_SUBDIRECTORY_BUFFER_SIZE];
  if (!make_home_subdirectory("Logs", file, path)) return 0;
  make_numbered_backups(path, kLogFilesKept);
  bool opened;
  int why = 0;
  {
    // A roll on another thread reads the file's name and identity.
    Guard g(global_log()->line_lock());
    opened = open_log_file(path);
    why = errno;
    if (opened) memcpy(g_log_file, path, sizeof g_log_file);
  }
  if (!opened) {
    log_printf(LOG_ERROR, "Cannot open the log file %s : %s\n", path, strerror(why));
    return 0;
  }
  setvbuf(stderr, nullptr, _IONBF, 0);
  return platform::set_stderr_handle(stderr) ? 1 : 0;
}

void set_log_roll_size(int64_t bytes) { g_roll_bytes.store(bytes > 0 ? bytes : 0); }

void log_console_printf(const char* fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  debug_console_write(text);
}

bool debug_console_write(const char* text) {
  FILE* console = platform::debug_console();
  if (!console || !text) return false;
  fputs(text, console);
  fflush(console);
  return true;
}

void print_banner(const char* title, const char* date, const char* time) {
  make_standard_directories();
  if (!title) return;
  size_t n = strlen(title);
  char* ruler = static_cast<char*>(malloc(n + 1));
  if (ruler) {
    memset(ruler, '=', n);
    ruler[n] = '\0';
  }
  printf("\n%s\n", title);
  if (ruler) printf("%s\n", ruler);
  if (date && time) printf("[Built on: %s at %s]\n", date, time);
  printf("\n");
  fflush(stdout);
  log_printf(LOG_INFO, "%s\n", title);
  if (ruler) log_printf_continue("%s\n", ruler);
  if (date && time) log_printf_continue("[Built on: %s at %s]\n", date, time);
  free(ruler);
}
