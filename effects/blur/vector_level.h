// Which vector code the blur family's kernels pick, chosen at run time by
// what the processor has. Every level gives the same pixels; tests lower the
// limit to compare them.
#pragma once

#include <atomic>

// 1 allows 256-bit AVX2 kernels, 0 keeps to the SSE2 baseline, -1 to the
// plain loops.
inline std::atomic<int>& blur_vector_limit() {
  static std::atomic<int> limit{1};
  return limit;
}

inline bool blur_use_plain() { return blur_vector_limit().load(std::memory_order_relaxed) < 0; }

inline bool blur_use_avx2() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes && blur_vector_limit().load(std::memory_order_relaxed) >= 1;
#else
  return false;
#endif
}
