/*
 * Makes a glowing tube from input 0 and lets it light the background, input 1. process_frame blurs
 * the tube, or with the override its luminance, into halo_ by way of a scratch image. neon_plain
 * or neon_override then turns halo and tube into four sums per pixel, and light_background clamps
 * these and adds the lit background. The row workers share halo_, which exists for one frame and
 * is freed and nulled on each way out.
 */
#include "Neon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "framework/enable_rules.h"
#include "imagelib/recursive_gaussian.h"

namespace {

inline int64_t clamp15(int64_t v) { return v < 0 ? 0 : (v > 32767 ? 32767 : v); }
// The weights add up to 16, so the shift by 4 returns a grey unchanged.
inline int64_t luma(int64_t r, int64_t g, int64_t b) { return (5 * r + 8 * g + 3 * b) >> 4; }
inline bool any(const RgbaPixel& p) { return (p.r | p.g | p.b | p.a) != 0; }
// v x k, truncated, as a 64-bit integer (k is held to its control's range).
inline int64_t times(int64_t v, float k) { return (int64_t)std::trunc((float)v * k); }

}  // namespace

// Only neon_override uses the colour, so the control is open only with the override on.
void Neon::update_override_enables() { colour.set_disabled(!on_at(override_colour)); }

void Neon::prepare_frame() { update_override_enables(); }

void Neon::tube_mask(int first, int last) {
  const RgbaImage* t = input[0].image;
  for (int y = first; y <= last; ++y) {
    const RgbaPixel* s = t->row(y);
    RgbaPixel* h = halo_->row(y);
    for (int x = 0; x < t->width; ++x) {
      // One value serves all three colours, as the override takes its hue from the control;
      // neon_override reads it back from red.
      const uint16_t l = (uint16_t)s[x].luma();
      h[x] = RgbaPixel{l, l, l, s[x].a};
    }
  }
}

RgbaPixel Neon::light_background(int64_t n[4], const RgbaPixel& b) const {
  // The sums can pass full scale, so they are clamped before their luma sets the light. This
  // changes the caller's array too.
  for (int c = 0; c < 4; ++c) n[c] = clamp15(n[c]);
  const float ef = std::trunc((float)luma(n[0], n[1], n[2]) * (float)illumination.value +
                              (float)(environment.value * 0.01) * 32767.0f);
  // With a neon luma of 1000, illumination 4 and environment 50 %, ef is 4000 + 16383.5 and e is
  // 20383, so a background of 10000 adds 6220. At e = 32767 the product would lose one level,
  // hence the separate case in lit.
  const int64_t e = ef > 0 ? (ef < 32767 ? (int64_t)ef : 32767) : 0;
  // Full light passes the background as it is.
  auto lit = [&](int v) { return e >= 32767 ? (int64_t)v : (e * v) >> 15; };
  return RgbaPixel{(uint16_t)clamp15(n[0] + lit(b.r)), (uint16_t)clamp15(n[1] + lit(b.g)),
                   (uint16_t)clamp15(n[2] + lit(b.b)), (uint16_t)clamp15(n[3] + lit(b.a))};
}

// Rows first..last of the output: the neon pixel from the halo H and the
// tube T by `neon` (its four sums), lighting the background.
template <class Pixel>
void Neon::light_rows(int first, int last, Pixel neon) {
  const RgbaImage* tube = input[0].image;
  const RgbaImage* back = input[1].image;
  RgbaImage* out = output.image;
  for (int y = first; y <= last; ++y) {
    const RgbaPixel* hr = halo_->row(y);
    const RgbaPixel* tr = tube->row(y);
    const RgbaPixel* br = back->row(y);
    RgbaPixel* o = out->row(y);
    for (int x = 0; x < out->width; ++x) {
      const RgbaPixel& T = tr[x];
      // Starts as the tube, so a neon function that returns early leaves just that.
      int64_t n[4] = {T.r, T.g, T.b, T.a};
      neon(hr[x], T, n);
      o[x] = light_background(n, br[x]);
    }
  }
}

void Neon::neon_plain(int first, int last) {
  const float k_bright = (float)bright.value, k_boost = (float)boost_tube.value;
  light_rows(first, last, [&](const RgbaPixel& H, const RgbaPixel& T, int64_t n[4]) {
    if (!any(H)) return;  // the tube alone
    int64_t g[3] = {times(H.r, k_bright), times(H.g, k_bright), times(H.b, k_bright)};
    // Taken before g is clamped, so a halo beyond full scale still counts: red alone at 50000 adds
    // 15625, while after the clamp it would add 10239.
    const int64_t a = clamp15(luma(g[0], g[1], g[2]) + T.a + H.a);
    for (int64_t& v : g) v = clamp15(v);
    const int64_t k = any(T) && k_boost > 0 ? times(luma(T.r, T.g, T.b), k_boost) : 0;
    n[0] = g[0] + T.r + k, n[1] = g[1] + T.g + k, n[2] = g[2] + T.b + k, n[3] = a + T.a + k;
  });
}

void Neon::neon_override(int first, int last) {
  const float k_bright = (float)bright.value, k_boost = (float)boost_tube.value;
  const int64_t col[3] = {colour.r, colour.g, colour.b};
  light_rows(first, last, [&](const RgbaPixel& H, const RgbaPixel& T, int64_t n[4]) {
    if (H.r == 0) return;  // the tube alone
    // The blurred luminance acts as the strength of the chosen colour: u = 20000 and a colour
    // channel of 16384 give 10000.
    const int64_t u = std::min<int64_t>(32767, times(H.r, k_bright));
    const int64_t k = any(T) && k_boost > 0 ? times(luma(T.r, T.g, T.b), k_boost) : 0;
    n[0] = ((col[0] * u) >> 15) + T.r + k;
    n[1] = ((col[1] * u) >> 15) + T.g + k;
    n[2] = ((col[2] * u) >> 15) + T.b + k;
    n[3] = u + 2 * (int64_t)T.a + k;
  });
}

void Neon::process_frame() {
  keep_all_in_range({&radius, &bright, &environment, &illumination, &boost_tube});
  RgbaImage* out = output.image;
  const int w = out->width, h = out->height;
  // Both radii are shares of the width: 5 % of 1920 is 96 before the aspect factors.
  const double gh = radius.value * 0.01 * w * out->aspect_y, gv = radius.value * 0.01 * w * out->pixel_aspect;
  halo_ = new_rgba_image(w, h);
  RgbaImage* scratch = new_rgba_image(w, h);
  // A frame without memory for the halo shows the background, input B.
  auto short_of = [&](const char* what) {
    delete halo_;
    delete scratch;
    halo_ = nullptr;
    pass_input_through(input[passed_input()], out,
                       std::string("Neon: not enough memory for ") + what + "; the input is passed through.");
  };
  if (!halo_ || !scratch) return short_of("the halo images");
  halo_->fill(0, 0, 0, 0);
  scratch->fill(0, 0, 0, 0);
  // Each blur returns 0 unless memory ran out on the way.
  if (!override_colour.value) {
    // The || skips the second blur when the first ran out of memory, since it would read an
    // unfinished scratch.
    if (recursive_gaussian_blur(scratch, (float)gh, input[0].image, 0, alpha_flag) != 0 ||
        recursive_gaussian_blur(halo_, (float)gv, scratch, 1, alpha_flag) != 0)
      return short_of("the halo");
    run_rows(this, &Neon::neon_plain, h);
  } else {
    run_rows(this, &Neon::tube_mask, h);
    // Red stands for all three colours, which tube_mask made equal, so green and blue need no
    // blur.
    for (int ch : {0, 3}) {
      if (ch == 3 && !alpha_flag) break;
      if (recursive_gaussian_blur_channel(scratch, (float)gh, halo_, 0, ch, 1) != 0 ||
          recursive_gaussian_blur_channel(halo_, (float)gv, scratch, 1, ch, 1) != 0)
        return short_of("the halo");
    }
    run_rows(this, &Neon::neon_override, h);
  }
  // Comes after the row workers because they write alpha themselves.
  if (!alpha_flag) out->copy_alpha_from(input[1].image);
  delete scratch;
  delete halo_;
  halo_ = nullptr;
}

namespace {

std::vector<ControlSpec> neon_controls() {
  using I = NeonInfo;
  // Bright reaches 50, which takes a full channel to 1638350, far past 16 bits; hence the 64-bit
  // sums above.
  return {
      numeric<&I::radius>("Radius", 5, 0, 100, 0.01, 0, 0),
      numeric<&I::bright>("Bright", 5, 0, 50, 0.01, 0, 1),
      numeric<&I::environment>("Environment", 100, 0, 100, 0.01, 0, 2),
      numeric<&I::illumination>("Illumination", 0, 0, 20, 0.01, 0, 3),
      numeric<&I::boost_tube>("Boost Tube", 1, 0, 20, 0.01, 0, 4),
      checkbox<&I::override_colour>("Override", false, 1, 0).on_change(run_rule<&Neon::update_override_enables>),
      colour<&I::colour>("Colour", 1.0, 0.337255, 0, 2.00003, 1, 1),
      label("Neon", 4, 0),
  };
}

}  // namespace

ZEPHRONS_EFFECT(Neon, NeonInfo, "E4F05406-ED10-4844-BA72-1C4461CD1B4F", 2, neon_controls, nullptr)
