/*
 * Draws a population of bubbles over the background image and moves it on by one step per rendered
 * frame. process_frame refreshes the frame geometry, copies the controls into system->params, then
 * hands the traced birth line to step_system, which runs births, burst decisions, banded drawing
 * and movement in that order. Records travel between the pool's free and live lists, and the
 * drawing bands only read them. The random table is refilled before a step, because the phases
 * draw their numbers from it by running counters. A null system means construction failed, and
 * frames then pass the input through.
 */
#include "Bubbles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "effects/simulation/step_numbers.h"
#include "framework/random.h"

namespace {

// The product is 2.025, so a radius of 20 pixels gives 40.5, which truncates to index 40, a base
// sprite of radius 20.5.
constexpr float kSizeFactor = 81.0f * 0.025f;  // bubble radius in pixels to sprite index

// Index 80 is the last of the kBubbleSizes sprites; the limits here and in update_phase must
// follow if that count changes.
inline int clamp_size(float v) { return saturate_int(v, 0, 80); }

}  // namespace

// ---------------------------------------------------------------- life

Bubbles::Bubbles() {
  noise.init_noise_gradients_direct(-665);
  int s = -1;
  random_table.fill(s);
  // The nothrow form gives null on failure instead of throwing, so the single ok test below covers
  // the buffers, the pool and the table together.
  line_x = new (std::nothrow) float[kBubbleLinePoints];
  line_y = new (std::nothrow) float[kBubbleLinePoints];
  system = create_particle_system<BubblesSystem>(kBubbleBlock);
  bool ok = system && line_x && line_y && random_table.valid();
  for (int i = 0; ok && i < kBubbleSizes; ++i) {
    // Radii rise by half a pixel per index with a floor of 2, so indices 0 to 3 share radius 2 and
    // index 80 has 40.5.
    system->base[i] = make_bubble_sprite(std::max(2.0f, (float)i * 0.5f + 0.5f), 1.0f);
    ok = system->base[i] != nullptr;
  }
  if (!ok) {
    msgwarn("Bubbles: not enough memory for the bubble system.");
    // Leaves system null, the state process_frame tests; the line buffers stay until the
    // destructor frees them.
    free_system();
  }
}

void Bubbles::free_system() {
  if (!system) return;
  for (int i = 0; i < kBubbleSizes; ++i) {
    free_bubble_sprite(system->base[i]);
    free_bubble_sprite(system->scaled[i]);
  }
  free_particle_system(system);
  system = nullptr;
}

Bubbles::~Bubbles() {
  free_system();
  delete[] line_x;
  delete[] line_y;
}

// Replaces the scaled set all or nothing: the old sprites are freed only once all 81 new ones
// exist, so a failure leaves the previous set in place.
bool Bubbles::rebuild_scaled_sprites() {
  BubbleSprite* made[kBubbleSizes] = {};
  for (int i = 0; i < kBubbleSizes; ++i) {
    made[i] = make_scaled_sprite(system->base[i], aspect_ratio);
    if (!made[i]) {
      for (BubbleSprite* s : made) free_bubble_sprite(s);
      return false;
    }
  }
  for (int i = 0; i < kBubbleSizes; ++i) {
    free_bubble_sprite(system->scaled[i]);
    system->scaled[i] = made[i];
  }
  return true;
}

// ---------------------------------------------------------------- frame

void Bubbles::load_frame_parameters() {
  // Needs width, ax, ay and scale720 of the current frame, so process_frame sets those first.
  BubbleParameters& p = system->params;
  p.birth_mean = (float)density.value;
  // The spread is a tenth of the mean: density 20 gives a range of 2.
  p.birth_range = (float)density.value * 0.1f;
  p.life_mean = (float)lifetime.value;
  p.life_range = (float)lifetime.value * 0.1f;
  p.radius = (float)width * (float)position_var.value * ax;
  // The control counts hundredths: 200 gives 2 pixels per step when ay / ax and scale720 are both
  // 1.
  p.speed = (ay / ax) * (float)initial_velocity.value / (scale720 * 100.0f);
  p.speed_factor = 1.0f;
  const float dir = (float)velocity_dir.value * 3.14159f / 180.0f;
  p.dir_cos = std::cos(dir);
  p.dir_sin = std::sin(dir);
  p.speed_variation = (float)velocity_var.value * 0.01f;
  // With a zero cone the angle jitter in births_phase vanishes, though its random number is still
  // drawn and keeps its place in the sequence.
  p.cone = 0;
  // A switched-off force is stored as zero, so the step needs no separate flag for it.
  p.gravity = gravity_on.value ? (ay / ax) * (float)gravity.value / scale720 : 0.0f;
  const float ga = (float)(gravity_angle.value * 3.141592654 / 180.0);
  p.gravity_x = std::cos(ga);
  p.gravity_y = std::sin(ga) / (ay / ax);
  p.friction = friction_on.value ? (float)friction.value : 0.0f;
  p.base[0] = bubble_colour.r;
  p.base[1] = bubble_colour.g;
  p.base[2] = bubble_colour.b;
  p.base[3] = 32767.0f;
  p.colour_variation = (float)colour_var.value * 0.01f;
  p.mono_variation = (float)mono_var.value * 0.01f;
  p.size = (float)bubble_size.value / scale720;
  p.size_variation = (float)bubble_size_var.value * 0.01f;
  // List values count from 1 and the enum from 0, so entry 4 becomes kGrowthLinear (3). The clamp
  // keeps other values inside the enum.
  p.growth = std::min(3, std::max(0, growth_mode.value - 1));
  p.fade = std::min(2, std::max(0, fade_mode.value - 1));
  // update_phase divides the age by this, so it must not be zero.
  p.time_max_size = std::max(1, time_max_size.value);
  p.swirl_density = turbulence.value ? (float)swirl_density.value : 0.0f;
  p.swirl_amplitude = turbulence.value ? (float)swirl_amplitude.value / scale720 : 0.0f;
  p.swirl_ramp = turbulence.value ? (float)swirl_ramp.value : 0.0f;
  p.preroll = preroll_requested.pending() ? 1 : 0;
  p.bursts = bursts.value;
  p.burst_probability = (float)burst_probability.value * 0.01f;
  // Stored as the share that remains: a quantity of 80 gives 0.2.
  p.burst_keep = 1.0f - (float)burst_quantity.value * 0.01f;
  p.burst_extent = (float)burst_extent.value * 0.1f;
  p.congregate = congregate.value;
  p.afterlife = afterlife.value;
}

void Bubbles::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* a = input[0].image;
  if (!system) {
    pass_input_through(input[0], out, "");  // said when the node was made
    return;
  }
  width = out->width;
  height = out->height;
  ax = (float)(out->pixel_aspect > 0 ? out->pixel_aspect : 1.0);
  ay = (float)out->aspect_y;
  aspect_ratio = ay / ax;
  if (check_abort()) return;
  scale720 = out->scale_720;
  // last_ratio starts at -400, far from a real ratio, so the first frame builds the scaled set. It
  // is updated only after success.
  if (std::fabs(aspect_ratio - last_ratio) > 0.00001f) {
    if (!rebuild_scaled_sprites()) {
      // The next frame tries again.
      pass_input_through(input[0], out, "Bubbles: not enough memory for the bubble sprites.");
      return;
    }
    last_ratio = aspect_ratio;
  }
  const bool resized = width != last_width || height != last_height;
  // Must run before last_width and last_height are overwritten, since it needs the old size. The
  // first frame has no old size to scale from.
  if (!first_frame && resized) rescale_bubbles();
  if (first_frame || resized) {
    first_frame = 0;
    last_width = width;
    last_height = height;
  }
  // The table depends on the seed control and the frame's time, not on what earlier frames drew
  // from it.
  system->table_seed = frame_table_seed((double)seed.value, time);
  random_table.fill(system->table_seed);
  out->copy_with_gains(a, 1, 1, 1, 1);
  // Ends far outside the frame (beyond the controls' range) are held at 8
  // frames away, so the traced line stays a bounded walk.
  auto held = [](double v) { return !(v > -8.0) ? -8.0 : (v < 8.0 ? v : 8.0); };
  const float ends_x[2] = {(float)(width * held(left.x)), (float)(width * held(right.x))};
  const float ends_y[2] = {(float)(height * held(left.y)), (float)(height * held(right.y))};
  load_frame_parameters();
  // Comes before the pre-roll, so when both are requested the pre-roll starts from an empty
  // population. Clearing limit_warned lets the limit warning be given again.
  if (restart_requested.take()) {
    release_all_particles(&system->pool);
    limit_warned = false;
  }
  // Runs up to 1000 steps without drawing, because step_system skips its burst and draw phases
  // while params.preroll is set. Each step seeds the table with its own index in place of the
  // time, so the frame's time has no part in those seeds.
  if (preroll_requested.take()) {
    system->params.preroll = 1;
    const int steps = std::min(1000, std::max(0, preroll.value));
    for (int i = 0; i < steps; ++i) {
      system->table_seed = frame_table_seed((double)seed.value, (double)i);
      random_table.fill(system->table_seed);
      const int n = trace_polyline_points(ends_x, ends_y, 2, line_x, line_y, kBubbleLinePoints);
      if (n >= 1) step_system(line_x, line_y, n, i, use_birth_matte.value, congregate.value);
    }
    // Must be cleared before the frame's own step, or that step would draw nothing.
    system->params.preroll = 0;
  }
  const int n = trace_polyline_points(ends_x, ends_y, 2, line_x, line_y, kBubbleLinePoints);
  if (n >= 1) {
    step_system(line_x, line_y, n, step_of_time(time), use_birth_matte.value, congregate.value);
  }
  // Puts the input's alpha back after drawing, so the bubbles change only the colour channels of
  // the result.
  out->copy_alpha_from(a);
}

void Bubbles::rescale_bubbles() {
  // The ratios are old size over new, hence the divisions: going from 1920 to 960 wide gives rx =
  // 2, and x = 800 becomes 400. Velocities scale likewise, so motion keeps its proportion to the
  // frame.
  const float rx = (float)last_width / (float)width, ry = (float)last_height / (float)height;
  for (Bubble* b = system->pool.live_list; b; b = b->next) {
    b->prev_x /= rx;
    b->x /= rx;
    b->vx /= rx;
    b->prev_y /= ry;
    b->y /= ry;
    b->vy /= ry;
    b->size_index = clamp_size(std::trunc((float)b->size_index_copy / scale720));
  }
}

// ---------------------------------------------------------------- step

int Bubbles::step_system(const float* xs, const float* ys, int n, int frame, int use_birth_matte,
                         int congregate_on) {
  if (n < 1) return 1;
  // Births come first, so new bubbles are drawn at their birth position before update_phase moves
  // them.
  births_phase(xs, ys, n, use_birth_matte);
  if (!system->params.preroll) {
    decide_bursts();
    const BubbleLight light = light_settings();
    // Set only while the bands share the table, and cleared before the serial update phase.
    random_table.in_parallel = 1;
    run_band_tasks(kFixedBands, [&](int band) {
      int first = 0, last = -1;
      row_range(band, kFixedBands, height, &first, &last);
      if (first > last) return;
      // Every band reads the table from its start.
      int counter = 0;
      for (Bubble* b = system->pool.live_list; b; b = b->next) {
        draw_one(b, first, last, &counter, light);
        // An abort ends only this band's drawing; update_phase still runs, so the population
        // advances by its step.
        if (check_abort()) break;
      }
    });
    random_table.in_parallel = 0;
  }
  update_phase(frame, congregate_on);
  return 0;
}

void Bubbles::births_phase(const float* xs, const float* ys, int n, int use_birth_matte) {
  births = 0;
  const BubbleParameters& p = system->params;
  const RandomTable& T = random_table;
  int c = 0;
  const float wanted = T.part_var_1(p.birth_mean, p.birth_range, &c) + 0.5f;
  // Truncating after the added half rounds to nearest: 20.7 gives 21. The negated test turns NaN
  // into 0, and the upper cap keeps the float within what an int can hold.
  int m = !(wanted >= 1.0f) ? 0 : (wanted < 2.0e9f ? (int)wanted : 2000000000);
  m = limit_births(system->pool.live_count, m, &limit_warned, "Bubbles");
  if (m <= 0) return;
  const RgbaImage* matte = input[1].image;
  // Tries of one step: failed ones and those with no life count alike, so a
  // sparse matte or a zero lifetime cannot hold the step.
  const long try_limit = 100L * m + 1000L;
  // For m = 20 the limit is 3000 tries.
  long tries = 0;
  int failures = 0;
  while (births < m && tries < try_limit) {
    // Gives up early only while nothing has been born: with m = 20, once more than 200 candidates
    // have missed the matte.
    if (births == 0 && failures > 10 * m) {
      msgwarn("Tried many times to create a bubble. Probability of success too low - check Birth Matte\n");
      return;
    }
    ++tries;
    const int life = step_trunc(T.part_var_1(p.life_mean, p.life_range, &c) + 0.5f);
    const int fade = step_trunc(T.part_var_1(5000.0f, 0.0f, &c) + 0.5f);
    if (life <= 0 || fade <= 0) continue;
    int k = (int)(T.part_rand_01(&c) * (float)n);
    // Guards the array ends: a random value of exactly 1 would give k = n, one past the last
    // point.
    k = std::min(n - 1, std::max(0, k));
    const float bx = xs[k], by = ys[k];
    const float R = p.radius > 0 ? p.radius : 0.0f;
    float x = bx, y = by;
    // Rejection sampling: points of a square are drawn until one falls within distance R of the
    // birth point. A zero R passes in the first round, and after 1000 misses the last point is
    // used as it is.
    for (int round = 0; round < 1000; ++round) {
      x = bx + R * T.part_rand_11(&c);
      y = by + R * T.part_rand_11(&c);
      const float dx = ax * (x - bx), dy = y - by;
      if (std::sqrt(dx * dx + dy * dy) <= R) break;
    }
    // Share of the first step already travelled, taken from the place on the line: with n = 100, k
    // = 0 gives 0.99 and k = 99 gives 0. Below it scales both the starting gravity and the initial
    // offset, which spreads births over the step.
    const float f = (float)(n - k - 1) / (float)n;
    const float v = p.speed + T.part_rand_01(&c) * p.speed_factor * p.speed;
    float vx = v * p.dir_cos, vy = v * p.dir_sin;
    const float L = std::sqrt(vx * vx / (ax * ax) + vy * vy / (ay * ay)) * 1.0f;
    const float theta = std::fabs(L) < 0.00001f ? 0.0f : std::atan2(vy, vx);
    const float theta2 = theta + T.part_rand_11(&c) * p.cone * 3.141592f;
    const float r2 = T.part_rand_01(&c);
    // Variation only adds speed: at 1.0, an r2 of 0.5 gives one and a half times L.
    const float s = (1.0f + r2 * p.speed_variation) * L;
    vx = s * std::cos(theta2);
    vy = s * std::sin(theta2) * ax;
    vx += p.gravity_x * f * p.gravity;
    vy += p.gravity_y * f * p.gravity;
    x += vx * f;
    y += vy * f;
    if (use_birth_matte) {
      // The range is tested in double before the cast to int, so a huge or NaN position is
      // rejected instead of converted. Leaving the frame counts as a matte failure.
      const double tx = std::trunc((double)x), ty = std::trunc((double)y);
      if (!(tx >= 0 && tx < last_width && ty >= 0 && ty < last_height) ||
          matte->at((int)tx, (int)ty).r <= 100) {
        ++failures;
        continue;
      }
    }
    Bubble* b = take_particle(&system->pool);
    if (!b) return;  // out of memory: no more births this step
    b->prev_x = b->x = x;
    b->prev_y = b->y = y;
    b->vx = vx;
    b->vy = vy;
    b->life = life;
    b->fade_span = fade;
    switch (p.growth) {
      case kGrowthAssorted: {
        // For size 20, variation 0.5 and a random -0.5 this is 0.75 * 20 * 2.025 = 30.375, so
        // index 30. update_phase leaves assorted sizes alone, so it holds for the bubble's life.
        const int i = clamp_size(std::trunc((1.0f + T.part_rand_11(&c) * p.size_variation) * p.size * kSizeFactor));
        b->size_index = b->size_index_copy = b->birth_size_index = i;
        break;
      }
      case kGrowthShrinking:
        b->size_index = b->birth_size_index = clamp_size(std::trunc(kSizeFactor * p.size));
        break;
      case kGrowthVariable: {
        const int i = clamp_size(std::trunc((1.0f + T.part_rand_11(&c) * p.size_variation) * p.size));
        b->size_index = b->size_index_copy = b->birth_size_index = i;
        break;
      }
      default:
        break;
    }
    b->red = p.base[0] + T.part_rand_11(&c) * p.colour_variation * 32767.0f;
    b->green = p.base[1] + T.part_rand_11(&c) * p.colour_variation * 32767.0f;
    b->blue = p.base[2] + T.part_rand_11(&c) * p.colour_variation * 32767.0f;
    b->density = p.base[3] + T.part_rand_11(&c) * p.colour_variation * 32767.0f;
    // One shift shared by all four channels, on top of their separate ones, so it changes
    // brightness rather than hue.
    const float mono = T.part_rand_11(&c) * p.mono_variation * 32767.0f;
    b->red += mono;
    b->green += mono;
    b->blue += mono;
    b->density += mono;
    // The record joins the live list only once it is filled in. New bubbles go to the head, and
    // that order fixes which random numbers decide_bursts gives to which bubble.
    b->next = system->pool.live_list;
    system->pool.live_list = b;
    ++system->pool.live_count;
    ++births;
  }
}

// Whether each bubble starts to burst, decided once per step in list order
// before the bands draw, so every band sees the same records.
void Bubbles::decide_bursts() {
  const BubbleParameters& p = system->params;
  if (!p.bursts) return;
  const RgbaImage* matte = input[2].image;
  int c = 0;
  for (Bubble* b = system->pool.live_list; b; b = b->next) {
    const double ix = std::trunc((double)b->x + 0.5), iy = std::trunc((double)b->y + 0.5);
    if (!(ix >= 0 && ix < last_width && iy >= 0 && iy < last_height)) continue;
    // Candidates are bubbles over a matte pixel above half of 32767, or in their last step of
    // life. Those outside the frame were skipped above.
    if (matte->at((int)ix, (int)iy).r > 16383 || b->age == b->life - 1) {
      const float r = bubble_next_random(random_table.values, &c);
      if (r < p.burst_probability) {
        b->bursting = 1;
        const float r2 = bubble_next_random(random_table.values, &c);
        // Shortens the remaining life to the burst's length: with life 200, afterlife 3 and r2 =
        // 0.5 the subtraction is 2, giving age 198.
        b->age = b->life - step_trunc(r2 * (float)p.afterlife + 1.0f);
      }
    }
  }
}

BubbleLight Bubbles::light_settings() const {
  BubbleLight L{};
  const float W = (float)last_width, H = (float)last_height;
  L.width = last_width;
  L.height = last_height;
  L.spotlight = light_intensity.value > 0 && light.value;
  L.source_x = (float)light_source.x * W;
  L.source_y = (float)light_source.y * H;
  L.target_x = (float)light_target.x * W;
  L.target_y = (float)light_target.y * H;
  L.light_z = (float)light_z.value;
  L.glisten = (float)glisten.value;
  // The factor is pi / 360, turning a full angle in degrees into half of it in radians: 90 becomes
  // about 0.785.
  L.half_spread = (float)(light_spread.value * 0.008726646261111111);
  L.intensity = (float)light_intensity.value * 0.01f;
  L.light_r = light_colour.r;
  L.light_g = light_colour.g;
  L.light_b = light_colour.b;
  L.min_bright = (float)min_bright.value * 0.01f;
  L.shine = (float)shine.value;
  L.highlight = (float)highlight.value;
  L.reflections = reflections.value;
  L.ref_intensity = (float)ref_intensity.value * 0.01f;
  L.reflected = input[3].image;
  L.fade = system->params.fade;
  L.burst_extent = system->params.burst_extent;
  L.burst_keep = system->params.burst_keep;
  return L;
}

// Runs in several bands at once for the same bubble, so it must not write to the record; first and
// last limit the rows drawn.
void Bubbles::draw_one(Bubble* b, int first, int last, int* counter, const BubbleLight& L) {
  const BubbleLook k = light_bubble(L, b->x, b->y, b->red, b->green, b->blue, b->density, b->age, b->fade_span);
  const BubbleSprite* s = system->scaled[std::min(80, std::max(0, b->size_index))];
  if (!s) return;
  // Bubbles released from the matte (congregation 2) burst in the same way as those picked by
  // decide_bursts.
  if (b->bursting || b->congregation == 2)
    draw_burst_sprite(output.image, s, k, L, first, last, random_table.values, counter);
  else
    draw_bubble_sprite(output.image, s, k, L, first, last);
}

void Bubbles::update_phase(int frame, int congregate_on) {
  const BubbleParameters& p = system->params;
  const RgbaImage* matte = input[2].image;
  const float M = kSizeFactor * p.size;
  Bubble* prev = nullptr;
  Bubble* b = system->pool.live_list;
  while (b) {
    // Saved first, because retiring the bubble points b->next into the free list.
    Bubble* next = b->next;
    ++b->age;
    if (b->age >= b->life || b->age >= b->fade_span) {
      if (prev)
        prev->next = next;
      else
        system->pool.live_list = next;
      b->next = system->pool.free_list;
      system->pool.free_list = b;
      --system->pool.live_count;
      b = next;
      // prev stays where it is, since the removed bubble no longer precedes anything in the live
      // list.
      continue;
    }
    float kf = p.friction;
    if (congregate_on) {
      // With congregation on, friction acts only where the matte is bright, so bubbles slow down
      // there and drift freely elsewhere.
      kf = 0;
      const double tx = std::trunc((double)b->x), ty = std::trunc((double)b->y);
      if (tx >= 0 && tx < last_width && ty >= 0 && ty < last_height) {
        if (matte->at((int)tx, (int)ty).r > 0x3fff) {
          kf = p.friction;
          b->congregation = 1;
        } else if (b->congregation == 1) {
          b->congregation = 2;
          // Leaves afterlife more steps: with life 200 and afterlife 3 the age becomes 197, and
          // the bubble is retired when it reaches 200. This happens once, as the state is then 2.
          b->age = b->life - p.afterlife;
        }
      }
    }
    float q = 0, g = p.gravity;
    if (p.growth == kGrowthVariable) {
      // Larger bubbles rise harder in this mode: birth index 40 gives q = 1 and 1.5 times the
      // gravity, index 20 gives q = 0.5 and the plain gravity.
      q = (float)b->birth_size_index * 0.025f;
      g = (q + 0.5f) * p.gravity;
    }
    b->prev_x = b->x;
    b->prev_y = b->y;
    // Friction removes a fraction of the velocity, so 0.05 keeps 95 percent, and gravity is added
    // afterwards. The move below uses the new velocity.
    b->vx = b->vx - kf * b->vx + p.gravity_x * g;
    b->vy = b->vy - kf * b->vy + p.gravity_y * g;
    b->x += b->vx;
    b->y += b->vy;
    if (p.growth != kGrowthAssorted) {
      const float t = std::min(1.0f, (float)b->age / (float)p.time_max_size);
      int i;
      if (p.growth == kGrowthShrinking) {
        // With M = 40.5, age 10 and time_max_size 25, t is 0.4 and the index is 40.5 - 16 = 24.5,
        // cut to 24; at t = 1 it is 0.
        i = step_trunc(M - std::trunc(t * M));
      } else if (p.growth == kGrowthVariable) {
        i = step_trunc(t * M) + b->birth_size_index;
        if (i < 0) i = 0;
        // Growth stops at four times the birth index: birth index 10 with M = 40.5 would reach 50
        // and is held at 40.
        i = std::min(i, 4 * b->birth_size_index);
      } else {
        i = step_trunc(t * M);
      }
      b->size_index = b->size_index_copy = std::min(80, std::max(0, i));
    }
    if (p.swirl_density > 0.1f) {
      // Dividing by the frame size ties the swirl pattern to the frame rather than to pixels; the
      // frame number moves it through the third axis.
      const float nx = noise_coordinate(p.swirl_density / (float)last_width * b->x);
      const float ny = noise_coordinate(p.swirl_density / (float)last_height * b->y);
      const float nz = noise_coordinate((float)frame * p.swirl_density * 0.04f);
      const float ramp = p.swirl_ramp < 1.0f ? 1.0f : p.swirl_ramp;
      // The swirl fades in with age: a ramp of 10 gives 0.4 at age 4. The floor of 1 on the ramp
      // avoids a division by zero.
      const float w = std::min((float)b->age / ramp, 1.0f);
      const float a = (1.0f - 1.5f * q) * p.swirl_amplitude * w;
      // Added after the position has moved, so it takes effect in the next step. The offsets make
      // the vertical noise differ from the horizontal.
      b->vy += noise.gradient_noise(nx + 3.14f, ny + 2.71f, nz + 4.35f) * a;
      b->vx += noise.gradient_noise(nx, ny, nz) * a / ax;
    }
    prev = b;
    b = next;
  }
}
