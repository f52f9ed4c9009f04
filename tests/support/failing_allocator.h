// A test binary's allocator that fails large blocks on demand, as when the
// system has no more to give: while g_fail_from is not 0, every block of at
// least that many bytes asked of malloc, calloc, realloc or the aligned
// forms fails with ENOMEM (operator new asks malloc too). It replaces the C
// library's functions for the whole binary, so include it in one source
// file of a test binary only. Not for the sanitizer builds, whose runtimes
// own the allocator: there FAILING_ALLOCATOR is not defined.
#pragma once

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define FAILING_ALLOCATOR 1

#include <atomic>
#include <cerrno>
#include <cstddef>

std::atomic<size_t> g_fail_from{0};

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

// Whether a block of n bytes fails now.
static bool failing_allocator_refuses(size_t n) {
  const size_t from = g_fail_from.load(std::memory_order_relaxed);
  if (!from || n < from) return false;
  errno = ENOMEM;
  return true;
}

void* malloc(size_t n) { return failing_allocator_refuses(n) ? nullptr : __libc_malloc(n); }

void* calloc(size_t count, size_t size) {
  // A product past size_t is left to the C library, which refuses it.
  const size_t n = size && count > (size_t)-1 / size ? (size_t)-1 : count * size;
  return failing_allocator_refuses(n) ? nullptr : __libc_calloc(count, size);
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

// Fails blocks of `from` bytes or more for the scope's life.
struct FailingBlocks {
  explicit FailingBlocks(size_t from) { g_fail_from.store(from); }
  ~FailingBlocks() { g_fail_from.store(0); }
  FailingBlocks(const FailingBlocks&) = delete;
  FailingBlocks& operator=(const FailingBlocks&) = delete;
};
#endif
