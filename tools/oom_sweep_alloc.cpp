// A preloadable allocator for sweeping fxhost short of memory: the test
// binaries' failing allocator, set from the environment before main.
// OOM_FAIL_FROM blocks of at least that many bytes fail, after the first
// OOM_FAIL_AFTER of them are given; OOM_FAILURES of them fail (default:
// every one). Build and use: see tools/oom_sweep.sh.
#include <cstdlib>

#include "../tests/support/failing_allocator.h"

namespace {

long env_number(const char* name, long fallback) {
  const char* v = getenv(name);
  return v && *v ? strtol(v, nullptr, 10) : fallback;
}

__attribute__((constructor)) void oom_sweep_start() {
  g_fail_thread = pthread_self();
  g_fail_on.store(FailOn::kAnyThread);
  g_failures.store((int)env_number("OOM_FAILURES", -1));
  g_fail_after.store((int)env_number("OOM_FAIL_AFTER", 0));
  g_fail_from.store((size_t)env_number("OOM_FAIL_FROM", 0));
}

}  // namespace
