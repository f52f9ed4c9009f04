#include "recursive_gaussian.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "framework/row_split.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

// Widest vector kernels allowed: 2 any, 1 up to 256 bits, 0 the baseline.
static std::atomic<int> g_vector_limit{2};

void recursive_gaussian_limit_vectors(int level) { g_vector_limit.store(level, std::memory_order_relaxed); }

namespace {

// The line kernels are compiled into one body per instruction set (see
// filter_lines); everything they call is inlined into that body.
#define RG_INLINE inline __attribute__((always_inline))

// ---------------------------------------------------------------- line filters
//
// A worker filters a group of K lanes (several lines, and the channels of
// each) at once, so that the recursions of all lanes advance together. A
// filter reads position i (0..length-1) of every lane through load(i, x[K])
// and hands out results through store(i, y[K]). Its work buffer holds one
// entry per position and lane, position-major (entry j * K + k).

struct YoungVanVliet {
  double b, c1, c2, c3;
  int e;  // left pad; the right pad is 2e

  int positions(int length) const { return 3 * e + length; }
  size_t buffer_entries(int length, int lanes) const { return (size_t)positions(length) * lanes; }
  bool allocate(int, int) { return true; }
  void release() {}

  // Forward over the padded input x (first sample e times, the line, the
  // last sample 2e times) from rest; then backward from rest. The outputs
  // are the backward values at e .. e + length - 1; the backward values left
  // of them and the last three forward values are never used, so they are
  // not computed.
  template <int K, class Load, class Store>
  RG_INLINE void run(double* w, int length, Load& load, Store& store) const {
    const int n = positions(length);
    const double B = b, C1 = c1, C2 = c2, C3 = c3;
    alignas(16) double first[K], last[K], x[K];
    load(0, first);
    load(length - 1, last);
    for (int k = 0; k < 3 * K; ++k) w[k] = 0;
    for (int j = 3; j < n - 3; ++j) {
      const double* xj = first;
      if (j >= e + length) {
        xj = last;
      } else if (j >= e) {
        load(j - e, x);
        xj = x;
      }
      double* p = w + (size_t)j * K;
      for (int k = 0; k < K; ++k) p[k] = B * xj[k] + C1 * p[k - K] + C2 * p[k - 2 * K] + C3 * p[k - 3 * K];
    }
    // Backward in place: the causal line becomes the anticausal one.
    for (int k = 0; k < 3 * K; ++k) w[(size_t)(n - 3) * K + k] = 0;
    for (int j = n - 4; j >= e; --j) {
      double* p = w + (size_t)j * K;
      for (int k = 0; k < K; ++k) p[k] = B * p[k] + C1 * p[k + K] + C2 * p[k + 2 * K] + C3 * p[k + 3 * K];
      if (j < e + length) store(j - e, p);
    }
  }
};

struct Deriche {
  double np[5], nm[5], d[5];
  double causal_gain, anticausal_gain;
  double* u = nullptr;
  double* v = nullptr;

  // x, u and v each hold the line with four entries on each side.
  size_t buffer_entries(int length, int lanes) const { return (size_t)(length + 8) * lanes; }
  bool allocate(int length, int lanes) {
    const size_t count = buffer_entries(length, lanes);
    u = (double*)std::malloc(count * sizeof(double));
    v = (double*)std::malloc(count * sizeof(double));
    if (u && v) return true;
    release();
    return false;
  }
  void release() {
    std::free(u);
    std::free(v);
    u = v = nullptr;
  }

  // The side entries of x repeat the end samples; the missing outputs before
  // the start (after the end) take their steady-state values.
  template <int K, class Load, class Store>
  RG_INLINE void run(double* x, int length, Load& load, Store& store) {
    const int n = length + 8;
    for (int i = 0; i < length; ++i) load(i, x + (size_t)(4 + i) * K);
    for (int j = 0; j < 4; ++j) {
      std::memcpy(x + (size_t)j * K, x + (size_t)4 * K, K * sizeof(double));
      std::memcpy(x + (size_t)(n - 1 - j) * K, x + (size_t)(n - 5) * K, K * sizeof(double));
      for (int k = 0; k < K; ++k) {
        u[(size_t)j * K + k] = causal_gain * x[k];
        v[(size_t)(n - 1 - j) * K + k] = anticausal_gain * x[(size_t)(n - 1) * K + k];
      }
    }
    for (int j = 4; j < n - 4; ++j) {
      const double* xp = x + (size_t)j * K;
      double* up = u + (size_t)j * K;
      for (int k = 0; k < K; ++k)
        up[k] = np[0] * xp[k] + np[1] * xp[k - K] + np[2] * xp[k - 2 * K] + np[3] * xp[k - 3 * K] -
                d[1] * up[k - K] - d[2] * up[k - 2 * K] - d[3] * up[k - 3 * K] - d[4] * up[k - 4 * K];
    }
    alignas(16) double out[K];
    for (int j = n - 5; j >= 4; --j) {
      const double* xp = x + (size_t)j * K;
      double* vp = v + (size_t)j * K;
      const double* up = u + (size_t)j * K;
      for (int k = 0; k < K; ++k) {
        vp[k] = nm[1] * xp[k + K] + nm[2] * xp[k + 2 * K] + nm[3] * xp[k + 3 * K] + nm[4] * xp[k + 4 * K] -
                d[1] * vp[k + K] - d[2] * vp[k + 2 * K] - d[3] * vp[k + 3 * K] - d[4] * vp[k + 4 * K];
        out[k] = up[k] + vp[k];
      }
      store(j - 4, out);
    }
  }
};

// Clamped to 0..32767, rounded to the nearest 1/65536 (ties to even), then
// down: the integer nearest to v * 65536, shifted down by 16.
RG_INLINE unsigned short to_sample(double v) {
  if (v < 0) v = 0;
  if (v > 32767) v = 32767;
#ifdef __SSE2__
  return (unsigned short)(_mm_cvtsd_si32(_mm_set_sd(v * 65536.0)) >> 16);
#else
  return (unsigned short)fast_floor(v);
#endif
}

// `pixels` pixels of four samples into doubles; pixel j goes to d + j * stride.
RG_INLINE void load_pixels(const unsigned short* s, double* d, int pixels, int stride) {
  int j = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  for (; j + 2 <= pixels; j += 2) {
    const __m128i v = _mm_loadu_si128((const __m128i*)(s + 4 * j));
    const __m128i lo = _mm_unpacklo_epi16(v, zero), hi = _mm_unpackhi_epi16(v, zero);
    double* a = d + (size_t)j * stride;
    double* b = a + stride;
    _mm_storeu_pd(a, _mm_cvtepi32_pd(lo));
    _mm_storeu_pd(a + 2, _mm_cvtepi32_pd(_mm_srli_si128(lo, 8)));
    _mm_storeu_pd(b, _mm_cvtepi32_pd(hi));
    _mm_storeu_pd(b + 2, _mm_cvtepi32_pd(_mm_srli_si128(hi, 8)));
  }
  if (j < pixels) {
    const __m128i lo = _mm_unpacklo_epi16(_mm_loadl_epi64((const __m128i*)(s + 4 * j)), zero);
    double* a = d + (size_t)j * stride;
    _mm_storeu_pd(a, _mm_cvtepi32_pd(lo));
    _mm_storeu_pd(a + 2, _mm_cvtepi32_pd(_mm_srli_si128(lo, 8)));
    ++j;
  }
#endif
  for (; j < pixels; ++j)
    for (int c = 0; c < 4; ++c) d[(size_t)j * stride + c] = s[4 * j + c];
}

#ifdef __SSE2__
// Two doubles to two samples (in the low 32-bit lanes).
RG_INLINE __m128i to_samples(__m128d v) {
  v = _mm_min_pd(_mm_max_pd(v, _mm_setzero_pd()), _mm_set1_pd(32767.0));
  return _mm_srai_epi32(_mm_cvtpd_epi32(_mm_mul_pd(v, _mm_set1_pd(65536.0))), 16);
}
#endif

// The inverse of load_pixels; with keep_alpha the fourth sample of every
// pixel is left as it was.
RG_INLINE void store_pixels(const double* s, int stride, unsigned short* d, int pixels, bool keep_alpha) {
  int j = 0;
#ifdef __SSE2__
  const __m128i alpha_mask = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  for (; j + 2 <= pixels; j += 2) {
    const double* a = s + (size_t)j * stride;
    const double* b = a + stride;
    const __m128i p0 = _mm_unpacklo_epi64(to_samples(_mm_loadu_pd(a)), to_samples(_mm_loadu_pd(a + 2)));
    const __m128i p1 = _mm_unpacklo_epi64(to_samples(_mm_loadu_pd(b)), to_samples(_mm_loadu_pd(b + 2)));
    __m128i v = _mm_packs_epi32(p0, p1);
    __m128i* out = (__m128i*)(d + 4 * j);
    if (keep_alpha) v = _mm_or_si128(_mm_andnot_si128(alpha_mask, v), _mm_and_si128(alpha_mask, _mm_loadu_si128(out)));
    _mm_storeu_si128(out, v);
  }
  if (j < pixels) {
    const double* a = s + (size_t)j * stride;
    const __m128i p0 = _mm_unpacklo_epi64(to_samples(_mm_loadu_pd(a)), to_samples(_mm_loadu_pd(a + 2)));
    __m128i v = _mm_packs_epi32(p0, p0);
    __m128i* out = (__m128i*)(d + 4 * j);
    if (keep_alpha) v = _mm_or_si128(_mm_andnot_si128(alpha_mask, v), _mm_and_si128(alpha_mask, _mm_loadl_epi64(out)));
    _mm_storel_epi64(out, v);
    ++j;
  }
#endif
  const int channels = keep_alpha ? 3 : 4;
  for (; j < pixels; ++j)
    for (int c = 0; c < channels; ++c) d[4 * j + c] = to_sample(s[(size_t)j * stride + c]);
}

// Column passes step from row to row: fetch the rows a few steps ahead.
constexpr int kAhead = 24;
RG_INLINE void prefetch(const void* p) {
#ifdef __SSE2__
  _mm_prefetch((const char*)p, _MM_HINT_T0);
  _mm_prefetch((const char*)p + 63, _MM_HINT_T0);
#else
  (void)p;
#endif
}

// What one pass reads and writes.
struct Pass {
  const RgbaImage* src;
  RgbaImage* dst;
  int channel;     // one-channel passes
  bool keep_alpha; // interleaved passes: R, G and B only
  // Set by a worker whose line buffers cannot be had (its lines are left
  // as they were).
  std::atomic<bool>* short_of_memory;
  void note_short_of_memory() const { short_of_memory->store(true, std::memory_order_relaxed); }
};

// Lines first..last of a pass: rows (Columns false) or columns. G lines per
// group, C lanes per pixel: the four interleaved samples (the rgb passes
// filter alpha along but do not store it), or the pass's channel. A short
// last group repeats its last line, which is not stored.
template <bool Columns, int G, int C, class Filter>
RG_INLINE void filter_lines_body(const Pass& pass, Filter filter, int first, int last) {
  constexpr int K = G * C;
  if (check_abort()) return;
  const RgbaImage* src = pass.src;
  RgbaImage* dst = pass.dst;
  const int length = Columns ? dst->height : dst->width;
  double* buf = (double*)std::malloc(filter.buffer_entries(length, K) * sizeof(double));
  if (!buf || !filter.allocate(length, K)) {
    std::free(buf);
    pass.note_short_of_memory();
    return;
  }
  const int ch = pass.channel;
  const bool keep_alpha = pass.keep_alpha;
  for (int g0 = first; g0 <= last; g0 += G) {
    const int count = std::min(G, last - g0 + 1);
    bool stop = false;
    for (int g = 0; g < count && !stop; ++g) stop = check_abort() != 0;
    if (stop) break;
    const unsigned short* lines_in[G];
    unsigned short* lines_out[G];
    if (!Columns)
      for (int g = 0; g < G; ++g) {
        lines_in[g] = src->rows[g0 + std::min(g, count - 1)];
        lines_out[g] = dst->rows[g0 + std::min(g, count - 1)];
      }
    // Pixel g of the group at position i.
    auto pixel_in = [&](int g, int i) __attribute__((always_inline)) {
      return Columns ? src->rows[i] + 4 * (g0 + std::min(g, count - 1)) : lines_in[g] + 4 * i;
    };
    auto pixel_out = [&](int g, int i) __attribute__((always_inline)) {
      return Columns ? dst->rows[i] + 4 * (g0 + g) : lines_out[g] + 4 * i;
    };
    auto load = [&](int i, double* x) __attribute__((always_inline)) {
      if (Columns) {
        if (i + kAhead < length) prefetch(src->rows[i + kAhead] + 4 * g0);
      } else if ((i & 7) == 0 && i + 8 * kAhead < length) {
        for (int g = 0; g < G; ++g) prefetch(lines_in[g] + 4 * (i + 8 * kAhead));
      }
      if (C == 4 && Columns) {
        load_pixels(src->rows[i] + 4 * g0, x, count, 4);
        for (int g = count; g < G; ++g) std::memcpy(x + 4 * g, x + 4 * (count - 1), 4 * sizeof(double));
      } else if (C == 4) {
        for (int g = 0; g < G; ++g) load_pixels(pixel_in(g, i), x + 4 * g, 1, 4);
      } else {
        for (int g = 0; g < G; ++g) x[g] = pixel_in(g, i)[ch];
      }
    };
    auto store = [&](int i, const double* y) __attribute__((always_inline)) {
      if (Columns) {
        if (i >= kAhead) prefetch(dst->rows[i - kAhead] + 4 * g0);
      } else if ((i & 7) == 0 && i >= 8 * kAhead) {
        for (int g = 0; g < count; ++g) prefetch(lines_out[g] + 4 * (i - 8 * kAhead));
      }
      if (C == 4 && Columns) {
        store_pixels(y, 4, dst->rows[i] + 4 * g0, count, keep_alpha);
      } else if (C == 4) {
        for (int g = 0; g < count; ++g) store_pixels(y + 4 * g, 4, pixel_out(g, i), 1, keep_alpha);
      } else {
        for (int g = 0; g < count; ++g) pixel_out(g, i)[ch] = to_sample(y[g]);
      }
    };
    filter.template run<K>(buf, length, load, store);
  }
  filter.release();
  std::free(buf);
}

template <bool Columns, int G, int C, class Filter>
void filter_lines_generic(const Pass& pass, const Filter& filter, int first, int last) {
  filter_lines_body<Columns, G, C>(pass, filter, first, last);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same kernels with 256-bit vectors; the arithmetic is the same
// (no fused multiply-add), so the results are too.
template <bool Columns, int G, int C, class Filter>
__attribute__((target("avx2"))) void filter_lines_avx2(const Pass& pass, const Filter& filter, int first, int last) {
  filter_lines_body<Columns, G, C>(pass, filter, first, last);
}
bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes && g_vector_limit.load(std::memory_order_relaxed) >= 1;
}

// Young - van Vliet over interleaved RGBA lines with 256-bit vectors: one
// vector per pixel, G lines per group, the last three values of each lane
// kept in registers. The arithmetic of every sample is that of
// YoungVanVliet::run; only the lines are interleaved differently.
#pragma GCC push_options
#pragma GCC target("avx2")
template <bool Columns, int G>
void young_van_vliet_rgba_avx2(const Pass& pass, const YoungVanVliet& f, int first, int last) {
  if (check_abort()) return;
  const RgbaImage* src = pass.src;
  RgbaImage* dst = pass.dst;
  const int length = Columns ? dst->height : dst->width;
  const int e = f.e, n = f.positions(length);
  void* mem = std::malloc((size_t)std::max(n, 1) * G * sizeof(__m256d) + 32);
  if (!mem) {
    pass.note_short_of_memory();
    return;
  }
  __m256d* w = (__m256d*)(((uintptr_t)mem + 31) & ~(uintptr_t)31);
  const __m256d B = _mm256_set1_pd(f.b), C1 = _mm256_set1_pd(f.c1), C2 = _mm256_set1_pd(f.c2),
                C3 = _mm256_set1_pd(f.c3);
  const __m256d zero = _mm256_setzero_pd(), top = _mm256_set1_pd(32767.0), scale = _mm256_set1_pd(65536.0);
  const __m128i alpha_mask = _mm_set_epi16(0, 0, 0, 0, -1, 0, 0, 0);
  const bool keep_alpha = pass.keep_alpha;
  // Forward stops before the last three positions; backward starts there.
  const int fwd_end = n - 3;
  const int pad_end = std::min(e, fwd_end), line_end = std::min(e + length, fwd_end);
  for (int g0 = first; g0 <= last; g0 += G) {
    const int count = std::min(G, last - g0 + 1);
    bool stop = false;
    for (int g = 0; g < count && !stop; ++g) stop = check_abort() != 0;
    if (stop) break;
    // Where the lines start: rows, or offsets in each row (columns).
    const unsigned short* in[G];
    unsigned short* out[G];
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g) {
      const int line = g0 + std::min(g, count - 1);
      in[g] = Columns ? src->rows[0] + 4 * line : src->rows[line];
      out[g] = Columns ? dst->rows[0] + 4 * line : dst->rows[line];
    }
    auto in_at = [&](int g, int i) __attribute__((always_inline)) {
      return Columns ? src->rows[i] + (in[g] - src->rows[0]) : in[g] + 4 * (size_t)i;
    };
    auto load = [&](int g, int i) __attribute__((always_inline)) {
      return _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(_mm_loadl_epi64((const __m128i*)in_at(g, i))));
    };
    __m256d h1[G], h2[G], h3[G], xf[G], xl[G];
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g) {
      h1[g] = h2[g] = h3[g] = zero;
      xf[g] = load(g, 0);
      xl[g] = load(g, length - 1);
    }
    auto step = [&](int j, const __m256d* x) __attribute__((always_inline)) {
      __m256d* p = w + (size_t)j * G;
#pragma GCC unroll 16
      for (int g = 0; g < G; ++g) {
        const __m256d v = _mm256_add_pd(
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(B, x[g]), _mm256_mul_pd(C1, h1[g])), _mm256_mul_pd(C2, h2[g])),
            _mm256_mul_pd(C3, h3[g]));
        h3[g] = h2[g];
        h2[g] = h1[g];
        h1[g] = v;
        p[g] = v;
      }
    };
    int j = 3;
    for (; j < pad_end; ++j) step(j, xf);
    for (; j < line_end; ++j) {
      if (Columns) {
        if (j - e + kAhead < length) prefetch(src->rows[j - e + kAhead] + (in[0] - src->rows[0]));
      }
      __m256d x[G];
#pragma GCC unroll 16
      for (int g = 0; g < G; ++g) x[g] = load(g, j - e);
      step(j, x);
    }
    for (; j < fwd_end; ++j) step(j, xl);
    // Backward from rest over the forward values.
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g) h1[g] = h2[g] = h3[g] = zero;
    auto back = [&](int jj) __attribute__((always_inline)) {
      const __m256d* p = w + (size_t)jj * G;
#pragma GCC unroll 16
      for (int g = 0; g < G; ++g) {
        const __m256d v = _mm256_add_pd(
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(B, p[g]), _mm256_mul_pd(C1, h1[g])), _mm256_mul_pd(C2, h2[g])),
            _mm256_mul_pd(C3, h3[g]));
        h3[g] = h2[g];
        h2[g] = h1[g];
        h1[g] = v;
      }
    };
    j = n - 4;
    for (; j >= std::max(e, e + length); --j) back(j);
    for (; j >= e; --j) {
      back(j);
      const int i = j - e;
      if (Columns && i >= kAhead) prefetch(dst->rows[i - kAhead] + (out[0] - dst->rows[0]));
#pragma GCC unroll 16
      for (int g = 0; g < count; ++g) {
        const __m256d v = _mm256_mul_pd(_mm256_min_pd(_mm256_max_pd(h1[g], zero), top), scale);
        __m128i q = _mm_srai_epi32(_mm256_cvtpd_epi32(v), 16);
        q = _mm_packs_epi32(q, q);
        unsigned short* o = Columns ? dst->rows[i] + (out[g] - dst->rows[0]) : out[g] + 4 * (size_t)i;
        if (keep_alpha)
          q = _mm_or_si128(_mm_andnot_si128(alpha_mask, q), _mm_and_si128(alpha_mask, _mm_loadl_epi64((const __m128i*)o)));
        _mm_storel_epi64((__m128i*)o, q);
      }
    }
  }
  std::free(mem);
}
#pragma GCC pop_options

// The same with 512-bit vectors, one vector per two lines (pixel of line
// 2p in the low half, of line 2p + 1 in the high half): P pairs per group.
#pragma GCC push_options
#pragma GCC target("avx2,avx512f")
// The 512-bit intrinsics start some results from undefined registers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <bool Columns, int P>
void young_van_vliet_rgba_avx512(const Pass& pass, const YoungVanVliet& f, int first, int last) {
  constexpr int G = 2 * P;
  if (check_abort()) return;
  const RgbaImage* src = pass.src;
  RgbaImage* dst = pass.dst;
  const int length = Columns ? dst->height : dst->width;
  const int e = f.e, n = f.positions(length);
  void* mem = std::malloc((size_t)std::max(n, 1) * P * sizeof(__m512d) + 64);
  if (!mem) {
    pass.note_short_of_memory();
    return;
  }
  __m512d* w = (__m512d*)(((uintptr_t)mem + 63) & ~(uintptr_t)63);
  const __m512d B = _mm512_set1_pd(f.b), C1 = _mm512_set1_pd(f.c1), C2 = _mm512_set1_pd(f.c2),
                C3 = _mm512_set1_pd(f.c3);
  const __m512d zero = _mm512_setzero_pd(), top = _mm512_set1_pd(32767.0), scale = _mm512_set1_pd(65536.0);
  const __m128i alpha_mask = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  const bool keep_alpha = pass.keep_alpha;
  const int fwd_end = n - 3;
  const int pad_end = std::min(e, fwd_end), line_end = std::min(e + length, fwd_end);
  for (int g0 = first; g0 <= last; g0 += G) {
    const int count = std::min(G, last - g0 + 1);
    bool stop = false;
    for (int g = 0; g < count && !stop; ++g) stop = check_abort() != 0;
    if (stop) break;
    // Where the lines start: rows, or offsets in each row (columns).
    const unsigned short* in[G];
    unsigned short* out[G];
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g) {
      const int line = g0 + std::min(g, count - 1);
      in[g] = Columns ? src->rows[0] + 4 * line : src->rows[line];
      out[g] = Columns ? dst->rows[0] + 4 * line : dst->rows[line];
    }
    auto in_at = [&](int g, int i) __attribute__((always_inline)) {
      return Columns ? src->rows[i] + (in[g] - src->rows[0]) : in[g] + 4 * (size_t)i;
    };
    auto load = [&](int q, int i) __attribute__((always_inline)) {
      const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)in_at(2 * q, i)),
                                           _mm_loadl_epi64((const __m128i*)in_at(2 * q + 1, i)));
      return _mm512_cvtepi32_pd(_mm256_cvtepu16_epi32(v));
    };
    __m512d h1[P], h2[P], h3[P], xf[P], xl[P];
#pragma GCC unroll 16
    for (int q = 0; q < P; ++q) {
      h1[q] = h2[q] = h3[q] = zero;
      xf[q] = load(q, 0);
      xl[q] = load(q, length - 1);
    }
    auto step = [&](int j, const __m512d* x) __attribute__((always_inline)) {
      __m512d* p = w + (size_t)j * P;
#pragma GCC unroll 16
      for (int q = 0; q < P; ++q) {
        const __m512d v = _mm512_add_pd(
            _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(B, x[q]), _mm512_mul_pd(C1, h1[q])), _mm512_mul_pd(C2, h2[q])),
            _mm512_mul_pd(C3, h3[q]));
        h3[q] = h2[q];
        h2[q] = h1[q];
        h1[q] = v;
        p[q] = v;
      }
    };
    int j = 3;
    for (; j < pad_end; ++j) step(j, xf);
    for (; j < line_end; ++j) {
      if (Columns && j - e + kAhead < length) prefetch(src->rows[j - e + kAhead] + (in[0] - src->rows[0]));
      __m512d x[P];
#pragma GCC unroll 16
      for (int q = 0; q < P; ++q) x[q] = load(q, j - e);
      step(j, x);
    }
    for (; j < fwd_end; ++j) step(j, xl);
#pragma GCC unroll 16
    for (int q = 0; q < P; ++q) h1[q] = h2[q] = h3[q] = zero;
    auto back = [&](int jj) __attribute__((always_inline)) {
      const __m512d* p = w + (size_t)jj * P;
#pragma GCC unroll 16
      for (int q = 0; q < P; ++q) {
        const __m512d v = _mm512_add_pd(
            _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(B, p[q]), _mm512_mul_pd(C1, h1[q])), _mm512_mul_pd(C2, h2[q])),
            _mm512_mul_pd(C3, h3[q]));
        h3[q] = h2[q];
        h2[q] = h1[q];
        h1[q] = v;
      }
    };
    j = n - 4;
    for (; j >= std::max(e, e + length); --j) back(j);
    for (; j >= e; --j) {
      back(j);
      const int i = j - e;
      if (Columns && i >= kAhead) prefetch(dst->rows[i - kAhead] + (out[0] - dst->rows[0]));
#pragma GCC unroll 16
      for (int q = 0; q < P; ++q) {
        if (2 * q >= count) break;
        const __m512d v = _mm512_mul_pd(_mm512_min_pd(_mm512_max_pd(h1[q], zero), top), scale);
        const __m256i r = _mm256_srai_epi32(_mm512_cvtpd_epi32(v), 16);
        __m128i s2 = _mm_packs_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
        unsigned short* a = Columns ? dst->rows[i] + (out[2 * q] - dst->rows[0]) : out[2 * q] + 4 * (size_t)i;
        unsigned short* b = Columns ? dst->rows[i] + (out[2 * q + 1] - dst->rows[0]) : out[2 * q + 1] + 4 * (size_t)i;
        if (keep_alpha) {
          const __m128i old = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)a), _mm_loadl_epi64((const __m128i*)b));
          s2 = _mm_or_si128(_mm_andnot_si128(alpha_mask, s2), _mm_and_si128(alpha_mask, old));
        }
        _mm_storel_epi64((__m128i*)a, s2);
        if (2 * q + 1 < count) _mm_storel_epi64((__m128i*)b, _mm_unpackhi_epi64(s2, s2));
      }
    }
  }
  std::free(mem);
}
#pragma GCC diagnostic pop
#pragma GCC pop_options

bool have_avx512() {
  static const bool yes = __builtin_cpu_supports("avx512f");
  return yes && g_vector_limit.load(std::memory_order_relaxed) >= 2;
}
#endif

template <bool Columns, int G, int C, class Filter>
void filter_lines(const Pass& pass, const Filter& filter, int first, int last) {
#if defined(__x86_64__) && defined(__GNUC__)
  if constexpr (C == 4 && std::is_same<Filter, YoungVanVliet>::value) {
    // Lines per group: enough to overlap the recursions, few enough to
    // keep them in registers.
    if (have_avx512()) {
      young_van_vliet_rgba_avx512<Columns, 4>(pass, filter, first, last);
      return;
    }
    if (have_avx2()) {
      young_van_vliet_rgba_avx2<Columns, Columns ? 4 : 6>(pass, filter, first, last);
      return;
    }
  }
  if (have_avx2()) {
    filter_lines_avx2<Columns, G, C>(pass, filter, first, last);
    return;
  }
#endif
  filter_lines_generic<Columns, G, C>(pass, filter, first, last);
}

template <class Filter>
void run_pass(const Pass& pass, const Filter& filter, bool columns, bool one_channel) {
  const int lines = columns ? pass.dst->width : pass.dst->height;
  run_rows_fn(lines, [&](int first, int last) {
    if (one_channel) {
      if (columns)
        filter_lines<true, 16, 1>(pass, filter, first, last);
      else
        filter_lines<false, 16, 1>(pass, filter, first, last);
    } else {
      if (columns)
        filter_lines<true, 8, 4>(pass, filter, first, last);
      else
        filter_lines<false, 8, 4>(pass, filter, first, last);
    }
  });
}

// Runs direction 0, 1 or 2 from source (or a private copy) into image.
// False when memory ran out: a copy, or some lines' buffers.
template <class Filter>
bool dispatch(RgbaImage* image, const RgbaImage* source, int direction, const Filter& filter, int channel,
              bool keep_alpha, bool one_channel) {
  RgbaImage* copy = nullptr;
  if (!source) {
    copy = new (std::nothrow) RgbaImage(*image);
    if (!copy || !copy->valid()) {
      delete copy;
      return false;
    }
    source = copy;
  }
  std::atomic<bool> short_of_memory{false};
  Pass pass{source, image, channel, keep_alpha, &short_of_memory};
  run_pass(pass, filter, direction == 1, one_channel);
  delete copy;
  if (direction == 2) {
    copy = new (std::nothrow) RgbaImage(*image);
    if (!copy || !copy->valid()) {
      delete copy;
      return false;
    }
    pass.src = copy;
    run_pass(pass, filter, true, one_channel);
    delete copy;
  }
  return !short_of_memory.load();
}

YoungVanVliet young_van_vliet(float amount) {
  YoungVanVliet f;
  const double s = recursive_gaussian_sigma(amount);
  young_van_vliet_coefficients(s, &f.b, &f.c1, &f.c2, &f.c3);
  f.e = (int)s + 4;
  return f;
}

Deriche deriche(float amount) {
  Deriche f;
  double nm[5], dm[5], bp[5], bm[5];
  deriche_gaussian_coefficients(recursive_gaussian_sigma(amount), f.np, nm, f.d, dm, bp, bm);
  std::memcpy(f.nm, nm, sizeof nm);
  double sp = 0, sm = 0, sd = 1;
  for (int i = 0; i < 5; ++i) {
    sp += f.np[i];
    sm += f.nm[i];
    sd += f.d[i];
  }
  f.causal_gain = sp / sd;
  f.anticausal_gain = sm / sd;
  return f;
}

void fill_from_source(RgbaImage* image, const RgbaImage* source, int copy_source) {
  run_rows_fn(image->height, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      if (copy_source)
        std::memcpy(image->rows[y], source->rows[y], (size_t)image->width * 8);
      else
        std::memset(image->rows[y], 0, (size_t)image->width * 8);
    }
  });
}

template <class Filter>
int blur_all(RgbaImage* image, const RgbaImage* source, int direction, int with_alpha, const Filter& filter) {
  if (direction < 0 || direction > 2) return direction - 2;
  if (!image || !image->valid()) return 0;
  return dispatch(image, source, direction, filter, 0, !with_alpha, false) ? 0 : kRecursiveGaussianShortOfMemory;
}

template <class Filter>
int blur_channel(RgbaImage* image, const RgbaImage* source, int direction, int channel, int copy_source,
                 const Filter& filter) {
  if (!image || !image->valid()) return 0;
  if (source) fill_from_source(image, source, copy_source);
  if (direction < 0 || direction > 2) return direction - 2;
  if (channel < 0 || channel > 3) return 0;
  return dispatch(image, source, direction, filter, channel, false, true) ? 0 : kRecursiveGaussianShortOfMemory;
}

}  // namespace

double recursive_gaussian_sigma(float amount) { return (double)((long double)amount * 0.25L + (long double)0.05); }

void young_van_vliet_coefficients(double s, double* b, double* c1, double* c2, double* c3) {
  double q;
  if (s >= 2.5)
    q = 0.98711 * s - 0.9633;
  else if (s >= 0.5)
    q = 3.97156 - 4.14554 * std::sqrt(1 - 0.26891 * s);
  else
    q = 2 * s * 0.3834085807;
  const double b0 = ((0.422205 * q + 1.4281) * q + 2.44413) * q + 1.57825;
  *c1 = ((1.26661 * q + 2.85619) * q + 2.44413) * q / b0;
  *c2 = (-1.4281 - 1.26661 * q) * q * q / b0;
  *c3 = 0.422205 * q * q * q / b0;
  *b = 1 - (*c3 + *c2 + *c1);
}

// A negative (or NaN) amount would give negative end padding and send the
// filter outside its buffers: it blurs as amount 0. The end padding grows
// with the amount: beyond 262144 (a sigma of 65536 pixels, twice the
// largest frame side, where every line is flat) it blurs as 262144.
static float usable_amount(float amount) { return amount > 0 ? (amount < 262144.0f ? amount : 262144.0f) : 0.0f; }

int recursive_gaussian_blur(RgbaImage* image, float amount, const RgbaImage* source, int direction,
                            int with_alpha) {
  return blur_all(image, source, direction, with_alpha, young_van_vliet(usable_amount(amount)));
}

int recursive_gaussian_blur_channel(RgbaImage* image, float amount, const RgbaImage* source, int direction,
                                    int channel, int copy_source) {
  return blur_channel(image, source, direction, channel, copy_source, young_van_vliet(usable_amount(amount)));
}

void deriche_gaussian_coefficients(double sigma, double n_plus[5], double n_minus[5], double d_plus[5],
                                   double d_minus[5], double boundary_plus[5], double boundary_minus[5]) {
  const double a0 = 1.6803, a1 = 3.735, b0 = 1.783, b1 = 1.723, c0 = -0.6803, c1 = -0.2598, w0 = 0.6318,
               w1 = 1.997;
  const double norm = 1.0 / (sigma * std::sqrt(2 * M_PI));
  const double A0 = a0 * norm, A1 = a1 * norm, C0 = c0 * norm, C1 = c1 * norm;
  const double e0 = std::exp(-b0 / sigma), e1 = std::exp(-b1 / sigma);
  const double cos0 = std::cos(w0 / sigma), sin0 = std::sin(w0 / sigma);
  const double cos1 = std::cos(w1 / sigma), sin1 = std::sin(w1 / sigma);

  n_plus[0] = A0 + C0;
  n_plus[1] = e0 * (A1 * sin0 - (2 * C0 + A0) * cos0) + e1 * (C1 * sin1 - (2 * A0 + C0) * cos1);
  n_plus[2] = 2 * e0 * e1 * ((A0 + C0) * cos0 * cos1 - A1 * sin0 * cos1 - C1 * sin1 * cos0) + A0 * e1 * e1 +
              C0 * e0 * e0;
  n_plus[3] = e0 * e1 * e1 * (A1 * sin0 - A0 * cos0) + e1 * e0 * e0 * (C1 * sin1 - C0 * cos1);
  n_plus[4] = 0;

  d_plus[0] = 0;
  d_plus[1] = -2 * e1 * cos1 - 2 * e0 * cos0;
  d_plus[2] = e0 * e0 + e1 * e1 + 4 * cos0 * cos1 * e0 * e1;
  d_plus[3] = -2 * cos0 * e0 * e1 * e1 - 2 * cos1 * e1 * e0 * e0;
  d_plus[4] = e0 * e0 * e1 * e1;

  n_minus[0] = 0;
  for (int i = 1; i < 5; ++i) n_minus[i] = n_plus[i] - n_plus[0] * d_plus[i];

  double sp = 0, sm = 0, sd = 1;
  for (int i = 0; i < 5; ++i) {
    sp += n_plus[i];
    sm += n_minus[i];
    sd += d_plus[i];
  }
  const double K = sp / sd, J = sm / sd, G = 1 / (K + J);
  for (int i = 0; i < 5; ++i) {
    n_plus[i] *= G;
    n_minus[i] *= G;
    d_minus[i] = d_plus[i];
    boundary_plus[i] = d_plus[i] * K * G;
    boundary_minus[i] = d_plus[i] * J * G;
  }
}

int deriche_gaussian_blur(RgbaImage* image, float amount, const RgbaImage* source, int direction,
                          int with_alpha) {
  return blur_all(image, source, direction, with_alpha, deriche(usable_amount(amount)));
}

int deriche_gaussian_blur_channel(RgbaImage* image, float amount, const RgbaImage* source, int direction,
                                  int channel, int copy_source) {
  return blur_channel(image, source, direction, channel, copy_source, deriche(usable_amount(amount)));
}
