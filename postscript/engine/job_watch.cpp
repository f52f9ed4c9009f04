// The worker of the job in hand as the library holds it from outside its
// reach: its process id, and the one way to stop it, a kill of its whole
// process group (the worker leads one of its own). The job thread starts
// and ends the worker; an interrupt may come from any other thread.
// Everything that stops a worker from outside goes through here, under one
// lock, so that none signals a process id that may by then be another
// process's.
#include "postscript/engine/job_watch.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>

namespace psengine {
namespace {

// Guards g_pid and g_answered: interrupt may come from any thread. The pid
// stays valid (a zombie at worst) until the job thread has cleared it
// under the lock.
std::mutex g_pid_lock;
pid_t g_pid = 0;
bool g_answered = false;  // the worker has answered the job's end

}  // namespace

void hold_worker(pid_t pid) {
  std::lock_guard<std::mutex> lock(g_pid_lock);
  g_pid = pid;
  g_answered = false;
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

void stop_worker() {
  pid_t pid;
  {
    std::lock_guard<std::mutex> lock(g_pid_lock);
    pid = g_pid;
    if (pid > 0) kill(-pid, SIGKILL);
  }
  if (pid > 0) {
    // Wait without reaping, forget the pid, then reap: an interrupt never
    // signals a pid that may have been given to another process.
    siginfo_t info;
    while (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    {
      std::lock_guard<std::mutex> lock(g_pid_lock);
      g_pid = 0;
    }
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace psengine
