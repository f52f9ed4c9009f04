// The Demos presets of Smoke. Choosing one asks the next frame to empty the
// population, then writes the entry's controls.
#include <cmath>

#include "Smoke.h"

namespace {

// Holds twelve complete settings of the panel and writes the chosen one into the controls.
// load_demo reads the chosen entry, asks for a restart, then copies the row field by field. A
// field holding NaN means that the control keeps its present value, which the small helpers test
// before they write. Settings that are alike in all presets are written as constants in load_demo
// and have no field here.
const double K = NAN;  // the preset leaves the control alone

// Rows are filled by position, so a new field must go into each row at the same place. Only the
// puff sizes, the gravity, friction and wind values may be K, because only they are written
// through a helper that tests for it; the rest are set directly.
struct SmokeDemo {
  int preroll;
  double left_x, left_y, right_x, right_y, position_var;
  double density, lifetime, extinction, heat, velocity_var, init_intensity, condensation;
  int look;  // 1-based
  double point_blur, puff_size, puff_size_var, mono_var;
  int colour[4];
  int gravity_on;
  double gravity, gravity_angle;
  int friction_on;
  double friction;
  double swirl_density, swirl_amplitude, swirl_max_time;
  int wind_on;
  double wind_x, wind_y, target_x, target_y, wind_spread, wind_speed;
};

// kPoint and kPuff are list entries counted from 1, one above kSmokePoint and kSmokePuff.
constexpr int P = 32640, kPoint = 1, kPuff = 3;
#define WHITE {P, P, P, P}
// Fills the last seven fields at once: the switch off and six values left alone.
#define NO_WIND 0, K, K, K, K, K, K

// clang-format off
const SmokeDemo kDemos[12] = {
  // Dry Ice
  {100, 0.4, 0.75, 0.6, 0.75, 0.003, 1000, 150, 150, 4.5, 100, 50, 50, kPoint, 0, K, K, 0, {16000, P, 7936, P},
   1, 0.16, 270, 1, 0.05, 28.8, 0.8, 0, NO_WIND},
  // Puff
  {50, 0.4, 0.35, 0.6, 0.35, 0.003, 90, 48, 32, 4, 100, 9, 0, kPuff, 0, 20, 50, 100, {7936, 7936, 7936, P},
   1, 0.001, 270, 0, K, 28.8, 1.8, 0, NO_WIND},
  // Wisp
  {50, 0.5, 0.05, 0.5, 0.15, 0.003, 1800, 150, 150, 8, 100, 100, 0, kPoint, 0, K, K, 0, WHITE,
   1, 0.001, 270, 1, 0.01, 28.8, 3.2, 25, 1, 0.2, 0.4, 0.8, 0.4, 33, 16},
  // Steam
  {50, 0.4, 0.25, 0.6, 0.25, 0.003, 2000, 80, 80, 2, 100, 50, 25, kPoint, 0, K, K, 0, {24960, 24960, P, P},
   1, 0.01, 270, 1, 0.05, 50, 1.2, 12, NO_WIND},
  // Gentle Smoke
  {50, 0.5, 0.04, 0.5, 0.1, 0.003, 800, 200, 200, 4, 100, 25, 0, kPuff, 0, 2, 100, 0, WHITE,
   0, K, K, 0, K, 11.98, 0.35, 25, NO_WIND},
  // Busy Smoke
  {50, 0.5, 0.04, 0.5, 0.1, 0.003, 800, 200, 200, 4, 100, 25, 0, kPuff, 0, 2, 100, 0, WHITE,
   0, K, K, 1, 0.01, 55, 1.25, 25, NO_WIND},
  // Soft Swirl
  {50, 0.5001, 0.5, 0.5, 0.5, 0.003, 800, 200, 200, 0, 100, 50, 50, kPoint, 5, 2, 100, 0, WHITE,
   0, K, K, 1, 0.05, 22, 3.02, 0, NO_WIND},
  // Billow
  {100, 0.139, 0.139, 0.139, 0.138, 0.044, 50, 200, 200, 20, 50, 8, 20, kPuff, 0, 20, 100, 0, WHITE,
   1, 0.2, 270, 1, 0.04, 5.5, 0.5, 50, 1, -0.306, 0.615, 0.272, 0.625, 33, 6},
  // Smoke Stack
  {50, 0.137, 0.401, 0.137, 0.402, 0.044, 132, 80, 120, 38, 50, 6.85, 44, kPuff, 0, 20, 100, 0, WHITE,
   0, K, K, 1, 0.207, 13.6, 1.5, 50, 1, -0.6, 1.08, -0.005, 0.931, 50, 8.64},
  // Chimney
  {50, 0.132, 0.184, 0.132, 0.185, 0.005, 132, 200, 200, 2, 50, 8, 0, kPuff, 0, 20, 100, 0, WHITE,
   0, K, K, 0, K, 63.34, 2, 50, 1, -0.6, 1.08, -0.005, 0.931, 64, 8.64},
  // Slow Wisp
  {50, 0.306, 0.09, 0.306, 0.089, 0.001, 1000, 200, 200, 1, 100, 20, 0, kPoint, 0, 20, 100, 0, WHITE,
   0, K, K, 1, 0.01, 11.98, 0.35, 25, NO_WIND},
  // Swamp
  {50, 0.384, 0.24, 0.565, 0.24, 0.001, 1000, 200, 200, 1, 0, 100, 0, kPoint, 0, 20, 100, 0, WHITE,
   0, K, K, 0, K, 25.41, 5.11, 100, NO_WIND},
};
// clang-format on

#undef WHITE
#undef NO_WIND

// NaN compares unequal even to itself, so == K could not find it; a build that lets the compiler
// assume there are no NaNs would break this test.
bool given(double v) { return !std::isnan(v); }

}  // namespace

void Smoke::load_demo(double) {
  int entry = 1;
  demos.get_at(-1.0, &entry);
  // An entry outside the table falls back to the first preset, which keeps the index below within
  // 0..11.
  if (entry < 1 || entry > 12) entry = 1;
  restart();
  const SmokeDemo& d = kDemos[entry - 1];
  const double t = -1.0;
  auto number = [t](FloatControlQ7& c, double v) {
    if (given(v)) c.set(t, v);
  };
  auto pair = [t](PositionControlQ7& c, double x, double y) {
    // Only x is tested, so a row must give both coordinates or neither.
    if (given(x)) c.set(t, x, y);
  };
  preroll.set(t, d.preroll);
  left.set(t, d.left_x, d.left_y);
  right.set(t, d.right_x, d.right_y);
  position_var.set(t, d.position_var);
  density.set(t, d.density);
  lifetime.set(t, d.lifetime);
  extinction.set(t, d.extinction);
  // The birth matte is switched off for all presets, as is colour variation further down, so
  // nothing of an earlier setup carries over there.
  use_birth_matte.set(t, 0);
  initial_heat.set(t, d.heat);
  velocity_var.set(t, d.velocity_var);
  init_intensity.set(t, d.init_intensity);
  condensation.set(t, d.condensation);
  look.set(t, d.look);
  point_blur.set(t, d.point_blur);
  number(puff_size, d.puff_size);
  number(puff_size_var, d.puff_size_var);
  colour_var.set(t, 0);
  mono_var.set(t, d.mono_var);
  smoke_colour.set(t, d.colour[0], d.colour[1], d.colour[2], d.colour[3]);
  // The enum counts from 0 and the list from 1, so density fade is written as entry 3.
  fade.set(t, kSmokeFadeDensity + 1);
  gravity_on.set(t, d.gravity_on);
  number(gravity, d.gravity);
  number(gravity_angle, d.gravity_angle);
  friction_on.set(t, d.friction_on);
  // A preset can switch friction off and still leave its amount as it was, as Puff does with 0 and
  // K.
  number(friction, d.friction);
  turbulence.set(t, 1);
  swirl_density.set(t, d.swirl_density);
  swirl_amplitude.set(t, d.swirl_amplitude);
  swirl_max_time.set(t, d.swirl_max_time);
  wind_on.set(t, d.wind_on);
  pair(wind, d.wind_x, d.wind_y);
  pair(wind_target, d.target_x, d.target_y);
  number(wind_spread, d.wind_spread);
  number(wind_speed, d.wind_speed);
}
