// The Tutorials and Demos presets of Particles: runs of control
// assignments. Choosing one asks the next frame to empty the population.
#include <cmath>

#include "Particles.h"

namespace {

// Counts from 1 because list entries do. The order must match lists_tutorials in
// ParticlesNode.cpp; inserting a name in only one of the two makes later entries load the wrong
// preset.
enum Tutorial {
  kBirthVelocity = 1,
  kGravity,
  kFriction,
  kTurbulence,
  kWind1,
  kWind2,
  kBouncing,
  kSuction1,
  kSuction2,
  kSuction3,
  kTurbulence1,
  kTurbulence2,
  kTurbulence3
};

// NaN compares unequal to everything, itself included, so a test such as v == kKeep would never be
// true. Use given() instead.
constexpr double kKeep = NAN;  // a demo leaves the control alone

// The rows of kDemos fill this struct by position, so a field inserted in the middle shifts the
// meaning of the numbers after it. Only fields that load_demo_preset writes through number(), or
// inside its wind and sink groups, may hold kKeep. The others, such as velocity_scale or
// init_density, are written directly and need a real value in every row.
struct Demo {
  double position_x, position_y, position_var, lifetime, lifetime_var, rate, extinction, extinction_var;
  int motion;
  double initial_velocity, velocity_scale, velocity_var, direction, spread;
  int look;
  double streak_scale, lump_radius, lump_radius_var, init_density, condensation, colour_var, mono_var;
  int colour[4];
  bool gravity_on;
  double gravity, gravity_angle;
  bool friction_on;
  double friction;
  bool swirl_on;
  double swirl_density, swirl_amplitude, swirl_ramp;
  bool wind_on;
  double wind_x, wind_y, target_x, target_y;
  bool multi_direction;
  double wind_spread, wind_speed;
  bool sink_on;
  double sink_x, sink_y, sink_radius, sink_strength, hole_radius, sink_swirl, strength_ratio;
};

// Rows copy this channel by channel because an array member cannot be initialised from another
// array.
constexpr int kBlue[4] = {24448, 30336, 32640, 32640};
const double K = kKeep;

// clang-format off
const Demo kDemos[8] = {
  // Candy Floss
  {0.814, 0.472, 0.047, 200, 10, 200, 200, 10, kMotionConstant, 200, 100, 100, 0, 100, kLookStreak, 200, K, K, 100, 10, 35, 25,
   {32767, 32767, 32767, 32767}, false, K, K, true, 0.033, false, K, K, K, false, K, K, K, K, false, K, K,
   true, 0.5, 0.5, 1.14, 4, 0.005, 0.74, 1},
  // Fountain
  {0.5, 0.15, 0.003, 130, 10, 200, 130, 10, kMotionConstant, 800, 140, 0.91, 90, 2, kLookStreak, 200, K, K, 100, 10, 0, 0,
   {kBlue[0], kBlue[1], kBlue[2], kBlue[3]}, true, 0.2, 270, true, 0.005, true, 80, 0.49, 5, false, K, K, K, K, false, K, K,
   false, K, K, K, K, K, K, K},
  // Geyser
  {0.5, 0.15, 0.003, 130, 10, 200, 130, 10, kMotionConstant, 2000, 1000, 0.91, 90, 2, kLookStreak, 100, K, K, 100, 28, 0, 8,
   {kBlue[0], kBlue[1], kBlue[2], kBlue[3]}, true, 5, 270, true, 0.3, true, 80, 12, 65, false, K, K, K, K, false, K, K,
   false, K, K, K, K, K, K, K},
  // Simple Vapour
  {0.033, 0.962, 0.005, 400, 10, 200, 400, 30, kMotionEmitter, K, 0.83, 0, 90, 100, kLookLump, K, 4, 100, 4, 0, 0, 0,
   {32640, 32640, 32640, 32640}, false, K, K, false, K, true, 90, 0.1, 1000, false, K, K, K, K, false, K, K,
   false, K, K, K, K, K, K, K},
  // Smoke
  {0.5, 0.14, 0.001, 500, 10, 500, 500, 10, kMotionConstant, 200, 100, 30, 90, 1.32, kLookPoint, K, K, K, 50, 0, 0, 7,
   {kBlue[0], kBlue[1], kBlue[2], kBlue[3]}, false, K, K, true, 0.005, true, 12, 2, 65, false, K, K, K, K, false, K, K,
   false, K, K, K, K, K, K, K},
  // Soft Smoke
  {0.5, 0.14, 0.006, 300, 10, 20, 300, 10, kMotionConstant, 200, 100, 30, 90, 1.32, kLookLump, K, 9, 100, 20, 0, 0, 0,
   {kBlue[0], kBlue[1], kBlue[2], kBlue[3]}, true, 0.08, 90, true, 0.032, true, 6.5, 1.9, 252, false, K, K, K, K, false, K, K,
   false, K, K, K, K, K, K, K},
  // Smoke+Wind
  {0.768, 0.149, 0.003, 200, 10, 20, 200, 10, kMotionConstant, 400, 100, 30, 90, 1.32, kLookLump, K, 9, 100, 20, 0, 0, 0,
   {kBlue[0], kBlue[1], kBlue[2], kBlue[3]}, false, K, K, true, 0.093, true, 11.63, 5.37, 50,
   true, 0.936, 0.087, 0.507, 0.582, false, 58, 5, false, K, K, K, K, K, K, K},
  // Tunnel
  {0.5, 0.5, 0.02, 1000, 10, 60, 1000, 30, kMotionConstant, 50, 100, 100, 0, 100, kLookStreak, 200, K, K, 100, 40, 0, 0,
   {32640, 32640, 32640, 32640}, false, K, K, false, K, false, K, K, K, false, K, K, K, K, false, K, K,
   true, 0.5, 0.5, 0.888, -10.56, 0, 4.82, 3},
};
// clang-format on

bool given(double v) { return !std::isnan(v); }

}  // namespace

// Writes a common base first and then lets the chosen case change parts of it, so each case lists
// only its differences. Choosing one tutorial after another therefore does not carry over the
// forces switched on by the first. An entry without a case of its own gets the plain base.
void Particles::load_tutorial_preset(double time) {
  int entry = 1;
  tutorials.get_at(time, &entry);
  // Only sets a flag, which the next frame acts on, so particles born under the old settings do
  // not live on under the new ones. Unlike request_restart, it asks for no preroll.
  request_kill();
  const double t = time;
  auto gravity_preset = [&] {
    gravity_on.set(t, 1);
    gravity.set(t, 0.8);
    gravity_angle.set(t, 270);
  };
  auto swirl = [&](double d, double a, double r) {
    swirl_on.set(t, 1);
    swirl_density.set(t, d);
    swirl_amplitude.set(t, a);
    swirl_ramp.set(t, r);
  };
  auto friction_preset = [&](double f) {
    friction_on.set(t, 1);
    friction.set(t, f);
  };
  // The ratio comes before the hole radius here, whereas a Demo row puts it last. In Suction1,
  // sink_preset(0.5, 0.3, 0.4, 5, 0.5, 0.1, 0.85) means strength 5, ratio 0.5, hole 0.1 and swirl
  // 0.85.
  auto sink_preset = [&](double x, double y, double radius, double strength, double ratio, double hole, double sw) {
    sink_on.set(t, 1);
    sink.set(t, x, y);
    sink_radius.set(t, radius);
    sink_strength.set(t, strength);
    strength_ratio.set(t, ratio);
    hole_radius.set(t, hole);
    sink_swirl.set(t, sw);
  };
  // Sends every particle off at one speed in one direction, with no variation or spread. The last
  // argument sets both lifetime and extinction, so 800 in Suction3 gives 800 for each; their
  // variations stay at the base's 10.
  auto velocities = [&](double v, double dir, double life) {
    initial_velocity.set(t, v);
    velocity_scale.set(t, 100);
    velocity_var.set(t, 0);
    velocity_dir.set(t, dir);
    velocity_spread.set(t, 0);
    lifetime.set(t, life);
    extinction.set(t, life);
  };
  // Leaves use_turbulence alone, so the turbulence image has to be switched off separately, as the
  // base does right after its own call.
  auto forces_off = [&] {
    gravity_on.set(t, 0);
    friction_on.set(t, 0);
    swirl_on.set(t, 0);
    wind_on.set(t, 0);
    use_bounce.set(t, 0);
    sink_on.set(t, 0);
  };

  seed.set(t, 99);
  position.set(t, 0.5, 0.9);
  position_var.set(t, 0.1);
  lifetime.set(t, 200);
  lifetime_var.set(t, 10);
  use_birth_matte.set(t, 0);
  rate.set(t, 50);
  quantity_var.set(t, 10);
  scale_quantity.set(t, 1);
  extinction.set(t, 200);
  extinction_var.set(t, 10);
  motion.set(t, kMotionConstant);
  initial_velocity.set(t, 500);
  velocity_scale.set(t, 100);
  velocity_var.set(t, 0);
  velocity_dir.set(t, 0);
  velocity_spread.set(t, 0);
  look.set(t, kLookStreak);
  streak_scale.set(t, 200);
  init_density.set(t, 100);
  condensation.set(t, 100);
  colour_var.set(t, 0);
  mono_var.set(t, 0);
  fade.set(t, kFadeColourDensity);
  initial_colour.set(t, 32767, 32767, 32767, 32767);
  use_image_colour.set(t, 0);
  // Must precede the switch, because the cases only turn on the forces they need and rely on the
  // rest being off.
  forces_off();
  use_turbulence.set(t, 0);

  switch (entry) {
    case kGravity:
      gravity_preset();
      swirl_on.set(t, 0);
      break;
    case kFriction:
      gravity_preset();
      swirl_on.set(t, 0);
      friction_preset(0.1);
      break;
    case kTurbulence:
      gravity_preset();
      swirl(12, 3, 25);
      friction_preset(0.1);
      break;
    case kWind1:
    // Both wind entries repeat the gravity, swirl and friction of the Turbulence entry, so the
    // wind is all that sets them apart from it.
    case kWind2:
      gravity_preset();
      swirl(12, 3, 25);
      friction_preset(0.1);
      wind_on.set(t, 1);
      if (entry == kWind1) {
        multi_direction.set(t, 0);
        // Blows level to the right, from just outside the left edge (x = -0.1) to the middle of
        // the frame (x = 0.5) at the same height.
        wind.set(t, -0.1, 0.6);
        wind_target.set(t, 0.5, 0.6);
      } else {
        multi_direction.set(t, 1);
        wind.set(t, 0.5, 0.6);
        wind_target.set(t, 0.45, 0.4);
      }
      wind_speed.set(t, 12);
      wind_spread.set(t, 33);
      break;
    case kBouncing:
      // Births start left of the frame, and the wind from (-0.4, 0.6) to (0.2, 0.4) carries the
      // particles in. Bouncing relies on the matte of input C.
      position.set(t, -0.1, 0.9);
      position_var.set(t, 0.1);
      gravity_on.set(t, 1);
      gravity.set(t, 0.8);
      swirl_on.set(t, 0);
      friction_on.set(t, 0);
      wind_on.set(t, 1);
      multi_direction.set(t, 0);
      wind.set(t, -0.4, 0.6);
      wind_target.set(t, 0.2, 0.4);
      wind_speed.set(t, 6);
      wind_spread.set(t, 68);
      use_bounce.set(t, 1);
      rebound.set(t, 60);
      break;
    case kSuction1:
      gravity_preset();
      swirl(37, 3.8, 5);
      friction_preset(0.12);
      wind_on.set(t, 0);
      sink_preset(0.5, 0.3, 0.4, 5, 0.5, 0.1, 0.85);
      break;
    case kSuction2:
      // Replaces the base's lifetime of 200 with 500, giving particles longer under the sink's
      // pull.
      velocities(500, 0, 500);
      gravity_preset();
      swirl(88, 8.8, 26);
      friction_preset(0.12);
      wind_on.set(t, 0);
      sink_preset(0.5, 0.3, 0.587, 2.57, 0.01, 0.1, 1.49);
      break;
    case kSuction3:
      // Starts from a small area near one side of the frame, without gravity, so that the sink in
      // the centre shapes the paths.
      position.set(t, 0.103, 0.738);
      position_var.set(t, 0.032);
      velocities(800, 15, 800);
      gravity_on.set(t, 0);
      swirl(88, 0.88, 26);
      friction_preset(0.014);
      wind_on.set(t, 0);
      sink_preset(0.5, 0.5, 0.753, 0.49, 1.18, 0.075, 0.59);
      break;
    case kTurbulence1:
    case kTurbulence2:
    case kTurbulence3:
      position.set(t, 0.5, 0.5);
      // Spreads births widely around the centre, and the rate goes from the base's 50 to 2000, so
      // that the turbulence image acts on particles over much of the frame.
      position_var.set(t, 0.75);
      rate.set(t, 2000);
      initial_velocity.set(t, entry == kTurbulence3 ? 200 : 100);
      // Ends in the same state as forces_off() except for gravity, which stays on at 0.5 for the
      // Accumulation mode.
      if (entry == kTurbulence3) {
        gravity_on.set(t, 1);
        gravity.set(t, 0.5);
        gravity_angle.set(t, 270);
        friction_on.set(t, 0);
        swirl_on.set(t, 0);
        wind_on.set(t, 0);
        use_bounce.set(t, 0);
        sink_on.set(t, 0);
      } else {
        forces_off();
      }
      use_turbulence.set(t, 1);
      if (entry == kTurbulence1) {
        turbulence_mode.set(t, kTurbulenceAttraction);
        flow_magnitude.set(t, 200);
      } else if (entry == kTurbulence2) {
        turbulence_mode.set(t, kTurbulenceDirection);
        // Set for the Direction mode only; the other two modes leave this control disabled and its
        // value untouched.
        direction_magnitude.set(t, 100);
        flow_magnitude.set(t, 50);
      } else {
        turbulence_mode.set(t, kTurbulenceAccumulation);
        flow_magnitude.set(t, 100);
      }
      break;
    default: break;  // "Birth Velocity": the base alone
  }
}

// Copies one row of kDemos into the controls. Values marked kKeep are skipped, so part of the
// result depends on what the panel held before: the Smoke row, for example, leaves the streak
// scale and both lump radii as they were.
void Particles::load_demo_preset(double time) {
  int entry = 1;
  demos.get_at(time, &entry);
  // Guards the table index. It comes before request_kill(), so an entry outside 1 to 8 changes no
  // control and keeps the population.
  if (entry < 1 || entry > 8) return;
  request_kill();
  const Demo& d = kDemos[entry - 1];
  const double t = time;
  // Serves single float controls only. Positions, colours and checkboxes have other setters and
  // are written directly or in the groups below.
  auto number = [&](FloatControlQ7& c, double v) {
    if (given(v)) c.set(t, v);
  };
  seed.set(t, 99);
  position.set(t, d.position_x, d.position_y);
  position_var.set(t, d.position_var);
  lifetime.set(t, d.lifetime);
  lifetime_var.set(t, d.lifetime_var);
  use_birth_matte.set(t, 0);
  rate.set(t, d.rate);
  quantity_var.set(t, 10);
  scale_quantity.set(t, 1);
  extinction.set(t, d.extinction);
  extinction_var.set(t, d.extinction_var);
  motion.set(t, d.motion);
  number(initial_velocity, d.initial_velocity);
  velocity_scale.set(t, d.velocity_scale);
  velocity_var.set(t, d.velocity_var);
  velocity_dir.set(t, d.direction);
  velocity_spread.set(t, d.spread);
  look.set(t, d.look);
  number(streak_scale, d.streak_scale);
  number(lump_radius, d.lump_radius);
  number(lump_radius_var, d.lump_radius_var);
  init_density.set(t, d.init_density);
  condensation.set(t, d.condensation);
  colour_var.set(t, d.colour_var);
  mono_var.set(t, d.mono_var);
  // Fade, quantity variation and the seed are the same for all demos and so have no field in Demo.
  fade.set(t, kFadeDensity);
  initial_colour.set(t, d.colour[0], d.colour[1], d.colour[2], d.colour[3]);
  use_image_colour.set(t, 0);
  gravity_on.set(t, d.gravity_on);
  // A row with gravity off may leave strength and angle at kKeep, which preserves the panel's
  // values for when gravity is switched on again.
  number(gravity, d.gravity);
  number(gravity_angle, d.gravity_angle);
  friction_on.set(t, d.friction_on);
  number(friction, d.friction);
  swirl_on.set(t, d.swirl_on);
  number(swirl_density, d.swirl_density);
  number(swirl_amplitude, d.swirl_amplitude);
  number(swirl_ramp, d.swirl_ramp);
  wind_on.set(t, d.wind_on);
  // wind_x alone decides for the whole group, so a row must give all the wind values or none.
  // Smoke+Wind is the only row that gives them; in the others the multi_direction field is not
  // applied either.
  if (given(d.wind_x)) {
    wind.set(t, d.wind_x, d.wind_y);
    wind_target.set(t, d.target_x, d.target_y);
    multi_direction.set(t, d.multi_direction);
    wind_spread.set(t, d.wind_spread);
    wind_speed.set(t, d.wind_speed);
  }
  use_bounce.set(t, 0);
  sink_on.set(t, d.sink_on);
  // Works like the wind group, with sink_x as the test. Candy Floss and Tunnel fill it. In the
  // row, hole radius, swirl and ratio follow the strength, so Tunnel's -10.56, 0, 4.82, 3 means
  // strength -10.56, hole 0, swirl 4.82 and ratio 3.
  if (given(d.sink_x)) {
    sink.set(t, d.sink_x, d.sink_y);
    sink_radius.set(t, d.sink_radius);
    sink_strength.set(t, d.sink_strength);
    hole_radius.set(t, d.hole_radius);
    sink_swirl.set(t, d.sink_swirl);
    strength_ratio.set(t, d.strength_ratio);
  }
  // No demo uses the turbulence image, so it is switched off in case a Turbulence tutorial was
  // loaded before.
  use_turbulence.set(t, 0);
}
