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
inline uint16_t extreme(uint16_t a, uint16_t b) {
  return kMax ? std::max(a, b) : std::min(a, b);
}

// Window starts whose rows' suffix extremes are held at once.
constexpr int kChunk = 32;

// Buffers of one worker.
struct SpreadRows {
  uint16_t* suffixes;  // kChunk rows
  uint16_t* running;   // one row each
  uint16_t* prefix;
  uint16_t* window;
  uint16_t* across;
  uint16_t* front;  // (W + columns) pixels each
  uint16_t* back;
};

// Extremes over blocks of `length` running forward and back (van Herk, Gil
// and Werman): out[x] = the extreme of row[x - offset .. x - offset + length
// - 1], columns outside the row left out, in three passes whatever the
// length.
template <bool kMax>
void running_across(const uint16_t* row, int W, int offset, int length, uint16_t* front, uint16_t* back,
                    uint16_t* out) {
  const uint16_t neutral = kMax ? 0 : 32767;
  if (length <= 0) {
    std::fill(out, out + 4 * (size_t)W, neutral);
    return;
  }
  // A window reaching past the row's end from every x reaches no further.
  length = std::min(length, W + offset);
  const int n = W + length - 1;  // positions p = column + offset
  auto at = [&](int p, int c) {
    const int col = p - offset;
    return col >= 0 && col < W ? row[4 * col + c] : neutral;
  };
  for (int p = 0, k = 0; p < n; ++p, k = k + 1 == length ? 0 : k + 1)
    for (int c = 0; c < 4; ++c) front[4 * p + c] = k == 0 ? at(p, c) : extreme<kMax>(front[4 * (p - 1) + c], at(p, c));
  for (int p = n - 1; p >= 0; --p) {
    const bool block_end = p == n - 1 || (p + 1) % length == 0;
    for (int c = 0; c < 4; ++c) back[4 * p + c] = block_end ? at(p, c) : extreme<kMax>(back[4 * (p + 1) + c], at(p, c));
  }
  for (int x = 0; x < W; ++x)
    for (int c = 0; c < 4; ++c) out[4 * x + c] = extreme<kMax>(back[4 * x + c], front[4 * (x + length - 1) + c]);
}

// The window of output row y starts at row s = y - offset and ends at
// s + rows - 1; blocks of `rows` rows start at row -offset, so a window
// spans the end of one block (a suffix) and the start of the next (a
// prefix). Suffixes are built back from their block's end for up to kChunk
// starts at a time, the prefix runs forward: a few row passes per output row
// whatever the height.
template <bool kMax>
void separable_rows(const SpreadPlan& p, const RgbaImage& in, RgbaImage& out, int first, int last,
                    const SpreadRows& b) {
  const int W = in.width, H = in.height, n = p.rows, e = p.offset;
  const size_t len = (size_t)W * 4;
  const uint16_t neutral = kMax ? 0 : 32767;
  for (int y = first; y <= last;) {
    if (check_abort()) return;
    const int sa = y - e;
    const long long block = (long long)y / n;  // (sa + e) / n
    const long long block_end = block * n + n - 1 - e;
    const int sb = (int)std::min<long long>({(long long)sa + kChunk - 1, block_end, (long long)last - e});
    std::fill(b.running, b.running + len, neutral);
    for (long long j = block_end; j >= sa; --j) {
      if (j >= 0 && j < H) extreme_into<kMax>(b.running, in.rows[j], len);
      if (j <= sb) std::memcpy(b.suffixes + (size_t)(j - sa) * len, b.running, len * 2);
    }
    std::fill(b.prefix, b.prefix + len, neutral);
    long long prefix_end = block_end;  // the prefix holds rows block_end + 1 .. prefix_end
    for (int s = sa; s <= sb; ++s) {
      for (const long long t = (long long)s + n - 1; prefix_end < t;) {
        ++prefix_end;
        if (prefix_end >= 0 && prefix_end < H) extreme_into<kMax>(b.prefix, in.rows[prefix_end], len);
      }
      std::memcpy(b.window, b.suffixes + (size_t)(s - sa) * len, len * 2);
      extreme_into<kMax>(b.window, b.prefix, len);
      running_across<kMax>(b.window, W, e, p.columns, b.front, b.back, b.across);
      finish_row(p, in.rows[s + e], b.across, out.rows[s + e], W);
    }
    y = sb + e + 1;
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
  const size_t len = (size_t)in.width * 4;
  const size_t across = 4 * ((size_t)in.width + (size_t)std::max(0, std::min(p.columns, in.width + p.offset)));
  uint16_t* block = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * (len * (kChunk + 4) + 2 * across)));
  if (!block) return false;
  SpreadRows b;
  b.suffixes = block;
  b.running = b.suffixes + len * kChunk;
  b.prefix = b.running + len;
  b.window = b.prefix + len;
  b.across = b.window + len;
  b.front = b.across + len;
  b.back = b.front + across;
  if (p.kind == SpreadKind::Lighten)
    separable_rows<true>(p, in, out, first, last, b);
  else
    separable_rows<false>(p, in, out, first, last, b);
  std::free(block);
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
