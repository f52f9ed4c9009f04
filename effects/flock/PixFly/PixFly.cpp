/*
 * Breaks the input picture into particles, one per pixel, drives them with gravity, wind, swirling
 * noise and a sink, and draws them back into a picture. process_frame runs the sequence: copy the
 * controls into params, restart or preroll if asked, splat and render, then step the particles for
 * the next frame. A particle's index is that of its home pixel, which supplies its colour and
 * matte value from the current inputs, while px and py hold where it is now. Positions,
 * velocities, flags, ages and the smear trail persist between frames, so each result depends on
 * the frames processed before it.
 */
#include "PixFly.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "effects/simulation/step_numbers.h"
#include "framework/row_split.h"

namespace {

constexpr double kDegrees = 0.017453292519943295;
// Half a degree in radians. The wind spread is the full opening of the cone, so a spread of 90 is
// compared as the cosine of 45 degrees, about 0.707.
constexpr float kHalfDegrees = 0.00872663888888889f;

// Returns null when memory runs out instead of throwing, so callers must test the result. The
// elements of these arithmetic types are left uninitialised and must be written before they are
// read.
template <class T>
std::unique_ptr<T[]> make_array(size_t n) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

inline int trunc_int(double v) { return saturate_int(v, INT32_MIN, INT32_MAX, INT32_MIN); }

inline uint16_t clamp15(int64_t v) { return (uint16_t)(v < 0 ? 0 : (v > 32767 ? 32767 : v)); }

// (p + q) >> 15 of two products, 32767 once the sum reaches 2^30.
inline uint16_t mix15(int64_t sum) { return sum >= (int64_t(1) << 30) ? 32767 : clamp15(sum >> 15); }

}  // namespace

PixFly::PixFly() {
  random_values = make_array<float>(kPixRandomSize);
  generator_seed = 0;  // a fresh generator: every node alike
  // The constructor cannot report a failed allocation, so the pointer stays null and process_frame
  // tests it before anything else uses the table.
  if (random_values)
    for (int i = 0; i < kPixRandomSize; ++i) random_values[i] = generator.uniform(&generator_seed);
  noise.init_noise_gradients_direct(-665);
}

int PixFly::band_first_row(int band) const {
  int first = 0, last = -1;
  row_range(band, kFixedBands, frame_height, &first, &last);
  return first;
}

// Gets every per-particle and per-pixel array for a w by h frame, or none of them: one failure
// releases the whole set. The contents are not initialised, which is why process_frame requests a
// restart after each successful call.
bool PixFly::allocate(int w, int h) {
  const size_t n = (size_t)w * (size_t)h;
  px = make_array<float>(n);
  py = make_array<float>(n);
  pvx = make_array<float>(n);
  pvy = make_array<float>(n);
  flags = make_array<int>(n);
  age = make_array<int>(n);
  sum_r = make_array<int64_t>(n);
  sum_g = make_array<int64_t>(n);
  sum_b = make_array<int64_t>(n);
  sum_a = make_array<int64_t>(n);
  count = make_array<int64_t>(n);
  trail.reset(new (std::nothrow) RgbaImage(w, h));
  const bool ok = px && py && pvx && pvy && flags && age && sum_r && sum_g && sum_b && sum_a && count && trail &&
                  trail->valid();
  if (!ok) {
    px.reset(); py.reset(); pvx.reset(); pvy.reset(); flags.reset(); age.reset();
    sum_r.reset(); sum_g.reset(); sum_b.reset(); sum_a.reset(); count.reset(); trail.reset();
  }
  return ok;
}

// Converts the controls to the units the band tasks use: points become pixels, speeds and
// strengths are divided by the frame scale, and a disabled force becomes zero. It needs
// frame_width, frame_height and scale to be set already.
void PixFly::fill_parameters() {
  PixFlyParameters& p = params;
  const float w = (float)frame_width, h = (float)frame_height, S = scale;
  p.wind_x = w * (float)wind_source.x;
  p.wind_y = h * (float)wind_source.y;
  float dx = w * (float)wind_target.x - p.wind_x, dy = h * (float)wind_target.y - p.wind_y;
  float L = std::sqrt(dx * dx + dy * dy);
  if (L > 0.0001f) {
    dx /= L;
    dy /= L;
  } else {
    // Source and target practically coincide, so there is no direction to normalise. The small
    // positive length keeps the later division by wind_length defined.
    L = 0.0001f;
  }
  p.wind_dir_x = dx;
  p.wind_dir_y = dy;
  p.wind_length = L;
  p.multi_direction = multi_direction.value;
  p.wind_speed = wind_on.value ? (float)wind_speed.value / S : 0.0f;
  p.wind_cone_cos = std::cos((float)wind_spread.value * kHalfDegrees);
  p.swirl_density = turbulence.value ? (float)swirl_density.value : 0.0f;
  p.swirl_amplitude = turbulence.value ? (float)swirl_amplitude.value / S : 0.0f;
  p.swirl_ramp = turbulence.value ? (float)swirl_ramp.value : 0.0f;
  if (gravity_on.value) {
    // Angle 0 pulls towards higher x and angle 90 towards higher y, that is, to later rows.
    const double theta = gravity_angle.value * kDegrees;
    p.gravity_x = (float)(gravity.value * std::cos(theta) / S);
    p.gravity_y = (float)(gravity.value * std::sin(theta) / S);
  } else {
    p.gravity_x = p.gravity_y = 0;
  }
  p.friction = friction_on.value ? (float)friction.value : 0.0f;
  p.look = look.value;
  p.smear_fade = (float)smear_fade.value * 0.01f;
  p.evap_after = (float)evap_after.value;
  p.back = back_image.value;
  p.velocity_jitter = (float)velocity_jitter.value * 0.1f;
  p.time_matte = use_time_matte.value;
  p.tm_invert = tm_invert.value;
  p.tm_fixed = tm_fixed.value;
  p.tm_stretch = tm_range_stretch.value;
  p.tm_jitter = (float)tm_jitter.value * 327.67f;
  p.full_range_steps = (float)clamp_to_range(tm_full_range, tm_full_range.value);
  // A percentage on the 0 to 32767 matte scale, cut to a whole number: 50 gives 16383.
  p.fixed_level = trunc_int(tm_fixed_from.value * 327.67);
  p.sink_x = sink_on.value ? w * (float)suction.x : 0.0f;
  p.sink_y = sink_on.value ? h * (float)suction.y : 0.0f;
  p.sink_strength = sink_on.value ? (float)sink_strength.value / S : 0.0f;
  p.sink_swirl = (float)sink_swirl.value;
  // The control is a fraction of half the frame width: 0.5 on a 1920 pixel wide frame gives a
  // radius of 480 pixels.
  p.sink_radius = (float)sink_radius.value * 0.5f * w;
  p.hole_radius = (float)hole_radius.value * 0.5f * w;
  p.strength_ratio = (float)strength_ratio.value;
}

// Draws the particles where the previous call left them and only then steps them, so the first
// frame after a restart shows them still at home. When memory runs out the input is passed through
// instead.
void PixFly::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* a = input[0].image;
  const int W = out->width, H = out->height;
  if (check_abort()) return;
  if (!random_values) {
    pass_input_through(input[0], out, "PixFly: not enough memory for the random table; the input is passed through.");
    return;
  }
  if (W != last_width || H != last_height) {
    if (!allocate(W, H)) {
      // No frame has this size, so the next call tries the allocation again rather than using the
      // released arrays.
      last_width = last_height = -1;
      pass_input_through(input[0], out, "PixFly: not enough memory for the particles; the input is passed through.");
      return;
    }
    last_width = W;
    last_height = H;
    restart_requested.set();
  }
  frame_width = W;
  frame_height = H;
  frame_count = W * H;
  aspect_a = (float)(out->pixel_aspect > 0 ? out->pixel_aspect : 1.0);
  aspect_b = (float)(out->aspect_y > 0 ? out->aspect_y : 1.0);
  scale = out->scale_720 > 0 ? out->scale_720 : 1.0f;
  // Lives only for this call and is released after the last step. compute_time_matte must fill it
  // before each round of step_band.
  time_matte = make_array<float>((size_t)frame_count);
  if (!time_matte) {
    pass_input_through(input[0], out, "PixFly: not enough memory for the time matte; the input is passed through.");
    return;
  }
  fill_parameters();
  out->fill(0, 0, 0, 0);

  // The request is taken before first_frame is looked at, so one that is pending on the first
  // frame is used up there and does not cause a second restart later.
  if (restart_requested.take() || first_frame) {
    restart_particles();
    first_frame = 0;
  }
  if (preroll_requested.take()) {
    // Preroll advances the particles 1 to 1000 steps without drawing, numbered from 0 and
    // independent of the frame's own time.
    const int steps = std::min(1000, std::max(1, preroll.value));
    for (int i = 0; i < steps; ++i) {
      compute_time_matte(i);
      // Each band changes only the particles whose home rows it owns, wherever they have moved to,
      // so the bands can run at the same time without locks.
      run_band_tasks(kFixedBands, [this, i](int b) { step_band(b, i); });
    }
  }
  const int t = step_of_time(time);

  splat_particles();
  run_rows(this, &PixFly::render_band, H);
  if (params.back == kPixBackReveal) run_rows(this, &PixFly::reveal_band, H);
  // render_band reads this flag to clear the smear, so it is dropped only after rendering.
  restart_done = 0;

  compute_time_matte(t);
  run_band_tasks(kFixedBands, [this, t](int b) { step_band(b, t); });

  time_matte.reset();
  // Must stay last: until here the output alpha is working data, which the smear look uses as its
  // blend weight in reveal_band.
  out->copy_alpha_from(a);
}

// Puts every particle back on its home pixel, at rest, active and waiting. This is the only place
// that sets kPixActive, so a particle that left the frame or fell into the hole stays gone until
// the next restart.
void PixFly::restart_particles() {
  const int W = frame_width, H = frame_height;
  for (int y = 0, k = 0; y < H; ++y)
    for (int x = 0; x < W; ++x, ++k) {
      const float u = generator.uniform(&generator_seed);
      const float v = generator.uniform(&generator_seed);
      // The random offset inside the pixel does not show at first, because splatting truncates: 5
      // + 0.7 still lands on pixel 5. It matters once the particle moves.
      px[k] = (float)x + u;
      py[k] = (float)y + v;
      pvx[k] = pvy[k] = 0;
      age[k] = 0;
      flags[k] = kPixActive | kPixWaiting;
      sum_r[k] = sum_g[k] = sum_b[k] = sum_a[k] = count[k] = 0;
    }
  trail->fill(0, 0, 0, 0);
  restart_done = 1;
}

// Gives each home pixel the level at which its particle is released; step_band compares it with a
// threshold that rises with the step number. Without a time matte every level is 0.
void PixFly::compute_time_matte(int t) {
  const int n = frame_count;
  float* m = time_matte.get();
  if (!params.time_matte) {
    std::fill(m, m + n, 0.0f);
    return;
  }
  const RgbaImage* b = input[1].image;
  // The jitter starts at a different place in the random sequence depending on the step, so a
  // pixel's level can change from step to step.
  const int k0 = (int)(rnd(t) * 32767.0f);
  const int W = frame_width;
  for (int p = 0; p < n; ++p) {
    int l = b->at(p % W, p / W).luma();
    if (params.tm_invert) l = 32767 - l;
    m[p] = rnd((long long)k0 + p) * params.tm_jitter + (float)l;
  }
  // Spreads the levels, jitter included, over 0 to 32767. With a range of 1000 to 21000, a level
  // of 11000 becomes 16383.5. In a flat matte the tiny difference itself serves as the factor,
  // which avoids a division by zero and leaves every level at practically 0.
  if (params.tm_stretch && n > 0) {
    float mn = m[0], mx = m[0];
    for (int p = 1; p < n; ++p) {
      mn = std::min(mn, m[p]);
      mx = std::max(mx, m[p]);
    }
    const float d = mx - mn;
    const float s = d > 0.00001f ? 32767.0f / d : d;
    for (int p = 0; p < n; ++p) m[p] = (m[p] - mn) * s;
  }
}

// Advances the particles of one band by one step, one pass per force over the whole band. The
// order counts: gravity, wind and swirl act on this step's move, while the sink works from the
// moved position and takes effect in the next one.
void PixFly::step_band(int band, int t) {
  const PixFlyParameters& p = params;
  const int W = frame_width, H = frame_height;
  int first = 0, last = -1;
  row_range(band, kFixedBands, H, &first, &last);
  if (last < first) return;
  float* x = px.get();
  float* y = py.get();
  float* vx = pvx.get();
  float* vy = pvy.get();
  int* f = flags.get();
  const float* m = time_matte.get();

  long long T = 32768;
  if (p.time_matte) {
    // The threshold rises linearly with the step: with 100 full range steps, step 50 gives 16383.
    // The limits below keep the conversion to an integer defined for extreme values.
    const double level = std::trunc((double)t * 32767.0 / (double)p.full_range_steps);
    T = level < -4e18 ? (long long)-4e18 : (level > 4e18 ? (long long)4e18 : (long long)level);
  }
  // Caps the threshold, so particles whose level lies above the fixed one are never released,
  // however long the clip runs.
  if (p.tm_fixed && (long long)p.fixed_level < T) T = p.fixed_level;
  const float release = (float)T;

  // The start of the jitter draws depends on the step and the band's first row, not on the thread,
  // so the same step gives the same result whatever order the tasks run in.
  long long j = (long long)(rnd((long long)t * first) * 32767.0f);
  const float jitter = p.velocity_jitter;
  // The change of a waiting particle is scaled by a fresh jitter draw.
  auto jittered = [&](int k) -> float {
    if (!(f[k] & kPixWaiting)) return 1.0f;
    // Only marks the particle. kPixWaiting stays set until the last pass, so every force in the
    // launching step gets its own jitter draw.
    f[k] |= kPixTouched;
    return jitter * rnd(j++);
  };
  // Tested anew in each step and only gates the forces. A particle already moving keeps its
  // velocity even if a new jitter lifts its level above the threshold again.
  auto released = [&](int k) { return (f[k] & kPixActive) && m[k] <= release; };
  // Runs fn(k) over the band's particles, row by row.
  auto each = [&](auto&& fn) {
    for (int row = first; row <= last; ++row) {
      if (check_abort()) return;
      for (int k = row * W, end = k + W; k < end; ++k) fn(k);
    }
  };

  // Leaving the frame.
  each([&](int k) {
    if (x[k] < -1.0f || x[k] >= (float)W || y[k] < -1.0f || y[k] >= (float)H) f[k] &= ~kPixActive;
  });
  // Friction and gravity.
  each([&](int k) {
    if (!released(k)) return;
    float nx = vx[k] - vx[k] * p.friction + p.gravity_x;
    float ny = vy[k] - vy[k] * p.friction + p.gravity_y;
    const float g = jittered(k);
    vx[k] = nx * g;
    vy[k] = ny * g;
  });
  // Wind.
  if (p.wind_speed > 0.0001f) {
    const float cc = p.wind_cone_cos;
    each([&](int k) {
      if (!released(k)) return;
      float dx = x[k] - p.wind_x, dy = y[k] - p.wind_y;
      float d;
      if (p.multi_direction)
        d = std::sqrt((dx / aspect_b) * (dx / aspect_b) + (dy / aspect_a) * (dy / aspect_a));
      else
        d = std::sqrt(dx * dx + dy * dy);
      if (d > 0.00001f) {
        dx /= d;
        dy /= d;
      }
      float cx, cy;
      if (p.multi_direction) {
        // In all directions the wind falls off linearly with distance from the source: full speed
        // at the source, half at half the wind length, zero from the full length on.
        const float s = (1.0f - std::min(d / p.wind_length, 1.0f)) * p.wind_speed;
        cx = dx * s;
        cy = dy * s;
      } else {
        // Cosine of the angle between the wind axis and the line from source to particle. At or
        // outside the cone edge the particle is skipped without using up a jitter draw.
        const float c = dx * p.wind_dir_x + dy * p.wind_dir_y;
        if (!(c > cc)) return;
        // Rises from zero at the cone edge to full speed on the axis. With a spread of 90, cc is
        // 0.707 and a particle at c = 0.9 gets 0.659 * 0.9, about 0.59 of the wind speed. The push
        // is along the axis, not away from the source.
        const float fw = (c - cc) / std::max(1.0f - cc, 0.000001f) * c * p.wind_speed;
        cx = fw * p.wind_dir_x;
        cy = fw * p.wind_dir_y;
      }
      const float g = jittered(k);
      vx[k] += cx * g;
      vy[k] += cy * g;
    });
  }
  // Swirl.
  const float A = std::min((float)t / std::max(p.swirl_ramp, 1.0f), 1.0f) * p.swirl_amplitude;
  if (p.swirl_density > 0.001f && A > 0) {
    const float dw = p.swirl_density / (float)W, dh = p.swirl_density / (float)H;
    const float z = (float)t * p.swirl_density * 0.04f;
    each([&](int k) {
      if (!released(k)) return;
      const float p1 = noise.gradient_noise(x[k] * dw, y[k] * dh, z);
      // The shifted sample point gives y a noise value of its own; with the same point, every push
      // would lie along one diagonal.
      const float p2 = noise.gradient_noise(x[k] * dw + 3.14f, y[k] * dh + 2.71f, z + 4.35f);
      const float g = jittered(k);
      vx[k] += A * p1 * g;
      vy[k] += A * p2 * g;
    });
  }
  // Move.
  each([&](int k) {
    if (!(f[k] & kPixActive)) return;
    x[k] += vx[k];
    y[k] += vy[k];
  });
  // Sink.
  if (p.sink_strength != 0) {
    const float a = aspect_a, b = aspect_b;
    each([&](int k) {
      if (!released(k)) return;
      const float ex = p.sink_x - x[k], ey = p.sink_y - y[k];
      const float d = std::sqrt((ey / a) * (ey / a) + (ex / b) * (ex / b));
      float cx = 0, cy = 0;
      const bool inside = d > 0.00001f && d < p.sink_radius;
      if (inside) {
        const float ux = ex / d, uy = ey / d;
        float r = d / p.sink_radius;
        // A positive strength pulls hardest near the centre and fades to nothing at the radius; a
        // negative one pushes away and grows towards the radius. At a quarter of the radius with a
        // ratio of 2, the factor is 0.75 squared, 0.5625, when pulling and 0.25 squared, 0.0625,
        // when pushing.
        if (p.sink_strength > 0) r = 1.0f - r;
        const float s = std::pow(r, p.strength_ratio) * p.sink_strength;
        // The sideways part, at right angles to the pull, makes particles circle the sink.
        const float q = a * s * p.sink_swirl * r;
        cx = s * ux - q * uy / (a * a);
        cy = s * uy + q * ux;
      }
      if (d < p.hole_radius) f[k] &= ~kPixActive;
      if (inside) {
        const float g = jittered(k);
        vx[k] += cx * g;
        vy[k] += cy * g;
      }
    });
  }
  // Launch and age.
  each([&](int k) {
    // Particles touched in this step stop waiting and age at once, so they reach the next splat
    // with age 1. Waiting particles stay at age 0.
    if (f[k] & kPixTouched) f[k] &= ~(kPixWaiting | kPixTouched);
    if (!(f[k] & kPixWaiting) && age[k] < INT32_MAX) ++age[k];
  });
}

// Fills the per-pixel sums and counts from the current particle positions; render_band and
// reveal_band then read them according to the look.
void PixFly::splat_particles() {
  const int W = frame_width, H = frame_height, n = frame_count;
  const RgbaImage* a = input[0].image;
  const int lk = params.look;
  const double evap = params.evap_after;
  // The target pixel of particle k, or -1.
  auto target = [&](int k) {
    if (!(flags[k] & kPixActive)) return -1;
    // Checked before the conversion to int, which is undefined for values out of range; written so
    // that a NaN fails as well. Truncation goes towards zero, so -0.5 lands on pixel 0, while -1.5
    // becomes -1 and is rejected below.
    if (!(px[k] > -2.0f && px[k] < (float)W && py[k] > -2.0f && py[k] < (float)H)) return -1;
    const int cx = (int)px[k], cy = (int)py[k];
    if (cx < 0 || cx >= W || cy < 0 || cy >= H) return -1;
    return cy * W + cx;
  };
  // Particles land on a pixel in index order, and their order matters (the
  // evaporating look blends): the particles are sorted, a run of indices at
  // a time and in order, into lists by the band of rows they land in; each
  // band then takes its lists run by run, so every pixel sees its particles
  // in index order, whatever the processor count.
  band_of_row_.resize((size_t)H);
  for (int b = 0; b < kFixedBands; ++b) {
    int first_row, last_row;
    row_range(b, kFixedBands, H, &first_row, &last_row);
    for (int y = first_row; y <= last_row; ++y) band_of_row_[y] = b;
  }
  const int runs = kFixedBands * 4;
  splat_lists_.resize((size_t)runs * kFixedBands);
  // The lists are counted first and sized here, on the calling thread, so
  // that the tasks only fill them and never allocate.
  splat_counts_.assign((size_t)runs * kFixedBands, 0);
  run_band_tasks(runs, [&](int r) {
    int first, last;
    row_range(r, runs, n, &first, &last);
    int* counts = &splat_counts_[(size_t)r * kFixedBands];
    for (int k = first; k <= last; ++k) {
      const int c = target(k);
      if (c >= 0) ++counts[band_of_row_[c / W]];
    }
  });
  for (size_t i = 0; i < splat_lists_.size(); ++i) splat_lists_[i].resize((size_t)splat_counts_[i]);
  // Repeats the counting pass exactly. Positions and flags must not change between the two, or a
  // list would be overrun or left partly unfilled.
  run_band_tasks(runs, [&](int r) {
    int first, last;
    row_range(r, runs, n, &first, &last);
    int filled[kFixedBands] = {};
    for (int k = first; k <= last; ++k) {
      const int c = target(k);
      if (c < 0) continue;
      const int b = band_of_row_[c / W];
      splat_lists_[(size_t)r * kFixedBands + b][(size_t)filled[b]++] = k;
    }
  });
  run_band_tasks(kFixedBands, [&](int b) {
    int first_row, last_row;
    row_range(b, kFixedBands, H, &first_row, &last_row);
    if (last_row < first_row) return;
    // A band writes only the pixels of its own rows, so no two tasks touch the same sum.
    const size_t lo = (size_t)first_row * W, hi = (size_t)(last_row + 1) * W;
    std::fill(sum_r.get() + lo, sum_r.get() + hi, 0);
    std::fill(sum_g.get() + lo, sum_g.get() + hi, 0);
    std::fill(sum_b.get() + lo, sum_b.get() + hi, 0);
    std::fill(sum_a.get() + lo, sum_a.get() + hi, 0);
    std::fill(count.get() + lo, count.get() + hi, 0);
    for (int r = 0; r < runs; ++r)
      for (const int k : splat_lists_[(size_t)r * kFixedBands + b]) {
        const RgbaPixel& s = a->at(k % W, k / W);
        const int c = target(k);
        // The last particle in index order replaces the earlier ones on its pixel.
        if (lk == kPixLookSingle) {
          sum_r[c] = s.r;
          sum_g[c] = s.g;
          sum_b[c] = s.b;
          sum_a[c] = s.a;
          count[c] = 1;
        } else if (lk == kPixLookEvap) {
          // Age in 64 bits: no wrap however long the clip.
          const double faded = std::trunc((double)age[k] * 32768.0 / evap);
          // Opacity falls linearly with age: at age 5 with evaporation after 20 steps, faded is
          // 8192 and o is 24576, three quarters. From age 20 on the particle adds nothing.
          const int64_t o = faded >= 32768.0 ? 0 : 32768 - (int64_t)faded;
          const int64_t keep = 32768 - o;
          sum_r[c] = (sum_r[c] * keep + s.r * o) >> 15;
          sum_g[c] = (sum_g[c] * keep + s.g * o) >> 15;
          sum_b[c] = (sum_b[c] * keep + s.b * o) >> 15;
          sum_a[c] = (sum_a[c] * keep + s.a * o) >> 15;
          // In this look count holds coverage from 0 to 32767 rather than a number of particles,
          // and the sums already carry that coverage. One particle at three quarters opacity on an
          // empty pixel gives 24575.
          count[c] = (count[c] * keep + 32767 * o) >> 15;
        } else {
          sum_r[c] += s.r;
          sum_g[c] += s.g;
          sum_b[c] += s.b;
          sum_a[c] += s.a;
          count[c] += 1;
        }
      }
  });
}

// Turns the sums into pixels: used as they are for the evaporating look, averaged over the count
// for the others.
void PixFly::render_band(int first_row, int last_row) {
  const int W = frame_width;
  RgbaImage* out = output.image;
  const int lk = params.look;
  const float e = params.smear_fade;
  for (int y = first_row; y <= last_row; ++y) {
    if (check_abort()) return;
    RgbaPixel* o = out->row(y);
    RgbaPixel* tr = trail->row(y);
    for (int x = 0; x < W; ++x) {
      const int c = y * W + x;
      const int64_t n = count[c];
      if (lk == kPixLookEvap) {
        o[x] = {clamp15(sum_r[c]), clamp15(sum_g[c]), clamp15(sum_b[c]), clamp15(sum_a[c])};
      } else if (lk == kPixLookSmear) {
        if (n > 0) {
          const int64_t s[4] = {sum_r[c] / n, sum_g[c] / n, sum_b[c] / n, sum_a[c] / n};
          // Walks the four channels through one pointer, which relies on the pixel storing r, g, b
          // and a next to each other.
          uint16_t* op = &o[x].r;
          uint16_t* tp = &tr[x].r;
          for (int i = 0; i < 4; ++i) {
            op[i] = clamp15(saturate_int64(e * (float)s[i]));
            // The trail is faded once more than what is shown. With e = 0.5 an average of 10000
            // shows as 5000 and leaves 2500; if no particle lands there in the next frame, 1250 is
            // shown and kept.
            tp[i] = clamp15(saturate_int64((float)op[i] * e));
          }
        } else if (restart_done) {
          o[x] = tr[x] = {0, 0, 0, 0};
        } else {
          uint16_t* op = &o[x].r;
          uint16_t* tp = &tr[x].r;
          for (int i = 0; i < 4; ++i) op[i] = tp[i] = clamp15(saturate_int64((float)tp[i] * e));
        }
      } else if (n > 0) {
        o[x] = {clamp15(sum_r[c] / n), clamp15(sum_g[c] / n), clamp15(sum_b[c] / n), clamp15(sum_a[c] / n)};
      } else {
        o[x] = {0, 0, 0, 0};
      }
    }
  }
}

// Puts the background picture behind the rendered particles. Each look records its coverage
// differently, so each has its own blend.
void PixFly::reveal_band(int first_row, int last_row) {
  const int W = frame_width;
  RgbaImage* out = output.image;
  const RgbaImage* back = input[2].image;
  const int lk = params.look;
  for (int y = first_row; y <= last_row; ++y) {
    if (check_abort()) return;
    RgbaPixel* o = out->row(y);
    const RgbaPixel* cr = back->row(y);
    for (int x = 0; x < W; ++x) {
      const int c = y * W + x;
      RgbaPixel& P = o[x];
      const RgbaPixel& C = cr[x];
      if (lk == kPixLookSmear) {
        // Coverage comes from alpha and not from count, because a fading trail still shows on
        // pixels where no particle landed. Alpha with the top bit set counts as full.
        const int64_t d = (P.a & 0x8000) ? 32767 : P.a;
        P.r = mix15(d * P.r + (32767 - d) * C.r);
        P.g = mix15(d * P.g + (32767 - d) * C.g);
        P.b = mix15(d * P.b + (32767 - d) * C.b);
        P.a = (uint16_t)std::min(P.a + C.a, 32767);
      } else if (lk == kPixLookEvap) {
        const int64_t d = std::min<int64_t>(count[c], 32767);
        // The particle colour was already weighted by its coverage in the splat, so it enters at
        // full weight and only the background is scaled by what remains.
        P.r = mix15(C.r * (32767 - d) + (int64_t)P.r * 32767);
        P.g = mix15(C.g * (32767 - d) + (int64_t)P.g * 32767);
        P.b = mix15(C.b * (32767 - d) + (int64_t)P.b * 32767);
        P.a = mix15(C.a * (32767 - d) + (int64_t)P.a * 32767);
      } else if (count[c] == 0) {
        P = C;
      }
    }
  }
}
