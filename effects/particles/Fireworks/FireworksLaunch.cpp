// The births of Fireworks: the launch of rockets and emitters, the bursts
// in which emitters throw sparks, and the promotion of a spark to an emitter
// of the next stage. Every draw moves the table position, so the order of
// the draws is part of the result.
#include <algorithm>
#include <cmath>

#include "Fireworks.h"
#include "effects/simulation/step_numbers.h"

namespace {

// Per style (Flower, Spray, Rosette, Sparkle) and stage (1..3).
constexpr double kChildBasis[4][3] = {{800, 1000, 1000}, {15, 20, 30}, {60, 45, 40}, {35, 40, 60}};
// The per-stage tables here are indexed by the stage number minus one; set_style_fields clamps
// that number to 1..3 first, so the index stays within the three entries.
constexpr float kFlowerGravity[3] = {0.2f, 0.175f, 0.2f};
constexpr float kFlowerDrag[3] = {0.1f, 0.08f, 0.1f};
constexpr float kFlowerTail[3] = {4.8f, 5.8f, 1.8f};
constexpr float kSprayGravity[3] = {0.1f, 0.05f, 0.1f};
constexpr float kSprayDrag[3] = {0.05f, 0.025f, 0.02f};
// Fractions of the stage lifetime: a stage 1 Spray with lifetime 40 gives its sparks a child life
// of 20. The Sparkle factors below multiply a random draw instead and ignore the lifetime.
constexpr double kSprayChildLife[3] = {0.5, 0.75, 0.25};
constexpr float kRosetteGravity[3] = {0.1f, 0.001f, 0.001f};
constexpr float kRosetteDrag[3] = {0.05f, 0.0f, 0.0f};
constexpr float kRosetteSpin[3] = {0.005f, 0.004f, 0.003f};
constexpr float kSparkleTail[3] = {8.0f, 6.0f, 4.0f};
constexpr float kSparkleChildLife[3] = {3.0f, 4.0f, 3.0f};

}  // namespace

// Fills the fields of an emitter that depend on style and stage, both for launched emitters
// (birth_particles) and for sparks turned into emitters (promote_to_stage). Position, velocity,
// lives, colours and mode are left to the caller. The number of random draws differs by style, so
// changing one style here also shifts everything drawn after it.
void Fireworks::set_style_fields(FireworksParticle* p, const StageControls& st, int n, bool promoted) {
  const int style = std::min(4, std::max(1, st.style));
  const int i = std::min(3, std::max(1, n)) - 1;
  const bool ds = damp_squib.value;
  const double L = st.lifetime;
  // Draws only when Damp Squib is on, so switching that control also moves the table position for
  // all later draws.
  auto squib = [&](int v) { return ds ? step_trunc((double)v * c()) : v; };
  const double q = st.quantity * kChildBasis[style - 1][i];
  // Truncated twice, before and after the division by scale: Spray in stage 1 with quantity 1
  // gives 15, and at scale 2 that becomes 7.5, then 7.
  p->child_count = step_trunc((double)step_trunc(q) / scale);
  p->spin = 1.0f;
  switch (style) {
    case kFlower:
      p->gravity_scale = kFlowerGravity[i];
      p->drag = kFlowerDrag[i];
      // Flower is the one style whose burst speed grows with the lifetime: blast 1, lifetime 40
      // and a draw of 0.5 give 1.0 * 1 * 40 * 0.1 = 4, before the division by scale.
      p->burst_speed = (float)((c() + 0.5) * st.blast * L * 0.1);
      p->tail_scale = (float)st.tail_scale * kFlowerTail[i];
      p->emissions = 1;
      p->child_life = squib(step_trunc(L));
      break;
    case kSpray:
      // Index 1 is stage 2: a promoted Spray there takes gravity 0.1 and drag 0.04, where a
      // launched one takes 0.05 and 0.025.
      p->gravity_scale = promoted && i == 1 ? 0.1f : kSprayGravity[i];
      p->drag = promoted && i == 1 ? 0.04f : kSprayDrag[i];
      p->burst_speed = (float)st.blast;
      p->tail_scale = (float)st.tail_scale * 2.0f;
      p->emissions = squib(step_trunc(L));
      p->child_life = squib(step_trunc(L * kSprayChildLife[i]));
      break;
    case kRosette: {
      p->gravity_scale = kRosetteGravity[i];
      p->drag = kRosetteDrag[i];
      p->burst_speed = (float)st.blast;
      p->tail_scale = (float)st.tail_scale;
      p->emissions = squib(step_trunc(L));
      // With a draw of 0.5 this gives 20, 15 or 22 for stages 1, 2 and 3. The count also sets the
      // spin, 20 * 0.005 = 0.1 in stage 1. emit_burst does not use child_life for a Rosette; it
      // works from emissions.
      const int count = i == 0 ? step_trunc(c() * 20.0f + 10.0f) : step_trunc((c() + 1.0f) * (i == 1 ? 10.0f : 15.0f));
      p->child_life = count;
      p->spin = (float)count * kRosetteSpin[i];
      // One more draw picks the direction of rotation.
      if (r11() < 0) p->spin = -p->spin;
      break;
    }
    default:  // Sparkle
      p->gravity_scale = c();
      p->drag = 0;
      p->burst_speed = (float)st.blast;
      p->tail_scale = (c() + 0.1f) * (float)st.tail_scale * kSparkleTail[i];
      p->emissions = squib(step_trunc(L));
      // A low draw can truncate to 0: in stage 1, 0.2 gives 0.3 * 3 = 0.9. emit_burst adds 1 to
      // the lives it derives from this.
      p->child_life = step_trunc((c() + 0.1f) * kSparkleChildLife[i]);
      break;
  }
  // A stage 2 Rosette becomes 23, from which style_of gets 3 back.
  p->style = 10 * (i + 1) + style;
  p->burst_speed /= scale;
  p->ball_radius = (float)st.ball_scale / scale;
}

// Launches emitters from the last stage down to the first, then the rockets. A stage that follows
// the one before it is not launched here, because its emitters come from promoted sparks. A
// control above 0 gives at least one particle, even if varied() rounds to 0.
void Fireworks::launch_all() {
  if (bursts3.value > 0 && !follow2.value) birth_particles(3, std::max(1, varied(bursts3.value)));
  if (bursts2.value > 0 && !follow1.value) birth_particles(2, std::max(1, varied(bursts2.value)));
  if (bursts1.value > 0) birth_particles(1, std::max(1, varied(bursts1.value)));
  if (quantity.value > 0) birth_particles(0, std::max(1, varied(quantity.value)));
}

// Gives birth to n particles at the launch point: generation 0 makes rockets, which are sparks
// from the start, and 1 to 3 make emitters of that stage. All of them share the launch velocity,
// scatter and launch colours.
void Fireworks::birth_particles(int generation, int n) {
  const FireworksParameters& P = system->params;
  const double L = lifetime.value;
  const int mode = std::min(4, std::max(1, launch_mode.value));
  for (int turn = 0; turn < n; ++turn) {
    // Lifetime 120 and a draw of 0.5 give life 126; life2 is built the same way around twice the
    // lifetime, here 252.
    int life = step_round(L + 0.1 * L * r11());
    int life2 = step_round(2 * L + 0.2 * L * r11());
    FireworksParticle fields{};
    if (generation == 0) {
      fields.start = life;
      fields.child_life = life;
      fields.mode = kSpark;
      fields.gravity_scale = 1.0f;
      fields.tail_scale = 1.8f;
      fields.style = mode;
      fields.drag = mode == kLaunchArch ? 0.1f * c() : 0.0f;
      fields.spin = 1.0f;
    } else {
      const StageControls st = stage(generation);
      const int phase = phase_birth.value ? step_trunc(c() * st.lifetime) : 0;
      if (damp_squib.value) {
        life = step_trunc(c() * life);
        life2 = step_trunc(c() * life2);
      }
      // The delay is added to both lives after any Damp Squib shortening, so it is not shortened
      // with them: a drawn life of 40 with start 35 becomes 75.
      fields.start = step_trunc(st.start) + phase;
      life += fields.start;
      life2 += fields.start;
      fields.mode = kEmitter;
      set_style_fields(&fields, st, generation, false);
    }
    // Tested before a record is taken, so a rejected birth uses no pool record, though its draws
    // stay spent.
    if (life <= 0 || life2 <= 0) continue;
    FireworksParticle* p = take_record();
    // Without a record only this birth is dropped; the loop goes on, and later turns still make
    // their draws.
    if (!p) continue;
    // The record's own link has to survive the assignment of the whole struct, which would
    // otherwise overwrite it with the null in fields.
    FireworksParticle* link = p->next;
    *p = fields;
    p->next = link;
    p->life = life;
    p->life2 = life2;
    p->generation = generation;
    float x = P.launch_x, y = P.launch_y;
    random_in_ellipse(&x, &y, P.position_radius);
    p->x = p->prev_x = x;
    p->y = p->prev_y = y;
    // Speed 10 with variation 0.5 and a draw of 0.4 gives 12.
    const float speed = P.speed + P.speed_variation * P.speed * c();
    p->vx = P.dir_x * speed;
    p->vy = P.dir_y * speed;
    const float spread = mode == kLaunchArch ? c() * (float)arch_extent.value : 0.0f;
    perturb_velocity(&p->vx, &p->vy, 0.0f, spread, 1.0f, a, b, random_table, &table_counter);
    p->begin_r = launch_begin.r;
    p->begin_g = launch_begin.g;
    p->begin_b = launch_begin.b;
    p->end_r = launch_end.r;
    p->end_g = launch_end.g;
    p->end_b = launch_end.b;
    // Scales the percentage so that 100 becomes 32767.
    p->intensity = (float)(intensity.value * 327.67);
    p->age = p->clock = 0;
    // Launched particles hold the launch mode, 1 to 4, in kind; sparks and promoted emitters hold
    // a style code, 11 to 34, so the two ranges do not meet.
    p->kind = mode;
    p->swirl = 0;
    p->emitted = 0;
    p->follow = 0;
    p->first_emission = 1;
    if (damp_squib.value) {
      p->wobble_frequency = (c() + 1.0f) * 50.0f;
      p->wobble_amplitude = 2.0f * c();
    } else {
      p->wobble_frequency = p->wobble_amplitude = 1.0f;
    }
    push_live(p);
  }
}

// Throws one burst of child_count sparks from the emitter, which itself stays unchanged: emitted
// is read here but has to be advanced by the caller.
void Fireworks::emit_burst(FireworksParticle* e) {
  const int st = style_of(e->style);
  // Rosette sparks live shorter with each later burst: 40 emissions with 10 already emitted give
  // 35.
  const float L = st == kRosette ? (float)e->emissions - 0.5f * (float)e->emitted : (float)e->child_life;
  // Followers per emitter: the next stage's emitters over this one's,
  // with 1 in place of a count that is not above 0.
  auto share = [&](double next_count, double count) {
    const double divisor = count > 0 ? count : 1.0;
    // Truncation favours fewer followers: 190 over 50 is 3.8 and gives 3. The floor of 1 keeps a
    // followed stage from getting none.
    return std::max(1, step_trunc((double)varied(next_count) / divisor));
  };
  int k = 0;
  if (follow1.value && e->generation == 1)
    k = share(bursts2.value, bursts1.value);
  else if ((follow1.value || follow2.value) && e->generation == 2)
    k = share(bursts3.value, bursts2.value);
  int followers = 0;
  const int count = e->child_count;
  for (int i = 0; i < count; ++i) {
    FireworksParticle* p = take_record();
    if (!p) continue;
    int life, life2;
    if (st == kSparkle) {
      life = step_round(2 * r() * L) + 1;
      life2 = step_round(L * r11() + 2 * L) + 1;
    } else {
      // A child life of 20 with both draws at 0.5 gives life 23 and life2 46.
      life = step_round(L + 4 * r11()) + 1;
      life2 = step_round(2 * L + 10 * r11()) + 1;
    }
    if (damp_squib.value) {
      life = step_trunc(life * c());
      life2 = step_trunc(life2 * c());
    }
    float vx, vy, factor = 1.0f;
    const float B = e->burst_speed;
    if (st == kFlower || st == kRosette) {
      // The same draw scales speed, gravity and drag, so slow sparks are also pulled and braked
      // less.
      factor = c();
      vx = vy = B * factor;
    } else if (st == kSpray) {
      // Spray sparks inherit the emitter's own velocity, scaled by the burst speed, so the spray
      // follows its direction of travel.
      vx = e->vx * B;
      vy = e->vy * B;
    } else {
      vx = vy = B;
    }
    perturb_velocity(&vx, &vy, 1.0f, 1.0f, 0.5f, a, b, random_table, &table_counter);
    p->vx = vx;
    p->vy = vy;
    p->x = p->prev_x = e->x + vx;
    p->y = p->prev_y = e->y + vy;
    p->mode = kSpark;
    p->generation = e->generation;
    p->start = e->start;
    p->burst_speed = e->burst_speed;
    p->ball_radius = e->ball_radius;
    p->spin = e->spin;
    p->gravity_scale = e->gravity_scale * factor;
    p->drag = e->drag * factor;
    p->first_emission = 0;
    p->swirl = 0;
    p->style = p->kind = e->style;
    if (damp_squib.value) {
      p->wobble_frequency = (c() + 1.0f) * 50.0f;
      p->wobble_amplitude = 2.0f * c();
    } else {
      p->wobble_frequency = p->wobble_amplitude = 1.0f;
    }
    p->tail_scale = e->tail_scale;
    if (st == kSparkle) p->tail_scale *= c();
    const ColourControlQ7* begin = &begin3;
    const ColourControlQ7* end = &end3;
    if (e->generation == 1) {
      p->age = 0;
      p->clock = e->clock;
      // Only the first burst of an emitter marks followers, and at most k of them. Their lives
      // grow by the next stage's start delay: 23 with Fx2 Start 45 becomes 68.
      if (follow1.value && followers < k && e->emitted == 0) {
        p->follow = 1;
        ++followers;
        life = step_trunc(life + start2.value);
        life2 = step_trunc(life2 + start2.value);
      }
      begin = &begin1;
      end = &end1;
    } else if (e->generation == 2) {
      p->age = 0;
      p->clock = e->clock;
      if (follow1.value && follow2.value)
        p->clock = (float)(lifetime1.value + frames_to_apex.value + e->clock);
      if ((follow1.value || follow2.value) && followers < k && e->emitted == 0) {
        p->follow = 2;
        ++followers;
        if (follow2.value) {
          life = step_trunc(life + start3.value + start2.value);
          life2 = step_trunc(life2 + start3.value + start2.value);
        }
      }
      begin = &begin2;
      end = &end2;
    } else {
      p->follow = 0;
      p->age = p->clock = 0;
    }
    p->life = life;
    p->life2 = life2;
    p->begin_r = begin->r;
    p->begin_g = begin->g;
    p->begin_b = begin->b;
    p->end_r = end->r;
    p->end_g = end->g;
    p->end_b = end->b;
    p->intensity = (float)(intensity.value * 327.67);
    // The swap comes after both colours are set, and only Sparkle makes this draw.
    if (st == kSparkle && c() > 0.5f) {
      std::swap(p->begin_r, p->end_r);
      std::swap(p->begin_g, p->end_g);
      std::swap(p->begin_b, p->end_b);
    }
    push_live(p);
  }
}

// Turns a live spark into an emitter of stage n in place. Position, velocity, colours, intensity,
// age and clock carry over; lives, style fields and emission state are replaced.
void Fireworks::promote_to_stage(FireworksParticle* p, int n) {
  const StageControls st = stage(n);
  const double L = st.lifetime;
  const int phase = phase_birth.value ? step_trunc(c() * L) : 0;
  p->start = step_trunc(st.start) + phase;
  int life = step_round(L + 0.1 * L * r11());
  int life2 = step_round(2 * L + 0.2 * L * r11());
  if (damp_squib.value) {
    life = step_trunc(c() * life);
    life2 = step_trunc(c() * life2);
  }
  if (n == 2 && follow1.value) {
    life = step_trunc(life + start2.value);
    life2 = step_trunc(life2 + start2.value);
  }
  if (n == 3 && follow2.value) {
    life = step_trunc(life + start3.value);
    life2 = step_trunc(life2 + start3.value);
  }
  p->life = life;
  p->life2 = life2;
  set_style_fields(p, st, n, true);
  // Has to follow set_style_fields, which writes the new style code. A promoted Spray becomes a
  // moving emitter with swirl, the other styles plain emitters.
  const bool spray = style_of(p->style) == kSpray;
  p->mode = spray ? kMovingEmitter : kEmitter;
  p->swirl = spray ? 1 : 0;
  // emit_burst picks spark colours and followers by generation, so this moves the new emitter on
  // to its own stage's controls.
  p->generation = n;
  p->kind = p->style;
  // Back to 0 so that the new emitter's first burst can mark followers of its own.
  p->emitted = 0;
  p->follow = 0;
  p->first_emission = 0;
  if (damp_squib.value) {
    p->wobble_frequency = (c() + 1.0f) * 50.0f;
    p->wobble_amplitude = 2.0f * c();
  } else {
    p->wobble_frequency = p->wobble_amplitude = 1.0f;
  }
}
