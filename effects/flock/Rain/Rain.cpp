/*
 * Simulates falling drops and draws them as streaks over a copy of input A. process_frame reads
 * the controls into system->params, traces the emitter line into points, carries out waiting
 * restart and pre-roll requests and then runs one step. step_system adds new drops, draws the
 * population as it stands and only then ages and moves it; pre-roll steps leave out the drawing.
 * The steps share the live list of the pool and one random seed, so any added or removed random
 * draw changes everything that follows it.
 */
#include "Rain.h"

#include <cmath>
#include <new>

#include "effects/simulation/weather_step.h"
#include "framework/random.h"

// If any of the three allocations fails, the system is freed and set to null, so process_frame
// passes the picture through and the destructor does not free it twice. Emitter arrays that were
// allocated stay owned until the destructor.
Rain::Rain() {
  system = create_particle_system<RainSystem>(kRainBlock);
  seed = -567;
  noise.init_noise_gradients_direct(-665);
  scale = 1;
  first_frame = 1;
  for (int& g : glisten_index) g = (int)(5.0f * random_uniform(&seed));
  emitter_x = new (std::nothrow) float[kRainEmitterPoints];
  emitter_y = new (std::nothrow) float[kRainEmitterPoints];
  if (!system || !emitter_x || !emitter_y) {
    msgwarn("Rain: not enough memory for the particle system.");
    free_particle_system(system);
    system = nullptr;
  }
}

Rain::~Rain() {
  free_particle_system(system);
  delete[] emitter_x;
  delete[] emitter_y;
}

// Needs width, height and scale of the present frame, so process_frame sets them first. Lengths
// and speeds are divided by the scale: at scale 2 a wind speed of 6 becomes 3. Forces that are
// switched off become zero here, so the step needs no switches for them.
void Rain::load_frame_parameters() {
  RainParameters& p = system->params;
  const float W = (float)width, H = (float)height, s = scale;
  p.mean_births = finite_or(density.value, 0);
  p.birth_spread = 0.1f * p.mean_births;
  p.position_radius = finite_or(position_var.value, 0) / s;
  // The negated test also catches NaN, which fails every comparison, and the upper bound turns an
  // infinite radius into 0.
  if (!(p.position_radius >= 0) || p.position_radius > 1e9f) p.position_radius = 0;  // a negative one never ends
  p.speed_var = finite_or(velocity_var.value, 0) * 0.01f;
  p.direction_spread = 0;
  p.speed_scale = 1.0f;
  p.initial_velocity = finite_or(initial_velocity.value, 0) / s;
  p.colour.variation = finite_or(colour_var.value, 0) * 0.01f;
  p.colour.mono_variation = finite_or(mono_var.value, 0) * 0.01f;
  p.colour.base[0] = rain_colour.r;
  p.colour.base[1] = rain_colour.g;
  p.colour.base[2] = rain_colour.b;
  // Turns percent into the 16-bit range used for intensity: 100 gives 32767.
  p.colour.base[3] = finite_or(init_intensity.value, 0) * 327.67f;
  p.mean_lifetime = finite_or(lifetime.value, 1);
  p.lifetime_spread = 0.1f * p.mean_lifetime;
  p.mean_extinction = finite_or(extinction.value, 1);
  p.extinction_spread = 0.1f * p.mean_extinction;
  p.gravity = gravity_on.value ? finite_or(gravity.value, 0) / s : 0.0f;
  const double a = finite_or(gravity_angle.value, 0) * kDegree;
  p.gravity_cos = (float)std::cos(a);
  p.gravity_sin = (float)std::sin(a);
  p.friction = friction_on.value ? finite_or(friction.value, 0) : 0.0f;
  p.light[0] = light_colour.r;
  p.light[1] = light_colour.g;
  p.light[2] = light_colour.b;
  p.condensation = finite_or(condensation.value, 0) * 0.01f;
  // The list counts from 1 and RainFade from 0.
  p.fade = fade.value - 1;
  p.swirl_density = turbulence.value ? finite_or(swirl_density.value, 0) : 0.0f;
  p.swirl_amplitude = turbulence.value ? finite_or(swirl_amplitude.value, 0) / s : 0.0f;
  p.swirl_ramp = turbulence.value ? finite_or(swirl_max_time.value, 0) : 0.0f;
  p.preroll = 0;
  p.wind_x = W * (float)wind.x;
  p.wind_y = H * (float)wind.y;
  float dx = W * (float)wind_target.x - p.wind_x, dy = H * (float)wind_target.y - p.wind_y;
  normalise_direction(&dx, &dy);
  p.wind_dx = dx;
  p.wind_dy = dy;
  p.wind_cone = (float)std::cos(finite_or(wind_spread.value, 0) * kHalfDegree);
  p.wind_speed = wind_on.value ? finite_or(wind_speed.value, 0) / s : 0.0f;
  p.puddle_rebound = puddle_on.value ? finite_or(puddle_rebound.value, 0) * 0.01f : 0.0f;
}

int Rain::trace_emitter() {
  return trace_emitter_line(left.x, left.y, right.x, right.y, width, height, emitter_x, emitter_y, kRainEmitterPoints);
}

void Rain::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* in = input[0].image;
  if (passed_through_without_system(system != nullptr, "Rain", out, input[0])) return;
  width = out->width;
  height = out->height;
  scale = out->scale_720;
  // An abort here comes before any request is taken or drop moved, so the population stays as it
  // was.
  if (check_abort()) return;
  load_frame_parameters();
  out->copy_with_gains(in, 1, 1, 1, 1);
  int n = trace_emitter();
  if (!first_frame && (width != last_width || height != last_height)) rescale_particles(last_width, last_height);
  last_width = width;
  last_height = height;
  first_frame = 0;
  // Restart comes before pre-roll, so when both are requested the pool is emptied first and then
  // filled by the pre-roll steps.
  if (restart_requested.take()) {
    release_all_particles(&system->pool);
    limit_warned = false;
  }
  if (preroll_requested.take()) {
    system->params.preroll = 1;
    const int steps = preroll_steps(preroll.value);
    for (int k = 0; k < steps; ++k) {
      n = trace_emitter();
      step_system(emitter_x, emitter_y, n, k, use_birth_map.value, puddle_on.value);
    }
    system->params.preroll = 0;
  }
  const int step_time = step_of_time(time);
  step_system(emitter_x, emitter_y, n, step_time, use_birth_map.value, puddle_on.value);
  // Done last, so the output ends up with the input's alpha whatever the streaks wrote there.
  out->copy_alpha_from(in);
}

// Keeps drops at the same relative place when the frame size changes. Velocities scale too: going
// from 1000 to 500 wide, x = 400 and vx = 4 become 200 and 2.
void Rain::rescale_particles(int old_width, int old_height) {
  if (old_width <= 0 || old_height <= 0) return;
  const float fx = (float)width / (float)old_width, fy = (float)height / (float)old_height;
  for (RainRecord* r = system->pool.live_list; r; r = r->next) {
    r->prev_x *= fx;
    r->x *= fx;
    r->vx *= fx;
    r->prev_y *= fy;
    r->y *= fy;
    r->vy *= fy;
  }
}

// Draws points in the square around the centre until one falls inside the disc, which spreads them
// evenly over it. The radius must not be negative, as no distance would pass; a radius of 0
// returns the centre at once.
void Rain::random_in_disc(float* x, float* y, float radius) {
  float nx, ny;
  do {
    nx = *x + radius * rand_signed(&seed);
    ny = *y + radius * rand_signed(&seed);
  } while (std::sqrt((nx - *x) * (nx - *x) + (ny - *y) * (ny - *y)) > radius);
  *x = nx;
  *y = ny;
}

// Turns and stretches the velocity in polar form: a variation of 0.5 with a draw of 0.5 gives a
// factor of 1.25. The turn is drawn even when spread is 0, so the random sequence does not depend
// on it.
void Rain::perturb_velocity(float* vx, float* vy, float variation, float spread, float speed_scale) {
  const float turn = spread * 3.141592f * rand_signed(&seed);
  const float factor = (1.0f + variation * random_uniform(&seed)) * speed_scale;
  const float speed = std::sqrt(*vx * *vx + *vy * *vy);
  const float angle = std::atan2(*vy, *vx) + turn;
  *vx = factor * speed * std::cos(angle);
  *vy = factor * speed * std::sin(angle);
}

void Rain::step_system(const float* xs, const float* ys, int n, int step_time, int birth_map, int puddle_map) {
  if (n < 1) return;
  const RainParameters& p = system->params;
  ParticlePool<RainRecord>& pool = system->pool;
  const RgbaImage* births_at = input[1].image ? input[1].image : input[0].image;
  const RgbaImage* puddles = input[2].image ? input[2].image : input[0].image;

  int wanted = round_count(p.birth_spread * rand_signed(&seed) + p.mean_births);
  wanted = limit_births(pool.live_count, wanted, &limit_warned, "Rain");
  int born = 0, failed = 0;
  // Passes whose lifetime or extinction rounds to nothing count as no
  // attempt; they are bounded too, so the loop always ends.
  long idle = 0;
  const long idle_limit = 100000L + 100L * (wanted > 0 ? wanted : 0);
  // Three limits end the loop: enough births, too many birth map misses, or too many idle passes.
  // With 20 wanted it gives up after 201 misses.
  while (wanted > 0 && born < wanted && failed <= 10L * wanted && idle <= idle_limit) {
    const int life = round_count(p.lifetime_spread * rand_signed(&seed) + p.mean_lifetime);
    const int ext = round_count(p.extinction_spread * rand_signed(&seed) + p.mean_extinction);
    if (life <= 0 || ext <= 0) {
      ++idle;
      continue;
    }
    int k = (int)(random_uniform(&seed) * (float)n);
    // Rounding in the float product can reach n, which would index past the last point.
    if (k > n - 1) k = n - 1;
    float x = xs[k], y = ys[k];
    random_in_disc(&x, &y, p.position_radius);
    float vx = 0.01745f * rand_signed(&seed);
    float vy = p.speed_var * random_uniform(&seed) + p.initial_velocity;
    perturb_velocity(&vx, &vy, p.speed_var, p.direction_spread, p.speed_scale);
    if (birth_map) {
      // Range is tested on the floats before the cast, because converting an out-of-range float to
      // int is undefined. Truncation puts x = -0.4 in column 0, while NaN counts as a miss.
      const float tx = std::trunc(x), ty = std::trunc(y);
      if (!(tx >= 0 && tx < (float)width && ty >= 0 && ty < (float)height) ||
          births_at->at((int)tx, (int)ty).r == 0) {
        ++failed;
        continue;
      }
    }
    RainRecord* rec = take_particle(&pool);
    if (!rec) {
      msgwarn("Rain: not enough memory for more drops; no more are born in this step.");
      break;
    }
    rec->prev_x = rec->x = x;
    rec->prev_y = rec->y = y;
    rec->vx = vx;
    rec->vy = vy;
    rec->lifetime = life;
    rec->extinction = ext;
    rec->bounce_factor = 1.0f;
    rec->profile = birth_number++ & 255;
    jitter_colour(p.colour, &rec->r, &rec->g, &rec->b, &rec->intensity, &seed);
    rec->next = pool.live_list;
    pool.live_list = rec;
    ++pool.live_count;
    ++born;
  }
  failed_attempts = failed;

  // A streak's neighbour pixel is drawn with its main pixel's band, so the
  // cut of the rows shows in the picture: the bands are fixed.
  if (!p.preroll) run_fixed_bands(height, [this](int first, int last) { draw_rows(first, last); });

  // The third noise coordinate moves with time, so the swirl field changes from step to step: step
  // 10 at density 6 gives 2.4.
  const float nz = (float)step_time * p.swirl_density * 0.04f;
  float swirl_ramp = p.swirl_ramp < 1.0f ? 1.0f : p.swirl_ramp;
  // link points at the pointer that leads to the current record, so a record can be unlinked
  // without knowing its predecessor. It advances only past survivors; after a retirement *link
  // must already lead to the next record.
  RainRecord** link = &pool.live_list;
  while (RainRecord* r = *link) {
    r->age += 1.0f;
    if (r->age >= (float)r->lifetime || r->age >= (float)r->extinction) {
      retire_particle(link, &pool);
      continue;
    }
    r->prev_x = r->x;
    r->prev_y = r->y;
    float kick = 0;
    if (puddle_map) {
      const float tx = std::trunc(r->x), ty = std::trunc(r->y);
      if (tx >= 0 && tx < (float)width && ty >= 0 && ty < (float)height) {
        // After a bounce the factor is negative, so the next step resets it to 1 and the speed is
        // reversed once per bounce, not on every step over the puddle.
        if (puddles->at((int)tx, (int)ty).r == 0 || r->bounce_factor <= 0) {
          r->bounce_factor = 1.0f;
        } else if (r->bounce_count == 0) {
          r->bounce_factor = -(random_uniform(&seed) * p.puddle_rebound);
          r->bounce_count = 1;
          kick = 2.0f * rand_signed(&seed) * r->bounce_factor;
        } else if (r->vy < 0 && r->bounce_count > 0) {
          // Later bounces need a falling drop and weaken with the count. With bounces at 3 the
          // fourth bounce pushes the age past the lifetime, and the next step retires the drop.
          r->bounce_factor = -(random_uniform(&seed) * p.puddle_rebound) / (float)r->bounce_count;
          ++r->bounce_count;
          if (r->bounce_count > bounces.value) r->age = (float)r->lifetime + 2.0f;
        }
      }
    }
    r->vx += kick;
    r->vy *= r->bounce_factor;
    // Friction acts on the old speed before gravity is added, and the position then uses the new
    // speed: 10 with friction 0.1 and no gravity gives 9.
    r->vx = r->vx - r->vx * p.friction + p.gravity * p.gravity_cos;
    r->x += r->vx;
    r->vy = r->vy - r->vy * p.friction + p.gravity * p.gravity_sin;
    r->y += r->vy;
    if (p.wind_speed > 0.0001f)
      push_by_wind_cone(&r->x, &r->y, p.wind_x, p.wind_y, p.wind_dx, p.wind_dy, p.wind_cone, p.wind_speed);
    const float nx = r->x / (float)width * p.swirl_density, ny = r->y / (float)height * p.swirl_density;
    if (p.swirl_density > 0.1f && noise_coordinates_ok(nx, ny, nz)) {
      // The swirl grows linearly with age: at age 5 with a ramp of 20 it has a quarter of its
      // strength. The lower limit of 1 on the ramp avoids a division by zero.
      const float ramp = r->age / swirl_ramp < 1.0f ? r->age / swirl_ramp : 1.0f;
      const float amp = ramp * p.swirl_amplitude;
      r->vx += noise.gradient_noise(nx, ny, nz) * amp;
      // The shifted coordinates sample another place in the noise, so the vertical push does not
      // simply copy the horizontal one. Both change the velocity after the move and so show in the
      // next step.
      r->vy += noise.gradient_noise(nx + 3.14f, ny + 2.71f, nz + 4.35f) * amp;
    }
    link = &r->next;
  }
}
