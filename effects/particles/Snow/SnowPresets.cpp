// The Demos presets of Snow. Choosing one asks the next frame to empty the
// population and the settled snow, then writes the entry's controls.
#include <cmath>

#include "Snow.h"

namespace {

// Stores twelve presets as rows of plain values and writes the chosen row into the controls.
// load_demo reads the list's choice, asks for a restart and then sets the controls one after
// another at the given time. Some entries can say "leave this control alone": K for numbers,
// kKeepSwitch for Multi Direct, a negative first colour component, and 0 for the glint colour mode
// or wet. The remaining fields are written for every preset.
const double K = NAN;  // the preset leaves the control alone
// Integer counterpart of K, needed because an int cannot hold NaN.
constexpr int kKeepSwitch = -1;

// Rows of kDemos fill these fields by position, without names. Inserting or moving a field
// therefore means changing every row, and the macros below where they span it.
struct SnowDemo {
  int gravity_on;
  double gravity, gravity_angle;
  int friction_on;
  double friction;
  int turbulence;
  double swirl_density, swirl_amplitude, swirl_max_time;
  int bias;
  double size_bias;
  int wet;  // 1 writes Wet, 0 leaves the list
  int wind_on;
  double wind_x, wind_y, target_x, target_y;
  int multi_direction;  // or kKeepSwitch
  double wind_spread, wind_speed;
  int glints;
  double glint_x, glint_y, glint_target_x, glint_target_y, glint_tight, glint_zone, glint_probability;
  int glint_colour[4];  // -1: left alone
  int glint_colour_mode;  // 1-based, 0: left alone
  int preroll;
  double left_x, left_y, right_x, right_y;
  double position_var, density, lifetime, initial_velocity, velocity_var;
  int look;  // 1-based
  double size, size_var;
  int snow_colour[4];
  double colour_var, mono_var;
};

// Equals 255 * 128. The other colour entries are multiples of 128 too, for example 21760 = 170 *
// 128.
constexpr int W = 32640;
// Covers ten fields in one go, from glints to glint_colour_mode: the switch is set to off and the
// other nine are left alone.
#define NO_GLINT 0, K, K, K, K, K, K, K, {-1, -1, -1, -1}, 0
// Fills left_x, left_y, right_x and right_y with a line slightly wider than the range 0 to 1, at
// height 1.05.
#define TOP_EMITTER -0.01, 1.05, 1.01, 1.05
#define CENTRE_EMITTER 0.49, 0.5, 0.51, 0.5
#define WHITE {W, W, W, W}

// clang-format off
const SnowDemo kDemos[12] = {
  // Blizzard
  {1, 0.048, 270, 1, 0.09, 1, 26, 10, 0, 1, 10, 1, 1, -0.1, 0.5, 1.1, 0.4, 0, 80, 26, NO_GLINT,
   100, -0.12, 1.05, 1.01, 1.05, 0.02, 120, 200, 0, 0, 3, 2.2, 100, WHITE, 0, 0},
  // Base
  {1, 0.2, 270, 1, 0.05, 1, 60, 1, 0, 0, 1, 1, 0, K, K, K, K, kKeepSwitch, K, K, NO_GLINT,
   150, TOP_EMITTER, 0.02, 20, 200, -3, 100, 3, 5, 100, WHITE, 0, 0},
  // Fine
  {1, 0.15, 270, 1, 0.05, 1, 100, 0.5, 50, 0, 1, 1, 0, K, K, K, K, kKeepSwitch, K, K, NO_GLINT,
   240, TOP_EMITTER, 0.02, 80, 300, 0, 100, 3, 1.5, 100, WHITE, 0, 0},
  // Heavy
  {1, 0.35, 270, 1, 0.05, 1, 10, 3, 0, 0, 1, 1, 0, K, K, K, K, kKeepSwitch, K, K, NO_GLINT,
   80, TOP_EMITTER, 0.02, 4, 200, -10, 100, 3, 10, 100, WHITE, 0, 0},
  // Avoid
  {1, 0.525, 0, 1, 0.106, 1, 16, 10, 90, 0, K, 0, 1, 0.683, 0.486, 0.631, 0.064, 1, K, 26, NO_GLINT,
   160, -0.041, 0.51, -0.407, 0.51, 0.02, 14, 400, 0, 100, 3, 10, 100, WHITE, 0, 0},
  // Divert
  {1, 0.525, 0, 1, 0.106, 1, 16, 3, 90, 0, K, 0, 1, 0.457, 0, 0.751, 0.505, 0, 44, 8.45, NO_GLINT,
   160, -0.041, 0.51, -0.407, 0.51, 0.02, 14, 400, 0, 100, 3, 8, 100, WHITE, 0, 0},
  // Glitter
  {0, K, K, 0, K, 0, K, K, K, 0, K, 0, 1, 0.5, 0.5, 0.8, 0.5, 1, K, 3.25,
   1, 1.4, 0.5, 0.1, 0.5, 30, 53, 80, {W, W, W, W}, 3,
   300, CENTRE_EMITTER, 0.01, 25, 400, 0, 0, 3, 8, 100, {W, 27904, 0, W}, 0, 100},
  // Pink
  {0, K, K, 1, 0.494, 1, 100, 10, 100, 0, K, 0, 1, 0.5, 0.5, 0.7, 0.5, 1, K, 9.78, NO_GLINT,
   160, CENTRE_EMITTER, 0.1, 100, 350, 0, 100, 3, 3, 100, {W, 0, 21760, W}, 0, 100},
  // Vomit
  {0, K, K, 1, 0.155, 1, 16, 1.32, 100, 0, K, 0, 1, 0.5, 0.5, 0.7, 0.5, 1, K, 3.28, NO_GLINT,
   160, CENTRE_EMITTER, 0.02, 62, 350, 0, 100, 3, 8, 100, {16384, 24448, 0, W}, 100, 100},
  // Amorphous
  {0, K, K, 1, 0.33, 1, 5, 2, 0, 0, K, 0, 1, 0.5, 0.5, 0.7, 0.5, 1, K, 3.28, NO_GLINT,
   200, CENTRE_EMITTER, 0.02, 80, 350, 0, 100, 3, 20, 0, WHITE, 0, 0},
  // Pastel
  {0, K, K, 0, K, 1, 16, 4, 0, 0, K, 0, 0, K, K, K, K, kKeepSwitch, K, K,
   1, 1.4, 0.5, 0.1, 0.5, 0, 100, 80, {W, W, W, W}, 3,
   80, CENTRE_EMITTER, 0.28, 25, 100, 0, 100, 4, 8, 100, {0, 0, 0, 0}, 100, 100},
  // Stream
  {1, 0.397, 270, 0, K, 1, 8, 5, 30, 0, K, 0, 1, 1.2, 0.9, 0.7, 0.9, 0, 80, 12,
   1, -0.5, 0.9, 0.1, 0.5, 30, 53, 80, {0, 21760, W, W}, 1,
   80, 1, 0.9, 1.02, 0.9, 0.08, 400, 100, 4.6, 100, 3, 1, 1, {W, W, W, 0}, 0, 100},
};
// clang-format on

#undef NO_GLINT
#undef TOP_EMITTER
#undef CENTRE_EMITTER
#undef WHITE

// NaN compares unequal even to itself, so a test such as v != K would be true for every value.
bool given(double v) { return !std::isnan(v); }

}  // namespace

void Snow::load_demo(double time) {
  int entry = 1;
  demos.get_at(-1.0, &entry);
  // The list counts from 1 and the table from 0: Heavy is entry 4 and reads kDemos[3], with
  // density 4 and size 10. Anything outside 1 to 12 loads Blizzard.
  if (entry < 1 || entry > 12) entry = 1;
  restart();
  const SnowDemo& d = kDemos[entry - 1];
  const double t = time;
  auto number = [t](FloatControlQ7& c, double v) {
    if (given(v)) c.set(t, v);
  };
  auto pair = [t](PositionControlQ7& c, double x, double y) {
    // Tests x alone, so a row has to give both coordinates or neither; K in y beside a real x
    // would be written to the control.
    if (given(x)) c.set(t, x, y);
  };
  gravity_on.set(t, d.gravity_on);
  number(gravity, d.gravity);
  number(gravity_angle, d.gravity_angle);
  friction_on.set(t, d.friction_on);
  number(friction, d.friction);
  turbulence.set(t, d.turbulence);
  number(swirl_density, d.swirl_density);
  number(swirl_amplitude, d.swirl_amplitude);
  number(swirl_max_time, d.swirl_max_time);
  bias.set(t, d.bias);
  number(size_bias, d.size_bias);
  // Selects the first item, Wet. No preset can select Dry; a 0 keeps the user's choice.
  if (d.wet) dry.set(t, 1);
  wind_on.set(t, d.wind_on);
  pair(wind, d.wind_x, d.wind_y);
  pair(wind_target, d.target_x, d.target_y);
  if (d.multi_direction != kKeepSwitch) multi_direction.set(t, d.multi_direction);
  number(wind_spread, d.wind_spread);
  number(wind_speed, d.wind_speed);
  glints.set(t, d.glints);
  pair(glint, d.glint_x, d.glint_y);
  pair(glint_target, d.glint_target_x, d.glint_target_y);
  number(glint_tight, d.glint_tight);
  number(glint_zone, d.glint_zone);
  number(glint_probability, d.glint_probability);
  // The first component decides for all four, so a row must not mix -1 with real values.
  if (d.glint_colour[0] >= 0)
    glint_colour.set(t, d.glint_colour[0], d.glint_colour[1], d.glint_colour[2], d.glint_colour[3]);
  // Counts from 1 like the list, so 3 selects Random Colour and 0 is free to mean no change.
  if (d.glint_colour_mode) glint_colour_mode.set(t, d.glint_colour_mode);
  preroll.set(t, d.preroll);
  left.set(t, d.left_x, d.left_y);
  right.set(t, d.right_x, d.right_y);
  position_var.set(t, d.position_var);
  density.set(t, d.density);
  lifetime.set(t, d.lifetime);
  initial_velocity.set(t, d.initial_velocity);
  velocity_var.set(t, d.velocity_var);
  // Also counts from 1: 3 is Flake and 4 is Star.
  look.set(t, d.look);
  size.set(t, d.size);
  size_var.set(t, d.size_var);
  // Not part of the table, so every preset gets the same fade mode. The constant counts from 0 and
  // the list from 1, hence the + 1.
  fade.set(t, kSnowFadeColour + 1);
  snow_colour.set(t, d.snow_colour[0], d.snow_colour[1], d.snow_colour[2], d.snow_colour[3]);
  colour_var.set(t, d.colour_var);
  mono_var.set(t, d.mono_var);
}
