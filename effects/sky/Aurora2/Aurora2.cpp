/*
 * Draws a glowing curtain along a smooth path through three to six points, stirs it with noise and
 * an optional suction, and lays it over the input or a sky colour. process_frame drives the steps:
 * begin_frame converts the controls and allocates sprites and buffers, draw_key strokes the path
 * into key_buffer, run_swirl scatters its lit pixels into swirl_buffer, and composite_rows lights
 * the result and combines it with the background. Each step relies on the one before, and
 * end_frame releases everything. Work split over rows replays its stamps or deposits in a fixed
 * order, so the split does not alter the picture.
 */
#include "Aurora2.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "imagelib/catmull_rom.h"
#include "imagelib/recursive_gaussian.h"
#include "../cloud_field/cloud_field.h"
#include "../cloud_field/plane_handles.h"

namespace {

// Keeps values in 0..32767 before they are narrowed to 16-bit channels, where 40000 or -5 would
// otherwise be stored as they are or wrap.
inline int64_t clamp15(int64_t v) { return v < 0 ? 0 : (v > 32767 ? 32767 : v); }

// v truncated towards zero when it is a number of reasonable size (a pixel
// position); false for NaN, infinities and anything beyond a million.
inline bool pixel_of(float v, int* out) {
  // Written as a negated range test because comparisons with NaN are false, so NaN is rejected
  // too. The range also keeps the conversion to int defined. Truncation goes towards zero: -0.5
  // becomes 0.
  if (!(v > -1e6f && v < 1e6f)) return false;
  *out = (int)v;
  return true;
}

inline float limited(double v, double lo, double hi) { return (float)std::min(std::max(v, lo), hi); }

// Lays `sprite` with its top-left corner at (x0, y0) over `image`, cells
// outside skipped; blend(pixel, opacity O) does the arithmetic.
// Only rows first_row..last_row are touched.
template <class Blend>
void lay_sprite(RgbaImage* image, const Sprite* sprite, int x0, int y0, Blend&& blend, int first_row = 0,
                int last_row = INT32_MAX) {
  const int W = image->width, H = image->height;
  // Clips to image and band at once. With y0 = 10, a sprite 40 high and rows 16..31, j runs from 6
  // to 21. A sprite that misses the band gives an empty range.
  const int j_lo = std::max(0, std::max(first_row, 0) - y0);
  const int j_hi = std::min(sprite->height - 1, std::min(last_row, H - 1) - y0);
  for (int j = j_lo; j <= j_hi; ++j) {
    const int y = y0 + j;
    RgbaPixel* row = image->row(y);
    const uint32_t* cells = sprite->cells + (size_t)j * sprite->width;
    const int i_lo = std::max(0, -x0), i_hi = std::min(sprite->width - 1, W - 1 - x0);
    for (int i = i_lo; i <= i_hi; ++i) {
      const int x = x0 + i;
      // Rescales a cell so that 32768 becomes 32767, which keeps the complement 32767 - o used by
      // the callers from going negative.
      const int64_t o = ((int64_t)cells[i] * 32767) >> 15;
      blend(row[x], o);
    }
  }
}

}  // namespace

Aurora2::~Aurora2() { end_frame(); }

// ---------------------------------------------------------------- frame

bool Aurora2::begin_frame() {
  const RgbaImage* out = output.image;
  const int W = out->width, H = out->height;
  frame_width = W;
  frame_height = H;
  frame_scale = out->scale_720;
  // Turns control lengths into pixels: with a frame_scale of 0.5, a magnitude of 30 becomes 60.
  // Magnitudes, speeds and suction all use it.
  const float s = 1.0f / frame_scale;
  aspect_x = (float)out->pixel_aspect;
  aspect_y = (float)out->aspect_y;

  light_x = (float)light.x;
  light_y = (float)light.y;
  read_rgb(light_colour_control, light_rgb);
  read_rgb(start_colour_control, start_rgb);
  read_rgb(end_colour_control, end_rgb);
  light_brightness = (float)(light_bright.value * 0.01);
  lighting_mode = lighting.value == AURORA2_ILLUMINATE ? AURORA2_ILLUMINATE : AURORA2_ADD;
  light_on = use_light.value ? 1 : 0;
  // Only a light in illuminate mode dims the background, to the minimum light; otherwise a gain of
  // 1 leaves it as it is.
  background_gain = light_on && lighting_mode == AURORA2_ILLUMINATE ? (float)(minimum_light.value * 0.01) : 1.0f;
  bright_radius = (float)(bright_radius_control.value * 0.5);
  dim_radius = (float)(dim_radius_control.value * 0.5);
  density_x = (float)swirl_density_x.value;
  density_y = (float)swirl_density_y.value;
  density_z = (float)swirl_density_z.value;
  magnitude_x = s * (float)swirl_magnitude_x.value;
  magnitude_y = s * (float)swirl_magnitude_y.value;
  drawing_mode_value = drawing_mode.value == AURORA2_BR_SOFT ? AURORA2_BR_SOFT : AURORA2_BR_HARD;
  swirl_brightness = (float)(swirl_bright.value * 0.01);
  // In soft mode each deposit covers a whole sprite and many overlap on one pixel, so each one is
  // made much weaker: 100 % becomes 0.05.
  if (drawing_mode_value == AURORA2_BR_SOFT) swirl_brightness *= 0.05f;
  suction_strength = s * (float)suction_amount.value;
  twirl = (float)(twirling.value * 0.01);
  suction_x = (float)W * (float)suction_position.x;
  suction_y = (float)H * (float)suction_position.y;
  suction_on = suction.value ? 1 : 0;
  suction_radius = (float)W * (float)suction_radius_control.value;
  read_rgb(sky_colour, sky_rgb);
  sky_on = use_sky_colour.value ? 1 : 0;
  matte_on = use_matte.value ? 1 : 0;
  matte_inverted = invert_matte.value ? 1 : 0;
  // Negative because the offset is added to the sampling position: sampling further left as time
  // passes moves the pattern to the right for a positive speed.
  drift_x = -s * (float)swirl_speed_x.value;
  drift_y = -s * (float)swirl_speed_y.value;
  drift_z = s * (float)swirl_speed_z.value;
  swirl_time = (float)(pre_suck.value + time);
  // Pre Suck acts as a head start on time. Freezing holds the suction at that head start while the
  // swirl noise keeps moving.
  suction_time = freeze_suction.value ? (float)pre_suck.value : swirl_time;

  // A negative seed would continue the process-wide generator instead of
  // restarting it; every seed restarts it here.
  noise.init_noise_gradients_direct(-std::abs(seed.value));

  // Sprites below the smallest radius a sprite has, or beyond the largest
  // the controls reach, are made at that limit.
  softness_radius = std::max(0.01f, (float)W * limited(softness.value, 0, 10) * 0.01f);
  stroke_radius = std::max(0.01f, (float)W * limited(stroke_width.value, 0, 20) * 0.01f);
  softness_sprite = make_gaussian_sprite(softness_radius);
  stroke_sprite = make_gaussian_sprite(stroke_radius);
  key_buffer = new_rgba_image(W, H);
  swirl_buffer = new_rgba_image(W, H);
  // Checked together, so one end_frame call releases whatever was obtained before a failure.
  if (!softness_sprite || !stroke_sprite || !key_buffer || !swirl_buffer) {
    msgwarn("Aurora2: not enough memory for the curtain buffers.");
    end_frame();
    return false;
  }
  // Both buffers are built up by blending onto their existing content, so they must start empty.
  key_buffer->clear();
  swirl_buffer->clear();
  return true;
}

void Aurora2::end_frame() {
  free_sprite(softness_sprite);
  free_sprite(stroke_sprite);
  // The pointers are reset so that the destructor can call end_frame again after a finished frame
  // without freeing twice.
  softness_sprite = stroke_sprite = nullptr;
  delete key_buffer;
  delete swirl_buffer;
  key_buffer = swirl_buffer = nullptr;
}

// k must be 0..5; callers stay within path_point_count().
PositionControlQ7* Aurora2::point_control(int k) {
  PositionControlQ7* at[6] = {&point1, &point2, &point3, &point4, &point5, &point6};
  return at[k];
}

const PositionControlQ7* Aurora2::point_control(int k) const { return const_cast<Aurora2*>(this)->point_control(k); }

// Each comparison adds 1, so 5 gives 3 + 1 + 1 + 0 = 5. Values below 4 give 3 and those above 6
// give 6, which fits the six-element arrays in resample_path.
int Aurora2::path_point_count() const { return 3 + (points.value >= 4) + (points.value >= 5) + (points.value >= 6); }

void Aurora2::resample_path(std::vector<float>& px, std::vector<float>& py) const {
  const int n = path_point_count();
  float xs[6], ys[6], zs[6] = {0, 0, 0, 0, 0, 0};
  // Points beyond the controls' range are taken at its edge.
  for (int k = 0; k < n; ++k) {
    xs[k] = limited(point_control(k)->x, -1, 2);
    ys[k] = limited(point_control(k)->y, -1, 2);
  }
  // At least two samples per control point and at most 4000: three points with a setting of 0 give
  // 6. The lower bound also keeps draw_key from dividing by zero at count - 1.
  const int count = std::min(std::max(smoothing_points.value, 2 * n), 4000);
  px.assign(count, 0);
  py.assign(count, 0);
  std::vector<float> pz(count), pt(count);
  // The resampler works in three dimensions; the path is flat, so its z values are all zero and
  // the outputs pz and pt are dropped.
  catmull_rom_resample_3d(xs, ys, zs, n, px.data(), py.data(), pz.data(), pt.data(), count);
}

void Aurora2::draw_key() {
  const float W = (float)frame_width, H = (float)frame_height;
  std::vector<float> px, py;
  resample_path(px, py);
  const int count = (int)px.size();
  const float cycle = (float)(colour_cycle.value * 0.01);
  for (int k = 0; k + 1 < count; ++k) {
    float t = (float)k / (float)(count - 1) + cycle;
    // Colours turn back at the ends instead of jumping: halfway along with a cycle of 75 %, t =
    // 1.25 becomes 0.75, and -0.3 becomes 0.3.
    if (t > 1) t = 2 - t;
    if (t < 0) t = -t;
    t = std::min(std::max(t, 0.0f), 1.0f);  // cycles beyond +-100 %
    draw_key_segment(px[k] * W, py[k] * H, px[k + 1] * W, py[k + 1] * H, t);
  }
  lay_key_stamps();
  // Replaces the light position that begin_frame took from the control, so it must run before
  // compositing. 50 % of 4000 samples picks index 2000, and 100 % is held at the last sample. The
  // samples are frame fractions, just like the control's position.
  if (track_light.value) {
    const double p = (double)count * track_percent.value * 0.01;
    int idx = p > 0 ? (p < count ? (int)p : count - 1) : 0;
    light_x = px[idx];
    light_y = py[idx];
  }
}

// Walks the segment in whole pixels and queues one stamp per step; lay_key_stamps does the
// drawing. A segment with an unusable end point is left out.
void Aurora2::draw_key_segment(float x0, float y0, float x1, float y1, float t) {
  KeyStamp st;
  for (int i = 0; i < 3; ++i) st.c[i] = (int32_t)((1 - t) * (float)start_rgb[i] + t * (float)end_rgb[i]);
  int xa, ya, xb, yb;
  if (!pixel_of(x0, &xa) || !pixel_of(y0, &ya) || !pixel_of(x1, &xb) || !pixel_of(y1, &yb)) return;
  const int dx = xb - xa, dy = yb - ya;
  const bool y_major = std::abs(dy) > std::abs(dx);
  const int major = y_major ? std::abs(dy) : std::abs(dx);
  const int minor = y_major ? std::abs(dx) : std::abs(dy);
  const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
  // Integer line stepping: the minor axis advances when the error turns positive. From (0,0) to
  // (4,2) it starts at -4 and stamps (0,0), (1,0), (2,1), (3,1).
  int x = xa, y = ya, error = -major;
  // The end point is not stamped, because the next segment starts there and the joint would be
  // covered twice. A segment that stays within one pixel queues nothing.
  for (int step = 0; step < major; ++step) {
    st.x = x;
    st.y = y;
    key_stamps.push_back(st);
    error += 2 * minor;
    if (error > 0) {
      if (y_major)
        x += sx;
      else
        y += sy;
      error -= 2 * major;
    }
    if (y_major)
      y += sy;
    else
      x += sx;
  }
}

void Aurora2::lay_key_stamps() {
  const Sprite* sp = stroke_sprite;
  const int half_w = sp->width / 2, half_h = sp->height / 2;
  // Every band lays every stamp in path order over its own rows, so each
  // pixel sees the stamps in the order one pass would give them. The path
  // crowds a few rows: the bands are small and handed out in turn.
  run_row_chunks_fn(frame_height, 16, [&](int first_row, int last_row) {
    for (const KeyStamp& st : key_stamps) {
      // Skips stamps whose sprite rows lie wholly outside this band.
      if (st.y - half_h > last_row || st.y - half_h + sp->height - 1 < first_row) continue;
      const int64_t c0 = st.c[0], c1 = st.c[1], c2 = st.c[2];
      lay_sprite(
          key_buffer, sp, st.x - half_w, st.y - half_h,
          [&](RgbaPixel& p, int64_t o) {
            const int64_t q = 32767 - o;
            const int64_t r = clamp15((p.r * q + c0 * o) >> 15);
            const int64_t g = clamp15((p.g * q + c1 * o) >> 15);
            const int64_t b = clamp15((p.b * q + c2 * o) >> 15);
            // Taken from the already blended colour. Alpha therefore follows the brightness of the
            // stroke, not just its coverage, and swirl_pass skips pixels where it is zero.
            const int64_t luma = (5 * r + 8 * g + 3 * b) >> 4;
            p.a = (uint16_t)clamp15((p.a * q + o * luma) >> 15);
            p.r = (uint16_t)r;
            p.g = (uint16_t)g;
            p.b = (uint16_t)b;
          },
          first_row, last_row);
    }
  });
  // Emptied for the next frame, because draw_key_segment only appends.
  key_stamps.clear();
}

bool Aurora2::run_swirl() {
  // A repeat of zero or less runs no pass and leaves the swirl buffer empty.
  const int passes = std::min(swirl_repeat.value, 16);  // the control's maximum
  // Each pass reads the same key and adds to the same swirl buffer, from a noise slice 3.87
  // further along. The depth is multiplied by density_z, so with a z density of 0 the passes
  // coincide and merely add brightness.
  for (int k = 0; k < passes; ++k)
    if (!swirl_pass((float)k * 3.87f)) return false;
  if (!smoothing.value) return true;
  const float W = (float)frame_width;
  // Smoothing beyond the controls' range is taken at its edge.
  const float ax = aspect_y * limited(smooth_x.value, 0, 100) * W * 0.01f;
  // Both radii are percentages of the width. The blur goes through key_buffer and back, so the
  // drawn key is lost after this point.
  const float ay = W * limited(smooth_y.value, 0, 100) * aspect_x * 0.01f;
  // Each blur returns 0 unless memory ran out on the way.
  return recursive_gaussian_blur(key_buffer, ax, swirl_buffer, 0, 1) == 0 &&
         recursive_gaussian_blur(swirl_buffer, ay, key_buffer, 1, 1) == 0;
}

// Works in two phases: first it computes in parallel where each lit key pixel lands, then it adds
// these deposits to swirl_buffer. Targets can lie in any row, so writing them directly would let
// workers collide.
bool Aurora2::swirl_pass(float depth) {
  const int W = frame_width, H = frame_height;
  // One-pixel-wide or -high frames have no noise step along that axis.
  const float wm1 = W > 1 ? (float)(W - 1) : 1.0f, hm1 = H > 1 ? (float)(H - 1) : 1.0f;
  const float step_x = W > 1 ? 1.0f / wm1 : 0.0f, step_y = H > 1 ? 1.0f / hm1 : 0.0f;
  const float T = swirl_time;
  // Dividing pixels by the frame size gives the 0..1 units of xs and ys.
  const float off_x = drift_x * T / wm1, off_y = drift_y * T / hm1;
  const float nz = drift_z * T / wm1 + depth * density_z;
  const bool sucking = suction_on && suction_strength > 0.0001f;
  const float ax = aspect_x, ay = aspect_y;
  // The noise positions are running sums along each row and down the
  // frame; summed once here, so that rows can be worked in any split.
  std::vector<float> xs(W), ys(H);
  float X = 0, Y = 0;
  for (int j = 0; j < W; ++j, X += step_x) xs[j] = X;
  for (int i = 0; i < H; ++i, Y += step_y) ys[i] = Y;

  // Where each lit key pixel goes, per source row, in row order. The lists
  // grow in the workers: one that cannot grow its list stops there, and the
  // pass fails once they are all done.
  std::vector<std::vector<SwirlDeposit>> deposits(H);
  // Atomic because several workers may set it. The exception is caught inside the worker, as it
  // must not escape from there.
  std::atomic<bool> short_of_memory{false};
  run_rows_fn(H, [&](int first_row, int last_row) {
    try {
      for (int i = first_row; i <= last_row; ++i) {
        const RgbaPixel* key = key_buffer->row(i);
        const float ny = density_y * (ys[i] + off_y);
        for (int j = 0; j < W; ++j) {
          const RgbaPixel& kp = key[j];
          if (kp.a == 0) continue;
          const float nx = density_x * (xs[j] + off_x);
          // Noise positions of out-of-range controls are kept within +-1e5.
          const float w = noise.gradient_noise(CloudField::limit_position(nx), CloudField::limit_position(ny),
                                               CloudField::limit_position(nz)) * magnitude_x;
          // Offset coordinates take an independent-looking second sample from the same noise, so
          // vertical and horizontal shifts do not move in step.
          const float e = noise.gradient_noise(CloudField::limit_position(nx + 3.14f),
                                               CloudField::limit_position(ny + 2.71f),
                                               CloudField::limit_position(nz + 4.35f)) * magnitude_y;
          int tx, ty;
          if (!pixel_of((float)j + w, &tx) || !pixel_of((float)i + e, &ty)) continue;
          if (sucking) {
            const float ddx = suction_x - (float)j, ddy = suction_y - (float)i;
            // Simplifies to sqrt((ax * ddx)^2 + (ay * ddy)^2), the distance to the suction centre
            // with pixel aspect included.
            const float d = ax * ay * std::sqrt(ddx * ddx / (ay * ay) + ddy * ddy / (ax * ax));
            if (!(d > 0)) continue;  // on the centre: no direction to pull along
            const float G = 1.0f / d, r = d / suction_radius;
            // The pull weakens with distance: at half the radius the factor is 0.75, at the radius
            // 0. Beyond it the sign changes and pixels are pushed away, by -3 at twice the radius.
            const float hs = suction_strength * suction_time * (1 - r * r);
            // The twirl acts at right angles to the pull, along (-ddy, ddx). Its r * r factor
            // makes it vanish both at the centre and at the radius.
            const float F = twirl * T * hs * r * r;
            // A suction radius of 0 makes these sums infinite or NaN; pixel_of rejects them and
            // the pixel is dropped.
            if (!pixel_of(hs * G * ddx - F * G * ddy + w + (float)tx, &tx) ||
                !pixel_of(hs * G * ddy + F * G * ddx + e + (float)ty, &ty))
              continue;
          }
          if (tx < 0 || tx >= W || ty < 0 || ty >= H) continue;
          deposits[i].push_back({tx, ty,
                                 {(uint16_t)clamp15(saturate_int64((float)kp.r * swirl_brightness)),
                                  (uint16_t)clamp15(saturate_int64((float)kp.g * swirl_brightness)),
                                  (uint16_t)clamp15(saturate_int64((float)kp.b * swirl_brightness)),
                                  (uint16_t)clamp15(saturate_int64((float)kp.a * swirl_brightness))}});
        }
      }
    } catch (const std::bad_alloc&) {
      short_of_memory.store(true);
    }
  });
  // Tested before anything is deposited, so an incomplete list never reaches the swirl buffer.
  if (short_of_memory.load()) return false;

  // Every band lays every deposit in source order over its own rows, as
  // one pass over the key would.
  const Sprite* soft = softness_sprite;
  const int half_w = soft->width / 2, half_h = soft->height / 2;
  const bool hard = drawing_mode_value == AURORA2_BR_HARD;
  run_rows_fn(H, [&](int first_row, int last_row) {
    for (const std::vector<SwirlDeposit>& row : deposits)
      for (const SwirlDeposit& d : row) {
        const int64_t S[4] = {d.s[0], d.s[1], d.s[2], d.s[3]};
        if (hard) {
          // Each band writes only its own rows, so no pixel is written by two workers.
          if (d.y < first_row || d.y > last_row) continue;
          RgbaPixel& p = swirl_buffer->at(d.x, d.y);
          p.r = (uint16_t)std::min<int64_t>(32767, p.r + S[0]);
          p.g = (uint16_t)std::min<int64_t>(32767, p.g + S[1]);
          p.b = (uint16_t)std::min<int64_t>(32767, p.b + S[2]);
          p.a = (uint16_t)std::min<int64_t>(32767, p.a + S[3]);
        } else {
          // Soft deposits round down after each addition, which makes their order matter; the
          // capped sums of the hard mode come out the same in any order.
          const int y0 = d.y - half_h;
          if (y0 > last_row || y0 + soft->height - 1 < first_row) continue;
          lay_sprite(
              swirl_buffer, soft, d.x - half_w, y0,
              [&](RgbaPixel& p, int64_t o) {
                p.r = (uint16_t)clamp15((p.r * 32767 + o * S[0]) >> 15);
                p.g = (uint16_t)clamp15((p.g * 32767 + o * S[1]) >> 15);
                p.b = (uint16_t)clamp15((p.b * 32767 + o * S[2]) >> 15);
                p.a = (uint16_t)clamp15((p.a * 32767 + o * S[3]) >> 15);
              },
              first_row, last_row);
        }
      }
  });
  return true;
}

namespace {

// Smoothstep from the dim radius (0) to the bright one (1); NaN-free: with
// equal radii 0 up to and on the radius, 1 beyond it.
float light_falloff(float d, float dim, float bright) {
  // With dim 900 and bright 300, a distance of 600 gives L = 0.5 and a result of 0.5, while 450
  // gives 0.75 and about 0.84.
  const float L = (d - dim) / (bright - dim);
  if (!(L > 0)) return 0.0f;
  if (L > 1) return 1.0f;
  return L * L * (3 - 2 * L);
}

}  // namespace

void Aurora2::composite_rows(int first_row, int last_row) {
  const RgbaImage* in = input[0].image;
  const RgbaImage* matte = input[1].image;
  RgbaImage* out = output.image;
  const int W = frame_width, H = frame_height;
  const float g = background_gain;
  const float dim_px = dim_radius * (float)W, bright_px = bright_radius * (float)W;
  const float ax2 = aspect_x * aspect_x, ay2 = aspect_y * aspect_y;
  const float du = 1.0f / (float)W;
  for (int y = first_row; y <= last_row; ++y) {
    if (check_abort(this)) return;
    // Computed per row rather than summed from the band's first row, so that
    // the frame does not depend on how the rows are split.
    const float yf = (float)y / (float)H;
    const RgbaPixel* src = in->row(y);
    const RgbaPixel* sw = swirl_buffer->row(y);
    RgbaPixel* dst = out->row(y);
    float xf = 0;
    for (int x = 0; x < W; ++x, xf += du) {
      int64_t bg[4];
      if (sky_on) {
        // The gain applies to alpha as well as colour, so a dimmed background also covers less.
        bg[0] = sky_light::saturate((float)sky_rgb[0] * g);
        bg[1] = sky_light::saturate((float)sky_rgb[1] * g);
        bg[2] = sky_light::saturate((float)sky_rgb[2] * g);
        bg[3] = sky_light::saturate(g * 32767.0f);
      } else {
        bg[0] = sky_light::saturate((float)src[x].r * g);
        bg[1] = sky_light::saturate((float)src[x].g * g);
        bg[2] = sky_light::saturate((float)src[x].b * g);
        bg[3] = sky_light::saturate((float)src[x].a * g);
      }
      int64_t c[3] = {sw[x].r, sw[x].g, sw[x].b};
      if (light_on) {
        const float dx = (float)sky_light::saturate((xf - light_x) * (float)W);
        const float dy = (float)sky_light::saturate((yf - light_y) * (float)H);
        const float d = std::sqrt(dy * dy / ax2 + dx * dx / ay2);
        float I = light_falloff(d, dim_px, bright_px) * light_brightness;
        // Add mode keeps the curtain's own brightness and puts the light on top; illuminate mode
        // shows it only where light falls. A light of 0.5 gives factors of 1.5 and 0.5.
        if (lighting_mode == AURORA2_ADD) I += 1.0f;
        // The cap holds the gain just under 2: a light of 3 gives 98301 and is cut to 65535.
        const int64_t f = std::min<int64_t>(sky_light::saturate(I * 32767.0f), 65535);
        for (int k = 0; k < 3; ++k) c[k] = clamp15((((f * light_rgb[k]) >> 15) * c[k]) >> 15);
      }
      // The curtain's luma serves as its opacity. A black curtain gives k = 32768 and returns the
      // background exactly; brighter ones hide more of it while their colour is added in full.
      const int64_t Y = (5 * c[0] + 8 * c[1] + 3 * c[2]) >> 4, k = 32768 - Y;
      int64_t o[4];
      for (int i = 0; i < 3; ++i) o[i] = clamp15((k * bg[i] + 32767 * c[i]) >> 15);
      o[3] = clamp15(((k * bg[3]) >> 15) + Y);
      if (matte_on) o[3] = clamp15((sky_light::matte_mix(o, bg, matte->at(x, y), matte_inverted) * o[3]) >> 15);
      dst[x] = RgbaPixel{(uint16_t)o[0], (uint16_t)o[1], (uint16_t)o[2], (uint16_t)o[3]};
    }
  }
}

void Aurora2::process_frame() {
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  // A blend outside 0..100 % renders as its nearer end.
  blend = limited(blend_control.value * 0.01, 0, 1);
  const int mode = display.value;
  // Read here as well as in begin_frame, because the shortcut below returns before begin_frame
  // runs.
  read_rgb(sky_colour, sky_rgb);
  // Applies to the final picture alone; the key and swirl displays show their buffers whatever the
  // blend is.
  if (blend == 1.0f && mode == AURORA2_FINAL) {
    if (use_sky_colour.value)
      out->fill(sky_rgb[0], sky_rgb[1], sky_rgb[2], 32767);
    else
      out->copy_rgb_from(in);
    out->copy_alpha_from(in);
    return;
  }
  if (!begin_frame()) {
    pass_input_through(input[0], out, "");  // begin_frame said why
    return;
  }
  draw_key();
  if (mode == AURORA2_KEY) {
    // The key display stops before the swirl, whose smoothing would overwrite this buffer.
    out->copy_from(*key_buffer);
  } else if (!run_swirl()) {
    // The buffers are released on this path too, since the normal end_frame below is not reached.
    end_frame();
    pass_input_through(input[0], out, "Aurora2: not enough memory for the swirl; input A is passed through.");
    return;
  } else if (mode == AURORA2_TURB) {
    out->copy_from(*swirl_buffer);
  } else {
    run_rows(this, &Aurora2::composite_rows, out->height);
    if (blend > 0) {
      if (sky_on)
        out->mix_colour(blend, sky_rgb[0] | (sky_rgb[1] << 16), sky_rgb[2] | (32767 << 16));
      else
        out->mix(blend, in);
    }
  }
  // Only now are the buffers free to go: the copies and the row worker above read them.
  end_frame();
  out->copy_alpha_from(in);
}
