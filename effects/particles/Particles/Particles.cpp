/*
 * Simulates a population of particles frame by frame and draws it over the input image. For each
 * frame the sprites, random table and step parameters are prepared first, then a step gives birth
 * to particles, draws them and moves them, in that order. Births and moves are split into bands
 * that each own a particle list and a random counter, while drawing is split by rows and reads the
 * lists of all bands. Positions and velocities are kept in pixels between frames, so they are
 * rescaled when the frame size changes.
 */
#include "Particles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "effects/simulation/layer_composite.h"
#include "effects/simulation/step_numbers.h"
#include "framework/random.h"
#include "particle_draw.h"

namespace {

constexpr float kDeg = 0.01745327777777778f;  // 3.14159 / 180
constexpr float kInv32767 = 3.0518509e-5f;

inline int clamp_index(int i) { return i < 0 ? 0 : (i > kParticleSizes - 1 ? kParticleSizes - 1 : i); }

}  // namespace

// ---------------------------------------------------------------- life

Particles::Particles() {
  system = new (std::nothrow) ParticleSystem;
  path_x = new (std::nothrow) float[kMaxPathPoints];
  path_y = new (std::nothrow) float[kMaxPathPoints];
  bool ok = system && path_x && path_y && random_table.valid();
  for (int b = 0; ok && b < kFixedBands; ++b) {
    ParticleBlock<ParticlesRecord>* block = alloc_particle_block<ParticlesRecord>(kParticleBlock);
    if (!block) {
      ok = false;
      break;
    }
    ParticlePool<ParticlesRecord>& pool = system->bands[b].lists.pool;
    pool.records_per_block = kParticleBlock;
    pool.blocks = block;
    pool.block_count = 1;
    pool.free_list = block->records;
  }
  if (ok) {
    // A fixed negative seed restarts the generator: every node gets the
    // same star shapes.
    framework_seed = -1;
    for (int i = 0; i < kParticleSizes && ok; ++i) {
      // Radii run evenly from 0 to 40, the same range that birth_band maps onto the size index.
      system->lumps[i] = make_gaussian_sprite((float)i * 40.0f / (float)(kParticleSizes - 1));
      // Both draws come from the one running seed, so adding or moving a draw here changes the
      // shape of every later star.
      const float u1 = random_uniform(&framework_seed);
      const float u2 = random_uniform(&framework_seed);
      system->stars[i] = build_star_sprite((float)i, (u1 + u2 - 1.0f) * 180.0f);
      ok = system->lumps[i] && system->stars[i];
    }
  }
  if (!ok) {
    msgwarn("Particles: not enough memory for the particle system.");
    // This leaves system null, which process_frame takes as the sign to pass its input through.
    // The path buffers stay until the destructor.
    free_system();
  }
  noise.init_noise_gradients_direct(-665);
  framework_seed = -1;
  // The mask keeps each starting counter within 0..262143. The seed is reset before and after, so
  // neither the star draws nor the number of bands affects what follows.
  if (system)
    for (int b = 0; b < kFixedBands; ++b) system->bands[b].counter = random_int31(&framework_seed) & 0x3ffff;
  framework_seed = -1;
  random_table.fill(framework_seed);
}

void Particles::free_system() {
  if (!system) return;
  for (ParticlesBand& band : system->bands) free_pool_blocks(&band.lists.pool);
  free_sprites(system->lumps);
  free_sprites(system->stars);
  free_sprites(system->stretched_lumps);
  free_sprites(system->stretched_stars);
  // Must run while system is still set, since it returns at once on a null system.
  free_image_sprites();
  delete system->layer;
  delete system;
  system = nullptr;
}

Particles::~Particles() {
  free_system();
  delete[] path_x;
  delete[] path_y;
}

long Particles::live_count() const {
  long n = 0;
  if (system)
    for (const ParticlesBand& band : system->bands) n += band.lists.pool.live_count;
  return n;
}

// Needs a valid system. The tail is cleared with the list, as it would otherwise point to a
// released record and the next birth sets it only when the list is empty.
void Particles::empty_population() {
  for (ParticlesBand& band : system->bands) {
    release_all_particles(&band.lists.pool);
    band.lists.tail = nullptr;
  }
  limit_warned = false;
}

// ---------------------------------------------------------------- sprites

bool Particles::rebuild_stretched_sprites(float q) {
  // The new set is built completely in local arrays before the old one is freed. If a sprite
  // fails, the old set stays in place, and because process_frame then returns before storing the
  // aspect ratio, the next frame tries again.
  Sprite* lumps[kParticleSizes] = {};
  Sprite* stars[kParticleSizes] = {};
  for (int i = 0; i < kParticleSizes; ++i) {
    lumps[i] = stretch_sprite(system->lumps[i], q);
    stars[i] = stretch_sprite(system->stars[i], q);
    if (!lumps[i] || !stars[i]) {
      free_sprites(lumps);
      free_sprites(stars);
      return false;
    }
  }
  free_sprites(system->stretched_lumps);
  free_sprites(system->stretched_stars);
  std::copy(lumps, lumps + kParticleSizes, system->stretched_lumps);
  std::copy(stars, stars + kParticleSizes, system->stretched_stars);
  return true;
}

void Particles::free_image_sprites() {
  if (!system) return;
  free_sprites(system->image_sizes);
  free_sprite(system->image);
  // A null image is what makes process_frame build the set anew when the image look is chosen.
  system->image = nullptr;
}

void Particles::build_image_sprites() {
  free_image_sprites();
  system->image = build_image_sprite(input[5].image);
  if (!system->image) return;
  // The square root makes a sprite's area, not its width, grow evenly with the index: a quarter of
  // the way up, the sprite has half the full width. An entry that is null is replaced by the
  // full-size image when drawing.
  for (int i = 0; i < kParticleSizes; ++i)
    system->image_sizes[i] = scale_sprite(system->image, std::sqrt((float)(i + 1) / (float)kParticleSizes));
}

// ---------------------------------------------------------------- frame

void Particles::fill_random_table(double t) {
  // Counters and table are both derived from the seed control and the time, so they do not depend
  // on which frames were rendered before. s is set back before the fill, so the table does not
  // depend on the number of bands either.
  const int seed_value = frame_table_seed((double)seed.value, t);
  int s = seed_value;
  for (ParticlesBand& band : system->bands) band.counter = random_int31(&s) & 0x3ffff;
  s = seed_value;
  random_table.fill(s);
  system->table_seed = seed_value;
}

// Turns the controls into per-step values in pixels. Dividing by s fits lengths to the frame
// scale, and ts fits them to the flow speed: at 200% flow ts is 0.5, so lifetimes halve, speeds
// double and accelerations, which are divided by ts squared, grow fourfold. Needs frame size,
// aspect, scale and time_scale to be set already.
void Particles::fill_step_parameters() {
  StepParameters& p = system->params;
  const float W = (float)frame_width, H = (float)frame_height;
  const float s = scale, ts = time_scale, ax = aspect_x, ay = aspect_y, q = ay / ax;
  p.birth_rate = (float)rate.value;
  if (scale_quantity.value) p.birth_rate /= s;
  p.birth_rate_variation = (float)quantity_var.value;
  p.lifetime = ts * (float)lifetime.value;
  p.lifetime_variation = (float)lifetime_var.value;
  p.extinction = ts * (float)extinction.value;
  p.extinction_variation = (float)extinction_var.value;
  p.position_radius = ax * (float)position_var.value * W * 0.5f;
  p.speed_scale = (float)velocity_scale.value * 0.01f;
  p.initial_speed = (float)initial_velocity.value * 0.01f / s / ts;
  p.speed_variation = (float)velocity_var.value * 0.01f;
  p.direction_cos = std::cos((float)velocity_dir.value * kDeg);
  p.direction_sin = std::sin((float)velocity_dir.value * kDeg);
  p.direction_spread = (float)velocity_spread.value * 0.01f;
  p.colour.variation = (float)colour_var.value * 0.01f;
  p.colour.mono_variation = (float)mono_var.value * 0.01f;
  p.colour.base[0] = initial_colour.r;
  p.colour.base[1] = initial_colour.g;
  p.colour.base[2] = initial_colour.b;
  p.colour.base[3] = (float)init_density.value * 0.01f * 32767.0f / ts;
  p.condensation = (float)condensation.value * 0.01f / ts;
  // The factor q stays in the horizontal part only: gravity_sin_q is divided by q, so the vertical
  // product comes out as plain gravity times the sine. A switched-off force is stored as 0, which
  // lets the step code do without the switches.
  p.gravity = gravity_on.value ? (float)gravity.value / s / (ts * ts) * q : 0.0f;
  p.gravity_cos = std::cos((float)gravity_angle.value * kDeg);
  p.gravity_sin_q = std::sin((float)gravity_angle.value * kDeg) / q;
  p.friction = friction_on.value ? (float)friction.value / ts : 0.0f;
  p.lump_radius = (float)lump_radius.value / s;
  p.lump_radius_variation = (float)lump_radius_var.value * 0.01f;
  p.look = look.value;
  p.fade = fade.value;
  p.use_image_colour = use_image_colour.value;
  p.image_mode = image_mode.value;
  p.streak_scale = (float)streak_scale.value * 0.01f;
  p.swirl_density = swirl_on.value ? (float)swirl_density.value : 0.0f;
  p.swirl_amplitude = swirl_on.value ? (float)swirl_amplitude.value / s / (ts * ts) : 0.0f;
  p.swirl_ramp = swirl_on.value ? ts * (float)swirl_ramp.value : 0.0f;
  p.wind_source_x = W * (float)wind.x;
  p.wind_source_y = H * (float)wind.y;
  p.wind_target_x = W * (float)wind_target.x;
  p.wind_target_y = H * (float)wind_target.y;
  const float dx = p.wind_target_x - p.wind_source_x, dy = p.wind_target_y - p.wind_source_y;
  p.multi_direction = multi_direction.value;
  float L = p.multi_direction ? std::sqrt(dx * dx / (ay * ay) + dy * dy / (ax * ax)) : std::sqrt(dx * dx + dy * dy);
  // Source and target may coincide, and L is a divisor below. Written as a negated test, it also
  // catches NaN.
  if (!(L >= 0.0001f)) L = 0.0001f;
  p.wind_distance = L;
  p.wind_dir_x = dx / L;
  p.wind_dir_y = dy / L;
  // The factor is pi / 360, so the spread is the full opening angle and the cosine is that of its
  // half: 90 degrees gives cos 45, about 0.707.
  p.wind_cone_cos = (float)std::cos(wind_spread.value * 0.00872663888888889);
  p.wind_speed = wind_on.value ? (float)wind_speed.value / s / ts : 0.0f;
  p.rebound = (float)rebound.value * 0.01f;
  p.flow_magnitude = (float)flow_magnitude.value * 0.01f;
  p.direction_magnitude = (float)direction_magnitude.value * 0.01f;
  p.turbulence_mode = turbulence_mode.value;
  p.sink_x = W * (float)sink.x;
  p.sink_y = H * (float)sink.y;
  p.sink_radius = W * (float)sink_radius.value * 0.5f;
  p.hole_radius = W * (float)hole_radius.value * 0.5f;
  p.sink_strength = sink_on.value ? (float)sink_strength.value / s / (ts * ts) : 0.0f;
  p.sink_swirl = (float)sink_swirl.value;
  p.strength_ratio = (float)strength_ratio.value;
  p.preroll = 0;
}

void Particles::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* a = input[0].image;
  if (!system) {
    pass_input_through(input[0], out, "");  // said when the node was made
    return;
  }
  frame_width = out->width;
  frame_height = out->height;
  const int W = frame_width, H = frame_height;
  aspect_x = (float)(out->pixel_aspect > 0 ? out->pixel_aspect : 1.0);
  aspect_y = (float)out->aspect_y;
  scale = out->scale_720;
  const float q = aspect_y / aspect_x;
  if (check_abort()) return;
  // Flow is held to 10..500%, with 100 for a value that is not finite, so time_scale stays between
  // 0.2 and 10 and can be divided by.
  const double flow = std::min(500.0, std::max(10.0, std::isfinite(flow_scale.value) ? flow_scale.value : 100.0));
  time_scale = (float)(1.0 / (flow * 0.01));

  if (first_frame || std::fabs(q - previous_aspect_ratio) > 0.00001f) {
    if (!rebuild_stretched_sprites(q)) {
      msgwarn("Particles: not enough memory for the particle sprites.");
      return;
    }
    previous_aspect_ratio = q;
  }
  if (!first_frame && (W != last_width || H != last_height)) {
    // The factors are old size over new, and rescale_band divides by them: going from 720 to 1440
    // columns gives 0.5, which moves x = 100 to 200. last_width and last_height must still hold
    // the old size here.
    rescale_x = (float)last_width / (float)W;
    rescale_y = (float)last_height / (float)H;
    run_band_tasks(kFixedBands, [this](int b) { rescale_band(b); });
  }
  first_frame = 0;
  last_width = W;
  last_height = H;

  // Freeing comes before the test below, so a requested reacquire rebuilds the sprites within this
  // same frame.
  if (reacquire_requested.take()) free_image_sprites();
  if (look.value == kLookImage && !system->image) build_image_sprites();
  fill_random_table(time);

  system->width = W;
  system->height = H;
  // Soft points gather in a layer of their own that lives for this frame only and is laid over the
  // output after the step. If it cannot be allocated they are not drawn, but the simulation goes
  // on.
  if (look.value == kLookSoftPoint) {
    system->layer = new_rgba_image(W, H);
    if (system->layer) {
      system->layer->clear();
    } else {
      msgwarn("Particles: not enough memory for the soft-point layer.");
    }
  }
  out->copy_with_gains(a, 1, 1, 1, 1);

  // The emitter's path over this frame: from its place now to its place at
  // the next frame time. Reading the controls at t + 1 leaves them at t again.
  const double x0 = position.x, y0 = position.y;
  double x1 = x0, y1 = y0;
  position.get_at(time + 1.0, &x1, &y1);
  if (position.node) position.node->FXNode::evaluate_controls(time, false);
  position.x = x0;
  position.y = y0;
  const float ends_x[2] = {(float)(W * x0), (float)(W * x1)}, ends_y[2] = {(float)(H * y0), (float)(H * y1)};
  const int path_length = trace_polyline_points(ends_x, ends_y, 2, path_x, path_y, kMaxPathPoints);

  fill_step_parameters();
  // Emptying comes before the preroll, so when both are requested the preroll fills a population
  // that starts from nothing.
  if (kill_requested.take()) empty_population();
  if (preroll_requested.take()) {
    // The control is held to 1..1000 and then stretched like a lifetime: 100 at 200% flow gives 50
    // steps. All of them use this frame's path, and the preroll flag keeps them from drawing.
    const int preroll_steps = (int)((float)std::min(1000, std::max(1, preroll.value)) * time_scale);
    system->params.preroll = 1;
    for (int i = 0; i < preroll_steps; ++i)
      run_step(path_x, path_y, path_length, i, use_birth_matte.value, use_bounce.value, use_turbulence.value);
    system->params.preroll = 0;
  }
  run_step(path_x, path_y, path_length, step_of_time(time), use_birth_matte.value, use_bounce.value,
           use_turbulence.value);

  if (look.value == kLookSoftPoint && system->layer) composite_layer_over(out, system->layer, a, W, H);
  delete system->layer;
  system->layer = nullptr;
  // Whatever the drawing did to the alpha channel, the output ends with that of the input.
  out->copy_alpha_from(a);
}

// ---------------------------------------------------------------- step

int Particles::run_step(const float* px, const float* py, int length, int step_index, int birth_matte,
                        int bounce_matte, int turbulence_image) {
  // With fewer than two path points the whole step is skipped: nothing is born, drawn or moved.
  if (length < 2) return 1;
  const StepParameters& p = system->params;
  const float r = random_table.next_plain(&system->bands[0].counter);
  // The half rounds to the nearest whole number: rate 10, variation 4 and r = 1.5 give 12.5, so 12
  // births. The tests on the next line turn a negative or NaN result into 0 and cap a huge one
  // before the cast to int could overflow.
  const float wanted = (r - 1.0f) * p.birth_rate_variation + p.birth_rate + 0.5f;
  int count = wanted > 0 ? (wanted < 2e9f ? (int)wanted : 2000000000) : 0;
  // Decided here, before the bands run, so that it does not depend on them.
  count = limit_births(live_count(), count, &limit_warned, "Particles");
  const int per_band = count / kFixedBands;
  for (int b = 0; b < kFixedBands; ++b) {
    ParticlesBand& band = system->bands[b];
    // The last band takes the remainder. If there were four bands, 10 births would be shared as 2,
    // 2, 2 and 4.
    band.births = b == kFixedBands - 1 ? count - (kFixedBands - 1) * per_band : per_band;
    band.path_x = px;
    band.path_y = py;
    band.path_length = length;
    band.motion_mode = motion.value;
    band.use_birth_matte = birth_matte;
  }
  system->step_index = step_index;
  // Births come first, so a new particle is drawn once at its birthplace before it moves. Drawing
  // only reads the lists and must be finished before move_band unlinks dead records.
  run_band_tasks(kFixedBands, [this](int b) { birth_band(b); });
  if (!p.preroll) run_rows(this, &Particles::draw_all_particles, frame_height);
  system->use_turbulence = turbulence_image;
  system->use_bounce = bounce_matte;
  run_band_tasks(kFixedBands, [this](int b) { move_band(b); });
  return 0;
}

// Fills one band's quota of births, using only that band's list and counter, so bands can run side
// by side. Random numbers are consumed in a fixed order, and adding or moving a draw changes all
// particles that follow.
void Particles::birth_band(int b) {
  ParticlesBand& band = system->bands[b];
  const int n = band.births;
  if (n < 1) return;
  const StepParameters& p = system->params;
  const RandomTable& table = random_table;
  int& counter = band.counter;
  const int N = band.path_length;
  const int W = frame_width, H = frame_height;
  const RgbaImage* matte = input[1].image;
  const RgbaImage* colours = input[4].image;
  // Passes that make no particle and count no attempt (lifetimes below 1)
  // are bounded too, so the loop always ends.
  const long idle_limit = 100000L + 100L * n;
  long idle = 0;
  int attempts = 0, made = 0;
  // attempts counts only births refused by the matte. With a matte that is black everywhere the
  // band gives up after 10 * n + 1 tries.
  while (made < n && attempts <= 10 * n && idle <= idle_limit) {
    const float rl = table.next_plain(&counter);
    const float re = table.next_plain(&counter);
    const int life = trunc_count((rl - 1.0f) * p.lifetime_variation + p.lifetime + 0.5f);
    const int ext = trunc_count((re - 1.0f) * p.extinction_variation + p.extinction + 0.5f);
    if (life < 1 || ext < 1) {
      ++idle;
      continue;
    }
    // Picks a random point on the emitter's path. The random number must stay below 1, as 1 itself
    // would give k = N, one past the end.
    const int k = (int)((float)N * table.plain_rand_01(&counter));
    float x = band.path_x[k], y = band.path_y[k];
    random_in_ellipse(&x, &y, p.position_radius, aspect_x, table, &counter);
    // f is the part of the frame left after the chosen path point: with N = 5 it is 0.8 for k = 0
    // and 0 for k = 4. A particle born early in the frame thus starts with more of the step's
    // gravity already in its velocity.
    const float f = (float)(N - k - 1) / (float)N;
    float vx = 0, vy = 0;
    if (band.motion_mode == kMotionEmitter || band.motion_mode == kMotionBoth) {
      // The emitter's whole shift over the frame becomes velocity per step, so particles carry on
      // in its direction.
      vx += band.path_x[N - 1] - band.path_x[0];
      vy += band.path_y[N - 1] - band.path_y[0];
    }
    if (band.motion_mode == kMotionConstant || band.motion_mode == kMotionBoth) {
      const float speed = std::fabs(p.initial_speed);
      vx += speed * p.direction_cos;
      vy += speed * p.direction_sin;
    }
    perturb_velocity(&vx, &vy, p.speed_variation, p.direction_spread, p.speed_scale, aspect_x, aspect_y, table,
                     &counter);
    vx += f * p.gravity * p.gravity_cos;
    vy += f * p.gravity * p.gravity_sin_q;
    // A place outside the frame, or where the matte's red is 0, is refused before a record is
    // taken from the pool, so there is nothing to give back.
    if (band.use_birth_matte) {
      const int ix = position_trunc(x), iy = position_trunc(y);
      if (ix < 0 || ix >= W || iy < 0 || iy >= H || matte->at(ix, iy).r == 0) {
        ++attempts;
        continue;
      }
    }
    ParticlesRecord* rec = take_particle(&band.lists.pool, kParticleBlock);
    if (!rec) break;  // out of memory: no more births this step
    rec->prev_x = rec->x = x;
    rec->prev_y = rec->y = y;
    rec->vx = vx;
    rec->vy = vy;
    rec->lifetime = life;
    rec->extinction = ext;
    rec->bounce_factor = 1.0f;
    const float radius = (p.lump_radius_variation * table.plain_rand_11(&counter) + 1.0f) * p.lump_radius;
    // Radius 40 and above lands on the largest sprite and radius 20 on the middle one. The index
    // is stored twice because rescale_band derives size_index again from the birth value.
    rec->size_index = rec->birth_size_index =
        clamp_index(position_trunc((float)kParticleSizes * 0.025f * radius));
    if (p.use_image_colour) {
      int ix = position_trunc(x), iy = position_trunc(y);
      // A birthplace up to about one frame outside is brought back in by a single shift: -1 reads
      // column W - 1, and W reads column 1. One still outside after that takes no colour from the
      // image.
      if (ix < 0) ix += W;
      if (iy < 0) iy += H;
      if (ix > W - 1) ix -= W - 1;
      if (iy > H - 1) iy -= H - 1;
      if (ix >= 0 && ix < W && iy >= 0 && iy < H) {
        const RgbaPixel& c = colours->at(ix, iy);
        rec->red = c.r;
        rec->green = c.g;
        rec->blue = c.b;
        rec->alpha = 32767;
      }
    } else {
      jitter_colour(p.colour, &rec->red, &rec->green, &rec->blue, &rec->alpha, table, &counter);
    }
    ParticlePool<ParticlesRecord>& pool = band.lists.pool;
    // New records go in at the head, so the first one put into an empty list becomes the tail and
    // stays behind all later ones.
    rec->next = pool.live_list;
    if (!pool.live_list) band.lists.tail = rec;
    pool.live_list = rec;
    ++pool.live_count;
    ++made;
  }
}

// Ages the band's particles, retires the expired ones and moves the rest. Turbulence and sink
// change the velocity before the position step, so they act at once; bounce and swirl come after
// it and show in the next step.
void Particles::move_band(int b) {
  ParticlesBand& band = system->bands[b];
  ParticlePool<ParticlesRecord>& pool = band.lists.pool;
  const StepParameters& p = system->params;
  const RandomTable& table = random_table;
  int& counter = band.counter;
  const int W = frame_width, H = frame_height;
  const float ax = aspect_x, ay = aspect_y, s = scale;
  const RgbaImage* turbulence = input[3].image;
  const RgbaImage* bounce = input[2].image;
  auto D = [turbulence](int x, int y) { return (float)turbulence->at(x, y).r; };
  auto in_frame = [W, H](int x, int y) { return x >= 0 && x < W && y >= 0 && y < H; };
  // Leaves a margin of one pixel, because the gradient below also reads the four neighbours and D
  // does no range check of its own.
  auto in_core = [W, H](int x, int y) { return x >= 1 && x < W - 1 && y >= 1 && y < H - 1; };
  const float fm = p.flow_magnitude, dm = p.direction_magnitude;

  ParticlesRecord* prev = nullptr;
  ParticlesRecord* r = pool.live_list;
  while (r) {
    ParticlesRecord* next = r->next;
    ++r->age;
    if (r->age >= r->lifetime || r->age >= r->extinction) {
      // The call returns the record to go on with. prev stays as it is, since it is still the last
      // survivor before that one.
      r = retire_band_particle(band.lists, prev, r);
      continue;
    }
    if (system->use_turbulence) {
      const int ix = position_trunc(r->x), iy = position_trunc(r->y);
      switch (p.turbulence_mode) {
        case kTurbulenceAttraction:
          if (in_core(ix, iy)) {
            // The minus sign drives particles from bright to dark: where the right neighbour is
            // brighter by 32767, fm = 1 and s = 1 change vx by -1.
            const float gx = D(ix + 1, iy) - D(ix - 1, iy), gy = D(ix, iy + 1) - D(ix, iy - 1);
            r->vx += gx * fm * -kInv32767 / s;
            r->vy += gy * fm * -kInv32767 / s;
          }
          break;
        case kTurbulenceDirection: {
          // The push of the previous step is taken out before the new one goes in, so this force
          // steers the particle without piling up in its velocity. force_x and force_y must
          // therefore hold exactly what was added last.
          r->vx -= r->force_x;
          r->vy -= r->force_y;
          const int jx = position_trunc(r->prev_x), jy = position_trunc(r->prev_y);
          float fx = 0, fy = 0;
          if (in_frame(ix, iy) && in_frame(jx, jy)) {
            const float va = D(jx, jy), vb = D(ix, iy);
            if (dm != 0 && va != vb) {
              // The change in brightness along the last move becomes a heading: with dm = 1, a
              // fall from 20000 to 11808 gives about 90 degrees. The test above keeps dm = 0 out
              // of the division.
              const float angle = (va * dm - vb) / (dm * 32767.0f) * 360.0f * kDeg;
              fx = 10.0f * fm * std::cos(angle);
              fy = 10.0f * fm * std::sin(angle);
            }
          }
          r->force_x = fx;
          r->force_y = fy;
          r->vx += fx;
          r->vy += fy;
          break;
        }
        case kTurbulenceAccumulation: {
          r->vx -= r->force_x;
          r->vy -= r->force_y;
          const int dx = ix - position_trunc(r->prev_x), dy = iy - position_trunc(r->prev_y);
          // The two samples lie to either side of the particle, at right angles to its last move
          // and as far away as that move was long. The force points across the path to the darker
          // side, and a particle that did not move gets none.
          const int lx = ix + dy, ly = iy - dx, rx = ix - dy, ry = iy + dx;
          float fx = 0, fy = 0;
          if (in_core(lx, ly) && in_core(rx, ry)) {
            const float k = (D(lx, ly) - D(rx, ry)) * fm * kInv32767;
            fx = (float)-dy * k;
            fy = (float)dx * k;
          }
          r->force_x = fx;
          r->force_y = fy;
          r->vx += fx;
          r->vy += fy;
          break;
        }
        default: break;
      }
    }
    if (p.sink_strength != 0) {
      const float dx = p.sink_x - r->x, dy = p.sink_y - r->y;
      const float d = std::sqrt(dx * dx / (ay * ay) + dy * dy / (ax * ax));
      if (d < p.sink_radius) {
        if (d < p.hole_radius) {
          // The particle still finishes this step, and the age test retires it at the next one.
          r->age = r->lifetime + 2;
        } else if (d > 1e-5f) {  // at the centre itself there is no direction to pull in
          float t = d / p.sink_radius;
          // A positive strength pulls hardest near the centre, a negative one pushes hardest near
          // the rim. With radius 100, d = 25 and ratio 1, strength 4 gives t = 0.75 and a pull of
          // 3, while strength -4 gives t = 0.25 and a pull of -1.
          if (p.sink_strength > 0) t = 1.0f - t;
          const float pull = std::pow(t, p.strength_ratio) * p.sink_strength;
          const float w = p.sink_swirl * ax * pull * t;
          const float ux = dx / d, uy = dy / d;
          r->vx += pull * ux - w * uy / (ax * ax);
          r->vy += pull * uy + w * ux;
        }
      }
    }
    // This must come after the turbulence code, which reads the previous move from these fields,
    // and before any change of position. Streaks thus cover the wind's share of the move as well.
    r->prev_x = r->x;
    r->prev_y = r->y;
    // Friction takes its part of the old velocity before gravity is added, and the position then
    // uses the new velocity: 10 with friction 0.1 and a gravity part of 2 becomes 11.
    r->vx = r->vx - r->vx * p.friction + p.gravity_cos * p.gravity;
    r->vy = r->vy - r->vy * p.friction + p.gravity_sin_q * p.gravity;
    r->x += r->vx;
    r->y += r->vy;
    // Wind shifts the position and leaves the velocity alone, so it has no after-effect once a
    // particle is out of it.
    if (p.wind_speed > 0.0001f) {
      float wx = r->x - p.wind_source_x, wy = r->y - p.wind_source_y;
      const float d = p.multi_direction ? std::sqrt(wx * wx / (ay * ay) + wy * wy / (ax * ax))
                                        : std::sqrt(wx * wx + wy * wy);
      if (d > 0) {
        wx /= d;
        wy /= d;
      }
      if (!p.multi_direction) {
        const float c = wx * p.wind_dir_x + wy * p.wind_dir_y;
        if (c > p.wind_cone_cos) {
          // The push rises from 0 at the edge of the cone to full speed on its axis: with a cone
          // cosine of 0.5 and c = 0.75, k is 0.5 * 0.75 = 0.375. The lower bound avoids dividing
          // by 0 when the spread is 0.
          const float k = (c - p.wind_cone_cos) / std::max(1.0f - p.wind_cone_cos, 0.000001f) * c;
          r->x += p.wind_dir_x * k * p.wind_speed;
          r->y += p.wind_dir_y * k * p.wind_speed;
        }
      } else {
        // Here the wind blows outward from the source on all sides and fades evenly to nothing at
        // wind_distance.
        const float k = (1.0f - std::min(d / p.wind_distance, 1.0f)) * p.wind_speed;
        r->x += wx * k;
        r->y += wy * k;
      }
    }
    if (system->use_bounce) {
      const int ix = position_trunc(r->x), iy = position_trunc(r->y);
      if (in_frame(ix, iy)) {
        // The factor is positive only if the last step did not bounce. A particle still on the
        // matte right after a bounce goes to the else branch, gets factor 1 and keeps its new
        // direction instead of being turned back at once.
        if (bounce->at(ix, iy).r > 0 && r->bounce_factor > 0) {
          if (r->bounce_count == 0) {
            // The negative factor turns vy round and damps it: a random 0.8 with rebound 0.5 gives
            // -0.4, so vy = 10 becomes -4. Later bounces happen only while vy is negative and are
            // divided by the number of bounces so far.
            r->bounce_factor = -table.plain_rand_01(&counter) * p.rebound;
            r->bounce_count = 1;
            r->vx += table.plain_rand_11(&counter) * r->bounce_factor * 2.0f;
          } else if (r->vy < 0) {
            r->bounce_factor = -table.plain_rand_01(&counter) * p.rebound / (float)r->bounce_count;
            ++r->bounce_count;
          }
        } else {
          r->bounce_factor = 1.0f;
        }
      }
      r->vy *= r->bounce_factor;
    }
    if (p.swirl_density > 0.001f) {
      const float sx = r->x / (float)W * p.swirl_density, sy = r->y / (float)H * p.swirl_density;
      // Far outside the lattice's integer range the noise has no meaning.
      if (std::fabs(sx) < 1e8f && std::fabs(sy) < 1e8f) {
        // The step number serves as the third noise coordinate, so the swirl pattern changes over
        // time.
        const float z = (float)system->step_index * p.swirl_density * 0.04f;
        // Swirl sets in gradually with age: with a ramp of 10, a particle of age 3 gets 0.3 of it.
        // The lower bound of 1 covers a ramp of 0.
        const float ramp = std::min((float)r->age / std::max(p.swirl_ramp, 1.0f), 1.0f);
        const float A = p.swirl_amplitude * ramp;
        r->vx += noise.gradient_noise(sx, sy, z) * A / ax;
        // The shifted coordinates read another part of the same noise, so the vertical push does
        // not simply copy the horizontal one.
        r->vy += noise.gradient_noise(sx + 3.14f, sy + 2.71f, z + 4.35f) * A;
      }
    }
    prev = r;
    r = next;
  }
}

void Particles::rescale_band(int b) {
  for (ParticlesRecord* r = system->bands[b].lists.pool.live_list; r; r = r->next) {
    r->prev_x /= rescale_x;
    r->x /= rescale_x;
    r->vx /= rescale_x;
    r->prev_y /= rescale_y;
    r->y /= rescale_y;
    r->vy /= rescale_y;
    // Starting from the birth index, not the current one, keeps repeated size changes from adding
    // up their truncation.
    r->size_index = clamp_index(position_trunc((float)r->birth_size_index / scale));
  }
}

// ---------------------------------------------------------------- drawing

void Particles::draw_all_particles(int first_row, int last_row) {
  // Each worker walks all bands in the same order and draws only its own rows, so overlapping
  // particles blend in the same order whatever the split into rows.
  for (const ParticlesBand& band : system->bands) {
    if (check_abort()) return;
    for (const ParticlesRecord* r = band.lists.pool.live_list; r; r = r->next) draw_particle(*r, first_row, last_row);
  }
}

// Works out which rows the particle can reach, leaves if none belong to this worker, and only then
// computes the colour and calls the drawing routine for the look. Position and tail are rounded to
// whole pixels by adding 0.5.
void Particles::draw_particle(const ParticlesRecord& p, int first_row, int last_row) {
  const StepParameters& sp = system->params;
  const int X = position_trunc(p.x + 0.5f), Y = position_trunc(p.y + 0.5f);
  const int size = clamp_index(p.size_index);
  // Every worker sees every particle: leave those that cannot reach its
  // rows before working out their colour.
  int reach_low = Y, reach_high = Y;
  const Sprite* sprite = nullptr;
  switch (sp.look) {
    case kLookStreak: {
      const int ty = position_trunc(p.y - (p.y - p.prev_y) * sp.streak_scale + 0.5f);
      reach_low = std::min(ty, Y) - 1;
      reach_high = std::max(ty, Y) + 1;
      break;
    }
    case kLookLump: sprite = system->stretched_lumps[size]; break;
    case kLookStar: sprite = system->stretched_stars[size]; break;
    case kLookImage:
      if (system->image) sprite = system->image_sizes[size] ? system->image_sizes[size] : system->image;
      break;
    default: break;
  }
  if (sprite) {
    // Half the height plus one spare row on each side: a sprite 9 rows high at Y = 100 counts as
    // reaching 95 to 105.
    reach_low = Y - sprite->height / 2 - 1;
    reach_high = Y + sprite->height / 2 + 1;
  }
  if (reach_high < first_row || reach_low > last_row) return;
  int r, g, b, density;
  particle_colour_and_density(p, sp.fade, sp.condensation, &r, &g, &b, &density);
  RgbaImage* out = output.image;
  switch (sp.look) {
    case kLookPoint: blend_point(out, X, Y, r, g, b, density, first_row, last_row); break;
    case kLookSoftPoint:
      if (system->layer) blend_soft_point(system->layer, X, Y, r, g, b, density, 0.25f, first_row, last_row);
      break;
    case kLookStreak: {
      const float k = sp.streak_scale;
      // The tail lies on the line back through the previous position, at streak_scale times the
      // last move: from 100 to 110 with scale 2, it starts at 90. A newborn has equal positions,
      // so its tail falls on its head.
      const int tx = position_trunc(p.x - (p.x - p.prev_x) * k + 0.5f);
      const int ty = position_trunc(p.y - (p.y - p.prev_y) * k + 0.5f);
      blend_streak(out, tx, ty, X, Y, r, g, b, density, first_row, last_row);
      break;
    }
    case kLookLump:
      stamp_weight_sprite(out, X, Y, r, g, b, density, system->stretched_lumps[size], first_row, last_row);
      break;
    case kLookStar:
      stamp_weight_sprite(out, X, Y, r, g, b, density, system->stretched_stars[size], first_row, last_row);
      break;
    case kLookImage:
      if (system->image) {
        const Sprite* sprite = system->image_sizes[size] ? system->image_sizes[size] : system->image;
        // Only the density is passed on, since the colours come from the image itself.
        stamp_image_sprite(out, X, Y, density, sprite, sp.image_mode, first_row, last_row);
      }
      break;
    default: break;
  }
}
