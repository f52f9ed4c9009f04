#include "line_sums.h"

#include "vector_level.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LINE_SUMS_X86 1
#endif

void samples_to_float(const unsigned short* s, float* d, size_t n) {
  size_t i = 0;
#if LINE_SUMS_X86
  const __m128i zero = _mm_setzero_si128();
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    _mm_storeu_ps(d + i, _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero)));
    _mm_storeu_ps(d + i + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(v, zero)));
  }
#endif
  for (; i < n; ++i) d[i] = (float)s[i];
}

#if LINE_SUMS_X86
namespace {

// Eight rounded samples (two pixels) from sums of 0..65535, alpha from the
// centre unless with_alpha.
inline void store_sse2(const __m128 lo, const __m128 hi, uint16_t* out, const uint16_t* centre, __m128i keep) {
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128i bias = _mm_set1_epi32(32768);
  const __m128i a = _mm_sub_epi32(_mm_cvttps_epi32(_mm_add_ps(lo, half)), bias);
  const __m128i b = _mm_sub_epi32(_mm_cvttps_epi32(_mm_add_ps(hi, half)), bias);
  const __m128i v = _mm_xor_si128(_mm_packs_epi32(a, b), _mm_set1_epi16((short)0x8000));
  const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(centre));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_and_si128(keep, v), _mm_andnot_si128(keep, s)));
}

int sums_sse2(const float* const* tap_rows, const KernelTap* taps, int count, int first, int last, uint16_t* out,
              const uint16_t* centre, bool with_alpha) {
  const __m128i keep = with_alpha ? _mm_set1_epi16(-1) : _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
  int x = first;
  for (; x + 7 <= last; x += 8) {
    __m128 acc[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) acc[i] = _mm_setzero_ps();
    for (int t = 0; t < count; ++t) {
      const __m128 k = _mm_set1_ps(taps[t].weight);
      const float* p = tap_rows[t] + 4 * x;
  #pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) acc[i] = _mm_add_ps(acc[i], _mm_mul_ps(k, _mm_loadu_ps(p + 4 * i)));
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 2) store_sse2(acc[i], acc[i + 1], out + 4 * (x + i), centre + 4 * (x + i), keep);
  }
  for (; x + 1 <= last; x += 2) {
    __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps();
    for (int t = 0; t < count; ++t) {
      const __m128 k = _mm_set1_ps(taps[t].weight);
      const float* p = tap_rows[t] + 4 * x;
      a0 = _mm_add_ps(a0, _mm_mul_ps(k, _mm_loadu_ps(p)));
      a1 = _mm_add_ps(a1, _mm_mul_ps(k, _mm_loadu_ps(p + 4)));
    }
    store_sse2(a0, a1, out + 4 * x, centre + 4 * x, keep);
  }
  return x;
}

#pragma GCC push_options
#pragma GCC target("avx2")
inline void store_avx2(const __m256 acc, uint16_t* out, const uint16_t* centre, __m128i keep) {
  const __m256i v = _mm256_cvttps_epi32(_mm256_add_ps(acc, _mm256_set1_ps(0.5f)));
  const __m128i packed = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(centre));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_blendv_epi8(s, packed, keep));
}

int sums_avx2(const float* const* tap_rows, const KernelTap* taps, int count, int first, int last, uint16_t* out,
              const uint16_t* centre, bool with_alpha) {
  const __m128i keep = with_alpha ? _mm_set1_epi16(-1) : _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
  int x = first;
  for (; x + 15 <= last; x += 16) {
    __m256 acc[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) acc[i] = _mm256_setzero_ps();
    for (int t = 0; t < count; ++t) {
      const __m256 k = _mm256_set1_ps(taps[t].weight);
      const float* p = tap_rows[t] + 4 * x;
  #pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) acc[i] = _mm256_add_ps(acc[i], _mm256_mul_ps(k, _mm256_loadu_ps(p + 8 * i)));
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) store_avx2(acc[i], out + 4 * (x + 2 * i), centre + 4 * (x + 2 * i), keep);
  }
  for (; x + 1 <= last; x += 2) {
    __m256 a = _mm256_setzero_ps();
    for (int t = 0; t < count; ++t)
      a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_set1_ps(taps[t].weight), _mm256_loadu_ps(tap_rows[t] + 4 * x)));
    store_avx2(a, out + 4 * x, centre + 4 * x, keep);
  }
  return x;
}
#pragma GCC pop_options

}  // namespace
#endif

int line_sum_pixels(const float* const* tap_rows, const KernelTap* taps, int count, int first, int last,
                    uint16_t* out, const uint16_t* centre, bool with_alpha) {
#if LINE_SUMS_X86
  if (blur_use_plain()) return first;
  if (blur_use_avx2()) return sums_avx2(tap_rows, taps, count, first, last, out, centre, with_alpha);
  return sums_sse2(tap_rows, taps, count, first, last, out, centre, with_alpha);
#else
  return first;
#endif
}
