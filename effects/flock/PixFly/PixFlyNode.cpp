// The node of PixFly: its controls, the enable rules, the panel's requests
// and the demos.
#include <cmath>

#include "PixFly.h"
#include "framework/enable_rules.h"
#include "effects/simulation/wind_enables.h"

namespace {

using P = PixFly;
using I = PixFlyInfo;

// The framework passes the base class and the cast is unchecked, so the argument must be the
// PluginQ7 part of a PixFly.
PixFly* of(PluginQ7* e) { return static_cast<PixFly*>(e); }

// The panel's reactions: a rule of the effect (or of its request base).
template <auto Rule>
constexpr ReactionFn rule = run_rule<Rule, PixFly>;

// The entries that start disabled match what the enable rules below give for the default switches:
// Use Time Mat, Wind and Sink start off, so their dependants start disabled, while Gravity,
// Friction and Turbulence start on with theirs enabled. If a switch's default changes, the flags
// of its dependants must change with it. The buttons and the demo list call request methods rather
// than the simulation.
std::vector<ControlSpec> pixfly_controls() {
  return {
      option<&I::demos>("Demos: %s", "Basic,Wind,Swirl,Wind+Swirl,Suction,Time Matte,Reveal", 0, 3, 2)
          .on_change(rule<&PixFly::load_demo>),
      button<&I::restart1>("Restart Sand", 0, 0).on_change(rule<&P::restart>).forward_never(),
      button<&I::restart2>("Restart Sand", 0, 7).on_change(rule<&P::restart>).forward_never(),
      button<&I::restart3>("Restart Sand", 0, 14).on_change(rule<&P::restart>).forward_never(),
      button<&I::restart4>("Restart Sand", 0, 14).on_change(rule<&P::restart>).forward_never().disabled(),
      button<&I::restart_preroll1>("Restart+PreR", 0, 1).on_change(rule<&P::restart_preroll>).forward_never(),
      button<&I::restart_preroll2>("Restart+PreR", 0, 8).on_change(rule<&P::restart_preroll>).forward_never(),
      button<&I::restart_preroll3>("Restart+PreR", 0, 15).on_change(rule<&P::restart_preroll>).forward_never(),
      button<&I::restart_preroll4>("Restart+PreR", 0, 14)
          .on_change(rule<&P::restart_preroll>)
          .forward_never()
          .disabled(),
      button<&I::preroll_button1>("Do PreRoll", 0, 2).on_change(rule<&P::request_preroll>).forward_never(),
      button<&I::preroll_button2>("Do PreRoll", 0, 9).on_change(rule<&P::request_preroll>).forward_never(),
      button<&I::preroll_button3>("Do PreRoll", 0, 16).on_change(rule<&P::request_preroll>).forward_never(),
      button<&I::preroll_button4>("Do PreRoll", 0, 14).on_change(rule<&P::request_preroll>).forward_never().disabled(),
      numeric<&I::preroll>("PreRoll", 5, 1, 1000, 1, 0, 3),
      option<&I::back_image>("Back Image: %s", "On Black,Reveal", 0, 0, 4),
      numeric<&I::velocity_jitter>("Vel Jitter", 40, 0, 100, 0.01, 0, 5),
      checkbox<&I::use_time_matte>("Use Time Mat", false, 1, 0).on_change(rule<&P::update_time_matte_enables>),
      checkbox<&I::tm_invert>("TM Invert", false, 1, 1).disabled(),
      numeric<&I::tm_jitter>("TM Jitter", 1, 0, 100, 0.01, 1, 2).disabled(),
      checkbox<&I::tm_fixed>("TM Fixed", false, 1, 3).on_change(rule<&P::update_tm_fixed_enables>).disabled(),
      numeric<&I::tm_fixed_from>("TM Fixed Fro", 90, 0, 100, 0.01, 1, 4).disabled(),
      checkbox<&I::tm_range_stretch>("TM RangeStre", false, 1, 5).disabled(),
      numeric<&I::tm_full_range>("TMFullRangeF", 25, 1, 1000, 0.01, 1, 6).disabled(),
      option<&I::look>("Particle: %s", "Pixel,Smear,Single,Evap", 0, 2, 0).on_change(rule<&P::update_look_enables>),
      numeric<&I::smear_fade>("Smear Fade", 100, 0, 100, 0.01, 2, 1).disabled(),
      numeric<&I::evap_after>("Evap After", 25, 1, 1000, 0.01, 2, 2).disabled(),
      checkbox<&I::turbulence>("Turbulence", true, 0, 10).on_change(rule<&P::update_turbulence_enables>),
      numeric<&I::swirl_density>("Swirl Dens", 60, 0, 100, 0.01, 0, 11),
      numeric<&I::swirl_amplitude>("Swirl Amp", 1, 0, 100, 0.01, 0, 12),
      numeric<&I::swirl_ramp>("SwlMaxTim", 0, 0, 1000, 0.01, 0, 13),
      checkbox<&I::gravity_on>("Gravity", true, 1, 9).on_change(rule<&P::update_gravity_enables>),
      numeric<&I::gravity>("Gravity", 1, 0, 10, 0.001, 1, 10),
      numeric<&I::gravity_angle>("GravAngle", 270, 0, 359, 1, 1, 11),
      checkbox<&I::wind_on>("Wind", false, 2, 7).on_change(rule<&P::update_wind_group_enables>),
      position<&I::wind_source>("Wind Source_X", "Wind Source_Y", 0.25, 0.5, -5, 5, 0.001, 2, 8).disabled(),
      position<&I::wind_target>("Wind Target_X", "Wind Target_Y", 0.8, 0.8, -5, 5, 0.001, 2, 10).disabled(),
      checkbox<&I::multi_direction>("Multi Direct", false, 1, 13)
          .on_change(rule<&P::update_multi_direct_enables>)
          .disabled(),
      numeric<&I::wind_spread>("Wind Spread", 40, 0, 180, 1, 2, 12).disabled().restores_any_angle(),
      numeric<&I::wind_speed>("Wind Speed", 5, 0, 180, 0.01, 2, 13).disabled(),
      checkbox<&I::sink_on>("Sink", false, 1, 14).on_change(rule<&P::update_sink_enables>),
      position<&I::suction>("Suction_X", "Suction_Y", 0.5, 0.5, -5, 5, 0.001, 2, 14).disabled(),
      numeric<&I::sink_radius>("Sink Radius", 0.2, 0.001, 5, 0.01, 2, 16).disabled(),
      numeric<&I::sink_strength>("Sink Strengt", 2, -180, 180, 0.01, 2, 17).disabled(),
      numeric<&I::strength_ratio>("Strength Rat", 1, 0.01, 100, 0.01, 2, 18).disabled(),
      numeric<&I::hole_radius>("Hole Radius", 0.01, 0, 1, 0.01, 2, 19).disabled(),
      numeric<&I::sink_swirl>("Sink Swirl", 3, -100, 100, 0.01, 2, 20).disabled(),
      checkbox<&I::friction_on>("Friction", true, 1, 7).on_change(rule<&P::update_friction_enables>),
      numeric<&I::friction>("Friction", 0.1, 0, 1, 0.001, 1, 8),
      label("Pixfly", 4, 0),
      label("Forces", 4, 7),
      label("Suction", 4, 14),
  };
}

void bind_handles(NodeQ7*, PluginQ7* effect) { of(effect)->bind_overlay(); }

}  // namespace

// ---------------------------------------------------------------- rules

void PixFly::update_look_enables() {
  // The index counts from 1 like PixFlyLook: 2 (Smear) frees the smear fade, 4 (Evap) frees the
  // evaporation time, and 1 and 3 leave both disabled.
  const int l = index_at(look);
  smear_fade.set_disabled(l != kPixLookSmear);
  evap_after.set_disabled(l != kPixLookEvap);
}

void PixFly::update_time_matte_enables() {
  const bool on = on_at(use_time_matte);
  // The controls have different types, so each address is cast to the common base; a braced list
  // in a loop needs one element type.
  for (ControlQ7* c : {(ControlQ7*)&tm_invert, (ControlQ7*)&tm_jitter, (ControlQ7*)&tm_full_range,
                       (ControlQ7*)&tm_range_stretch, (ControlQ7*)&tm_fixed})
    c->set_disabled(!on);
  // This control depends on two switches and so stays out of the loop: with the matte on but TM
  // Fixed off it remains disabled. update_tm_fixed_enables applies the same condition, so either
  // rule may run last.
  tm_fixed_from.set_disabled(!(on && on_at(tm_fixed)));
}

// "TM Fixed Fro" is available only while both switches are on.
void PixFly::update_tm_fixed_enables() { enable_if_both_checked(tm_fixed, use_time_matte, tm_fixed_from); }

void PixFly::update_wind_group_enables() {
  update_wind_enables(wind_on, wind_source, wind_target, multi_direction, wind_spread, wind_speed);
}

// Looks at multi_direction alone and ignores wind_on. In prepare_frame the wind group rule, which
// is also given wind_spread, runs after this one and has the last word; keep that order.
void PixFly::update_multi_direct_enables() { wind_spread.set_disabled(on_at(multi_direction)); }

void PixFly::update_gravity_enables() { enable_while_checked(gravity_on, {&gravity, &gravity_angle}); }

void PixFly::update_friction_enables() { enable_while_checked(friction_on, {&friction}); }

void PixFly::update_turbulence_enables() {
  enable_while_checked(turbulence, {&swirl_density, &swirl_amplitude, &swirl_ramp});
}

void PixFly::update_sink_enables() {
  enable_while_checked(sink_on, {&suction, &sink_radius, &sink_strength, &hole_radius, &sink_swirl, &strength_ratio});
}

// Reapplies the rules from the present switch values, so the enabled states are right even where a
// switch changed without its reaction being called.
void PixFly::prepare_frame() {
  update_multi_direct_enables();
  update_wind_group_enables();
  update_gravity_enables();
  update_friction_enables();
  update_turbulence_enables();
  update_sink_enables();
  update_look_enables();
  update_time_matte_enables();
  update_tm_fixed_enables();
}

// ---------------------------------------------------------------- demos

namespace {

// Numbered from 1 in the order of the names in the Demos list. load_demo also compares ranges of
// these values, so a new demo needs the same place in both lists.
enum Demo { kBasic = 1, kWind, kSwirl, kWindSwirl, kSuction, kTimeMatte, kReveal };

}  // namespace

// Writes a preset into the controls and asks for a restart. A group that a demo switches off keeps
// its old detail values, so switching it on by hand afterwards brings those back.
void PixFly::load_demo(double) {
  int entry = index_at(demos);
  // Basic is also the fallback: an index below 2 or above 7 loads it.
  if (entry < kWind || entry > kReveal) entry = kBasic;
  restart();
  const double t = -1.0;
  // True for Suction, Time Matte and Reveal (5 to 7), which get a pre-roll of 5 and a jitter of
  // 100; the four before them get 25 and 10. The split rests on the order of the enum.
  const bool late = entry >= kSuction;
  preroll.set(t, late ? 5L : 25L);
  back_image.set(t, entry == kReveal ? (long)kPixBackReveal : (long)kPixBackBlack);
  velocity_jitter.set(t, late ? 100.0 : 10.0);
  look.set(t, entry == kReveal ? (long)kPixLookEvap : (long)kPixLookPixel);
  // Only the Evap look enables this control, and Reveal is the one demo that picks that look.
  if (entry == kReveal) evap_after.set(t, 25.0);
  use_time_matte.set(t, entry == kTimeMatte || entry == kReveal);
  if (entry == kTimeMatte || entry == kReveal) {
    tm_invert.set(t, 0);
    tm_jitter.set(t, entry == kTimeMatte ? 50.0 : 40.0);
    tm_fixed.set(t, 0);
    tm_range_stretch.set(t, 1);
    tm_full_range.set(t, 25.0);
  }
  // Gravity and turbulence go together in the presets: Basic and Time Matte get both, the other
  // five get neither.
  const bool gravity_demo = entry == kBasic || entry == kTimeMatte;
  gravity_on.set(t, gravity_demo);
  if (gravity_demo) {
    gravity.set(t, entry == kBasic ? 1.0 : 0.4);
    gravity_angle.set(t, 270.0);
  }
  friction_on.set(t, 0);
  turbulence.set(t, gravity_demo);
  if (gravity_demo) {
    swirl_density.set(t, entry == kBasic ? 6.0 : 18.0);
    swirl_amplitude.set(t, entry == kBasic ? 4.0 : 1.0);
    swirl_ramp.set(t, 0.0);
  }
  // Wind, Wind+Swirl and Reveal. Reveal puts the source slightly outside the frame, at -0.05 and
  // -0.01, and blows at 3 instead of 6.
  const bool wind_demo = entry == kWind || entry == kWindSwirl || entry == kReveal;
  wind_on.set(t, wind_demo);
  if (wind_demo) {
    multi_direction.set(t, entry == kWindSwirl);
    if (entry == kReveal)
      wind_source.set(t, -0.05, -0.01);
    else
      wind_source.set(t, 0.0, 0.0);
    wind_target.set(t, 0.7, 0.7);
    wind_speed.set(t, entry == kReveal ? 3.0 : 6.0);
    // Wind+Swirl turns on multi_direction, which disables the spread, so the old spread value is
    // left alone there.
    if (entry != kWindSwirl) wind_spread.set(t, 100.0);
  }
  // The Swirl demo belongs here and not with turbulence: its rotation comes from a sink swirl of 5
  // while the swirl noise is off. Suction uses the same radii and strength with a swirl of 0.8.
  const bool sink_demo = entry == kSwirl || entry == kWindSwirl || entry == kSuction;
  sink_on.set(t, sink_demo);
  if (sink_demo) {
    suction.set(t, entry == kWindSwirl ? 0.8 : 0.5, 0.5);
    sink_strength.set(t, 5.0);
    sink_swirl.set(t, entry == kSuction ? 0.8 : 5.0);
    sink_radius.set(t, 0.75);
    hole_radius.set(t, 0.05);
    strength_ratio.set(t, 1.0);
  }
}

ZEPHRONS_EFFECT(PixFly, PixFlyInfo, "a4d8c328-89da-48a7-aa8f-30dd1cf64172", 3, pixfly_controls, bind_handles)
