// The node of Snow: its controls, the enable rules and the panel's
// requests.
#include "Snow.h"
#include "framework/enable_rules.h"
#include "effects/simulation/wind_enables.h"

namespace {

using S = Snow;
using I = SnowInfo;

// Builds the control panel of Snow, connects its controls to member functions of the effect and
// decides which controls are available. A change in the panel runs one function through rule: the
// switches refresh the controls that depend on them, the buttons ask for a restart or pre-roll,
// and the Demos list loads a preset. prepare_frame runs the same enable rules together, so
// availability also follows values that changed without a panel event. The registration at the end
// passes the control list and the handle binding to the framework.
Snow* of(PluginQ7* e) { return static_cast<Snow*>(e); }

// The panel's reactions: a rule of the effect (or of its request base).
template <auto Rule>
constexpr ReactionFn rule = run_rule<Rule, Snow>;

// The disabled() marks have to agree with the switch defaults. Wind, Snow Settle, Bias and Glints
// start off, so their dependents start disabled; Gravity, Friction and Turbulence start on, so
// theirs do not. A changed default needs its dependents changed too, or the panel is wrong until
// the rules first run.
std::vector<ControlSpec> snow_controls() {
  // The order is tied to kDemos in the presets: load_demo uses the chosen position as an index, so
  // a name added, removed or moved here needs the same change in that table and in its limit of
  // 12.
  const char* demos = "Blizzard,Base,Fine,Heavy,Avoid,Divert,Glitter,Pink,Vomit,Amorphous,Pastel,Stream";
  return {
      option<&I::demos>("Demos: %s", demos, 0, 3, 2).on_change(rule<&Snow::load_demo>),
      button<&I::restart1>("Restart Snow", 0, 0).on_change(rule<&S::restart>).forward_never(),
      button<&I::restart_preroll1>("Restart+PreR", 0, 1).on_change(rule<&S::restart_preroll>).forward_never(),
      button<&I::preroll_button1>("Do PreRoll", 0, 2).on_change(rule<&S::request_preroll>).forward_never(),
      button<&I::restart2>("Restart Snow", 0, 7).on_change(rule<&S::restart>).forward_never(),
      button<&I::restart_preroll2>("Restart+PreR", 0, 8).on_change(rule<&S::restart_preroll>).forward_never(),
      button<&I::preroll_button2>("Do PreRoll", 0, 9).on_change(rule<&S::request_preroll>).forward_never(),
      button<&I::restart3>("Restart Snow", 0, 14).on_change(rule<&S::restart>).forward_never(),
      button<&I::restart_preroll3>("Restart+PreR", 0, 15).on_change(rule<&S::restart_preroll>).forward_never(),
      button<&I::preroll_button3>("Do PreRoll", 0, 16).on_change(rule<&S::request_preroll>).forward_never(),
      numeric<&I::preroll>("PreRoll", 150, 1, 1000, 1, 0, 3),
      button<&I::advance>("Advance", 0, 4).forward_never(),
      position<&I::left>("Left_X", "Left_Y", 0.2, 0.8, -2.5, 3.5, 0.001, 0, 5),
      position<&I::right>("Right_X", "Right_Y", 0.8, 0.8, -2.5, 3.5, 0.001, 1, 5),
      numeric<&I::position_var>("Position Var", 0.02, 0, 2, 0.005, 1, 4),
      numeric<&I::density>("Density", 20, 0, 10000, 0.01, 1, 3),
      numeric<&I::lifetime>("Lifetime", 200, 1, 1000, 0.01, 1, 0),
      numeric<&I::initial_velocity>("Initial Velo", -3, -20, 20, 0.01, 2, 0),
      numeric<&I::velocity_var>("Velocity Var", 50, 0, 100, 0.01, 2, 1),
      option<&I::look>("Look: %s", "Point,Streak,Flake,Star", 2, 2, 14).on_change(rule<&S::update_look_enables>),
      numeric<&I::size>("Size", 4, 1, 20, 0.01, 2, 15),
      numeric<&I::size_var>("Size Var", 100, 0, 100, 0.01, 2, 16),
      numeric<&I::colour_var>("ColourVar", 0, 0, 100, 0.01, 0, 19),
      numeric<&I::mono_var>("MonoVar", 0, 0, 100, 0.01, 0, 20),
      colour<&I::snow_colour>("Snow Colour", 1, 1, 1, 1, 1, 14),
      option<&I::fade>("FadeMode: %s", "Col+Dens,Colour,Density", 2, 1, 18),
      checkbox<&I::gravity_on>("Gravity", true, 1, 9).on_change(rule<&S::update_gravity_enables>),
      numeric<&I::gravity>("Gravity", 0.2, 0, 10, 0.001, 1, 10),
      numeric<&I::gravity_angle>("Grav Angle", 270, 0, 359, 1, 1, 11),
      checkbox<&I::friction_on>("Friction", true, 1, 7).on_change(rule<&S::update_friction_enables>),
      numeric<&I::friction>("Friction", 0.05, 0, 1, 0.001, 1, 8),
      checkbox<&I::wind_on>("Wind", false, 2, 7).on_change(rule<&S::update_wind_group_enables>),
      position<&I::wind>("Wind_X", "Wind_Y", 0.2, 0.4, -2.5, 3.5, 0.001, 2, 8).disabled(),
      position<&I::wind_target>("Wind Target_X", "Wind Target_Y", 0.8, 0.4, -2.5, 3.5, 0.001, 2, 10).disabled(),
      checkbox<&I::multi_direction>("Multi Direct", false, 1, 13).on_change(rule<&S::update_spread_enables>).disabled(),
      numeric<&I::wind_spread>("Wind Spread", 10, 0, 180, 1, 2, 12).disabled().restores_any_angle(),
      numeric<&I::wind_speed>("Wind Speed", 5, 0, 180, 0.01, 2, 13).disabled(),
      checkbox<&I::settle>("Snow Settle", false, 2, 2).on_change(rule<&S::update_settle_enables>),
      numeric<&I::probability>("Probability", 50, 0, 100, 0.01, 2, 3).disabled(),
      checkbox<&I::bias>("Bias", false, 2, 4).on_change(rule<&S::update_bias_enables>),
      option<&I::dry>("Dry Snow: %s", "Wet,Dry", 0, 2, 5).disabled(),
      numeric<&I::size_bias>("Size Bias", 1, 1, 20, 0.01, 2, 6).disabled(),
      checkbox<&I::turbulence>("Turbulence", true, 0, 10).on_change(rule<&S::update_turbulence_enables>),
      numeric<&I::swirl_density>("SwirlDens", 60, 0, 100, 0.01, 0, 11),
      numeric<&I::swirl_amplitude>("SwirlAmp", 1, 0, 100, 0.01, 0, 12),
      numeric<&I::swirl_max_time>("SwlMaxTim", 0, 0, 100, 0.01, 0, 13),
      checkbox<&I::glints>("Glints", false, 0, 21).on_change(rule<&S::update_glint_enables>),
      position<&I::glint>("Glint_X", "Glint_Y", 0.9, 0.5, -2.5, 3.5, 0.001, 1, 21).disabled(),
      position<&I::glint_target>("Glint Target_X", "Glint Target_Y", 0.1, 0.5, -2.5, 3.5, 0.001, 2, 21).disabled(),
      numeric<&I::glint_tight>("Glint Tight", 30, 0, 1000, 0.01, 1, 25).disabled(),
      numeric<&I::glint_zone>("Glint Zone", 90, 0, 180, 0.5, 1, 24).disabled().restores_any_angle(),
      numeric<&I::glint_probability>("Glint Prob", 50, 0, 100, 0.01, 1, 23).disabled(),
      colour<&I::glint_colour>("Glint Colour", 1, 1, 1, 1, 0, 22).disabled(),
      option<&I::glint_colour_mode>("Colour: %s", "Box Colour,Snow Colour,Random Colour", 0, 0, 25)
          .on_change(rule<&S::update_glint_colour_enables>)
          .disabled(),
      label("Snow", 4, 0),
      label("Forces", 4, 7),
      label("Look", 4, 14),
      label("Glints", 4, 21),
  };
}

// Reaches the effect through its base pointer, so it must be given a Snow; the node argument is
// not needed for binding.
void bind_handles(NodeQ7*, PluginQ7* effect) { of(effect)->bind_overlay(); }

}  // namespace

// Looks at the colour mode alone and knows nothing of the Glints switch, which
// update_glint_enables takes into account.
void Snow::update_glint_colour_enables() {
  glint_colour.set_disabled(index_at(glint_colour_mode) == kGlintSnowColour);
}

// settle_pass returns at once when settling is off, so the probability would have no effect then.
void Snow::update_settle_enables() { probability.set_disabled(!on_at(settle)); }

// The wet or dry choice and the size bias follow the Bias switch as a pair.
void Snow::update_bias_enables() {
  const bool off = !on_at(bias);
  dry.set_disabled(off);
  size_bias.set_disabled(off);
}

// Both gravity controls, strength and angle, hang on this one switch.
void Snow::update_gravity_enables() { enable_while_checked(gravity_on, {&gravity, &gravity_angle}); }

void Snow::update_friction_enables() { enable_while_checked(friction_on, {&friction}); }

void Snow::update_turbulence_enables() {
  enable_while_checked(turbulence, {&swirl_density, &swirl_amplitude, &swirl_max_time});
}

// The colour box needs two conditions: Glints must be on and the mode must not be
// kGlintSnowColour, since in that mode the drawing code replaces the box colour with the snow's
// own. The mode list needs only the switch.
void Snow::update_glint_enables() {
  const bool off = !on_at(glints);
  glint.set_disabled(off);
  glint_target.set_disabled(off);
  glint_tight.set_disabled(off);
  glint_zone.set_disabled(off);
  glint_probability.set_disabled(off);
  glint_colour.set_disabled(glint_colour_mode.value == kGlintSnowColour || off);
  glint_colour_mode.set_disabled(off);
}

// A spread angle has no meaning when the wind blows in all directions, so the checkbox turns it
// off. The Wind switch is not considered here.
void Snow::update_spread_enables() { wind_spread.set_disabled(on_at(multi_direction)); }

void Snow::update_look_enables() {
  const bool no_sprite = index_at(look) < 3;
  size.set_disabled(no_sprite);
  size_var.set_disabled(no_sprite);
}

void Snow::update_wind_group_enables() {
  update_wind_enables(wind_on, wind, wind_target, multi_direction, wind_spread, wind_speed);
}

// Order matters where two rules write the same control. update_glint_colour_enables may make
// glint_colour available while Glints is off, and update_glint_enables then corrects it; reversed,
// the box would stay available. update_spread_enables likewise ignores the Wind switch, so the
// wind group, which is given both wind_on and wind_spread, follows it.
void Snow::prepare_frame() {
  update_glint_colour_enables();
  update_glint_enables();
  update_spread_enables();
  update_wind_group_enables();
  update_gravity_enables();
  update_friction_enables();
  update_turbulence_enables();
  update_settle_enables();
  update_bias_enables();
  update_look_enables();
}

// Any control used by the rules above has to be in snow_controls, the list handed over here
// together with the handle binding.
ZEPHRONS_EFFECT(Snow, SnowInfo, "129BDE37-3694-4a5c-98F3-F9F405A27765", 2, snow_controls, bind_handles)
