/*
 * Turns the taps of a line kernel into rounded 16-bit RGBA pixels in two ways. line_sum_pixels
 * weighs a float sample for each tap; straight_kernel reduces a kernel lying along a row or column
 * to runs of equal weight, which straight_line_rows evaluates from running integer sums. The pixel
 * loops are included once per vector level in separate namespaces, each written against a small
 * struct of operations. In straight_line_rows a vector loop goes first and returns the x it
 * reached, and the plain loop finishes the row from there. straight_line_rows relies on the limits
 * straight_kernel checks, so only a kernel it accepted may be passed on.
 */
#include "line_sums.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "vector_level.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Without this macro only the plain code is built, and line_sum_pixels leaves the whole range to
// its caller.
#define LINE_SUMS_X86 1
#endif

void samples_to_float(const unsigned short* s, float* d, size_t n) {
  size_t i = 0;
#if LINE_SUMS_X86
  // Interleaving with zero widens the samples without a sign, so 65535 stays 65535 rather than
  // becoming -1.
  const __m128i zero = _mm_setzero_si128();
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    _mm_storeu_ps(d + i, _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero)));
    _mm_storeu_ps(d + i + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(v, zero)));
  }
#endif
  // Takes the last n % 8 samples, which a full vector load would overrun, or the whole row when
  // there is no vector code.
  for (; i < n; ++i) d[i] = (float)s[i];
}

namespace {

// The clamp comes after the conversion, so v has to fit an int. 2.5 gives 3, 65535.4 gives 65535,
// and -3 becomes -2 and then 0.
inline uint16_t round16(float v) {
  const int q = (int)(v + 0.5f);
  return (uint16_t)(q < 0 ? 0 : q > 65535 ? 65535 : q);
}

// One pixel of four channels at a time, plain code.
struct PlainSums {
  static constexpr int P = 1;
  struct F {
    float c[4];
  };
  struct I {
    uint32_t c[4];
  };
  // Here a plain flag; the vector structs make Keep a mask over 16-bit lanes, so the shared loops
  // pass it along without looking inside.
  typedef bool Keep;
  static Keep keep(bool with_alpha) { return with_alpha; }
  static F broadcast(float v) { return {{v, v, v, v}}; }
  static F fmul(F a, F b) {
    for (int i = 0; i < 4; ++i) a.c[i] *= b.c[i];
    return a;
  }
  static F fadd(F a, F b) {
    for (int i = 0; i < 4; ++i) a.c[i] += b.c[i];
    return a;
  }
  static I load(const uint32_t* p) { return {{p[0], p[1], p[2], p[3]}}; }
  static void store(uint32_t* p, I v) {
    for (int i = 0; i < 4; ++i) p[i] = v.c[i];
  }
  static I iadd(I a, I b) {
    for (int i = 0; i < 4; ++i) a.c[i] += b.c[i];
    return a;
  }
  // Unsigned subtraction wraps, so the difference of two prefix sums is right even after the
  // prefixes themselves have passed 2^32, as long as the run's own sum is below 2^31.
  static I isub(I a, I b) {
    for (int i = 0; i < 4; ++i) a.c[i] -= b.c[i];
    return a;
  }
  static I widen(const uint16_t* p) { return {{p[0], p[1], p[2], p[3]}}; }
  // Converts through int32_t because the SSE2 and AVX2 conversions are signed too. straight_kernel
  // keeps each run's sum below 2^31, so no value turns negative here.
  static F to_float(I v) { return {{(float)(int32_t)v.c[0], (float)(int32_t)v.c[1], (float)(int32_t)v.c[2], (float)(int32_t)v.c[3]}}; }
  static void put(F v, uint16_t* out, const uint16_t* centre, Keep with_alpha) {
    for (int i = 0; i < 3; ++i) out[i] = round16(v.c[i]);
    out[3] = with_alpha ? round16(v.c[3]) : centre[3];
  }
  static void put2(F a, F b, uint16_t* out, const uint16_t* centre, Keep with_alpha) {
    put(a, out, centre, with_alpha);
    put(b, out + 4, centre + 4, with_alpha);
  }
};
namespace plain {
#include "straight_sums.inc"
}

}  // namespace

#if LINE_SUMS_X86
namespace {

// Eight rounded samples (two pixels) from sums of 0..65535, alpha from the
// centre unless with_alpha.
inline void store_sse2(const __m128 lo, const __m128 hi, uint16_t* out, const uint16_t* centre, __m128i keep) {
  const __m128 half = _mm_set1_ps(0.5f);
  // SSE2 packs 32-bit lanes to 16 bits with signed saturation only. The values are shifted down by
  // 32768, packed, and shifted back by flipping the top bit: 65535 becomes 32767, then 0x7FFF,
  // then 0xFFFF, while 0 becomes -32768, then 0x8000, then 0.
  const __m128i bias = _mm_set1_epi32(32768);
  const __m128i a = _mm_sub_epi32(_mm_cvttps_epi32(_mm_add_ps(lo, half)), bias);
  const __m128i b = _mm_sub_epi32(_mm_cvttps_epi32(_mm_add_ps(hi, half)), bias);
  const __m128i v = _mm_xor_si128(_mm_packs_epi32(a, b), _mm_set1_epi16((short)0x8000));
  const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(centre));
  // Lanes set in keep take the new value and the others the centre pixel's, which is how alpha
  // passes through unblurred.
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

// One pixel per vector.
struct Sse2Straight {
  static constexpr int P = 1;
  typedef __m128 F;
  typedef __m128i I;
  typedef __m128i Keep;
  // _mm_set_epi16 lists the highest lane first, so the three -1s are red, green and blue of the
  // low pixel and lane 3, its alpha, is 0. The upper half is unused by put; put2 copies the low
  // half over it.
  static Keep keep(bool with_alpha) { return with_alpha ? _mm_set1_epi16(-1) : _mm_set_epi16(0, 0, 0, 0, 0, -1, -1, -1); }
  static F broadcast(float v) { return _mm_set1_ps(v); }
  static F fmul(F a, F b) { return _mm_mul_ps(a, b); }
  static F fadd(F a, F b) { return _mm_add_ps(a, b); }
  static I load(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(uint32_t* p, I v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static I iadd(I a, I b) { return _mm_add_epi32(a, b); }
  static I isub(I a, I b) { return _mm_sub_epi32(a, b); }
  static I widen(const uint16_t* p) {
    // Loads exactly the 8 bytes of one pixel, so widening the last pixel of a row reads nothing
    // beyond it.
    return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
  }
  static F to_float(I v) { return _mm_cvtepi32_ps(v); }
  static void put(F v, uint16_t* out, const uint16_t* centre, Keep keep) {
    const __m128i q = _mm_sub_epi32(_mm_cvttps_epi32(_mm_add_ps(v, _mm_set1_ps(0.5f))), _mm_set1_epi32(32768));
    const __m128i packed = _mm_xor_si128(_mm_packs_epi32(q, q), _mm_set1_epi16((short)0x8000));
    const __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(centre));
    // Only the low half is stored: q was packed with itself, so the upper half is just a second
    // copy of the pixel.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_and_si128(keep, packed), _mm_andnot_si128(keep, s)));
  }
  static void put2(F a, F b, uint16_t* out, const uint16_t* centre, Keep keep) {
    store_sse2(a, b, out, centre, _mm_unpacklo_epi64(keep, keep));
  }
};
namespace sse2 {
#include "line_sums.inc"
#include "straight_sums.inc"
}

#pragma GCC push_options
#pragma GCC target("avx2")
// The AVX2 target holds from the push to the pop, so code in between may run only after
// blur_use_avx2 has said yes. AVX2 can pack with unsigned saturation directly, so the bias used
// for SSE2 is not needed.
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
  // Both pixels already sit in acc[0], whereas the SSE2 version needs acc[0] and acc[1] for the
  // same two.
  static void store2(const V* acc, uint16_t* out, const uint16_t* centre, __m128i keep) {
    store_avx2(acc[0], out, centre, keep);
  }
};

// Two pixels per vector.
struct Avx2Straight {
  static constexpr int P = 2;
  typedef __m256 F;
  typedef __m256i I;
  typedef __m128i Keep;
  static Keep keep(bool with_alpha) {
    // The mask spans two pixels here, with both alpha lanes (3 and 7) cleared.
    return with_alpha ? _mm_set1_epi16(-1) : _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
  }
  static F broadcast(float v) { return _mm256_set1_ps(v); }
  static F fmul(F a, F b) { return _mm256_mul_ps(a, b); }
  static F fadd(F a, F b) { return _mm256_add_ps(a, b); }
  static I load(const uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void store(uint32_t* p, I v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static I iadd(I a, I b) { return _mm256_add_epi32(a, b); }
  static I isub(I a, I b) { return _mm256_sub_epi32(a, b); }
  static I widen(const uint16_t* p) { return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
  static F to_float(I v) { return _mm256_cvtepi32_ps(v); }
  static void put(F v, uint16_t* out, const uint16_t* centre, Keep keep) { store_avx2(v, out, centre, keep); }
  // Four pixels.
  static void put2(F a, F b, uint16_t* out, const uint16_t* centre, Keep keep) {
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256i qa = _mm256_cvttps_epi32(_mm256_add_ps(a, half)), qb = _mm256_cvttps_epi32(_mm256_add_ps(b, half));
    // packus works within each 128-bit half, so the pixels come out in the order 0, 2, 1, 3. The
    // permute 0xd8 swaps the middle two back to 0, 1, 2, 3.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(qa, qb), 0xd8);
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(centre));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_blendv_epi8(s, packed, _mm256_broadcastsi128_si256(keep)));
  }
};
namespace avx2 {
#include "line_sums.inc"
#include "straight_sums.inc"
}
#pragma GCC pop_options

}  // namespace
#endif

int line_sum_pixels(const float* const* tap_rows, const KernelTap* taps, int count, int first, int last,
                    uint16_t* out, const uint16_t* centre, bool with_alpha) {
#if LINE_SUMS_X86
  // Returning first means no pixel was written, so the caller's own loop covers the full range.
  if (blur_use_plain()) return first;
  if (blur_use_avx2()) return avx2::sums<Avx2Sums>(tap_rows, taps, count, first, last, out, centre, with_alpha);
  return sse2::sums<Sse2Sums>(tap_rows, taps, count, first, last, out, centre, with_alpha);
#else
  return first;
#endif
}

// Checks the shape first, then merges neighbouring taps into runs in one pass. Weights 0.1, 0.2,
// 0.2, 0.1 at offsets -1..2 give the runs -1, 0..1 and 2. After a false return *k may be half
// filled and must not be used.
bool straight_kernel(const KernelTap* taps, int count, StraightKernel* k) {
  if (count < 1) return false;
  // Offsets must rise by exactly one from tap to tap, so a gap, a repeat or a descending order is
  // refused. A single tap at 0, 0 passes both tests and counts as a row.
  bool row = taps[0].dy == 0, column = taps[0].dx == 0;
  for (int t = 1; t < count; ++t) {
    row = row && taps[t].dy == 0 && taps[t].dx == taps[t - 1].dx + 1;
    column = column && taps[t].dx == 0 && taps[t].dy == taps[t - 1].dy + 1;
  }
  if (!row && !column) return false;
  k->vertical = !row;
  k->runs = 0;
  double sum[StraightKernel::kMaxRuns];
  for (int t = 0; t < count; ++t) {
    const int along = row ? taps[t].dx : taps[t].dy;
    const int r = k->runs - 1;
    // Compares with the mean of the run so far, not with the previous tap, so a slow drift in the
    // weights cannot stretch one run without limit.
    if (r >= 0 && std::fabs(taps[t].weight - sum[r] / (k->last[r] - k->first[r] + 1)) <= StraightKernel::kSameWeight) {
      k->last[r] = along;
      sum[r] += taps[t].weight;
      continue;
    }
    if (k->runs == StraightKernel::kMaxRuns) return false;
    k->first[k->runs] = k->last[k->runs] = along;
    sum[k->runs] = taps[t].weight;
    ++k->runs;
  }
  for (int r = 0; r < k->runs; ++r) {
    const int n = k->last[r] - k->first[r] + 1;
    // The product is taken in 64 bits because it can pass the int range. The longest run allowed
    // is 32768 taps: 32768 x 65535 is 2147450880, just under 2^31, and one tap more goes over.
    if ((int64_t)n * 65535 >= (int64_t)1 << 31) return false;
    k->weight[r] = (float)(sum[r] / n);
  }
  return true;
}

namespace {

// Needs n of at least 1; with n = 0 there is no valid index to return.
inline int clamp_to(int v, int n) { return v < 0 ? 0 : v > n - 1 ? n - 1 : v; }

// p[4 i + c]: channel c summed over positions lo .. lo + i - 1 of the row,
// clamped to its w pixels, for i = 0..n.
void row_prefix(const uint16_t* s, int w, int lo, int n, uint32_t* p) {
  // Positions before the row, on it, and after it.
  const int before = std::min(std::max(-lo, 0), n), on = std::min(std::max(w - std::max(lo, 0), 0), n - before);
  // The three counts add up to n. With w = 4, lo = -2 and n = 8 they are 2, 4 and 2: the first
  // pixel twice, the row itself, then the last pixel twice.
  const int after = n - before - on;
  // Held to the last pixel so that q stays inside the row even when lo lies past its end; on is 0
  // then and q is not read by the loop.
  const uint16_t* q = s + 4 * std::min(std::max(lo, 0), w - 1);
#if LINE_SUMS_X86
  const __m128i left = Sse2Straight::widen(s), right = Sse2Straight::widen(s + 4 * (w - 1));
  __m128i run = _mm_setzero_si128();
  __m128i* d = reinterpret_cast<__m128i*>(p);
  // Entry 0 is zero, so n positions give n + 1 entries, and p[b] - p[a] is the sum over positions
  // lo + a to lo + b - 1.
  _mm_storeu_si128(d++, run);
  for (int i = 0; i < before; ++i) _mm_storeu_si128(d++, run = _mm_add_epi32(run, left));
  const __m128i zero = _mm_setzero_si128();
  int i = 0;
  // Each load covers two pixels, so the loop stops while a pair is left; an odd last pixel is
  // added after it.
  for (; i + 1 < on; i += 2, q += 8) {
    const __m128i two = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    _mm_storeu_si128(d++, run = _mm_add_epi32(run, _mm_unpacklo_epi16(two, zero)));
    _mm_storeu_si128(d++, run = _mm_add_epi32(run, _mm_unpackhi_epi16(two, zero)));
  }
  if (i < on) _mm_storeu_si128(d++, run = _mm_add_epi32(run, Sse2Straight::widen(q)));
  for (int i = 0; i < after; ++i) _mm_storeu_si128(d++, run = _mm_add_epi32(run, right));
#else
  uint32_t run[4] = {0, 0, 0, 0};
  // Stores the sum before adding the pixel, which leaves the full total to be written after the
  // last step as entry n.
  auto step = [&](const uint16_t* v) {
    for (int c = 0; c < 4; ++c) *p++ = run[c];
    for (int c = 0; c < 4; ++c) run[c] += v[c];
  };
  for (int i = 0; i < before; ++i) step(s);
  for (int i = 0; i < on; ++i, q += 4) step(q);
  for (int i = 0; i < after; ++i) step(s + 4 * (w - 1));
  for (int c = 0; c < 4; ++c) *p++ = run[c];
#endif
}

}  // namespace

bool straight_line_rows(const StraightKernel& k, const RgbaImage* src, RgbaImage* dst, int first, int last,
                        bool with_alpha) {
  // An empty range counts as success, and the test on runs protects the reads of first[0] and
  // last[runs - 1] below.
  if (last < first || k.runs < 1) return true;
  const int w = src->width, h = src->height;
  const bool plain_only = blur_use_plain();
#if LINE_SUMS_X86
  const bool avx2 = !plain_only && blur_use_avx2();
#endif
  if (!k.vertical) {
    // Prefix sums over the clamped row from x + lo to x + hi.
    const int lo = k.first[0], n = w + k.last[k.runs - 1] - lo;
    // With w = 100 and offsets -2..2, n is 104 (positions -2 to 101), so the buffer holds 105 x 4
    // = 420 sums. It is reused for each row.
    const size_t prefix_count = (size_t)(n + 1) * 4;
    std::unique_ptr<uint32_t[]> prefix(new (std::nothrow) uint32_t[prefix_count]());
    if (!prefix) return false;
    const uint32_t* plus[StraightKernel::kMaxRuns];
    const uint32_t* minus[StraightKernel::kMaxRuns];
    for (int r = 0; r < k.runs; ++r) {
      // At index 4 x + c, plus minus minus is channel c summed over x + first to x + last. With lo
      // = -2 and the run 0..1, pixel 0 uses entries 4 and 2: positions -2..1 less positions -2..-1
      // leaves 0..1.
      plus[r] = &prefix[4 * (size_t)(k.last[r] + 1 - lo)];
      minus[r] = &prefix[4 * (size_t)(k.first[r] - lo)];
    }
    for (int y = first; y <= last; ++y) {
      row_prefix(src->rows[y], w, lo, n, prefix.get());
      uint16_t* out = dst->rows[y];
      const uint16_t* centre = src->rows[y];
      const uint16_t* next = src->rows[std::min(y + 1, h - 1)];  // fetched while this row is summed
      int x = 0;
#if LINE_SUMS_X86
      if (avx2) x = avx2::prefix_pixels<Avx2Straight>(k, plus, minus, x, w, out, centre, with_alpha, next);
      else if (!plain_only) x = sse2::prefix_pixels<Sse2Straight>(k, plus, minus, x, w, out, centre, with_alpha, next);
#endif
      // Starts at the x the vector loop returned, or at 0 when none ran.
      plain::prefix_pixels<PlainSums>(k, plus, minus, x, w, out, centre, with_alpha, next);
    }
    return true;
  }
  // Down the columns: each run longer than one row keeps its column sums,
  // slid one row at a time; they start as the sums for the row above.
  int spans = 0;
  for (int r = 0; r < k.runs; ++r) spans += k.last[r] > k.first[r];
  const size_t sums_count = (size_t)spans * w * 4;
  // With only one-row runs there is nothing to allocate, and the null pointer is not a failure.
  // The trailing () zeroes the sums, which the loop below adds into.
  std::unique_ptr<uint32_t[]> column_sums(sums_count ? new (std::nothrow) uint32_t[sums_count]() : nullptr);
  if (sums_count && !column_sums) return false;
  uint32_t* sums[StraightKernel::kMaxRuns];
  for (int r = 0, s = 0; r < k.runs; ++r) {
    sums[r] = nullptr;
    if (k.last[r] == k.first[r]) continue;
    sums[r] = &column_sums[(size_t)s++ * w * 4];
    // Takes the rows for first - 1 because the main loop slides the sums before they count for a
    // row. With first = 0 and a run of -1..1, the start is row 0 three times; at y = 0 row 1 comes
    // in and one row 0 goes out, leaving rows 0, 0, 1.
    for (int d = k.first[r]; d <= k.last[r]; ++d) {
      const uint16_t* row = src->rows[clamp_to(first - 1 + d, h)];
      int x = 0;
#if LINE_SUMS_X86
      if (avx2) x = avx2::add_row<Avx2Straight>(sums[r], row, x, w);
      else if (!plain_only) x = sse2::add_row<Sse2Straight>(sums[r], row, x, w);
#endif
      plain::add_row<PlainSums>(sums[r], row, x, w);
    }
  }
  const uint16_t* add[StraightKernel::kMaxRuns];
  const uint16_t* drop[StraightKernel::kMaxRuns];
  for (int y = first; y <= last; ++y) {
    for (int r = 0; r < k.runs; ++r) {
      // At y = 5 a run of -1..1 takes in row 6 and lets go of row 3, turning rows 3..5 into 4..6.
      // For a run of one row, add[r] is that row itself, so it keeps no sums.
      add[r] = src->rows[clamp_to(y + k.last[r], h)];
      drop[r] = src->rows[clamp_to(y - 1 + k.first[r], h)];
    }
    // dst must not share its rows with src here: a run that starts at or above the pixel's row
    // still reads, through drop, rows this loop has already written.
    uint16_t* out = dst->rows[y];
    const uint16_t* centre = src->rows[y];
    const uint16_t* next = src->rows[clamp_to(y + 1 + k.last[k.runs - 1], h)];  // the next row's newest
    int x = 0;
#if LINE_SUMS_X86
    if (avx2) x = avx2::column_pixels<Avx2Straight>(k, add, drop, sums, x, w, out, centre, with_alpha, next);
    else if (!plain_only) x = sse2::column_pixels<Sse2Straight>(k, add, drop, sums, x, w, out, centre, with_alpha, next);
#endif
    plain::column_pixels<PlainSums>(k, add, drop, sums, x, w, out, centre, with_alpha, next);
  }
  return true;
}
