// The node of Smoke: its controls, the enable rules and the panel's
// requests.
#include "Smoke.h"
#include "framework/enable_rules.h"

namespace {

using S = Smoke;
using I = SmokeInfo;

// Describes the panel and ties each control to the method that reacts to it. A change of a switch
// or of the look runs an enable rule, a button files a request through the restart and pre-roll
// base, and a choice in Demos loads a preset. prepare_frame runs the enable rules again, and
// bind_handles connects the on-screen handles to their controls. The cast here holds only for an
// effect that really is a Smoke.
Smoke* of(PluginQ7* e) { return static_cast<Smoke*>(e); }

// The panel's reactions: a rule of the effect (or of its request base).
template <auto Rule>
constexpr ReactionFn rule = run_rule<Rule, Smoke>;

std::vector<ControlSpec> smoke_controls() {
  // The position in this list picks the row of kDemos, so both must keep the same order and the
  // same twelve entries; load_demo also checks against 12.
  const char* demos =
      "Dry Ice,Puff,Wisp,Steam,Gentle Smoke,Busy Smoke,Soft Swirl,Billow,Smoke Stack,Chimney,Slow Wisp,Swamp";
  // Initial choices of option lists are counted from 0 here, while reading a list gives entries
  // from 1: Look starts at 2, which is Puff and reads back as 3. The controls marked disabled
  // agree with those starting values: Wind is off, so its four controls start disabled, and
  // PointBlur does because Look is not Point. Change a default and its disabled marks together.
  // The three sets of restart and pre-roll buttons share the same reactions, so it does not matter
  // which set is pressed.
  return {
      option<&I::demos>("Demos: %s", demos, 0, 3, 2).on_change(rule<&Smoke::load_demo>),
      button<&I::restart1>("Restart Smok", 0, 0).on_change(rule<&S::restart>).forward_never(),
      button<&I::restart_preroll1>("Restart+PreR", 0, 1).on_change(rule<&S::restart_preroll>).forward_never(),
      button<&I::preroll_button1>("Do PreRoll", 0, 2).on_change(rule<&S::request_preroll>).forward_never(),
      button<&I::restart2>("Restart Smok", 0, 7).on_change(rule<&S::restart>).forward_never(),
      button<&I::restart_preroll2>("Restart+PreR", 0, 8).on_change(rule<&S::restart_preroll>).forward_never(),
      button<&I::preroll_button2>("Do PreRoll", 0, 9).on_change(rule<&S::request_preroll>).forward_never(),
      button<&I::restart3>("Restart Smok", 0, 14).on_change(rule<&S::restart>).forward_never(),
      button<&I::restart_preroll3>("Restart+PreR", 0, 15).on_change(rule<&S::restart_preroll>).forward_never(),
      button<&I::preroll_button3>("Do PreRoll", 0, 16).on_change(rule<&S::request_preroll>).forward_never(),
      numeric<&I::preroll>("PreRoll", 50, 1, 1000, 1, 0, 3),
      button<&I::advance>("Advance", 0, 4).forward_never(),
      position<&I::left>("Left_X", "Left_Y", 0.5, 0.1, -2.5, 3.5, 0.001, 0, 5),
      position<&I::right>("Right_X", "Right_Y", 0.5, 0.3, -2.5, 3.5, 0.001, 1, 5),
      numeric<&I::position_var>("Position Var", 0.02, 0, 2, 0.005, 1, 4),
      numeric<&I::density>("Density", 800, 0, 10000, 0.01, 1, 3),
      numeric<&I::lifetime>("Lifetime", 80, 1, 1000, 0.01, 1, 0),
      numeric<&I::extinction>("Extinction", 80, 1, 1000, 0.01, 1, 1),
      checkbox<&I::use_birth_matte>("Use Birth Ma", false, 1, 2),
      numeric<&I::initial_heat>("Initial Heat", 8, -80, 80, 0.01, 2, 0),
      numeric<&I::velocity_var>("Velocity Var", 100, 0, 100, 0.01, 2, 1),
      numeric<&I::init_intensity>("Init Intensi", 25, 0, 100, 0.01, 0, 17),
      numeric<&I::condensation>("Condensation", 0, 0, 100, 0.01, 0, 18),
      option<&I::look>("Look: %s", "Point,Streak,Puff", 2, 2, 14).on_change(rule<&S::update_look_enables>),
      numeric<&I::point_blur>("PointBlur", 0, 0, 5, 0.01, 2, 15).disabled(),
      numeric<&I::puff_size>("Puff Size", 2, 1, 20, 0.01, 2, 16),
      numeric<&I::puff_size_var>("Puff Size Va", 100, 0, 100, 0.01, 2, 17),
      numeric<&I::colour_var>("ColourVar", 0, 0, 100, 0.01, 0, 19),
      numeric<&I::mono_var>("MonoVar", 0, 0, 100, 0.01, 0, 20),
      colour<&I::smoke_colour>("Smoke Colour", 1, 1, 1, 1, 1, 14),
      option<&I::fade>("FadeMode: %s", "Col+Dens,Colour,Density", 2, 1, 18),
      checkbox<&I::gravity_on>("Gravity", true, 1, 9).on_change(rule<&S::update_gravity_enables>),
      numeric<&I::gravity>("Gravity", 0.001, 0, 10, 0.01, 1, 10),
      numeric<&I::gravity_angle>("Grav Angle", 270, 0, 359, 1, 1, 11),
      checkbox<&I::friction_on>("Friction", true, 1, 7).on_change(rule<&S::update_friction_enables>),
      numeric<&I::friction>("Friction", 0.01, 0, 1, 0.01, 1, 8),
      checkbox<&I::turbulence>("Turbulence", true, 0, 10).on_change(rule<&S::update_turbulence_enables>),
      numeric<&I::swirl_density>("SwirlDens", 28.8, 0, 100, 0.01, 0, 11),
      numeric<&I::swirl_amplitude>("SwirlAmp", 3.2, 0, 100, 0.01, 0, 12),
      numeric<&I::swirl_max_time>("SwlMaxTim", 25, 0, 500, 0.01, 0, 13),
      checkbox<&I::wind_on>("Wind", false, 2, 7).on_change(rule<&S::update_wind_enables>),
      position<&I::wind>("Wind_X", "Wind_Y", 0.2, 0.4, -2.5, 3.5, 0.001, 2, 8).disabled(),
      position<&I::wind_target>("Target_X", "Target_Y", 0.8, 0.4, -2.5, 3.5, 0.001, 2, 10).disabled(),
      numeric<&I::wind_spread>("Wind Spread", 33, 0, 180, 1, 2, 12).disabled().restores_any_angle(),
      numeric<&I::wind_speed>("Wind Speed", 16, 0, 180, 0.01, 2, 13).disabled(),
      label("Smoke", 4, 0),
      label("Forces", 4, 7),
      label("Look", 4, 14),
  };
}

void bind_handles(NodeQ7*, PluginQ7* effect) { of(effect)->bind_overlay(); }

}  // namespace

// The wind line's two ends, its spread and its speed follow the Wind checkbox as one group.
void Smoke::update_wind_enables() { enable_while_checked(wind_on, {&wind, &wind_target, &wind_spread, &wind_speed}); }

void Smoke::update_gravity_enables() { enable_while_checked(gravity_on, {&gravity, &gravity_angle}); }

void Smoke::update_friction_enables() { enable_while_checked(friction_on, {&friction}); }

void Smoke::update_turbulence_enables() {
  enable_while_checked(turbulence, {&swirl_density, &swirl_amplitude, &swirl_max_time});
}

// Point enables the blur and Puff enables the two size controls; Streak leaves all three disabled.
void Smoke::update_look_enables() {
  // Starts at 3, the Puff entry, which is also the panel's initial look.
  int l = 3;
  look.get_at(-1.0, &l);
  // The list counts from 1 and SmokeLook from 0, hence the + 1 in these comparisons.
  point_blur.set_disabled(l != kSmokePoint + 1);
  puff_size.set_disabled(l != kSmokePuff + 1);
  puff_size_var.set_disabled(l != kSmokePuff + 1);
}

// The five rules touch separate groups of controls, so their order is free; a new rule that shares
// a control with another would make the order matter.
void Smoke::prepare_frame() {
  update_wind_enables();
  update_gravity_enables();
  update_friction_enables();
  update_turbulence_enables();
  update_look_enables();
}

// The 2 agrees with the two entries of SmokeInfo::input.
ZEPHRONS_EFFECT(Smoke, SmokeInfo, "E220B94E-A35A-4017-B622-78936CB2B372", 2, smoke_controls, bind_handles)
