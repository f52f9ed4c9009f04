/*
 * Takes the picture through a fixed chain of steps and greys out the controls that have no effect.
 * process_frame works in the output image from the contrast curve on, so each step reads what the
 * one before left there. Its work images change roles on the way: the grey copy later holds the
 * highlights, the grain image first serves as the defocus source, and the bloom image ends up
 * holding the grain. load_demo and the panel rules touch controls, not pixels.
 */
#include "NightVision.h"

#include <cmath>
#include <memory>
#include <new>
#include <string>

#include "framework/enable_rules.h"
#include "imagelib/recursive_gaussian.h"

namespace {

inline uint16_t nv_clamp(int64_t v) { return (uint16_t)(v < 0 ? 0 : v > 32767 ? 32767 : v); }
// trunc(v) held to 0..32767 (NaN 0).
inline uint16_t nv_clamp_float(float v) { return (uint16_t)saturate_int(v, 0, 32767); }

// Calls f(pixel, x, y) row by row; the band's last row is inclusive. An abort ends the band at the
// next row and leaves the remaining rows as they were.
template <class F>
void each_pixel(RgbaImage* img, F f) {
  run_rows_fn(img->height, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      if (check_abort()) return;
      RgbaPixel* p = img->row(y);
      for (int x = 0; x < img->width; ++x) f(p[x], x, y);
    }
  });
}

}  // namespace

// A failed allocation leaves tables null instead of throwing; process_frame tests for that and
// passes the input through. The gaussian table is not filled here, because process_frame draws it
// anew for each frame with grain.
NightVision::NightVision() : tables(new (std::nothrow) NightVisionTables) {
  // The bit and uniform tables restart from fixed seeds every frame: the
  // same tables each time, made once.
  if (!tables) return;
  MinimalStandardRandom rng;
  int seed = -1;
  for (int& v : tables->bits) v = rng.int31(&seed);
  seed = -2;
  for (float& v : tables->uniform) v = rng.uniform(&seed);
}

NightVision::~NightVision() { delete tables; }

// ---------------------------------------------------------------- panel

void NightVision::update_defocus_enables() { enable_while_checked(do_defocus, {&defocus}); }

void NightVision::update_highlight_enables() {
  enable_while_checked(do_highlight, {&range, &softness, &highlight_boost});
}

// grain_defocus hangs on two checkboxes, so it is left out of this list and set by the rule that
// tests both; without that call, switching Add Grain would leave it stale.
void NightVision::update_grain_enables() {
  enable_while_checked(add_grain, {&grain_amount, &grain_size, &do_grain_defocus, &luminance_bias});
  update_grain_defocus_enables();
}

void NightVision::update_grain_defocus_enables() { enable_if_both_checked(add_grain, do_grain_defocus, grain_defocus); }

// device() reads the three thicknesses only when Use Default is off, and reticle type 1 (None)
// draws no lines at all; either case greys them.
void NightVision::update_thickness_enables() {
  const bool off = on_at(use_default) || index_at(reticle_type) == 1;
  for (ControlQ7* c : {&thickness1, &thickness2, &thickness3}) c->set_disabled(off);
}

void NightVision::update_border_enables() {
  const bool border = on_at(do_border);
  for (ControlQ7* c : {(ControlQ7*)&border_type, (ControlQ7*)&clear_radius, (ControlQ7*)&edge_softness})
    c->set_disabled(!border);
  // The border and the reticle share this position, so it is greyed only when both are off.
  // update_reticle_enables applies the same test, so either control may change first.
  position.set_disabled(!border && index_at(reticle_type) == 1);
  update_border_type_enables();
}

void NightVision::update_border_type_enables() {
  separation.set_disabled(!on_at(do_border) || index_at(border_type) != 2);
}

void NightVision::update_reticle_enables() {
  const bool none = index_at(reticle_type) == 1;
  for (ControlQ7* c : {(ControlQ7*)&size, (ControlQ7*)&use_default, (ControlQ7*)&colour}) c->set_disabled(none);
  update_thickness_enables();
  position.set_disabled(none && !on_at(do_border));
}

void NightVision::prepare_frame() {
  update_defocus_enables();
  update_highlight_enables();
  update_grain_enables();
  update_grain_defocus_enables();
  update_thickness_enables();
  update_border_enables();
  update_reticle_enables();
  update_border_type_enables();
}

namespace {

// A preset's values; NaN leaves a control as it is.
struct NightVisionDemo {
  double contrast, brightness, lift;
  bool do_defocus;
  double defocus;
  double range, softness, highlight_boost;
  bool add_grain;
  double grain_amount, grain_size;
  bool do_grain_defocus;
  double grain_defocus;
  bool luminance_bias;
  int border_type;
  double clear_radius, separation, edge_softness;
};

constexpr double kKeep = NAN;

// One row per Demos entry, A to H. Where a checkbox is false its amounts are kKeep, so loading the
// preset leaves the defocus or grain amounts already set alone.
const NightVisionDemo kNightVisionDemos[8] = {
    {52.51, 185.21, -22.83, false, kKeep, 93.23, 50, 1000, false, kKeep, kKeep, false, kKeep, false, 1, 0.805, 0.256, 62},
    {14.14, 500, 26.77, true, 12, 93.23, 50, 200, false, kKeep, kKeep, false, kKeep, false, 1, 0.805, 0.256, 62},
    {18.99, 141.95, 26.77, true, 5.59, 96.95, 20, 200, true, 29.01, 1, true, 4, true, 1, 0.805, 0.256, 62},
    {48.78, 32.05, 42.25, true, 2.98, 74.03, 9.44, 100, true, 29.07, 1, true, 10, true, 1, 0.805, 0.256, 62},
    {52.51, 185.21, -22.83, false, kKeep, 93.23, 50, 1000, true, 50.81, 1, true, 3.07, false, 2, 0.773, 0.471, 86},
    {14.14, 500, 26.77, true, 6.97, 93.23, 4.19, 200, false, kKeep, kKeep, false, kKeep, false, 2, 0.912, 0.564, 95.98},
    {18.99, 141.95, 26.77, true, 5.59, 96.95, 20, 200, true, 29.01, 1, true, 4, false, 2, 0.538, 0.475, 62},
    {48.78, 32.05, 18.74, false, kKeep, 74.03, 9.44, 180, true, 37.59, 3, true, 12, true, 2, 0.805, 0.435, 62},
};

}  // namespace

void NightVision::load_demo(double time) {
  int index = 1;
  demos.get_at(time, &index);
  // List entries count from 1: 5 picks row 4, which is E. A value out of range falls back to A,
  // which keeps the table lookup in bounds.
  if (index < 2 || index > 8) index = 1;
  const NightVisionDemo& d = kNightVisionDemos[index - 1];
  auto set = [time](FloatControlQ7& c, double v) {
    if (!std::isnan(v)) c.set(time, v);
  };
  tint.set(time, 17085, 51000, 22695, 0);
  set(contrast, d.contrast);
  set(brightness, d.brightness);
  set(lift, d.lift);
  do_defocus.set(time, d.do_defocus);
  set(defocus, d.defocus);
  do_highlight.set(time, 1);
  set(range, d.range);
  set(softness, d.softness);
  set(highlight_boost, d.highlight_boost);
  add_grain.set(time, d.add_grain);
  set(grain_amount, d.grain_amount);
  if (!std::isnan(d.grain_size)) grain_size.set(time, (long)d.grain_size);
  do_grain_defocus.set(time, d.do_grain_defocus);
  set(grain_defocus, d.grain_defocus);
  luminance_bias.set(time, d.luminance_bias);
  reticle_type.set(time, 1);
  use_default.set(time, 1);
  colour.set(time, 25500, 25500, 25500, 32767);
  do_border.set(time, 1);
  border_type.set(time, d.border_type);
  set(clear_radius, d.clear_radius);
  set(separation, d.separation);
  set(edge_softness, d.edge_softness);
}

// ---------------------------------------------------------------- frame

void NightVision::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* in = input[0].image;
  const int W = out->width, H = out->height;
  set_handle_visibility();
  std::unique_ptr<RgbaImage> grain(new_rgba_image(W, H)), grey(new_rgba_image(W, H)), layer(new_rgba_image(W, H)),
      bloom(new_rgba_image(W, H));
  if (!tables) {
    pass_input_through(input[0], out,
                       "NightVision: not enough memory for the grain tables; input A is passed through.");
    return;
  }
  if (!grain || !grey || !layer || !bloom) {
    pass_input_through(input[0], out,
                       "NightVision: not enough memory for the work images; input A is passed through.");
    return;
  }
  bloom->clear();
  // Blur radii scale with the width, so the look holds at other picture sizes: at W = 1920 a
  // defocus of 5 gives 9.6, cut to 9, and a softness of 10 gives 192.
  const int rD = saturate_int(defocus.value * 0.001 * W);
  const int rS = saturate_int(softness.value * 0.01 * W);
  const int rG = saturate_int(grain_defocus.value * 0.001 * W);
  // The contrast table and the blurs may run short of memory too (a blur
  // returns 0 unless it did): the frame ends there.
  auto short_of = [&](const char* what) {
    pass_input_through(input[0], out,
                       std::string("NightVision: not enough memory for ") + what + "; input A is passed through.");
  };

  // Grey, then the contrast curve.
  run_rows_fn(H, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const RgbaPixel* s = in->row(y);
      RgbaPixel* d = grey->row(y);
      for (int x = 0; x < W; ++x) {
        d[x].r = d[x].g = d[x].b = (uint16_t)s[x].luma();
        d[x].a = s[x].a;
      }
    }
  });
  // The curve is written to out and grey stays as it was, because the highlight step tests the
  // luma from before contrast, gain and tint.
  if (!out->apply_gamma(grey.get(), (float)(contrast.value * 0.01))) return short_of("the contrast curve");

  // Gain and lift.
  {
    // Brightness 100 is a gain of 1 and lift 100 adds 32767. The three channels are still equal
    // here, so r alone is computed and copied.
    const float g = (float)(brightness.value * 0.01), o = (float)(lift.value * 327.67);
    each_pixel(out, [g, o](RgbaPixel& p, int, int) {
      p.r = p.g = p.b = nv_clamp_float(p.r * g + o);
      p.a = nv_clamp_float(p.a * g + o);
    });
  }
  if (do_defocus.value) {
    grain->copy_with_gains(out, 1, 1, 1, 1);
    if (recursive_gaussian_blur(out, (float)rD, grain.get(), 2, alpha_flag) != 0) return short_of("the defocus");
  }
  // Tint: the colour's 15-bit values times the float nearest 1 / 32767.
  {
    const float k = 32769.0f / 1073741824.0f;
    // Parts above 32767 act as gains above 1: the demos' green of 51000 gives about 1.56, so greys
    // from about 21053 up saturate.
    const float tr = tint.r * k, tg = tint.g * k, tb = tint.b * k;
    each_pixel(out, [=](RgbaPixel& p, int, int) {
      const float v = p.r;
      p.r = nv_clamp_float(tr * v);
      p.g = nv_clamp_float(tg * v);
      p.b = nv_clamp_float(tb * v);
    });
  }
  if (do_highlight.value) {
    const int T = saturate_int(range.value * 0.01 * 32767 + 0.5);
    run_rows_fn(H, [&](int first, int last) {
      for (int y = first; y <= last; ++y) {
        RgbaPixel* g = grey->row(y);
        const RgbaPixel* o = out->row(y);
        // The mask reads the old grey and then overwrites it with the tinted output pixel, alpha
        // too; dark pixels become zero so that only highlights spread in the blur.
        for (int x = 0; x < W; ++x) g[x] = g[x].luma() > T ? o[x] : RgbaPixel{0, 0, 0, 0};
      }
    });
    if (recursive_gaussian_blur(bloom.get(), (float)rS, grey.get(), 2, alpha_flag) != 0)
      return short_of("the highlights");
    const float h = (float)(highlight_boost.value * 0.01);
    each_pixel(bloom.get(), [h](RgbaPixel& p, int, int) {
      p.r = nv_clamp_float(p.r * h);
      p.g = nv_clamp_float(p.g * h);
      p.b = nv_clamp_float(p.b * h);
      p.a = nv_clamp_float(p.a * h);
    });
    const RgbaImage* b = bloom.get();
    each_pixel(out, [b](RgbaPixel& p, int x, int y) {
      const RgbaPixel& q = b->row(y)[x];
      p.r = nv_clamp(p.r + q.r);
      p.g = nv_clamp(p.g + q.g);
      p.b = nv_clamp(p.b + q.b);
      p.a = nv_clamp(p.a + q.a);
    });
  }
  if (add_grain.value) {
    // Saved nodes may hold any size; it sets the blobs' size and count.
    const int size = saturate_int(clamp_to_range(grain_size, grain_size.value), 1, 10);
    grain->fill(16383, 16383, 16383, 16383);
    const float A = (float)saturate_int(grain_amount.value * 327.67, -(1 << 23), 1 << 23);
    for (int& v : tables->gaussian) v = saturate_int(gauss.next(&gauss_seed) * A);
    NightVisionGrain s;
    s.radius = saturate_int(size / out->scale_720);
    s.luminance_bias = luminance_bias.value;
    // On failure the grain stays at 16383, which the add below turns into 0, so the result is not
    // tested.
    night_vision_grain(grain.get(), out, *tables, s);
    if (do_grain_defocus.value) {
      if (recursive_gaussian_blur_channel(bloom.get(), (float)rG, grain.get(), 2, 0, 1) != 0)
        return short_of("the grain defocus");
    } else {
      bloom->copy_with_gains(grain.get(), 1, 1, 1, 1);
    }
    const RgbaImage* b = bloom.get();
    each_pixel(out, [b](RgbaPixel& p, int x, int y) {
      // The grain is centred on 16383: 2 * 16383 - 32766 = 0 leaves the pixel alone, while 16483
      // adds 200. Only r of the bloom image is read, which is why blurring one channel is enough.
      const int e = 2 * b->row(y)[x].r - 32766;
      p.r = nv_clamp(p.r + e);
      p.g = nv_clamp(p.g + e);
      p.b = nv_clamp(p.b + e);
      p.a = nv_clamp(p.a + e);
    });
  }
  const NightVisionDevice dev = device(out);
  // The reticle goes on after the border, so the eyepiece does not darken it.
  if (do_border.value) apply_border(out, dev);
  if (reticle_type.value != 1) {
    draw_reticle(layer.get(), dev);
    composite_reticle(out, layer.get());
  }
  // The steps above change alpha along with the colours; the input's alpha is put back last.
  out->copy_alpha_from(in);
}
