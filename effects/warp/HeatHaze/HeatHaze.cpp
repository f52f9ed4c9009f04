/*
 * Builds a drifting noise field and uses it as heat, either shown as a grey map or applied to the
 * picture. heat_rows has to finish before the field is used: smooth_rows turns heat into the size
 * of a blur footprint, while scatter_pixels turns it into a distance that each pixel is moved.
 * Temporary buffers are members, so the row passes can share them, and free_frame releases them.
 * The panel functions grey out controls that the heat map ignores and load preset values.
 */
#include "HeatHaze.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "common/capped_area_sample.h"

namespace {

// These match the positions in the Display list, counted from 1.
enum { kHeatMap = 1, kResult = 2 };

}  // namespace

HeatHaze::~HeatHaze() { free_frame(); }

// Clearing the pointers lets this run again, as it does when the destructor follows a finished
// frame.
void HeatHaze::free_frame() {
  std::free(field_);
  field_ = nullptr;
  delete map_image_;
  map_image_ = nullptr;
  free_image_pyramid(pyramid_);
  pyramid_ = nullptr;
}

// ---------------------------------------------------------------- panel

void HeatHaze::update_display_enables() {
  // Result is assumed unless get_at writes another value.
  int shown = kResult;
  display.get_at(-1.0, &shown);
  const bool map = shown == kHeatMap;
  // These four act after the heat field is made, so they have no effect on the map.
  trim.set_disabled(map);
  flutter_x.set_disabled(map);
  flutter_y.set_disabled(map);
  smoothly.set_disabled(map);
}

void HeatHaze::prepare_frame() { update_display_enables(); }

void HeatHaze::load_demo() {
  struct Demo {
    double octaves, contrast, detail_x, detail_y, density, rate_x, rate_y, rate_z;
    int smoothly;
    double flutter_x, flutter_y;
  };
  // Rows follow the order of the Demos list and columns the order of the struct's fields; both
  // must be kept in step when a preset is added.
  static const Demo kDemos[6] = {
      {2, 60, 124, 20, 60, 2, 12, 30, 0, 10, 30},     // Warm 1
      {2, 0, 124, 20, 100, 0, 20, 40, 0, 30, 45},     // Hot 1
      {2, 50, 26, 10, 85, 0, 20, 67, 1, 20, 20},      // Smooth 1
      {2, 60, 64, 60, 120, 12, 2, 28, 0, 10, 20},     // Warm 2
      {5, 30, 20, 60, 80, -20, 4, 30, 0, 30, 30},     // Hot 2
      {2, 40, 15, 30, 80, -20, 8, 53, 1, 80, 30},     // Smooth 2
  };
  // A value outside 2 to 6 selects the first preset, which keeps the table index in range.
  const int entry = demos.value >= 2 && demos.value <= 6 ? demos.value : 1;
  const Demo& d = kDemos[entry - 1];
  const double t = time;
  // A preset also switches to Result, where its flutter settings can be seen. Seed, Trim and Use
  // Matte keep their values.
  display.set(t, kResult);
  octaves.set(t, d.octaves);
  contrast.set(t, d.contrast);
  detail_x.set(t, d.detail_x);
  detail_y.set(t, d.detail_y);
  density.set(t, d.density);
  rate_x.set(t, d.rate_x);
  rate_y.set(t, d.rate_y);
  rate_z.set(t, d.rate_z);
  smoothly.set(t, d.smoothly);
  flutter_x.set(t, d.flutter_x);
  flutter_y.set(t, d.flutter_y);
  // Display was set above, so the greyed controls have to be brought in line with it.
  update_display_enables();
}

// ---------------------------------------------------------------- frame

void HeatHaze::process_frame() {
  const RgbaImage* a = input[0].image;
  RgbaImage* out = output.image;
  const int W = a->width, H = a->height;
  const float t = (float)time;
  // The output carries the host's pixel aspect; the inputs are always square.
  step_x_ = (float)detail_x.value / (float)W * (float)out->pixel_aspect;
  step_y_ = (float)detail_y.value / (float)H;
  // Heat is gain_ * (offset_ + noise). Density 50 and Contrast 20 turn a noise value of 0.4 into
  // 0.5 * (0.2 + 0.4) = 0.3.
  gain_ = (float)density.value * 0.01f;
  offset_ = (float)contrast.value * 0.01f;
  limit_ = (float)octaves.value + 0.05f;
  // Dividing by the step cancels the multiplication in heat_rows, so the drift in noise space does
  // not depend on the detail setting. Rate X 2 at time 50 moves the noise coordinate by -1.
  drift_x_ = (float)rate_x.value * -0.01f / step_x_ * t;
  drift_y_ = (float)rate_y.value * -0.01f / step_y_ * t;
  // Time also moves the third noise coordinate, so the pattern changes shape as well as sliding.
  depth_ = (float)rate_z.value * t * 0.001f + 0.5f;
  // Noise scales of 0 (below the panel's range) would give no noise
  // coordinates at all: such a field is flat instead.
  float* noise_terms[] = {&step_x_, &step_y_, &drift_x_, &drift_y_, &depth_};
  for (float* v : noise_terms)
    if (!std::isfinite(*v)) *v = 0;
  // Flutter follows the frame size, which keeps its relative strength at other resolutions.
  // Flutter X 20 at width 720 gives 4 pixels for a heat of 1.
  amount_x_ = (float)flutter_x.value * 0.2f * (float)W * (1.0f / 720);
  amount_y_ = (float)flutter_y.value * 0.2f * (float)H * (1.0f / 576);
  // A percentage of the width, used by scatter_pixels for the vertical margins too: Trim 5 at
  // width 720 is about 36 pixels.
  border_ = saturating_int((float)W * (float)trim.value * 0.01f);
  heat_map_ = display.value == kHeatMap;
  // The noise tables have to be ready before heat_rows starts, since its passes read them.
  noise.permutation = NOISE_PERMUTATION;
  noise.init_noise_gradients_direct(-seed.value);

  field_ = (float*)std::malloc(sizeof(float) * (size_t)W * H);
  if (heat_map_) map_image_ = new_rgba_image(W, H);
  if (!field_ || (heat_map_ && !map_image_)) {
    free_frame();
    pass_input_through(input[0], out, "HeatHaze: not enough memory for the heat field.");
    out->copy_alpha_from(a);
    return;
  }
  run_rows(this, &HeatHaze::heat_rows, H);

  if (heat_map_) {
    out->copy_from(*map_image_);
  } else if (smoothly.value) {
    set_sampler_fill_colour(0, 0, 0, 0);
    pyramid_ = build_image_pyramid(a, W, H);
    if (pyramid_) run_rows(this, &HeatHaze::smooth_rows, H);
  } else {
    // Moved pixels can leave gaps. This copy fills them with the unmoved source, so it has to come
    // before the scatter.
    out->copy_with_gains(a, 1, 1, 1, 1);
    scatter_pixels();
  }
  // Replaces the alpha of whichever result was made, including the map's constant 32767.
  out->copy_alpha_from(a);
  free_frame();
}

// Fills the map image or the float field, not both, so the field holds no values in heat map mode.
void HeatHaze::heat_rows(int first, int last) {
  const RgbaImage* matte = input[1].image;
  const int W = input[0].image->width;
  const bool with_matte = use_matte.value;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const RgbaPixel* m = matte->row(y);
    float* f = field_ + (size_t)y * W;
    RgbaPixel* hm = heat_map_ ? map_image_->row(y) : nullptr;
    const float ny = ((float)y + drift_y_) * step_y_;
    for (int x = 0; x < W; ++x) {
      const float n = noise.turbulence(((float)x + drift_x_) * step_x_, ny, depth_, 1.0f, limit_);
      const float h = gain_ * (offset_ + n);
      if (hm) {
        // The product needs 64 bits because v can be as large as an int. A matte luma of 16384
        // halves a heat of 0.5, from 16383 to 8191. Negative heat shows as black here, but the
        // float field keeps its sign.
        long long v = saturating_int(h * 32767.0f);
        if (with_matte) v = ((long long)m[x].luma() * v) >> 15;
        const uint16_t g = (uint16_t)std::min<long long>(std::max<long long>(v, 0), 32767);
        hm[x] = RgbaPixel{g, g, g, 32767};
      } else {
        f[x] = with_matte ? (float)m[x].luma() * h * (1.0f / 32767) : h;
      }
    }
  }
}

// Heat sets the reach of an averaging box around each pixel, so the picture blurs in place and
// does not shift. Trim is not used in this mode.
void HeatHaze::smooth_rows(int first, int last) {
  RgbaImage* out = output.image;
  const int W = out->width;
  // Frames under 3 pixels wide have no inner column: sample them all.
  const int x0 = W >= 3 ? 1 : 0, x1 = W >= 3 ? W - 2 : W - 1;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const float* f = field_ + (size_t)y * W;
    RgbaPixel* o = out->row(y);
    for (int x = x0; x <= x1; ++x) {
      // A heat of 0.5 with amount_x_ 8 gives gx = 4, a box from x - 4 to x + 4.
      const int gx = saturating_int(f[x] * amount_x_), gy = saturating_int(f[x] * amount_y_);
      o[x] = capped_area_sample(pyramid_, (float)(x - gx), (float)(y - gy), (float)x + gx, (float)y + gy, 1);
    }
    repeat_edge_columns(o, W);
  }
}

// Works forwards, from source pixel to target, so several pixels may land on one spot and others
// may get none. Pixels inside the trim margin are not moved, though moved ones may still land
// there.
void HeatHaze::scatter_pixels() {
  const RgbaImage* a = input[0].image;
  RgbaImage* out = output.image;
  const int W = a->width, H = a->height, b = border_;
  // Later pixels overwrite earlier ones: in order, on this thread.
  for (int y = std::max(b, 0); y <= H - b && y < H; ++y) {
    const float* f = field_ + (size_t)y * W;
    const RgbaPixel* s = a->row(y);
    for (int x = std::max(b, 0); x <= W - b - 1 && x < W; ++x) {
      // Targets are limited to the frame, so strong heat piles pixels up at the edge instead of
      // writing outside the image. With amount_x_ 4 and heat 0.5, the pixel at x = 100 lands at
      // 102.
      const int ty = limit_int(saturating_int(amount_y_ * f[x] + (float)y), 0, H - 1);
      const int tx = limit_int(saturating_int(amount_x_ * f[x] + (float)x), 0, W - 1);
      RgbaPixel& o = out->at(tx, ty);
      o.r = s[x].r;
      o.g = s[x].g;
      o.b = s[x].b;
    }
  }
}

// ---------------------------------------------------------------- node

static std::vector<ControlSpec> heat_haze_controls() {
  // Three controls share the caption Atmos Detail, so they are told apart by their member:
  // octaves, detail_x and detail_y. The two details start at 0.01 because process_frame divides by
  // the steps made from them.
  return {
      option<&HeatHazeInfo::demos>("Demos: %s", "Warm 1,Hot 1,Smooth 1,Warm 2,Hot 2,Smooth 2", 0, 3, 2)
          .on_change(run_rule<&HeatHaze::load_demo>),
      option<&HeatHazeInfo::display>("Display: %s", "Heat Map,Result", 1, 0, 0)
          .on_change(run_rule<&HeatHaze::update_display_enables>),
      checkbox<&HeatHazeInfo::use_matte>("Use Matte", false, 2, 0),
      numeric<&HeatHazeInfo::octaves>("Atmos Detail", 1.5, 1, 10, 0.01, 0, 1),
      numeric<&HeatHazeInfo::contrast>("Atmos Contra", 0, -100, 100, 0.01, 0, 2),
      numeric<&HeatHazeInfo::seed>("Atmos Seed", 797, 1, 999, 1, 1, 1),
      numeric<&HeatHazeInfo::detail_x>("Atmos Detail", 40, 0.01, 1000, 0.01, 1, 2),
      numeric<&HeatHazeInfo::detail_y>("Atmos Detail", 80, 0.01, 1000, 0.01, 1, 3),
      numeric<&HeatHazeInfo::density>("Atmos Densit", 100, 0, 500, 0.01, 0, 3),
      numeric<&HeatHazeInfo::rate_x>("Atmos Rate X", 2, -100, 100, 0.01, 2, 1),
      numeric<&HeatHazeInfo::rate_y>("Atmos Rate Y", 10, -100, 100, 0.01, 2, 2),
      numeric<&HeatHazeInfo::rate_z>("Atmos Rate Z", 25, -100, 100, 0.01, 2, 3),
      checkbox<&HeatHazeInfo::smoothly>("Smoothly", false, 0, 5),
      numeric<&HeatHazeInfo::flutter_x>("Flutter X", 20, 0, 100, 0.01, 1, 5),
      numeric<&HeatHazeInfo::flutter_y>("Flutter Y", 10, 0, 100, 0.01, 1, 6),
      numeric<&HeatHazeInfo::trim>("Trim", 5, 0, 50, 0.01, 2, 6),
      label("HeatHaze", 4, 0),
  };
}

ZEPHRONS_EFFECT(HeatHaze, HeatHazeInfo, "2BD38DB0-C86C-49de-B681-96BF16FDF1AF", 2, heat_haze_controls, nullptr)
