/*
 * Launches firework particles, moves them one step at a time and draws the sparks over a copy of
 * the input. process_frame loads the parameters, handles a requested launch and pre-roll, then
 * calls step_system, which draws the live list before it ages, emits from and moves the records.
 * Records pass between the pool's free and live lists, and live_count must follow each move. The
 * particle state carries over from frame to frame, so a picture depends on the steps run before
 * it.
 */
#include "Fireworks.h"

#include <algorithm>
#include <cmath>

#include "effects/simulation/step_numbers.h"
#include "framework/random.h"

// ---------------------------------------------------------------- life

Fireworks::Fireworks() {
  scale = 1.0f;
  first_frame = 1;
  system = create_particle_system<FireworksSystem>(kFireworksBlock);
  noise.init_noise_gradients_direct(-665);
  int s = -1;
  random_table.fill(s);
  if (!system || !random_table.valid()) msgwarn("Fireworks: not enough memory for the particle system.");
}

Fireworks::~Fireworks() { free_particle_system(system); }

// Any n other than 1 or 2 gives the third stage. The values fill StageControls by position, so the
// three lists must keep its field order.
StageControls Fireworks::stage(int n) const {
  if (n == 1)
    return {style1.value, start1.value, bursts1.value, lifetime1.value,
            quantity1.value, blast1.value, tail_scale1.value, ball_scale1.value};
  if (n == 2)
    return {style2.value, start2.value, bursts2.value, lifetime2.value,
            quantity2.value, blast2.value, tail_scale2.value, ball_scale2.value};
  return {style3.value, start3.value, bursts3.value, lifetime3.value,
          quantity3.value, blast3.value, tail_scale3.value, ball_scale3.value};
}

// Shifts n by a tenth of itself times r11(): 50 with a draw of 0.5 becomes 52.5 before rounding.
int Fireworks::varied(double n) { return step_round(n + 0.1 * n * r11()); }

// Returns null when the birth limit is reached, so callers must check. The record isn't live or
// counted until it goes through push_live.
FireworksParticle* Fireworks::take_record() {
  if (limit_births(system->pool.live_count, 1, &limit_warned, "Fireworks") < 1) return nullptr;
  return take_particle(&system->pool);
}

// Inserting at the head is what keeps newborns out of the pass that made them, since step_system
// is already further down the list.
void Fireworks::push_live(FireworksParticle* p) {
  p->next = system->pool.live_list;
  system->pool.live_list = p;
  ++system->pool.live_count;
}

// ---------------------------------------------------------------- frame

void Fireworks::load_frame_parameters() {
  FireworksParameters& p = system->params;
  const float W = (float)width, H = (float)height;
  p.condensation = (float)condensation.value * 0.01f;
  p.launch_x = W * (float)centre.x;
  p.launch_y = H * (float)centre.y;
  p.position_radius = a * (float)position_var.value * W * 0.5f;
  const float dx = a * a * W * (float)(apex.x - centre.x);
  const float dy = H * (float)(apex.y - centre.y);
  const float dist = std::sqrt(dx * dx + dy * dy);
  const bool apart = dist > 0.0001f;
  p.dir_x = apart ? dx / dist : 0.0f;
  p.dir_y = apart ? dy / dist : 0.0f;
  // Speed and gravity are matched so that the rocket stops just at the apex. A distance of 100 in
  // 20 frames gives speed 10 and gravity 0.5, which uses up the speed in 20 steps. When apex and
  // centre coincide, all of these are 0.
  p.speed = 2.0f * dist / (float)frames_to_apex.value;
  p.gravity = apart ? p.speed * p.speed / (2.0f * dist) : 0.0f;
  // The angle is three quarters of a turn, so gravity acts along negative y and its x part is
  // practically 0.
  p.gravity_x = std::cos(4.712389f);
  p.gravity_y = std::sin(4.712389f);
  p.speed_variation = (float)launch_velocity_var.value;
  p.swirl_frequency = (float)launch_swirl.value;
  p.swirl_amplitude = (float)launch_swirl_amplitude.value / scale;
  if (preroll_requested.pending()) p.skip_draw = 1;
}

void Fireworks::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* in = input[0].image;
  width = out->width;
  height = out->height;
  a = (float)(out->pixel_aspect > 0 ? out->pixel_aspect : 1.0);
  b = 1.0f;
  scale = out->scale_720;
  if (check_abort()) return;
  if (!system || !random_table.valid()) {
    pass_input_through(input[0], out, "");  // said when the node was made
    return;
  }
  load_frame_parameters();
  out->copy_with_gains(in, 1, 1, 1, 1);
  const int step_time = step_of_time(time);
  // The random table is refilled from the seed and the counter restarts from the step number, so
  // the random draws of a frame depend on its time and the seed, not on how many the last frame
  // used.
  table_counter = step_time;
  int s = -seed.value;
  random_table.fill(s);
  if (first_frame) {
    last_width = width;
    last_height = height;
    first_frame = 0;
  } else if (width != last_width || height != last_height) {
    // Particle positions are in pixels, so a change of frame size has to be carried over to the
    // live records before they are stepped or drawn.
    rescale_particles(&system->pool, last_width, last_height, width, height);
    last_width = width;
    last_height = height;
  }
  if (make_requested.take()) {
    release_all_particles(&system->pool);
    limit_warned = false;
    // A stage can't follow one that starts later. With start1 = 40 and start2 = 20 the promotion
    // age in step_system would be -21, which no record reaches, so the switch is turned off before
    // the launch.
    if (follow1.value && start1.value > start2.value) follow1.set(-1, 0);
    if (follow2.value && start2.value > start3.value) follow2.set(-1, 0);
    launch_all();
  }
  // Nothing lives: the frame is its input, and a pending pre-roll waits for
  // a launch.
  if (!system->pool.live_list) return;
  // Runs up to 1000 undrawn steps within this one frame, numbered from 0, so the first visible
  // frame already shows a show under way. skip_draw must be cleared before the step below or that
  // frame would stay empty.
  if (preroll_requested.take()) {
    system->params.skip_draw = 1;
    const int steps = std::min(1000, std::max(0, preroll.value));
    for (int k = 0; k < steps; ++k) step_system(k);
    system->params.skip_draw = 0;
  }
  step_system(step_time);
  // Comes after the drawing, so sparks change the colours and the input's alpha is kept.
  out->copy_alpha_from(in);
}

void Fireworks::draw_band(int first, int last) {
  const float cond = system->params.condensation;
  for (const FireworksParticle* p = system->pool.live_list; p; p = p->next) {
    if (check_abort()) return;
    // Only sparks are visible; the other modes exist to move and emit.
    if (p->mode == kSpark) draw_firework_spark(output.image, *p, cond, first, last);
  }
}

// ---------------------------------------------------------------- step

void Fireworks::step_system(int step_time) {
  // Drawing comes first, so the frame shows the particles as the previous step left them. The
  // bands read the live list, so they must be finished before the loop below relinks it.
  if (!system->params.skip_draw) {
    run_band_tasks(kFixedBands, [this](int band) {
      int first = 0, last = -1;
      row_range(band, kFixedBands, height, &first, &last);
      if (first <= last) draw_band(first, last);
    });
  }
  const float apex = (float)frames_to_apex.value;
  const FireworksParameters& P = system->params;
  const int promote2_age = step_trunc(start2.value) - step_trunc(start1.value) - 1;
  const int promote3_age = step_trunc(start3.value) - step_trunc(start2.value) - 1;
  FireworksParticle* prev = nullptr;
  FireworksParticle* p = system->pool.live_list;
  // Records born in this pass enter at the head, before the first visited.
  while (p) {
    // Saved now because releasing p overwrites its link with the free list's.
    FireworksParticle* next = p->next;
    p->age += 1.0f;
    p->clock += 1.0f;
    if (p->age >= (float)p->life || p->age >= (float)p->life2) {
      if (prev)
        prev->next = next;
      else {
        // Births of this pass may stand in front of the first record.
        FireworksParticle** link = &system->pool.live_list;
        while (*link != p) link = &(*link)->next;
        *link = next;
      }
      p->next = system->pool.free_list;
      system->pool.free_list = p;
      --system->pool.live_count;
      p = next;
      continue;
    }
    p->prev_x = p->x;
    p->prev_y = p->y;
    if (p->clock > (float)p->start && (p->mode == kEmitter || p->mode == kMovingEmitter) &&
        p->emitted < p->emissions) {
      if (p->kind == kLaunchBall && p->first_emission) {
        random_in_ellipse(&p->x, &p->y, p->ball_radius * 100.0f);
        p->first_emission = 0;
        if (style_of(p->style) == kSpray)
          perturb_velocity(&p->vx, &p->vy, 1.0f, 1.0f, 0.5f, a, b, random_table, &table_counter);
      }
      emit_burst(p);
      p->emitted += 1;
    }
    // The exact comparison relies on ages growing by exactly 1 per step. The life test above runs
    // first, so a record that expires by this age is never promoted.
    if (p->follow == 1 && p->age == (float)promote2_age) {
      promote_to_stage(p, 2);
      p->follow = 0;
    }
    if (p->follow == 2 && p->age == (float)promote3_age) {
      promote_to_stage(p, 3);
      p->follow = 0;
    }
    // The later tests win: past the apex an emitter falls at a tenth of gravity, whatever its
    // gravity_scale.
    float k = 1.0f;
    if (p->mode == kSpark || p->mode == kMovingEmitter) k = p->gravity_scale;
    if (p->generation == 0 && p->age > apex) k = 0.1f;
    if ((p->mode == kEmitter || p->mode == kMovingEmitter) && p->clock > apex) k = 0.1f;
    if (p->mode == kSpark || p->mode == kMovingEmitter) {
      p->vx -= p->drag * p->vx;
      p->vy -= p->drag * p->vy;
    }
    p->vx += P.gravity * P.gravity_x * k;
    p->vy += P.gravity * P.gravity_y * k;
    move_particle(p, step_time);
    prev = p;
    p = next;
  }
}

// Moves the record by its velocity, then lets noise push that velocity, so a push shows in the
// position only at the next step.
void Fireworks::move_particle(FireworksParticle* p, int t) {
  const FireworksParameters& P = system->params;
  const float W = (float)width, H = (float)height;
  const int st = style_of(p->style);
  // These emitters have their velocity replaced, not added to, so once started they sink at a
  // constant rate instead of speeding up.
  if (p->clock > (float)p->start && p->mode == kEmitter && (st == kRosette || st == kSparkle)) {
    p->vx = P.gravity_x * p->gravity_scale;
    p->vy = P.gravity_y * p->gravity_scale;
    p->x += p->vx;
    p->y += p->vy;
  } else if (p->kind == 13 || p->kind == 23 || p->kind == 33) {
    p->x += p->vx;
    p->y += p->vy;
    // Turns the velocity but keeps its length. With (3, 4) and spin 0.5 the turned vector is (5,
    // 2.5), and scaling it back to length 5 gives about (4.47, 2.24).
    const float tx = p->vx + p->spin * p->vy, ty = p->vy - p->spin * p->vx;
    const float old_speed = std::sqrt(p->vx * p->vx + p->vy * p->vy);
    const float new_speed = std::sqrt(tx * tx + ty * ty);
    // A spark at rest keeps its (zero) velocity.
    if (new_speed > 1e-20f && old_speed > 1e-20f) {
      p->vx = tx * old_speed / new_speed;
      p->vy = ty * old_speed / new_speed;
    }
  } else {
    p->x += p->vx;
    p->y += p->vy;
  }
  auto push = [&](float X, float Y, float Z, float amplitude) {
    X = noise_coordinate(X);
    Y = noise_coordinate(Y);
    Z = noise_coordinate(Z);
    // The shifted sample point gives the y push a value of its own; with the same point both axes
    // would get equal pushes along one diagonal.
    const float n2 = noise.gradient_noise(X + 3.14f, Y + 2.71f, Z + 4.35f);
    const float n1 = noise.gradient_noise(X, Y, Z);
    p->vx += amplitude * n1;
    p->vy += amplitude * n2;
  };
  const float f = P.swirl_frequency, A = P.swirl_amplitude, T = (float)t;
  const float apex = (float)frames_to_apex.value;
  if (p->swirl == 1) push(4 * f * p->x / W, f * p->y / H, 0.04f * f * T, A);
  switch (p->kind) {
    case kLaunchRocket:
      if (p->age > apex) push(f * p->x / W, f * p->y / H, 0.04f * f * T, A);
      break;
    case kLaunchBlast:
      push(4 * f * p->x / W, f * p->y / H, 0.04f * f * T, A);
      break;
    case kLaunchArch:
      // The push grows with age and stops at 1: halfway to the apex an amplitude of 1 gives 0.5,
      // while an amplitude of 4 is already held at 1.
      push(4 * f * p->x / W, f * p->y / H, 0.04f * f * T, std::min(p->age / apex * A, 1.0f));
      break;
    case kLaunchBall:
      if (p->style == 12 || p->style == 22 || p->style == 32)
        push(4 * f * p->x / W, f * p->y / H, 0.04f * f * T, std::min(p->age / apex * A, 1.0f));
      break;
    case 11:
    case 21:
    case 31:
      if (p->age > 0.5f * (float)p->life) push(240 * p->x / W, 60 * p->y / H, 2.4f * T, 0.5f);
      break;
    case 12:
    case 22:
    case 32:
      push(4 * f * p->x / W, f * p->y / H, 0.04f * f * T, 0.25f * A);
      break;
    case 13:
    case 23:
    case 33: {
      // Faster bursts get finer noise up to a limit: a burst_speed of 2 gives 50, and from 4 on it
      // stays at 100.
      const float q = std::min(25.0f * p->burst_speed, 100.0f);
      push(4 * q * p->x / W, q * p->y / H, 0.04f * q * T, 0.4f * p->burst_speed);
      break;
    }
    default:
      break;
  }
  if (damp_squib.value && p->mode == kEmitter) {
    const float w = p->wobble_frequency;
    push(4 * w * p->x / W, w * p->y / H, 0.04f * w * T, p->wobble_amplitude);
  }
}

void Fireworks::random_in_ellipse(float* x, float* y, float R) {
  if (!(R > 0)) R = 0;  // a negative radius would never be met
  float dx = 0, dy = 0;
  // Draws points from a box until one falls inside the ellipse, which spreads them evenly over it.
  // After 1000 misses the last point is used as it is, so the loop always ends. With R = 0 the
  // first round succeeds and the position doesn't move.
  for (int round = 0; round < 1000; ++round) {
    dx = r11() * R;
    dy = r11() * R * a;
    if (std::sqrt(dx * a * dx * a + dy * dy) <= R) break;
  }
  *x += dx;
  *y += dy;
}
