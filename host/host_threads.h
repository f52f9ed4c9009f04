// Threads the host starts for itself (the processor pool's, the image
// writer's). The system may have no thread to give, for want of memory or
// of processes: a start that fails is reported, never thrown, and the
// caller goes on with fewer threads.
#pragma once

#include <exception>
#include <thread>
#include <utility>

// False when a test's limit on thread starts is used up.
bool host_thread_start_allowed();

// Starts f on *t; false, with *t left empty, when no thread can be had.
template <class F>
bool start_host_thread(std::thread* t, F&& f) {
  if (!host_thread_start_allowed()) return false;
  try {
    *t = std::thread(std::forward<F>(f));
  } catch (const std::exception&) {  // std::system_error, or std::bad_alloc for its state
    return false;
  }
  return true;
}
