/*
 * Renders a Moon layer into work_ and lays it over the input or a flat colour. process_frame turns
 * the control values into per-frame fields, then runs the row workers as stages: placement, phase
 * and colour in either order, smoothing, glow, ring, composite. The workers share work_, mask_,
 * ring_ and add_source_ and write only the rows first to last, both included, so one stage has to
 * finish before the next starts. The picture pyramid is built on first need and kept, while the
 * other buffers last one frame. On the panel side, change rules grey out controls that have no
 * effect, and presets and dates act by writing to other controls.
 */
#include "Luna.h"

#include <cmath>
#include <memory>
#include <new>
#include <string>

#include "imagelib/gradient_noise.h"
#include "imagelib/recursive_gaussian.h"
#include "luna_presets.h"
#include "moon_phase.h"
#include "sky_guards.h"
#include "sky_handles.h"

namespace {

constexpr double kAngleFactor = 0.017453292522222223;  // pi / 180 with pi as 3.141592654
constexpr float kPicturePixel = 0.0016666667f;         // 1 / 600

// For integer sums that can pass full scale: 30000 + 5000 is held at 32767 instead of spilling
// into the upper half of a 16-bit channel.
inline int clamp15(int v) { return v < 0 ? 0 : (v > 32767 ? 32767 : v); }
// Truncation of a float held to 0..32767 first (no out-of-range casts).
inline int clamp15f(float v) { return saturate_int(v, 0, 32767); }

}  // namespace

// Only the pyramid outlives a frame; process_frame releases the work, mask and ring layers itself.
Luna::~Luna() { free_image_pyramid(moon_pyramid); }

// ---------------------------------------------------------------- panel

void Luna::update_sky_enables() {
  int on = 0;
  use_sky.get_at(-1.0, &on);
  sky_colour.set_disabled(!on);
}

void Luna::update_glow_enables(double time) {
  int on = 0;
  do_glow.get_at(time, &on);
  glow_rad.set_disabled(!on);
  glow_bright.set_disabled(!on);
}

void Luna::update_ring_enables(double time) {
  int on = 0;
  do_ring.get_at(time, &on);
  ring_rad.set_disabled(!on);
  ring_size.set_disabled(!on);
  ring_bright.set_disabled(!on);
  ring_colour.set_disabled(!on);
  split_ring.set_disabled(!on);
}

void Luna::update_colour_mode_enables(double time) {
  int c = 0, b = 0, t = 0;
  colour_moon.get_at(time, &c);
  bw_moon.get_at(time, &b);
  tint_moon.get_at(time, &t);
  // When several boxes are ticked, tint wins over black and white, which wins over colour.
  // process_frame picks mode_ in the same order, and the two must agree or the panel would enable
  // controls that the render ignores.
  const int mode = t ? 3 : (b ? 2 : (c ? 1 : 0));
  moon_red.set_disabled(mode != 1);
  moon_green.set_disabled(mode != 1);
  moon_blue.set_disabled(mode != 1);
  saturation.set_disabled(mode != 1);
  tint_red.set_disabled(mode != 3);
  tint_green.set_disabled(mode != 3);
  tint_blue.set_disabled(mode != 3);
}

// Brings the enabled states in line with the current values through the same rules that the
// checkboxes run when they change.
void Luna::prepare_frame() {
  update_colour_mode_enables(0.0);
  update_glow_enables(0.0);
  update_ring_enables(0.0);
  update_sky_enables();
}

// The date has no effect of its own on the render: it is turned into a percentage and written to
// Phase, which is all process_frame reads. A later edit of Phase or a preset therefore replaces
// it.
void Luna::set_phase_from_date() {
  const char* text = "";
  date.get_at(-1.0, &text);
  LunaDate d;
  if (!parse_luna_date(text, &d)) return;  // fewer than five numbers: Phase stays
  phase.set(-1.0, phase_percent(d));
}

// Copies one preset into the controls at the given time. The list value counts from 1, so 2
// selects kLunaPresets[1]; anything outside 2..kLunaPresetCount falls back to the first entry.
void Luna::apply_preset(double time) {
  int n = 1;
  demos.get_at(time, &n);
  // Cleared first because a preset may leave its daylight flag negative, meaning "not given"; the
  // flag call at the end then skips it and Daylight stays off.
  daylight.set(time, 0);
  const LunaPreset& p = n >= 2 && n <= kLunaPresetCount ? kLunaPresets[n - 1] : kLunaPresets[0];
  // NaN marks a number the preset does not give, so the control keeps its value. Flags use a
  // negative value for the same purpose, as NaN has no integer form.
  auto number = [&](FloatControlQ7& w, double v) {
    if (!std::isnan(v)) w.set(time, v);
  };
  auto flag = [&](CheckboxControlQ7& w, int v) {
    if (v >= 0) w.set(time, v);
  };
  centre.set(time, p.centre_x, p.centre_y);
  number(moon_radius, p.moon_radius);
  number(dark, p.dark);
  number(phase, p.phase);
  number(phase_soft, p.phase_soft);
  number(phase_angle, p.phase_angle);
  flag(phase_black, p.phase_black);
  number(smooth, p.smooth);
  flag(do_glow, p.do_glow);
  number(glow_rad, p.glow_rad);
  number(glow_bright, p.glow_bright);
  flag(do_ring, p.do_ring);
  number(ring_rad, p.ring_rad);
  number(ring_size, p.ring_size);
  number(ring_bright, p.ring_bright);
  flag(split_ring, p.split_ring);
  if (p.ring_colour[0] >= 0) ring_colour.set(time, p.ring_colour[0], p.ring_colour[1], p.ring_colour[2], 0);
  flag(colour_moon, p.colour_moon);
  flag(bw_moon, p.bw_moon);
  flag(tint_moon, p.tint_moon);
  number(lift, p.lift);
  number(brightness, p.brightness);
  number(saturation, p.saturation);
  number(moon_red, p.moon_red);
  number(moon_green, p.moon_green);
  number(moon_blue, p.moon_blue);
  number(tint_red, p.tint_red);
  number(tint_green, p.tint_green);
  number(tint_blue, p.tint_blue);
  use_sky.set(time, 1);
  sky_colour.set(time, p.sky[0], p.sky[1], p.sky[2], 0);
  flag(daylight, p.daylight);
}

// ---------------------------------------------------------------- frame

bool Luna::build_moon_pyramid() {
  const int S = kMoonImageSize;
  RgbaImage* picture = new_rgba_image(S, S);
  if (!picture) return false;
  for (int y = 0; y < S; ++y) {
    // The bytes start with the top row while row 0 of the picture is the bottom one, so y = 0
    // reads stored row 599.
    const unsigned char* stored = moon_bytes + (size_t)(S - 1 - y) * S;
    RgbaPixel* row = picture->row(y);
    for (int x = 0; x < S; ++x) {
      const int b = stored[x];
      // Widens a byte to the 15-bit range: 255 becomes 32640, a little under the full 32767.
      row[x].set_grey((short)(b * 128));
      const float d = std::sqrt((float)((x - 300) * (x - 300) + (y - 300) * (y - 300)));
      // Fades the rim over three pixels for a smooth edge: at distance 295 or less f is 1, at
      // 296.5 it is 0.5, and from 298 on it is 0.
      float f = (298 - d) * 0.33333334f;
      f = f < 0 ? 0 : (f > 1 ? 1 : f);
      // Black bytes are fully transparent even inside the disc. The later stages take alpha 0 to
      // mean "no Moon here".
      row[x].a = (uint16_t)(int)((b != 0 ? 32767 : 0) * f + 0.5f);
    }
  }
  moon_pyramid = build_image_pyramid(picture, S, S);
  delete picture;
  return moon_pyramid != nullptr;
}

void Luna::process_frame() {
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  W_ = out->width;
  H_ = out->height;
  // Height of a circle relative to its width, in pixels. Vertical distances are multiplied by it
  // when placing and divided by it when measuring; a zero aspect_y falls back to square pixels.
  A_ = out->aspect_y != 0 ? out->pixel_aspect / out->aspect_y : 1;
  use_sky_ = use_sky.value;
  sky_[0] = sky_colour.r;
  sky_[1] = sky_colour.g;
  sky_[2] = sky_colour.b;
  // Held to 0..1 (NaN as 0): beyond them the mix would run past its weights.
  float blend_amount = (float)(blend.value * 0.01);
  if (!(blend_amount > 0)) blend_amount = 0;
  if (blend_amount > 1) blend_amount = 1;
  // Wrapped in a lambda so that an early return, for full blend or for lack of memory, still
  // reaches the alpha copy at the end.
  [&] {
    // Full blend shows the background alone, so no layer is allocated or drawn.
    if (blend_amount == 1.0f) {
      if (use_sky_)
        out->fill(sky_[0], sky_[1], sky_[2], 32767);
      else
        out->copy_rgb_from(in);
      return;
    }
    // The control gives the diameter as a share of the frame width: 0.4 at a width of 1920 is a
    // radius of 384 pixels.
    r_ = W_ * moon_radius.value * 0.5;
    cx_ = W_ * centre.x;
    cy_ = H_ * centre.y;
    // Turns an amount of darkening into the factor that remains: Dark 80 leaves 0.2 of the
    // brightness.
    dark_ = 1 - dark.value * 0.01;
    p_ = phase.value * 0.01;
    soft_ = r_ * phase_soft.value * 0.01;
    angle_ = phase_angle.value * kAngleFactor;
    // Both halves of the cycle use the same sweep of the terminator; p_ itself still tells
    // terminator_factor which side is dark.
    const double ph = p_ > 0.5 ? p_ - 0.5 : p_;
    // Position of the terminator as a share of the half-width of a row, from 1 at the right limb
    // to -1 at the left. Phase 0 gives 1, 25 gives about 0 (a straight line through the centre)
    // and 50 gives -1, so the whole disc is lit.
    C_ = std::cos(ph * 360 * kAngleFactor);
    const double glow_radius = W_ * glow_rad.value * 0.01;
    glow_gain_ = (float)(glow_bright.value * 0.1);
    ring_base_ = ring_rad.value * 0.5;
    ring_spread_ = ring_size.value * 0.01;
    const float ring_gain = (float)(ring_bright.value * 0.01);
    ring_rgb_[0] = ring_colour.r * 0.00003051851f;
    ring_rgb_[1] = ring_colour.g * 0.00003051851f;
    ring_rgb_[2] = ring_colour.b * 0.00003051851f;
    const double ks[7] = {0, 1, 0.6, 0.8, 0.05, 0.1, 0};
    // Radii in pixels, set out from the base by shares of the spread. With width 1920, RingRad
    // 0.45 and Ring Size 100, rho_[0] is 432, rho_[1] 864, rho_[2] 691.2, rho_[3] 777.6, rho_[4]
    // 453.6 and rho_[5] 475.2.
    for (int i = 0; i < 6; ++i) rho_[i] = (1 + ks[i] * ring_spread_) * ring_base_ * W_;
    bright_ = (float)(brightness.value * 0.01);
    // Percent of full scale: a Lift of 100 adds 32767.
    lift_ = (float)(lift.value * 327.67);
    sat_ = (float)(saturation.value * 0.01);
    mode_ = 0;
    if (colour_moon.value) mode_ = 1;
    if (bw_moon.value) mode_ = 2;
    if (tint_moon.value) mode_ = 3;
    // The tint and colour modes have separate gain controls but share gains_, so mode_ must be
    // settled first.
    if (mode_ == 3) {
      gains_[0] = (float)(tint_red.value * 0.01);
      gains_[1] = (float)(tint_green.value * 0.01);
      gains_[2] = (float)(tint_blue.value * 0.01);
    } else {
      gains_[0] = (float)(moon_red.value * 0.01);
      gains_[1] = (float)(moon_green.value * 0.01);
      gains_[2] = (float)(moon_blue.value * 0.01);
    }
    // A stage without its memory ends the frame: input A passes through.
    auto short_of = [&](const char* what) {
      // The early return skips the normal release at the end of the lambda, so the layer is freed
      // here. Deleting it while still null is harmless.
      delete work_;
      work_ = nullptr;
      pass_input_through(input[0], out,
                         std::string("Luna: not enough memory for ") + what + "; the input is passed through.");
    };
    // Runs until it first succeeds; after that all frames reuse the same pyramid.
    if (!moon_pyramid && !build_moon_pyramid()) return short_of("the moon picture");
    work_ = new_rgba_image(W_, H_);
    if (!work_) return short_of("the moon layer");
    run_rows(this, &Luna::place_rows, H_);
    // An upright terminator is worked out directly on the layer. A tilted one is drawn upright
    // into a mask, which is then read through a rotation; the mask must be complete by then,
    // because a rotated read can land in any of its rows.
    auto phase_pass = [&] {
      if (angle_ == 0) {
        run_rows(this, &Luna::phase_rows, H_);
        return true;
      }
      mask_ = new_rgba_image(W_, H_);
      if (!mask_) return false;
      run_rows(this, &Luna::mask_rows, H_);
      run_rows(this, &Luna::mask_apply_rows, H_);
      delete mask_;
      mask_ = nullptr;
      return true;
    };
    // With Phase Black off, the phase comes before colouring, so Lift also brightens the dark
    // side. With it on, the phase comes after, and with Dark at 100 the dark side stays black
    // whatever the lift.
    if (!phase_black.value && !phase_pass()) return short_of("the phase mask");
    // Skipped when all settings are neutral, since the pass would change nothing but still visit
    // each pixel.
    if (bright_ != 1 || lift_ != 0 || sat_ != 1 || gains_[0] != 1 || gains_[1] != 1 || gains_[2] != 1)
      run_rows(this, &Luna::colour_rows, H_);
    if (phase_black.value && !phase_pass()) return short_of("the phase mask");
    // Each blur returns 0 unless memory ran out on the way.
    if (smooth.value * 0.01 != 0 &&
        recursive_gaussian_blur(work_, blur_amount_bounded(smooth.value * (W_ / 20) * 0.01, W_, H_), nullptr, 2,
                                0) != 0)
      return short_of("the smoothing");
    // The glow needs a picture of its own, as the sharp layer is both the source of the blur and
    // what the result is added to. It is made from the shaded, coloured and smoothed Moon, so the
    // dark side glows less.
    if (glow_radius > 0 && glow_gain_ > 0 && do_glow.value) {
      std::unique_ptr<RgbaImage> glow(new_rgba_image(W_, H_));
      if (!glow || recursive_gaussian_blur(glow.get(), blur_amount_bounded(glow_radius, W_, H_), work_, 2, 1) != 0)
        return short_of("the glow");
      add_source_ = glow.get();
      add_gain_ = glow_gain_;
      run_rows(this, &Luna::glow_add_rows, H_);
      add_source_ = nullptr;
    }
    // Comes after the smoothing and the glow, so the ring is neither blurred nor a source of glow.
    if (ring_base_ > 0 && ring_gain > 0 && ring_spread_ > 0 && do_ring.value) {
      ring_ = new_rgba_image(W_, H_);
      if (!ring_) return short_of("the ring");
      run_rows(this, &Luna::ring_rows, H_);
      // glow_add_rows takes its source and gain from these two fields, so they must be set before
      // each run.
      add_source_ = ring_;
      add_gain_ = ring_gain;
      run_rows(this, &Luna::glow_add_rows, H_);
      add_source_ = nullptr;
      delete ring_;
      ring_ = nullptr;
    }
    run_rows(this, &Luna::composite_rows, H_);
    delete work_;
    work_ = nullptr;
    // Fades the finished picture back towards the background it was laid on. The sky colour is
    // passed as two packed integers with two 16-bit channels in each, the last being full alpha.
    if (blend_amount > 0) {
      if (use_sky_)
        out->mix_colour(blend_amount, sky_[0] | sky_[1] << 16, sky_[2] | 32767 << 16);
      else
        out->mix(blend_amount, in);
    }
  }();
  // Reached on every path, so the output alpha comes from the input and not from the Moon.
  out->copy_alpha_from(in);
}

void Luna::place_rows(int first, int last) {
  // Output pixels per picture pixel: a radius of 384 gives 768 / 600 = 1.28 across. Dividing by it
  // turns output offsets into picture coordinates.
  const float sx = (float)(r_ * 2) * kPicturePixel, sy = (float)(A_ * r_ * 2) * kPicturePixel;
  const double left = cx_ - r_, right = cx_ + r_, bottom = cy_ - A_ * r_, top = cy_ + A_ * r_;
  for (int y = first; y <= last; ++y) {
    // Returning early leaves the rest of the range as it was. process_frame carries on through its
    // remaining stages, so the buffers are still freed.
    if (check_abort()) return;
    RgbaPixel* row = work_->row(y);
    // The strict comparisons leave nothing inside when the radius is 0, so the divisions by sx and
    // sy below are not reached.
    const bool row_in = bottom < y && y < top;
    const float dy = (float)(y - bottom);
    for (int x = 0; x < W_; ++x) {
      if (!row_in || !(left < x && x < right)) {
        // Pixels outside the box are cleared explicitly, because later passes rely on alpha 0 to
        // skip them.
        row[x] = RgbaPixel{0, 0, 0, 0};
        continue;
      }
      const float dx = (float)(x - left);
      // Samples the whole footprint of the output pixel, half a pixel to each side, so a small
      // Moon averages the picture instead of skipping detail. With sx 1.28, an offset of 128
      // covers picture columns 99.6 to 100.4.
      sample_pyramid_area(&row[x], moon_pyramid, (dx - 0.5f) / sx, (dy - 0.5f) / sy, (dx + 0.5f) / sx,
                          (dy + 0.5f) / sy, 0);
    }
  }
}

namespace {

// The factor of a pixel at column x on a row whose terminator is at xt:
// dark on the dark side, a ramp over the soft band on the lit side, else 1.
inline double terminator_factor(double x, double xt, double p, double soft, double dark) {
  if ((p > 0.5 && x > xt) || (p <= 0.5 && x < xt)) return dark;
  if (soft != 0) {
    // The ramp meets the dark side without a step and reaches 1 at the far end of the band. With
    // dark 0.2, soft 20 and x five pixels past xt, the factor is 0.2 + 0.25 * 0.8 = 0.4.
    if (p <= 0.5 && x < xt + soft) return dark + (x - xt) / soft * (1 - dark);
    if (p > 0.5 && x > xt - soft) return dark + (xt - x) / soft * (1 - dark);
  }
  return 1;
}

}  // namespace

// Shades the layer in place for an upright terminator, one crossing point per row. Alpha is left
// alone, so the dark side still covers what lies behind it.
void Luna::phase_rows(int first, int last) {
  const double left = cx_ - r_, right = cx_ + r_, bottom = cy_ - A_ * r_, top = cy_ + A_ * r_;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    if (!(bottom < y && y < top)) continue;
    // v is the row's height above or below the centre with the aspect taken out, and s is half the
    // width of the disc there. The row test above keeps the root's argument from going negative.
    const double v = (cy_ - y) / A_, s = std::sqrt(r_ * r_ - v * v);
    // The sine equals s / r_, so the terminator lies at C_ times the half-width, which traces half
    // an ellipse. With radius 100, v 60 and phase 40, s is 80 and xt is about 64.7 left of the
    // centre.
    const double xt = cx_ + C_ * r_ * std::sin(std::atan2(s, v));
    RgbaPixel* row = work_->row(y);
    for (int x = 0; x < W_; ++x) {
      if (!(left < x && x < right) || row[x].a == 0) continue;
      const double f = terminator_factor(x, xt, p_, soft_, dark_);
      if (f == 1) continue;
      row[x].r = (uint16_t)saturate_int(row[x].r * f, 0, 65535);
      row[x].g = (uint16_t)saturate_int(row[x].g * f, 0, 65535);
      row[x].b = (uint16_t)saturate_int(row[x].b * f, 0, 65535);
    }
  }
}

// Draws the upright terminator around the middle of the frame, not around the Moon's centre, and
// without aspect correction, which mask_apply_rows handles. Only alpha is written, with 32767
// standing for a factor of 1.
void Luna::mask_rows(int first, int last) {
  const int hx = W_ / 2, hy = H_ / 2;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    RgbaPixel* row = mask_->row(y);
    for (int x = 0; x < W_; ++x) row[x].a = 32767;
    const double dy = hy - y;
    // The first test also protects the square root below from a negative argument.
    if (r_ * r_ < dy * dy || !(hy - r_ - 1 < y && y < hy + r_ + 1)) continue;
    const double s = std::sqrt(r_ * r_ - dy * dy);
    const double xt = hx + C_ * r_ * std::sin(std::atan2(s, dy));
    for (int x = 0; x < W_; ++x) {
      if (!(hx - r_ - 2 < x && x < hx + r_ + 1)) continue;
      const double f = terminator_factor(x, xt, p_, soft_, dark_);
      if (f != 1) row[x].a = (uint16_t)saturate_int(f * 32767, 0, 65535);
    }
  }
}

// For each Moon pixel, finds the mask point at the same distance from the centre but turned by the
// phase angle, and scales the colour by it.
void Luna::mask_apply_rows(int first, int last) {
  const int hx = W_ / 2, hy = H_ / 2;
  const double left = cx_ - r_ - 2, right = cx_ + r_ + 1, bottom = cy_ - A_ * r_ - 1, top = cy_ + A_ * r_ + 1;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    if (!(bottom < y && y < top)) continue;
    RgbaPixel* row = work_->row(y);
    // Taking out the aspect makes the disc round before it is turned; otherwise a tilted
    // terminator would be skewed on non-square pixels.
    const double Y = (cy_ - y) / A_;
    for (int x = 0; x < W_; ++x) {
      if (!(left < x && x < right) || row[x].a == 0) continue;
      const double X = cx_ - x, d = std::sqrt(X * X + Y * Y);
      // With angle 0, a pixel 10 to the right of the Moon's centre reads the mask 10 to the right
      // of its middle; with 90 degrees it reads 10 rows from the middle in the centre column. The
      // vertical direction comes out mirrored, which does not matter because the mask is the same
      // above and below its middle.
      const double t = std::atan2(X, Y) - 1.570796327 + angle_;
      const double u = hx - d * std::cos(t), v = hy - d * std::sin(t);
      // Keeps the truncated coordinates inside the mask; a pixel whose point falls outside is left
      // as it is.
      if (!(u >= 0 && u <= W_ - 1 && v >= 0 && v <= H_ - 1)) continue;
      const int m = mask_->at((int)u, (int)v).a;
      // The shift divides by 32768, so even a full mask value takes one step off: 32767 becomes
      // 32766.
      row[x].r = (uint16_t)((row[x].r * m) >> 15);
      row[x].g = (uint16_t)((row[x].g * m) >> 15);
      row[x].b = (uint16_t)((row[x].b * m) >> 15);
    }
  }
}

// Recolours the layer according to mode_; with no mode chosen the pixels stay as they are. Results
// are clamped after each step, so brightness and lift can saturate a channel before the gain acts
// on it.
void Luna::colour_rows(int first, int last) {
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    RgbaPixel* row = work_->row(y);
    for (int x = 0; x < W_; ++x) {
      RgbaPixel& p = row[x];
      // Without this, Lift would put colour into the empty area around the Moon.
      if (p.a == 0) continue;
      // Walks r, g and b as an array, which relies on them lying next to each other in that order
      // in RgbaPixel.
      uint16_t* c = &p.r;
      switch (mode_) {
        case 1: {
          int c2[3];
          for (int i = 0; i < 3; ++i) {
            const int c1 = clamp15f((float)c[i] * bright_ + lift_);
            c2[i] = clamp15f((float)c1 * gains_[i]);
          }
          if (sat_ != 1) {
            // Saturation needs all three finished channels at once, so they go through a copy and
            // are converted to HSV and back.
            RgbaPixel q = p;
            q.r = (uint16_t)c2[0];
            q.g = (uint16_t)c2[1];
            q.b = (uint16_t)c2[2];
            short h, s, v;
            q.to_hsv(h, s, v);
            p.from_hsv(h, clamp15f((float)s * sat_), v);
          } else {
            for (int i = 0; i < 3; ++i) c[i] = (uint16_t)c2[i];
          }
          break;
        }
        case 2: {
          // Red can stand for all three channels because the Moon picture is grey and the phase
          // scales them alike.
          const int v = clamp15f((float)p.r * bright_ + lift_);
          p.r = p.g = p.b = (uint16_t)v;
          break;
        }
        case 3:
          for (int i = 0; i < 3; ++i) {
            const int c1 = clamp15f((float)c[i] * bright_ + lift_);
            // Here the gain is an offset, not a factor: 1.15 adds about 4915 to the channel
            // whatever its brightness, so dark areas take on the tint too.
            c[i] = (uint16_t)clamp15f((gains_[i] - 1) * 32767 + (float)c1);
          }
          break;
        default: break;
      }
    }
  }
}

// Adds the glow or the ring to the layer, whichever add_source_ points to. The alpha of the source
// is not used.
void Luna::glow_add_rows(int first, int last) {
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    RgbaPixel* row = work_->row(y);
    const RgbaPixel* g = add_source_->row(y);
    for (int x = 0; x < W_; ++x) {
      const int gr = clamp15f(g[x].r * add_gain_), gg = clamp15f(g[x].g * add_gain_),
                gb = clamp15f(g[x].b * add_gain_);
      row[x].r = (uint16_t)clamp15(row[x].r + gr);
      row[x].g = (uint16_t)clamp15(row[x].g + gg);
      row[x].b = (uint16_t)clamp15(row[x].b + gb);
      // Alpha grows by a weighted brightness of the added light, with weights that sum to 16, so
      // 1600 in all three channels adds 1600. Without this, light beyond the disc would keep alpha
      // 0 and vanish in composite_rows.
      row[x].a = (uint16_t)clamp15(row[x].a + ((5 * gr + 8 * gg + 3 * gb) >> 4));
    }
  }
}

// Draws the halo into its own layer, writing all pixels, so nothing has to be cleared beforehand.
// Distances are corrected for aspect as in the phase passes, which keeps the ring the same shape
// as the Moon.
void Luna::ring_rows(int first, int last) {
  const bool split = split_ring.value;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    RgbaPixel* row = ring_->row(y);
    const double dy = (cy_ - y) / A_;
    for (int x = 0; x < W_; ++x) {
      const double dx = cx_ - x, d = std::sqrt(dx * dx + dy * dy);
      float w[3];
      if (split) {
        // A pair of radii per channel spreads the ring into colours; the plain ring uses one pair
        // for all three.
        w[0] = smooth_pulse(d, rho_[2], rho_[0]);
        w[1] = smooth_pulse(d, rho_[3], rho_[4]);
        w[2] = smooth_pulse(d, rho_[1], rho_[5]);
      } else {
        w[0] = w[1] = w[2] = smooth_pulse(d, rho_[1], rho_[0]);
      }
      row[x].r = (uint16_t)clamp15f(w[0] * 32767 * ring_rgb_[0]);
      row[x].g = (uint16_t)clamp15f(w[1] * 32767 * ring_rgb_[1]);
      row[x].b = (uint16_t)clamp15f(w[2] * 32767 * ring_rgb_[2]);
      row[x].a = 32767;
    }
  }
}

void Luna::composite_rows(int first, int last) {
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  const bool day = daylight.value;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const RgbaPixel* w = work_->row(y);
    const RgbaPixel* b = in->row(y);
    RgbaPixel* o = out->row(y);
    for (int x = 0; x < W_; ++x) {
      const int a = w[x].a;
      // The background is chosen per pixel; over a sky colour it counts as having no alpha of its
      // own.
      const int bg[4] = {use_sky_ ? sky_[0] : b[x].r, use_sky_ ? sky_[1] : b[x].g, use_sky_ ? sky_[2] : b[x].b,
                         use_sky_ ? 0 : b[x].a};
      const uint16_t* wc = &w[x].r;
      uint16_t* oc = &o[x].r;
      // Daylight adds the Moon's light to the background, so a black, opaque Moon pixel over 12000
      // gives 12000, the sky showing through the dark side. Otherwise the Moon covers what is
      // behind it and the same pixel gives 0.
      for (int c = 0; c < 3; ++c)
        oc[c] = (uint16_t)clamp15(day ? ((wc[c] * a) >> 15) + bg[c] : (wc[c] * a + (32767 - a) * bg[c]) >> 15);
      o[x].a = (uint16_t)clamp15(a + bg[3]);
    }
  }
}

// ---------------------------------------------------------------- overlay

void Luna::draw() {
  draw_crosshair_at(this, centre_handle, centre);
  const float k = overlay_aspect() > 0 ? overlay_aspect() : 1;
  // Both circles are centred on the Moon and take their size as a share of the width; k stretches
  // the vertical size so that they look round on screen.
  auto ring = [&](CircleOverlayQ7& h, double size, int dashed) {
    h.x = (float)centre.x;
    h.y = (float)centre.y;
    h.size_x = (float)size;
    h.size_y = (float)size * k;
    h.angle = 0;
    h.circle = 1;
    h.dashed = dashed;
    draw_circle(&h);
  };
  if (moon_handle.shown) ring(moon_handle, moon_radius.value, 0);
  // The ring circle is left out while the ring is switched off, even if its handle is shown.
  if (ring_handle.shown && do_ring.value) ring(ring_handle, ring_rad.value, 1);
}

void Luna::mouse(int action, float x, float y) {
  centre_handle.mouse(action, x, y);
  moon_handle.mouse(action, x, y);
  ring_handle.mouse(action, x, y);
}

// ---------------------------------------------------------------- node

namespace {

// Valid only for effects that are really a Luna, since static_cast does not check.
Luna* luna(PluginQ7* e) { return static_cast<Luna*>(e); }

// Ties each control member to its panel entry and, where needed, to the rule that runs when it
// changes. The names in the Demos list must stay in the order of kLunaPresets, because
// apply_preset looks presets up by position alone.
std::vector<ControlSpec> luna_controls() {
  using I = LunaInfo;
  return {
      option<&I::demos>("Demos: %s",
                        "Warm Cresent,Dark Full,Bright Full,Large Cresent,Harvest1,Harvest2,Full,Golden,Thin Cresent,"
                        "Angled Cresent,Full,Small Cresent,Hint of a Moon",
                        0, 0, 21)
          .on_change(run_rule<&Luna::apply_preset>)
          .forward_never(),
      position<&I::centre>("Centre_X", "Centre_Y", 0.5, 0.5, -2.5, 3.5, 0.001, 0, 0),
      checkbox<&I::use_sky>("Use Sky Colo", true, 0, 7).on_change(run_rule<&Luna::update_sky_enables>),
      colour<&I::sky_colour>("Sky Colour", 0.389639, 0.389639, 0.542229, 1.08448, 0, 8),
      numeric<&I::moon_radius>("Moon Radius", 0.4, 0, 10, 0.01, 0, 2),
      numeric<&I::dark>("Dark", 80, 0, 100, 0.01, 0, 3),
      numeric<&I::phase>("Phase", 40, 0, 100, 0.01, 1, 0),
      numeric<&I::phase_soft>("Phase Soft", 20, 0, 100, 0.01, 1, 1),
      numeric<&I::phase_angle>("Phase Angle", 0, 0, 359, 1, 1, 2),
      checkbox<&I::phase_black>("Phase Black", false, 1, 3),
      text<&I::date_format>("Date Format ", " dd/mm/yyyy/hh/mm", 1, 5).forward_never(),
      text<&I::date>("Date:dd/mm/y", " 19/03/1972/06/00", 1, 6).on_change(run_rule<&Luna::set_phase_from_date>).forward_never(),
      text<&I::date_spare>("Date:dd/mm/y", " 19/03/1972/06/00", 0, 6).disabled().forward_never(),
      button<&I::set_date>("Set Date", 0, 0).disabled().forward_never(),
      numeric<&I::smooth>("Smooth", 0, 0, 100, 0.01, 0, 4),
      checkbox<&I::do_glow>("Do Glow", true, 2, 0).on_change(run_rule<&Luna::update_glow_enables>),
      numeric<&I::glow_rad>("Glow Rad", 50, 0, 100, 0.01, 2, 1),
      numeric<&I::glow_bright>("Glow Bright", 20, 0, 200, 0.01, 2, 2),
      checkbox<&I::do_ring>("Do Ring", true, 1, 7).on_change(run_rule<&Luna::update_ring_enables>),
      numeric<&I::ring_rad>("RingRad", 0.45, 0, 1, 0.01, 2, 9),
      numeric<&I::ring_size>("Ring Size", 100, 0, 500, 0.01, 2, 10),
      numeric<&I::ring_bright>("Ring Bright", 20, 0, 200, 0.01, 2, 11),
      checkbox<&I::split_ring>("Split Ring", false, 2, 12),
      colour<&I::ring_colour>("Ring Colour", 1, 1, 1, 1, 1, 8),
      checkbox<&I::colour_moon>("Colour Moon", true, 2, 15).on_change(run_rule<&Luna::update_colour_mode_enables>),
      checkbox<&I::bw_moon>("BW Moon", false, 0, 15).on_change(run_rule<&Luna::update_colour_mode_enables>),
      checkbox<&I::tint_moon>("Tint Moon", false, 1, 15).on_change(run_rule<&Luna::update_colour_mode_enables>),
      numeric<&I::lift>("Lift", 0, -100, 100, 0.01, 0, 14),
      numeric<&I::brightness>("Brightness", 100, 0, 500, 0.01, 1, 14),
      numeric<&I::blend>("Blend", 0, 0, 100, 0.01, 3, 0).disabled(),
      colour<&I::moon_colour>("Moon Colour", 1, 1, 1, 1, 2, 20).disabled(),
      numeric<&I::moon_red>("Moon Red", 100, 0, 200, 0.01, 2, 16),
      numeric<&I::moon_green>("Moon Green", 100, 0, 200, 0.01, 2, 17),
      numeric<&I::moon_blue>("Moon Blue", 100, 0, 200, 0.01, 2, 18),
      numeric<&I::saturation>("Saturation", 100, 0, 200, 0.01, 2, 19),
      numeric<&I::tint_red>("Tint Red", 115, 0, 200, 0.01, 1, 16),
      numeric<&I::tint_green>("Tint Green", 105, 0, 200, 0.01, 1, 17),
      numeric<&I::tint_blue>("Tint Blue", 100, 0, 200, 0.01, 1, 18),
      checkbox<&I::daylight>("Daylight", false, 1, 4),
      label("Moon I", 4, 0),
      label("Moon II", 4, 7),
      label("Colour", 4, 14),
      label("Presets", 4, 21),
  };
}

// Connects the on-screen handles to the controls they edit. They hold pointers into the effect
// itself, and all three share one handle_grabbed.
void luna_bind(NodeQ7*, PluginQ7* effect) {
  Luna* e = luna(effect);
  e->centre_handle.bind(e, &e->handle_grabbed, &e->centre);
  // The same control is passed twice because the circle has one radius for both directions, as in
  // draw.
  e->moon_handle.bind(e, &e->handle_grabbed, &e->moon_radius, &e->moon_radius);
  e->ring_handle.bind(e, &e->handle_grabbed, &e->ring_rad, &e->ring_rad);
  paint_handle(e->centre_handle, 0xffff, 0xffff, 0xffff);
  paint_handle(e->moon_handle, 0xffff, 0xffff, 0);
  paint_handle(e->ring_handle, 0xffff, 0xffff, 0xffff);
}

}  // namespace

ZEPHRONS_EFFECT(Luna, LunaInfo, "1BA9A7FA-213B-456e-9D6F-CC4D378700D1", 1, luna_controls, luna_bind)
