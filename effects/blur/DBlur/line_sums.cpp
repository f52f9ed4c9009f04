#include "line_sums.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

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

// One pixel per vector; two pixels stored from two vectors.
struct Sse2Sums {
  typedef __m128 V;
  static constexpr int pixels = 1;
  static V zero() { return _mm_setzero_ps(); }
  static V broadcast(float v) { return _mm_set1_ps(v); }
  static V load(const float* p) { return _mm_loadu_ps(p); }
  static void store2(const V* acc, uint16_t* out, const uint16_t* centre, __m128i keep) {
    store_sse2(acc[0], acc[1], out, centre, keep);
  }
};
namespace sse2 {
#include "line_sums.inc"
}

#pragma GCC push_options
#pragma GCC target("avx2")
inline void store_avx2(const __m256 acc, uint16_t* out, const uint16_t* centre, __m128i keep) {
  const __m256i v = _mm256_cvttps_epi32(_mm256_add_ps(acc, _mm256_set1_ps(0.5f)));
  const __m128i packed = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(centre));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_blendv_epi8(s, packed, keep));
}

// Two pixels per vector.
struct Avx2Sums {
  typedef __m256 V;
  static constexpr int pixels = 2;
  static V zero() { return _mm256_setzero_ps(); }
  static V broadcast(float v) { return _mm256_set1_ps(v); }
  static V load(const float* p) { return _mm256_loadu_ps(p); }
  static void store2(const V* acc, uint16_t* out, const uint16_t* centre, __m128i keep) {
    store_avx2(acc[0], out, centre, keep);
  }
};
namespace avx2 {
#include "line_sums.inc"
}
#pragma GCC pop_options

}  // namespace
#endif

int line_sum_pixels(const float* const* tap_rows, const KernelTap* taps, int count, int first, int last,
                    uint16_t* out, const uint16_t* centre, bool with_alpha) {
#if LINE_SUMS_X86
  if (blur_use_plain()) return first;
  if (blur_use_avx2()) return avx2::sums<Avx2Sums>(tap_rows, taps, count, first, last, out, centre, with_alpha);
  return sse2::sums<Sse2Sums>(tap_rows, taps, count, first, last, out, centre, with_alpha);
#else
  return first;
#endif
}

bool straight_kernel(const KernelTap* taps, int count, StraightKernel* k) {
  if (count < 2) return false;
  bool row = true, column = true;
  for (int t = 1; t < count; ++t) {
    row = row && taps[t].dy == taps[0].dy && taps[t].dx == taps[t - 1].dx + 1;
    column = column && taps[t].dx == taps[0].dx && taps[t].dy == taps[t - 1].dy + 1;
  }
  if (!row && !column) return false;
  k->vertical = column;
  k->across = column ? taps[0].dx : taps[0].dy;
  k->runs = 0;
  for (int t = 0; t < count; ++t) {
    const int along = column ? taps[t].dy : taps[t].dx;
    if (k->runs > 0 && (float)k->weight[k->runs - 1] == taps[t].weight) {
      k->last[k->runs - 1] = along;
      continue;
    }
    if (k->runs == StraightKernel::kMaxRuns) return false;
    k->first[k->runs] = k->last[k->runs] = along;
    k->weight[k->runs] = (double)taps[t].weight;
    ++k->runs;
  }
  return true;
}

namespace {

inline int clamp_to(int v, int n) { return v < 0 ? 0 : v > n - 1 ? n - 1 : v; }

// One output pixel from its run sums (four channels each).
inline void straight_pixel(const StraightKernel& k, const int32_t* const* sums, uint16_t* out, const uint16_t* centre,
                           bool with_alpha) {
  double v[4] = {0, 0, 0, 0};
  for (int r = 0; r < k.runs; ++r)
    for (int c = 0; c < 4; ++c) v[c] += k.weight[r] * (double)sums[r][c];
  for (int c = 0; c < 3; ++c) out[c] = (uint16_t)(long)(v[c] + 0.5);
  out[3] = with_alpha ? (uint16_t)(long)(v[3] + 0.5) : centre[3];
}


#if LINE_SUMS_X86
// Pixels 0..n-1 of a row, two per step, in single precision (every run sum
// below 2^24, so exact as a float): sum of run r for pixel x is
// plus[r][4 x + c] minus, with Differences, minus[r][4 x + c]. Returns the
// pixels done.
template <bool Differences>
__attribute__((target("avx2"))) int straight_pixels_avx2(const StraightKernel& k, const int32_t* const* plus,
                                                          const int32_t* const* minus, int n, uint16_t* out,
                                                          const uint16_t* centre, bool with_alpha) {
  const __m128i keep = with_alpha ? _mm_set1_epi16(-1) : _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
  __m256 w[StraightKernel::kMaxRuns];
  for (int r = 0; r < k.runs; ++r) w[r] = _mm256_set1_ps((float)k.weight[r]);
  int x = 0;
  for (; x + 1 < n; x += 2) {
    __m256 v = _mm256_setzero_ps();
    for (int r = 0; r < k.runs; ++r) {
      __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plus[r] + 4 * x));
      if (Differences) s = _mm256_sub_epi32(s, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(minus[r] + 4 * x)));
      v = _mm256_add_ps(v, _mm256_mul_ps(w[r], _mm256_cvtepi32_ps(s)));
    }
    const __m256i q = _mm256_cvttps_epi32(_mm256_add_ps(v, _mm256_set1_ps(0.5f)));
    const __m128i packed = _mm_packus_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
    const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(centre + 4 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_blendv_epi8(src, packed, keep));
  }
  return x;
}
#endif

// Whether every run's sum stays exact in single precision.
inline bool float_exact(const StraightKernel& k) {
  for (int r = 0; r < k.runs; ++r)
    if ((int64_t)(k.last[r] - k.first[r] + 1) * 65535 >= (1 << 24)) return false;
  return true;
}
}  // namespace

void straight_line_rows(const StraightKernel& k, const RgbaImage* src, RgbaImage* dst, int first, int last,
                        bool with_alpha) {
  if (last < first) return;
  const int w = src->width, h = src->height;
  const int lo = *std::min_element(k.first, k.first + k.runs), hi = *std::max_element(k.last, k.last + k.runs);
  const int32_t* sums[StraightKernel::kMaxRuns];
#if LINE_SUMS_X86
  const bool vector = blur_use_avx2() && float_exact(k);
#endif
  if (!k.vertical) {
    // Prefix sums over the clamped row from x + lo to x + hi.
    std::vector<int32_t> prefix((size_t)(w + hi - lo + 1) * 4);
    for (int y = first; y <= last; ++y) {
      const uint16_t* s = src->rows[clamp_to(y + k.across, h)];
      int32_t run[4] = {0, 0, 0, 0};
      for (int i = 0; i < w + hi - lo; ++i) {
        const int e = lo + i;
        const uint16_t* p = s + 4 * (e < 0 ? 0 : e > w - 1 ? w - 1 : e);
        int32_t* q = &prefix[4 * i];
        q[0] = run[0];
        q[1] = run[1];
        q[2] = run[2];
        q[3] = run[3];
        run[0] += p[0];
        run[1] += p[1];
        run[2] += p[2];
        run[3] += p[3];
      }
      for (int c = 0; c < 4; ++c) prefix[4 * (w + hi - lo) + c] = run[c];
      uint16_t* out = dst->rows[y];
      const uint16_t* centre = src->rows[y];
      int x = 0;
#if LINE_SUMS_X86
      if (vector) {
        const int32_t* plus[StraightKernel::kMaxRuns];
        const int32_t* minus[StraightKernel::kMaxRuns];
        for (int r = 0; r < k.runs; ++r) {
          plus[r] = &prefix[4 * (k.last[r] + 1 - lo)];
          minus[r] = &prefix[4 * (k.first[r] - lo)];
        }
        x = straight_pixels_avx2<true>(k, plus, minus, w, out, centre, with_alpha);
      }
#endif
      for (; x < w; ++x) {
        int32_t run_sums[StraightKernel::kMaxRuns][4];
        for (int r = 0; r < k.runs; ++r) {
          const int32_t* b = &prefix[4 * (x + k.last[r] + 1 - lo)];
          const int32_t* a = &prefix[4 * (x + k.first[r] - lo)];
          for (int c = 0; c < 4; ++c) run_sums[r][c] = b[c] - a[c];
          sums[r] = run_sums[r];
        }
        straight_pixel(k, sums, out + 4 * x, centre + 4 * x, with_alpha);
      }
    }
    return;
  }
  // Down the columns: each run's sum over its rows, slid one row at a time.
  const int column = k.across;
  std::vector<int32_t> run_sum((size_t)k.runs * w * 4, 0);
  for (int r = 0; r < k.runs; ++r) {
    int32_t* s = &run_sum[(size_t)r * w * 4];
    for (int d = k.first[r]; d <= k.last[r]; ++d) {
      const uint16_t* row = src->rows[clamp_to(first + d, h)];
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c) s[4 * x + c] += row[4 * clamp_to(x + column, w) + c];
    }
  }
  for (int y = first; y <= last; ++y) {
    if (y > first)
      for (int r = 0; r < k.runs; ++r) {
        int32_t* s = &run_sum[(size_t)r * w * 4];
        const uint16_t* add = src->rows[clamp_to(y + k.last[r], h)];
        const uint16_t* drop = src->rows[clamp_to(y - 1 + k.first[r], h)];
        int x = 0;
#if LINE_SUMS_X86
        if (column == 0) {  // the usual case: no clamping across
          const __m128i zero = _mm_setzero_si128();
          for (; x + 1 < w; x += 2) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(add + 4 * x));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(drop + 4 * x));
            __m128i* q = reinterpret_cast<__m128i*>(s + 4 * x);
            const __m128i lo_sum = _mm_sub_epi32(_mm_unpacklo_epi16(a, zero), _mm_unpacklo_epi16(d, zero));
            const __m128i hi_sum = _mm_sub_epi32(_mm_unpackhi_epi16(a, zero), _mm_unpackhi_epi16(d, zero));
            _mm_storeu_si128(q, _mm_add_epi32(_mm_loadu_si128(q), lo_sum));
            _mm_storeu_si128(q + 1, _mm_add_epi32(_mm_loadu_si128(q + 1), hi_sum));
          }
        }
#endif
        for (; x < w; ++x) {
          const int sx = 4 * clamp_to(x + column, w);
          for (int c = 0; c < 4; ++c) s[4 * x + c] += (int32_t)add[sx + c] - (int32_t)drop[sx + c];
        }
      }
    uint16_t* out = dst->rows[y];
    const uint16_t* centre = src->rows[y];
    int x = 0;
#if LINE_SUMS_X86
    if (vector) {
      const int32_t* plus[StraightKernel::kMaxRuns];
      for (int r = 0; r < k.runs; ++r) plus[r] = &run_sum[(size_t)r * w * 4];
      x = straight_pixels_avx2<false>(k, plus, nullptr, w, out, centre, with_alpha);
    }
#endif
    for (; x < w; ++x) {
      for (int r = 0; r < k.runs; ++r) sums[r] = &run_sum[((size_t)r * w + x) * 4];
      straight_pixel(k, sums, out + 4 * x, centre + 4 * x, with_alpha);
    }
  }
}
