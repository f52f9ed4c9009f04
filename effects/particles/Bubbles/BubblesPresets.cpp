// The Demos presets of Bubbles: runs of control assignments. Choosing one
// asks the next frame to empty the population.
#include <cmath>

#include "Bubbles.h"

namespace {

// NaN equals nothing, itself included, so a test for K has to use std::isnan. It fits the double
// fields only; an int field needs another marker, as congregate has with -1.
constexpr double K = NAN;  // the preset leaves the control alone

// The rows of kBubblesDemos fill these fields by position. Adding, removing or moving a field
// shifts the values after it in the ten rows, and many such slips would still compile, so change
// the struct and the table together.
struct BubblesDemo {
  int preroll;
  double left_x, left_y, right_x, right_y, position_var, density, lifetime;
  int time_max_size, use_birth_matte;
  double initial_velocity, velocity_var, velocity_dir;
  int growth;
  double size, size_var, colour_var;
  int colour[3];
  int gravity_on;
  double gravity, gravity_angle;
  int friction_on;
  double friction, swirl_density, swirl_amplitude, swirl_ramp;
  int bursts;
  double burst_probability, burst_quantity, burst_extent, afterlife;
  int congregate;  // -1 leaves it
  double source_x, source_y, target_x, target_y, light_z, glisten, spread, intensity, min_bright, highlight;
  int light_colour[3];
  int reflections;
  double ref_intensity;
};

// The same number that load_demo writes as a literal for the fourth component of both colours.
constexpr int F = 32640;

// clang-format off
const BubblesDemo kBubblesDemos[10] = {
  // Basic
  {60, 0, 0.016, 1, 0.016, 0.005, 20, 200, 25, 0, 500, 100, 90, 1, 5, 17, 0, {F, F, F}, 1, 0.2, 90, 1, 0.038, 60, 0.6, 0,
   0, K, K, K, K, 0, -0.212, 1.075, 0.58, 0.285, 0.375, 0, 115, 101, 100, 9, {F, 25856, F}, 0, K},
  // Soap
  {72, 0.118, 0.333, 0.805, 0.333, 0.059, 20, 58, 68, 0, 32, 100, 20, 2, 20, 100, 22, {22272, 29184, F}, 1, 0.07, 270, 1, 0.05, 60, 1, 0,
   0, K, K, K, K, 0, 1.22, 0.88, 0.72, 0.285, 0.375, 0, 115, 88, 60, 15, {F, F, F}, 0, K},
  // Champagne
  {74, 0, 0.01, 1, 0.01, 0.005, 20, 200, 48, 1, 500, 100, 90, 4, 3.66, 18, 0, {F, F, F}, 1, 0.2, 90, 1, 0.038, 73, 0.3, 25,
   0, K, K, K, K, 0, -0.422, 1.04, 1.015, 0.549, 0.808, 10, 152, 78, 100, 15, {F, 26496, 8192}, 1, 111},
  // Under Water
  {60, 0.38, 0.03, 0.44, 0.03, 0.017, 2, 200, 104, 1, 200, 100, 90, 3, 25, 100, 0, {F, F, F}, 1, 0.44, 90, 1, 0.027, 6.67, 3.56, 0,
   0, K, K, K, K, 0, -0.212, 1.075, 0.6, 0.3, 0.786, 0, 114, 81, 100, 11, {F, F, F}, 1, 82},
  // Floating
  {60, 0.074, 0.045, 0.074, 0.034, 0.027, 0.55, 200, 104, 0, 200, 100, 0, 3, 25, 50, 0, {F, F, F}, 1, 0.02, 90, 0, K, 4, 0.5, 0,
   0, K, K, K, K, 0, -0.212, 1.075, 0.6, 0.3, 0.786, 0, 114, 81, 100, 11, {F, F, F}, 1, 82},
  // Bubbly
  {72, 0.433, 0.429, 0.551, 0.427, 0.122, 5, 200, 68, 0, 200, 100, 90, 3, 12, 100, 22, {22272, F, 29184}, 1, 0.07, 270, 1, 0.05, 60, 1, 0,
   1, 38, 80, 8, 3, 0, 1.22, 0.868, 0.072, 0.285, 0.375, 0, 114, 88, 60, 15, {F, F, F}, 0, K},
  // Swirly
  {50, 0, 0.02, 1, 0.02, 0.007, 9, 200, 104, 0, 500, 100, 90, 4, 25, 100, 0, {F, F, F}, 1, 0.44, 90, 1, 0.067, 6.67, 1.54, 0,
   0, K, K, K, K, -1, -0.212, 1.075, 0.598, 0.297, 0.786, 0, 114, 81, 100, 11, {F, F, F}, 1, 82},
  // Gathering
  {72, 0.4, 0.043, 0.6, 0.043, 0.014, 24.4, 200, 100, 0, 442, 200, 90, 4, 8, 11, 22, {F, 29952, 20480}, 0, K, K, 1, 0.178, 60, 0.77, 70,
   1, 1, 80, 8, 3, 1, 1.22, 0.868, -0.21, 0.394, 0.375, 0, 114, 96, 60, 15, {F, F, F}, 0, K},
  // Flurry
  {72, 0.527, 0.429, 0.527, 0.431, 0.04, 1, 115, 117, 0, 0, 200, 0, 4, 40, 100, 22, {22272, 29184, F}, 0, K, K, 0, K, 60, 3, 70,
   0, K, K, K, K, 0, 1.22, 0.868, 0.72, 0.285, 0.375, 0, 114, 88, 60, 15, {F, F, F}, 1, 62},
  // Pipe
  {60, -0.131, 0.111, -0.0694, 0.111, 0.027, 6, 200, 104, 0, 2000, 100, 0, 3, 9, 50, 0, {F, F, F}, 1, 1.05, 42, 1, 0.154, 4, 0.5, 63,
   0, K, K, K, K, 0, -0.212, 1.075, 0.6, 0.3, 0.786, 0, 114, 81, 100, 11, {F, F, F}, 1, 82},
};
// clang-format on

void set_kept(double t, FloatControlQ7& c, double v) {
  // A skipped control keeps what it held before, perhaps from an earlier preset. Floating after
  // Basic, for example, leaves friction at 0.038, but also sets friction_on to 0.
  if (!std::isnan(v)) c.set(t, v);
}

}  // namespace

// Writes the chosen row into the controls, the values shared by the ten presets first and then
// those from the table. The argument is unused: the menu is read and the controls are set at time
// -1.
void Bubbles::load_demo(double) {
  const double t = -1.0;
  int chosen = 1;
  demos.get_at(-1.0, &chosen);
  // The menu counts from 1 and the table from 0. A choice of 6 reads kBubblesDemos[5], Bubbly,
  // while 0 or 11 falls back to 1 and gives Basic, so the index stays within 0..9.
  if (chosen < 2 || chosen > 10) chosen = 1;
  const BubblesDemo& d = kBubblesDemos[chosen - 1];
  restart();
  // These six controls have no column in the table and get the same values whichever preset is
  // chosen. The fixed seed also replaces one the user may have set.
  seed.set(t, 831L);
  mono_var.set(t, 0.0);
  fade_mode.set(t, 3L);
  turbulence.set(t, 1);
  light.set(t, 1);
  shine.set(t, 45.0);
  preroll.set(t, (long)d.preroll);
  left.set(t, d.left_x, d.left_y);
  right.set(t, d.right_x, d.right_y);
  position_var.set(t, d.position_var);
  density.set(t, d.density);
  lifetime.set(t, d.lifetime);
  time_max_size.set(t, (long)d.time_max_size);
  use_birth_matte.set(t, d.use_birth_matte);
  initial_velocity.set(t, d.initial_velocity);
  velocity_var.set(t, d.velocity_var);
  velocity_dir.set(t, d.velocity_dir);
  growth_mode.set(t, (long)d.growth);
  bubble_size.set(t, d.size);
  bubble_size_var.set(t, d.size_var);
  colour_var.set(t, d.colour_var);
  bubble_colour.set(t, d.colour[0], d.colour[1], d.colour[2], 32640);
  gravity_on.set(t, d.gravity_on);
  // In the table K stands only where the matching switch is 0: gravity and its angle, friction,
  // the burst values with afterlife, and ref_intensity. A row that turns a switch on has to give
  // real numbers, or the effect runs with whatever the control last held.
  set_kept(t, gravity, d.gravity);
  set_kept(t, gravity_angle, d.gravity_angle);
  friction_on.set(t, d.friction_on);
  set_kept(t, friction, d.friction);
  swirl_density.set(t, d.swirl_density);
  swirl_amplitude.set(t, d.swirl_amplitude);
  swirl_ramp.set(t, d.swirl_ramp);
  bursts.set(t, d.bursts);
  set_kept(t, burst_probability, d.burst_probability);
  set_kept(t, burst_quantity, d.burst_quantity);
  set_kept(t, burst_extent, d.burst_extent);
  // afterlife is set as a whole number, and converting NaN to long is undefined, so the test must
  // come before the cast. set_kept can't be used because it takes a FloatControlQ7.
  if (!std::isnan(d.afterlife)) afterlife.set(t, (long)d.afterlife);
  // Only Swirly has -1 here; the other rows switch congregate on or off.
  if (d.congregate >= 0) congregate.set(t, d.congregate);
  light_source.set(t, d.source_x, d.source_y);
  light_target.set(t, d.target_x, d.target_y);
  light_z.set(t, d.light_z);
  glisten.set(t, d.glisten);
  light_spread.set(t, d.spread);
  light_intensity.set(t, d.intensity);
  min_bright.set(t, d.min_bright);
  highlight.set(t, d.highlight);
  light_colour.set(t, d.light_colour[0], d.light_colour[1], d.light_colour[2], 32640);
  reflections.set(t, d.reflections);
  set_kept(t, ref_intensity, d.ref_intensity);
}
