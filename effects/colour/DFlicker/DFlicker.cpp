/*
 * Evens out brightness by measuring a region and then shifting pixels by the gap between its mean
 * and a target. In process_frame the region, the targets and a plain copy of the picture come
 * first, then measure_region fills the means and the count, and only then does correct_rows run in
 * parallel on those members. The sample button merely raises an atomic flag, which the next frame
 * takes down. The overlay code converts between the region's units and those of the viewer.
 */
#include "DFlicker.h"

#include <algorithm>
#include <cmath>

#include "common/colour_samples.h"
#include "framework/enable_rules.h"

void DFlicker::update_invert_enables() { enable_while_checked(use_matte, {&invert}); }

void DFlicker::update_saturation_enables() {
  int v = 0;
  // v starts at 0 and must become 1 to enable the control, so a read that leaves it untouched
  // keeps Saturation disabled.
  use_saturation.get_at(-1, &v);
  saturation.set_disabled(v != 1);
}

void DFlicker::update_height_enables() { region_height.set_disabled(on_at(match_scales)); }

void DFlicker::prepare_frame() {
  update_invert_enables();
  update_height_enables();
  update_saturation_enables();
}

DFlicker::Region DFlicker::region(int W, int H, double cx_fraction, double cy_fraction, double width, double height,
                                  bool square) {
  const double cx = std::trunc(cx_fraction * W), cy = std::trunc(cy_fraction * H);
  // Both half sizes scale with W, so equal width and height fractions give a square in pixels.
  const double hw = width * W * 0.5, hh = square ? hw : height * W * 0.5;
  // For 1920 x 1080 with centre 0.5 and size 0.8, both half sizes are 768. Columns become 192 to
  // 1728, and rows -228 to 1308 are cut below to 0 to 1080.
  Region r = {(int)(cx - hw), (int)(cx + hw), (int)(cy - hh), (int)(cy + hh)};
  if (r.x0 > r.x1) std::swap(r.x0, r.x1);
  if (r.y0 > r.y1) std::swap(r.y0, r.y1);
  // A region wholly outside the frame ends up with its first bound at or past its second. The
  // measuring loops then do nothing and the count stays 0.
  r.x0 = std::max(r.x0, 0);
  r.x1 = std::min(r.x1, W);
  r.y0 = std::max(r.y0, 0);
  r.y1 = std::min(r.y1, H);
  return r;
}

void DFlicker::process_frame() {
  for (FloatControlQ7* c : {&luminance, &saturation, (FloatControlQ7*)&region_width, (FloatControlQ7*)&region_height,
                            &trim_low, &trim_high})
    keep_in_range(*c);
  keep_in_range(centre);
  RgbaImage* out = output.image;
  const int W = out->width, H = out->height;
  region_ = region(W, H, centre.x, centre.y, region_width.value, region_height.value, match_scales.value);
  // The factor 327.67 takes a percentage to the 0..32767 scale, so 30 becomes about 9830.
  target_value_ = (float)(luminance.value * 327.67);
  target_saturation_ = (float)(saturation.value * 327.67);
  // The copy has to come before the correction, because correct_rows skips pixels that the matte
  // excludes and runs not at all when nothing was measured.
  out->copy_rgb_from(input[0].image);
  measure_region();
  // With no pixel to measure there is nothing to correct towards, and the
  // button takes nothing.
  if (sample_requested.exchange(0) && counted > 0) {
    luminance.set(time, mean_value * (1.0f / 32767.0f) * 100);
    if (use_saturation.value) saturation.set(time, mean_saturation * (1.0f / 32767.0f) * 100);
    // The targets were worked out before the measurement, so they are replaced here too. The
    // difference is then 0 and the sampled frame itself is not shifted.
    target_value_ = mean_value;
    target_saturation_ = mean_saturation;
  }
  if (counted > 0) run_rows(this, &DFlicker::correct_rows, H);
  out->copy_alpha_from(input[0].image);
}

// Runs on the calling thread, so the sums need no locking and are final before the correction
// begins.
void DFlicker::measure_region() {
  const RgbaImage* a = input[0].image;
  const RgbaImage* matte = input[1].image;
  const int tl = (int)(trim_low.value * 327.67), th = (int)(trim_high.value * 327.67);
  const bool eval = eval_matte.value, inverted = invert.value;
  float value_sum = 0, saturation_sum = 0;
  long long count = 0;
  for (int y = region_.y0; y < region_.y1; ++y) {
    const RgbaPixel* s = a->row(y);
    const RgbaPixel* m = matte->row(y);
    for (int x = region_.x0; x < region_.x1; ++x) {
      // Here the matte only decides whether a pixel counts; a faint matte value weighs as much as
      // a full one, unlike in correct_rows.
      if (eval && (inverted ? 32767 - m[x].r : m[x].r) <= 0) continue;
      short h, sa, v;
      s[x].to_hsv(h, sa, v);
      // Both limits are exclusive, so even at 0 and 100 pure black and full-scale pixels stay out
      // of the mean.
      if (tl < v && v < th) {
        value_sum += v;
        saturation_sum += sa;
        ++count;
      }
    }
  }
  counted = count;
  // With no pixels the means keep their earlier values, so counted must be checked before they are
  // used.
  if (count > 0) {
    mean_value = (1.0f / (float)count) * value_sum;
    mean_saturation = (1.0f / (float)count) * saturation_sum;
  }
}

void DFlicker::correct_rows(int first, int last) {
  const RgbaImage* a = input[0].image;
  const RgbaImage* matte = input[1].image;
  RgbaImage* out = output.image;
  const int w = out->width;
  // With a mean of 11830 and a target of 9830, dv is 2000: a full-weight pixel loses 2000 of its
  // value, and one under a half-strength matte about 1000.
  const float dv = mean_value - target_value_, ds = mean_saturation - target_saturation_;
  const bool weighted = use_matte.value, inverted = invert.value, with_saturation = use_saturation.value;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const RgbaPixel* s = a->row(y);
    const RgbaPixel* m = matte->row(y);
    RgbaPixel* d = out->row(y);
    for (int x = 0; x < w; ++x) {
      float weight = 1;
      if (weighted) {
        const int mv = inverted ? 32767 - m[x].r : m[x].r;
        if (mv <= 0) continue;
        weight = (float)mv * (1.0f / 32767.0f);
      }
      short h, sa, v;
      s[x].to_hsv(h, sa, v);
      const int v2 = trunc15((float)v - dv * weight);
      // Without Use Saturation the pixel's own saturation goes back in; hue is kept in either
      // case.
      const int s2 = with_saturation ? trunc15((float)sa - ds * weight) : sa;
      d[x].from_hsv(h, s2, v2);
    }
  }
}

// ---------------------------------------------------------------- handles

void DFlickerRegionOverlayQ7::place(double cx, double cy, double width_fraction, double height_fraction,
                                    bool square_box, int w, int h) {
  x = (float)cx;
  y = (float)cy;
  angle = 0;
  square = 0;
  square_region = square_box;
  // A viewer with no size yet would give a ratio of 0 or a division by zero, so 1 stands in.
  height_per_width = w > 0 && h > 0 ? (float)h / (float)w : 1.0f;
  box_width = (float)width_fraction;
  // The box is drawn in fractions of the viewer height, so the width-based height is divided by
  // the ratio. In 1920 x 1080, 0.8 / 0.5625 is about 1.42 viewer heights, or 1536 pixels.
  box_height = (float)((square_box ? width_fraction : height_fraction) / height_per_width);
}

void DFlickerRegionOverlayQ7::apply(int action, float x, float y) {
  if (action != MOUSE_DRAG && action != MOUSE_RELEASE) {
    RectangleOverlayQ7::apply(action, x, y);
    return;
  }
  const int held = active_handle;
  if (square_region) {
    if (held == 3) return;        // no height of its own
    if (held == 1) active_handle = 2;  // the corner moves the width only
  }
  const float shown = box_height;
  // For the length of the base call the height is put into the control's unit, a fraction of the
  // width. Afterwards the drawing unit and the handle really held are restored, so a corner drag
  // does not turn into a width drag.
  box_height = shown * height_per_width;
  RectangleOverlayQ7::apply(action, x, y);
  box_height = shown;
  active_handle = held;
}

void DFlicker::draw() {
  if (centre_handle.shown) {
    centre_handle.x = (float)centre.x;
    centre_handle.y = (float)centre.y;
    draw_crosshair(&centre_handle);
  }
  if (region_handle.shown) {
    // The box is placed again on every draw, so it follows the controls and the viewer size.
    region_handle.place(centre.x, centre.y, region_width.value, region_height.value, match_scales.value, width, height);
    draw_rectangle(&region_handle);
  }
}

void DFlicker::mouse(int action, float x, float y) {
  region_handle.mouse(action, x, y);
  centre_handle.mouse(action, x, y);
}

// ---------------------------------------------------------------- node

namespace {

// Three checkboxes rerun the enable rules that prepare_frame also calls, so the greying follows a
// click as well as a new frame.
std::vector<ControlSpec> dflicker_controls() {
  using I = DFlickerInfo;
  return {
      button<&I::current_value>("Current Valu", 0, 0).on_change(run_rule<&DFlicker::request_sample>).forward_never(),
      numeric<&I::luminance>("Luminance", 30, 0, 100, 0.01, 0, 1),
      checkbox<&I::use_saturation>("Use Saturati", false, 0, 2).on_change(run_rule<&DFlicker::update_saturation_enables>),
      numeric<&I::saturation>("Saturation", 30, 0, 100, 0.01, 0, 3),
      checkbox<&I::eval_matte>("Eval Matte", false, 0, 4),
      checkbox<&I::match_scales>("Match Scales", false, 1, 0).on_change(run_rule<&DFlicker::update_height_enables>),
      position<&I::centre>("Centre_X", "Centre_Y", 0.5, 0.5, -1, 2, 0.001, 1, 1),
      numeric<&I::region_width>("Width", 0.8, 0.01, 5, 0.005, 1, 3),
      numeric<&I::region_height>("Height", 0.8, 0.01, 5, 0.005, 1, 4),
      numeric<&I::trim_low>("Trim Low", 0, 0, 100, 0.01, 2, 0),
      numeric<&I::trim_high>("Trim High", 100, 0, 100, 0.01, 2, 1),
      checkbox<&I::use_matte>("Use Matte", false, 2, 4).on_change(run_rule<&DFlicker::update_invert_enables>),
      checkbox<&I::invert>("Invert", false, 2, 5),
      label("DFlicker", 4, 0),
  };
}

void dflicker_bind(NodeQ7*, PluginQ7* effect) {
  DFlicker* e = static_cast<DFlicker*>(effect);
  e->centre_handle.bind(e, &e->handle_grabbed, &e->centre);
  // Width comes before height, in the order the rectangle's two size controls are bound.
  e->region_handle.bind(e, &e->handle_grabbed, &e->region_width, &e->region_height);
}

}  // namespace

ZEPHRONS_EFFECT(DFlicker, DFlickerInfo, "469090F2-BE6C-4c23-AD73-7742DF86400B", 2, dflicker_controls, dflicker_bind)
