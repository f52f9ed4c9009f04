/*
 * Draws a seeded drip line across the frame and composes three layers around it: the source beyond
 * the line, smeared source inside it, and the second input near the top edge. process_frame
 * converts the controls to row depths, and render then runs the steps in a fixed order: the
 * border, a copy of the second input, the running means, the composition. The knots and the border
 * stay allocated between frames and are replaced when their count or width changes; the smeared
 * image lasts for one render.
 */
#include "Dripping.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "common/value_limits.h"
#include "framework/random.h"

float Dripping::cubic_bezier(float p0, float p1, float p2, float p3, float t) {
  const float s = 1 - t;
  return p0 * s * s * s + 3 * p1 * t * s * s + 3 * p2 * t * t * s + p3 * t * t * t;
}

Dripping::~Dripping() {
  delete[] knots;
  delete[] border;
}

void Dripping::process_frame() {
  if (check_abort()) return;
  RgbaImage* out = output.image;
  width_ = out->width;
  height_ = out->height;
  const int H = height_;
  scale_ = out->scale_720;
  // The random lengths need a modulus of at least 1; draws are below 2^31.
  const double range = scale_ * maximum_length.value * H * 0.01;
  // The negated test also sends NaN to 1. The cap of 4e9 lies above any draw, so there the modulo
  // leaves draws unchanged.
  length_range_ = !(range >= 1) ? 1 : (range > 4e9 ? 4000000000LL : (long long)range);
  fade_length_ = saturating_int(fade_area.value * H * 0.01);
  fade_depth_ = saturating_int((1 - fade_start.value * 0.01) * H);
  // Percentages count from the bottom, depths from the top: Drip Start 75 on 400 rows gives depth
  // 100.
  drip_depth_ = saturating_int((1 - drip_start.value * 0.01) * H);
  // The fade has to end by the drip line. With fade depth 50 and drip depth 100, a fade length of
  // 200 is cut to 50.
  if (fade_depth_ < drip_depth_ && fade_length_ > drip_depth_ - fade_depth_) fade_length_ = drip_depth_ - fade_depth_;
  if (number_of_drips.value > width_) number_of_drips.set(time, width_);
  // Knots at both ends at least, whatever the control says.
  drips_ = std::max(number_of_drips.value, 2);
  render();
  out->copy_alpha_from(input[0].image);
}

// Needs at least two drips, since the spacing divides by N - 1. After a failed allocation the
// stored count is 0, and the next frame tries again.
int Dripping::build_drip_border() {
  const int W = width_, H = height_, N = drips_;
  if (!knots || knot_count != N) {
    delete[] knots;
    knots = new (std::nothrow) DripKnot[N];
    knot_count = knots ? N : 0;
    if (!knots) {
      msgwarn("failed to malloc wg_local\n");
      return 0;
    }
  }
  // The state restarts from the seed on each call, so equal settings repeat the same drips from
  // frame to frame. Changing the order of the draws below would change the drips for a given seed.
  int state = -random_seed.value;
  auto draw_length = [&]() { return (int)(random_int31(&state) % length_range_); };
  knots[0].x = 0;
  knots[0].length = draw_length();
  // Jitter spans a quarter of the knot spacing, which keeps the knots in order. For W = 720 and N
  // = 25 the spacing is 30 and g is 7, so a knot moves by -3 to 3 columns.
  const int g = std::max((W / (N - 1)) / 4, 1);
  for (int k = 1; k <= N - 2; ++k) {
    const int jitter = random_int31(&state) % g;
    knots[k].x = (int)(((long long)k * W) / (N - 1)) + jitter - g / 2;
    knots[k].length = draw_length();
  }
  knots[N - 1].x = W;
  knots[N - 1].length = draw_length();

  int lo = knots[0].length, hi = knots[0].length;
  for (int k = 1; k < N; ++k) {
    lo = std::min(lo, knots[k].length);
    hi = std::max(hi, knots[k].length);
  }
  // Stretches the lengths over the full range, whatever was drawn. With a range of 100 and scale_
  // 1, lengths 10, 30 and 50 become 1, 50 and about 100. Equal lengths are left alone, as their
  // spread of 0 would be a divisor.
  if (hi != lo) {
    const double top = (double)length_range_ / scale_ + 0.5, spread = (double)hi - lo;
    for (int k = 0; k < N; ++k)
      knots[k].length = std::max(saturating_int((double)(knots[k].length - lo) * top / spread), 1);
  }

  if (!border || border_width != W) {
    delete[] border;
    border = new (std::nothrow) float[W];
    border_width = border ? W : 0;
    if (!border) {
      msgwarn("failed to malloc border_line\n");
      return 0;
    }
  }
  // Drips grow with the depth of the drip start line.
  const double depth_gain = (double)drip_depth_ / H;
  for (int k = 0; k < N; ++k) knots[k].left_depth = knots[k].right_depth = saturating_int(knots[k].length * depth_gain);

  int k = 0;
  for (int x = 0; x < W; ++x) {
    // Stopping at N - 2 keeps knots[k + 1] inside the array.
    if (k < N - 2 && x > knots[k + 1].x) ++k;
    const int span = knots[k + 1].x - knots[k].x;
    const double a = span != 0 ? (double)(x - knots[k].x) / span : 0.0;
    const float r = (float)knots[k].right_depth, l = (float)knots[k + 1].left_depth;
    // Doubling each end value makes the curve level at both knots, so neighbouring spans join
    // without a corner. Between depths 10 and 30 the midpoint is 20, before drip_depth_ is added.
    border[x] = std::min(cubic_bezier(r, r, l, l, (float)a) + (float)drip_depth_, (float)H);
  }
  // Each column averages with its already smoothed left neighbour, so a change trails to the
  // right: a step from 0 to 8 becomes 4, 6, 7.
  for (int x = 1; x < W; ++x) border[x] = (border[x - 1] + border[x]) * 0.5f;
  return 1;
}

void Dripping::render() {
  const RgbaImage* a = input[0].image;
  RgbaImage* out = output.image;
  if (!build_drip_border()) {
    pass_input_through(input[0], out, "");  // build_drip_border said why
    return;
  }
  // drip_compose_rows leaves the topmost zone unwritten and relies on this copy being there.
  out->copy_with_gains(input[1].image, 1, 1, 1, 1);
  run_ = new_rgba_image(width_, height_);
  if (!run_) {
    pass_input_through(input[0], out, "Dripping: not enough memory for the running paint.");
    return;
  }
  run_->clear();
  // The work is split by columns because each pixel needs the finished one above it in its own
  // column.
  run_rows(this, &Dripping::drip_run_columns, a->width);
  run_rows(this, &Dripping::drip_compose_rows, height_);
  delete run_;
  run_ = nullptr;
}

void Dripping::drip_run_columns(int first, int last) {
  const RgbaImage* a = input[0].image;
  const int H = height_;
  if (H < 1) return;
  for (int x = first; x <= last; ++x) run_->at(x, H - 1) = a->at(x, H - 1);
  for (int x = first; x <= last; ++x) {
    if (check_abort()) return;
    // Stops about one row past the border, enough for the composition, which takes paint down to
    // depth b. Rows further down stay cleared.
    const int stop = std::max(saturating_int((double)H - border[x] - 1), 0);
    for (int j = H - 2; j >= stop; --j) {
      // Updates the mean from the previous one instead of summing the column again. Source values
      // 100, 200 and 600 run as 100, 150 and 300.
      const double k = 1.0 / (H - j), prior = (double)(H - j - 1);
      const RgbaPixel& above = run_->at(x, j + 1);
      const RgbaPixel& s = a->at(x, j);
      RgbaPixel& r = run_->at(x, j);
      for (int c = 0; c < 4; ++c) (&r.r)[c] = (uint16_t)(k * (prior * (&above.r)[c] + (&s.r)[c]));
    }
  }
}

void Dripping::drip_compose_rows(int first, int last) {
  const RgbaImage* a = input[0].image;
  const RgbaImage* top = input[1].image;
  RgbaImage* out = output.image;
  const int W = width_, H = height_, h = fade_length_;
  const int l0 = std::max(fade_depth_, 0);
  for (int j = first; j <= last; ++j) {
    if (check_abort()) return;
    const int u = H - 1 - j;
    const RgbaPixel* as = a->row(j);
    const RgbaPixel* bs = top->row(j);
    const RgbaPixel* rs = run_->row(j);
    RgbaPixel* o = out->row(j);
    for (int x = 0; x < W; ++x) {
      const int b = saturating_int(border[x]);
      const int bl = x > 0 ? saturating_int(border[x - 1]) : b;
      const int br = x < W - 1 ? saturating_int(border[x + 1]) : b;
      if (u > b) {
        o[x] = as[x];
        continue;
      }
      if (u < l0) continue;  // input B stays
      RgbaPixel d = rs[x];
      const int f = u - l0;
      // At f = 0 the second input shows alone, and at f = 25 of h = 100 it still has three
      // quarters. A fade length of 0 fails this test, so h is not used as a divisor then.
      if (f >= 0 && f < h)
        for (int c = 0; c < 4; ++c) (&d.r)[c] = (uint16_t)(((long long)(&bs[x].r)[c] * (h - f) + (long long)(&d.r)[c] * f) / h);
      // t is the paint's share in a pixel on the drip edge, and -1 marks a pixel that takes full
      // paint. On a level stretch it is the fraction of the border depth. On a slope it falls row
      // by row: with b = 10 and bl = 6, depths 7 to 10 get 0.875, 0.625, 0.375 and 0.125.
      double t = -1;
      if (u == b && (b == bl || b == br))
        t = border[x] - u;
      else if (bl < u && bl < b)
        t = (b - u + 0.5) / (b - bl);
      else if (br < u && br < b)
        t = (b - u + 0.5) / (b - br);
      if (t < 0) {
        o[x] = d;
        continue;
      }
      for (int c = 0; c < 4; ++c)
        (&o[x].r)[c] = (uint16_t)((&as[x].r)[c] * (1 - t) + (&d.r)[c] * t);
    }
  }
}

// ---------------------------------------------------------------- overlay

void Dripping::draw() {
  overlay_draw_hook();
  if (lines_handle.shown) lines_handle.draw_lines();
  overlay_draw_hook();
}

void Dripping::mouse(int action, float x, float y) { lines_handle.mouse(action, x, y); }

// ---------------------------------------------------------------- node

static std::vector<ControlSpec> dripping_controls() {
  return {
      numeric<&DrippingInfo::number_of_drips>("Number of Dr", 24, 2, 512, 1, 0, 0),
      numeric<&DrippingInfo::maximum_length>("Maximum Leng", 30, 1, 100, 0.01, 0, 1),
      numeric<&DrippingInfo::random_seed>("Random Seed", 1, 1, 999, 1, 0, 2),
      numeric<&DrippingInfo::drip_start>("Drip Start", 80, 0, 100, 0.01, 0, 3),
      numeric<&DrippingInfo::fade_start>("Fade Start", 90, 0, 100, 0.01, 0, 4),
      numeric<&DrippingInfo::fade_area>("Fade Area", 50, 0, 100, 0.01, 0, 5),
      label("Dripping", 4, 0),
  };
}

// The cast holds because the registration below pairs this function with Dripping.
static void dripping_bind(NodeQ7*, PluginQ7* effect) {
  Dripping* e = static_cast<Dripping*>(effect);
  e->lines_handle.bind(e, &e->handle_grabbed, &e->drip_start, &e->fade_start);
  const int colour[4] = {0xA0A0, 0x2020, 0xF0F0, 0xFFFF};
  for (int i = 0; i < 4; ++i) e->lines_handle.colour[i] = colour[i];
}

ZEPHRONS_EFFECT(Dripping, DrippingInfo, "FCA4F0A3-23CB-40b7-81C8-F9C31E4CCFE5", 2, dripping_controls, dripping_bind)
