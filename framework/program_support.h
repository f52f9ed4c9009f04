// Program support: exit handlers, seconds clock, sleep, registry strings and
// critical sections.
#pragma once

#include <cstdint>

#include "platform/platform.h"

using CriticalSection = platform::CriticalSection;

// Exit handlers. The last one added runs first. The first call installs the
// console-event handler (SIGINT/SIGTERM, run on a thread of its own) and
// registers run_exit_handlers with atexit. Register from the main thread
// during start-up, before other threads start.
void add_exit_handler(void (*handler)(int), int data);

// Takes the handlers from the front of the list, frees each record and
// calls handler(data). The list is left empty and not installed.
void run_exit_handlers();

// Console-event handler: runs the exit handlers, then ends the process.
[[noreturn]] void console_exit_handler(int control_type);

// Performance counter in seconds.
double seconds_now();

// Sleeps about `nanoseconds`, in whole milliseconds; returns 0.
int sleep_ns(int64_t nanoseconds);

// The milliseconds sleep_ns(nanoseconds) sleeps; 0 means it does not sleep.
uint32_t sleep_ns_milliseconds(int64_t nanoseconds);

// A malloc'ed copy of the string value `value` of `key` under the local
// machine root, or null (missing, empty, or not REG_SZ / REG_EXPAND_SZ).
// The copy always ends with a NUL. The caller frees it.
char* read_registry_string(const char* key, const char* value);

// Critical sections (recursive locks).
CriticalSection* critical_section_new(bool enter);  // null when out of memory
void critical_section_delete(CriticalSection* cs);
int critical_section_enter(CriticalSection* cs);    // returns 0
int critical_section_leave(CriticalSection* cs);    // returns 0
