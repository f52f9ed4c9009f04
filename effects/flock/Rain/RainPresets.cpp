// The Demos presets of Rain. Choosing one asks the next frame to empty the
// population, then writes the entry's controls.
#include <cmath>

#include "Rain.h"

namespace {

const double K = NAN;  // the preset leaves the control alone

// The rows of kDemos fill this by position, so a field added or moved here must be added or moved
// in all nine rows. Fields that load_demo writes without a test must hold real numbers; K is
// allowed just for those that go through number, pair or the test on bounces.
struct RainDemo {
  int gravity_on, friction_on, turbulence, wind_on, puddle_on, light_on;
  int preroll;
  double left_x, left_y, right_x, right_y;
  double density, lifetime, extinction, initial_velocity, velocity_var, init_intensity, condensation, streak_scale;
  double mono_var;
  int colour[4];
  int fade;  // 1-based
  double gravity, gravity_angle, friction;
  double swirl_density, swirl_amplitude, swirl_max_time;
  double wind_x, wind_y, target_x, target_y, wind_spread, wind_speed;
  double puddle_rebound, bounces;
};

// These are the 1-based positions in the FadeMode list, so they must follow any change to its
// order.
constexpr int kDensity = 3, kColourDensity = 1, kColour = 2;
// F is a full 15-bit channel; P is 255 * 128, slightly below it.
constexpr int F = 32767, P = 32640;

// clang-format off
const RainDemo kDemos[9] = {
  // Rain
  {1, 1, 0, 1, 0, 0, 50, 0, 1.04, 1, 1.04, 20, 120, 800, -1, 100, 80, 30, 280, 0, {F, F, F, F}, kDensity,
   1, 270, 0.01, K, K, K, 1.5, 0.58, 0.8, 0.4, 90.08, 2, K, K},
  // Drizzle
  {1, 1, 0, 0, 0, 0, 70, 0, 1.04, 1, 1.04, 200, 120, 120, -10.5, 100, 40, 15, 80, 50, {F, F, F, F}, kDensity,
   0.02, 270, 0.01, K, K, K, K, K, K, K, K, K, K, K},
  // Squall
  {1, 1, 1, 1, 0, 0, 50, -0.5, 1.04, 1.06, 1.04, 200, 120, 800, -1, 100, 40, 15, 280, 0, {F, F, F, F}, kColourDensity,
   1, 270, 0.01, 2.56, 1.67, 0, -0.5, 0.58, 0.8, 0.4, 90.08, 9.25, K, K},
  // Sheet
  {1, 1, 1, 0, 0, 0, 50, 0, 1.75, 1, 1.75, 200, 60, 60, -20, 10, 40, 50, 600, 0, {F, F, F, F}, kDensity,
   1, 270, 0.01, 1.12, 0.74, 0, K, K, K, K, K, K, K, K},
  // Light
  {1, 1, 0, 1, 0, 1, 50, -0.5, 1.04, 1.06, 1.04, 250, 30, 40, -1, 100, 40, 47, 235, 23, {6784, 6784, 6784, 6784}, kColour,
   1, 270, 0.01, K, K, K, -0.5, 0.58, 0.8, 0.4, 90.08, 5.18, K, K},
  // BounceA
  {1, 0, 0, 0, 1, 0, 80, 0, 1, 1, 1, 600, 200, 200, 0, 0, 40, 47, 300, 50, {12800, 15360, 26880, 0}, kDensity,
   0.865, 278, K, K, K, K, K, K, K, K, K, K, 20, 26},
  // BounceB
  {1, 1, 0, 1, 1, 0, 100, -0.021, 1.046, 0.157, 1.046, 200, 200, 200, -20, 0, 40, 47, 600, 50, {12800, 15360, 26880, 0}, kDensity,
   0.2, 270, 0.01, K, K, K, -0.5, 0.58, 0.8, 0.4, 144, 3, 44, 26},
  // Movement
  {0, 0, 0, 0, 0, 0, 50, 0.15, 0.65, 0.85, 0.65, 200, 200, 200, -2, 0, 100, 100, 600, 0, {P, P, P, 0}, kDensity,
   0.2, 270, 0.05, 4.4, 1.29, 0, 0.37, 0.47, 0.8, 0.4, 72, 6, K, K},
  // Bouncing
  {1, 0, 0, 0, 1, 0, 100, 0.35, 0.95, 0.65, 0.95, 200, 200, 200, -2, 100, 100, 100, 100, 0, {P, P, P, 0}, kDensity,
   0.2, 270, 0.05, 4.4, 1.29, 0, 0, 0.47, 0.8, 0.4, 72, 6, 20, 26},
};
// clang-format on

bool given(double v) { return !std::isnan(v); }

}  // namespace

// Writes the chosen row at the given time. Drizzle, for example, switches the wind off and holds K
// in its wind fields, so the wind's position, spread and speed keep the values they had.
void Rain::load_demo(double time) {
  // The start value stands if get_at writes nothing, and the range check below keeps entry - 1
  // inside the nine rows.
  int entry = 1;
  demos.get_at(-1.0, &entry);
  if (entry < 1 || entry > 9) entry = 1;
  restart();
  const RainDemo& d = kDemos[entry - 1];
  const double t = time;
  auto number = [t](FloatControlQ7& c, double v) {
    if (given(v)) c.set(t, v);
  };
  // Tests x alone, so a row must give both coordinates or neither; a number beside a K would write
  // NaN into the control.
  auto pair = [t](PositionControlQ7& c, double x, double y) {
    if (given(x)) c.set(t, x, y);
  };
  gravity_on.set(t, d.gravity_on);
  friction_on.set(t, d.friction_on);
  turbulence.set(t, d.turbulence);
  wind_on.set(t, d.wind_on);
  puddle_on.set(t, d.puddle_on);
  // The birth map, and further down the position and colour variations, get the same value in
  // every demo and so have no field in the table.
  use_birth_map.set(t, 0);
  light_on.set(t, d.light_on);
  preroll.set(t, d.preroll);
  left.set(t, d.left_x, d.left_y);
  right.set(t, d.right_x, d.right_y);
  position_var.set(t, 20);
  density.set(t, d.density);
  lifetime.set(t, d.lifetime);
  extinction.set(t, d.extinction);
  initial_velocity.set(t, d.initial_velocity);
  velocity_var.set(t, d.velocity_var);
  init_intensity.set(t, d.init_intensity);
  condensation.set(t, d.condensation);
  streak_scale.set(t, d.streak_scale);
  colour_var.set(t, 0);
  mono_var.set(t, d.mono_var);
  rain_colour.set(t, d.colour[0], d.colour[1], d.colour[2], d.colour[3]);
  fade.set(t, d.fade);
  number(gravity, d.gravity);
  number(gravity_angle, d.gravity_angle);
  number(friction, d.friction);
  number(swirl_density, d.swirl_density);
  number(swirl_amplitude, d.swirl_amplitude);
  number(swirl_max_time, d.swirl_max_time);
  pair(wind, d.wind_x, d.wind_y);
  pair(wind_target, d.target_x, d.target_y);
  number(wind_spread, d.wind_spread);
  number(wind_speed, d.wind_speed);
  number(puddle_rebound, d.puddle_rebound);
  // Stored as a double so that K can mark it as not given. The test must precede the cast, because
  // converting NaN to an integer is undefined.
  if (given(d.bounces)) bounces.set(t, (long)d.bounces);
  // The light's own settings belong to this demo alone and are tied to its number, so moving the
  // row means changing this test. The other demos leave them as they are.
  if (entry == 5) {  // Light
    light.set(t, 0.18, 0.92);
    light_target.set(t, 0.18, 0.19);
    glisten_tight.set(t, 2);
    light_spread.set(t, 100);
    light_intensity.set(t, 58);
    min_bright.set(t, 48);
    // On the same 15-bit scale as the table: 255, 207 and 26, each times 128.
    light_colour.set(t, 32640, 26496, 3328, 0);
  }
}
