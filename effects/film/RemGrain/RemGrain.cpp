/*
 * Removes grain in two passes over 5 x 5 windows: the first rebuilds one colour channel into a
 * temporary image, the second averages the windows of that image whose luminance varies little.
 * Before them, measure_grain reads a sample rectangle of the input and leaves the channel, the
 * weight divisor and the variance limit in stats, which both passes then use. Since stats outlives
 * the frame, "Use Througho" can skip the measuring and go on with the last results. Both passes
 * work in bands of rows that read one image and write another.
 */
#include "RemGrain.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "effects/film/film_handles.h"
#include "framework/enable_rules.h"
#include "framework/row_split.h"

namespace {

inline uint16_t clamp15(int v) { return (uint16_t)(v < 0 ? 0 : v > 32767 ? 32767 : v); }

// Weighted luminance in whole numbers, the division cutting off the fraction. With weights 2, 1, 0
// and sum 3, a pixel of red 3000 and green 1500 gives (6000 + 1500) / 3 = 2500 whatever its blue.
// The divisor is kept apart from the weights so that it can be 1 when they add up to 0; it must
// never be 0.
struct Weights {
  int r = 2, g = 1, b = 0, sum = 1;
  int lum(const RgbaPixel& p) const { return (r * p.r + g * p.g + b * p.b) / sum; }
};

inline uint16_t channel_of(const RgbaPixel& p, int c) { return c == 0 ? p.r : c == 1 ? p.g : p.b; }

// The 5 x 5 window around (x, y), limited to the frame.
struct Window {
  // Both ends are inclusive. In a frame of at least 5 x 5, a corner pixel has a window of 9
  // pixels, one on a border between 10 and 20, and one well inside 25, so means must divide by
  // count() and not by a fixed 25.
  Window(int x, int y, int W, int H)
      : x0(x - 2 < 0 ? 0 : x - 2), x1(x + 2 > W - 1 ? W - 1 : x + 2), y0(y - 2 < 0 ? 0 : y - 2),
        y1(y + 2 > H - 1 ? H - 1 : y + 2) {}
  int count() const { return (x1 - x0 + 1) * (y1 - y0 + 1); }
  int x0, x1, y0, y1;
};

// Rows [first, last] of B': the pixel's colours, the rebuilt channel
// replaced by its window mean times the pixel's luminance over the
// window's mean luminance.
void rebuild_channel_rows(RgbaImage* B, const RgbaImage* in, const Weights& w, int channel, int first, int last) {
  const int W = in->width, H = in->height;
  for (int y = first; y <= last; ++y) {
    check_abort();
    RgbaPixel* out = B->row(y);
    for (int x = 0; x < W; ++x) {
      const Window win(x, y, W, H);
      int sum_lum = 0, sum_c = 0;
      for (int j = win.y0; j <= win.y1; ++j) {
        const RgbaPixel* row = in->row(j);
        for (int i = win.x0; i <= win.x1; ++i) {
          sum_lum += w.lum(row[i]);
          sum_c += channel_of(row[i], channel);
        }
      }
      const float count = (float)win.count();
      float ML = (float)sum_lum / count;
      const float MC = (float)sum_c / count;
      // Luminances are whole numbers, so a mean this small means that all of them are 0. Dividing
      // by 1 instead avoids 0 / 0 and makes the rebuilt value 0.
      if (ML < 0.001f) ML = 1;
      const RgbaPixel& p = in->row(y)[x];
      // A pixel of luminance 12000 in a window averaging 10000, with a channel mean of 8000, gets
      // 12000 / 10000 * 8000 = 9600. The limits are applied while the value is still a float,
      // because converting one too large for an int is undefined; clamp15 then turns -1 into 0 and
      // 32768 into 32767.
      const int v = (int)std::fmax(-1.0f, std::fmin(32768.0f, std::trunc((float)w.lum(p) / ML * MC)));
      out[x] = p;
      if (channel == 0) out[x].r = clamp15(v);
      if (channel == 1) out[x].g = clamp15(v);
      if (channel == 2) out[x].b = clamp15(v);
    }
  }
}

// Rows [first, last] of the output's colours from B': the window means
// where the window's luminance varies less than the limit, else B' itself.
void smooth_flat_rows(RgbaImage* out, const RgbaImage* B, const Weights& w, float limit, int first, int last) {
  const int W = B->width, H = B->height;
  for (int y = first; y <= last; ++y) {
    check_abort();
    RgbaPixel* o = out->row(y);
    for (int x = 0; x < W; ++x) {
      const Window win(x, y, W, H);
      const int n = win.count();
      const float k = n == 25 ? 0.04f : 1.0f / (float)n;
      // Sized for the largest window, 5 x 5; widening Window means enlarging this too. The values
      // are kept because the variance needs the mean first.
      int lums[25];
      int sum = 0, sr = 0, sg = 0, sb = 0, m = 0;
      for (int j = win.y0; j <= win.y1; ++j) {
        const RgbaPixel* row = B->row(j);
        for (int i = win.x0; i <= win.x1; ++i) {
          lums[m] = w.lum(row[i]);
          sum += lums[m++];
          sr += row[i].r;
          sg += row[i].g;
          sb += row[i].b;
        }
      }
      const float mean = (float)sum * k;
      float var = 0;
      for (int i = 0; i < m; ++i) var += ((float)lums[i] - mean) * ((float)lums[i] - mean);
      var *= k;
      // The comparison is strict, so a limit of 0 smooths nothing, not even a perfectly even
      // window. With a limit of 200, a window of variance 150 is averaged and one of 200 is left
      // alone.
      if (limit > var) {
        o[x].r = clamp15(sr / n);
        o[x].g = clamp15(sg / n);
        o[x].b = clamp15(sb / n);
      } else {
        const RgbaPixel& p = B->row(y)[x];
        o[x].r = p.r;
        o[x].g = p.g;
        o[x].b = p.b;
      }
    }
  }
}

}  // namespace

void RemGrain::update_scale_enables() {
  const bool match = on_at(match_scales);
  scale_y.set_disabled(match);
}

void RemGrain::prepare_frame() { update_scale_enables(); }

void RemGrain::measure_grain(const RgbaImage* in, int x0, int x1, int y0, int y1) {
  const int W = in->width, H = in->height;
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  // The start is limited to the frame first and the end then held at or after it, so at least one
  // pixel is sampled and N cannot be 0. In a frame 100 wide, a span from -20 to -5 becomes column
  // 0 alone.
  x0 = x0 < 0 ? 0 : x0 > W - 1 ? W - 1 : x0;
  x1 = x1 < x0 ? x0 : x1 > W - 1 ? W - 1 : x1;
  y0 = y0 < 0 ? 0 : y0 > H - 1 ? H - 1 : y0;
  y1 = y1 < y0 ? y0 : y1 > H - 1 ? H - 1 : y1;
  const int wr = red_dominance.value, wg = green_dominance.value, wb = blue_dominance.value;
  // The lowest weight wins, and a tie goes to the earlier channel. Weights 2, 1, 0 pick green over
  // red and then blue over green; 1, 1, 1 stays with red.
  int channel = wg < wr ? 1 : 0;
  if (wb < (wg < wr ? wg : wr)) channel = 2;
  stats.channel = channel;
  stats.weight_sum = wr + wg + wb == 0 ? 1 : wr + wg + wb;
  Weights w;
  w.r = wr;
  w.g = wg;
  w.b = wb;
  w.sum = stats.weight_sum;
  const float N = (float)(x1 - x0 + 1) * (float)(y1 - y0 + 1);
  float sum = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) sum += (float)w.lum(in->row(y)[x]);
  const float mean = sum / N;
  float var = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      const float d = (float)w.lum(in->row(y)[x]) - mean;
      var += d * d;
    }
  stats.limit = (float)threshold.value * (var / N);
}

void RemGrain::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* in = input[0].image;
  const int W = out->width, H = out->height;
  check_abort();
  // Saved nodes may hold any weight: the weighted sums stay within an int.
  keep_all_in_range({}, {&red_dominance, &green_dominance, &blue_dominance});
  // With no weights every luminance would be 0 and the rebuilt channel would turn black, so the
  // picture is copied through instead.
  if (red_dominance.value == 0 && green_dominance.value == 0 && blue_dominance.value == 0) {
    out->copy_rgb_from(in);
    out->copy_alpha_from(in);
    return;
  }
  // Centre and half extents in pixels: at 1920 wide, a centre of 0.5 and a scale of 0.5 give 960
  // and 480, so the sample runs from column 480 to 1440.
  const double gx = std::trunc(centre.x * W), hx = W * 0.5 * scale_x.value;
  const double gy = std::trunc(centre.y * H);
  const float s = (float)(match_scales.value ? scale_x.value : scale_y.value);
  const double hy = H * 0.5 * s;
  std::unique_ptr<RgbaImage> rebuilt(new_rgba_image(W, H));
  if (!rebuilt) {
    pass_input_through(input[0], out, "RemGrain: not enough memory for the rebuilt image; input A is passed through.");
    return;
  }
  // This has to come before stats is read below. When it is skipped, the channel, divisor and
  // limit of the last measured frame stay in force, or the initial ones if no frame was measured.
  if (!use_throughout.value)
    measure_grain(in, saturate_int(std::trunc(gx - hx)), saturate_int(std::trunc(gx + hx)),
                  saturate_int(std::trunc(gy - hy)), saturate_int(std::trunc(gy + hy)));
  Weights w;
  w.r = red_dominance.value;
  w.g = green_dominance.value;
  w.b = blue_dominance.value;
  w.sum = stats.weight_sum;
  RgbaImage* B = rebuilt.get();
  const int channel = stats.channel;
  const float limit = stats.limit;
  run_rows_fn(H, [&](int a, int b) { rebuild_channel_rows(B, in, w, channel, a, b); });
  // Smoothing a row reads up to two rows of B on either side, so the rebuilding must be finished
  // for the whole frame before this starts.
  run_rows_fn(H, [&](int a, int b) { smooth_flat_rows(out, B, w, limit, a, b); });
  out->copy_alpha_from(in);
}

void RemGrain::draw() {
  if (centre_handle.shown) draw_crosshair_at(this, &centre_handle, centre);
  if (sample_box.shown) {
    // The box has no position control of its own bound to it, so it is moved to the centre here
    // each time it is drawn.
    sample_box.x = (float)centre.x;
    sample_box.y = (float)centre.y;
    sample_box.box_width = (float)scale_x.value;
    sample_box.box_height = (float)scale_y.value;
    sample_box.angle = 0;
    sample_box.square = match_scales.value ? 1 : 0;
    draw_rectangle(&sample_box);
  }
}

void RemGrain::mouse(int action, float x, float y) {
  sample_box.mouse(action, x, y);
  centre_handle.mouse(action, x, y);
}

namespace {

std::vector<ControlSpec> rem_grain_controls() {
  using I = RemGrainInfo;
  return {
      numeric<&I::threshold>("Threshold", 2, 1, 5, 0.01, 0, 1),
      numeric<&I::red_dominance>("Red Dominanc", 2, 0, 20, 1, 0, 2),
      numeric<&I::green_dominance>("Green Domina", 1, 0, 20, 1, 0, 3),
      numeric<&I::blue_dominance>("Blue Dominan", 0, 0, 20, 1, 0, 4),
      checkbox<&I::use_throughout>("Use Througho", false, 2, 0),
      checkbox<&I::match_scales>("Match Scales", true, 1, 1).on_change(run_rule<&RemGrain::update_scale_enables>),
      position<&I::centre>("Centre_X", "Centre_Y", 0.5, 0.5, -1, 1.5, 0.001, 2, 2),
      numeric<&I::scale_x>("Scale X", 0.5, 0.01, 2, 0.01, 1, 2),
      numeric<&I::scale_y>("Scale Y", 0.5, 0.01, 2, 0.01, 1, 3),
      label("RemGrain", 4, 0),
  };
}

void rem_grain_bind(NodeQ7*, PluginQ7* effect) {
  RemGrain* e = static_cast<RemGrain*>(effect);
  e->centre_handle.bind(e, &e->handle_grabbed, &e->centre);
  e->sample_box.bind(e, &e->handle_grabbed, &e->scale_x, &e->scale_y);
}

}  // namespace

ZEPHRONS_EFFECT(RemGrain, RemGrainInfo, "21cfcdcf-6a38-4e91-8ed4-b4b10391f491", 1, rem_grain_controls, rem_grain_bind)
