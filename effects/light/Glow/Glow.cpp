/*
 * Blurs the luminance of input 2, colours it and composites it with inputs 0 and 1 as type and
 * style ask. The row workers share glow_, target_ and partner_, so process_frame sets what a pass
 * needs before running it, and the passes must keep their order. When two composites follow each
 * other, glow_ is both source and target of the first. It lives for one frame and is freed and
 * nulled on each way out.
 */
#include "Glow.h"

#include <algorithm>
#include <cmath>

#include "imagelib/recursive_gaussian.h"

namespace {

// Every intermediate value of the composites: below 0 is 0, above full
// scale is full scale.
inline uint16_t clamp15(int64_t v) { return (uint16_t)(v < 0 ? 0 : (v > 32767 ? 32767 : v)); }

}  // namespace

// Only red matters later: the blur works on channel 0 and colour_glow reads p[x].r.
void Glow::glow_source(int first, int last) {
  const RgbaImage* c = input[2].image;
  for (int y = first; y <= last; ++y) {
    const RgbaPixel* s = c->row(y);
    RgbaPixel* p = glow_->row(y);
    for (int x = 0; x < glow_->width; ++x) {
      const uint16_t l = (uint16_t)s[x].luma();
      p[x] = RgbaPixel{l, l, l, l};
    }
  }
}

// The blurred level picks the mix of outer and core colour through the bias table, while level
// times brightness gives the strength u, which scales the colour and becomes alpha. A level of
// 10000 at brightness 2 gives u = 20000, and a mixed channel of 32767 comes out as 19999.
void Glow::colour_glow(int first, int last) {
  for (int y = first; y <= last; ++y) {
    const RgbaPixel* p = glow_->row(y);
    RgbaPixel* o = target_->row(y);
    for (int x = 0; x < glow_->width; ++x) {
      const int level = p[x].r;
      if (level == 0) {
        o[x] = RgbaPixel{0, 0, 0, 0};
        continue;
      }
      const int64_t g = bias[level];
      const float uf = std::trunc((float)level * brightness_);
      const int64_t u = uf > 0 ? (uf < 32767 ? (int64_t)uf : 32767) : 0;
      uint16_t ch[3];
      for (int c = 0; c < 3; ++c) {
        // A bias entry of 32768 makes the outer weight -1. With a core of 0 and an outer of 32767
        // the shift then yields -1, which the clamp turns into 0 before it can wrap in 16 bits.
        const int64_t mix = clamp15((g * core_[c] + outer_[c] * (32767 - g)) >> 15);
        ch[c] = clamp15((mix * u) >> 15);
      }
      o[x] = RgbaPixel{ch[0], ch[1], ch[2], (uint16_t)u};
    }
  }
}

// The weights sum to 32768, so where the glow's alpha is 0 the partner passes unchanged. target_
// may be the glow image itself: a is read beforehand and each channel needs only its own old
// value.
void Glow::glow_over(int first, int last) {
  for (int y = first; y <= last; ++y) {
    const RgbaPixel* p = glow_->row(y);
    const RgbaPixel* q = partner_->row(y);
    RgbaPixel* o = target_->row(y);
    for (int x = 0; x < glow_->width; ++x) {
      const int64_t a = p[x].a;
      o[x].r = clamp15((a * p[x].r + (32768 - a) * q[x].r) >> 15);
      o[x].g = clamp15((a * p[x].g + (32768 - a) * q[x].g) >> 15);
      o[x].b = clamp15((a * p[x].b + (32768 - a) * q[x].b) >> 15);
      o[x].a = clamp15(a + ((q[x].a * (32768 - a)) >> 15));
    }
  }
}

void Glow::glow_add(int first, int last) {
  for (int y = first; y <= last; ++y) {
    const RgbaPixel* p = glow_->row(y);
    const RgbaPixel* q = partner_->row(y);
    RgbaPixel* o = target_->row(y);
    for (int x = 0; x < glow_->width; ++x) {
      o[x].r = clamp15(p[x].r + q[x].r);
      o[x].g = clamp15(p[x].g + q[x].g);
      o[x].b = clamp15(p[x].b + q[x].b);
      o[x].a = clamp15(p[x].a + q[x].a);
    }
  }
}

// The matte is the red of input 2, the image the glow is made from: 0 shows the glow alone, full
// red nearly all partner.
void Glow::glow_behind(int first, int last) {
  const RgbaImage* matte = input[2].image;
  for (int y = first; y <= last; ++y) {
    const RgbaPixel* p = glow_->row(y);
    const RgbaPixel* q = partner_->row(y);
    const RgbaPixel* m = matte->row(y);
    RgbaPixel* o = target_->row(y);
    for (int x = 0; x < glow_->width; ++x) {
      const int64_t k = m[x].r;
      o[x].r = clamp15((k * q[x].r + (32768 - k) * p[x].r) >> 15);
      o[x].g = clamp15((k * q[x].g + (32768 - k) * p[x].g) >> 15);
      o[x].b = clamp15((k * q[x].b + (32768 - k) * p[x].b) >> 15);
      o[x].a = clamp15(p[x].a + ((k * q[x].a) >> 15));
    }
  }
}

void Glow::extract_matte_rows(int first, int last) {
  RgbaImage* out = output.image;
  for (int y = first; y <= last; ++y) {
    RgbaPixel* o = out->row(y);
    for (int x = 0; x < out->width; ++x) o[x].r = o[x].g = o[x].b = o[x].a;
  }
}

void Glow::process_frame() {
  keep_all_in_range({&radius, &brightness, &outer_bias, &core_bias});
  RgbaImage* out = output.image;
  const int w = out->width, h = out->height;
  const double fv = out->pixel_aspect, fh = out->aspect_y;
  outer_[0] = outer_colour.r, outer_[1] = outer_colour.g, outer_[2] = outer_colour.b;
  core_[0] = core_colour.r, core_[1] = core_colour.g, core_[2] = core_colour.b;
  brightness_ = (float)(brightness.value * 0.01);
  const double ob = outer_bias.value * 0.01, cb = core_bias.value * 0.01;
  double d = cb - ob;
  // Keeps the division defined when the two biases meet. With the core bias at or below the outer
  // one, the ramp becomes a step just above the outer bias.
  if (d < 0.00001) d = 0.00001;
  for (int i = 0; i < 32768; ++i) {
    const double t = (i / 32767.0 - ob) / d;
    // A smooth step: t = 0.25 gives 0.0625 * 2.5 = 0.15625, stored as 5120.
    const double ramp = t < 0 ? 0 : (t > 1 ? 1 : t * t * (3 - 2 * t));
    bias[i] = (uint16_t)std::trunc(ramp * 32768);
  }
  glow_ = new_rgba_image(w, h);
  RgbaImage* scratch = new_rgba_image(w, h);
  if (!glow_ || !scratch) {
    delete glow_;
    delete scratch;
    glow_ = nullptr;
    pass_input_through(input[0], out, "Glow: not enough memory for the glow images; the input is passed through.");
    return;
  }
  glow_->fill(0, 0, 0, 0);
  scratch->fill(0, 0, 0, 0);
  run_rows(this, &Glow::glow_source, h);
  // Both directions take their radius from the width, each then corrected by its own aspect
  // factor: 2 % of 1920 is 38.4 before that.
  const double amount = w * radius.value * 0.01;
  // Each blur returns 0 unless memory ran out on the way.
  bool blurred = recursive_gaussian_blur_channel(scratch, (float)(amount * fh), glow_, 0, 0, 0) == 0;
  blurred = blurred && recursive_gaussian_blur_channel(glow_, (float)(amount * fv), scratch, 1, 0, 0) == 0;
  delete scratch;
  if (!blurred) {
    delete glow_;
    glow_ = nullptr;
    pass_input_through(input[0], out, "Glow: not enough memory for the blur; the input is passed through.");
    return;
  }

  const RgbaImage* a = input[0].image;
  const RgbaImage* b = input[1].image;
  auto pass = [&](void (Glow::*worker)(int, int), RgbaImage* target, const RgbaImage* partner) {
    target_ = target;
    partner_ = partner;
    run_rows(this, worker, h);
  };
  // With both lists counting from 1, k runs from 4 to 12: type 2 with style 3 gives 9, over the
  // image and then added to the background. Other values fall back to the glow alone.
  int k = style.value + 3 * type.value;
  if (k < 4 || k > 12) k = 4;
  if (k == 4) {
    pass(&Glow::colour_glow, out, nullptr);
  } else {
    pass(&Glow::colour_glow, glow_, nullptr);
    switch (k) {
      case 5: pass(&Glow::glow_over, out, b); break;
      case 6: pass(&Glow::glow_add, out, b); break;
      case 7: pass(&Glow::glow_over, out, a); break;
      case 8: pass(&Glow::glow_over, glow_, a); pass(&Glow::glow_over, out, b); break;
      case 9: pass(&Glow::glow_over, glow_, a); pass(&Glow::glow_add, out, b); break;
      case 10: pass(&Glow::glow_behind, out, a); break;
      case 11: pass(&Glow::glow_behind, glow_, a); pass(&Glow::glow_over, out, b); break;
      case 12: pass(&Glow::glow_behind, glow_, a); pass(&Glow::glow_add, out, b); break;
    }
  }
  // Must come before the alpha copy, which would replace the computed alpha by that of input 1.
  if (extract_matte.value) run_rows(this, &Glow::extract_matte_rows, h);
  if (!alpha_flag) out->copy_alpha_from(b);
  delete glow_;
  glow_ = nullptr;
}

namespace {

std::vector<ControlSpec> glow_controls() {
  using I = GlowInfo;
  // The order of the Type and Style entries is what the case numbers in process_frame rest on.
  return {
      numeric<&I::radius>("Radius", 2, 0, 200, 0.01, 0, 0),
      numeric<&I::brightness>("Brightness", 100, 0, 1000, 0.01, 0, 1),
      option<&I::type>("Type: %s", "Glow Only,Over Image,Behind Image", 0, 0, 2),
      option<&I::style>("Style: %s", "Ignore Background,Composite,Add", 0, 0, 3),
      checkbox<&I::extract_matte>("Extract Matt", false, 0, 4),
      colour<&I::outer_colour>("Outer Colour", 1, 1, 0, 2.00003, 1, 0),
      colour<&I::core_colour>("Core Colour", 1, 0, 0, 2.00003, 2, 0),
      numeric<&I::outer_bias>("Outer Bias", 0, 0, 100, 0.01, 1, 4),
      numeric<&I::core_bias>("Core Bias", 100, 0, 100, 0.01, 2, 4),
      label("Glow", 4, 0),
  };
}

}  // namespace

ZEPHRONS_EFFECT(Glow, GlowInfo, "83e4387d-a315-4235-bcb7-9e8a4d239bf6", 3, glow_controls, nullptr)
