// BitsFly's tiles: births into the home cells and the step of every frame.
// Both run on the calling thread; only the random table and the noise
// gradients are shared with the row passes, and those are only read there.
#include <algorithm>
#include <cmath>

#include "BitsFly.h"
#include "imagelib/vector_helpers.h"

namespace {

// Symmetric draw 2r - 1, and the one-sided draw 2r - 2 with r at most
// 0.99999899, from the table through a counter that starts at 0 per call.
inline float symmetric_draw(const RandomTable& t, int* counter) { return t.part_rand_11(counter); }
inline float one_sided_draw(const RandomTable& t, int* counter) { return 2.0f * t.part_rand_01(counter) - 2.0f; }

inline void unit(float* v) { vec3_normalize(v); }

// The wind's push on a tile at (x, y): along the wind direction, strongest
// on the axis of the cone, none outside it.
void add_wind(const BitsFrame& f, float x, float y, float* fx, float* fy) {
  if (!(f.wind_speed > 0.0001f) || !f.use_wind) return;
  float dx = x - f.wind_x, dy = y - f.wind_y;
  const float len = std::sqrt(dx * dx + dy * dy);
  if (len > 0) {
    dx /= len;
    dy /= len;
  }
  const float dot = f.wind_dir_x * dx + f.wind_dir_y * dy;
  const float k = f.wind_cone_cos;
  if (!(dot > k)) return;
  const float s = f.wind_speed * (dot - k) / std::max(1.0f - k, 0.000001f) * dot;
  *fx += f.wind_dir_x * s;
  *fy += f.wind_dir_y * s;
}

// Unit vector from (x0, y0) towards (x1, y1); zero when they meet.
inline void unit_towards(float x0, float y0, float x1, float y1, float* ux, float* uy) {
  float v[3] = {x1 - x0, y1 - y0, 0};
  unit(v);
  *ux = v[0];
  *uy = v[1];
}

}  // namespace

void BitsFly::birth_tiles() {
  const BitsFrame& f = frame;
  BitsTile* all = tiles.get();
  int counter = 0;
  for (int j = 0; j < f.rows; ++j)
    for (int i = 0; i < f.columns; ++i) {
      BitsTile& t = all[j * f.columns + i];
      t.x0 = f.first_x + i * f.tw;
      t.x1 = t.x0 + f.tw;
      t.y0 = f.first_y + j * f.th;
      t.y1 = t.y0 + f.th;
      t.cx = (float)t.x0 + (float)f.tw * 0.5f;
      t.cy = (float)t.y0 + (float)f.th * 0.5f;
      t.z = f.foreground_depth;

      float fx = 0, fy = 0, ux, uy;
      if (f.use_attraction) {
        unit_towards(t.cx, t.cy, f.attraction_x, f.attraction_y, &ux, &uy);
        fx += f.attraction_strength * ux;
        fy += f.attraction_strength * uy;
      }
      if (f.use_repulsion) {
        unit_towards(f.repulsion_x, f.repulsion_y, t.cx, t.cy, &ux, &uy);
        fx += f.repulsion_strength * ux;
        fy += f.repulsion_strength * uy;
      }
      add_wind(f, t.cx, t.cy, &fx, &fy);

      t.speed_var_x = symmetric_draw(table, &counter) * f.speed_var_x;
      t.speed_var_y = symmetric_draw(table, &counter) * f.speed_var_y;
      t.speed_var_z = one_sided_draw(table, &counter) * f.speed_var_z;
      t.drift_x = f.use_gravity ? f.gravity_cos * f.gravity : 0.0f;
      t.drift_y = f.use_gravity ? f.gravity_sin * f.gravity : 0.0f;
      t.vx = (t.speed_var_x + 2.0f) * f.speed_x + t.drift_x + fx;
      t.vy = (t.speed_var_y + 2.0f) * f.speed_y + t.drift_y + fy;
      t.vz = ((float)f.omni + t.speed_var_z + 1.0f) * f.speed_z;
      t.angle_x = t.angle_y = t.angle_z = 0;
      t.rot_var_x = one_sided_draw(table, &counter) * f.rot_var_x;
      t.rot_var_y = one_sided_draw(table, &counter) * f.rot_var_y;
      t.rot_var_z = one_sided_draw(table, &counter) * f.rot_var_z;
      t.rot_speed_x = (t.rot_var_x + 1.0f) * f.rot_speed_x;
      t.rot_speed_y = (t.rot_var_y + 1.0f) * f.rot_speed_y;
      t.rot_speed_z = (t.rot_var_z + 1.0f) * f.rot_speed_z;
      t.visible = 1;
      t.stuck = 0;
    }
}

void BitsFly::advance_tiles() {
  const BitsFrame& f = frame;
  const float W = (float)f.W, H = (float)f.H;
  const bool swirl = f.swirl_density > 0.01f && f.use_swirl;
  const float swirl_t = (float)f.frame * f.swirl_density * 0.04f;
  BitsTile* all = tiles.get();
  const int n = f.tile_count();
  for (int k = 0; k < n; ++k) {
    BitsTile& t = all[k];
    float fx = 0, fy = 0, ux, uy;
    if (f.use_attraction) {
      unit_towards(t.cx, t.cy, f.attraction_x, f.attraction_y, &ux, &uy);
      // The pull grows with the distance.
      const float ax = (f.attraction_x - t.cx) / W, ay = (f.attraction_y - t.cy) / H;
      fx += std::fabs(ax) * f.attraction_strength * ux;
      fy += std::fabs(ay) * f.attraction_strength * uy;
    }
    if (f.use_repulsion) {
      unit_towards(f.repulsion_x, f.repulsion_y, t.cx, t.cy, &ux, &uy);
      fx += f.repulsion_strength * ux;
      fy += f.repulsion_strength * uy;
    }
    add_wind(f, t.cx, t.cy, &fx, &fy);

    float vx = (t.speed_var_x + 2.0f) * f.speed_x + t.drift_x + fx;
    float vy = (t.speed_var_y + 2.0f) * f.speed_y + t.drift_y + fy;
    const float vz = ((float)f.omni + t.speed_var_z + 1.0f) * f.speed_z;
    if (swirl) {
      const float u = t.cx / W * f.swirl_density, v = t.cy / H * f.swirl_density;
      vx += f.swirl_magnitude * swirl_noise(u, v, swirl_t);
      vy += f.swirl_magnitude * swirl_noise(u + 3.14f, v + 2.71f, swirl_t + 4.35f);
    }
    t.vx = vx;
    t.vy = vy;
    t.vz = vz;
    t.cx += vx;
    t.cy += vy;
    t.z += vz;
    t.rot_speed_x = (t.rot_var_x + 1.0f) * f.rot_speed_x;
    t.rot_speed_y = (t.rot_var_y + 1.0f) * f.rot_speed_y;
    t.rot_speed_z = (t.rot_var_z + 1.0f) * f.rot_speed_z;
    t.angle_x += t.rot_speed_x;
    t.angle_y += t.rot_speed_y;
    t.angle_z += t.rot_speed_z;
    t.drift_x = f.use_gravity ? f.gravity_cos * f.gravity : 0.0f;
    t.drift_y = f.use_gravity ? f.gravity_sin * f.gravity : 0.0f;
  }
}

// Gradient noise over the effect's own gradients; the lattice hash and the
// smooth trilinear blend are the library's.
float BitsFly::swirl_noise(float x, float y, float z) const { return noise.gradient_noise(x, y, z); }
