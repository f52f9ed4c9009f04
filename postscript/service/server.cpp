#include "postscript/service/server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework/home_directory.h"
#include "framework/log.h"
#include "postscript/client/job_key.h"
#include "postscript/client/raster_job.h"
#include "postscript/engine/trusted_folders.h"
#include "postscript/service/engine_binding.h"
#include "postscript/service/job_processing.h"

namespace psraster {

const char* const kServiceName = "PsRasterServer";
const char* const kTimeLimitSetting = "PS_RASTER_SERVICE_TIME_LIMIT";
const char* const kMemoryLimitSetting = "PS_RASTER_SERVICE_MEMORY_LIMIT";
const char* const kFileLimitSetting = "PS_RASTER_SERVICE_FILE_LIMIT";
const char* const kWriteLimitSetting = "PS_RASTER_SERVICE_WRITE_LIMIT";
const char* const kNameLimitSetting = "PS_RASTER_SERVICE_NAME_LIMIT";
const char* const kLogLimitSetting = "PS_RASTER_SERVICE_LOG_LIMIT";
const char* const kLockFileName = "PsRasterServer.lock";
const char* const kInputFolderSetting = "PS_RASTER_SERVICE_INPUT";
const char* const kOutputFolderSetting = "PS_RASTER_SERVICE_OUTPUT";

namespace {

const char* const kBanner = "Tarnwick PsRasterService 2.0: PostScript rasteriser service over Ghostscript";

// Not loaded until the home has been checked: a key never loaded is not usable.
JobKeySource g_key_source = JOB_KEY_INVALID;

// The terminal's mode while 'q' is read key by key.
bool g_terminal_raw = false;
termios g_terminal_saved;

void restore_terminal() {
  if (g_terminal_raw) tcsetattr(0, TCSANOW, &g_terminal_saved);
  g_terminal_raw = false;
}

void print_usage() {
  log_printf(LOG_ERROR, "Usage: PsRasterService [-install] [-remove] [-noservice] [-d <debuglevel>]\n");
  log_printf(LOG_ERROR, "  -d <debuglevel>: Set debug level. 0:none 1:error 2:warn 3:info 4:debug 5:trace\n");
  log_printf(LOG_ERROR, "  -install: Install as a Win32 service on Win32 machines (ignored otherwise)\n");
  log_printf(LOG_ERROR, "  -remove: Remove as a Win32 service on Win32 machines (ignored otherwise)\n");
  log_printf(LOG_ERROR, "  -noservice: Run as a normal exe on Win32 machines (ignored otherwise)\n");
}

// A decimal level 0..5, else -1.
int debug_level(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long v = strtol(text, &end, 10);
  return errno || end == text || *end || v < 0 || v > 5 ? -1 : (int)v;
}

// Why `path` may not be a folder of the service, or null: it must be a
// real folder (not a link) that passes folder_refusal_of.
const char* folder_refusal(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return strerror(errno);
  if (S_ISLNK(st.st_mode)) return "it is a link";
  return folder_refusal_of(st);
}

// Finding the home's folders and reading settings trace every step: while
// one lives, only errors are said.
struct QuietLog {
  int level = global_log()->get_level();
  QuietLog() { set_log_level(level < LOG_ERROR ? level : LOG_ERROR); }
  ~QuietLog() { set_log_level(level); }
};

// Every setting the service reads (the job key, the folders and the limits).
// A setting read anywhere in the service belongs here, so that it is
// checked at start with the others.
std::vector<const char*> settings_read() {
  return {kJobKeySettingName, kInputFolderSetting, kOutputFolderSetting, kEngineFolderSetting, kTimeLimitSetting,
          kMemoryLimitSetting, kFileLimitSetting, kWriteLimitSetting, kNameLimitSetting, kLogLimitSetting,
          kFolderLimitSetting, kOutputLimitSetting};
}

// The path as the folder walk names it: no empty or "." parts.
std::string plain_path(const std::string& path) {
  std::string out;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    if (!part.empty() && part != ".") out += "/" + part;
    at = end + 1;
  }
  return out.empty() ? "/" : out;
}

// Says in one line which folder or file keeps the service from starting
// (`what`, e.g. "The log folder \"/opt/Tarnwick/Logs\"") and why.
bool refuse(const std::string& what, const std::string& why) {
  log_printf(LOG_ERROR, "%s is refused (%s): the service does not start.\n", what.c_str(), why.c_str());
  return false;
}

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

// Opens the folder `name` below `dir` (O_PATH, never through a link) into
// *fd and its status into *st; why it may not be used (by `refusal`), or an
// empty text.
std::string open_below(int dir, const char* name, int* fd, struct stat* st,
                       const std::function<const char*(const struct stat&)>& refusal) {
  *fd = openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (*fd < 0) return errno == ENOTDIR || errno == ELOOP ? "it is not a folder" : strerror(errno);
  if (fstat(*fd, st) != 0) return strerror(errno);
  const char* why = refusal(*st);
  return why ? why : "";
}

// Why the log folder may not be used, or null. Root serving a home that the
// install script set up keeps its log in the service user's Logs, as that
// user's service does: for root the folder's owner is the service's user.
const char* logs_refusal(const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return "it is not a folder";
  if (geteuid() != 0 && !psengine::trusted_owner(st)) return "it belongs to another user";
  if (st.st_mode & S_IWOTH) return "others may write into it";
  if (st.st_mode & S_IWGRP) return "its group may write into it";
  return nullptr;
}

// Why the lock file `st` in the log folder `logs` may not be used, or null:
// a regular file of root, this user or (for root) the folder's owner, that
// no one else may write and that has no other name. A lock planted while
// Logs was open to others is refused, never written.
const char* lock_refusal(const struct stat& st, const struct stat& logs) {
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (!psengine::trusted_owner(st) && !(geteuid() == 0 && st.st_uid == logs.st_uid))
    return "it belongs to another user";
  if (st.st_mode & S_IWOTH) return "others may write it";
  if (st.st_mode & S_IWGRP) return "its group may write it";
  if (st.st_nlink != 1) return "it has another name";
  return nullptr;
}

// Whether the service may use its home, checked before anything there is
// read and before the lock is taken: the home, Settings, Settings/Variables
// and Logs, and every folder from the root down to them, belong to root or
// this user and no one else may write into them (a sticky folder is no
// exception); each setting of settings_read() and the lock, where they are,
// is a regular file (not a link) of root or this user that no one else may
// write. The service's own folders that are too open have first been
// narrowed (make_standard_directories). False, with one line on standard
// error, otherwise.
//
// The check is made once, at start: from then on no other user can change
// these folders or put a name into them, so the settings and the log are
// reached by their paths.
bool check_home() {
  QuietLog quiet;
  set_log_tag(kServiceName);
  const char* found = get_home_directory();
  if (!found) {
    log_printf(LOG_ERROR, "There is no home directory: the service does not start.\n");
    return false;
  }
  const std::string home = found;
  bool missing = false;
  std::string refused, why;
  // The home's own folders are made only below folders no one else may
  // write into: what is missing is made, then everything is checked.
  int home_fd = psengine::open_trusted_folder(home, psengine::StickyFolders::kRefused, &missing, &refused, &why);
  if (home_fd >= 0) close(home_fd);
  if (home_fd >= 0 || missing) {
    if (!make_standard_directories()) {
      log_printf(LOG_ERROR, "The folders of the home \"%s\" cannot be made: the service does not start.\n",
                 home.c_str());
      return false;
    }
    home_fd = psengine::open_trusted_folder(home, psengine::StickyFolders::kRefused, &missing, &refused, &why);
  }
  if (home_fd < 0) {
    if (refused == plain_path(home)) return refuse("The home folder " + quoted(refused), why);
    return refuse("The folder " + quoted(refused) + " on the way to the home " + quoted(home), why);
  }
  int settings = -1, variables = -1, logs = -1;
  struct stat st, logs_st;
  const auto result = [&](bool ok) {
    for (int fd : {home_fd, settings, variables, logs}) {
      if (fd >= 0) close(fd);
    }
    return ok;
  };
  const std::string settings_path = plain_path(home + "/Settings"), variables_path = settings_path + "/Variables";
  const std::string logs_path = plain_path(home + "/Logs");
  const auto strict = [](const struct stat& folder) {
    return psengine::folder_refusal(folder, psengine::StickyFolders::kRefused);
  };
  if (!(why = open_below(home_fd, "Settings", &settings, &st, strict)).empty())
    return result(refuse("The settings folder " + quoted(settings_path), why));
  if (!(why = open_below(settings, "Variables", &variables, &st, strict)).empty())
    return result(refuse("The settings folder " + quoted(variables_path), why));
  if (!(why = open_below(home_fd, "Logs", &logs, &logs_st, logs_refusal)).empty())
    return result(refuse("The log folder " + quoted(logs_path), why));
  // A setting that cannot be looked at (its folder cannot be searched)
  // cannot be read either: the settings reader finds nothing there, and the
  // job key's reader then refuses to start.
  for (const char* name : settings_read()) {
    if (fstatat(variables, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (const char* r = psengine::file_refusal(st))
      return result(refuse("The setting " + quoted(variables_path + "/" + name), r));
  }
  if (fstatat(logs, kLockFileName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (const char* r = lock_refusal(st, logs_st))
      return result(refuse("The lock " + quoted(logs_path + "/" + kLockFileName), r));
  }
  return result(true);
}

// Takes the home's lock, Logs/PsRasterServer.lock, for as long as the
// process lives, and writes the process id into it. Logs is the service's
// own folder (never a shared one, where a client could hold the lock).
// False, with one line on standard error, when another process holds it or
// it cannot be taken.
bool take_home_lock() {
  QuietLog quiet;
  set_log_tag(kServiceName);
  char folder[HOME_SUBDIRECTORY_BUFFER_SIZE];
  const int logs = make_standard_directories() && make_home_subdirectory("Logs", nullptr, folder)
                       ? open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                       : -1;
  struct stat logs_st;
  if (logs < 0 || fstat(logs, &logs_st) != 0) {
    log_printf(LOG_ERROR, "There is no Logs folder for the lock of the home: the service does not start.\n");
    if (logs >= 0) close(logs);
    return false;
  }
  const std::string path = std::string(folder) + kLockFileName;
  const int fd = openat(logs, kLockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  close(logs);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    log_printf(LOG_ERROR, "Cannot take the lock %s (%s): the service does not start.\n", path.c_str(),
               fd < 0 ? strerror(errno) : "not a regular file");
    if (fd >= 0) close(fd);
    return false;
  }
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (fcntl(fd, F_SETLK, &whole) != 0) {
    const int why = errno;
    struct flock holder = whole;
    const bool named = (why == EAGAIN || why == EACCES) && fcntl(fd, F_GETLK, &holder) == 0 &&
                       holder.l_type != F_UNLCK && holder.l_pid > 0;
    if (named)
      log_printf(LOG_ERROR, "Another PsRasterService (process %d) serves this home already, holding %s: "
                 "this one does not start.\n", (int)holder.l_pid, path.c_str());
    else if (why == EAGAIN || why == EACCES)
      log_printf(LOG_ERROR, "Another PsRasterService serves this home already, holding %s: this one does not "
                 "start.\n", path.c_str());
    else
      log_printf(LOG_ERROR, "Cannot take the lock %s (%s): the service does not start.\n", path.c_str(),
                 strerror(why));
    close(fd);
    return false;
  }
  // Root running the service in a home whose Logs is the service user's
  // leaves that user a lock it can take.
  if (geteuid() == 0 && (st.st_uid != logs_st.st_uid || st.st_gid != logs_st.st_gid) &&
      fchown(fd, logs_st.st_uid, logs_st.st_gid) != 0)
    log_printf(LOG_ERROR, "Cannot give the lock %s to the owner of its folder: %s\n", path.c_str(), strerror(errno));
  char pid[32];
  const int n = snprintf(pid, sizeof pid, "%d\n", (int)getpid());
  // Without the number the lock holds all the same.
  const bool written = ftruncate(fd, 0) == 0 && pwrite(fd, pid, (size_t)n, 0) == n;
  (void)written;
  server().lock_fd = fd;
  return true;
}

// A whole-number setting in lo..hi, else the default (a warning when it is
// set but not usable).
int number_setting(const char* name, int lo, int hi, int fallback) {
  char value[STORED_VARIABLE_BUFFER_SIZE];
  if (!get_stored_variable(name, value)) return fallback;
  char* end = nullptr;
  errno = 0;
  const long v = strtol(value, &end, 10);
  if (errno || end == value || *end || v < lo || v > hi) {
    log_printf(LOG_WARN, "The setting %s is not a number in %d..%d: %d is used.\n", name, lo, hi, fallback);
    return fallback;
  }
  return (int)v;
}

}  // namespace

ServerState& server() {
  static ServerState state;
  return state;
}

const char* folder_refusal_of(const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return "it is not a folder";
  if (st.st_mode & S_IWOTH) return "everyone may write into it";
  if (st.st_uid != geteuid() && st.st_uid != 0) return "it belongs to another user";
  return nullptr;
}

bool take_stop_signals() {
  signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  server().signal_fd = signalfd(-1, &set, SFD_CLOEXEC);
  return server().signal_fd >= 0;
}

void keep_capabilities_to_itself() {
  // Without ambient capabilities a program started gets none of them.
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
}

bool keep_others_from_tracing() { return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }

void init_globals() {
  ServerState& s = server();
  s.console_mode = false;
  s.stopped = false;
  s.exit_status = 0;
  s.status = ServiceStatus();
  s.input_folder.clear();
  s.output_folder.clear();
  s.engine_folder.clear();
  s.time_limit = 45;
  s.memory_limit = 1536;
  s.file_limit = 1024;
  s.write_limit = 2048;
  s.name_limit = 1024;
  s.log_limit = 32;
  s.output_limit = 64;
  EngineBinding& e = engine();
  e.jaws_root.clear();
  e.jaws_tmpdir.clear();
  JobState& j = job_state();
  j.width = j.height = 0;
  j.oversampling = 1;
  j.result_path[0] = '\0';
  // The key is loaded once the home has been checked (init_server).
  wipe_job_key(&job_context().key);
  g_key_source = JOB_KEY_INVALID;
}

int parse_command_line(int argc, char** argv, bool first_pass) {
  ServerState& s = server();
  set_log_level(LOG_TRACE);
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!strcasecmp(a, "-install") || !strcasecmp(a, "-remove")) {
      if (first_pass) {
        printf("%s: %s as a Win32 service is for Win32 machines (ignored otherwise); "
               "the install script sets up the service here.\n",
               kServiceName, strcasecmp(a, "-install") ? "Removing" : "Installing");
        fflush(stdout);
        return 0;
      }
    } else if (!strcasecmp(a, "-noservice")) {
      if (first_pass) s.console_mode = true;
    } else if (!strcasecmp(a, "-d")) {
      if (i + 1 >= argc) {
        log_printf(LOG_ERROR, "Missing argument to -d (debuglevel) option.\n");
        return 0;
      }
      const int level = debug_level(argv[++i]);
      if (level < 0) {
        log_printf(LOG_ERROR, "Unknown command line option: %s\n", argv[i]);
        print_usage();
        return 0;
      }
      if (!first_pass) set_log_level(level);
    } else {
      log_printf(LOG_ERROR, "Unknown command line option: %s\n", a);
      print_usage();
      return 0;
    }
  }
  return 1;
}

bool resolve_service_directories() {
  ServerState& s = server();
  struct Folder {
    const char* setting;
    const char* fallback;
    const char* what;
    std::string* out;
  };
  const Folder folders[] = {
      {kInputFolderSetting, "PsRasterServiceInput", "input", &s.input_folder},
      {kOutputFolderSetting, "PsRasterServiceOutput", "output", &s.output_folder},
      {kEngineFolderSetting, kEngineFolderFallback, "engine", &s.engine_folder},
  };
  for (const Folder& f : folders) {
    char path[RasterJob::kTextSize] = "";
    char value[STORED_VARIABLE_BUFFER_SIZE] = "";
    switch (resolve_job_folder(f.setting, f.fallback, path)) {
      case 0: break;
      case 1: log_printf(LOG_ERROR, "Failed to create %s directory.\n", f.what); return false;
      case 2:
        get_stored_variable(f.setting, value);
        log_printf(LOG_ERROR, "File \"%s\" exists but is not a directory.\n", value);
        return false;
      default:
        get_stored_variable(f.setting, value);
        log_printf(LOG_ERROR, "Failed to create PsRaster Server %s directory \"%s\".\n", f.what, value);
        return false;
    }
    *f.out = path;
    while (f.out->size() > 1 && f.out->back() == '/') f.out->pop_back();
    if (const char* why = folder_refusal(*f.out)) {
      log_printf(LOG_ERROR, "The %s folder \"%s\" is refused: %s.\n", f.what, f.out->c_str(), why);
      return false;
    }
  }
  // It says why it refuses.
  if (!set_output_folder(s.output_folder.c_str())) return false;
  // Results a stopped service was writing when it ended.
  const int leftovers = remove_result_leftovers();
  if (leftovers > 0)
    log_printf(LOG_INFO, "Removed %d unfinished result files (.part) left in the output folder.\n", leftovers);
  return true;
}

bool init_server(int argc, char** argv) {
  ServerState& s = server();
  {
    // The key, now that its folder has been checked; the reader's error
    // line goes to standard error, as the log file is not open yet.
    QuietLog quiet;
    g_key_source = load_job_key(&job_context().key);
  }
  if (!redirect_log_to_file(kServiceName)) log_printf(LOG_WARN, "No log file: the log stays on standard error.\n");
  print_banner(kBanner, nullptr, nullptr);
  if (!parse_command_line(argc, argv, false)) return false;
  if (g_key_source == JOB_KEY_INVALID) {
    log_printf(LOG_ERROR, "The job key setting %s is not usable: the service does not start.\n", kJobKeySettingName);
    return false;
  }
  if (g_key_source == JOB_KEY_DEFAULT) {
    log_printf(LOG_WARN,
               "The job key setting %s is missing: jobs use the built-in test key, which is published. "
               "The install script makes a key of this machine.\n",
               kJobKeySettingName);
  }
  if (!resolve_service_directories()) return false;
  s.time_limit = number_setting(kTimeLimitSetting, 1, 3600, 45);
  s.memory_limit = number_setting(kMemoryLimitSetting, 64, 1 << 20, 1536);
  s.file_limit = number_setting(kFileLimitSetting, 1, 1 << 20, 1024);
  s.write_limit = number_setting(kWriteLimitSetting, 1, 1 << 20, 2048);
  s.name_limit = number_setting(kNameLimitSetting, 1, 1 << 24, 1024);
  s.log_limit = number_setting(kLogLimitSetting, 1, 1 << 20, 32);
  s.output_limit = number_setting(kOutputLimitSetting, 1, 1 << 20, 64);
  const int folder_limit = number_setting(kFolderLimitSetting, 1, 1 << 24, 16384);
  set_log_roll_size((int64_t)s.log_limit << 20);
  job_context().time_limit = s.time_limit;
  job_context().engine_folder = s.engine_folder;
  job_context().folder_limit = (uint64_t)folder_limit << 20;
  EngineBinding& e = engine();
  e.write_folder = s.engine_folder;
  e.options.memory_bytes = (uint64_t)s.memory_limit << 20;
  e.options.cpu_seconds = (uint32_t)s.time_limit + 1;
  e.options.file_bytes = (uint64_t)s.file_limit << 20;
  e.options.write_bytes = (uint64_t)s.write_limit << 20;
  e.options.names = (uint32_t)s.name_limit;
  e.options.output_bytes = (uint64_t)s.output_limit << 20;
  e.output_folder = job_context().output_folder;
  e.options.folder_bytes = (uint64_t)folder_limit << 20;
  e.options.count_folder_bytes = count_service_folder_bytes;
  log_printf(LOG_INFO, "Input folder: %s\n", s.input_folder.c_str());
  log_printf(LOG_INFO, "Output folder: %s\n", s.output_folder.c_str());
  log_printf(LOG_INFO, "Engine folder: %s\n", s.engine_folder.c_str());
  log_printf(LOG_INFO, "Each job may run %d s and use %d MiB.\n", s.time_limit, s.memory_limit);
  log_printf(LOG_INFO, "Each job may write files of up to %d MiB, %d MiB in all, and make %d names.\n",
             s.file_limit, s.write_limit, s.name_limit);
  log_printf(LOG_INFO, "Each job's text (what it prints, and its worker writes) may reach %d MiB.\n",
             s.output_limit);
  log_printf(LOG_INFO, "The service's own files in the engine and output folders may hold %d MiB in all.\n",
             folder_limit);
  std::string unwatched;
  if (!job_context().folder_tally.start({job_context().output_folder, job_context().engine_folder}, &unwatched)) {
    log_printf(LOG_ERROR,
               "The service's files in the output and engine folders cannot be counted: the service does not "
               "start.\n");
    return false;
  }
  if (!unwatched.empty()) {
    log_printf(LOG_WARN,
               "The output and engine folders cannot be watched (%s): the service's files there are counted "
               "anew before every delivery and result.\n",
               unwatched.c_str());
  }
  log_printf(LOG_INFO, "The log rolls at %d MiB, keeping %d earlier files.\n", s.log_limit, kLogFilesKept);
  resolve_jaws_paths();
  return true;
}

void report_service_running() {
  ServerState& s = server();
  if (!s.console_mode) s.status.current_state = SERVICE_RUNNING;
}

bool server_is_running() {
  const ServerState& s = server();
  return s.console_mode || s.status.current_state == SERVICE_RUNNING;
}

void run_server(int argc, char** argv) {
  ServerState& s = server();
  if (!s.console_mode) s.status.current_state = SERVICE_START_PENDING;
  // The home's settings and log folders first, then one service a home,
  // settled before start-up moves the last log aside: a refused home or a
  // second service ends here with its one line, touching nothing.
  if (!check_home() || !take_home_lock()) {
    s.stopped = true;
    s.exit_status = 1;
    s.status.current_state = SERVICE_STOPPED;
    s.status.exit_code = 1066;
    s.status.specific_exit_code = 1;
    return;
  }
  if (!init_server(argc, argv)) {
    stop_server(1);
    return;
  }
  report_service_running();
  if (!OpenJaws()) {
    log_printf(LOG_ERROR, "OpenJaws() failed.\n");
    stop_server(1);
    return;
  }
  job_context().timer.start(engine_interrupt);
  if (!watch_directory_start(&s.watch, s.input_folder.c_str(), ProcessPostScriptFile, nullptr, true,
                             folder_refusal_of)) {
    log_printf(LOG_ERROR, "watch_directory_start() failed.\n");
    stop_server(2);
    return;
  }
  // 'q' stops a console run on a terminal, key by key.
  bool keys = s.console_mode && isatty(0) && tcgetattr(0, &g_terminal_saved) == 0;
  if (keys) {
    termios t = g_terminal_saved;
    t.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    g_terminal_raw = tcsetattr(0, TCSANOW, &t) == 0;
  }
  while (server_is_running()) {
    pollfd p[2] = {{s.signal_fd, POLLIN, 0}, {keys ? 0 : -1, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[0].revents) {
      signalfd_siginfo info;
      if (read(s.signal_fd, &info, sizeof info) > 0)
        log_printf(LOG_DEBUG, "Control handler got STOP/SHUTDOWN request.\n");
      break;
    }
    if (p[1].revents) {
      char c = 0;
      if (read(0, &c, 1) != 1) keys = false;
      if (c == 'q' || c == 'Q') break;
    }
  }
  stop_server(0);
}

void stop_server(int status) {
  ServerState& s = server();
  if (s.stopped.exchange(true)) return;
  cleanup_server();
  s.exit_status = status;
  if (s.console_mode) exit(status);
  s.status.current_state = SERVICE_STOPPED;
  s.status.exit_code = status ? 1066 : 0;
  s.status.specific_exit_code = (unsigned)status;
}

void cleanup_server() {
  log_printf(LOG_DEBUG, "Cleaning up server.\n");
  watch_directory_stop(&server().watch);
  job_context().timer.stop();
  EngineBinding& e = engine();
  e.jaws_root.clear();
  e.jaws_tmpdir.clear();
  if (e.library && !CloseJaws()) log_printf(LOG_ERROR, "CloseJaws() failed.\n");
  job_context().folder_tally.stop();
  wipe_job_key(&job_context().key);
  restore_terminal();
}

}  // namespace psraster
