// Engine configuration, stage plumbing and the FFT convolution.
#include "defocus_engine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "highlight_emphasis.h"
#include "power_of_two_fft.h"
#include "effects/blur/vector_level.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Compiles the vector paths below. Whether they run is decided by blur_use_avx2, so the rest of
// the file must not depend on AVX2.
#define DEFOCUS_X86 1
#endif

namespace {

// Columns gathered together by a column worker, so the gather reads whole
// cache lines; each column is still transformed on its own.
constexpr int kColumnBlock = 8;

// run_stage hands the workers the engine as an untyped pointer; this turns it back.
inline DefocusEngine* engine_of(void* e) { return static_cast<DefocusEngine*>(e); }

// ---------------------------------------------------------------- transforms

inline void fft_forward(float* a, int n) { complex_fft_forward(a, n); }
inline void fft_forward(double* a, int n) { complex_fft_forward_double(a, n); }
inline void fft_inverse(float* a, int n) { complex_fft_inverse(a, n); }
inline void fft_inverse(double* a, int n) { complex_fft_inverse_double(a, n); }
inline void fft_scale(float* a, int n) { complex_fft_scale(a, n); }
inline void fft_scale(double* a, int n) { complex_fft_scale_double(a, n); }
inline void fft_multiply(float* a, const float* b, int n) { complex_fft_multiply(a, b, n); }
inline void fft_multiply(double* a, const double* b, int n) { complex_fft_multiply_double(a, b, n); }

template <class T>
T* grid_row(void* grid, int gw, int r) {
  // A grid cell is a complex number stored as two values, so cell x of a row has its real part at
  // 2 * x and its imaginary part right after it.
  return static_cast<T*>(grid) + (size_t)r * (size_t)gw * 2;
}

// Op 0 forward, 1 inverse, 2 scale, 3 multiply by the kernel spectrum, 4
// multiply then inverse. Rows come from stage_row_offset on.
template <class T, int Op>
void row_transform_worker(void* ep, int first, int last) {
  DefocusEngine* e = engine_of(ep);
  const int gw = e->grid_width;
  // run_stage counts from 0, so the offset moves the range to the rows wanted. transform_stages
  // sets it back to 0 after use.
  first += e->stage_row_offset;
  last += e->stage_row_offset;
  int r = first;
  if constexpr (std::is_same<T, float>::value && (Op == 0 || Op == 1 || Op == 4)) {
    if (e->aborted()) return;
    // Takes over the single-precision transforms and returns the first row it has not done; the
    // loop below finishes from there.
    r = fft_grid_rows(static_cast<float*>(e->stage_grid), gw, first, last, Op != 0,
                      Op == 4 ? static_cast<const float*>(e->kernel_spectrum) : nullptr);
  }
  for (; r <= last; ++r) {
    if (e->aborted()) return;
    T* row = grid_row<T>(e->stage_grid, gw, r);
    if (Op == 0) fft_forward(row, gw);
    if (Op == 1) fft_inverse(row, gw);
    if (Op == 2) fft_scale(row, gw);
    // Multiplying spectra row by row is the convolution itself. The inverse scaling is already
    // contained in the kernel spectrum, so none follows here.
    if (Op == 3 || Op == 4) fft_multiply(row, grid_row<const T>(e->kernel_spectrum, gw, r), gw);
    if (Op == 4) fft_inverse(row, gw);
  }
}

// Columns come from stage_column_offset on.
template <class T, int Op>
void column_transform_worker(void* ep, int first, int last) {
  DefocusEngine* e = engine_of(ep);
  const int gw = e->grid_width, gh = e->grid_height;
  T* grid = static_cast<T*>(e->stage_grid);
  first += e->stage_column_offset;
  last += e->stage_column_offset;
  if constexpr (std::is_same<T, float>::value && (Op == 0 || Op == 1)) {
    if (e->aborted()) return;
    // As with the rows, the result is the first column still to be done.
    first = fft_grid_columns(grid, gw, gh, first, last, Op == 1);
    if (first > last) return;
  }
  if (Op == 2) {  // scaling needs no gather: walk the range row by row
    const T f = T(1) / T(gh);
    // Asked before anything is scaled, so that an abort here leaves the whole range untouched.
    for (int x = first; x <= last; ++x)
      if (e->aborted()) return;
    for (int y = 0; y < gh; ++y) {
      T* v = grid + ((size_t)y * gw + first) * 2;
      for (int k = 0; k < 2 * (last - first + 1); ++k) v[k] *= f;
    }
    return;
  }
  // Each call has its own scratch block, so workers running side by side do not share it. With
  // 2048 rows in single precision it takes 8 * 2048 * 8 bytes, or 128 KiB.
  T* scratch = static_cast<T*>(alloc_page_aligned((int64_t)kColumnBlock * gh * 2 * sizeof(T), -1));
  if (!scratch) {
    // A worker has no return value; run_stage picks this code up once the stage is over.
    e->fail_stage(DEFOCUS_NO_MEMORY);
    return;
  }
  for (int x0 = first; x0 <= last; x0 += kColumnBlock) {
    const int n = std::min(kColumnBlock, last - x0 + 1);
    bool stop = false;
    for (int g = 0; g < n && !stop; ++g) stop = e->aborted();
    // Leaves the loop instead of returning, so that the scratch block is still freed.
    if (stop) break;
    for (int y = 0; y < gh; ++y) {
      const T* src = grid + ((size_t)y * gw + x0) * 2;
      for (int g = 0; g < n; ++g) {
        // Column g becomes a run of gh complex values in scratch, the form that the transforms
        // need.
        scratch[((size_t)g * gh + y) * 2] = src[2 * g];
        scratch[((size_t)g * gh + y) * 2 + 1] = src[2 * g + 1];
      }
    }
    for (int g = 0; g < n; ++g) {
      T* col = scratch + (size_t)g * gh * 2;
      if (Op == 0) fft_forward(col, gh);
      if (Op == 1) fft_inverse(col, gh);
    }
    for (int y = 0; y < gh; ++y) {
      T* dst = grid + ((size_t)y * gw + x0) * 2;
      for (int g = 0; g < n; ++g) {
        dst[2 * g] = scratch[((size_t)g * gh + y) * 2];
        dst[2 * g + 1] = scratch[((size_t)g * gh + y) * 2 + 1];
      }
    }
  }
  free_page_aligned(scratch);
}

// The one border row that is loaded and transformed when the edges are
// black (the others copy it).
inline int black_border_row(const DefocusEngine* e) { return e->y_offset > 0 ? 0 : e->y_offset + e->height; }

// A grid row that the load may leave: outside the image, while the row
// transforms copy it from another row afterwards.
inline bool copied_later(const DefocusEngine* e, int r) {
  // While a kernel is loaded stage_rows_copied is expected to be off, and every row is filled;
  // rows of the image itself are never skipped.
  if (!e->stage_rows_copied || (r >= e->y_offset && r < e->y_offset + e->height)) return false;
  // With repeated edges all rows outside the image are copies. With black edges one of them has to
  // be loaded as the source for the others.
  return e->stage_edge_mode == DEFOCUS_EDGE_REPEAT || r != black_border_row(e);
}

// Rows outside the image take the transform of the row they copy: the
// edge row (repeated edges) or the transformed border row.
template <class T>
void copy_border_rows(void* ep, int first, int last) {
  DefocusEngine* e = engine_of(ep);
  const int gw = e->grid_width, top = e->y_offset, bottom = e->y_offset + e->height - 1;
  const bool repeat = e->stage_edge_mode == DEFOCUS_EDGE_REPEAT;
  for (int r = first; r <= last; ++r) {
    if (r >= top && r <= bottom) continue;
    // Equal rows have equal transforms, so copying the result replaces transforming each of them.
    // The source row is never written by this stage, so the workers can run in any order.
    const int from = repeat ? (r < top ? top : bottom) : e->stage_border_row;
    if (from == r) continue;
    std::memcpy(grid_row<T>(e->stage_grid, gw, r), grid_row<const T>(e->stage_grid, gw, from), sizeof(T) * 2 * (size_t)gw);
  }
}

// ---------------------------------------------------------------- samples

// Sample c of pixel i of row y, raw.
inline double raw_sample(const ImageRecord* im, int y, int i, int c) {
  // Samples are interleaved by pixel and rows follow each other without padding.
  const size_t k = ((size_t)y * im->width + i) * im->channels + c;
  switch (im->sample_type) {
    case SAMPLE_U8: return static_cast<const uint8_t*>(im->data)[k];
    case SAMPLE_U16: return static_cast<const uint16_t*>(im->data)[k];
    case SAMPLE_U32: return static_cast<const uint32_t*>(im->data)[k];
    // A sample type other than the three integer ones is read as float.
    default: return static_cast<const float*>(im->data)[k];
  }
}

// The same sample scaled to 0..1.
template <class T>
inline T unit_sample(const ImageRecord* im, int y, int i, int c) {
  const size_t k = ((size_t)y * im->width + i) * im->channels + c;
  switch (im->sample_type) {
    case SAMPLE_U8: return T(static_cast<const uint8_t*>(im->data)[k]) * T(0.003921569f);
    case SAMPLE_U16: return T(static_cast<const uint16_t*>(im->data)[k]) * T(1.5259022e-05f);
    // Divided in double, since a float cannot hold all 32 bits.
    case SAMPLE_U32: return T((double)static_cast<const uint32_t*>(im->data)[k] * (1.0 / 4294967296.0));
    // Float samples are passed on as they are, without being limited to 0..1.
    default: return T(static_cast<const float*>(im->data)[k]);
  }
}

// Writes a 0..1 value rounded to the record's range.
template <class T>
inline void store_unit(ImageRecord* im, int y, int i, int c, T v) {
  v = v < T(0) ? T(0) : v > T(1) ? T(1) : v;
  const size_t k = ((size_t)y * im->width + i) * im->channels + c;
  switch (im->sample_type) {
    // Adding a half before truncating rounds to the nearest step: 0.5 becomes 128.
    case SAMPLE_U8: static_cast<uint8_t*>(im->data)[k] = (uint8_t)(int)(v * T(255) + T(0.5)); break;
    case SAMPLE_U16: static_cast<uint16_t*>(im->data)[k] = (uint16_t)(int)(v * T(65535) + T(0.5)); break;
    // The largest value gives 4294967295.5, which truncates to the type's maximum and does not
    // overflow.
    case SAMPLE_U32: static_cast<uint32_t*>(im->data)[k] = (uint32_t)((double)v * 4294967295.0 + 0.5); break;
    default: static_cast<float*>(im->data)[k] = (float)v; break;
  }
}

// Writes a raw value clamped to the record's range, truncated.
template <class T>
inline void store_raw(ImageRecord* im, int y, int i, int c, T v) {
  // Counterpart of raw_sample: 200.9 is stored as 200, and a value that the transforms left
  // slightly below 0 becomes 0. Float records take the value without a clamp.
  const size_t k = ((size_t)y * im->width + i) * im->channels + c;
  switch (im->sample_type) {
    case SAMPLE_U8: static_cast<uint8_t*>(im->data)[k] = (uint8_t)(v < T(0) ? 0 : v > T(255) ? 255 : (int)v); break;
    case SAMPLE_U16:
      static_cast<uint16_t*>(im->data)[k] = (uint16_t)(v < T(0) ? 0 : v > T(65535) ? 65535 : (int)v);
      break;
    case SAMPLE_U32: {
      const double d = (double)v;
      static_cast<uint32_t*>(im->data)[k] = (uint32_t)(d < 0 ? 0.0 : d > 4294967295.0 ? 4294967295.0 : d);
      break;
    }
    default: static_cast<float*>(im->data)[k] = (float)v; break;
  }
}

// Expects a mask with a single bit set: 1, 2 and 4 give channels 0, 1 and 2, and everything else
// gives 3.
int channel_index(int bit) { return bit == 1 ? 0 : bit == 2 ? 1 : bit == 4 ? 2 : 3; }

// Fills grid row r: the image row it holds (edge mode 2 repeats the edge
// pixels into the border, rows above and below repeat the first and last
// image rows), or the border value. value(j, i) gives the cell of image
// pixel (i, j).
// Image pixels below `done` are in place already.
template <class T, class Value>
void fill_grid_row(DefocusEngine* e, int r, int edge, T border, Value value, int done = 0) {
  const int gw = e->grid_width;
  T* row = grid_row<T>(e->stage_grid, gw, r);
  const int w = e->width, h = e->height, xo = e->x_offset;
  // Image row held by this grid row; it is negative above the image and at least h below it.
  int j = r - e->y_offset;
  if (edge == DEFOCUS_EDGE_REPEAT) {
    j = j < 0 ? 0 : j >= h ? h - 1 : j;
  } else if (j < 0 || j >= h) {
    for (int x = 0; x < gw; ++x) {
      row[2 * x] = border;
      row[2 * x + 1] = T(0);
    }
    return;
  }
  for (int i = done; i < w; ++i) {
    row[2 * (xo + i)] = value(j, i);
    row[2 * (xo + i) + 1] = T(0);
  }
  // Read back from the row, so the image cells have to be in place first, including those that a
  // vector path wrote.
  const T left = edge == DEFOCUS_EDGE_REPEAT ? row[2 * xo] : border;
  const T right = edge == DEFOCUS_EDGE_REPEAT ? row[2 * (xo + w - 1)] : border;
  // A 1000 pixel row in a 1024 cell grid has xo = 12: cells 0 to 11 take the left value, 12 to
  // 1011 the image and 1012 to 1023 the right value.
  for (int x = 0; x < xo; ++x) {
    row[2 * x] = left;
    row[2 * x + 1] = T(0);
  }
  for (int x = xo + w; x < gw; ++x) {
    row[2 * x] = right;
    row[2 * x + 1] = T(0);
  }
}

// One channel of stage_image into stage_grid, raw or scaled to 0..1.
template <class T>
void load_channel_rows(void* ep, int first, int last) {
  DefocusEngine* e = engine_of(ep);
  const ImageRecord* im = e->stage_image;
  const int c = channel_index(e->stage_channel);
  // The kernel is loaded scaled; render_channels_t loads raw values, which store_raw puts back in
  // the same range.
  const bool unit = e->stage_normalise;
  for (int r = first; r <= last; ++r) {
    if (e->aborted()) return;
    if (copied_later(e, r)) continue;
    fill_grid_row<T>(e, r, e->stage_edge_mode, T(0),
                     [&](int j, int i) { return unit ? unit_sample<T>(im, j, i, c) : T(raw_sample(im, j, i, c)); });
  }
}

#if DEFOCUS_X86
// Colour planes eight pixels at a time, with the single-precision arithmetic
// of colour_plane, emphasise_highlight and the store below, operation by
// operation, so the values are the same; only amounts up to 50 (no power).
#pragma GCC push_options
#pragma GCC target("avx2")
namespace vec {

inline __m256 clamp01(__m256 v) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  // Both comparisons look at the original value and are false for NaN, which thus passes through
  // unchanged, as it does in the scalar clamp.
  const __m256 hi = _mm256_blendv_ps(v, one, _mm256_cmp_ps(v, one, _CMP_GT_OQ));
  return _mm256_blendv_ps(hi, zero, _mm256_cmp_ps(v, zero, _CMP_LT_OQ));
}

// emphasise_highlight for e - 1 >= 0.001 and e <= 50.
inline __m256 emphasise(__m256 x, float e) {
  // The curve keeps 0 and 1 in place and lowers what lies between. For e = 2, a is 0.5 and d is
  // 1.5, and x = 0.5 gives t = 1.25 and (0.8 - 0.5) / 1.5 = 0.2. At e = 1, d would be 0, so the
  // callers test for that first.
  const float a = 1.0f / e, d = e - a;
  const __m256 va = _mm256_set1_ps(a), vd = _mm256_set1_ps(d), one = _mm256_set1_ps(1.0f);
  x = clamp01(x);
  const __m256 t = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(one, x), vd), va);
  return _mm256_div_ps(_mm256_sub_ps(_mm256_div_ps(one, t), va), vd);
}

inline __m256 unemphasise(__m256 y, float e) {
  // Exact inverse of the curve above. For e = 2, y = 0.2 gives t = 0.8 and 1 - (1.25 - 0.5) / 1.5
  // = 0.5 again.
  const float a = 1.0f / e, d = e - a;
  const __m256 va = _mm256_set1_ps(a), vd = _mm256_set1_ps(d), one = _mm256_set1_ps(1.0f);
  y = clamp01(y);
  const __m256 t = _mm256_add_ps(_mm256_mul_ps(y, vd), va);
  return _mm256_sub_ps(one, _mm256_div_ps(_mm256_sub_ps(_mm256_div_ps(one, t), va), vd));
}

// Channels of eight RGBA pixels as 32-bit lanes.
inline void split_pixels(const uint16_t* p, __m256i* ch) {
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
  const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 24));
  // Each load holds two pixels. Two rounds of interleaving bring equal channels together: u0 holds
  // four reds and then four greens, u1 four blues and four alphas, and u2 and u3 the same for
  // pixels 4 to 7.
  const __m128i t0 = _mm_unpacklo_epi16(v0, v1), t1 = _mm_unpackhi_epi16(v0, v1);
  const __m128i t2 = _mm_unpacklo_epi16(v2, v3), t3 = _mm_unpackhi_epi16(v2, v3);
  const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
  const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
  ch[0] = _mm256_cvtepu16_epi32(_mm_unpacklo_epi64(u0, u2));
  ch[1] = _mm256_cvtepu16_epi32(_mm_unpackhi_epi64(u0, u2));
  ch[2] = _mm256_cvtepu16_epi32(_mm_unpacklo_epi64(u1, u3));
  ch[3] = _mm256_cvtepu16_epi32(_mm_unpackhi_epi64(u1, u3));
}

inline __m256 unit(__m256i v) { return _mm256_mul_ps(_mm256_cvtepi32_ps(v), _mm256_set1_ps(1.5259022e-05f)); }

// Real parts of eight grid cells, and eight values stored as (v, 0).
inline __m256 real_parts(const float* p) {
  // The shuffle works within 128-bit halves and yields cells 0 1 4 5 2 3 6 7; the permutation by
  // 0xd8 swaps the middle pairs back into order.
  const __m256 a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8);
  return _mm256_castpd_ps(
      _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), 0xd8));
}
inline void store_real(float* p, __m256 v) {
  // The order is changed beforehand, because the two unpacks also stay within 128-bit halves and
  // would otherwise scatter the cells.
  const __m256 r = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), 0xd8));
  _mm256_storeu_ps(p, _mm256_unpacklo_ps(r, _mm256_setzero_ps()));
  _mm256_storeu_ps(p + 8, _mm256_unpackhi_ps(r, _mm256_setzero_ps()));
}

// Plane c of pixels 0 .. n - 1 (n a multiple of 8) of a row of 16-bit RGBA
// into grid cells; `emphasis` as the engine keeps it.
void load_plane(const uint16_t* src, int n, int c, float emphasis, bool emphasise_alpha, float* cells) {
  // Amounts below about 1.001, including those under 1, mean no curve, which also keeps the
  // division by d away from 0.
  const bool curve = !(emphasis - 1.0f < 0.001f);
  for (int i = 0; i < n; i += 8) {
    __m256i ch[4];
    split_pixels(src + 4 * i, ch);
    __m256 v;
    if (c == 3) {
      v = unit(ch[3]);
      if (emphasise_alpha && curve) v = emphasise(v, emphasis);
    } else {
      const __m256 R = unit(ch[0]), G = unit(ch[1]), B = unit(ch[2]);
      if (c == 0) {
        // The operations follow colour_plane in the same order. Regrouping or fusing them could
        // change the last bits, and the pixels past the last multiple of 8, which the scalar code
        // computes, would no longer match.
        v = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.299f), R), _mm256_mul_ps(_mm256_set1_ps(0.587f), G)),
                          _mm256_mul_ps(_mm256_set1_ps(0.114f), B));
        if (curve) v = emphasise(v, emphasis);
      } else if (c == 1) {
        v = _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), R), _mm256_mul_ps(_mm256_set1_ps(0.418688f), G));
        v = _mm256_add_ps(_mm256_sub_ps(v, _mm256_mul_ps(_mm256_set1_ps(0.081312f), B)), _mm256_set1_ps(0.5f));
      } else {
        v = _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(-0.213267f), R), _mm256_mul_ps(_mm256_set1_ps(0.418688f), G));
        v = _mm256_add_ps(_mm256_add_ps(v, _mm256_mul_ps(_mm256_set1_ps(0.617689f), B)), _mm256_set1_ps(0.5f));
      }
    }
    // Cells are two floats wide, hence 2 * i.
    store_real(cells + 2 * i, v);
  }
}

// store_unit of eight values as 32-bit lanes.
inline __m256i to_samples(__m256 v) {
  // The conversion truncates, so the added half rounds to nearest as store_unit does.
  return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(clamp01(v), _mm256_set1_ps(65535.0f)), _mm256_set1_ps(0.5f)));
}

// Pixels 0 .. n - 1 (a multiple of 8) of an output row from the planes'
// cells; alpha from `alpha_cells` when given, else left as it is.
void store_pixels(const float* p0, const float* p1, const float* p2, const float* alpha_cells, int n, float amount,
                  bool emphasise_alpha, uint16_t* out) {
  const bool curve = !(amount - 1.0f < 0.001f);
  const __m256 half = _mm256_set1_ps(0.5f);
  for (int i = 0; i < n; i += 8) {
    __m256 y = real_parts(p0 + 2 * i);
    if (curve) y = unemphasise(y, amount);
    // Takes away the 0.5 that load_plane added to the two difference planes.
    const __m256 p = _mm256_sub_ps(real_parts(p1 + 2 * i), half), q = _mm256_sub_ps(real_parts(p2 + 2 * i), half);
    const __m256 R = _mm256_add_ps(y, _mm256_mul_ps(_mm256_set1_ps(1.402f), p));
    const __m256 G = _mm256_sub_ps(
        _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(0.996036f), y), _mm256_mul_ps(_mm256_set1_ps(0.714136f), p)),
        _mm256_mul_ps(_mm256_set1_ps(0.277836f), q));
    const __m256 B = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(1.020408f), y), _mm256_mul_ps(_mm256_set1_ps(1.430612f), q));
    __m256i A = _mm256_setzero_si256();
    if (alpha_cells) {
      __m256 a = real_parts(alpha_cells + 2 * i);
      if (emphasise_alpha && curve) a = unemphasise(a, amount);
      A = to_samples(a);
    }
    // Narrows eight 32-bit lanes to 16 bits, low half first; the values are within 0 to 65535
    // already.
    auto pack = [](__m256i v) { return _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)); };
    const __m128i r = pack(to_samples(R)), g = pack(to_samples(G)), b = pack(to_samples(B)), a = pack(A);
    const __m128i rg0 = _mm_unpacklo_epi16(r, g), rg1 = _mm_unpackhi_epi16(r, g);
    const __m128i ba0 = _mm_unpacklo_epi16(b, a), ba1 = _mm_unpackhi_epi16(b, a);
    // Each vector holds two finished RGBA pixels, so px[k] is pixels i + 2k and i + 2k + 1.
    const __m128i px[4] = {_mm_unpacklo_epi32(rg0, ba0), _mm_unpackhi_epi32(rg0, ba0), _mm_unpacklo_epi32(rg1, ba1),
                           _mm_unpackhi_epi32(rg1, ba1)};
    for (int k = 0; k < 4; ++k) {
      __m128i* d = reinterpret_cast<__m128i*>(out + 4 * i + 8 * k);
      __m128i v = px[k];
      // Mask 0x88 selects 16-bit lanes 3 and 7, the two alphas, from the memory about to be
      // overwritten, so the output keeps its alpha.
      if (!alpha_cells) v = _mm_blend_epi16(v, _mm_loadu_si128(d), 0x88);
      _mm_storeu_si128(d, v);
    }
  }
}

}  // namespace vec
#pragma GCC pop_options
#endif

// Plane c of the colour render: luma (through the highlight curve), the two
// colour-difference planes, or alpha.
template <class T>
inline T colour_plane(const DefocusEngine* e, const ImageRecord* im, int j, int i, int c) {
  // Alpha goes through the curve only on request; store_colour_rows undoes it under the same
  // condition.
  if (c == 3) {
    const T a = unit_sample<T>(im, j, i, 3);
    return e->emphasise_alpha ? emphasise_highlight(a, (T)e->emphasis) : a;
  }
  const T R = unit_sample<T>(im, j, i, 0), G = unit_sample<T>(im, j, i, 1), B = unit_sample<T>(im, j, i, 2);
  if (c == 0) return emphasise_highlight(T(0.299f) * R + T(0.587f) * G + T(0.114f) * B, (T)e->emphasis);
  // The added 0.5 puts a neutral colour in the middle of the range: for grey the three weights
  // cancel and the plane holds 0.5.
  if (c == 1) return T(0.5f) * R - T(0.418688f) * G - T(0.081312f) * B + T(0.5f);
  // White gives -0.014266 before the 0.5 is added, not 0. The factors 0.996036 and 1.020408 in
  // store_colour_rows make up for it, so the two sets of weights must be changed together.
  return T(-0.213267f) * R - T(0.418688f) * G + T(0.617689f) * B + T(0.5f);
}

template <class T>
void load_colour_rows(void* ep, int first, int last) {
  DefocusEngine* e = engine_of(ep);
  const ImageRecord* im = e->stage_image;
  const int c = channel_index(e->stage_channel);
  // A difference plane of 0.5 means no colour. A border of 0 there would bleed a tint into the
  // picture's edges instead of black.
  const T border = (c == 1 || c == 2) ? T(0.5f) : T(0);
  for (int r = first; r <= last; ++r) {
    if (e->aborted()) return;
    if (copied_later(e, r)) continue;
    int done = 0;
#if DEFOCUS_X86
    if constexpr (std::is_same<T, float>::value) {
      int j = r - e->y_offset;
      // Finds the same image row that fill_grid_row will use. With black edges j may stay outside
      // the image; then done remains 0 and the border is filled.
      if (e->stage_edge_mode == DEFOCUS_EDGE_REPEAT) j = j < 0 ? 0 : j >= e->height ? e->height - 1 : j;
      if (j >= 0 && j < e->height && im->sample_type == SAMPLE_U16 && im->channels == 4 && e->emphasis <= 50 &&
          blur_use_avx2()) {
        // Whole groups of eight pixels: for a width of 1003 the vector code does 1000 and
        // fill_grid_row the last 3.
        done = e->width / 8 * 8;
        vec::load_plane(static_cast<const uint16_t*>(im->data) + (size_t)j * im->width * 4, done, c, e->emphasis,
                        e->emphasise_alpha, grid_row<float>(e->stage_grid, e->grid_width, r) + 2 * e->x_offset);
      }
    }
#endif
    fill_grid_row<T>(
        e, r, e->stage_edge_mode, border, [&](int j, int i) { return colour_plane<T>(e, im, j, i, c); }, done);
  }
}

template <class T>
void store_channel_rows(void* ep, int first, int last) {
  DefocusEngine* e = engine_of(ep);
  ImageRecord* out = e->stage_output;
  const int c = channel_index(e->stage_channel);
  for (int j = first; j <= last; ++j) {
    if (e->aborted()) return;
    const T* row = grid_row<const T>(e->stage_grid, e->grid_width, e->y_offset + j);
    // Only the real part is the picture. Channels that were not rendered are left as they are in
    // the output.
    for (int i = 0; i < e->width; ++i) store_raw<T>(out, j, i, c, row[2 * (e->x_offset + i)]);
  }
}

template <class T>
void store_colour_rows(void* ep, int first, int last) {
  DefocusEngine* e = engine_of(ep);
  ImageRecord* out = e->stage_output;
  const T amount = (T)e->emphasis;
  // render_t sets stage_channel to the last channel it rendered, which is 8 only when that was
  // alpha; its result is then still in work.
  const bool alpha = e->stage_channel == 8;
  for (int j = first; j <= last; ++j) {
    if (e->aborted()) return;
    const int r = e->y_offset + j;
    const T* p0 = grid_row<const T>(e->planes[0], e->grid_width, r);
    const T* p1 = grid_row<const T>(e->planes[1], e->grid_width, r);
    const T* p2 = grid_row<const T>(e->planes[2], e->grid_width, r);
    const T* pa = grid_row<const T>(e->work, e->grid_width, r);
    int i = 0;
#if DEFOCUS_X86
    if constexpr (std::is_same<T, float>::value) {
      if (out->sample_type == SAMPLE_U16 && out->channels == 4 && e->emphasis <= 50 && blur_use_avx2()) {
        i = e->width / 8 * 8;
        const int k = 2 * e->x_offset;
        vec::store_pixels(p0 + k, p1 + k, p2 + k, alpha ? pa + k : nullptr, i, e->emphasis, e->emphasise_alpha,
                          static_cast<uint16_t*>(out->data) + (size_t)j * out->width * 4);
      }
    }
#endif
    // Finishes the pixels that the vector path left, or the whole row where it did not run.
    for (; i < e->width; ++i) {
      const int k = 2 * (e->x_offset + i);
      // The curve was applied to luma alone, so it has to be undone before luma is mixed with the
      // difference planes.
      const T y = unemphasise_highlight(p0[k], amount);
      const T p = p1[k] - T(0.5f), q = p2[k] - T(0.5f);
      store_unit<T>(out, j, i, 0, y + T(1.402f) * p);
      store_unit<T>(out, j, i, 1, T(0.996036f) * y - T(0.714136f) * p - T(0.277836f) * q);
      store_unit<T>(out, j, i, 2, T(1.020408f) * y + T(1.430612f) * q);
      if (alpha) {
        T a = pa[k];
        if (e->emphasise_alpha) a = unemphasise_highlight(a, amount);
        store_unit<T>(out, j, i, 3, a);
      }
    }
  }
}

// Sum to 1 and move the kernel's centre (gw/2, gh/2) to (0, 0). Rotating
// every row and every column by half its length swaps the grid's quadrants
// crosswise, which is done in one pass.
template <class T>
bool normalise_kernel_grid(DefocusEngine* e) {
  const int gw = e->grid_width, gh = e->grid_height;
  T* grid = static_cast<T*>(e->kernel_spectrum);
  // A weight sum of 1 keeps flat areas at their brightness.
  long double sum = 0;
  for (size_t k = 0; k < (size_t)gw * gh; ++k) sum += grid[2 * k];
  // A kernel without weight stays as it is rather than dividing by zero.
  const T factor = T(sum > 0 ? (float)(1.0L / sum) : 1.0f);
  // Both sizes are powers of two and at least 2, so the halves are equal. In a row of 8 cells, x =
  // 1 trades places with 5.
  const int hw = gw / 2, hh = gh / 2;
  for (int y = 0; y < hh; ++y) {
    T* a = grid + (size_t)y * gw * 2;
    T* b = grid + (size_t)(y + hh) * gw * 2;
    for (int x = 0; x < hw; ++x) {
      for (int k = 0; k < 2; ++k) {
        // (x, y) <-> (x + hw, y + hh) and (x + hw, y) <-> (x, y + hh)
        const T p = a[2 * x + k], q = b[2 * (x + hw) + k];
        // Each cell takes part in exactly one exchange, so the factor is applied to it once.
        a[2 * x + k] = q * factor;
        b[2 * (x + hw) + k] = p * factor;
        const T r = a[2 * (x + hw) + k], s = b[2 * x + k];
        a[2 * (x + hw) + k] = s * factor;
        b[2 * x + k] = r * factor;
      }
    }
  }
  return true;
}

// Two values per cell, of 4 or 8 bytes: a 2048 x 2048 grid takes 32 MiB in single precision.
int64_t grid_bytes(int gw, int gh, int precision) { return (int64_t)gw * gh * (precision == 2 ? 16 : 8); }

}  // namespace

// ---------------------------------------------------------------- configuration

DefocusEngine::DefocusEngine() : DefocusEngine(1) {}

// Every value other than 2 selects single precision.
DefocusEngine::DefocusEngine(int p) { precision = p == 2 ? 2 : 1; }

DefocusEngine::~DefocusEngine() {
  free_grids();
  destroy_image_record(kernel_record);
  destroy_image_record(line_copy);
  free_page_aligned(line_taps);
  std::free(frequency_table);
}

void DefocusEngine::free_grids() {
  free_page_aligned(kernel_spectrum);
  free_page_aligned(work);
  for (void*& p : planes) {
    free_page_aligned(p);
    // The pointers are nulled because prepare_kernel_t and render_t allocate a block only where
    // they find none.
    p = nullptr;
  }
  kernel_spectrum = work = nullptr;
}

bool DefocusEngine::set_edge_mode(int mode) {
  if (mode != DEFOCUS_EDGE_BLACK && mode != DEFOCUS_EDGE_REPEAT) {
    // A rejected mode sets the error and leaves the former mode in force.
    error = DEFOCUS_EDGE_MODE;
    return false;
  }
  edge_mode = mode;
  return true;
}

bool DefocusEngine::set_row_runner(void* context, DefocusRunner r) {
  // run_stage uses the runner only if both the context and the function are set; with either null
  // the stages run on the calling thread.
  runner_context = context;
  runner = r;
  return true;
}

bool DefocusEngine::set_abort_check(void* context, DefocusAbortCheck check) {
  abort_context = context;
  abort_check = check;
  return true;
}

bool DefocusEngine::set_pixel_aspect(float ax, float ay) {
  aspect_x = ax;
  aspect_y = ay;
  return true;
}

// Limited to 0 to 500. The vector paths serve amounts up to 50; larger ones go through the scalar
// code.
void DefocusEngine::set_highlight_emphasis(float amount) { emphasis = amount < 0 ? 0 : amount > 500 ? 500 : amount; }

void DefocusEngine::set_emphasise_alpha(bool on) { emphasise_alpha = on; }

int DefocusEngine::next_power_of_two(int n) {
  // Anything below 2, negative numbers included, gives 1. Otherwise 5 becomes 8 and 1024 stays
  // 1024, and the limit of 1 << 30 keeps the shift from overflowing.
  if (n < 2) return 1;
  int p = 1;
  while (p < n && p < (1 << 30)) p <<= 1;
  return p;
}

// ---------------------------------------------------------------- stages

void DefocusEngine::fail_stage(int code) {
  // Stores the code only if none is set yet, so the first failure wins when several workers fail
  // at once.
  int none = 0;
  stage_error_.compare_exchange_strong(none, code);
}

bool DefocusEngine::run_stage(DefocusWorker worker, int count) {
  // Workers take their parameters from the stage_ fields, which must be set before the call. A
  // runner has to finish all ranges before it returns, because the result is read right after it
  // and the fields are then set for the next stage.
  stage_error_.store(0);
  if (count > 0) {
    if (runner_context && runner)
      runner(runner_context, worker, count, this);
    else
      worker(this, 0, count - 1);
  }
  const int code = stage_error_.load();
  if (code) {
    // An error recorded earlier is kept, while the stage still reports failure.
    if (!error) error = code;
    return false;
  }
  return true;
}

// With image_rows the grid was loaded by fill_grid_row: the rows above and
// below the image are copies of one row (the edge row, or the border), so
// that row is transformed once and copied; and only the image's columns
// are transformed back, as only they are read.
template <class T>
bool DefocusEngine::transform_stages(void* grid, bool with_product, bool image_rows) {
  stage_grid = grid;
  bool ok;
  // If the image fills the grid's height there are no border rows to copy, and the plain path is
  // right.
  if (image_rows && height < grid_height) {
    // The image rows, then (black edges) one border row.
    const int border_row = black_border_row(this);
    stage_row_offset = y_offset;
    ok = run_stage(&row_transform_worker<T, 0>, height);
    stage_row_offset = border_row;
    // Black edges need the transform of one row of border; with repeated edges the first and last
    // image rows, just done, serve as the sources.
    if (ok && stage_edge_mode != DEFOCUS_EDGE_REPEAT) ok = run_stage(&row_transform_worker<T, 0>, 1);
    stage_row_offset = 0;
    stage_border_row = border_row;
    // Must come before the column transforms, which read every row of the grid.
    ok = ok && run_stage(&copy_border_rows<T>, grid_height);
  } else {
    ok = run_stage(&row_transform_worker<T, 0>, grid_height);
  }
  // All columns are needed here, also those beside the image, since each cell of the spectrum
  // takes part in the product.
  if (!ok || !run_stage(&column_transform_worker<T, 0>, grid_width)) return false;
  if (!with_product) return true;
  if (!run_stage(&row_transform_worker<T, 4>, grid_height)) return false;
  if (image_rows) {
    // For an image 1000 pixels wide in a 2048 cell grid this transforms 1000 columns back instead
    // of 2048. The other columns are left half transformed and must not be read.
    stage_column_offset = x_offset;
    ok = run_stage(&column_transform_worker<T, 1>, width);
    // Set back even after a failure, because later stages use the same worker and count from
    // column 0.
    stage_column_offset = 0;
    return ok;
  }
  return run_stage(&column_transform_worker<T, 1>, grid_width);
}

// ---------------------------------------------------------------- kernel

bool DefocusEngine::prepare_kernel(ImageRecord* k, int m) {
  return precision == 2 ? prepare_kernel_t<double>(k, m) : prepare_kernel_t<float>(k, m);
}

template <class T>
bool DefocusEngine::prepare_kernel_t(ImageRecord* k, int m) {
  if (!k || !k->data || k->channels < 1) {
    kernel = nullptr;
    error = DEFOCUS_NOT_READY;
    return false;
  }
  // The record is referred to, not copied; its size becomes the size that set_source demands of
  // the image.
  kernel = k;
  margin = m;
  width = k->width;
  height = k->height;
  // 64-bit sums, so that a large margin cannot overflow. A width of 1920 with a margin of 100
  // makes 2120 and a grid of 4096; a height of 1080 makes 1280 and 2048. The offsets are then 1088
  // and 484.
  const int64_t pw = (int64_t)width + 2 * (int64_t)m, ph = (int64_t)height + 2 * (int64_t)m;
  // Sizes above 8192 become 16384 without calling the function; the test below then rejects them.
  const int gw = pw > 8192 ? 16384 : next_power_of_two((int)pw);
  const int gh = ph > 8192 ? 16384 : next_power_of_two((int)ph);
  if (m < 0 || gw < 2 || gw > 8192 || gh < 2 || gh > 8192) {
    kernel = nullptr;
    error = DEFOCUS_GRID_SIZE;
    return false;
  }
  // The blocks, the colour planes included, are kept as long as the grid size stays the same.
  if (gw != grid_width || gh != grid_height) {
    free_grids();
    grid_width = gw;
    grid_height = gh;
  }
  x_offset = (gw - width) / 2;
  y_offset = (gh - height) / 2;
  const int64_t bytes = grid_bytes(gw, gh, precision);
  if (!kernel_spectrum) kernel_spectrum = alloc_page_aligned(bytes, -1);
  if (!work) {
    work = alloc_page_aligned(bytes, -1);
    if (work) std::memset(work, 0, (size_t)bytes);
  }
  if (!kernel_spectrum || !work) {
    kernel = nullptr;
    error = DEFOCUS_NO_MEMORY;
    return false;
  }
  error = 0;
  // The kernel is read from its first channel and lies in a field of zeros, whatever edge mode is
  // set for the picture.
  stage_grid = kernel_spectrum;
  stage_image = k;
  stage_channel = 1;
  stage_normalise = true;
  stage_edge_mode = DEFOCUS_EDGE_BLACK;
  bool ok = run_stage(&load_channel_rows<T>, gh);
  if (ok && !normalise_kernel_grid<T>(this)) {
    error = DEFOCUS_NO_MEMORY;
    ok = false;
  }
  // The rows are not treated as image rows: after the quadrant swap the rows outside the kernel's
  // old place are no longer copies of one row.
  ok = ok && transform_stages<T>(kernel_spectrum, false, false);
  // The scaling that belongs to the inverse transform is put into the kernel spectrum once, which
  // spares each render that pass.
  ok = ok && run_stage(&row_transform_worker<T, 2>, gh);
  ok = ok && run_stage(&column_transform_worker<T, 2>, gw);
  // Without a kernel both render functions refuse to run, so a half-built spectrum is never used.
  if (!ok) kernel = nullptr;
  return ok;
}

// ---------------------------------------------------------------- rendering

bool DefocusEngine::set_source(ImageRecord* image) {
  if (!image || !image->data) {
    source = nullptr;
    error = DEFOCUS_NOT_READY;
    return false;
  }
  // The offsets and the grid were computed for the kernel's size, so the image has to have exactly
  // that size.
  if (image->width != width || image->height != height) {
    source = nullptr;
    error = DEFOCUS_SOURCE_SIZE;
    return false;
  }
  source = image;
  return true;
}

bool DefocusEngine::render(ImageRecord* out, int mask) {
  return precision == 2 ? render_t<double>(out, mask) : render_t<float>(out, mask);
}

bool DefocusEngine::render_channels(ImageRecord* out, int mask) {
  return precision == 2 ? render_channels_t<double>(out, mask) : render_channels_t<float>(out, mask);
}

bool DefocusEngine::check_output(bool ready, const ImageRecord* like, const ImageRecord* out) {
  if (!ready) {
    error = DEFOCUS_NOT_READY;
    return false;
  }
  // The number of channels is not compared here; the callers work with the smaller of the two
  // counts.
  if (!out || !out->data || out->width != like->width || out->height != like->height ||
      out->sample_type != like->sample_type) {
    error = DEFOCUS_OUTPUT_MISMATCH;
    return false;
  }
  return true;
}

template <class T>
bool DefocusEngine::render_t(ImageRecord* out, int mask) {
  if (!check_output(kernel && source, source, out)) return false;
  // The store clamps to 0..1, while float samples are loaded unscaled, so this path accepts
  // integer records only.
  if (source->sample_type == SAMPLE_F32) {
    error = DEFOCUS_FLOAT_RECORD;
    return false;
  }
  const int n = std::min<int>(source->channels, out->channels);
  // All three colour planes are needed together to form any one output colour; alpha, bit 8, is
  // optional.
  if (n < 3 || (mask & 7) != 7) {
    error = DEFOCUS_CHANNELS;
    return false;
  }
  error = 0;
  const int64_t bytes = grid_bytes(grid_width, grid_height, precision);
  // Channels run in ascending order, so this ends as 8 exactly when alpha was rendered, and
  // store_colour_rows reads it from work.
  int last_channel = 0;
  for (int c = 0; c < std::min(n, 4); ++c) {
    const int bit = 1 << c;
    if (!(mask & bit)) continue;
    stage_grid = work;
    stage_image = source;
    stage_channel = bit;
    stage_edge_mode = edge_mode;
    stage_rows_copied = true;  // transform_stages fills the rows outside the image
    const bool loaded = run_stage(&load_colour_rows<T>, grid_height);
    // Switched off at once, also on failure, so that a later kernel load fills all its rows.
    stage_rows_copied = false;
    if (!loaded) return false;
    if (!transform_stages<T>(work, true, true)) return false;
    if (c < 3) {
      // The result moves into its plane; work takes that plane's block,
      // which every load overwrites whole.
      if (!planes[c]) planes[c] = alloc_page_aligned(bytes, -1);
      if (!planes[c]) {
        error = DEFOCUS_NO_MEMORY;
        return false;
      }
      // Exchanging pointers saves copying a whole grid. From the second render on, work receives a
      // block with old contents.
      std::swap(planes[c], work);
    }
    last_channel = bit;
  }
  stage_output = out;
  stage_channel = last_channel;
  return run_stage(&store_colour_rows<T>, out->height);
}

template <class T>
bool DefocusEngine::render_channels_t(ImageRecord* out, int mask) {
  if (!check_output(kernel && source, source, out)) return false;
  error = 0;
  const int n = std::min(std::min<int>(source->channels, out->channels), 4);
  // Each channel is loaded, convolved and stored by itself, so a mask with any choice of channels
  // works and a failure leaves the earlier ones written.
  for (int c = 0; c < n; ++c) {
    const int bit = 1 << c;
    if (!(mask & bit)) continue;
    stage_grid = work;
    stage_image = source;
    stage_channel = bit;
    // Raw values, because store_raw writes them back without scaling.
    stage_normalise = false;
    stage_edge_mode = edge_mode;
    stage_rows_copied = true;  // transform_stages fills the rows outside the image
    const bool loaded = run_stage(&load_channel_rows<T>, grid_height);
    stage_rows_copied = false;
    if (!loaded) return false;
    if (!transform_stages<T>(work, true, true)) return false;
    stage_grid = work;
    stage_output = out;
    if (!run_stage(&store_channel_rows<T>, out->height)) return false;
  }
  return true;
}

// ---------------------------------------------------------------- 2-D helpers

bool DefocusEngine::set_2d_grid(int n) {
  // The grids were sized for the kernel; another size drops them and the
  // kernel, so a later render cannot run on blocks of the wrong size.
  if (n != grid_width || n != grid_height) {
    free_grids();
    grid_width = grid_height = n;
  }
  // Dropped even when the size is unchanged; prepare_kernel has to be called again before the next
  // render.
  kernel = nullptr;
  return true;
}

bool DefocusEngine::fft_size_log2(int n, int* log2) {
  // Accepts the powers of two from 2 to 8192, the same limits that prepare_kernel_t sets for a
  // grid.
  for (int k = 1; k <= 13; ++k) {
    if (n == (1 << k)) {
      if (log2) *log2 = k;
      return true;
    }
  }
  error = DEFOCUS_GRID_SIZE;
  return false;
}

bool DefocusEngine::frequency_pair(int i, int j, float* fi, float* fj) const {
  // The table exists only after a forward_fft_2d, and its size is that call's n; before it, or
  // outside it, the outputs are left untouched.
  if (!frequency_table || i < 0 || j < 0 || i >= frequency_table_size || j >= frequency_table_size) return false;
  if (fi) *fi = (float)frequency_table[i];
  if (fj) *fj = (float)frequency_table[j];
  return true;
}

bool DefocusEngine::forward_fft_2d(int n, const float* in, float* out) {
  error = 0;
  if (!fft_size_log2(n, nullptr)) return false;
  if (!in || !out) {
    error = DEFOCUS_NOT_READY;
    return false;
  }
  if (!frequency_table || frequency_table_size != n) {
    std::free(frequency_table);
    // Zeroed before allocating, so that a failure does not leave the old size with no table behind
    // it.
    frequency_table_size = 0;
    frequency_table = static_cast<int*>(std::malloc(sizeof(int) * (size_t)n));
    if (!frequency_table) {
      error = DEFOCUS_NO_MEMORY;
      return false;
    }
    fft_frequency_order(reinterpret_cast<uint32_t*>(frequency_table), n);
    // The upper half stands for negative frequencies: with n = 8, an entry of 5 becomes -3 and 4
    // becomes -4, while 3 stays.
    for (int k = 0; k < n; ++k)
      if (frequency_table[k] >= n / 2) frequency_table[k] -= n;
    frequency_table_size = n;
  }
  for (size_t k = 0; k < (size_t)n * n; ++k) {
    // Makes real input complex in place of the result, so out must hold 2 * n * n floats.
    out[2 * k] = in[k];
    out[2 * k + 1] = 0.0f;
  }
  // Has to come before the transform, whose workers take the grid's size from the engine.
  set_2d_grid(n);
  // All rows are transformed one by one, as none of them are known to be copies.
  return transform_stages<float>(out, false, false);
}

bool DefocusEngine::inverse_fft_2d(int n, float* spectrum, float* out) {
  error = 0;
  if (!fft_size_log2(n, nullptr)) return false;
  if (!spectrum || !out) {
    error = DEFOCUS_NOT_READY;
    return false;
  }
  set_2d_grid(n);
  // The transform works in place, so the caller's spectrum is overwritten. No separate scaling
  // stage runs here.
  stage_grid = spectrum;
  if (!run_stage(&row_transform_worker<float, 1>, n)) return false;
  if (!run_stage(&column_transform_worker<float, 1>, n)) return false;
  // Keeps the real parts, so out needs only n * n floats.
  for (size_t k = 0; k < (size_t)n * n; ++k) out[k] = spectrum[2 * k];
  return true;
}
