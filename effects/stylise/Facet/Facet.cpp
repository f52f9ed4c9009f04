#include "Facet.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kBins = 64;  // levels of 512 samples

inline int facet_bin(uint16_t v) { return std::min(v >> 9, kBins - 1); }

// a += b - c over one pixel's counters.
void add_sub(uint32_t* __restrict a, const uint32_t* __restrict b, const uint32_t* __restrict c, int n) {
  for (int i = 0; i < n; ++i) a[i] += b[i] - c[i];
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
  const int W = in.width, H = in.height;
  const int per_pixel = channels * kBins;
  // One histogram per column over the window's rows, and the window's own.
  uint32_t* columns = static_cast<uint32_t*>(std::calloc((size_t)W * per_pixel + per_pixel, sizeof(uint32_t)));
  if (!columns) return false;
  uint32_t* window = columns + (size_t)W * per_pixel;
  auto count_row = [&](long long row, int step) {
    if (row < 0 || row >= H) return;
    const uint16_t* s = in.rows[row];
    for (int x = 0; x < W; ++x) {
      uint32_t* hist = columns + (size_t)x * per_pixel;
      for (int c = 0; c < channels; ++c) hist[c * kBins + facet_bin(s[4 * x + c])] += step;
    }
  };
  const long long top = first - w.half_y;  // the first window row of row `first`
  for (long long r = std::max(top, 0LL); r < std::min(top + w.height, (long long)H); ++r) count_row(r, 1);
  static const uint32_t kEmpty[4 * kBins] = {0};
  for (int y = first; y <= last; ++y) {
    if (check_abort()) break;
    if (y > first) {
      const long long leaving = y - 1 - w.half_y;
      count_row(leaving, -1);
      count_row(leaving + w.height, 1);
    }
    std::memset(window, 0, sizeof(uint32_t) * per_pixel);
    const long long left = -w.half_x;
    for (long long c = std::max(left, 0LL); c < std::min(left + w.width, (long long)W); ++c)
      add_sub(window, columns + (size_t)c * per_pixel, kEmpty, per_pixel);
    const uint16_t* src = in.rows[y];
    uint16_t* dst = out.rows[y];
    for (int x = 0; x < W; ++x) {
      if (x > 0) {
        const long long leaving = x - 1 - w.half_x, entering = leaving + w.width;
        const uint32_t* add = entering >= 0 && entering < W ? columns + (size_t)entering * per_pixel : kEmpty;
        const uint32_t* sub = leaving >= 0 && leaving < W ? columns + (size_t)leaving * per_pixel : kEmpty;
        add_sub(window, add, sub, per_pixel);
      }
      for (int c = 0; c < channels; ++c) {
        // The lowest level with the largest count.
        const uint32_t* hist = window + c * kBins;
        int mode = 0;
        for (int b = 1; b < kBins; ++b)
          if (hist[b] > hist[mode]) mode = b;
        dst[4 * x + c] = (uint16_t)std::min(mode * 516, 32767);
      }
      for (int c = channels; c < 4; ++c) dst[4 * x + c] = src[4 * x + c];
    }
  }
  std::free(columns);
  return true;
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
    if (mode_rows(w, channels, in, out, first, last)) return;
    // Without its buffers a worker passes its rows.
    for (int y = first; y <= last; ++y) std::memcpy(out.rows[y], in.rows[y], (size_t)in.width * 8);
    short_of_memory = true;
  });
  if (short_of_memory)
    warning_.warn("Cannot allocate memory for the Facet buffer");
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
