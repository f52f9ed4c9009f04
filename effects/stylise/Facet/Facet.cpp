#include "Facet.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int kBins = 64;  // levels of 512 samples

inline int facet_bin(uint16_t v) { return std::min(v >> 9, kBins - 1); }

// a += b - c over one pixel's counters.
template <class Count>
void add_sub(Count* __restrict a, const Count* __restrict b, const Count* __restrict c, int n) {
  for (int i = 0; i < n; ++i) a[i] = (Count)(a[i] + b[i] - c[i]);
}

// The lowest of 64 bins holding the largest count.
template <class Count>
int plain_mode(const Count* h) {
  Count best = h[0];
  int mode = 0;
  for (int b = 1; b < kBins; ++b)
    if (h[b] > best) {
      best = h[b];
      mode = b;
    }
  return mode;
}

#if defined(__SSE2__)
// Counts below 2^15: the largest by signed 16-bit maxima, then the first
// bin that holds it.
inline int vector_mode(const uint16_t* h) {
  const __m128i* v = reinterpret_cast<const __m128i*>(h);
  __m128i m = _mm_loadu_si128(v);
  for (int i = 1; i < kBins / 8; ++i) m = _mm_max_epi16(m, _mm_loadu_si128(v + i));
  m = _mm_max_epi16(m, _mm_shuffle_epi32(m, 0x4e));
  m = _mm_max_epi16(m, _mm_shuffle_epi32(m, 0xb1));
  m = _mm_max_epi16(m, _mm_shufflehi_epi16(_mm_shufflelo_epi16(m, 0xb1), 0xb1));
  // One bit per bin holding it, without branches (modes jump about).
  uint64_t bits = 0;
  for (int i = 0; i < kBins / 16; ++i) {
    const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(v + 2 * i), m);
    const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(v + 2 * i + 1), m);
    bits |= (uint64_t)(unsigned)_mm_movemask_epi8(_mm_packs_epi16(a, b)) << (16 * i);
  }
  return __builtin_ctzll(bits);
}

// Counts below 2^31, four to a register.
inline int vector_mode(const uint32_t* h) {
  const __m128i* v = reinterpret_cast<const __m128i*>(h);
  auto max32 = [](__m128i a, __m128i b) {
    const __m128i g = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(g, a), _mm_andnot_si128(g, b));
  };
  __m128i m = _mm_loadu_si128(v);
  for (int i = 1; i < kBins / 4; ++i) m = max32(m, _mm_loadu_si128(v + i));
  m = max32(m, _mm_shuffle_epi32(m, 0x4e));
  m = max32(m, _mm_shuffle_epi32(m, 0xb1));
  uint64_t bits = 0;
  for (int i = 0; i < kBins / 16; ++i) {
    __m128i eq[4];
    for (int j = 0; j < 4; ++j) eq[j] = _mm_cmpeq_epi32(_mm_loadu_si128(v + 4 * i + j), m);
    const __m128i words = _mm_packs_epi16(_mm_packs_epi32(eq[0], eq[1]), _mm_packs_epi32(eq[2], eq[3]));
    bits |= (uint64_t)(unsigned)_mm_movemask_epi8(words) << (16 * i);
  }
  return __builtin_ctzll(bits);
}
#else
template <class Count>
int vector_mode(const Count* h) {
  return plain_mode(h);
}
#endif

// One histogram of `channels` x 64 counters per column over the window's
// rows, moved down a row at a time; the window's own histogram adds the
// column entering on the right and takes away the one leaving on the left.
template <class Count>
bool sliding_mode_rows(const FacetWindow& w, int channels, const RgbaImage& in, RgbaImage& out, int first,
                       int last) {
  const int W = in.width, H = in.height;
  const int per_pixel = channels * kBins;
  Count* columns = static_cast<Count*>(std::calloc((size_t)(W + 2) * per_pixel, sizeof(Count)));
  if (!columns) return false;
  Count* window = columns + (size_t)W * per_pixel;
  const Count* empty = window + per_pixel;
  auto count_row = [&](long long row, int step) {
    if (row < 0 || row >= H) return;
    const uint16_t* s = in.rows[row];
    for (int x = 0; x < W; ++x) {
      Count* hist = columns + (size_t)x * per_pixel;
      for (int c = 0; c < channels; ++c) hist[c * kBins + facet_bin(s[4 * x + c])] += step;
    }
  };
  const long long top = first - w.half_y;  // the first window row of row `first`
  for (long long r = std::max(top, 0LL); r < std::min(top + w.height, (long long)H); ++r) count_row(r, 1);
  for (int y = first; y <= last; ++y) {
    if (check_abort()) break;
    if (y > first) {
      const long long leaving = y - 1 - w.half_y;
      count_row(leaving, -1);
      count_row(leaving + w.height, 1);
    }
    std::memset(window, 0, sizeof(Count) * per_pixel);
    const long long left = -w.half_x;
    for (long long c = std::max(left, 0LL); c < std::min(left + w.width, (long long)W); ++c)
      add_sub(window, columns + (size_t)c * per_pixel, empty, per_pixel);
    const uint16_t* src = in.rows[y];
    uint16_t* dst = out.rows[y];
    for (int x = 0; x < W; ++x) {
      if (x > 0) {
        const long long leaving = x - 1 - w.half_x, entering = leaving + w.width;
        const Count* add = entering >= 0 && entering < W ? columns + (size_t)entering * per_pixel : empty;
        const Count* sub = leaving >= 0 && leaving < W ? columns + (size_t)leaving * per_pixel : empty;
        add_sub(window, add, sub, per_pixel);
      }
      for (int c = 0; c < channels; ++c) dst[4 * x + c] = (uint16_t)std::min(vector_mode(window + c * kBins) * 516, 32767);
      for (int c = channels; c < 4; ++c) dst[4 * x + c] = src[4 * x + c];
    }
  }
  std::free(columns);
  return true;
}

}  // namespace

FacetWindow Facet::window_for(int x_radius, int y_radius, const RgbaImage& in) {
  FacetWindow w;
  const float scale = in.scale_720;
  w.width = (long long)std::trunc(2.0f * (float)x_radius / scale + 1.0f);
  const float rows = std::trunc(2.0f * (float)y_radius / scale + 1.0f);
  const double h = std::trunc(rows / (float)(in.aspect_y / in.pixel_aspect));
  // Far beyond any frame the window is as good as endless.
  w.height = std::isfinite(h) ? (long long)std::min(std::max(h, 0.0), 1e15) : 0;
  w.half_x = std::max(w.width / 2, 1LL);
  w.half_y = std::max(w.height / 2, 1LL);
  return w;
}

bool Facet::mode_rows(const FacetWindow& w, int channels, const RgbaImage& in, RgbaImage& out, int first, int last) {
  if (last < first) return true;
  // Counters of 16 bits while no window can hold 2^15 pixels.
  const long long most = std::min(w.width, (long long)in.width) * std::min(w.height, (long long)in.height);
  if (most < 32768) return sliding_mode_rows<uint16_t>(w, channels, in, out, first, last);
  return sliding_mode_rows<uint32_t>(w, channels, in, out, first, last);
}

void Facet::process_frame() {
  if (check_abort()) return;
  keep_in_range(x_radius);
  keep_in_range(y_radius);
  const RgbaImage& in = *input[0].image;
  RgbaImage& out = *output.image;
  const FacetWindow w = window_for(x_radius.value, y_radius.value, in);
  // Alpha is filtered only when it is kept; otherwise input A's replaces it.
  const int channels = alpha_flag ? 4 : 3;
  std::atomic<bool> short_of_memory{false};
  run_rows_fn(in.height, [&](int first, int last) {
    if (!mode_rows(w, channels, in, out, first, last)) short_of_memory = true;
  });
  // A worker without its buffers leaves the frame unmade: input A passes.
  if (short_of_memory)
    pass_input_through(input[0], &out, warning_, "Cannot allocate memory for the Facet buffer");
  else
    warning_.clear();
  if (!alpha_flag) out.copy_alpha_from(&in);
}

static std::vector<ControlSpec> facet_controls() {
  return {
      numeric<&FacetInfo::x_radius>("X Radius", 1, 1, 30, 1, 0, 0),
      numeric<&FacetInfo::y_radius>("Y Radius", 1, 1, 30, 1, 0, 1),
      label("Facet", 4, 0),
  };
}

ZEPHRONS_EFFECT(Facet, FacetInfo, "064de937-3333-4ebf-bb6c-078386eb1e69", 1, facet_controls, nullptr)
