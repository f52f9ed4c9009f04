/*
 * Blurs a picture along arcs about a centre, by one of two methods that process_frame picks. With
 * try_nicks on, the input is normally sampled onto a grid of radius rows and angle columns, the
 * rows become running sums, and spin_rows takes a pixel's mean from a few reads, however long its
 * arc. With it off, direct_spin_rows walks the arc through the input step by step. Unwrapping,
 * accumulating and spinning must follow in that order, as each stage reads what the one before
 * left in polar or running_sums. The row workers share the fields that process_frame derives from
 * the controls.
 */
#include "SpinBlur.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Values of the blur_style list, counted from 1 in the order of its entries in spinblur_controls.
// update_style_enables relies on the two twirl styles coming last.
enum { kLinear = 1, kFade = 2, kTwirlIn = 3, kTwirlOut = 4 };
// Values of the wrap_back list, again in the order of its entries. kResample is handled before a
// polar grid is made, the other four by the switch in process_frame.
enum { kWrapBack = 1, kWrapCheck = 2, kSeeSample = 3, kGoForIt = 4, kResample = 5 };

constexpr double kTwoPi = 6.283185307179586;
constexpr float kTableStep = 0.00019634955f;  // 2 pi / 32000
constexpr double kTableScale = 5092.958178940651;  // 32000 / 2 pi
constexpr float kDegrees = 0.017453292222222222f;

inline uint16_t clamp15(int v) { return (uint16_t)(v < 0 ? 0 : (v > 32767 ? 32767 : v)); }

// The polar grid of a spin about (cx, cy) on a w x h frame: its largest
// radius reaches the farthest corner in aspect-corrected distance, the
// measure the spin itself uses, so that no pixel lies beyond it; the
// samples lie `skippy` pixels apart along the outermost circle.
struct PolarGrid {
  // angles_f keeps the unrounded number of samples in a full turn, from which angle_step is
  // derived; angles is the whole number of columns that are stored.
  float largest_radius, angles_f;
  int angles, radii;
};
PolarGrid polar_grid(int w, int h, float cx, float cy, float aspect_x, float aspect_y, double skippy) {
  float r_max = 0;
  const float corners[4][2] = {{0, 0}, {0, (float)h}, {(float)w, (float)h}, {(float)w, 0}};
  for (const auto& c : corners) {
    const float dx = (c[0] - cx) * aspect_x, dy = (c[1] - cy) * aspect_y;
    r_max = std::max(r_max, std::sqrt(dx * dx + dy * dy));
  }
  PolarGrid g;
  g.largest_radius = r_max;
  // Circumference over sample spacing. A 1920 x 1080 frame with aspects of 1, its centre in the
  // middle and skippy 5 gives r_max = 1101.45, angles_f = 1384.1 and a grid of 1384 x 1101.
  g.angles_f = (float)(r_max / skippy * kTwoPi);
  g.angles = (int)g.angles_f;
  g.radii = (int)r_max;
  return g;
}

}  // namespace

SpinBlur::SpinBlur() {
  // A failed allocation leaves a null pointer instead of throwing; process_frame tests both tables
  // and passes the input through if either is missing.
  sin_table = new (std::nothrow) float[kTableSize];
  if (sin_table) {
    cos_table = new (std::nothrow) float[kTableSize];
    for (int i = 0; i < kTableSize; ++i) sin_table[i] = (float)std::sin((double)((float)i * kTableStep));
    if (cos_table)
      for (int i = 0; i < kTableSize; ++i) cos_table[i] = (float)std::cos((double)((float)i * kTableStep));
  }
}

SpinBlur::~SpinBlur() {
  delete[] sin_table;
  delete[] cos_table;
  // After a completed frame the sums and the polar image are already freed and null, so these two
  // calls then do nothing.
  free_sums();
  delete polar;
}

// ---------------------------------------------------------------- panel

void SpinBlur::update_style_enables() {
  int style = kLinear;
  blur_style.get_at(-1.0, &style);
  // The radii shape the fade ring and the twirl is the exponent of the two twirl styles, so each
  // is greyed where the polar spin would not use it.
  inner_radius.set_disabled(style != kFade);
  outer_radius.set_disabled(style != kFade);
  soft_radius.set_disabled(style != kFade);
  twirl.set_disabled(style < kTwirlIn);
}

void SpinBlur::update_trim_enables() {
  int on = 0;
  edge_duplica.get_at(-1.0, &on);
  trim.set_disabled(!on);
}

void SpinBlur::update_matte_enables() {
  int on = 0;
  use_matte.get_at(-1.0, &on);
  invert_matte.set_disabled(!on);
}

void SpinBlur::prepare_frame() {
  update_style_enables();
  update_trim_enables();
  update_matte_enables();
}

// ---------------------------------------------------------------- overlay

void SpinBlur::draw() {
  const float aspect = aspect_num / aspect_den;
  const float cx = (float)centre.x, cy = (float)centre.y;
  const float inner = (float)inner_radius.value, outer = (float)outer_radius.value;
  const bool fade = blur_style.value == kFade;
  // The rings are drawn where the frame blurs. The polar spin measures
  // distance as sqrt((A dx)^2 + dy^2): its rings reach the radius up and
  // down and the radius / A across. The direct spin measures
  // sqrt(dx^2 + (dy / A)^2) instead. A ring's handle sits where the ring
  // is the radius itself (above the centre for the polar spin when A is not
  // 1), so that a drag reads the radius back unchanged.
  const bool direct = !try_nicks.value;
  // Factors that turn a ring's radius into its extent across and down. With an aspect of 2 the
  // polar spin's ring is half as wide as it is high, the direct spin's twice as high as it is
  // wide.
  const float across = direct ? 1 : 1 / aspect, down = direct ? aspect : 1;
  if (speed_handle.shown) {
    speed_handle.x = cx;
    speed_handle.y = cy;
    speed_handle.length = 0.1f;
    speed_handle.angle = (float)speed.value;
    draw_angle(&speed_handle);
  }
  if (centre_handle.shown) {
    centre_handle.x = cx;
    centre_handle.y = cy;
    draw_crosshair(&centre_handle);
  }
  if (soft_radius.value != 0 && fade) {
    // The same share of the ring that process_frame takes. When inner exceeds outer, s is negative
    // and the two soft circles just change roles: inner 0.4, outer 0.1 and soft 0.1 give 0.13 and
    // 0.37, as swapped radii would.
    const float s = (outer - inner) * (float)soft_radius.value;
    const float px = cx * width, py = cy * height;
    const int* c1 = outer_handle.colour;
    set_colour(c1[0], c1[1], c1[2], 65535);
    // Sizes here are twice the pixel radius: process_frame multiplies the same value by the width
    // and by 0.5.
    const float w1 = (outer - s) * width;
    draw_ellipse(px, py, w1 * across, w1 * down, 0, true, 10, 0, 360);
    const int* c2 = inner_handle.colour;
    set_colour(c2[0], c2[1], c2[2], 65535);
    const float w2 = (inner + s) * width;
    draw_ellipse(px, py, w2 * across, w2 * down, 0, true, 10, 0, 360);
  }
  const bool upright = !direct && aspect != 1;
  auto ring = [&](CircleOverlayQ7& h, float size) {
    h.x = cx;
    h.y = cy;
    // size_x is the radius along the handle's axis, size_y across it.
    h.size_x = size;
    // With the handle turned to 90 degrees the axis across it is the horizontal one, hence the
    // factor for across; otherwise it is the vertical one.
    h.size_y = upright ? size * across : size * down;
    h.circle = 1;
    h.dashed = 0;
    h.angle = upright ? 90.0f : 0.0f;
    draw_circle(&h);
  };
  if (fade && inner_handle.shown) ring(inner_handle, inner);
  if (fade && outer_handle.shown) ring(outer_handle, outer);
}

void SpinBlur::mouse(int action, float x, float y) {
  // The four handles were bound to the same handle_grabbed field in bind_handles, and the centre
  // is offered the event first.
  centre_handle.mouse(action, x, y);
  inner_handle.mouse(action, x, y);
  outer_handle.mouse(action, x, y);
  speed_handle.mouse(action, x, y);
}

// ---------------------------------------------------------------- frame

bool SpinBlur::make_sums() {
  // Widened before multiplying, as the product can pass the range of int. At the largest permitted
  // grid, 8 samples per pixel, four channels of 8 bytes come to 256 bytes for each frame pixel.
  const size_t count = (size_t)angle_count * (size_t)radius_count;
  // Without alpha the fourth pointer stays null, which show_sums_rows tests for.
  const int channels = alpha_flag ? 4 : 3;
  for (int c = 0; c < channels; ++c) {
    // Not cleared: the accumulation writes every entry.
    running_sums[c] = (int64_t*)std::malloc(count * sizeof(int64_t));
    if (!running_sums[c]) {
      // Gives back the channels that were already allocated, so that a failure leaves all four
      // pointers null.
      free_sums();
      return false;
    }
  }
  return true;
}

void SpinBlur::free_sums() {
  for (auto& s : running_sums) {
    std::free(s);
    // Nulling makes a second call harmless, such as the destructor's after a finished frame.
    s = nullptr;
  }
}

void SpinBlur::process_frame() {
  // Saved nodes may hold any finite value: the work is bounded by the ranges.
  keep_in_range(centre);
  keep_in_range(inner_radius);
  keep_in_range(outer_radius);
  keep_in_range(soft_radius);
  keep_in_range(speed);
  keep_in_range(skippy);
  keep_in_range(twirl);
  keep_in_range(trim);
  keep_in_range(ffx);
  keep_in_range(ffy);
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  matte_on = use_matte.value;
  matte_inverted = invert_matte.value;
  const int W = out->width, H = out->height;
  aspect_x = (float)out->pixel_aspect;
  aspect_y = (float)out->aspect_y;
  // The radius controls are fractions of half the width: 0.1 and 0.4 on a 1920 wide frame become
  // 96 and 384 pixels.
  inner_px = (float)W * (float)inner_radius.value * 0.5f;
  outer_px = (float)W * (float)outer_radius.value * 0.5f;
  // Keeps the ring's width from being negative. Equal radii give an empty ring, as the workers
  // test both bounds strictly.
  if (outer_px <= inner_px) std::swap(inner_px, outer_px);
  centre_x_px = (float)W * (float)centre.x;
  centre_y_px = (float)H * (float)centre.y;
  // Soft Radius ends at 0.5, so soft_in does not pass soft_out. With 0.1 and radii 96 and 384, s
  // is 28.8 and the ramps end at 124.8 and 355.2. With 0 they have no width, and the strict ring
  // test keeps the workers from dividing by it.
  const float s = (outer_px - inner_px) * (float)soft_radius.value;
  soft_in = inner_px + s;
  soft_out = outer_px - s;
  speed_value = (float)speed.value;

  // A function called on the spot: its returns leave only this block, so the alpha step after it
  // runs on those paths too.
  [&] {
    if (!sin_table || !cos_table) {
      pass_input_through(input[0], out, "SpinBlur: not enough memory for the sine tables.");
      return;
    }
    if (!try_nicks.value) {
      run_rows_interleaved(this, &SpinBlur::direct_spin_rows, H);
      return;
    }
    // The polar spin takes this as radians: a speed of 10 gives an arc of 0.1, about 5.7 degrees.
    // The direct spin reads speed_value as degrees instead.
    amount = (float)(speed.value * 0.01);
    // spin_rows divides by the arc's length in samples, so an arc of practically nothing is
    // answered with a copy.
    if (amount > -0.00005f && amount < 0.00005f) {
      out->copy_from(*in);
      return;
    }
    if (wrap_back.value == kResample) {
      run_rows(this, &SpinBlur::resample_rows, H);
      return;
    }
    const PolarGrid grid = polar_grid(W, H, centre_x_px, centre_y_px, aspect_x, aspect_y, skippy.value);
    largest_radius = grid.largest_radius;
    angle_count_f = grid.angles_f;
    // Taken from the unrounded count, so that j * angle_step is the true angle of column j and
    // stays below a full turn for the stored columns.
    angle_step = (float)(kTwoPi / angle_count_f);
    angle_count = grid.angles;
    radius_count = grid.radii;
    // spin_rows mixes rows r and r + 1 and needs two of them. A 40 x 40 frame with skippy 100, for
    // example, has a largest radius of 28.3 and only 1 angle.
    if (angle_count < 2 || radius_count < 2) {
      out->copy_with_gains(in, 1, 1, 1, 1);
      return;
    }
    auto too_large = [&](const PolarGrid& g) {
      // Computed in double, so large counts cannot overflow. The 1384 x 1101 grid has about 1.5
      // million samples, against a limit of 16.6 million for 1920 x 1080.
      return (double)g.angles * g.radii > kMaxPolarPerPixel * (double)W * H;
    };
    if (too_large(grid)) {
      // The grid grows with the square of the distance from the centre to
      // the farthest corner, the frame with its area: a frame long and
      // narrow enough passes the bound even about its middle.
      const PolarGrid middle = polar_grid(W, H, W * 0.5f, H * 0.5f, aspect_x, aspect_y, skippy.value);
      char line[256];
      if (too_large(middle))
        std::snprintf(line, sizeof line,
                      "SpinBlur: the %dx%d frame is too long and narrow for the polar image, which would be %d x %d "
                      "samples, more than 8 times the frame, even about its middle; input A is passed through.",
                      W, H, grid.angles, grid.radii);
      else
        std::snprintf(line, sizeof line,
                      "SpinBlur: the polar image would be %d x %d samples, more than 8 times the %dx%d frame: the "
                      "centre is too far out; input A is passed through.",
                      grid.angles, grid.radii, W, H);
      pass_input_through(input[0], out, line);
      return;
    }
    polar = new_rgba_image(angle_count, radius_count);
    if (!polar) {
      pass_input_through(input[0], out, "SpinBlur: not enough memory for the polar image.");
      return;
    }
    // The diagnostic views need not reach every pixel, and what they leave out has to be black
    // rather than old memory.
    out->clear();
    // Set before the workers start, because unwrap_rows samples through this one shared filter.
    filter.set_filter_type(2);
    run_rows_interleaved(this, &SpinBlur::unwrap_rows, radius_count);
    switch (wrap_back.value) {
      case kWrapBack:
        // Later samples overwrite earlier ones in the same pixel: written in
        // order, on one thread.
        for (int r = 0; r < radius_count; ++r)
          for (int j = 0; j < angle_count; ++j) {
            float x, y;
            int ix, iy;
            polar_position(j, r, &x, &y, &ix, &iy);
            out->at(ix, iy) = polar->at(j, r);
          }
        break;
      case kWrapCheck: run_rows(this, &SpinBlur::show_polar_rows, H); break;
      case kSeeSample:
      case kGoForIt:
        if (!make_sums()) {
          pass_input_through(input[0], out, "SpinBlur: not enough memory for the running sums.");
          // Leaves the switch, not the function, so that the polar image is still deleted below.
          break;
        }
        // The sums of all rows must be complete before the next step: a pixel may read any two
        // neighbouring rows.
        run_rows_interleaved(this, &SpinBlur::accumulate_rows, radius_count);
        if (wrap_back.value == kSeeSample)
          show_sums_rows(0, radius_count - 1);  // several sums may land on one pixel: in order
        else
          run_rows_interleaved(this, &SpinBlur::spin_rows, H);
        free_sums();
        break;
      default: break;
    }
    delete polar;
    polar = nullptr;
  }();
  // Without alpha processing the output keeps the input's alpha, whichever path wrote the colours.
  if (!alpha_flag) out->copy_alpha_from(in);
}

void SpinBlur::polar_position(int j, int r, float* x, float* y, int* ix, int* iy) const {
  const int W = output.image->width, H = output.image->height;
  // Position in the sine table, whole entry plus fraction. With 1384.13 samples to a turn, column
  // 346 gives 7999.25: entry 7999 and a quarter of the way to 8000.
  const double t = (double)j * angle_step * kTableScale;
  int k = (int)t;
  const float f = (float)(t - k);
  // Rounding may bring the position up to the table's end, and the last entry's right neighbour is
  // entry 0; both wrap round.
  if (k >= kTableSize) k -= kTableSize;
  int k1 = k + 1;
  if (k1 >= kTableSize) k1 = 0;
  // Dividing by the aspect undoes the scaling that spin_rows applies to its distances, so row r
  // holds the points that spin_rows finds at distance r.
  const float c = (cos_table[k] * (1 - f) + cos_table[k1] * f) / aspect_x;
  const float s = (sin_table[k] * (1 - f) + sin_table[k1] * f) / aspect_y;
  float px = c * (float)r + centre_x_px;
  float py = s * (float)r + centre_y_px;
  *ix = std::min(std::max((int)px, 0), W - 1);
  *iy = std::min(std::max((int)py, 0), H - 1);
  // Applies to the filtered position only; ix and iy were taken before it. With trim 1 and a width
  // of 1920, x is held within 1 to 1917, which repeats the pixels near the border outwards. The
  // lower bound is applied last and wins on a frame too small for both.
  if (edge_duplica.value) {
    const float t0 = (float)trim.value;
    py = std::max(std::min(py, (float)(H - trim.value - 2)), t0);
    px = std::max(std::min(px, (float)(W - trim.value - 2)), t0);
  }
  *x = px;
  *y = py;
}

void SpinBlur::unwrap_rows(int first, int last) {
  const RgbaImage* in = input[0].image;
  const bool sample = with_sample.value;
  for (int r = first; r <= last; ++r) {
    if (check_abort()) return;
    // A worker writes only its own polar rows and reads only the input, so the rows may be done in
    // any order.
    RgbaPixel* row = polar->row(r);
    for (int j = 0; j < angle_count; ++j) {
      float x, y;
      int ix, iy;
      polar_position(j, r, &x, &y, &ix, &iy);
      if (sample)
        filter.sample_filtered(&row[j], in, x, y, ffx.value, ffy.value);
      else
        row[j] = in->at(ix, iy);
    }
  }
}

void SpinBlur::accumulate_rows(int first, int last) {
  const int channels = alpha_flag ? 4 : 3;
  for (int r = first; r <= last; ++r) {
    if (check_abort()) return;
    const RgbaPixel* row = polar->row(r);
    for (int c = 0; c < channels; ++c) {
      int64_t* sum = running_sums[c] + (size_t)r * angle_count;
      int64_t total = 0;
      for (int j = 0; j < angle_count; ++j) {
        // The channels r, g, b and a are read as consecutive values starting at r. The total needs
        // 64 bits: at 32767 a sample, 32 signed bits are exhausted after 65538 samples.
        total += (&row[j].r)[c];
        sum[j] = total;
      }
    }
  }
}

SpinBlur::ArcPoint SpinBlur::arc_point(double p) const {
  const int n = angle_count;
  // floor rather than truncation keeps frac within 0 to 1 for negative positions, which arcs with
  // a negative speed reach.
  const double fl = std::floor(p);
  ArcPoint a;
  a.frac = p - fl;
  long long k = (long long)fl;
  a.turns = 0;
  if (k < 0 || k >= n) {
    // Rounds towards minus infinity so that the sample lands in 0 to n - 1. With n = 1384, p =
    // -0.25 has k = -1, which becomes turns -1, sample 1383 and frac 0.75; p = 1384.5 becomes
    // turns 1, sample 0 and frac 0.5.
    a.turns = k >= 0 ? k / n : -((-k + n - 1) / n);
    k -= a.turns * n;
  }
  a.sample = (int)k;
  return a;
}

double SpinBlur::cumulative(const int64_t* row, const ArcPoint& a) const {
  // Whole turns, the sums up to the sample, and the fraction of that sample.
  const int64_t before = a.sample > 0 ? row[a.sample - 1] : 0;
  // With samples 10, 20 and 30 the row holds 10, 30 and 60. Position 4.5 is turn 1, sample 1, frac
  // 0.5 and yields 60 + 10 + 10 = 80; position 0.5 yields 5. The mean over those four samples is
  // (80 - 5) / 4 = 18.75.
  return (double)(a.turns * row[angle_count - 1] + before) + a.frac * (double)(row[a.sample] - before);
}

double SpinBlur::arc_mean(const int64_t* sums, int row, double start, float span) const {
  const int64_t* s = sums + (size_t)row * angle_count;
  // Arc length in samples, with its sign: for a negative span both the difference and o are
  // negative and the mean comes out right. The span must not be 0.
  const double o = span / angle_step;
  return (cumulative(s, arc_point(start + o)) - cumulative(s, arc_point(start))) / o;
}

float SpinBlur::matte_weight(int x, int y, bool* flag) const {
  *flag = true;
  if (!matte_on) return 1;
  const RgbaPixel& p = input[1].image->at(x, y);
  // Brightness with weights 5, 8 and 3 sixteenths, scaled by 1 / 32767, so that full white gives
  // 1.
  const float l = (float)((5 * p.r + 8 * p.g + 3 * p.b) >> 4) * 0.000030518509f;
  const float m = matte_inverted ? 1 - l : l;
  // The flag tells the callers to copy the pixel unblurred, which they do without computing an
  // arc.
  if (m == 0) *flag = false;
  return m;
}

void SpinBlur::spin_rows(int first, int last) {
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  const int W = out->width;
  const int style = blur_style.value;
  const float tw = (float)twirl.value;
  const int channels = alpha_flag ? 4 : 3;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const RgbaPixel* src = in->row(y);
    RgbaPixel* dst = out->row(y);
    for (int x = 0; x < W; ++x) {
      bool flag;
      const float m = matte_weight(x, y, &flag);
      // The same aspect-corrected distance that polar_grid measures, so d can be used directly as
      // a row number.
      const float dx = ((float)x - centre_x_px) * aspect_x, dy = ((float)y - centre_y_px) * aspect_y;
      const float d = std::sqrt(dx * dx + dy * dy);
      // Within the grid d / R never exceeds 1; the clamp keeps rounding from
      // taking it past.
      const float reach = std::min(d / largest_radius, 1.0f);
      float b = amount;
      switch (style) {
        case kFade: {
          float u = 1;
          if (inner_px < d && d < outer_px && flag) {
            if (d < soft_in)
              u = (d - inner_px) / (soft_in - inner_px);
            else if (d > soft_out)
              u = 1 - (d - soft_out) / (outer_px - soft_out);
          } else {
            flag = false;
          }
          b = amount * u;
          break;
        }
        // Arc length by distance: with a twirl of 2, a pixel halfway to the largest radius gets a
        // quarter of the amount. Twirl In is strongest at the rim, Twirl Out at the centre, and a
        // twirl of 0 gives the full amount everywhere.
        case kTwirlIn: b = std::pow(reach, tw) * amount; break;
        case kTwirlOut: b = std::pow(1 - reach, tw) * amount; break;
        default: break;
      }
      // The matte shortens the arc instead of mixing the result with the source, so a grey matte
      // gives a smaller blur.
      b *= m;
      if ((b > -0.00005f && b < 0.00005f) || !flag) {
        dst[x] = src[x];
        continue;
      }
      int r = (int)d;
      const float f = d - (float)r;
      // Row r + 1 must exist. The fraction was taken before this limit, so it stays within 0 to 1
      // and the last two rows are still mixed.
      if (r > radius_count - 2) r = radius_count - 2;
      // The pixel's angle as a position among the samples. Negating both arguments and adding pi
      // gives 0 to the right of the centre and, as y grows downwards, a quarter turn straight
      // below it, matching polar_position.
      const double a = angle_count_f * (std::atan2(-dy, -dx) + 3.141592654) * 0.15915494307111402;
      // The arc_mean of rows r and r + 1 for every channel, sharing the ends.
      const double o = b / angle_step;
      // The arc starts at the pixel's own angle and runs b radians one way. At 0.1 radians and
      // 1384.13 samples to a turn it spans about 22 samples.
      const ArcPoint from = arc_point(a), to = arc_point(a + o);
      const size_t row0 = (size_t)r * angle_count, row1 = row0 + angle_count;
      for (int c = 0; c < channels; ++c) {
        const int64_t* s0 = running_sums[c] + row0;
        const int64_t* s1 = running_sums[c] + row1;
        const double p = (cumulative(s0, to) - cumulative(s0, from)) / o;
        const double q = (cumulative(s1, to) - cumulative(s1, from)) / o;
        (&dst[x].r)[c] = clamp15((int)(p + (q - p) * f + 0.5));
      }
    }
  }
}

void SpinBlur::direct_spin_rows(int first, int last) {
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  const int W = out->width, H = out->height;
  const float k = aspect_x / aspect_y;
  const float soft = (float)soft_radius.value;
  // Full arc in radians. With a soft radius of 0 it holds for all pixels; otherwise c and half are
  // computed anew for each blurred pixel.
  float c = std::fabs(speed_value) * kDegrees;
  float half = c * 0.5f;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const RgbaPixel* src = in->row(y);
    RgbaPixel* dst = out->row(y);
    for (int x = 0; x < W; ++x) {
      bool flag;
      const float m = matte_weight(x, y, &flag);
      const float dxx = centre_x_px - (float)x, dyy = (centre_y_px - (float)y) / k;
      const float o = std::sqrt(dxx * dxx + dyy * dyy);
      // The strict lower bound also rules out a distance of 0, by which the step below divides.
      if (!(inner_px < o && o < outer_px && flag)) {
        dst[x] = src[x];
        continue;
      }
      if (soft != 0) {
        float ramp = 1;
        if (o < soft_in)
          ramp = (o - inner_px) / (soft_in - inner_px);
        else if (o > soft_out)
          ramp = 1 - (o - soft_out) / (outer_px - soft_out);
        c = std::fabs(m * ramp * speed_value) * kDegrees;
        half = c * 0.5f;
      }
      // o * c is the arc's length in pixels; below one pixel there is nothing to average.
      if (o * c < 1) {
        dst[x] = src[x];
        continue;
      }
      // Start angle chosen so that t = 0 falls on the pixel's own column: o * cos(A) equals dxx.
      // The walk is centred on it, half the arc to each side.
      const float A = std::atan2(dxx, dyy) - 1.5707963f;
      float sum[4] = {0, 0, 0, 0};
      int count = 0;
      // One pixel along the arc. At a distance of 100 and a speed of 10 degrees the arc is 0.1745
      // radians, and steps of 0.01 take 18 samples.
      const float step = 1 / o;
      // Far from the centre a step can fall below the spacing of floats near
      // `half`: the walk then stops where t no longer moves.
      for (float t = -half, before = -2 * half - 1; t < half && t != before; before = t, t += step) {
        const int sx = (int)(centre_x_px - o * std::cos(t + A) + 0.5f);
        const int sy = (int)(centre_y_px + o * std::sin(t + A) + 0.5f);
        // Points outside the picture are neither summed nor counted, so the border does not darken
        // the mean.
        if (sx < 0 || sy < 0 || sx >= W || sy >= H) continue;
        const RgbaPixel& p = in->at(sx, sy);
        sum[0] += p.r;
        sum[1] += p.g;
        sum[2] += p.b;
        sum[3] += p.a;
        ++count;
      }
      if (count == 0) {  // the whole arc lies outside the picture
        dst[x] = src[x];
        continue;
      }
      const float inv = 1.0f / (float)count;
      dst[x] = RgbaPixel{(uint16_t)(int)(sum[0] * inv), (uint16_t)(int)(sum[1] * inv), (uint16_t)(int)(sum[2] * inv),
                         (uint16_t)(int)(sum[3] * inv)};
    }
  }
}

void SpinBlur::show_polar_rows(int first, int last) {
  RgbaImage* out = output.image;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    // Polar row y is shown at output row y without scaling; what does not fit is cut off, and the
    // rest stays as process_frame cleared it.
    if (y >= radius_count) continue;
    const int n = std::min(out->width, angle_count);
    for (int x = 0; x < n; ++x) out->at(x, y) = polar->at(x, y);
  }
}

void SpinBlur::show_sums_rows(int first, int last) {
  RgbaImage* out = output.image;
  const int W = out->width, H = out->height, n = angle_count;
  for (int r = first; r <= last; ++r) {
    if (check_abort()) return;
    int oy = radius_count >= H ? (int)((long long)H * r / radius_count) : r;
    oy = std::min(std::max(oy, 0), H - 1);
    for (int j = 0; j < n; ++j) {
      int ox = n >= W ? (int)((long long)W * j / n) : j;
      ox = std::min(std::max(ox, 0), W - 1);
      RgbaPixel& p = out->at(ox, oy);
      for (int c = 0; c < 4; ++c) {
        const int64_t* s = running_sums[c];
        // Divided by the samples in a turn, the sum grows along the row to about the row's mean in
        // the last column.
        const int v = s ? (int)std::min<double>((double)s[(size_t)r * n + j] / angle_count_f, 32767.0) : 0;
        (&p.r)[c] = clamp15(v);
      }
    }
  }
}

void SpinBlur::resample_rows(int first, int last) {
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    RgbaPixel* row = out->row(y);
    // Samples at each pixel's own coordinates, so the picture shows what the filter alone does to
    // it.
    for (int x = 0; x < out->width; ++x) filter.sample_filtered(&row[x], in, x, y, 0, 0);
  }
}

// ---------------------------------------------------------------- node

static std::vector<ControlSpec> spinblur_controls() {
  // process_frame relies on these limits through keep_in_range: skippy must not reach 0, as
  // polar_grid divides by it, and Soft Radius must not exceed 0.5. The entries of both lists must
  // keep the order of the enums at the top.
  return {
      position<&SpinBlurInfo::centre>("Centre_X", "Centre_Y", 0.5, 0.5, -2.5, 3.5, 0.001, 0, 0),
      numeric<&SpinBlurInfo::inner_radius>("Inner Radius", 0.1, 0, 10, 0.01, 0, 2),
      numeric<&SpinBlurInfo::outer_radius>("Outer Radius", 0.4, 0, 10, 0.01, 0, 3),
      numeric<&SpinBlurInfo::soft_radius>("Soft Radius", 0.1, 0, 0.5, 0.01, 0, 4),
      numeric<&SpinBlurInfo::speed>("Speed", 10, -360, 360, 1, 1, 0),
      option<&SpinBlurInfo::blur_style>("Blur Style: %s", "Linear, Fade, Twirl In, Twirl Out", 0, 1, 1)
          .on_change(run_rule<&SpinBlur::update_style_enables>),
      numeric<&SpinBlurInfo::skippy>("Skippy", 5, 1, 100, 0.01, 2, 0),
      numeric<&SpinBlurInfo::twirl>("Twirl", 2, 0, 100, 0.01, 2, 1),
      checkbox<&SpinBlurInfo::edge_duplica>("Edge Duplica", true, 2, 5)
          .on_change(run_rule<&SpinBlur::update_trim_enables>),
      numeric<&SpinBlurInfo::trim>("Trim", 1, 0, 100, 1, 2, 6),
      checkbox<&SpinBlurInfo::try_nicks>("Try Nicks", true, 1, 3).disabled(),
      checkbox<&SpinBlurInfo::with_sample>("With Sample", true, 1, 2).disabled(),
      numeric<&SpinBlurInfo::ffx>("FFX", 0, 0, 10, 0.01, 2, 2).disabled(),
      numeric<&SpinBlurInfo::ffy>("FFY", 0, 0, 10, 0.01, 2, 3).disabled(),
      option<&SpinBlurInfo::wrap_back>("Wrap Back: %s", "Wrap Back, Wrap Check, See Sample, Go for it, QC BLsample", 3,
                                       2, 4)
          .disabled(),
      numeric<&SpinBlurInfo::blend>("Blend", 0, 0, 100, 0.01, 3, 0).disabled(),
      checkbox<&SpinBlurInfo::use_matte>("Use Matte", false, 1, 4).on_change(run_rule<&SpinBlur::update_matte_enables>),
      checkbox<&SpinBlurInfo::invert_matte>("Invert Matte", false, 1, 5),
      label("SpinBlur", 4, 0),
  };
}

static void bind_handles(NodeQ7*, PluginQ7* effect) {
  SpinBlur* e = static_cast<SpinBlur*>(effect);
  // The overlay is a second base class, so its pointer has to come from a SpinBlur pointer, not
  // from a cast of effect.
  OverlayQ7* ov = e;
  auto paint = [](OverlayControlQ7& h, int r, int g, int b) {
    h.colour[0] = r;
    h.colour[1] = g;
    h.colour[2] = b;
    h.colour[3] = 65535;
  };
  // The controls are bound by address, so that a handle works on the same control that
  // process_frame reads.
  e->centre_handle.bind(ov, &e->handle_grabbed, &e->centre);
  e->centre_handle.diagonals = 0;
  paint(e->centre_handle, 65535, 65535, 65535);
  e->outer_handle.bind(ov, &e->handle_grabbed, &e->outer_radius, &e->outer_radius);
  // draw also reads these colours, for the dashed soft circles that belong to the two rings.
  paint(e->outer_handle, 65535, 65535, 0);
  e->inner_handle.bind(ov, &e->handle_grabbed, &e->inner_radius, &e->inner_radius);
  paint(e->inner_handle, 0, 65535, 0);
  e->speed_handle.bind(ov, &e->handle_grabbed, &e->speed);
  paint(e->speed_handle, 0, 0, 65535);
}

ZEPHRONS_EFFECT(SpinBlur, SpinBlurInfo, "F00A4718-885B-47c8-8ABD-7044EF02254C", 2, spinblur_controls, bind_handles)
