/*
 * Simulates smoke as a pool of puffs or points and draws it over the input picture. process_frame
 * prepares the sprites, turns the controls into step parameters, runs any requested preroll and
 * then makes one visible step. step_system does the work of a step in a fixed order: births along
 * the emitter line, drawing, then ageing and movement. The particles live on from frame to frame,
 * so the picture depends on the steps already taken and not just on the current time. A null
 * system marks failed memory and makes process_frame pass the input through.
 */
#include "Smoke.h"

#include <cmath>
#include <new>

#include "effects/simulation/layer_composite.h"
#include "effects/simulation/weather_step.h"
#include "framework/random.h"
#include "imagelib/recursive_gaussian.h"

namespace {

// Keeps an index inside the sprite tables, which hold kSmokeSizes entries.
inline int clamp_size(int i) { return i < 0 ? 0 : (i > kSmokeSizes - 1 ? kSmokeSizes - 1 : i); }

}  // namespace

Smoke::Smoke() {
  // Fixed seeds give each new instance the same random sequence. A restart in process_frame
  // empties the pool without seeding again, so it does not replay the first run.
  seed = -567;
  noise.init_noise_gradients_direct(-665);
  emitter_x = new (std::nothrow) float[kSmokeEmitterPoints];
  emitter_y = new (std::nothrow) float[kSmokeEmitterPoints];
  system = create_particle_system<SmokeSystem>(kSmokeBlock);
  bool ok = system && emitter_x && emitter_y;
  for (int i = 0; ok && i < kSmokeSizes; ++i) {
    // Index i stands for a sprite of size i / 2, which is why step_system roughly doubles the puff
    // size to get its index.
    system->puffs[i] = make_gaussian_sprite(0.5f * (float)i);
    ok = system->puffs[i] != nullptr;
  }
  if (!ok) {
    msgwarn("Smoke: not enough memory for the particle system.");
    free_system();
  }
}

// Clears the pointer, so a second call does nothing. The sprites go first because their tables are
// part of the system.
void Smoke::free_system() {
  if (!system) return;
  free_sprites(system->puffs);
  free_sprites(system->stretched_puffs);
  free_particle_system(system);
  system = nullptr;
}

Smoke::~Smoke() {
  free_system();
  delete layer;
  delete[] emitter_x;
  delete[] emitter_y;
}

// Builds the whole new set before releasing the old one, so a failure halfway leaves the previous
// sprites in use.
bool Smoke::make_stretched_sprites(float factor) {
  Sprite* made[kSmokeSizes] = {};
  for (int i = 0; i < kSmokeSizes; ++i) {
    made[i] = stretch_sprite(system->puffs[i], factor);
    if (!made[i]) {
      free_sprites(made);
      return false;
    }
  }
  free_sprites(system->stretched_puffs);
  for (int i = 0; i < kSmokeSizes; ++i) system->stretched_puffs[i] = made[i];
  return true;
}

// Turns the controls into units of one step. Distances and the birth count are divided by the
// output's scale, and finite_or replaces values that are not finite. Switches that are off become
// zeros here, so the step needs no tests of its own for gravity or friction.
void Smoke::load_frame_parameters() {
  SmokeParameters& p = system->params;
  const float w = (float)width, h = (float)height, S = scale, k = 1.0f / a;
  const float D = finite_or(density.value, 0);
  // Density 40 at scale 2 gives a mean of 20 and a variation of 2, so 18 to 22 births a step.
  p.birth_mean = D / S;
  p.birth_var = D / (10.0f * S);
  p.birth_radius = w * finite_or(position_var.value, 0) * a;
  // Written as a negated comparison so that NaN is caught as well.
  if (!(p.birth_radius >= 0) || p.birth_radius > 1e9f) p.birth_radius = 0;  // a negative one never ends
  p.velocity_var = finite_or(velocity_var.value, 0) * 0.01f;
  p.direction_spread = 0;
  p.speed_scale = 1;
  p.heat_speed = k * finite_or(initial_heat.value, 0) / S;
  p.life_mean = finite_or(lifetime.value, 1);
  p.life_var = p.life_mean * 0.1f;
  p.extinction_mean = finite_or(extinction.value, 1);
  p.extinction_var = p.extinction_mean * 0.1f;
  p.colour.variation = finite_or(colour_var.value, 0) * 0.01f;
  p.colour.mono_variation = finite_or(mono_var.value, 0) * 0.01f;
  p.colour.base[0] = smoke_colour.r;
  p.colour.base[1] = smoke_colour.g;
  p.colour.base[2] = smoke_colour.b;
  p.colour.base[3] = finite_or(init_intensity.value, 0) * 327.67f;
  p.condensation = finite_or(condensation.value, 0) * 0.01f;
  p.look = look.value - 1;
  p.fade = fade.value - 1;
  p.gravity = gravity_on.value ? k * finite_or(gravity.value, 0) / S : 0.0f;
  const double theta = finite_or(gravity_angle.value, 0) * kDegree;
  p.gravity_dx = (float)std::cos(theta);
  // The vertical part carries the pixel aspect: at 270 degrees the direction is 0 across and -a
  // down.
  p.gravity_dy = a * (float)std::sin(theta);
  p.friction = friction_on.value ? finite_or(friction.value, 0) : 0.0f;
  // A zero density skips the whole swirl block of step_system, which asks for more than 0.1.
  p.swirl_density = turbulence.value ? finite_or(swirl_density.value, 0) : 0.0f;
  p.swirl_amplitude = finite_or(swirl_amplitude.value, 0) / S;
  p.swirl_ramp = finite_or(swirl_max_time.value, 0);
  p.puff_size = finite_or(puff_size.value, 1) / S;
  p.puff_size_var = finite_or(puff_size_var.value, 0) * 0.01f;
  p.no_draw = 0;
  p.wind_x = w * (float)wind.x;
  p.wind_y = h * (float)wind.y;
  float dx = w * (float)wind_target.x - p.wind_x, dy = h * (float)wind_target.y - p.wind_y;
  normalise_direction(&dx, &dy);
  p.wind_dx = dx;
  p.wind_dy = dy;
  // Cosine of half the spread, ready to compare with a dot product: 90 degrees gives 0.707.
  p.wind_cone = (float)std::cos(finite_or(wind_spread.value, 0) * 0.008726646261111111);
  p.wind_speed = wind_on.value ? finite_or(wind_speed.value, 0) / S : 0.0f;
}

int Smoke::trace_emitter() {
  return trace_emitter_line(left.x, left.y, right.x, right.y, width, height, emitter_x, emitter_y, kSmokeEmitterPoints);
}

void Smoke::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* in = input[0].image;
  if (passed_through_without_system(system != nullptr, "Smoke", out, input[0])) return;
  width = out->width;
  height = out->height;
  a = (float)(out->pixel_aspect > 0 ? out->pixel_aspect : 1.0);
  b = (float)out->aspect_y;
  const float stretch = b / a;
  if (check_abort()) return;
  scale = out->scale_720;
  // The tolerance avoids rebuilding the sprites over rounding noise. last_stretch is updated only
  // after success, so a failed build is tried again on the next frame.
  if (first_frame || std::fabs(stretch - last_stretch) > 0.00001f) {
    if (!make_stretched_sprites(stretch)) {
      pass_input_through(input[0], out, "Smoke: not enough memory for the puff sprites; the input is passed through.");
      return;
    }
    last_stretch = stretch;
  }
  // Must run before the last size is overwritten, as it needs both sizes to move the living
  // particles.
  if (!first_frame && (width != last_width || height != last_height))
    rescale_particles(&system->pool, last_width, last_height, width, height, &SmokeRecord::size_index, kSmokeSizes);
  last_width = width;
  last_height = height;
  first_frame = 0;
  if (restart_requested.take()) {
    release_all_particles(&system->pool);
    limit_warned = false;
  }
  load_frame_parameters();
  const SmokeParameters& p = system->params;
  if (p.look == kSmokePoint) {
    layer = new_rgba_image(width, height);
    if (!layer) {
      pass_input_through(input[0], out, "Smoke: not enough memory for the point layer.");
      return;
    }
    layer->clear();
  } else {
    out->copy_with_gains(in, 1, 1, 1, 1);
  }
  // Preroll steps move the smoke without drawing it. This has to follow load_frame_parameters,
  // which resets no_draw, and the flag must be cleared afterwards or the frame's own step would
  // stay invisible.
  if (preroll_requested.take()) {
    system->params.no_draw = 1;
    const int steps = preroll_steps(preroll.value);
    for (int i = 0; i < steps; ++i) {
      const int n = trace_emitter();
      if (n >= 1) step_system(emitter_x, emitter_y, n, i, use_birth_matte.value);
    }
    system->params.no_draw = 0;
  }
  const int step_index = step_of_time(time);
  step_system(emitter_x, emitter_y, trace_emitter(), step_index, use_birth_matte.value);
  if (layer) {
    // The blur returns 0 unless memory ran out on the way.
    const bool blurred =
        !(point_blur.value > 0.01) || recursive_gaussian_blur(layer, (float)point_blur.value, nullptr, 2, 1) == 0;
    if (blurred)
      composite_layer_over(out, layer, in, width, height);
    else
      pass_input_through(input[0], out, "Smoke: not enough memory for the point blur; the input is passed through.");
    // The layer lasts for one frame. Its null pointer tells the next frame, if it uses another
    // look, that there is nothing to composite.
    delete layer;
    layer = nullptr;
  }
  // The output keeps the input's alpha, whatever the smoke did to it.
  out->copy_alpha_from(in);
}

// Returns 1 without touching the pool when the emitter has no points, otherwise 0. Drawing comes
// before movement, so a new particle is first seen at its birthplace.
int Smoke::step_system(const float* xs, const float* ys, int n, int step_index, int use_birth_map) {
  if (n < 1) return 1;
  const SmokeParameters& p = system->params;
  ParticlePool<SmokeRecord>& pool = system->pool;
  const RgbaImage* matte = input[1].image ? input[1].image : input[0].image;

  int count = trunc_count((2.0f * random_uniform(&seed) - 1.0f) * p.birth_var + p.birth_mean + 0.5f);
  count = limit_births(pool.live_count, count, &limit_warned, "Smoke");
  int born = 0;
  long failed = 0, idle = 0;
  // Draws whose lifetime or extinction rounds to nothing are no attempt;
  // they are bounded too, so the loop always ends.
  const long idle_limit = 100000L + 100L * (count > 0 ? count : 0);
  // Rejections by the birth map are bounded too: with count 20 the loop gives up after 201 of
  // them, so a black map cannot hold it.
  while (count > 0 && born < count && failed <= 10L * count && idle <= idle_limit) {
    const int life = trunc_count((2.0f * random_uniform(&seed) - 1.0f) * p.life_var + p.life_mean + 0.5f);
    const int ext = trunc_count((2.0f * random_uniform(&seed) - 1.0f) * p.extinction_var + p.extinction_mean + 0.5f);
    if (life <= 0 || ext <= 0) {
      ++idle;
      continue;
    }
    int k = (int)(random_uniform(&seed) * (float)n);
    // Guards against a random value or a rounding that would reach n, one past the last point.
    if (k > n - 1) k = n - 1;
    float x = xs[k], y = ys[k];
    random_in_ellipse(&x, &y, p.birth_radius, a, &seed);
    float vx = (2.0f * random_uniform(&seed) - 1.0f) * 0.01745f;
    float vy = random_uniform(&seed) * p.velocity_var + p.heat_speed;
    perturb_velocity(&vx, &vy, p.velocity_var, p.direction_spread, p.speed_scale, a, b, &seed);
    if (use_birth_map) {
      const float tx = std::trunc(x), ty = std::trunc(y);
      // The range is tested in floats before the casts, so a NaN or a huge position never becomes
      // a pixel index.
      if (!(tx >= 0 && tx < (float)width && ty >= 0 && ty < (float)height) || matte->at((int)tx, (int)ty).r == 0) {
        ++failed;
        continue;
      }
    }
    SmokeRecord* rec = take_particle(&pool);
    if (!rec) break;  // out of memory: no more births this step
    rec->vx = vx;
    rec->vy = vy;
    rec->prev_x = rec->x = x;
    rec->prev_y = rec->y = y;
    rec->lifetime = life;
    rec->extinction = ext;
    // Without variation, a puff size of 4 gives 8.2 and so index 8, the sprite made for size 4.
    const float grown = ((2.0f * random_uniform(&seed) - 1.0f) * p.puff_size_var + 1.0f) * p.puff_size * 2.05f;
    rec->size_index = clamp_size(trunc_count(grown));
    jitter_colour(p.colour, &rec->r, &rec->g, &rec->b, &rec->intensity, &seed);
    rec->next = pool.live_list;
    pool.live_list = rec;
    ++pool.live_count;
    ++born;
  }

  // A streak's neighbour pixel is drawn with its main pixel's band, so the
  // cut of the rows shows in the picture: the bands are fixed.
  if (!p.no_draw) run_fixed_bands(height, [this](int first, int last) { draw_rows(first, last); });

  const float nz = (float)step_index * p.swirl_density * 0.04f;
  // At least 1, because the age is divided by it below.
  const float ramp_time = p.swirl_ramp < 1.0f ? 1.0f : p.swirl_ramp;
  // Holds the address of the pointer to the current record, so a record can be unlinked without
  // knowing its predecessor. After a removal the link itself stays put and already leads to the
  // next one.
  SmokeRecord** link = &pool.live_list;
  while (SmokeRecord* r = *link) {
    r->age += 1.0f;
    // The shorter of the two spans ends the particle. One with a lifetime of 1 is drawn once and
    // removed in the same step.
    if (r->age >= (float)r->lifetime || r->age >= (float)r->extinction) {
      retire_particle(link, &pool);
      continue;
    }
    r->prev_x = r->x;
    r->prev_y = r->y;
    r->vx = r->vx - r->vx * p.friction + p.gravity * p.gravity_dx;
    r->vy = r->vy - r->vy * p.friction + p.gravity * p.gravity_dy;
    r->x += r->vx;
    r->y += r->vy;
    // Wind shifts the position and leaves the velocity alone, so a particle that leaves the cone
    // does not carry the push along.
    if (p.wind_speed > 0.0001f)
      push_by_wind_cone(&r->x, &r->y, p.wind_x, p.wind_y, p.wind_dx, p.wind_dy, p.wind_cone, p.wind_speed);
    const float nx = r->x / (float)width * p.swirl_density, ny = r->y / (float)height * p.swirl_density;
    if (p.swirl_density > 0.1f && noise_coordinates_ok(nx, ny, nz)) {
      // The swirl grows with age: at age 5 and a ramp of 20 it has a quarter of its amplitude.
      const float A = (r->age / ramp_time < 1.0f ? r->age / ramp_time : 1.0f) * p.swirl_amplitude;
      // The offsets sample another place in the noise, so the two directions do not move in step.
      const float p1 = noise.gradient_noise(nx + 3.14f, ny + 2.71f, nz + 4.35f);
      const float p2 = noise.gradient_noise(nx, ny, nz);
      // Changes the velocity after the move, so the swirl first shows in the next step's position.
      r->vx += A * p2 / a;
      r->vy += A * p1;
    }
    link = &r->next;
  }
  return 0;
}
