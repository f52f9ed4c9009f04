// Cumulo's puff system: parameters from the controls, one simulation step
// (births, drawing, motion, ageing, deaths) and the depth sort.
#include "Cumulo.h"

#include "../cloud_field/cloud_field.h"
#include "framework/row_split.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Moves a pool of puffs forward one step at a time and draws them in between. The control values
// are first converted into the units of the particle system, then a step adds births to the live
// list, sorts and draws it, and finally moves, ages and removes puffs. Positions and speeds are
// fractions of the frame, so the system's width and height must be set before either stage. Random
// draws made through the class's helpers share one counter, which makes their order part of the
// result. The overlay doesn't read the live list but a copy kept under a lock.
constexpr double kPi = 3.14159265358979323846;

// trunc(v) for a count or size of reasonable magnitude; NaN counts as 0.
inline int whole(double v, int lo, int hi) { return saturate_int(v, lo, hi, 0); }

}  // namespace

// The system stays null if its allocation fails. The table size is stored at once because
// free_puff_system uses it to know how many sprite slots to visit.
Cumulo::Cumulo() {
  noise.init_noise_gradients_direct(-666);
  table.fill(-1);
  system = create_particle_system_with_table<PuffSystem>(1024);
  if (system) system->table_size = kPuffSizes;
}

Cumulo::~Cumulo() { free_puff_system(system); }

float Cumulo::noise_at(float x, float y, float z) const {
  return noise.gradient_noise(CloudField::limit_position(x), CloudField::limit_position(y),
                              CloudField::limit_position(z));
}

// Accepts null, so unfilled table slots can be passed straight in. The sprite and both planes must
// come from the malloc family.
void free_puff_sprite(PuffSprite* sprite) {
  if (!sprite) return;
  std::free(sprite->density);
  std::free(sprite->light);
  std::free(sprite);
}

// Sprites are freed first, while the table that points to them can still be read.
void free_puff_system(PuffSystem* system) {
  if (!system) return;
  if (system->table)
    for (int s = 0; s < system->table_size; ++s) free_puff_sprite(system->table[s]);
  free_particle_system_with_table(system);
}

// ---------------------------------------------------------------- parameters

void Cumulo::set_system_params(PuffSystem* s) {
  // Remembers the values that shape the prebuilt sprites, to be compared with the new ones at the
  // end.
  const float old_look[8] = {s->fluffiness,   s->brightness_offset, s->contrast,          s->light_dir[0],
                             s->light_dir[1], s->light_dir[2],      (float)s->textured, s->texture_magnitude};
  // Continuity sets both the spread of the birth count and the chance of births in a step: 50
  // gives a spread of 5 and, further down, a probability of 0.5.
  s->birth_spread = (float)(continuity.value * 0.1);
  // Lifetimes below the control's minimum would make every birth fail
  // without counting as a try.
  const double life = std::max(lifetime.value, 1.0);
  s->lifetime_spread = (float)(life * 0.1);
  s->max_age_spread = 0;
  s->births = (float)quantity.value;
  s->lifetime = (float)life;
  s->max_age = 5000;
  s->swirl_density = (float)swirl_density.value;
  s->swirl_magnitude = (float)(swirl_magnitude.value * 0.0001);
  s->swirl_build_up = (float)swirl_to_max.value;
  const float W = (float)s->width;

  // The constraint needs this direction as its axis even when the wind is off, so either switch
  // computes it. Points that nearly coincide give (0, 0) instead of a division by almost zero.
  const double wx = wind_target.x - wind_source.x, wy = wind_target.y - wind_source.y;
  const double wd = std::sqrt(wx * wx + wy * wy);
  if ((use_wind.value || use_constraint.value) && wd > 0.00001) {
    s->wind_x = (float)(wx / wd);
    s->wind_y = (float)(wy / wd);
  } else {
    s->wind_x = s->wind_y = 0;
  }
  s->wind_normal_x = -s->wind_y;
  s->wind_normal_y = s->wind_x;
  // Dividing by the width turns pixels per step into a fraction of the frame: 19.2 at a width of
  // 1920 becomes 0.01.
  s->z_drift = (float)z_speed.value / W;
  s->birth_x = (float)birth.x;
  s->birth_y = (float)birth.y;
  s->birth_z = 0;
  s->birth_radius = (float)(birth_radius.value * 0.5);
  const float g = (float)(gravity.value * 0.00001);
  s->gravity = g;
  if (use_gravity.value && gravity_90.value) {
    // Gravity at right angles to the wind, flipped where needed so that its y part is never
    // negative. With wind (-1, 0) and g = 0.001 the y part is first -0.001, then 0.001. With no
    // wind direction this gravity is zero.
    s->gravity_x = -s->wind_y * g;
    s->gravity_y = s->wind_x * g;
    if (s->wind_x * g < 0) {
      s->gravity_x = -s->gravity_x;
      s->gravity_y = -s->gravity_y;
    }
  } else if (use_gravity.value) {
    const double a = gravity_angle.value * kPi / 180.0;
    s->gravity_x = (float)std::cos(a) * g;
    s->gravity_y = (float)std::sin(a) * g;
  } else {
    s->gravity_x = s->gravity_y = 0;
  }
  s->wind_speed = use_wind.value ? (float)wind_speed.value / W : 0.0f;
  // Stored as the share of velocity kept in each step: a friction of 5 keeps 0.95, and 1 means no
  // loss.
  s->friction = use_friction.value ? (float)(1.0 - friction.value * 0.01) : 1.0f;
  s->cloud_size = (float)cloud_size.value;
  s->size_variation = (float)(cloud_size_variation.value * 0.01);
  const ColourControlQ7& lit = use_light.value ? light_colour : cloud_colour;
  s->lit_colour[0] = lit.r, s->lit_colour[1] = lit.g, s->lit_colour[2] = lit.b;
  s->cloud_colour[0] = cloud_colour.r, s->cloud_colour[1] = cloud_colour.g, s->cloud_colour[2] = cloud_colour.b;
  s->density = (float)(density.value * 0.01);
  s->fluffiness = (float)(fluffiness.value * 0.1);
  // The unit vector points from the target towards the source. An offset of (0.3, 0.4) at height 0
  // has length 0.5 and gives (0.6, 0.8, 0).
  const double lx = light_source.x - light_target.x, ly = light_source.y - light_target.y;
  const double lz = z_light_source.value;
  const double ld = std::sqrt(lx * lx + ly * ly + lz * lz);
  if (ld > 0.00001) {
    s->light_dir[0] = (float)(lx / ld);
    s->light_dir[1] = (float)(ly / ld);
    s->light_dir[2] = (float)(lz / ld);
  } else {
    s->light_dir[0] = 0, s->light_dir[1] = -1, s->light_dir[2] = 0;
  }
  s->birth_probability = (float)(continuity.value * 0.01);
  s->textured = use_textured.value ? 1 : 0;
  s->texture_magnitude = (float)(texture_mag.value * 0.01);
  s->constrain = use_constraint.value ? 1 : 0;
  s->constraint_angle = (float)constraint_angle.value;
  s->fade_in_end = (float)(in_life.value * 0.01);
  // Counted back from the end of life: an out value of 30 starts the fade at 0.7 of the lifetime.
  // Shrinking below works the same way.
  s->fade_out_start = (float)(1.0 - out_life.value * 0.01);
  s->use_birth_matte = use_birth_matte.value ? 1 : 0;
  s->invert_birth_matte = invert_birth.value ? 1 : 0;
  s->texture_scale_x = (float)(texture_x.value * 0.2);
  s->texture_scale_y = (float)(texture_y.value * 0.2);
  s->grow_shrink = grow_shrink.value ? 1 : 0;
  s->grow_end = (float)(grow_life.value * 0.01);
  s->shrink_start = (float)(1.0 - shrink_life.value * 0.01);
  s->minimum_size = (float)min_size.value;
  s->perspective = perspective.value ? 1 : 0;
  s->camera_distance = (float)camera_distance.value;
  s->vanish_x = (float)vanish.x;
  s->vanish_y = (float)vanish.y;
  // Runs against the control: brightness 50 gives 0 and 75 gives -0.5.
  s->brightness_offset = (float)((50.0 - brightness.value) * 0.02);
  s->contrast = (float)(contrast.value * 0.02);
  s->depth_range = (float)(z_range.value * 0.01);

  const float new_look[8] = {s->fluffiness,   s->brightness_offset, s->contrast,          s->light_dir[0],
                             s->light_dir[1], s->light_dir[2],      (float)s->textured, s->texture_magnitude};
  // The flag is only ever raised here, so a change stays pending across calls. The comparison is
  // by bytes, so 0 and -0 count as different.
  if (std::memcmp(old_look, new_look, sizeof old_look) != 0) sprites_dirty = 1;
}

// ---------------------------------------------------------------- step

void Cumulo::random_birth_position(float* x, float* y, float* z, float aspect, int* counter) {
  const PuffSystem* s = system;
  // The square root spreads births evenly over the disc instead of crowding the middle: a draw of
  // 0.25 lands at half the radius. The draws for radius, depth and angle must keep this order, or
  // the same counter gives other positions.
  const float a = s->birth_radius * std::sqrt(table.part_rand_01(counter));
  *z = table.part_rand_01(counter) * (float)s->width * s->birth_radius * s->depth_range;
  // The y offset is scaled by width over height to keep the disc round in pixels. In a 1920 by
  // 1080 frame, 0.1 across is 192 pixels, and so is 0.178 down.
  const double theta = table.part_rand_01(counter) * 360.0 * kPi / 180.0;
  *x = s->birth_x + a * (float)std::cos(theta);
  *y = s->birth_y - a * (float)std::sin(theta) * aspect;
}

// Recurses into the left part and loops on the right. Depths 3, 1, 2 take pivot 1 and become 1, 3,
// 2; the loop then sorts the last two into 1, 2, 3. Puffs of equal depth may change places.
void quicksort_puffs(Puff** a, int lo, int hi) {
  while (lo < hi) {
    const float pivot = a[(lo + hi) / 2]->nz;
    int i = lo, j = hi;
    while (i <= j) {
      while (pivot > a[i]->nz && i < hi) ++i;
      while (a[j]->nz > pivot && j > lo) --j;
      if (i <= j) {
        std::swap(a[i], a[j]);
        ++i;
        --j;
      }
    }
    if (lo < j) quicksort_puffs(a, lo, j);
    if (i >= hi) break;
    lo = i;
  }
}

// Copies the list into an array of pointers, sorts that and relinks the puffs in place. The range
// must cover the whole list, since anything past it would be cut off, and the list must not be
// empty when the range isn't.
Puff* Cumulo::sort_puffs_by_depth(Puff* first, int lo, int hi) {
  const int n = hi - lo + 1;
  if (n < 1) return first;
  Puff** a = (Puff**)std::malloc(sizeof(Puff*) * (size_t)n);
  if (!a) return first;  // drawn unsorted this step
  int k = 0;
  for (Puff* p = first; p && k < n; p = p->next) a[k++] = p;
  quicksort_puffs(a, 0, k - 1);
  for (int i = 0; i + 1 < k; ++i) a[i]->next = a[i + 1];
  a[k - 1]->next = nullptr;
  Puff* head = a[0];
  std::free(a);
  return head;
}

// Newborn puffs are drawn where they were born, then moved and aged in the same call. In render
// mode without preroll, a puff with lifetime 3 is therefore drawn at ages 0, 1 and 2 and removed
// when its age reaches 3.
int Cumulo::step_puffs(PuffSystem* s, int frame) {
  ParticlePool<Puff>& pool = s->pool;
  const int W = s->width, H = s->height;

  // Births.
  int n = 0;
  if (s->births >= 0.001f && part_rand_01() < s->birth_probability)
    n = whole(part_var_1(s->births, s->birth_spread) + 0.5f, -1, kMaxPuffs);
  const RgbaImage* matte = input[1].image;
  int made = 0, tries = 0;
  while (made < n) {
    // Counts matte rejections since the last birth, as each success resets it. With 5 births
    // wanted, the loop gives up after 51 rejections in a row.
    if (tries > n * 10) {
      msgwarn("Tried many times to create a particle");
      msgwarn("Probability of success too low to continue - check matte");
      break;
    }
    const int life = whole(part_var_1(s->lifetime, s->lifetime_spread) + 0.5f, -1, INT32_MAX / 2);
    const int max_age = whole(part_var_1(s->max_age, s->max_age_spread) + 0.5f, -1, INT32_MAX / 2);
    if (life <= 0 || max_age <= 0) continue;
    float x, y, z;
    random_birth_position(&x, &y, &z, (float)W / (float)H, &draw_counter);
    if (s->use_birth_matte) {
      // The bounds are tested before the cast, because -0.5 would truncate to column 0 and pass. A
      // missing matte rejects every position.
      const double cx = (double)x * W, cy = (double)y * H;
      bool ok = cx >= 0 && cy >= 0 && cx < W && cy < H && matte;
      if (ok) {
        // The matte is a gate, not a probability: a red value of 20000 passes both normally and
        // inverted, while 5 passes only when inverted.
        const int r = matte->at((int)cx, (int)cy).r;
        ok = s->invert_birth_matte ? r < 32757 : r > 10;
      }
      if (!ok) {
        ++tries;
        continue;
      }
    }
    if (pool.live_count >= kMaxPuffs) {
      if (!cap_warned)
        msgwarn("Cumulo: the cloud has reached 200000 puffs; no more are born until some die.");
      cap_warned = true;
      break;
    }
    Puff* p = take_particle(&pool);
    if (!p) break;
    // Both positions start equal, because the outlines read the previous one.
    p->x = p->nx = x;
    p->y = p->ny = y;
    p->z = p->nz = z;
    p->lifetime = life;
    p->max_age = max_age;
    p->age = 0;
    p->phase = part_rand_11() * 100.0f;
    p->vx = s->wind_x * s->wind_speed;
    p->vy = s->wind_y * s->wind_speed;
    p->vz = s->z_drift;
    const float C = 1.0f + part_rand_11() * s->size_variation;
    // The size is an index into the sprite table, so it is held to 1..160: a cloud size of 10 with
    // C = 1.1 gives 44. The starting size uses the same C and never exceeds the final one.
    p->size = std::max(1, whole(s->cloud_size * C * 4.0f, -1, 160));
    if (s->grow_shrink)
      p->start_size = std::max(1, std::min(p->size, whole(s->minimum_size * C * 4.0f, -1, 160)));
    else
      p->start_size = p->size;
    p->next = pool.live_list;
    pool.live_list = p;
    ++pool.live_count;
    ++made;
    tries = 0;
  }
  // Rearms the warning only after a step whose births left room, so a cloud that refills to the
  // limit each step warns once.
  if (pool.live_count < kMaxPuffs) cap_warned = false;

  // Drawing.
  if (!preroll_requested && mode_value == CUMULO_RENDER) {
    if (pool.live_list) pool.live_list = sort_puffs_by_depth(pool.live_list, 0, pool.live_count - 1);
    table.in_parallel = 1;
    // A puff spills across rows: the fixed bands, each drawing every puff
    // clipped to its rows, at most kFixedBands at once (each holds one
    // shifted sprite, which frame_memory counts).
    run_fixed_bands(output.image->height, [this](int first, int last) { draw_puff_rows(first, last); });
    table.in_parallel = 0;
  }

  // Motion, ageing and deaths.
  if (s->swirl_build_up < 1) s->swirl_build_up = 1;
  const bool swirling = s->swirl_density > 0.01f && use_swirling.value;
  // The tangent grows without bound towards 90 degrees, so from there on the cone is treated as
  // open.
  const bool constraining = s->constrain && s->constraint_angle < 90;
  const float tan_angle = (float)std::tan(s->constraint_angle * kPi / 180.0);
  // Holds the address of the pointer that leads to the current puff, so removing the head needs no
  // special case. After a removal it stays put, and the loop goes on with the puff that moved up.
  Puff** link = &pool.live_list;
  while (Puff* p = *link) {
    ++p->age;
    if (p->age >= p->lifetime || p->age >= p->max_age) {
      *link = p->next;
      p->next = pool.free_list;
      pool.free_list = p;
      --pool.live_count;
      continue;
    }
    // A speed of more than a whole frame per step is dropped to zero, not clamped.
    if (p->vx < -1 || p->vx > 1) p->vx = 0;
    if (p->vy < -1 || p->vy > 1) p->vy = 0;
    p->x = p->nx, p->y = p->ny, p->z = p->nz;
    // Gravity is added before friction, so the speed levels off: 0.001 with 0.95 kept tends to
    // 0.019 per step.
    p->vx = (p->vx + s->gravity_x) * s->friction;
    p->vy = (p->vy + s->gravity_y) * s->friction;
    p->vz = (p->vz + s->z_drift) * s->friction;
    // Wind moves the puff directly as well as through its starting velocity. Friction wears down
    // only the velocity, so the direct part lasts.
    p->nx += s->wind_x * s->wind_speed + p->vx;
    p->ny += s->wind_y * s->wind_speed + p->vy;
    p->nz += p->vz;
    if (swirling) {
      const float u = p->nx * s->swirl_density, w = p->ny * s->swirl_density;
      const float t = s->swirl_density * (float)frame * 0.04f;
      // The push ramps up with age: at age 10 with a build-up of 40 it has a quarter of its
      // strength.
      const float k = std::min((float)p->age / s->swirl_build_up, 1.0f) * s->swirl_magnitude;
      p->vx += k * noise_at(u, w, t);
      // The shifted sample point keeps the y push from copying the x push.
      p->vy += k * noise_at(u + 3.14f, w + 2.71f, t + 4.35f);
    }
    if (constraining) {
      const float dx = p->nx - s->birth_x, dy = p->ny - s->birth_y;
      const float d = std::sqrt(dx * dx + dy * dy);
      if (d > 0.00001f) {
        // Cosine of the angle between the wind axis and the line from the birth point. Rounding
        // could carry it just past 1, where acos gives NaN, hence the limits.
        const float c = std::min(std::max((dx * s->wind_x + dy * s->wind_y) / d, -1.0f), 1.0f);
        const float B = std::fabs(std::sin(std::acos(c)) * d);
        const float C = std::sqrt(B * B + d * d) * tan_angle + s->birth_radius;
        // A cone of no width (no birth radius, angle 0) has nothing to hold.
        if (C >= 1e-6f) {
          // The push is zero inside the cone, grows with the square of the relative overshoot and
          // is capped at C. With wind (1, 0), offset (0.3, 0.4), angle 0 and birth radius 0.2, B
          // is 0.4, C is 0.2, E is 1 and F is 0.2.
          const float E = std::max(0.0f, (B - C) / C);
          const float F = std::min(E * E * C, C);
          // The sign tells which side of the axis the puff is on, and the push goes back towards
          // the axis. In the same example it is 0.8, so vy loses 0.2.
          const float side = s->wind_x * dy / d - s->wind_y * dx / d;
          if (side > 0) {
            p->vx -= -s->wind_y * F;
            p->vy -= s->wind_x * F;
          } else {
            p->vx += -s->wind_y * F;
            p->vy += s->wind_x * F;
          }
        }
      }
    }
    link = &p->next;
  }
  return 0;
}

// Rebuilds the whole copy, so puffs that have died vanish from the overlay. The system must exist
// when this is called.
void Cumulo::refresh_outlines() {
  std::lock_guard<std::mutex> hold(outline_lock_);
  outlines_.clear();
  for (const Puff* p = system->pool.live_list; p; p = p->next) outlines_.push_back({p->x, p->y, p->z, grown_size(p)});
}

// The returned copy is made before the lock is released, so the caller can use it while the next
// step runs.
std::vector<PuffOutline> Cumulo::outline_snapshot() {
  std::lock_guard<std::mutex> hold(outline_lock_);
  return outlines_;
}
