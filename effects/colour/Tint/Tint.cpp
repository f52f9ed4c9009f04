/*
 * Adjusts a picture in hue, saturation and value, with a stronger change for hues near a chosen
 * colour. process_frame turns the controls into per-frame factors and the centre hue, then starts
 * adjust_rows, whose workers only read those members, so they must be set first. For each pixel
 * the overall gains come first, then the global matte, then the regional boost, which adds to the
 * saturation already scaled. The enable rules touch only the controls, not the picture.
 */
#include "Tint.h"

#include <cmath>

#include "common/colour_samples.h"
#include "framework/enable_rules.h"

void Tint::update_global_enables() { enable_while_checked(use_global, {&invert_global}); }

void Tint::update_boost_enables() {
  enable_while_checked(regional_boost, {&boost, &range, &use_local, &boost_colour, &red_boost, &green_boost, &blue_boost});
}

void Tint::prepare_frame() {
  update_boost_enables();
  update_global_enables();
}

// Percentages become factors, 100 giving 1. The range becomes a distance on the 0..32767 hue
// scale, so 10 reaches 3276.7 to either side of the centre hue.
void Tint::process_frame() {
  for (FloatControlQ7* c : {&intensity, &saturation, &boost, &range, &red_boost, &green_boost, &blue_boost})
    keep_in_range(*c);
  kv_ = (float)(intensity.value * 0.01);
  ks_ = (float)(saturation.value * 0.01);
  kb_ = (float)(boost.value * 0.01);
  r_ = (float)(range.value * 327.67);
  gains_[0] = (float)(red_boost.value * 0.01);
  gains_[1] = (float)(green_boost.value * 0.01);
  gains_[2] = (float)(blue_boost.value * 0.01);
  RgbaPixel colour = {boost_colour.r, boost_colour.g, boost_colour.b, 0};
  short h, s, v;
  colour.to_hsv(h, s, v);
  centre_hue_ = h;
  run_rows(this, &Tint::adjust_rows, output.image->height);
}

namespace {

// Only the hue of the result is kept: the channel gains turn a pixel's hue but do not change its
// value.
int hue_of(int r, int g, int b) {
  RgbaPixel p = {(uint16_t)r, (uint16_t)g, (uint16_t)b, 0};
  short h, s, v;
  p.to_hsv(h, s, v);
  return h;
}

}  // namespace

void Tint::adjust_rows(int first, int last) {
  const RgbaImage* a = input[0].image;
  const RgbaImage* global = input[1].image;
  const RgbaImage* local = input[2].image;
  RgbaImage* out = output.image;
  const int w = out->width;
  const bool use_g = use_global.value, invert_g = invert_global.value;
  const bool regional = regional_boost.value, use_l = use_local.value;
  const float u = (float)centre_hue_, r = r_;
  for (int y = first; y <= last; ++y) {
    // An aborted frame leaves the remaining rows of this worker unwritten.
    if (check_abort()) return;
    const RgbaPixel* pa = a->row(y);
    // Both matte rows are taken even while their checkboxes are off, so all three inputs need an
    // image here.
    const RgbaPixel* pg = global->row(y);
    const RgbaPixel* pl = local->row(y);
    RgbaPixel* d = out->row(y);
    for (int x = 0; x < w; ++x) {
      const RgbaPixel& p = pa[x];
      short hs, ss, vs;
      p.to_hsv(hs, ss, vs);
      int h = hs;
      const int v = trunc15((float)vs * kv_);
      int s = trunc15((float)ss * ks_);
      if (use_g) {
        const int m = invert_g ? 32767 - pg[x].r : pg[x].r;
        // The matte works as a factor of 0 to 1: a red sample of 16384 leaves about half the
        // saturation.
        s = trunc15((float)m * (1.0f / 32767.0f) * (float)s);
      }
      if (regional) {
        const float hf = (float)h;
        // Hue is a circle, so the pixel's hue is also tried one turn up and one turn down. With u
        // = 1000 and r = 3000, a hue of 32000 matches as 32000 - 32767 = -767, giving c = 3. If
        // the range is wide enough for several tests to hold, the last one counts.
        int c = 0;
        if (u - r < hf && hf < u + r) c = 1;
        if (u - r < hf + 32767 && hf + 32767 < u + r) c = 2;
        if (u - r < hf - 32767 && hf - 32767 < u + r) c = 3;
        if (c != 0) {
          const float dist = c == 1 ? u - hf : (c == 2 ? u - hf - 32767 : u - hf + 32767);
          // The weight falls in a straight line from 1 at the centre hue to 0 at the edge of the
          // range: in the example above dist is 1767 and the weight about 0.41.
          const float weight = 1 - std::fabs(dist) / r;
          const int rr = trunc15((float)p.r * gains_[0]);
          const int gg = trunc15((float)p.g * gains_[1]);
          const int bb = trunc15((float)p.b * gains_[2]);
          if (!use_l) {
            // The boost is added, not multiplied, so even a grey pixel can gain saturation; at
            // boost 100 the centre hue reaches full scale.
            s = trunc15(kb_ * weight * 32767 + (float)s);
            h = hue_of(rr, gg, bb);
          } else {
            // The local matte limits both effects: it scales the added saturation and mixes the
            // gained channels with the pixel's own before the hue is taken. At f = 0 no saturation
            // is added and the hue comes from the pixel's own channels, barely changed by
            // truncation.
            const int f = pl[x].r;
            s = trunc15((float)f * kb_ * weight + (float)s);
            h = hue_of((rr * f + (32767 - f) * p.r) >> 15, (gg * f + (32767 - f) * p.g) >> 15,
                       (bb * f + (32767 - f) * p.b) >> 15);
          }
        }
      }
      // Starting from the input pixel carries over whatever from_hsv does not write.
      RgbaPixel o = p;
      o.from_hsv(h, s, v);
      d[x] = o;
    }
  }
}

static std::vector<ControlSpec> tint_controls() {
  using I = TintInfo;
  return {
      numeric<&I::intensity>("Intensity", 100, 0, 200, 0.01, 0, 0),
      numeric<&I::saturation>("Saturation", 100, 0, 200, 0.01, 0, 1),
      checkbox<&I::use_global>("Use Global C", false, 0, 5).on_change(run_rule<&Tint::update_global_enables>),
      checkbox<&I::invert_global>("Invert Globa", false, 0, 6),
      checkbox<&I::regional_boost>("Regional Boo", false, 1, 0).on_change(run_rule<&Tint::update_boost_enables>),
      numeric<&I::boost>("Boost", 100, 0, 1000, 0.01, 1, 1),
      numeric<&I::range>("Range", 1, 0.005, 100, 0.01, 1, 2),
      checkbox<&I::use_local>("Use Local Ma", false, 1, 3),
      colour<&I::boost_colour>("Colour To Bo", 1, 0.752941, 0.796078, 1, 2, 0),
      numeric<&I::red_boost>("Red Boost", 100, 0, 1000, 0.01, 2, 4),
      numeric<&I::green_boost>("Green Boost", 100, 0, 1000, 0.01, 2, 5),
      numeric<&I::blue_boost>("Blue Boost", 100, 0, 1000, 0.01, 2, 6),
      label("Tint", 4, 0),
  };
}

ZEPHRONS_EFFECT(Tint, TintInfo, "E611CCF5-511E-42df-8210-35B95A0E597A", 3, tint_controls, nullptr)
