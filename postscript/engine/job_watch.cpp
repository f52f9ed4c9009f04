// The worker of the job in hand as the library holds it from outside its
// reach: its process id, and the one way to stop it, a kill of its whole
// process group (the worker leads one of its own); the watch of the job's
// limits; and how the worker ended. The job thread starts and ends the
// worker; an interrupt may come from any other thread. Everything that
// stops a worker from outside goes through here, under one lock, so that
// none signals a process id that may by then be another process's.
//
// The worker checks its limits itself, from a thread of its own, but code
// inside the worker can reach that thread (a signal to its own process
// parks it in a handler that never returns) and so switch the check off.
// The bounds that guard against the worker are therefore also kept here,
// where it cannot reach them: while the library waits for the worker, it
// counts the job's folders from the descriptors it made them with and
// reads the worker's count of bytes written from /proc/<worker>/io, which
// it opens as the worker starts and reads only while it holds the worker
// unreaped (the library reaps it itself), so that the count is never
// another process's. That count (wchar) holds every write call of the
// worker, to files and to its standard output and error; the channel's
// frames go out with sendmsg, which it does not count. Past a limit the
// worker's group is stopped and the limit said in the engine's own words,
// as when the worker reports it. A look costs a read of that count and of
// the system's reports of names made or removed in the job's folders; it
// lists the folders only after such a change or a write (and every
// twentieth look), so that a job that writes nothing costs the library
// next to nothing.
#include "postscript/engine/job_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "postscript/engine/engine_state.h"

namespace psengine {
namespace {

// Guards g_pid and g_answered: interrupt may come from any thread. The pid
// stays valid (a zombie at worst) until the job thread has cleared it
// under the lock.
std::mutex g_pid_lock;
pid_t g_pid = 0;
bool g_answered = false;  // the worker has answered the job's end

// The job thread's own: the watch and the worker's end.
pid_t g_held = 0;          // the worker held (not reaped yet), as the job thread knows it
int g_io = -1;             // /proc/<worker>/io
bool g_watching = false;   // the watch runs (a worker, not stopped yet)
uint64_t g_written = 0;    // its count of bytes written, as last read
std::chrono::steady_clock::time_point g_due;
// What the job's folders hold changes only with a name made, removed or
// moved there (which the system reports through g_changes) or a write
// (which the count of bytes written shows): a look that sees neither since
// the last count need not read the folders again, but for one look in
// kLooksPerCount, whatever it sees. The reports come through one inotify
// instance for the engine's life (closing one waits for the kernel's grace
// period, some milliseconds a job), with a watch of each job's folders.
int g_changes = -1;             // the instance; -1: none (every look counts them)
int g_watches[2] = {-1, -1};    // the watches of this job's folders in it
bool g_counted = false;         // they have been counted
uint64_t g_counted_written = 0;  // the count of bytes written at that count
int g_looks_since = 0;          // looks since, without a count
constexpr int kLooksPerCount = 20;
bool g_ended = false;      // the worker has ended (g_end)
WorkerEnd g_end;

constexpr std::chrono::milliseconds kPeriod(kWatchMilliseconds);

void kill_group() {
  std::lock_guard<std::mutex> lock(g_pid_lock);
  if (g_pid > 0) kill(-g_pid, SIGKILL);
}

// The job is stopped from here: its group killed, the watch over, one line.
bool stop_job(const std::string& why) {
  kill_group();
  g_watching = false;
  say_error(why + ": it is stopped\n");
  return true;
}

// Reads away what the system has reported; whether it reported anything.
bool read_changes() {
  bool any = false;
  alignas(inotify_event) char events[4096];
  while (g_changes >= 0 && read(g_changes, events, sizeof events) > 0) any = true;
  return any;
}

// Whether a name was made, removed or moved in the job's folders since the
// last look; always true where the system does not report them.
bool names_changed() {
  const bool reported = g_changes >= 0 && (g_watches[0] >= 0 || g.job_dir < 0) && (g_watches[1] >= 0 || g.job_files < 0);
  return read_changes() || !reported;
}

}  // namespace

bool hold_worker(pid_t pid, std::string* why) {
  {
    std::lock_guard<std::mutex> lock(g_pid_lock);
    g_pid = pid;
    g_answered = false;
  }
  g_held = pid;
  g_ended = false;
  g_end = WorkerEnd();
  g_written = 0;
  g_due = std::chrono::steady_clock::now() + kPeriod;
  // Opened while the worker cannot have been reaped: the descriptor stays
  // bound to the worker, whatever process is later given its id.
  const std::string path = "/proc/" + std::to_string(pid) + "/io";
  g_io = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (g_io < 0 || !read_bytes_written(g_io, &g_written)) {
    *why = "its count of bytes written (" + path + ") cannot be read: " + strerror(errno ? errno : EIO);
    return false;
  }
  g_counted = false;
  if (g_changes < 0) g_changes = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  read_changes();  // what the last job's folders reported
  const int dirs[2] = {g.job_dir, g.job_files};
  for (int i = 0; i < 2; ++i) {
    const std::string folder = "/proc/self/fd/" + std::to_string(dirs[i]);
    const uint32_t names = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;
    g_watches[i] = dirs[i] >= 0 && g_changes >= 0 ? inotify_add_watch(g_changes, folder.c_str(), names) : -1;
  }
  g_watching = true;
  return true;
}

void note_end_answered() {
  std::lock_guard<std::mutex> lock(g_pid_lock);
  g_answered = true;
}

int interrupt_worker() {
  std::lock_guard<std::mutex> lock(g_pid_lock);
  if (g_pid <= 0 || g_answered) return 0;
  kill(-g_pid, SIGKILL);
  return 1;
}

int watch_due_in() {
  if (!g_watching) return -1;
  const auto left = g_due - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  return (int)std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
}

bool count_job(JobFiles* files, uint64_t* written) {
  *written = g_written;
  return add_job_files(g.job_dir, files) && (g.job_files < 0 || add_job_files(g.job_files, files));
}

bool watch_job(bool now) {
  if (!g_watching) return false;
  const auto at = std::chrono::steady_clock::now();
  if (!now && at < g_due) return false;
  g_due = at + kPeriod;
  if (!read_bytes_written(g_io, &g_written))
    return stop_job(std::string("the worker's count of bytes written cannot be read (") + strerror(errno ? errno : EIO) +
                    ")");
  const bool changed = names_changed();
  if (!now && g_counted && !changed && g_written == g_counted_written && ++g_looks_since < kLooksPerCount)
    return false;
  g_counted = true;
  g_counted_written = g_written;
  g_looks_since = 0;
  JobFiles files;
  uint64_t written = 0;
  if (!count_job(&files, &written)) return stop_job("the job's folder cannot be read");
  const JobLimits limits = job_limits();
  const PassedLimit passed = limit_passed(files, written, limits);
  if (passed.limit == JobLimit::kNone) return false;
  return stop_job(limit_words(passed, limits));
}

bool worker_peak_memory(uint64_t* bytes) {
  if (g_ended || g_held <= 0) return false;
  // Read by its path while it is held unreaped: the id is still its own.
  const int fd = open(("/proc/" + std::to_string(g_held) + "/status").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[4096];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  const char* peak = strstr(text, "\nVmPeak:");
  if (!peak) return false;  // it has ended: its memory is gone
  *bytes = strtoull(peak + 8, nullptr, 10) << 10;
  return true;
}

const WorkerEnd& end_worker_process() {
  if (g_ended || g_held <= 0) return g_end;
  kill_group();
  g_watching = false;
  // Waited for without reaping, with what it used (waitid's own fifth
  // argument, which the C library's wrapper leaves out).
  siginfo_t info = {};
  rusage usage = {};
  long rc;
  while ((rc = syscall(SYS_waitid, P_PID, (id_t)g_held, &info, WEXITED | WNOWAIT, &usage)) != 0 && errno == EINTR) {
  }
  if (rc == 0) {
    g_end.known = true;
    if (info.si_code == CLD_EXITED) g_end.status = info.si_status;
    else g_end.signal = info.si_status;
    g_end.cpu_seconds = (double)usage.ru_utime.tv_sec + (double)usage.ru_stime.tv_sec +
                        ((double)usage.ru_utime.tv_usec + (double)usage.ru_stime.tv_usec) / 1e6;
  }
  // Its count as it ended (a zombie's still reads).
  read_bytes_written(g_io, &g_written);
  g_ended = true;
  return g_end;
}

void close_watch() {
  if (g_changes >= 0) close(g_changes);
  g_changes = -1;
}

void stop_worker() {
  if (g_held <= 0) return;
  // Wait without reaping, forget the pid, then reap: an interrupt never
  // signals a pid that may have been given to another process.
  end_worker_process();
  {
    std::lock_guard<std::mutex> lock(g_pid_lock);
    g_pid = 0;
  }
  while (waitpid(g_held, nullptr, 0) < 0 && errno == EINTR) {
  }
  g_held = 0;
  if (g_io >= 0) close(g_io);
  g_io = -1;
  for (int& wd : g_watches) {
    if (wd >= 0) inotify_rm_watch(g_changes, wd);
    wd = -1;
  }
}

}  // namespace psengine
