/*
 * Recolours a picture by its brightness, like a heat image. process_frame reduces the input to
 * luma, blurs it if asked, applies gain and a gamma lift, then looks up hue and intensity in two
 * tables sampled from curves. Both curves live in one array of twelve points, which the presets,
 * the curve buttons and the overlay handles index in the same way.
 */
#include "Thermo.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "framework/enable_rules.h"
#include "imagelib/recursive_gaussian.h"

Thermo::Thermo() {
  std::memset(lift, 0, sizeof lift);
  std::memset(temperature, 0, sizeof temperature);
  std::memset(intensity, 0, sizeof intensity);
}

// Points 0 to 5 belong to this curve and 6 to 11 to the intensity curve; the handles are split at
// the same place.
SixPointCurve Thermo::temperature_curve() { return six_point_curve_from(&points[0]); }

SixPointCurve Thermo::intensity_curve() { return six_point_curve_from(&points[6]); }

void Thermo::update_soften_enables() { softening.set_disabled(!on_at(soften)); }

void Thermo::prepare_frame() { update_soften_enables(); }

namespace {

struct ThermoPreset {
  double softening;
  double temperature[6][2];  // Temperature1..6
  double intensity[6][2];    // Intensity6 down to Intensity1, as they are set
};

// The order is fixed by the buttons, which pick an entry by its index 0 to 3. Each pair is a
// point's x and y.
const ThermoPreset kThermoPresets[4] = {
    // Basic
    {20,
     {{0.02, 0.02}, {0.25, 0.25}, {0.48, 0.48}, {0.66, 0.66}, {0.84, 0.84}, {0.98, 0.98}},
     {{0.98, 0.9}, {0.7, 0.9}, {0.5, 0.9}, {0.4, 0.9}, {0.2, 0.9}, {0.02, 0.9}}},
    // Ripple
    {80,
     {{0.02, 0.02}, {0.25, 0.68}, {0.41, 0.17}, {0.7, 0.84}, {0.82, 0.53}, {0.95, 0.95}},
     {{0.98, 0.9}, {0.86, 0.96}, {0.7, 0.7}, {0.57, 0.94}, {0.44, 0.57}, {0.1, 0.14}}},
    // Cold: the temperature points run right to left.
    {20,
     {{0.85, 0.57}, {0.66, 0.56}, {0.54, 0.49}, {0.44, 0.39}, {0.34, 0.31}, {0.21, 0.25}},
     {{0.85, 0.78}, {0.67, 0.3}, {0.55, 0.9}, {0.45, 0.6}, {0.31, 0.97}, {0.13, 0.45}}},
    // Hot
    {20,
     {{0.85, 0.96}, {0.71, 0.93}, {0.57, 0.88}, {0.47, 0.83}, {0.34, 0.77}, {0.2, 0.74}},
     {{0.79, 0.96}, {0.71, 0.79}, {0.64, 0.92}, {0.56, 0.7}, {0.48, 0.93}, {0.39, 0.5}}},
};

}  // namespace

// The index is not checked and must be 0 to 3. Boost and gamma return to their neutral values as
// well, so the look does not depend on earlier settings.
void Thermo::load_preset(int preset, double time) {
  const ThermoPreset& p = kThermoPresets[preset];
  soften.set(time, 1);
  softening.set(time, p.softening);
  luminance_boost.set(time, 100);
  gamma.set(time, 1);
  for (int k = 0; k < 6; ++k) points[k].set(time, p.temperature[k][0], p.temperature[k][1]);
  // The intensity rows are stored from the sixth point down, so row 0 goes to points[11] and row 5
  // to points[6].
  for (int k = 0; k < 6; ++k) points[11 - k].set(time, p.intensity[k][0], p.intensity[k][1]);
}

// Works in two passes over the rows with the blur between them: `bright` takes the luma, `soft`
// the picture to be coloured. The tables are filled before the second pass, whose bands only read
// them.
void Thermo::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* a = input[0].image;
  frame_width = out->width;
  frame_height = out->height;
  const float s = out->scale_720;
  if (check_abort()) return;
  const int W = out->width, H = out->height;
  std::unique_ptr<RgbaImage> bright(new_rgba_image(W, H)), soft(new_rgba_image(W, H));
  if (!bright || !soft) {
    pass_input_through(input[0], out, "Thermo: not enough memory for the work images; input A is passed through.");
    return;
  }
  gain = (float)(clamp_to_range(luminance_boost, luminance_boost.value) * 0.01);
  const float radius = thermo_blur_amount(clamp_to_range(softening, softening.value), s);

  const float g = (float)clamp_to_range(gamma, gamma.value);
  // The lift table is rebuilt only when the gamma differs from the one it was made for. The
  // comparison uses the same float that is stored, so an unchanged slider matches exactly.
  if (g != lift_gamma) {
    // pow(x, inf) is 0 below 1: "Gamma" 0 lifts nothing that is read.
    const double e = 1.0 / (double)g;
    for (int i = 0; i < kThermoLiftSize; ++i) {
      // At gamma 1 entry 1000 is 1000 / 16383 * 32767, or 2000.
      lift[i] = (uint16_t)saturate_int(std::pow(i / 16383.0, e) * 32767 + 0.5, 0, 32767);
    }
    lift_gamma = g;
  }
  {
    float xs[kThermoTemperatureSize + 1], ys[kThermoTemperatureSize + 1];
    temperature_curve().sample(kThermoTemperatureSize + 1, xs, ys);
    for (int j = 0; j < kThermoTemperatureSize; ++j) {
      // Entry j takes sample j + 1, which is why one more sample than table entries is requested.
      // The clamps hold the curve to 0 to 1, and the negated test also turns NaN into 0.
      float v = ys[j + 1];
      if (v > 1) v = 1;
      if (!(v >= 0)) v = 0;
      // The hue runs against the curve: a height of 1 gives 0, 0.25 gives 2400 and 0 gives 3200.
      temperature[j] = (uint16_t)(int)(3200 - 3200 * v);
    }
  }
  six_point_table(intensity_curve(), kThermoIntensitySize, kThermoIntensitySize, intensity);

  run_rows_fn(H, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const RgbaPixel* src = a->row(y);
      RgbaPixel* d = bright->row(y);
      for (int x = 0; x < W; ++x) {
        // The colour pass reads just red, so the blur below needs to treat only that channel and,
        // when wanted, alpha.
        d[x].r = d[x].g = d[x].b = (uint16_t)src[x].luma();
        d[x].a = src[x].a;
      }
    }
  });
  if (radius > 0 && soften.value) {
    // Each blur returns 0 unless memory ran out on the way.
    if (recursive_gaussian_blur_channel(soft.get(), radius, bright.get(), 2, 0, 1) != 0 ||
        (alpha_flag && recursive_gaussian_blur_channel(bright.get(), radius, soft.get(), 2, 3, 1) != 0)) {
      pass_input_through(input[0], out, "Thermo: not enough memory for the softening; input A is passed through.");
      return;
    }
    // Red is blurred from `bright` to `soft` and alpha back from `soft` to `bright`, so the
    // finished picture ends up in `bright` and has to return to `soft`, where the colour pass
    // reads it.
    if (alpha_flag) soft->copy_from(*bright);
  } else {
    soft->copy_with_gains(bright.get(), 1, 1, 1, 1);
  }
  const float gn = gain;
  run_rows_fn(H, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      const RgbaPixel* src = soft->row(y);
      RgbaPixel* d = out->row(y);
      for (int x = 0; x < W; ++x) {
        int L = saturate_int(src[x].r * gn, 0, 32767);
        // The index stops at 2047, so brightness above 16383 gets one constant lift. At gamma 1 a
        // value of 8000 reads entry 1000 and becomes 10000.
        L += lift[(L < 16383 ? L : 16383) >> 3];
        if (L > 32767) L = 32767;
        const int t = L >> 3;
        // t is at most 4095, and the factor takes that to just under 3200, so the highest index is
        // 3199. For L = 10000, t is 1250 and the index 976.
        int hue = temperature[(int)(t * 0.781440781)];
        if (hue > 3200) hue = 3200;
        // Table values are an eighth of the 15-bit scale used for pixels, hence the factors of 8;
        // saturation stays full.
        d[x].from_hsv(hue * 8, 32767, intensity[t] * 8);
        d[x].a = src[x].a;
      }
    }
  });
  bright.reset();
  soft.reset();
  // Without the alpha flag the input's alpha replaces the one written by the colour pass.
  if (!alpha_flag) out->copy_alpha_from(a);
}

// Both curves are drawn before the handles, so no curve covers a handle.
void Thermo::draw() {
  draw_curve(this, temperature_curve(), &handles[0]);
  draw_curve(this, intensity_curve(), &handles[6]);
  draw_curve_handles(this, temperature_curve(), &handles[0]);
  draw_curve_handles(this, intensity_curve(), &handles[6]);
}

void Thermo::mouse(int action, float x, float y) {
  for (CrosshairOverlayQ7& h : handles) h.mouse(action, x, y);
}

namespace {

// The preset number is a template argument because the button callback has no parameter to carry
// it.
template <int P>
bool thermo_preset(PluginQ7* effect, NodeQ7*, int, double time) {
  static_cast<Thermo*>(effect)->load_preset(P, time);
  return true;
}

// Two flags make the four buttons: the first picks the curve, the second chooses flip over invert.
template <bool Intensity, bool Flip>
bool thermo_curve_button(PluginQ7* effect, NodeQ7*, int, double time) {
  Thermo* e = static_cast<Thermo*>(effect);
  (Intensity ? e->intensity_curve() : e->temperature_curve()).invert_or_flip(Flip, time);
  return true;
}

// K indexes the shared point array, so it must agree with the split between the two curves. NAME
// has to be a string literal, since the suffixes are joined to it at compile time.
#define THERMO_POINT(K, NAME, X, Y, COLUMN, ROW) \
  curve_point_row(NAME "_X", NAME "_Y", X, Y, COLUMN, ROW, &curve_point_wrapper<ThermoInfo, K>)

std::vector<ControlSpec> thermo_controls() {
  using I = ThermoInfo;
  return {
      checkbox<&I::soften>("Soften", true, 0, 0).on_change(run_rule<&Thermo::update_soften_enables>),
      numeric<&I::softening>("Softening", 8, 0, 100, 0.01, 0, 1),
      numeric<&I::luminance_boost>("Luminance Bo", 100, 0, 200, 0.01, 0, 2),
      numeric<&I::gamma>("Gamma", 1, 0, 10, 0.005, 0, 3),
      numeric<&I::blend>("Blend", 0, 0, 100, 0.01, 0, 0).disabled(),
      THERMO_POINT(0, "Temperature1", 0.143, 0.143, 0, 7),
      THERMO_POINT(1, "Temperature2", 0.286, 0.286, 1, 7),
      THERMO_POINT(2, "Temperature3", 0.429, 0.429, 2, 7),
      THERMO_POINT(3, "Temperature4", 0.571, 0.571, 0, 9),
      THERMO_POINT(4, "Temperature5", 0.714, 0.714, 1, 9),
      THERMO_POINT(5, "Temperature6", 0.98, 0.98, 2, 9),
      THERMO_POINT(6, "Intensity1", 0.143, 0.5, 0, 14),
      THERMO_POINT(7, "Intensity2", 0.286, 0.5, 1, 14),
      THERMO_POINT(8, "Intensity3", 0.429, 0.5, 2, 14),
      THERMO_POINT(9, "Intensity4", 0.571, 0.9, 0, 16),
      THERMO_POINT(10, "Intensity5", 0.714, 0.9, 1, 16),
      THERMO_POINT(11, "Intensity6", 0.857, 0.9, 2, 16),
      button<&I::basic>("Basic", 2, 0).on_change(thermo_preset<0>).forward_never(),
      button<&I::ripple>("Ripple", 2, 1).on_change(thermo_preset<1>).forward_never(),
      button<&I::cold>("Cold", 2, 2).on_change(thermo_preset<2>).forward_never(),
      button<&I::hot>("Hot", 2, 3).on_change(thermo_preset<3>).forward_never(),
      button<&I::invert_temperature>("Inv Temperat", 0, 13).on_change(thermo_curve_button<false, false>).forward_never(),
      button<&I::invert_intensity>("Inv Intensit", 0, 20).on_change(thermo_curve_button<true, false>).forward_never(),
      button<&I::flip_temperature>("Flip Tempera", 2, 13).on_change(thermo_curve_button<false, true>).forward_never(),
      button<&I::flip_intensity>("Flip Intensi", 2, 20).on_change(thermo_curve_button<true, true>).forward_never(),
      label("Thermo", 4, 0),
      label("Temperature", 4, 7),
      label("Intensity", 4, 14),
  };
}

#undef THERMO_POINT

// The handles of both curves share one grabbed flag; the two colours tell the curves apart.
void thermo_bind(NodeQ7*, PluginQ7* effect) {
  Thermo* e = static_cast<Thermo*>(effect);
  bind_curve_handles(e, &e->handle_grabbed, e->temperature_curve(), &e->handles[0], 65535, 65535, 65535);
  bind_curve_handles(e, &e->handle_grabbed, e->intensity_curve(), &e->handles[6], 64250, 60395, 55255);
}

}  // namespace

ZEPHRONS_EFFECT(Thermo, ThermoInfo, "f946f2a1-ac7a-48d3-9436-884637a574b0", 1, thermo_controls, thermo_bind)
