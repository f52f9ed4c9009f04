/*
 * Convolves each row with a sharpening kernel, in integer arithmetic, and clamps the result to 15
 * bits. process_frame builds the taps once from the two controls, then the row callback shares
 * them read-only and writes just its own output rows. The edge depth is halved before it reaches
 * edges_kernel.
 */
#include "Edges.h"

#include <cmath>
#include <cstdint>

#include "tv_panel.h"

// The floor of 0.01 keeps c at 1 or more, so the division by 2c is never by zero. Width is rounded
// up: 2.1 and 3 give the same reach of 3 pixels.
std::vector<int> edges_kernel(float width, float depth) {
  const float r = width < 0.01f ? 0.01f : width;
  const int c = (int)std::ceil(r);
  // With width 3 and depth 1.5, c is 3, the six side taps are -1.5 / 6 x 512 = -128 and the centre
  // is 1280. They add up to 512, which is a gain of one, so flat areas keep their level.
  std::vector<int> taps((size_t)(2 * c + 1), (int)(-depth / (float)(2 * c) * 512.0f));
  taps[c] = (int)((depth + 1.0f) * 512.0f);
  return taps;
}

void Edges::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* in = input[0].image;
  const int W = in->width;
  const bool mono = monochrome.value;
  const std::vector<int> taps = edges_kernel((float)tv_value(edge_width), (float)tv_value(edge_depth) * 0.5f);
  const int n = (int)taps.size(), c = n / 2;
  out->clear();
  auto clamp15 = [](int64_t v) { return (uint16_t)(v < 0 ? 0 : (v > 32767 ? 32767 : v)); };
  run_rows_fn(in->height, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      if (check_abort()) return;
      const RgbaPixel* s = in->row(y);
      RgbaPixel* d = out->row(y);
      // Columns closer than c to either side stay cleared.
      for (int x = c; x < W - c; ++x) {
        int64_t sum[4] = {0, 0, 0, 0};
        for (int j = 0; j < n; ++j) {
          const RgbaPixel& p = s[x - c + j];
          if (mono) {
            // The luma weights 5, 8 and 3 add up to 16, which the shift by 4 takes out again.
            sum[0] += (int64_t)taps[j] * ((5 * p.r + 8 * p.g + 3 * p.b) >> 4);
          } else {
            sum[0] += (int64_t)taps[j] * p.r;
            sum[1] += (int64_t)taps[j] * p.g;
            sum[2] += (int64_t)taps[j] * p.b;
          }
          sum[3] += (int64_t)taps[j] * p.a;
        }
        if (mono) sum[1] = sum[2] = sum[0];
        // The shift by 9 undoes the taps' scale of 512. Undershoot next to an edge goes negative
        // and overshoot passes 32767, so the clamp must come before the value is narrowed to 16
        // bits.
        d[x] = RgbaPixel{clamp15(sum[0] >> 9), clamp15(sum[1] >> 9), clamp15(sum[2] >> 9), clamp15(sum[3] >> 9)};
      }
    }
  });
  if (!alpha_flag) out->copy_alpha_from(in);
}

namespace {

std::vector<ControlSpec> edges_controls() {
  using I = EdgesInfo;
  return {
      checkbox<&I::monochrome>("Monochrome", false, 0, 0),
      numeric<&I::edge_width>("Edge Width", 3, 0.01, 10, 0.01, 0, 1),
      numeric<&I::edge_depth>("Edge Depth", 3, 1, 100, 0.01, 0, 2),
      label("TVEdges", 4, 0),
  };
}

}  // namespace

ZEPHRONS_EFFECT(Edges, EdgesInfo, "834A9CE2-319D-4ce0-95F9-47B39E81FD11", 1, edges_controls, nullptr)
