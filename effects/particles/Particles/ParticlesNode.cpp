// The node of Particles: its controls, the enable rules and the panel's
// requests.
#include "Particles.h"
#include "framework/enable_rules.h"

namespace {

using P = Particles;
using I = ParticlesInfo;

// Unchecked downcast: static_cast tests nothing at run time, so the caller must pass a PluginQ7
// that really is a Particles.
Particles* of(PluginQ7* e) { return static_cast<Particles*>(e); }

// The panel's reactions: a rule of the effect (or of its request base).
template <auto Rule>
constexpr ReactionFn rule = run_rule<Rule, Particles>;

// Builds the control table once per call: each entry binds a ParticlesInfo member to its label,
// defaults and panel place, and on_change names the Particles method to run when the control
// changes. The disabled() marks must agree with the defaults. For example, Wind starts unchecked,
// so its positions, spread and speed start disabled, and the default look leaves Streak Scale
// enabled but both Lump Rad controls disabled, as update_particle_enables does for kLookStreak.
std::vector<ControlSpec> particles_controls() {
  // The order must match enum Tutorial in ParticlesPresets.cpp, because load_tutorial_preset
  // switches on the entry's number: "Birth Velocity" is 1 and "Turbulence3" is 13. The two
  // literals join into one string, so the comma that ends the first keeps "Turbulence1" and
  // "Turbulence2" apart. Without it the two names would merge into one entry.
  const char* lists_tutorials =
      "Birth Velocity,Gravity,Friction,Turbulence,Wind1,Wind2,Bouncing,Suction1,Suction2,Suction3,Turbulence1,"
      "Turbulence2,Turbulence3";
  // The order must match the rows of kDemos, which load_demo_preset reads at entry - 1: "Smoke" is
  // entry 5 and takes kDemos[4]. A new name needs a row there and a higher upper bound in that
  // method's range test.
  const char* lists_demos = "Candy Floss,Fountain,Geyser,Simple Vapour,Smoke,Soft Smoke,Smoke+Wind,Tunnel";
  // The numbered copies of Kill, Restart and PreRoll run the same request methods, so it makes no
  // difference which copy is pressed. Those methods only set a request that a later frame carries
  // out. A copy added here also needs its own member in ParticlesInfo.
  return {
      option<&I::tutorials>("Tutorials: %s", lists_tutorials, 0, 3, 2).on_change(rule<&P::load_tutorial_preset>),
      option<&I::demos>("Demos: %s", lists_demos, 0, 3, 3).on_change(rule<&P::load_demo_preset>),
      button<&I::kill1>("Kill All Par", 0, 0).on_change(rule<&P::request_kill>).forward_never(),
      button<&I::kill2>("Kill All Par", 0, 7).on_change(rule<&P::request_kill>).forward_never(),
      button<&I::kill3>("Kill All Par", 0, 14).on_change(rule<&P::request_kill>).forward_never(),
      button<&I::kill4>("Kill All Par", 0, 21).on_change(rule<&P::request_kill>).forward_never(),
      button<&I::restart1>("Restart+PreR", 0, 1).on_change(rule<&P::request_restart>).forward_never(),
      button<&I::preroll_button1>("Do PreRoll", 0, 2).on_change(rule<&P::request_preroll>).forward_never(),
      button<&I::restart2>("Restart+PreR", 0, 8).on_change(rule<&P::request_restart>).forward_never(),
      button<&I::preroll_button2>("Do PreRoll", 0, 9).on_change(rule<&P::request_preroll>).forward_never(),
      button<&I::restart3>("Restart+PreR", 0, 15).on_change(rule<&P::request_restart>).forward_never(),
      button<&I::preroll_button3>("Do PreRoll", 0, 16).on_change(rule<&P::request_preroll>).forward_never(),
      button<&I::restart4>("Restart+PreR", 0, 22).on_change(rule<&P::request_restart>).forward_never(),
      button<&I::preroll_button4>("Do PreRoll", 0, 23).on_change(rule<&P::request_preroll>).forward_never(),
      numeric<&I::preroll>("PreRoll", 50, 1, 1000, 1, 0, 3),
      button<&I::advance>("Advance", 0, 4).forward_never(),
      numeric<&I::seed>("Seed", 127, 0, 999, 1, 2, 6),
      position<&I::position>("Position_X", "Position_Y", 0.5, 0.5, -5, 5, 0.001, 0, 5),
      numeric<&I::position_var>("Position Var", 0.1, 0.001, 2, 0.005, 1, 6),
      numeric<&I::lifetime>("Lifetime", 150, 1, 1000, 0.01, 1, 0),
      numeric<&I::lifetime_var>("Lifetime Var", 5, 0, 100, 0.01, 1, 1),
      checkbox<&I::use_birth_matte>("Use Birth Ma", false, 1, 2),
      numeric<&I::rate>("Particles pe", 100, 0, 10000, 0.01, 1, 3),
      numeric<&I::quantity_var>("Quantity Var", 10, 0, 1000, 0.01, 1, 4),
      checkbox<&I::scale_quantity>("Scale Quanti", true, 1, 5),
      numeric<&I::extinction>("Extinction", 150, 1, 1000, 0.01, 2, 0),
      numeric<&I::extinction_var>("Extinction V", 20, 0, 1000, 0.01, 2, 1),
      option<&I::motion>("Motion: %s", "Motion,Constant,Motion+Constant", 1, 1, 7)
          .on_change(rule<&P::update_motion_enables>),
      numeric<&I::initial_velocity>("Initial Velo", 1000, 0, 5000, 0.01, 1, 8),
      numeric<&I::velocity_scale>("Velocity Sca", 100, -5000, 5000, 0.01, 1, 9),
      numeric<&I::velocity_var>("Velocity Var", 100, 0, 100, 0.01, 1, 10),
      numeric<&I::velocity_dir>("Velocity Dir", 0, 0, 360, 1, 1, 11),
      numeric<&I::velocity_spread>("Velocity Dir", 100, 0, 100, 0.01, 1, 12),
      option<&I::look>("Particle: %s", "Point,Soft Point,Streak,Lump,Star,Image", 2, 1, 26)
          .on_change(rule<&P::update_particle_enables>),
      numeric<&I::lump_radius>("Lump Rad", 30, 1, 40, 0.01, 2, 21).disabled(),
      numeric<&I::lump_radius_var>("Lump RadVar", 0, 0, 100, 0.01, 2, 22).disabled(),
      numeric<&I::streak_scale>("Streak Scale", 100, 0.1, 1000, 0.01, 1, 27),
      numeric<&I::init_density>("Init Dens", 100, 0, 100, 0.01, 0, 24),
      numeric<&I::condensation>("Condensation", 100, 0, 100, 0.01, 0, 25),
      numeric<&I::colour_var>("ColourVar", 0, 0, 100, 0.01, 0, 26),
      numeric<&I::mono_var>("MonoVar", 0, 0, 100, 0.01, 0, 27),
      colour<&I::initial_colour>("Initial Colo", 1, 1, 1, 1, 1, 21),
      option<&I::fade>("Fade: %s", "Col+Dens,Colour,Density", 0, 1, 25),
      checkbox<&I::use_image_colour>("Use Image Co", false, 2, 25).on_change(rule<&P::update_image_colour_enables>),
      option<&I::image_mode>("Image: %s", "Stamp,Punch Front&Back,Punch Back", 0, 2, 26).disabled(),
      button<&I::reacquire>("Reacquire", 2, 27).on_change(rule<&P::request_reacquire>).forward_never().disabled(),
      checkbox<&I::gravity_on>("Gravity", true, 1, 16).on_change(rule<&P::update_gravity_enables>),
      numeric<&I::gravity>("Gravity", 0.2, 0, 10, 0.001, 1, 17),
      numeric<&I::gravity_angle>("Grav Angle", 270, 0, 359, 1, 1, 18),
      checkbox<&I::friction_on>("Friction", true, 1, 14).on_change(rule<&P::update_friction_enables>),
      numeric<&I::friction>("Friction", 0.05, 0, 1, 0.001, 1, 15),
      checkbox<&I::swirl_on>("Turbulence", true, 0, 17).on_change(rule<&P::update_swirl_enables>),
      numeric<&I::swirl_density>("SwirlDens", 60, 0, 100, 0.01, 0, 18),
      numeric<&I::swirl_amplitude>("SwirlAmp", 1, 0, 100, 0.01, 0, 19),
      numeric<&I::swirl_ramp>("SwlMaxTim", 0, 0, 1000, 0.01, 0, 20),
      checkbox<&I::wind_on>("Wind", false, 2, 14).on_change(rule<&P::update_wind_enables>),
      position<&I::wind>("Wind_X", "Wind_Y", 0.2, 0.4, -2.5, 3.5, 0.001, 2, 15).disabled(),
      position<&I::wind_target>("Wind Target_X", "Wind Target_Y", 0.8, 0.4, -2.5, 3.5, 0.001, 2, 17).disabled(),
      checkbox<&I::multi_direction>("Multi Direct", false, 1, 20)
          .on_change(rule<&P::update_multi_direction_enables>)
          .disabled(),
      numeric<&I::wind_spread>("Wind Spread", 10, 0, 180, 1, 2, 19).disabled().restores_any_angle(),
      numeric<&I::wind_speed>("Wind Speed", 5, 0, 180, 0.01, 2, 20).disabled(),
      checkbox<&I::use_bounce>("Use Bounce R", false, 3, 9).on_change(rule<&P::update_bounce_enables>),
      numeric<&I::rebound>("Bounce Rebou", 10, -200, 200, 0.01, 3, 10).disabled(),
      checkbox<&I::sink_on>("Sink", false, 1, 13).on_change(rule<&P::update_sink_enables>),
      position<&I::sink>("Sink_X", "Sink_Y", 0.8, 0.8, -5, 5, 0.001, 2, 7).disabled(),
      numeric<&I::sink_radius>("Sink Radius", 0.1, 0, 2, 0.01, 2, 9).disabled(),
      numeric<&I::sink_strength>("Sink Strengt", 5, -50, 50, 0.01, 2, 10).disabled(),
      numeric<&I::strength_ratio>("Strength Rat", 1, 0.01, 100, 0.01, 2, 11).disabled(),
      numeric<&I::hole_radius>("Hole Radius", 0.01, 0, 1, 0.005, 2, 12).disabled(),
      numeric<&I::sink_swirl>("Sink Swirl", 3, -10, 10, 0.01, 2, 13).disabled(),
      checkbox<&I::use_turbulence>("Use Turbulen", false, 0, 10).on_change(rule<&P::update_turbulence_image_enables>),
      option<&I::turbulence_mode>("Turbulence: %s", "Attraction,Direction,Accumulation", 0, 0, 11)
          .on_change(rule<&P::update_turbulence_list_enables>)
          .disabled(),
      numeric<&I::direction_magnitude>("Dir Magnitud", 10, -500, 500, 0.01, 0, 12).disabled(),
      numeric<&I::flow_magnitude>("Flow Magnitu", 10, -500, 500, 0.01, 0, 13).disabled(),
      numeric<&I::flow_scale>("Flow Scale S", 100, 10, 500, 0.01, 3, 16),
      label("Particles", 4, 0),
      label("Motion", 4, 7),
      label("Forces", 4, 14),
      label("Look", 4, 21),
  };
}

// Handed to the registration below and matches its hook signature; the node argument is not
// needed, since the handles bind to members of the effect itself.
void bind_handles(NodeQ7*, PluginQ7* effect) { of(effect)->bind_overlay(); }

}  // namespace

// ---------------------------------------------------------------- rules

namespace {
}  // namespace

// Enables only the controls the chosen look uses. With Star, for instance, the lump radius pair is
// enabled while Streak Scale, the image mode and Reacquire are disabled. The method sets every
// control it governs on each call, so going from one look to another leaves no stale state behind.
void Particles::update_particle_enables() {
  const int l = index_at(look);
  // Point, soft point and streak share one answer here: the lump radius applies to the other three
  // looks, Lump, Star and Image.
  const bool small = l == kLookPoint || l == kLookSoftPoint || l == kLookStreak;
  lump_radius.set_disabled(small);
  lump_radius_var.set_disabled(small);
  streak_scale.set_disabled(l != kLookStreak);
  colour_var.set_disabled(l == kLookImage);
  initial_colour.set_disabled(l == kLookImage);
  use_image_colour.set_disabled(l == kLookImage);
  image_mode.set_disabled(l != kLookImage);
  reacquire.set_disabled(l != kLookImage);
}

// The checkbox governs the whole group, but the direction magnitude also needs the Direction mode.
// With the box on and Attraction chosen, the mode list and flow magnitude are enabled and the
// direction magnitude stays disabled.
void Particles::update_turbulence_image_enables() {
  const bool on = on_at(use_turbulence);
  turbulence_mode.set_disabled(!on);
  flow_magnitude.set_disabled(!on);
  direction_magnitude.set_disabled(!(on && turbulence_mode.value == kTurbulenceDirection));
}

// When input A supplies the birth colours, the base colour and both variations are disabled
// together. The initial density is not part of this group and stays enabled.
void Particles::update_image_colour_enables() {
  const bool on = on_at(use_image_colour);
  initial_colour.set_disabled(on);
  mono_var.set_disabled(on);
  colour_var.set_disabled(on);
}

// Looks at the mode alone and not at the Use Turbulence checkbox, which
// update_turbulence_image_enables adds when it runs after this one.
void Particles::update_turbulence_list_enables() {
  direction_magnitude.set_disabled(index_at(turbulence_mode) != kTurbulenceDirection);
}

// Only pure emitter motion does without an initial velocity; Constant and Motion+Constant both
// keep it enabled.
void Particles::update_motion_enables() { initial_velocity.set_disabled(index_at(motion) == kMotionEmitter); }

void Particles::update_bounce_enables() { rebound.set_disabled(!on_at(use_bounce)); }

// Sink starts unchecked, so these six controls carry disabled() in particles_controls. A control
// added to the group belongs in both places.
void Particles::update_sink_enables() {
  enable_while_checked(sink_on, {&sink, &sink_radius, &sink_strength, &strength_ratio, &hole_radius, &sink_swirl});
}

void Particles::update_gravity_enables() { enable_while_checked(gravity_on, {&gravity, &gravity_angle}); }

void Particles::update_friction_enables() { enable_while_checked(friction_on, {&friction}); }

// The panel labels this checkbox "Turbulence", but it governs the swirl noise. The turbulence
// image has its own checkbox, use_turbulence, and its own rules.
void Particles::update_swirl_enables() {
  enable_while_checked(swirl_on, {&swirl_density, &swirl_amplitude, &swirl_ramp});
}

// Wind in many directions has no cone, so the spread is disabled; draw() then shows an ellipse in
// place of the wedge. This rule ignores wind_on, which update_wind_enables takes into account.
void Particles::update_multi_direction_enables() { wind_spread.set_disabled(on_at(multi_direction)); }

void Particles::update_wind_enables() {
  const bool on = on_at(wind_on);
  wind.set_disabled(!on);
  wind_target.set_disabled(!on);
  multi_direction.set_disabled(!on);
  wind_speed.set_disabled(!on);
  // The spread needs two conditions: wind on and a single direction. With wind on and Multi Direct
  // checked, the other wind controls are enabled and this one is not.
  wind_spread.set_disabled(!(on && !multi_direction.value));
}

// Runs the enable rules again for the current frame, so that control states follow values that
// changed without a click, such as those of a preset. Some rules write the same control, and there
// the later call decides.
void Particles::prepare_frame() {
  // Must come before update_wind_enables. Both set wind_spread, but only the second considers
  // wind_on; in the reverse order, an unchecked Multi Direct would enable the spread while the
  // wind is off.
  update_multi_direction_enables();
  update_wind_enables();
  update_gravity_enables();
  update_friction_enables();
  update_swirl_enables();
  update_sink_enables();
  // Must come before update_turbulence_image_enables, which sets direction_magnitude again with
  // the checkbox included. Reversed, the Direction mode would enable it even with the turbulence
  // image off.
  update_turbulence_list_enables();
  update_turbulence_image_enables();
  update_bounce_enables();
  update_particle_enables();
  update_motion_enables();
  update_image_colour_enables();
}

// Ties the class to its control builder and handle hook. Both functions have internal linkage, so
// the registration has to stay in this file, below them.
ZEPHRONS_EFFECT(Particles, ParticlesInfo, "b36a5eea-dc43-47f6-b8ee-47a27bbc51b0", 4, particles_controls,
                bind_handles)
