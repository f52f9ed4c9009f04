// A test binary's allocator that fails large blocks on demand, as when the
// system has no more to give: while g_fail_from is not 0, blocks of at least
// that many bytes asked of malloc, calloc, realloc or the aligned forms
// (operator new asks malloc too) may fail with ENOMEM. Of those, the first
// g_fail_after are still given; then g_failures of them fail (negative:
// every one), on the thread of the scope that set it up, on every other
// thread, or on any (g_fail_on); with g_fail_zeroed_only, only calloc's
// blocks count and fail. It replaces the C library's functions for
// the whole binary, so include it in one source file of a test binary only.
// Not for the sanitizer builds, whose runtimes own the allocator: there
// FAILING_ALLOCATOR is not defined.
#pragma once

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define FAILING_ALLOCATOR 1

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

// Which threads' blocks fail.
enum class FailOn { kAnyThread, kThisThread, kOtherThreads };

std::atomic<size_t> g_fail_from{0};
std::atomic<int> g_fail_after{0};
std::atomic<int> g_failures{-1};
std::atomic<FailOn> g_fail_on{FailOn::kAnyThread};
std::atomic<bool> g_fail_zeroed_only{false};
pthread_t g_fail_thread;

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

// Whether a block of n bytes (zeroed or not) fails now.
static bool failing_allocator_refuses(size_t n, bool zeroed = false) {
  const size_t from = g_fail_from.load(std::memory_order_relaxed);
  if (!from || n < from || (g_fail_zeroed_only.load(std::memory_order_relaxed) && !zeroed)) return false;
  const FailOn on = g_fail_on.load(std::memory_order_relaxed);
  if (on != FailOn::kAnyThread && (pthread_equal(pthread_self(), g_fail_thread) != 0) != (on == FailOn::kThisThread))
    return false;
  for (int given = g_fail_after.load(); given > 0;) {
    if (g_fail_after.compare_exchange_weak(given, given - 1)) return false;
  }
  for (int left = g_failures.load(); left != 0;) {
    if (left < 0 || g_failures.compare_exchange_weak(left, left - 1)) {
      errno = ENOMEM;
      return true;
    }
  }
  return false;
}

void* malloc(size_t n) { return failing_allocator_refuses(n) ? nullptr : __libc_malloc(n); }

void* calloc(size_t count, size_t size) {
  // A product past size_t is left to the C library, which refuses it.
  const size_t n = size && count > (size_t)-1 / size ? (size_t)-1 : count * size;
  return failing_allocator_refuses(n, true) ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* p, size_t n) { return failing_allocator_refuses(n) ? nullptr : __libc_realloc(p, n); }

void* aligned_alloc(size_t alignment, size_t n) {
  return failing_allocator_refuses(n) ? nullptr : __libc_memalign(alignment, n);
}

void* memalign(size_t alignment, size_t n) {
  return failing_allocator_refuses(n) ? nullptr : __libc_memalign(alignment, n);
}

int posix_memalign(void** out, size_t alignment, size_t n) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1))) return EINVAL;
  if (failing_allocator_refuses(n)) return ENOMEM;
  void* p = __libc_memalign(alignment, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
}

// Fails blocks of `from` bytes or more for the scope's life: after
// `given` of them, `failures` of them (negative: all), on the threads `on`
// says (the scope's own thread, or every other one), of calloc's alone
// where `zeroed_only` says so.
struct FailingBlocks {
  explicit FailingBlocks(size_t from, FailOn on = FailOn::kAnyThread, int failures = -1, int given = 0,
                         bool zeroed_only = false) {
    g_fail_thread = pthread_self();
    g_fail_zeroed_only.store(zeroed_only);
    g_fail_on.store(on);
    g_failures.store(failures);
    g_fail_after.store(given);
    g_fail_from.store(from);
  }
  ~FailingBlocks() { g_fail_from.store(0); }
  FailingBlocks(const FailingBlocks&) = delete;
  FailingBlocks& operator=(const FailingBlocks&) = delete;
};
#endif
