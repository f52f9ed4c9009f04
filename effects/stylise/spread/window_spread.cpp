#include "window_spread.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Whether a pixel takes its window's extremum.
inline bool spread_changes(const SpreadPlan& p, const uint16_t* px) {
  if ((px[0] | px[1] | px[2]) == 0) return false;
  const int luma = (5 * px[0] + 8 * px[1] + 3 * px[2]) >> 4;
  return p.kind == SpreadKind::Lighten ? luma >= p.threshold : luma <= p.threshold;
}

// acc[i] = max or min of acc[i] and src[i], unsigned.
template <bool kMax>
void extreme_into(uint16_t* acc, const uint16_t* src, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= n; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i over = _mm_subs_epu16(a, b);  // a - b where a > b, else 0
    const __m128i r = kMax ? _mm_add_epi16(over, b) : _mm_sub_epi16(a, over);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + i), r);
  }
#endif
  for (; i < n; ++i) acc[i] = kMax ? std::max(acc[i], src[i]) : std::min(acc[i], src[i]);
}

// The window's extremum for every changed pixel of the row; the others copied.
void finish_row(const SpreadPlan& p, const uint16_t* src, const uint16_t* extreme, uint16_t* dst, int W) {
  for (int x = 0; x < W; ++x) {
    const uint16_t* s = src + 4 * x;
    uint16_t* d = dst + 4 * x;
    const uint16_t* e = spread_changes(p, s) ? extreme + 4 * x : s;
    d[0] = e[0];
    d[1] = e[1];
    d[2] = e[2];
    d[3] = p.with_alpha ? e[3] : s[3];
  }
}

template <bool kMax>
void separable_rows(const SpreadPlan& p, const RgbaImage& in, RgbaImage& out, int first, int last,
                    uint16_t* across, uint16_t* window) {
  const int W = in.width, H = in.height;
  const size_t n = (size_t)W * 4;
  const uint16_t neutral = kMax ? 0 : 32767;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    // The window's rows (y always among them): their extremum per column.
    const int r0 = std::max(0, y - p.offset), r1 = std::min(H - 1, y - p.offset + p.rows - 1);
    std::memcpy(across, in.rows[r0], n * 2);
    for (int r = r0 + 1; r <= r1; ++r) extreme_into<kMax>(across, in.rows[r], n);
    // Then across the window's columns: column x - offset + k for each k,
    // where it lies in the frame; a window wholly outside keeps the start
    // value.
    std::fill(window, window + n, neutral);
    for (int k = 0; k < p.columns; ++k) {
      const int o = k - p.offset;
      const int x0 = std::max(0, -o), x1 = std::min(W, W - o);
      if (x1 <= x0) {
        if (o > 0) break;
        continue;
      }
      extreme_into<kMax>(window + 4 * (size_t)x0, across + 4 * (size_t)(x0 + o), 4 * (size_t)(x1 - x0));
    }
    finish_row(p, in.rows[y], window, out.rows[y], W);
  }
}

}  // namespace

void spread_rows_scan(const SpreadPlan& p, const RgbaImage& in, RgbaImage& out, int first, int last) {
  const int W = in.width, H = in.height;
  const bool lighten = p.kind == SpreadKind::Lighten;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const uint16_t* src = in.rows[y];
    uint16_t* dst = out.rows[y];
    for (int x = 0; x < W; ++x) {
      const uint16_t* s = src + 4 * x;
      uint16_t* d = dst + 4 * x;
      std::memcpy(d, s, 8);
      if (p.rows < 2 || !spread_changes(p, s)) continue;
      uint16_t v[4];
      std::fill(v, v + 4, lighten ? 0 : 32767);
      const int ya = std::max(0, y - p.offset), yb = std::min(H - 1, y - p.offset + p.rows - 1);
      const int xa = std::max(0, x - p.offset), xb = std::min(W - 1, x - p.offset + p.columns - 1);
      for (int wy = ya; wy <= yb; ++wy)
        for (int wx = xa; wx <= xb; ++wx) {
          const uint16_t* q = in.rows[wy] + 4 * wx;
          for (int c = 0; c < 4; ++c) v[c] = lighten ? std::max(v[c], q[c]) : std::min(v[c], q[c]);
        }
      d[0] = v[0];
      d[1] = v[1];
      d[2] = v[2];
      if (p.with_alpha) d[3] = v[3];
    }
  }
}

bool spread_rows_separable(const SpreadPlan& p, const RgbaImage& in, RgbaImage& out, int first, int last) {
  if (last < first) return true;
  if (p.rows < 2) {
    for (int y = first; y <= last; ++y) std::memcpy(out.rows[y], in.rows[y], (size_t)in.width * 8);
    return true;
  }
  const size_t n = (size_t)in.width * 4;
  uint16_t* buffers = static_cast<uint16_t*>(std::malloc(n * 2 * sizeof(uint16_t)));
  if (!buffers) return false;
  if (p.kind == SpreadKind::Lighten)
    separable_rows<true>(p, in, out, first, last, buffers, buffers + n);
  else
    separable_rows<false>(p, in, out, first, last, buffers, buffers + n);
  std::free(buffers);
  return true;
}

SpreadPlan spread_plan(SpreadKind kind, int size, double cutoff, const RgbaImage& in, double aspect_x,
                       double aspect_y, bool with_alpha) {
  SpreadPlan p;
  p.kind = kind;
  p.threshold = saturate_int(std::trunc(cutoff * 327.67));
  // Single precision, as the size is given for a frame 720 wide.
  p.rows = saturate_int(std::trunc((float)size / in.scale_720 * 2.0f - 1.0f));
  p.offset = std::max(p.rows / 2, 1);
  p.columns = std::max(saturate_int(std::trunc(p.rows * aspect_y / aspect_x)), 0);
  p.with_alpha = with_alpha;
  return p;
}

void spread_frame(const SpreadPlan& p, const RgbaImage& in, RgbaImage& out) {
  run_rows_fn(in.height, [&](int first, int last) {
    if (!spread_rows_separable(p, in, out, first, last)) spread_rows_scan(p, in, out, first, last);
  });
  if (!p.with_alpha) out.copy_alpha_from(&in);
}

std::vector<ControlSpec> spread_controls(double cutoff_default, const char* label_text) {
  return {
      numeric<&SpreadInfo::size>("Size", 3, 1, 30, 1, 0, 0),
      numeric<&SpreadInfo::cutoff>("CutOff", cutoff_default, 0, 100, 0.01, 0, 1),
      label(label_text, 4, 0),
  };
}
