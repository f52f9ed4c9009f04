/*
 * Applies an unsharp mask with a 2-D integer gaussian to a four-channel 16-bit image, in place or
 * from a separate source. unsharp_mask_vector builds a Plan holding the weights and a zero-padded
 * copy of the source, then hands bands of rows to sharpen_rows, which picks AVX2, SSE2 or plain
 * loops. All three read their pixels from the padded copy and not from the destination, so the
 * order of the bands does not matter. The checks that make the function return false come before
 * the first destination row is written.
 */
#include "sharpen_kernel.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/row_split.h"
#include "imagelib/kernel_blur.h"
#include "vector_level.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// x86-64 always has SSE2, so a build-time test is enough for it; AVX2 is decided at run time in
// sharpen_rows.
#define SHARPEN_X86 1
#endif

// The kernel is symmetric, so the two source rows that share a weight row
// are added first. Their sum (up to 65534) is biased by -32768 into a signed
// 16-bit sample, the bias is added back once per pixel, and the products are
// summed in 32 bits (at most 361 x 64 x 32767, below 2^31) by pairs of taps.
// Source rows are copied with zero margins, so taps outside the image add
// nothing without any test in the inner loops.

namespace {

// Filled by unsharp_mask_vector, then shared as const by the bands. zero_row and rows point into
// one block that unsharp_mask_vector frees, so they are valid only during that call.
struct Plan {
  int W, H;
  int n, half;  // kernel size and half size
  int pairs;    // tap pairs per kernel row, the last padded with a zero tap
  int padded;   // pixels per padded row
  // Source pixel x of row y sits at rows[y] + 4 * (half + x), so the tap window of output pixel x
  // starts at rows[y] + 4 * x.
  std::vector<unsigned short*> rows;  // padded source rows
  const unsigned short* zero_row;
  std::vector<int32_t> pair_weights;  // (half + 1) x pairs, two 16-bit weights each
  std::vector<int> weights;           // n x n
  int32_t bias_back;                  // 32768 x the weights of the paired rows
  int total;
  double amount;
  bool with_alpha;
  RgbaImage* dst;
};

// s = a + b - 32768, wrapped to 16 bits: the signed biased sum.
void pair_sum(const unsigned short* a, const unsigned short* b, unsigned short* s, size_t n) {
  size_t i = 0;
#if SHARPEN_X86
  // With both inputs at most 32767 the sum fits 16 unsigned bits, and flipping the top bit equals
  // subtracting 32768: 0 + 0 becomes -32768, and 32767 + 32767 = 65534 becomes 32766.
  const __m128i flip = _mm_set1_epi16((short)0x8000);
  for (; i + 8 <= n; i += 8) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s + i), _mm_xor_si128(_mm_add_epi16(va, vb), flip));
  }
#endif
  for (; i < n; ++i) s[i] = (unsigned short)((a[i] + b[i]) ^ 0x8000);
}

// Copies n samples; the OR of them all.
unsigned short copy_samples(const unsigned short* s, unsigned short* d, size_t n) {
  size_t i = 0;
  unsigned short any = 0;
#if SHARPEN_X86
  __m128i acc = _mm_setzero_si128();
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), v);
    acc = _mm_or_si128(acc, v);
  }
  // Folds the eight lanes into the lowest one by shifts of 8, 4 and 2 bytes.
  acc = _mm_or_si128(acc, _mm_srli_si128(acc, 8));
  acc = _mm_or_si128(acc, _mm_srli_si128(acc, 4));
  acc = _mm_or_si128(acc, _mm_srli_si128(acc, 2));
  any = (unsigned short)_mm_cvtsi128_si32(acc);
#endif
  for (; i < n; ++i) any |= d[i] = s[i];
  return any;
}

// The per-sample rule of unsharp_mask for one channel.
inline unsigned short sharpen_sample(int64_t acc, int total, int v, double amount) {
  // The division truncates, and the vector versions must do the same. With v = 100, blur = 80 and
  // amount = 0.5 the next line gives 10 + 100 + 0.5 = 110.5, stored as 110.
  const int blur = (int)(acc / total);
  const double o = std::trunc((double)(v - blur) * amount + v + 0.5);
  return (unsigned short)(o < 0 ? 0 : (o > 32767 ? 32767 : o));
}

// Plain loops over the padded rows, for when the row buffers cannot be had.
void rows_plain(const Plan& p, int first, int last) {
  for (int y = first; y <= last; ++y) {
    unsigned short* d = p.dst->rows[y];
    const unsigned short* centre = p.rows[y] + 4 * p.half;
    for (int x = 0; x < p.W; ++x) {
      int64_t acc[4] = {0, 0, 0, 0};
      for (int i = 0; i < p.n; ++i) {
        const int sy = y - p.half + i;
        // Skipping a row equals adding zeros; columns need no test because the padded rows have
        // zeros on both sides.
        if (sy < 0 || sy >= p.H) continue;
        const unsigned short* r = p.rows[sy] + 4 * x;
        for (int j = 0; j < p.n; ++j)
          for (int c = 0; c < 4; ++c) acc[c] += (int64_t)p.weights[i * p.n + j] * r[4 * j + c];
      }
      for (int c = 0; c < 4; ++c) {
        const int v = centre[4 * x + c];
        d[4 * x + c] = c == 3 && !p.with_alpha ? (unsigned short)v : sharpen_sample(acc[c], p.total, v, p.amount);
      }
    }
  }
}

// Row pointers of one output row: the paired rows' sums, then the centre.
void gather_rows(const Plan& p, int y, unsigned short* sums, const unsigned short** r) {
  const size_t len = (size_t)p.padded * 4;
  for (int i = 0; i < p.half; ++i) {
    // Kernel rows i and n - 1 - i have equal weights, so their source rows are summed. With half =
    // 2 and y = 0, i = 0 pairs row -2 (zero_row) with row 2, and i = 1 pairs row -1 with row 1.
    const int y1 = y - p.half + i, y2 = y + p.half - i;
    const unsigned short* a = y1 >= 0 && y1 < p.H ? p.rows[y1] : p.zero_row;
    const unsigned short* b = y2 >= 0 && y2 < p.H ? p.rows[y2] : p.zero_row;
    pair_sum(a, b, sums + len * i, len);
    r[i] = sums + len * i;
  }
  // The centre row has no partner and stays unbiased, since samples up to 32767 already fit a
  // signed 16-bit lane; bias_back therefore leaves its weights out.
  r[p.half] = p.rows[y];
}

#if SHARPEN_X86
// Two pixels per step.
void rows_sse2(const Plan& p, int first, int last, unsigned short* sums, unsigned short* out,
               const unsigned short** r) {
  const __m128d total = _mm_set1_pd((double)p.total), amount = _mm_set1_pd(p.amount);
  const __m128d half = _mm_set1_pd(0.5), zero_d = _mm_setzero_pd(), top = _mm_set1_pd(32767.0);
  const __m128i alpha_lane = _mm_set_epi32(-1, 0, 0, 0);
  const __m128i bias = _mm_set1_epi32(p.bias_back);
  // Turns one pixel's four channel sums into samples. A register holds two doubles, so the 0x4e
  // shuffle brings down the upper two channels for a second division. 32-bit integers are exact in
  // double, so the truncated quotient equals the integer division in sharpen_sample.
  auto finish = [&](__m128i acc, const unsigned short* src, unsigned short* dst) {
    const __m128i v = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)), _mm_setzero_si128());
    const __m128i acc_hi = _mm_shuffle_epi32(acc, 0x4e), v_hi = _mm_shuffle_epi32(v, 0x4e);
    const __m128i blur = _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_div_pd(_mm_cvtepi32_pd(acc), total)),
                                            _mm_cvttpd_epi32(_mm_div_pd(_mm_cvtepi32_pd(acc_hi), total)));
    const __m128i dlt = _mm_sub_epi32(v, blur), dlt_hi = _mm_shuffle_epi32(dlt, 0x4e);
    __m128d o0 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(dlt), amount), _mm_cvtepi32_pd(v)), half);
    __m128d o1 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(dlt_hi), amount), _mm_cvtepi32_pd(v_hi)), half);
    // The clamp has to precede the conversion to int, which cannot represent values beyond 32
    // bits; after it the signed 16-bit pack loses nothing.
    o0 = _mm_min_pd(_mm_max_pd(o0, zero_d), top);
    o1 = _mm_min_pd(_mm_max_pd(o1, zero_d), top);
    __m128i res = _mm_unpacklo_epi64(_mm_cvttpd_epi32(o0), _mm_cvttpd_epi32(o1));
    if (!p.with_alpha) res = _mm_or_si128(_mm_andnot_si128(alpha_lane, res), _mm_and_si128(alpha_lane, v));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packs_epi32(res, res));
  };
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    gather_rows(p, y, sums, r);
    for (int x = 0; x < p.W; x += 2) {
      __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
      for (int i = 0; i <= p.half; ++i) {
        const unsigned short* s = r[i] + 4 * x;
        const int32_t* w = p.pair_weights.data() + (size_t)i * p.pairs;
        for (int q = 0; q < p.pairs; ++q) {
          // a starts at tap 2q and b one pixel later. Interleaving their low halves puts taps 2q
          // and 2q + 1 of each channel side by side for pixel x, and the high halves do so for
          // pixel x + 1; madd then applies the two packed weights and adds the pair.
          const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8 * q));
          const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8 * q + 4));
          const __m128i wv = _mm_set1_epi32(w[q]);
          lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), wv));
          hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), wv));
        }
      }
      const unsigned short* centre = r[p.half] + 4 * (x + p.half);
      finish(_mm_add_epi32(lo, bias), centre, out + 4 * x);
      finish(_mm_add_epi32(hi, bias), centre + 4, out + 4 * x + 4);
    }
    // With an odd W the last step also computes a pixel past the row. It lands in the spare room
    // of out, and only W pixels of 8 bytes are copied.
    std::memcpy(p.dst->rows[y], out, (size_t)p.W * 8);
  }
}

// One pixel's four sums to samples.
__attribute__((target("avx2"), always_inline)) inline void finish_avx2(__m128i acc, const unsigned short* src,
                                                                      unsigned short* dst, __m256d total,
                                                                      __m256d amount, __m256d half, __m256d zero_d,
                                                                      __m256d top, bool with_alpha) {
  const __m128i v = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)));
  const __m128i blur = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(acc), total));
  const __m128i dlt = _mm_sub_epi32(v, blur);
  __m256d o = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(dlt), amount), _mm256_cvtepi32_pd(v)), half);
  o = _mm256_min_pd(_mm256_max_pd(o, zero_d), top);
  __m128i res = _mm256_cvttpd_epi32(o);
  // Mask 8 selects lane 3, so alpha is taken from the source value v.
  if (!with_alpha) res = _mm_blend_epi32(res, v, 8);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packs_epi32(res, res));
}

// Eight pixels per step.
__attribute__((target("avx2"))) void rows_avx2(const Plan& p, int first, int last, unsigned short* sums,
                                                unsigned short* out, const unsigned short** r) {
  const __m256d total = _mm256_set1_pd((double)p.total), amount = _mm256_set1_pd(p.amount);
  const __m256d half = _mm256_set1_pd(0.5), zero_d = _mm256_setzero_pd(), top = _mm256_set1_pd(32767.0);
  const __m256i bias = _mm256_set1_epi32(p.bias_back);
  const bool with_alpha = p.with_alpha;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    gather_rows(p, y, sums, r);
    for (int x = 0; x < p.W; x += 8) {
      __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
      __m256i lo2 = _mm256_setzero_si256(), hi2 = _mm256_setzero_si256();
      for (int i = 0; i <= p.half; ++i) {
        const unsigned short* s = r[i] + 4 * x;
        const int32_t* w = p.pair_weights.data() + (size_t)i * p.pairs;
        for (int q = 0; q < p.pairs; ++q) {
          const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 8 * q));
          const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 8 * q + 4));
          // c and d are a and b moved on by four pixels, serving output pixels x + 4 to x + 7 with
          // the same weights.
          const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 8 * q + 16));
          const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 8 * q + 20));
          const __m256i wv = _mm256_set1_epi32(w[q]);
          lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), wv));
          hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), wv));
          lo2 = _mm256_add_epi32(lo2, _mm256_madd_epi16(_mm256_unpacklo_epi16(c, d), wv));
          hi2 = _mm256_add_epi32(hi2, _mm256_madd_epi16(_mm256_unpackhi_epi16(c, d), wv));
        }
      }
      // lo holds pixels x and x + 2, hi pixels x + 1 and x + 3; lo2 and hi2
      // the four after them.
      const __m256i sums4[4] = {_mm256_add_epi32(lo, bias), _mm256_add_epi32(hi, bias), _mm256_add_epi32(lo2, bias),
                                _mm256_add_epi32(hi2, bias)};
      const unsigned short* centre = r[p.half] + 4 * (x + p.half);
      // Restores pixel order within each group of four: the low lane of l, the low lane of h, the
      // high lane of l, then the high lane of h.
      for (int k = 0; k < 2; ++k) {
        const __m256i l = sums4[2 * k], h = sums4[2 * k + 1];
        const int o = 16 * k;
        finish_avx2(_mm256_castsi256_si128(l), centre + o, out + 4 * x + o, total, amount, half, zero_d, top, with_alpha);
        finish_avx2(_mm256_castsi256_si128(h), centre + o + 4, out + 4 * x + o + 4, total, amount, half, zero_d, top,
                    with_alpha);
        finish_avx2(_mm256_extracti128_si256(l, 1), centre + o + 8, out + 4 * x + o + 8, total, amount, half, zero_d,
                    top, with_alpha);
        finish_avx2(_mm256_extracti128_si256(h, 1), centre + o + 12, out + 4 * x + o + 12, total, amount, half, zero_d,
                    top, with_alpha);
      }
    }
    std::memcpy(p.dst->rows[y], out, (size_t)p.W * 8);
  }
}
#endif

void sharpen_rows(const Plan& p, int first, int last) {
  if (last < first) return;
#if SHARPEN_X86
  const size_t len = (size_t)p.padded * 4;
  // The extra element keeps the request above zero bytes when half is 0; malloc may answer a
  // zero-byte request with null, which would look like a lack of memory.
  unsigned short* sums = (unsigned short*)std::malloc(sizeof(unsigned short) * (len * (size_t)p.half + 1));
  unsigned short* out = (unsigned short*)std::malloc(sizeof(unsigned short) * ((size_t)p.W + 8) * 4);
  const unsigned short** r = (const unsigned short**)std::malloc(sizeof(unsigned short*) * (size_t)(p.half + 1));
  // Each call has its own scratch buffers, so bands do not write over one another's sums. A failed
  // allocation here costs only speed, because rows_plain needs none of them.
  if (sums && out && r && !blur_use_plain()) {
    if (blur_use_avx2())
      rows_avx2(p, first, last, sums, out, r);
    else
      rows_sse2(p, first, last, sums, out, r);
  } else {
    rows_plain(p, first, last);
  }
  std::free(sums);
  std::free(out);
  std::free(r);
#else
  rows_plain(p, first, last);
#endif
}

}  // namespace

bool unsharp_mask_vector(RgbaImage* image, float radius, float amount, const RgbaImage* source, int with_alpha) {
  if (!image || !image->valid()) return false;
  // With no source the image is both read and written. The padded copy below is complete before
  // any row is sharpened, so sharpened pixels never enter the sums.
  const RgbaImage* src = source ? source : image;
  if (!src->valid() || src->width != image->width || src->height != image->height) return false;
  Plan p;
  p.W = image->width;
  p.H = image->height;
  int size = 0, total = 0;
  int* w = build_gaussian_kernel_2d(radius, &size, &total);
  if (!w) return false;
  p.n = size;
  p.half = size / 2;
  p.total = total;
  p.weights.assign(w, w + (size_t)size * size);
  std::free(w);
  if (p.total <= 0 || p.W <= 0 || p.H <= 0) return false;
  p.pairs = (p.n + 1) / 2;
  // The furthest AVX2 load ends at pixel x + 2q + 8. With x at most W - 1 and 2q at most n - 1
  // that is W + n + 6, still inside the row.
  p.padded = p.W + p.n + 8;  // room for the last step's loads
  p.amount = (double)amount;
  p.with_alpha = with_alpha != 0;
  p.dst = image;
  int64_t paired = 0;
  p.pair_weights.assign((size_t)(p.half + 1) * p.pairs, 0);
  for (int i = 0; i <= p.half; ++i)
    for (int q = 0; q < p.pairs; ++q) {
      const int w0 = p.weights[i * p.n + 2 * q];
      const int w1 = 2 * q + 1 < p.n ? p.weights[i * p.n + 2 * q + 1] : 0;
      // The first weight goes in the low half and the second in the high half, matching the
      // interleaved taps: 3 and 7 give 3 + 7 * 65536 = 458755. Each must lie in 0..32767 for madd
      // to read it correctly. For n = 5 the third pair is tap 4 and a zero.
      p.pair_weights[(size_t)i * p.pairs + q] = (int32_t)((uint32_t)w0 | ((uint32_t)w1 << 16));
      if (i < p.half) paired += w0 + w1;
    }
  // One constant serves every pixel because zero margins and zero_row go through pair_sum too, so
  // each paired tap carries the same -32768. Paired weights adding up to 100 give 3276800.
  p.bias_back = (int32_t)(paired * 32768);

  // Padded copy of the source: a zero row and H rows of
  // [half zero pixels, W pixels, zeros].
  const size_t len = (size_t)p.padded * 4;
  unsigned short* block = (unsigned short*)std::malloc(sizeof(unsigned short) * len * ((size_t)p.H + 1));
  if (!block) return false;
  std::memset(block, 0, sizeof(unsigned short) * len);
  p.zero_row = block;
  p.rows.resize((size_t)p.H);
  for (int y = 0; y < p.H; ++y) p.rows[y] = block + len * (size_t)(y + 1);
  std::atomic<bool> wide{false};
  run_rows_fn(p.H, [&](int first, int last) {
    unsigned short any = 0;
    for (int y = first; y <= last; ++y) {
      unsigned short* d = p.rows[y];
      const unsigned short* s = src->rows[y];
      std::memset(d, 0, sizeof(unsigned short) * 4 * (size_t)p.half);
      std::memset(d + 4 * (p.half + p.W), 0, sizeof(unsigned short) * 4 * (size_t)(p.padded - p.half - p.W));
      any |= copy_samples(s, d + 4 * p.half, (size_t)p.W * 4);
    }
    // A sample such as 40000 (0x9C40) has the top bit set: madd would read it as negative and
    // pair_sum could wrap, so the image is declined before it is changed.
    if (any & 0x8000) wide = true;
  });
  if (wide) {
    std::free(block);
    return false;
  }
  run_rows_fn(p.H, [&](int first, int last) { sharpen_rows(p, first, last); });
  std::free(block);
  return true;
}
