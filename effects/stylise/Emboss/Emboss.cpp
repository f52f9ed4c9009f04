/*
 * Turns input A into a relief lit from one angle. kernel_for spreads the angle and strength over
 * eight neighbour weights in k_, positive on one side and negative on the other, and emboss_rows
 * adds the weighted sum to mid grey or to the pixel itself, depending on the style. k_ is written
 * before the rows are shared out and only read after that. The outer border is copied from its
 * neighbours, the top and bottom rows last. The on-screen handle shows and edits the same angle
 * control.
 */
#include "Emboss.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// The values follow the order of the style names in emboss_controls, counted from 1.
enum { kChromatic = 1, kRgb = 2, kMono = 3, kChromono = 4 };

// The offsets go round the pixel in steps of 45 degrees from the column to the right, so c and c +
// 4 are opposite; kernel_for relies on this order.
constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int64_t kMidGrey = 67108864;  // 16384 in 12-bit fixed point
constexpr int64_t kTop = 134217727;     // 32767 in 12-bit fixed point, all fraction bits set

inline uint16_t emboss_sample(int64_t v) { return (uint16_t)(std::min(std::max(v, (int64_t)0), kTop) >> 12); }

}  // namespace

void Emboss::kernel_for(double a, double strength, double aspect_x, double aspect_y, int k[8]) {
  // The light's direction corrected for the pixel aspect, in a's quadrant.
  const double t = std::atan(std::tan(a * 0.017453292522222223) * aspect_y / aspect_x) * 57.29577950560105;
  // The arctangent only covers -90 to 90, so the half turn is put back: at 135 with square pixels
  // t is -45 and b is 135 again.
  const double b = a >= 0 && a < 90 ? t : (a >= 90 && a < 270 ? t + 180 : t + 360);
  const double m = std::fmod(b * 0.022222222222222223, 8);
  const double opposite = std::fmod(m + 4, 8);
  for (int c = 0; c < 8; ++c) {
    double p = m, q = opposite;
    if (c == 0) {
      // Direction 0 is direction 8 as well.
      if (p > 7) p = 8 - p;
      if (q > 7) q = 8 - q;
    }
    // The distance is capped at 1, so only the directions next to the light and next to its
    // opposite get a weight.
    const double d = std::min(std::fabs(c - p), 1.0), d2 = std::min(std::fabs(c - q), 1.0);
    // At 22.5 degrees and strength 1, directions 0 and 1 get 2047 and directions 4 and 5 get
    // -2047. They cancel on a flat area, which adds no relief.
    k[c] = saturate_int(std::trunc(((1 - d) - (1 - d2)) * strength * 4095));
  }
}

void Emboss::emboss_rows(int first, int last) {
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  const int W = in->width, H = in->height, s = style.value;
  // Held inside the frame so that the rows above and below exist for every pixel.
  for (int y = std::max(first, 1); y <= std::min(last, H - 2); ++y) {
    if (check_abort()) return;
    const uint16_t* nb[8];
    for (int c = 0; c < 8; ++c) nb[c] = in->rows[y + kDy[c]] + 4 * kDx[c];
    const uint16_t* centre = in->rows[y];
    uint16_t* o = out->rows[y];
    for (int x = 1; x < W - 1; ++x) {
      int64_t e[4] = {0, 0, 0, 0};
      for (int c = 0; c < 8; ++c) {
        const uint16_t* p = nb[c] + 4 * x;
        // Weights may reach the limits of int, so the products and their sum need 64 bits.
        for (int ch = 0; ch < 4; ++ch) e[ch] += (int64_t)k_[c] * p[ch];
      }
      const uint16_t* p = centre + 4 * x;
      int64_t v[4];
      switch (s) {
        case kRgb:
          for (int ch = 0; ch < 4; ++ch) v[ch] = e[ch] + 4096 * (int64_t)p[ch];
          break;
        case kMono:
          // The three channels are averaged after the relief is added, which gives a grey picture;
          // alpha keeps its own relief.
          v[0] = v[1] = v[2] = (e[0] + e[1] + e[2] + 4096 * ((int64_t)p[0] + p[1] + p[2])) / 3;
          v[3] = e[3] + 4096 * (int64_t)p[3];
          break;
        case kChromono:
          v[0] = v[1] = v[2] = (e[0] + e[1] + e[2] + 3 * kMidGrey) / 3;
          v[3] = e[3] + kMidGrey;
          break;
        default:
          for (int ch = 0; ch < 4; ++ch) v[ch] = e[ch] + kMidGrey;
          break;
      }
      for (int ch = 0; ch < 4; ++ch) o[4 * x + ch] = emboss_sample(v[ch]);
    }
    // The outermost columns repeat their inner neighbours.
    std::memcpy(o, o + 4, 8);
    std::memcpy(o + 4 * (W - 1), o + 4 * (W - 2), 8);
  }
}

void Emboss::process_frame() {
  if (check_abort()) return;
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  const int W = in->width, H = in->height;
  if (W < 3 || H < 3) {
    // No pixel has its eight neighbours: the frame passes through.
    pass_input_through(input[0], out,
                       "Emboss: the " + std::to_string(W) + "x" + std::to_string(H) +
                           " frame is too small for the relief, which needs 3 pixels each way; input A is passed "
                           "through.");
    return;
  }
  keep_in_range(angle);
  keep_in_range(depth);
  // A depth of 10 at a scale of 1 gives strength 1, a full weight of 4095.
  const double strength = depth.value * 0.1 / in->scale_720;
  kernel_for(angle.value, strength, in->pixel_aspect, in->aspect_y, k_);
  run_rows(this, &Emboss::emboss_rows, H);
  // The outermost rows repeat their inner neighbours, once every row is done.
  std::memcpy(out->rows[0], out->rows[1], (size_t)W * 8);
  std::memcpy(out->rows[H - 1], out->rows[H - 2], (size_t)W * 8);
  // The relief was applied to alpha as well, so A's own alpha is put back unless alpha is wanted.
  if (!alpha_flag) out->copy_alpha_from(in);
}

// The angle is copied from the control at each draw, so the handle follows changes made elsewhere;
// its place and length are fixed.
void Emboss::draw() {
  if (!angle_handle.shown) return;
  angle_handle.angle = (float)angle.value;
  angle_handle.x = 0.5f;
  angle_handle.y = 0.5f;
  angle_handle.length = 0.2f;
  draw_angle(&angle_handle);
}

void Emboss::mouse(int action, float x, float y) { angle_handle.mouse(action, x, y); }

static std::vector<ControlSpec> emboss_controls() {
  return {
      numeric<&EmbossInfo::angle>("Angle", 0, 0, 360, 1, 0, 0),
      numeric<&EmbossInfo::depth>("Depth", 10, 0, 100, 0.01, 0, 1),
      option<&EmbossInfo::style>("Style: %s", "Chromatic,RGB,Mono,Chromono", 0, 0, 2).forward_always(),
      label("Emboss", 4, 0),
  };
}

static void bind_emboss(NodeQ7*, PluginQ7* effect) {
  Emboss* e = static_cast<Emboss*>(effect);
  // The handle receives pointers to members of the effect itself, so they stay valid as long as
  // the effect does.
  e->angle_handle.bind(e, &e->handle_grabbed, &e->angle);
  // Black; opaque, as the viewer blends handles by their alpha.
  int* c = e->angle_handle.colour;
  c[0] = c[1] = c[2] = 0;
  c[3] = 65535;
}

ZEPHRONS_EFFECT(Emboss, EmbossInfo, "766b9c6e-1f8a-409d-9c03-266e211b91c4", 1, emboss_controls, bind_emboss)
