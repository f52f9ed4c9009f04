/*
 * Turns SIGINT and SIGTERM into ordinary function calls on a dedicated thread, and holds the
 * helpers for process exit and standard error. Installing stores the handler, blocks both signals
 * and starts one detached thread that loops in sigwait. The handler is an atomic loaded afresh for
 * each signal, so replacing it needs no new thread.
 */
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/platform.h"

namespace platform {

namespace {

std::atomic<void (*)(int)> g_console_handler{nullptr};
std::mutex g_install_mutex;
pid_t g_signal_thread_pid = 0;  // process whose signal thread runs

void console_signal_set(sigset_t* set) {
  sigemptyset(set);
  sigaddset(set, SIGINT);
  sigaddset(set, SIGTERM);
}

void* signal_thread(void*) {
  sigset_t set;
  console_signal_set(&set);
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    void (*handler)(int) = g_console_handler.load();
    if (handler) handler(sig);
  }
  return nullptr;
}

}  // namespace

bool install_console_handler(void (*handler)(int event)) {
  std::lock_guard<std::mutex> g(g_install_mutex);
  g_console_handler.store(handler);
  // A forked child has no signal thread of its own yet.
  if (g_signal_thread_pid == getpid()) return true;
  sigset_t set;
  console_signal_set(&set);
  // Must come before pthread_create: the new thread inherits the mask, and an unblocked signal
  // would take its default action instead of waiting for sigwait.
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  pthread_t thread;
  if (pthread_create(&thread, nullptr, signal_thread, nullptr) != 0) return false;
  pthread_detach(thread);
  g_signal_thread_pid = getpid();
  return true;
}

int exit_code_for_event(int event) { return 128 + event; }

void exit_process(int code) {
  // _exit does not flush stdio, so buffered output has to be written first.
  fflush(nullptr);
  _exit(code);
}

FILE* debug_console() {
  static FILE* console = [] {
    FILE* tty = fopen("/dev/tty", "w");
    return tty ? tty : stderr;
  }();
  return console;
}

bool set_stderr_handle(FILE* stream) {
  if (!stream) return false;
  int fd = fileno(stream);
  if (fd < 0) return false;
  if (fd == STDERR_FILENO) return true;
  return dup2(fd, STDERR_FILENO) == STDERR_FILENO;
}

}  // namespace platform
