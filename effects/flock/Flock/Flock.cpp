/*
 * Simulates a flock of boids that persists from frame to frame in a pool of particle records.
 * process_frame copies the controls into FlockParams, handles changes of aspect or size, restart
 * and preroll, then runs one step: births, optional drawing, steering, movement. Steering reads
 * the flock and stores just an acceleration per boid, and move_boids applies these afterwards, so
 * the result does not depend on the order of the boids or the threads. Positions are fractions of
 * the frame and become pixels for matte tests. Working images live for one frame, while the boids,
 * the sprites and the random counter carry over.
 */
#include "Flock.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "framework/row_split.h"

namespace {

constexpr float kDegrees = 0.017453292519943295f;

inline float length(float x, float y) { return std::sqrt(x * x + y * y); }

// a limited to the length cap; true when it was over.
inline bool cap_steer(float* ax, float* ay, float cap) {
  // With a cap of 0 or more, passing the test below means l is above 0, so the division is sound.
  const float l = length(*ax, *ay);
  if (l > cap) {
    // Equal to cap / l: a length of 4 with a cap of 1 gives 0.25, which keeps the direction.
    const float f = 1.0f - (l - cap) / l;
    *ax *= f;
    *ay *= f;
    // Tells steer_boid that the acceleration is used up, so rules further down get no say.
    return true;
  }
  return false;
}

// A plain cast of a float beyond the range of int is undefined, and boids may be far outside the
// frame.
inline int pixel_trunc(float v) { return saturate_int(v, -1000000000, 1000000000, -1000000000); }

}  // namespace

// ---------------------------------------------------------------- life

Flock::Flock() {
  // If either this or the first block cannot be had, system stays null, and process_frame passes
  // its input through on that sign.
  system = new (std::nothrow) FlockSystem;
  if (system) {
    ParticleBlock<Boid>* block = alloc_particle_block<Boid>(kFlockBlock);
    if (block) {
      system->pool.records_per_block = kFlockBlock;
      system->pool.blocks = block;
      system->pool.block_count = 1;
      system->pool.free_list = block->records;
    } else {
      delete system;
      system = nullptr;
    }
  }
  if (!system || !random_table.valid()) msgwarn("Flock: not enough memory for the flock.");
}

Flock::~Flock() {
  if (!system) return;
  // The pool, the sprites and the layers are reached through system, so they go before it.
  free_pool_blocks(&system->pool);
  for (Sprite*& s : system->sprites) {
    free_sprite(s);
    s = nullptr;
  }
  free_working_images();
  delete system;
}

// Expects the image pointers to be null on entry, since it overwrites them. On false, some images
// may already exist, and the caller has to call free_working_images.
bool Flock::make_working_images(int w, int h, bool layers, bool texture) {
  for (int b = 0; layers && b < kFlockMaxBands; ++b) {
    system->layers[b] = new_rgba_image(w, h);
    if (!system->layers[b]) return false;
    system->layers[b]->clear();
  }
  if (!texture) return true;
  texture_frame = new_rgba_image(w, h);
  if (!texture_frame) return false;
  texture_frame->clear();
  return true;
}

void Flock::free_working_images() {
  // Deleting null does nothing, so this also serves after a partly failed make_working_images.
  for (RgbaImage*& l : system->layers) {
    delete l;
    l = nullptr;
  }
  delete texture_frame;
  texture_frame = nullptr;
}

// ---------------------------------------------------------------- frame

void Flock::load_flock_params() {
  // Reads aspect_x and scale, so process_frame must set those first. Most lengths become fractions
  // of the frame here, so the steps do not depend on its resolution.
  FlockParams& p = system->params;
  // Saved counts beyond the range read as the nearest end: every boid is a
  // record, an outline and a neighbour search of each step.
  keep_in_range(flock_size);
  p.flock_size = flock_size.value;
  p.matte_push_gain = (float)preroll.value;
  p.birth_x = (float)birth.x;
  p.birth_y = (float)birth.y;
  p.birth_radius = (float)birth_radius.value * 0.5f;
  p.food_x = (float)food.x;
  p.food_y = (float)food.y;
  p.predator_x = (float)predator.x;
  p.predator_y = (float)predator.y;
  p.avoid_others = avoid_others.value;
  p.match_velocity = match_velocity.value;
  p.gather = flock_gather.value;
  // Distance per step as a fraction of the frame: a speed of 10 gives 0.01, or 19.2 pixels across
  // a 1920 wide frame.
  p.max_speed = (float)speed.value * 0.001f;
  p.max_accel = (float)acceleration.value * 0.001f;
  p.hunt_food = hunt_food.value ? 1.0f : 0.0f;
  p.personal_space = (float)personal_space.value * 0.005f;
  p.fear_radius = (float)fear.value * 0.01f;
  p.look_half_width = (float)avoid_forward.value * 0.005f;
  p.look_length = (float)avoid_sides.value * 0.005f;
  // Runs against the control: 0 gives a distance of 0.5 and 100 gives 0. steer_boid handles the 0
  // separately because it divides by this.
  p.gather_distance = 0.5f - (float)flock_grouping.value * 0.005f;
  p.use_birth_matte = use_birth_matte.value;
  p.invert_birth_matte = invert_birth.value;
  p.use_avoid_matte = use_avoid_matte.value;
  p.avoid_predator = avoid_predator.value;
  p.shape_width_720 = (float)shape_width.value / aspect_x;
  p.shape_height_720 = (float)shape_height.value;
  // Sizes are kept twice, in 720-line units and in pixels of this frame: 40 units at scale 0.5 are
  // 80 pixels.
  p.shape_width_px = p.shape_width_720 / scale;
  p.shape_height_px = p.shape_height_720 / scale;
  // The control counts from 1 and the code from 0; the result is held to 0..8.
  p.shape = std::min(8, std::max(0, shape.value - 1));
  p.colour_from_b = use_shapes_colour.value;
  p.base_rotation = (float)base_rotation.value;
  p.living_rotation = living_rotation.value;
  // At least 1, even for a flock of one, because steering divides by this count and reads list[k -
  // 1].
  p.neighbours = std::max(1, std::min(flock_size.value - 1, kFlockMaxNeighbours));
  p.star_inner = 1.0f - (float)star_sharpness.value * 0.01f;
  p.shape_red = (float)shape_colour.r;
  p.shape_green = (float)shape_colour.g;
  p.shape_blue = (float)shape_colour.b;
  p.density = (float)shape_density.value * 0.01f;
  p.random_sizes = (float)random_sizes.value;
  p.random_colour = (float)random_colour.value;
  p.random_start = random_start.value;
  p.frames_in_cycle = std::max(1, frames_in_cycle.value);
  p.texturing_cycle = texturing_cycle.value;
  p.render = render_mode.value == kRenderModeRender;
}

void Flock::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* a = input[0].image;
  if (!system || !random_table.valid()) {
    pass_input_through(input[0], out, "");  // said when the node was made
    return;
  }
  FlockSystem& s = *system;
  const int W = out->width, H = out->height;
  s.width = W;
  s.height = H;
  s.frame_aspect = (float)W / (float)H;
  scale = out->scale_720 > 0 ? out->scale_720 : 1.0f;
  aspect_x = (float)(out->pixel_aspect > 0 ? out->pixel_aspect : 1.0);
  aspect_y = (float)(out->aspect_y > 0 ? out->aspect_y : 1.0);
  s.texturing = texturing_cycle.value && shape.value - 1 == kShapeColsWithMatte;

  // The table is refilled from the seed on each frame, but random_counter runs on, so later births
  // continue the sequence instead of repeating it.
  random_table.fill(-seed.value);
  s.output = out;
  s.background = a;
  s.colours = input[1].image;
  s.birth_matte = input[3].image;
  s.avoid_matte = input[4].image;

  // The layers only when this frame draws, the texture frame only when
  // boids are textured.
  if (!make_working_images(W, H, render_mode.value == kRenderModeRender, s.texturing)) {
    // Frees whatever was made before the failure. The flock has not been stepped yet, so it stays
    // as it was.
    free_working_images();
    pass_input_through(input[0], out, "Flock: not enough memory for the working images; the input passes through.");
    return;
  }
  out->copy_with_gains(a, 1, 1, 1, 1);
  load_flock_params();

  // The sprites are built for one pixel aspect, so a change drops them and asks for a new set
  // below.
  if (!sprites_needed && (aspect_x != last_aspect_x || aspect_y != last_aspect_y)) {
    for (Sprite*& sp : s.sprites) {
      free_sprite(sp);
      sp = nullptr;
    }
    sprites_needed = 1;
  }
  if (sprites_needed) {
    bool ok = true;
    for (int i = 0; i < kFlockSprites; ++i) {
      free_sprite(s.sprites[i]);
      s.sprites[i] = make_blob_sprite((float)(i + 1), aspect_x, aspect_y);
      // A missing sprite stays null and the frame goes on; the warning is given once for the whole
      // set.
      ok = ok && s.sprites[i];
    }
    if (!ok) msgwarn("Flock: not enough memory for the blob sprites.");
    last_aspect_x = aspect_x;
    last_aspect_y = aspect_y;
    sprites_needed = 0;
    last_width = W;
    last_height = H;
  }
  // Living boids keep their 720-line size, and their pixel sizes are worked out again from it. At
  // scale 0.5 the lower bound is 16 pixels, and a width of 40 becomes 80.
  if (W != last_width || H != last_height) {
    const float low = 8.0f / scale;
    for (Boid* b = s.pool.live_list; b; b = b->next) {
      const float si = (float)b->sprite_size_720 / scale;
      b->sprite_index = si < low ? (int)low : (si > 100.0f ? 100 : (int)si);
      b->pixel_width = std::min(100.0f, std::max(low, b->width_720 / scale));
      b->pixel_height = std::min(100.0f, std::max(low, b->height_720 / scale));
    }
    last_width = W;
    last_height = H;
  }

  // Handled ahead of the preroll, so when both are asked for the preroll runs on the new flock.
  // Resetting the counter makes births start from the beginning of the random table again.
  if (restart_requested.take()) {
    release_all_particles(&s.pool);
    random_counter = 0;
  }
  if (preroll_requested.pending()) {
    const int steps = std::min(1000, std::max(1, preroll.value));
    // These steps move the flock without drawing it; the frame's own step follows.
    for (int i = 0; i < steps; ++i) step_flock(false);
    preroll_requested.take();
  }
  step_flock(s.params.render);

  // After the step, which is what uses the layers and the texture frame.
  free_working_images();
  take_outlines();
  out->copy_alpha_from(a);
}

void Flock::take_outlines() {
  // Held for the whole rebuild, so a reader that takes the same lock cannot see a half-filled
  // list.
  std::lock_guard<std::mutex> hold(outline_lock);
  outlines.clear();
  // The step has already moved the boids, so the previous position and heading are the ones that
  // match the picture just drawn.
  for (const Boid* b = system->pool.live_list; b; b = b->next)
    outlines.push_back({b->prev_x, b->prev_y, b->prev_heading_x, b->prev_heading_y, b->width_720, b->height_720,
                        b->sprite_size_720, b->red, b->green, b->blue});
  outline_scale = scale;
  outline_star_inner = system->params.star_inner;
  outline_base_rotation = system->params.base_rotation;
  outline_living_rotation = system->params.living_rotation;
}

// ---------------------------------------------------------------- step

void Flock::step_flock(bool draw) {
  // The order matters: new boids are drawn where they were born, and drawing shows positions from
  // before this step's movement.
  births();
  if (draw) render_flock();
  // On failure no boid moves, and the output is replaced by the input, over anything drawn above.
  if (!steer_all()) {
    pass_input_through(input[0], system->output,
                       "Flock: not enough memory for the neighbour lists; the input passes through.");
    return;
  }
  move_boids();
}

bool Flock::random_birth_point(float* x, float* y) {
  const FlockParams& p = system->params;
  const float r1 = random_table.part_rand_01(&random_counter);
  const float r2 = random_table.part_rand_01(&random_counter);
  // The square root spreads births evenly over the disc: a quarter of the draws fall within half
  // the radius, which holds a quarter of the area. The y offset is multiplied by the frame aspect
  // so that the disc spans equal pixel counts both ways: at 1920 x 1080 a radius of 0.1 is 192
  // pixels in x and in y.
  const float radius = p.birth_radius * std::sqrt(r1);
  const float angle = r2 * 360.0f * kDegrees;
  *x = p.birth_x + radius * std::cos(angle);
  *y = p.birth_y - radius * std::sin(angle) * system->frame_aspect;
  return true;
}

void Flock::births() {
  FlockSystem& s = *system;
  const FlockParams& p = s.params;
  const int W = s.width, H = s.height;
  // Negative when the flock size was lowered; the loop then does nothing, and no boid is removed
  // here.
  int wanted = p.flock_size - s.pool.live_count;
  int failures = 0;
  while (wanted > 0) {
    // Counts rejections in a row, as a birth resets it. Without this limit a matte with no open
    // area would loop for ever.
    if (failures > 100) {
      msgwarn("Tried many times to create a particle\n");
      msgwarn("Probability of success too low to continue - check matte\n");
      return;
    }
    float x = 0, y = 0;
    random_birth_point(&x, &y);
    const int px = pixel_trunc(W * x), py = pixel_trunc(H * y);
    bool pass = true;
    if (p.use_birth_matte) {
      // With a birth matte, a point outside the frame or on its one-pixel border has failed, which
      // also keeps the lookup in bounds.
      if (px < 1 || px >= W - 1 || py < 1 || py >= H - 1) {
        pass = false;
      } else {
        const int R = s.birth_matte->at(px, py).r;
        // Normally R must be above 512; inverted, it must be below 32256.
        pass = p.invert_birth_matte ? 32768 - R > 512 : R > 512;
      }
    }
    // Here a point outside the frame or on its border is let through untested, unlike with the
    // birth matte.
    if (pass && p.use_avoid_matte && px >= 1 && px < W - 1 && py >= 1 && py < H - 1)
      pass = s.avoid_matte->at(px, py).r > 512;
    if (!pass) {
      ++failures;
      continue;
    }
    // Taken after the tests, so a rejected point has no record to give back.
    Boid* b = take_particle(&s.pool);
    if (!b) {
      msgwarn("Flock: not enough memory for more boids; births end for this step.");
      return;
    }
    if (p.random_colour > 0) {
      // Variation only darkens: at 50 each channel keeps between half and all of the shape colour.
      const float k = p.random_colour * 0.01f;
      const float r3 = random_table.part_rand_01(&random_counter);
      const float r4 = random_table.part_rand_01(&random_counter);
      const float r5 = random_table.part_rand_01(&random_counter);
      b->red = (1.0f - r3 * k) * p.shape_red;
      b->green = (1.0f - r4 * k) * p.shape_green;
      b->blue = (1.0f - r5 * k) * p.shape_blue;
    } else {
      b->red = p.shape_red;
      b->green = p.shape_green;
      b->blue = p.shape_blue;
    }
    b->x = b->prev_x = x;
    b->y = b->prev_y = y;
    // Fixed for the life of the boid, these scale its speed limit, acceleration limit and personal
    // space to between 75 and 100 percent, so the flock does not move as one.
    b->speed_factor = 0.75f + 0.25f * random_table.part_rand_01(&random_counter);
    b->accel_factor = 0.75f + 0.25f * random_table.part_rand_01(&random_counter);
    b->space_factor = 0.75f + 0.25f * random_table.part_rand_01(&random_counter);
    if (p.random_sizes > 0) {
      const float r9 = random_table.part_rand_01(&random_counter);
      const float f = 1.0f - p.random_sizes * 0.01f * r9;
      // Replaces the factor drawn above so that smaller boids also need less room. With random
      // sizes at 50 and r9 at 0.5, a width of 40 becomes 30 and the factor is 0.875.
      b->space_factor = 0.75f + 0.25f * (1.0f - r9);
      auto clamp = [](float v, float lo) { return std::min(100.0f, std::max(lo, v)); };
      b->width_720 = clamp(p.shape_width_720 * f, 8.0f);
      b->height_720 = clamp(p.shape_height_720 * f, 8.0f);
      b->sprite_size_720 = (int)b->width_720;
      b->pixel_width = clamp(p.shape_width_px * f, 8.0f / scale);
      b->pixel_height = clamp(p.shape_height_px * f, 8.0f / scale);
      b->sprite_index = (int)b->pixel_width;
    } else {
      b->sprite_size_720 = pixel_trunc(p.shape_width_720);
      b->sprite_index = pixel_trunc(p.shape_width_px);
      b->pixel_width = (float)pixel_trunc(p.shape_width_px);
      b->pixel_height = (float)pixel_trunc(p.shape_height_px);
      b->width_720 = (float)pixel_trunc(p.shape_width_720);
      b->height_720 = (float)pixel_trunc(p.shape_height_720);
    }
    // Spreads the starting frames over 0 to frames_in_cycle - 1, so the boids do not animate in
    // unison: 0.5 of 24 frames starts at 12.
    b->cycle_frame =
        p.random_start ? (int)(random_table.part_rand_01(&random_counter) * (float)p.frames_in_cycle) : 0;
    b->next = s.pool.live_list;
    s.pool.live_list = b;
    // Must match the length of the live list: births compares it with the wanted size, and
    // steer_all sizes its array by it.
    ++s.pool.live_count;
    --wanted;
    failures = 0;
  }
}

bool Flock::steer_all() {
  FlockSystem& s = *system;
  const int n = s.pool.live_count;
  if (n == 0) return true;
  std::unique_ptr<Boid*[]> boids(new (std::nothrow) Boid*[(size_t)n]);
  const int k = s.params.neighbours;
  // One list of k entries per band, so that bands running together do not share scratch space.
  std::unique_ptr<Neighbour[]> lists(new (std::nothrow) Neighbour[(size_t)k * kFixedBands]);
  if (!boids || !lists) return false;
  int i = 0;
  // The linked list becomes an array so that a band can start in the middle.
  for (Boid* b = s.pool.live_list; b && i < n; b = b->next) boids[i++] = b;
  const int count = i;
  // Each boid's steering reads the flock as it is and writes only its own
  // record: the bands of boids are independent.
  run_band_tasks(kFixedBands, [&](int band) {
    Neighbour* list = lists.get() + (size_t)band * k;
    // Neighbouring bands share their edge values, so no boid is missed or done twice: 10 boids in
    // 4 bands split at 0, 2, 5, 7 and 10. The wide type keeps the product from overflowing.
    const int first = (int)((long long)count * band / kFixedBands);
    const int last = (int)((long long)count * (band + 1) / kFixedBands);
    for (int j = first; j < last; ++j) {
      Boid& b = *boids[j];
      // The far placeholder distance lets the first real neighbours displace these entries.
      for (int e = 0; e < k; ++e) list[e] = {0, 0, 9999.0f, 0, 0};
      for (int o = 0; o < count; ++o) {
        const Boid& other = *boids[o];
        const float dx = b.x - other.x, dy = b.y - other.y;
        const float d = std::sqrt(dx * dx + dy * dy);
        // list[0] is the farthest neighbour kept, so one comparison rejects most others. A new
        // distance of 4 against 9, 5, 2 replaces the 9 and moves along to give 5, 4, 2. The index
        // test leaves out the boid itself.
        if (d < list[0].distance && o != j) {
          list[0] = {other.x, other.y, d, other.vx, other.vy};
          // Farthest first, nearest last.
          for (int e = 0; e + 1 < k && list[e + 1].distance > list[e].distance; ++e) std::swap(list[e], list[e + 1]);
        }
      }
      steer_boid(list, b);
    }
  });
  return true;
}

void Flock::steer_boid(const Neighbour* list, Boid& b) const {
  const FlockParams& p = system->params;
  const int k = p.neighbours;
  float ax = 0, ay = 0;
  // The rules below run in order of priority, adding to one acceleration. As soon as the sum
  // exceeds this limit it is scaled back and the remaining rules are skipped, so fear of the
  // predator comes before company or food.
  const float amax = p.max_accel * b.accel_factor;
  const float space = p.personal_space * b.space_factor;
  const float G = p.gather_distance;
  auto done = [&]() {
    b.steer_x = ax;
    b.steer_y = ay;
  };
  if (p.avoid_predator) {
    const float dx = b.x - p.predator_x, dy = b.y - p.predator_y;
    const float r = length(dx, dy), R = p.fear_radius;
    // The lower bound avoids dividing by a distance of almost 0, where there is no direction to
    // flee in.
    if (R > r && r > 0.0001f) {
      // The push grows with the square of closeness: at half the fear radius the weight is 0.25.
      const float w = (R - r) / R;
      ax += w * w * dx / r;
      ay += w * w * dy / r;
    }
    if (cap_steer(&ax, &ay, amax)) return done();
  }
  if (p.use_avoid_matte) {
    float px = 0, py = 0;
    avoid_matte_push(b, &px, &py);
    ax += px;
    ay += py;
    if (cap_steer(&ax, &ay, amax)) return done();
  }
  if (p.avoid_others) {
    // The list ends with the nearest neighbour, the only one this rule keeps away from.
    const Neighbour& nn = list[k - 1];
    const float dx = b.x - nn.x, dy = b.y - nn.y;
    const float r = length(dx, dy);
    if (space > r && r > 0.0001f) {
      const float w = (space - r) / space;
      ax += w * w * dx / r;
      ay += w * w * dy / r;
    }
    if (cap_steer(&ax, &ay, amax)) return done();
  }
  if (p.match_velocity) {
    float mx = 0, my = 0;
    for (int e = 0; e < k; ++e) {
      mx += list[e].vx;
      my += list[e].vy;
    }
    // Steers by the difference between the neighbours' mean velocity and the boid's own, so a boid
    // already in step adds nothing.
    ax += mx / (float)k - b.vx;
    ay += my / (float)k - b.vy;
    if (cap_steer(&ax, &ay, amax)) return done();
  }
  if (p.gather) {
    float cx = 0, cy = 0;
    for (int e = 0; e < k; ++e) {
      cx += list[e].x;
      cy += list[e].y;
    }
    float dx = cx / (float)k - b.x, dy = cy / (float)k - b.y;
    const float r = length(dx, dy);
    if (r > 0.0001f) {
      dx /= r;
      dy /= r;
    }
    // Pull towards the neighbours' centre begins beyond G and is full from twice that distance:
    // with G at 0.2, a distance of 0.3 gives t = 0.5 and a weight of 0.25. With G at 0, any
    // distance pulls fully.
    float t = G != 0 ? (r - G) / G : (r > 0 ? 1.0f : 0.0f);
    if (t > 1.0f) t = 1.0f;
    if (t > 0.00001f) {
      ax += t * t * dx;
      ay += t * t * dy;
      if (cap_steer(&ax, &ay, amax)) return done();
    }
  }
  if (p.hunt_food != 0) {
    float dx = p.food_x - b.x, dy = p.food_y - b.y;
    const float r = length(dx, dy);
    if (r > 0.0001f) {
      dx /= r;
      dy /= r;
    }
    const float t = (r - space) / space;
    // No pull within the boid's own space. Farther out the weight has no upper bound of its own,
    // so the cap below does the limiting.
    const float w = t >= 0.00001f ? t * t : 0.0f;
    ax += w * dx;
    ay += w * dy;
    cap_steer(&ax, &ay, amax);
  }
  done();
}

void Flock::avoid_matte_push(const Boid& b, float* px, float* py) const {
  *px = *py = 0;
  int hx = -1, hy = -1;
  if (!find_matte_obstacle(b, &hx, &hy)) return;
  const FlockSystem& s = *system;
  // The hit comes back in pixels and is turned into a frame fraction to match the boid's position.
  float dx = b.x - (float)hx / (float)s.width, dy = b.y - (float)hy / (float)s.height;
  const float r = length(dx, dy);
  if (r > 0.0001f) {
    dx /= r;
    dy /= r;
  }
  const float L = s.params.look_length;
  float f = (L - r) / L;
  // A corner of the searched area can lie farther off than L. Without this, squaring the negative
  // value would turn it into a push.
  if (f < 0) f = 0;
  *px = f * f * dx * s.params.matte_push_gain;
  *py = f * f * dy * s.params.matte_push_gain;
}

namespace {

// Bresenham from (x0, y0) to (x1, y1); visit(x, y) returns true to stop
// there. True when a visit stopped the walk.
template <class Visit>
bool walk_line(int x0, int y0, int x1, int y1, Visit&& visit) {
  const int ex = x1 - x0, ey = y1 - y0;
  // The walk visits both ends and checks for the end before stepping, so a line of a single point
  // is visited once.
  const int sx = ex >= 0 ? 1 : -1, sy = ey >= 0 ? 1 : -1;
  const int ax = std::abs(ex), ay = std::abs(ey);
  int x = x0, y = y0;
  if (2 * ax > 2 * ay) {
    // Steps x each time and y when the error reaches 0: from (0, 0) to (4, 2) it visits (0, 0),
    // (1, 1), (2, 1), (3, 2), (4, 2).
    int err = 2 * ay - ax;
    for (;;) {
      if (visit(x, y)) return true;
      if (x == x1) return false;
      if (err >= 0) {
        y += sy;
        err -= 2 * ax;
      }
      err += 2 * ay;
      x += sx;
    }
  }
  // The same walk with the axes exchanged, for steep lines, exact diagonals and single points.
  int err = 2 * ax - ay;
  for (;;) {
    if (visit(x, y)) return true;
    if (y == y1) return false;
    if (err >= 0) {
      x += sx;
      err -= 2 * ay;
    }
    err += 2 * ax;
    y += sy;
  }
}

}  // namespace

bool Flock::first_blocked_on_line(int x0, int y0, int x1, int y1, int* hx, int* hy) const {
  const FlockSystem& s = *system;
  return walk_line(x0, y0, x1, y1, [&](int x, int y) {
    // Pixels outside the frame count as open and the walk goes on past them. hx and hy are written
    // only on a hit.
    if (x >= 0 && x < s.width && y >= 0 && y < s.height && s.avoid_matte->at(x, y).r < 16384) {
      *hx = x;
      *hy = y;
      return true;
    }
    return false;
  });
}

bool Flock::find_matte_obstacle(const Boid& b, int* hx, int* hy) const {
  const FlockSystem& s = *system;
  const float sp = length(b.vx, b.vy);
  // A boid almost at rest has no direction to look in, so it finds no obstacle.
  if (sp <= 0.0001f) return false;
  const float ux = b.vx / sp, uy = b.vy / sp;
  const float F = s.params.look_half_width, L = s.params.look_length;
  const float W = (float)s.width, H = (float)s.height;
  auto pix = [](float v) { return pixel_trunc(v + 0.5f); };
  // Points 1 and 2 lie F to either side of the boid, at right angles to its motion, and point 3
  // lies L ahead of point 1. Moving along x, that is b.y - F, b.y + F and b.x + L.
  const int X1 = pix((b.x + F * uy) * W), Y1 = pix((b.y - F * ux) * H);
  const int X2 = pix((b.x - F * uy) * W), Y2 = pix((b.y + F * ux) * H);
  const int X3 = pix((b.x + L * ux + F * uy) * W), Y3 = pix((b.y + L * uy - F * ux) * H);
  const int DX = X2 - X1, DY = Y2 - Y1;
  // The outer walk goes forward along one side, and each of its pixels starts a line across to the
  // other. The search therefore works outwards from the boid and stops at the first blocked pixel
  // it meets.
  return walk_line(X1, Y1, X3, Y3,
                   [&](int x, int y) { return first_blocked_on_line(x, y, x + DX, y + DY, hx, hy); });
}

void Flock::move_boids() {
  FlockSystem& s = *system;
  const FlockParams& p = s.params;
  for (Boid* b = s.pool.live_list; b; b = b->next) {
    // Saved before any change: take_outlines reads these, and the matte test below returns to
    // them.
    b->prev_x = b->x;
    b->prev_y = b->y;
    b->prev_heading_x = b->heading_x;
    b->prev_heading_y = b->heading_y;
    b->vx += b->steer_x;
    b->vy += b->steer_y;
    float sp = length(b->vx, b->vy);
    const float limit = p.max_speed * b->speed_factor;
    if (sp > limit) {
      // Scales the velocity to the limit without turning it, as cap_steer does for acceleration.
      const float f = 1.0f - (sp - limit) / sp;
      b->vx *= f;
      b->vy *= f;
      sp = limit;
    }
    // A boid that has almost stopped keeps its last heading, which avoids dividing by a speed near
    // 0.
    if (sp > 0.0001f) {
      b->heading_x = b->vx / sp;
      b->heading_y = b->vy / sp;
    }
    b->x += b->vx;
    b->y += b->vy;
    if (p.texturing_cycle) {
      ++b->cycle_frame;
      // Keeps the frame within 0 to frames_in_cycle - 1, and also brings it back when the cycle
      // has been shortened.
      if (b->cycle_frame > p.frames_in_cycle - 1) b->cycle_frame = 0;
    }
    if (p.use_avoid_matte) {
      const int px = pixel_trunc((float)s.width * b->x), py = pixel_trunc((float)s.height * b->y);
      // Steering may not turn a boid in time, so one that lands on a blocked pixel is put back and
      // stopped. It uses the threshold of the obstacle search, and positions outside the frame are
      // not tested.
      if (px >= 0 && px < s.width && py >= 0 && py < s.height && s.avoid_matte->at(px, py).r < 16384) {
        b->x = b->prev_x;
        b->y = b->prev_y;
        b->vx = b->vy = 0;
      }
    }
  }
}
