/*
 * Keeps a last-in, first-out list of callbacks to run when the process ends, and wraps the
 * platform layer's clock, sleep, registry reads and locks. Normal exit and console events both end
 * up in run_exit_handlers, which drains the list that add_exit_handler fills. The list and its
 * flags are plain globals without a lock, so additions and runs must not overlap.
 */
#include "framework/program_support.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

struct ExitRecord {
  void (*handler)(int);
  int data;
  ExitRecord* next;
};

ExitRecord* g_exit_list = nullptr;
bool g_exit_installed = false;
bool g_atexit_registered = false;

void run_exit_handlers_at_exit() { run_exit_handlers(); }

}  // namespace

void add_exit_handler(void (*handler)(int), int data) {
  if (!handler) return;
  if (!g_exit_installed) {
    platform::install_console_handler(console_exit_handler);
    // One registration serves every later install: each run empties the list.
    if (!g_atexit_registered && atexit(run_exit_handlers_at_exit) == 0) g_atexit_registered = true;
    g_exit_installed = true;
  }
  ExitRecord* r = static_cast<ExitRecord*>(malloc(sizeof(ExitRecord)));
  if (!r) return;
  r->handler = handler;
  r->data = data;
  r->next = g_exit_list;
  g_exit_list = r;
}

void run_exit_handlers() {
  // The record is unlinked and freed before its handler is called, so a handler that adds another
  // one finds a consistent list, and this same loop then runs the addition.
  while (g_exit_list) {
    ExitRecord* r = g_exit_list;
    g_exit_list = r->next;
    void (*handler)(int) = r->handler;
    int data = r->data;
    free(r);
    handler(data);
  }
  // Clearing the flag makes the next add_exit_handler install the console handler again.
  g_exit_installed = false;
}

void console_exit_handler(int control_type) {
  run_exit_handlers();
  platform::exit_process(platform::exit_code_for_event(control_type));
}

double seconds_now() {
  static const double reciprocal = 1.0 / static_cast<double>(platform::perf_frequency());
  return static_cast<double>(platform::perf_counter()) * reciprocal;
}

uint32_t sleep_ns_milliseconds(int64_t nanoseconds) {
  // Zero, negative and sub-millisecond requests still sleep 1 ms; longer ones round down, so
  // 2,500,000 ns gives 2.
  if (nanoseconds <= 1000000) return 1;
  uint32_t q = static_cast<uint32_t>(static_cast<uint64_t>(nanoseconds / 1000000));
  if (q == 0xFFFFFFFFu) return 0;  // the infinite wait is never asked for
  return q;
}

int sleep_ns(int64_t nanoseconds) {
  uint32_t ms = sleep_ns_milliseconds(nanoseconds);
  if (ms != 0) platform::sleep_ms(ms);
  return 0;
}

char* read_registry_string(const char* key, const char* value) {
  if (!platform::registry_key_exists(platform::RegistryRoot::LocalMachine, key)) return nullptr;
  uint32_t type = 0;
  std::string data;
  if (!platform::registry_query(platform::RegistryRoot::LocalMachine, key, value, &type, &data))
    return nullptr;
  if (data.empty() || (type != platform::kRegSz && type != platform::kRegExpandSz)) return nullptr;
  // The extra byte holds the terminator, since the stored data need not end with one.
  char* copy = static_cast<char*>(malloc(data.size() + 1));
  if (!copy) return nullptr;
  memcpy(copy, data.data(), data.size());
  copy[data.size()] = '\0';
  return copy;
}

CriticalSection* critical_section_new(bool enter) {
  CriticalSection* cs = new (std::nothrow) CriticalSection;
  // With `enter` set the lock comes back already held, and the caller owes one
  // critical_section_leave.
  if (cs && enter) cs->mutex.lock();
  return cs;
}

void critical_section_delete(CriticalSection* cs) { delete cs; }

int critical_section_enter(CriticalSection* cs) {
  if (cs) cs->mutex.lock();
  return 0;
}

int critical_section_leave(CriticalSection* cs) {
  if (cs) cs->mutex.unlock();
  return 0;
}
