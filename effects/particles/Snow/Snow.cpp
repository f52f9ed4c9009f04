/*
 * Advances a population of snow particles and draws it over the input picture. process_frame
 * rebuilds what depends on the frame's size or pixel aspect, carries out a pending restart, copies
 * the input, loads the controls into system->params and runs step_system, first for requested
 * pre-roll steps and then for the frame itself. A step creates particles, settles and draws them,
 * and moves them last. The methods share one random seed, so adding or reordering a random draw
 * changes the ones that follow.
 */
#include "Snow.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "effects/simulation/weather_step.h"
#include "framework/random.h"

namespace {

inline int clamp_size(int i) { return i < 0 ? 0 : (i > kSnowSizes - 1 ? kSnowSizes - 1 : i); }

}  // namespace

// ---------------------------------------------------------------- life

Snow::Snow() {
  seed = -567;
  noise.init_noise_gradients_direct(-665);
  if (table.valid())
    for (int i = 0; i < kRandomTableSize; ++i) table.values[i] = random_uniform(&seed);
  emitter_x = new (std::nothrow) float[kSnowEmitterPoints];
  emitter_y = new (std::nothrow) float[kSnowEmitterPoints];
  system = create_particle_system<SnowSystem>(kSnowBlock);
  bool ok = system && emitter_x && emitter_y && table.valid();
  for (int i = 0; ok && i < kSnowSizes; ++i) {
    const float radius = (float)i * (20.0f / 40.0f) + 0.5f;
    system->flakes[i] = make_flake_sprite(radius);
    const float angle = (2.0f * random_uniform(&seed) - 1.0f) * 180.0f;
    system->stars[i] = make_star_sprite(radius, angle);
    ok = system->flakes[i] && system->stars[i];
  }
  if (!ok) {
    msgwarn("Snow: not enough memory for the particle system.");
    // The null system left by this call records the failure, and process_frame tests for it before
    // doing anything else.
    free_system();
  }
}

// The sprites go before the system because their arrays live inside it. Storing null lets the
// destructor call this again after a failed construction.
void Snow::free_system() {
  if (!system) return;
  free_sprites(system->flakes);
  free_sprites(system->stars);
  free_sprites(system->stretched_flakes);
  free_sprites(system->stretched_stars);
  free_particle_system(system);
  system = nullptr;
}

Snow::~Snow() {
  delete settle_mask;
  delete settle_colour;
  free_system();
  delete[] emitter_x;
  delete[] emitter_y;
}

// Needs a system. Settled snow goes with the particles, and the limit warning may appear again.
void Snow::empty_population() {
  release_all_particles(&system->pool);
  limit_warned = false;
  if (settle_mask) settle_mask->clear();
  if (settle_colour) settle_colour->clear();
}

// The new set is built aside and swapped in when complete, so running out of memory leaves the old
// sprites intact. aspect_ratio must be set first.
bool Snow::make_stretched_sprites() {
  Sprite* flakes[kSnowSizes] = {};
  Sprite* stars[kSnowSizes] = {};
  for (int i = 0; i < kSnowSizes; ++i) {
    flakes[i] = stretch_sprite(system->flakes[i], aspect_ratio);
    stars[i] = stretch_sprite(system->stars[i], aspect_ratio);
    if (!flakes[i] || !stars[i]) {
      free_sprites(flakes);
      free_sprites(stars);
      return false;
    }
  }
  free_sprites(system->stretched_flakes);
  free_sprites(system->stretched_stars);
  for (int i = 0; i < kSnowSizes; ++i) {
    system->stretched_flakes[i] = flakes[i];
    system->stretched_stars[i] = stars[i];
  }
  return true;
}

bool Snow::make_settle_layers() {
  delete settle_mask;
  delete settle_colour;
  settle_mask = new_rgba_image(width, height);
  settle_colour = new_rgba_image(width, height);
  if (!settle_mask || !settle_colour) {
    delete settle_mask;
    delete settle_colour;
    // Both pointers are cleared because the destructor deletes them again.
    settle_mask = settle_colour = nullptr;
    return false;
  }
  settle_mask->clear();
  settle_colour->clear();
  return true;
}

// ---------------------------------------------------------------- frame

void Snow::load_frame_parameters() {
  SnowParameters& p = system->params;
  const float W = (float)width, H = (float)height;
  const float s = (float)width / 720.0f;
  const float q = b / a;
  p.births = finite_or(density.value, 0);
  p.births_var = 0.1f * p.births;
  p.lifetime = finite_or(lifetime.value, 1);
  p.lifetime_var = 0.1f * p.lifetime;
  p.fade_life = (float)kSnowFadeLife;
  p.fade_life_var = 0;
  p.birth_radius = W * finite_or(position_var.value, 0) * a;
  if (!(p.birth_radius >= 0) || p.birth_radius > 1e9f) p.birth_radius = 0;  // a negative radius never ends
  p.speed_var = finite_or(velocity_var.value, 0) * 0.01f;
  p.initial_speed = finite_or(initial_velocity.value, 0) * s * q;
  p.colour.variation = finite_or(colour_var.value, 0) * 0.01f;
  p.colour.mono_variation = finite_or(mono_var.value, 0) * 0.01f;
  p.colour.base[0] = snow_colour.r;
  p.colour.base[1] = snow_colour.g;
  p.colour.base[2] = snow_colour.b;
  p.colour.base[3] = 32767;
  p.gravity = gravity_on.value ? finite_or(gravity.value, 0) * s * q : 0.0f;
  const double theta = finite_or(gravity_angle.value, 0) * kDegree;
  p.gravity_dx = (float)std::cos(theta);
  // The a / b here cancels the b / a inside p.gravity, so the vertical pull does not depend on the
  // pixel aspect. With a = 2, b = 1, s = 1 and gravity 3, p.gravity is 1.5; an angle of 90 degrees
  // gives 1.5 x 2 = 3 down the frame, 0 degrees gives 1.5 across.
  p.gravity_dy = (float)std::sin(theta) * a / b;
  p.friction = friction_on.value ? finite_or(friction.value, 0) : 0.0f;
  p.size = finite_or(size.value, 1) * s;
  p.size_var = finite_or(size_var.value, 0) * 0.01f * s;
  // List values count from 1 and these enums from 0. SnowGlintColour starts at 1, so
  // glint_colour_mode is stored unchanged.
  p.look = look.value - 1;
  p.fade = fade.value - 1;
  p.bias = bias.value ? finite_or(size_bias.value, 1) : 1.0f;
  p.dry = dry.value - 1;
  p.swirl_density = turbulence.value ? finite_or(swirl_density.value, 0) : 0.0f;
  p.swirl_amplitude = turbulence.value ? finite_or(swirl_amplitude.value, 0) * s : 0.0f;
  p.swirl_max_time = turbulence.value ? finite_or(swirl_max_time.value, 0) : 0.0f;
  p.skip_draw = 0;
  p.settle = settle.value;
  p.settle_probability = settle.value ? finite_or(probability.value, 0) * 0.01f : 0.0f;
  p.wind_x = W * (float)wind.x;
  p.wind_y = H * (float)wind.y;
  p.multi_direction = multi_direction.value;
  const float dx = W * (float)wind_target.x - W * (float)wind.x, dy = H * (float)wind_target.y - H * (float)wind.y;
  float L = p.multi_direction ? std::sqrt(dx * dx / (b * b) + dy * dy / (a * a)) : std::sqrt(dx * dx + dy * dy);
  // Written as a negated test so that NaN is caught too; L is a divisor here and in the radial
  // wind.
  if (!(L >= 0.0001f)) L = 0.0001f;
  p.wind_length = L;
  p.wind_dx = dx / L;
  p.wind_dy = dy / L;
  p.wind_speed = wind_on.value ? finite_or(wind_speed.value, 0) * s : 0.0f;
  p.wind_cone = (float)std::cos(finite_or(wind_spread.value, 0) * kHalfDegree);

  p.glints = glint_probability.value > 0 && glints.value;
  p.glint_x = W * (float)glint.x;
  p.glint_y = H * (float)glint.y;
  float gx = W * (float)glint_target.x - p.glint_x, gy = H * (float)glint_target.y - p.glint_y;
  const float gl = std::sqrt(gx * gx + gy * gy);
  if (gl > 0.0001f) {
    gx /= gl;
    gy /= gl;
  }
  p.glint_dx = gx;
  p.glint_dy = gy;
  p.glint_probability = finite_or(glint_probability.value, 0) * 0.01f;
  p.glint_tight = finite_or(glint_tight.value, 0);
  p.glint_half_zone = (float)(finite_or(glint_zone.value, 0) * 0.008726646261111111);
  p.glint_colour_mode = glint_colour_mode.value;
  p.glint_colour[0] = glint_colour.r;
  p.glint_colour[1] = glint_colour.g;
  p.glint_colour[2] = glint_colour.b;
}

int Snow::trace_emitter() {
  return trace_emitter_line(left.x, left.y, right.x, right.y, width, height, emitter_x, emitter_y, kSnowEmitterPoints);
}

void Snow::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* in = input[0].image;
  if (passed_through_without_system(system != nullptr, "Snow", out, input[0])) return;
  width = out->width;
  height = out->height;
  a = (float)(out->pixel_aspect > 0 ? out->pixel_aspect : 1.0);
  b = (float)out->aspect_y;
  aspect_ratio = b / a;
  if (check_abort()) return;
  scale = out->scale_720;

  // last_ratio is stored after both rebuilds succeed, so a failed one is tried again on the next
  // frame.
  if (first_frame || std::fabs(aspect_ratio - last_ratio) > 0.00001f) {
    if (!make_stretched_sprites()) {
      msgwarn("Snow: not enough memory for the flake sprites.");
      return;
    }
    if (!make_settle_layers()) {
      pass_input_through(input[0], out, "Snow: not enough memory for the settled snow.");
      return;
    }
    last_ratio = aspect_ratio;
  }
  if (first_frame || width != last_width || height != last_height) {
    if (!make_settle_layers()) {
      pass_input_through(input[0], out, "Snow: not enough memory for the settled snow.");
      return;
    }
    // The first frame has no earlier size to scale from. The new settle layers are blank, so a
    // size change drops settled snow but keeps the falling particles.
    if (!first_frame)
      rescale_particles(&system->pool, last_width, last_height, width, height, &SnowRecord::size_index, kSnowSizes);
    first_frame = 0;
    last_width = width;
    last_height = height;
  }
  // Restart comes before pre-roll, so a request for both fills an empty population.
  if (restart_requested.take()) empty_population();
  out->copy_with_gains(in, 1, 1, 1, 1);

  step_time = step_of_time(time);
  load_frame_parameters();
  if (preroll_requested.take()) {
    // Has to follow load_frame_parameters, which resets the flag to 0.
    system->params.skip_draw = 1;
    const int steps = preroll_steps(preroll.value);
    for (int k = 0; k < steps; ++k) {
      const int n = trace_emitter();
      if (n >= 1) step_system(emitter_x, emitter_y, n, k);
    }
    system->params.skip_draw = 0;
  }
  const int n = trace_emitter();
  step_system(emitter_x, emitter_y, n, step_time);

  const SnowParameters& p = system->params;
  if (p.settle && (p.look == kSnowFlake || p.look == kSnowStar)) run_rows(this, &Snow::lay_settled_rows, height);
  if (p.glints) glint_settled_snow();
  // Drawing may have changed alpha, so the input's is put back after the last drawing call.
  out->copy_alpha_from(in);
}

// ---------------------------------------------------------------- step

void Snow::step_system(const float* xs, const float* ys, int n, int step) {
  // Without emitter points the whole step is skipped: existing particles are neither drawn nor
  // moved.
  if (n < 1) return;
  step_time = step;
  const SnowParameters& p = system->params;
  ParticlePool<SnowRecord>& pool = system->pool;

  // Adding 0.5 turns truncation into rounding: 10 births varying by 1 give 9.5 to 11.5, so 9 to
  // 11.
  int count = trunc_count(p.births + (2.0f * random_uniform(&seed) - 1.0f) * p.births_var + 0.5f);
  count = limit_births(pool.live_count, count, &limit_warned, "Snow");
  for (int i = 0; i < count; ++i) {
    const int life = trunc_count((2.0f * random_uniform(&seed) - 1.0f) * p.lifetime_var + p.lifetime + 0.5f);
    const int life2 = trunc_count((2.0f * random_uniform(&seed) - 1.0f) * p.fade_life_var + p.fade_life + 0.5f);
    // Tested before a particle is taken, so a rejected birth leaves the pool untouched.
    if (life <= 0 || life2 <= 0) continue;
    SnowRecord* rec = take_particle(&pool);
    if (!rec) continue;
    rec->lifetime = life;
    rec->fade_life = life2;
    int k = (int)(random_uniform(&seed) * (float)n);
    if (k > n - 1) k = n - 1;
    float x = xs[k], y = ys[k];
    random_in_ellipse(&x, &y, p.birth_radius, a, &seed);
    // frac falls from (n - 1) / n at the first emitter point to 0 at the last, so particles start
    // with different shares of one step's gravity; n = 100 and k = 24 give 0.75.
    const float frac = (float)(n - k - 1) / (float)n;
    rec->prev_x = rec->x = x;
    rec->prev_y = rec->y = y;
    float vx = 0;
    float vy = random_uniform(&seed) * p.speed_var + p.initial_speed;
    perturb_velocity(&vx, &vy, p.speed_var, 0.0f, 1.0f, a, b, &seed);
    vx += p.gravity_dx * p.gravity * frac;
    vy += p.gravity_dy * p.gravity * frac;
    rec->vx = vx;
    rec->vy = vy;
    // Sprite i has radius i / 2 + 0.5, hence a factor near 2. Size 10 without variation gives
    // 20.5, so index 20 and radius 10.5.
    const float grown = p.size * (1.0f + (2.0f * random_uniform(&seed) - 1.0f) * p.size_var) * 2.05f;
    rec->size_index = clamp_size(trunc_count(grown));
    jitter_colour(p.colour, &rec->r, &rec->g, &rec->b, &rec->alpha, &seed);
    rec->next = pool.live_list;
    pool.live_list = rec;
    ++pool.live_count;
  }

  // Pre-roll steps skip this and so leave no settled snow. Settling has to come before the motion
  // loop, which retires the particles it marked.
  if (!p.skip_draw) {
    settle_pass();
    run_rows(this, &Snow::draw_rows, height);
  }

  const float nx_scale = p.swirl_density / (float)width, ny_scale = p.swirl_density / (float)height;
  const float nz = (float)step * p.swirl_density * 0.04f;
  const float max_time = p.swirl_max_time < 1.0f ? 1.0f : p.swirl_max_time;
  // link addresses the pointer that leads to the current particle, so a particle can be unlinked
  // without knowing its predecessor. It moves on for survivors; after a retirement the same link
  // already leads to the next particle.
  SnowRecord** link = &pool.live_list;
  while (SnowRecord* r = *link) {
    if (r->settled) r->age = r->lifetime + 6;
    ++r->age;
    // Age is checked after drawing, so a particle with lifetime 1 still gets one drawn step.
    // fade_life, loaded as 8000, caps longer lifetimes.
    if (r->age >= r->lifetime || r->age >= r->fade_life) {
      retire_particle(link, &pool);
      continue;
    }
    r->prev_x = r->x;
    r->prev_y = r->y;
    float g = p.gravity, f = 0;
    const bool biased = p.bias > 1.0f;
    if (biased) {
      // With size 10, bias 2 and size_index 10, f is 2 x 0.75 = 1.5 when dry is 1 and 0.5
      // otherwise. Gravity is multiplied by f + 1, wind and swirl are divided by it, so dry 1
      // pulls small flakes hardest and the other setting large ones.
      f = p.dry == 1 ? p.bias * (1.0f - (float)r->size_index / (p.size * 4.0f))
                     : (float)r->size_index * p.bias / (p.size * 4.0f);
      g = p.gravity * (f + 1.0f);
    }
    // Friction removes a share of the velocity each step, so under gravity alone the speed tends
    // to gravity / friction: 2 and 0.1 lead to 20.
    r->vx = r->vx - p.friction * r->vx + p.gravity_dx * g;
    r->vy = r->vy - p.friction * r->vy + p.gravity_dy * g;
    r->x += r->vx;
    r->y += r->vy;
    // Wind shifts the position directly, so it does not build up in the velocity and friction does
    // not act on it.
    if (p.wind_speed > 0.0001f) {
      float E = p.wind_speed;
      if (biased) E /= (f + 1.0f);
      if (!p.multi_direction) {
        push_by_wind_cone(&r->x, &r->y, p.wind_x, p.wind_y, p.wind_dx, p.wind_dy, p.wind_cone, E);
      } else {
        // Radial: outward from the wind position, fading out at the wind
        // target's distance (distances corrected for the pixel aspect).
        float dx = r->x - p.wind_x, dy = r->y - p.wind_y;
        const float d = std::sqrt(dx * dx / (b * b) + dy * dy / (a * a));
        if (d > 0) {
          dx /= d;
          dy /= d;
        }
        // At a quarter of wind_length the push is 0.75 E; from the full length on it is 0.
        const float reach = d / p.wind_length < 1.0f ? d / p.wind_length : 1.0f;
        r->x += dx * (1.0f - reach) * E;
        r->y += dy * (1.0f - reach) * E;
      }
    }
    const float nx = nx_scale * r->x, ny = ny_scale * r->y;
    if (p.swirl_density > 0.1f && noise_coordinates_ok(nx, ny, nz)) {
      // Swirl fades in with age: age 10 with max_time 50 gives 0.2. It is added to the velocity
      // after the move, so it first shows in the next step.
      const float ramp = (float)r->age / max_time < 1.0f ? (float)r->age / max_time : 1.0f;
      float amp = p.swirl_amplitude;
      if (biased && amp > 0) amp /= (f + 1.0f);
      r->vy += noise.gradient_noise(nx + 3.14f, ny + 2.71f, nz + 4.35f) * ramp * amp;
      r->vx += noise.gradient_noise(nx, ny, nz) * ramp * amp / a;
    }
    link = &r->next;
  }
}
