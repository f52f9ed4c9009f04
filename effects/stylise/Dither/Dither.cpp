#include "Dither.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "framework/random.h"

namespace {

enum { kBoth = 1, kHorizontal = 2, kVertical = 3 };

}  // namespace

int Dither::seed_for(double time) {
  const double s = std::trunc(time * 1234567);
  if (!std::isfinite(s)) return 0;
  // The low 32 bits of the whole number (the generator wraps at 32 bits).
  double low = std::fmod(s, 4294967296.0);
  if (low < 0) low += 4294967296.0;
  return (int)(uint32_t)low;
}

void Dither::dither_rows(int first, int last) {
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  const int W = in->width, H = in->height, mode = direction.value;
  const bool clamp = duplicate_edges.value;
  const long long dx = span_x_, dy = span_y_, hx = dx / 2, hy = dy / 2;
  // Every band restarts the generator at its first row.
  int state = seed_;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    uint16_t* o = out->rows[y];
    for (int x = 0; x < W; ++x) {
      long long sx = x, sy = y;
      if (mode == kVertical) {
        sy += ((rand15(&state) * dy) >> 15) - hy;
      } else {
        sx += ((rand15(&state) * dx) >> 15) - hx;
        if (mode != kHorizontal) sy += ((rand15(&state) * dy) >> 15) - hy;
      }
      if (clamp) {
        sx = std::min(std::max(sx, 0LL), (long long)W - 1);
        sy = std::min(std::max(sy, 0LL), (long long)H - 1);
      } else if (sx < 0 || sx >= W || sy < 0 || sy >= H) {
        std::memset(o + 4 * x, 0, 8);
        continue;
      }
      std::memcpy(o + 4 * x, in->rows[sy] + 4 * sx, 8);
    }
  }
}

void Dither::process_frame() {
  if (check_abort()) return;
  keep_in_range(radius);
  const RgbaImage* in = input[0].image;
  const double W = in->width;
  seed_ = seed_for(time);
  // Both spans come from the width.
  span_x_ = (long long)std::trunc(W * radius.value);
  const double dy = std::trunc(W * (in->pixel_aspect / in->aspect_y) * radius.value);
  // Held so that a draw times the span stays within 64 bits (host inputs
  // have square pixels: only absurd aspect factors reach the bound).
  span_y_ = std::isfinite(dy) ? (long long)std::min(std::max(dy, 0.0), 7e13) : 0;
  // The pattern of a row depends on where its band starts: the bands are
  // the same on every machine.
  run_fixed_bands(in->height, [this](int first, int last) { dither_rows(first, last); });
  if (!alpha_flag && !check_abort()) output.image->copy_alpha_from(in);
}

static std::vector<ControlSpec> dither_controls() {
  return {
      numeric<&DitherInfo::radius>("Dither Radiu", 0.15, 0, 1, 0.01, 0, 0),
      checkbox<&DitherInfo::duplicate_edges>("Duplicate Ed", false, 0, 1),
      option<&DitherInfo::direction>("Direction: %s", "Both,Horizontal,Vertical", 0, 0, 2).forward_always(),
      label("Dither", 4, 0),
  };
}

ZEPHRONS_EFFECT(Dither, DitherInfo, "9b0f3d48-0156-4962-a4e4-2d096e797825", 1, dither_controls, nullptr)
