// The node of Rain: its controls, the enable rules and the panel's
// requests.
#include "Rain.h"
#include "framework/enable_rules.h"

namespace {

using R = Rain;
using I = RainInfo;

// The cast is unchecked, so the hook that uses it may be registered for Rain alone.
Rain* of(PluginQ7* e) { return static_cast<Rain*>(e); }

// The panel's reactions: a rule of the effect (or of its request base);
// the enable rules read their switches at the time of the change.
template <auto Rule>
constexpr ReactionFn rule = run_rule<Rule, Rain>;

// Builds the panel's table. An entry names its RainInfo member as a template argument, so a
// renamed member stops the build rather than losing its control. The controls under wind_on,
// puddle_on and light_on are declared disabled because those switches start off; if a start value
// changes, the disabled marks must change too. The three groups of Restart, Restart+PreR and Do
// PreRoll buttons share the same three rules, so a change to one rule reaches its button in all
// three groups.
std::vector<ControlSpec> rain_controls() {
  // The order must match kDemos in the presets, since load_demo uses the chosen number as its row.
  // A tenth name also needs a tenth row and a higher limit in load_demo, which otherwise falls
  // back to the first entry.
  const char* demos = "Rain,Drizzle,Squall,Sheet,Light,BounceA,BounceB,Movement,Bouncing";
  return {
      option<&I::demos>("Demos: %s", demos, 0, 3, 2).on_change(rule<&Rain::load_demo>),
      button<&I::restart1>("Restart Rain", 0, 0).on_change(rule<&R::restart>).forward_never(),
      button<&I::restart_preroll1>("Restart+PreR", 0, 1).on_change(rule<&R::restart_preroll>).forward_never(),
      button<&I::preroll_button1>("Do PreRoll", 0, 2).on_change(rule<&R::request_preroll>).forward_never(),
      button<&I::restart2>("Restart Rain", 0, 7).on_change(rule<&R::restart>).forward_never(),
      button<&I::restart_preroll2>("Restart+PreR", 0, 8).on_change(rule<&R::restart_preroll>).forward_never(),
      button<&I::preroll_button2>("Do PreRoll", 0, 9).on_change(rule<&R::request_preroll>).forward_never(),
      button<&I::restart3>("Restart Rain", 0, 14).on_change(rule<&R::restart>).forward_never(),
      button<&I::restart_preroll3>("Restart+PreR", 0, 15).on_change(rule<&R::restart_preroll>).forward_never(),
      button<&I::preroll_button3>("Do PreRoll", 0, 16).on_change(rule<&R::request_preroll>).forward_never(),
      numeric<&I::preroll>("PreRoll", 50, 1, 1000, 1, 0, 3),
      button<&I::advance>("Advance", 0, 4).forward_never(),
      position<&I::left>("Left_X", "Left_Y", 0.2, 0.8, -2.5, 3.5, 0.001, 0, 5),
      position<&I::right>("Right_X", "Right_Y", 0.8, 0.8, -2.5, 3.5, 0.001, 1, 5),
      numeric<&I::position_var>("Position Var", 20, 0, 1000, 0.01, 1, 4),
      numeric<&I::density>("Density", 40, 0, 10000, 0.01, 1, 3),
      numeric<&I::lifetime>("Lifetime", 80, 1, 1000, 0.01, 1, 0),
      numeric<&I::extinction>("Extinction", 180, 1, 1000, 0.01, 1, 1),
      checkbox<&I::use_birth_map>("Use Birth Ma", false, 1, 2),
      numeric<&I::initial_velocity>("Initial Velo", -5, -80, 80, 0.01, 2, 0),
      numeric<&I::velocity_var>("Velocity Var", 100, 0, 100, 0.01, 2, 1),
      numeric<&I::init_intensity>("Init Intensi", 100, 0, 100, 0.01, 0, 17),
      numeric<&I::condensation>("Condensation", 25, 0, 100, 0.01, 0, 18),
      numeric<&I::streak_scale>("Streak Scale", 100, 0.1, 1000, 0.01, 2, 2),
      numeric<&I::colour_var>("ColourVar", 0, 0, 100, 0.01, 0, 19),
      numeric<&I::mono_var>("MonoVar", 0, 0, 100, 0.01, 0, 20),
      colour<&I::rain_colour>("Rain Colour", 1, 1, 1, 1, 1, 14),
      option<&I::fade>("FadeMode: %s", "Col+Dens,Colour,Density", 2, 1, 18),
      checkbox<&I::gravity_on>("Gravity", true, 1, 9).on_change(rule<&R::update_gravity_enables>),
      numeric<&I::gravity>("Gravity", 1, 0, 10, 0.01, 1, 10),
      numeric<&I::gravity_angle>("Grav Angle", 270, 0, 359, 1, 1, 11),
      checkbox<&I::friction_on>("Friction", true, 1, 7).on_change(rule<&R::update_friction_enables>),
      numeric<&I::friction>("Friction", 0.01, 0, 1, 0.001, 1, 8),
      checkbox<&I::turbulence>("Turbulence", true, 0, 10).on_change(rule<&R::update_turbulence_enables>),
      numeric<&I::swirl_density>("SwirlDens", 4.4, 0, 100, 0.01, 0, 11),
      numeric<&I::swirl_amplitude>("SwirlAmp", 1.29, 0, 100, 0.01, 0, 12),
      numeric<&I::swirl_max_time>("SwlMaxTim", 0, 0, 500, 0.01, 0, 13),
      checkbox<&I::wind_on>("Wind", false, 2, 7).on_change(rule<&R::update_wind_enables>),
      position<&I::wind>("Wind_X", "Wind_Y", 0.2, 0.4, -2.5, 3.5, 0.001, 2, 8).disabled(),
      position<&I::wind_target>("Target_X", "Target_Y", 0.8, 0.4, -2.5, 3.5, 0.001, 2, 10).disabled(),
      numeric<&I::wind_spread>("Wind Spread", 90, 0, 180, 1, 2, 12).disabled().restores_any_angle(),
      numeric<&I::wind_speed>("Wind Speed", 2, 0, 180, 0.01, 2, 13).disabled(),
      checkbox<&I::puddle_on>("Puddle Bounc", false, 2, 3).on_change(rule<&R::update_puddle_enables>),
      numeric<&I::puddle_rebound>("Puddle Rebou", 10, -200, 200, 0.01, 2, 4).disabled(),
      numeric<&I::bounces>("Bounces", 26, 1, 200, 1, 2, 5).disabled(),
      checkbox<&I::light_on>("Light", false, 0, 21).on_change(rule<&R::update_light_enables>),
      position<&I::light>("Light_X", "Light_Y", 0.9, 0.5, -2.5, 3.5, 0.001, 1, 21).disabled(),
      position<&I::light_target>("Light Target_X", "Light Target_Y", 0.1, 0.5, -2.5, 3.5, 0.001, 2, 21).disabled(),
      numeric<&I::glisten_tight>("Glisten Tigh", 30, 0, 1000, 0.01, 1, 25).disabled(),
      numeric<&I::light_spread>("Light Spread", 90, 0, 180, 0.5, 1, 24).disabled().restores_any_angle(),
      numeric<&I::light_intensity>("Light Inten", 50, 0, 200, 0.01, 1, 23).disabled(),
      numeric<&I::min_bright>("Min. Bright", 60, 0, 100, 0.01, 2, 23).disabled(),
      colour<&I::light_colour>("Light Colour", 1, 1, 1, 1, 0, 22).disabled(),
      checkbox<&I::auto_light>("AutoLightUpd", false, 0, 21).disabled(),
      label("Rain", 4, 0),
      label("Forces", 4, 7),
      label("Colour", 4, 14),
      label("Light", 4, 21),
  };
}

// Hook handed to the registration at the end, through which the overlay handles get tied to their
// controls. It needs the effect alone, so the node argument stays unnamed.
void bind_handles(NodeQ7*, PluginQ7* effect) { of(effect)->bind_overlay(); }

}  // namespace

// Runs from the switch's on_change with the time of the change, and from prepare_frame with time
// 0.
void Rain::update_gravity_enables(double time) { enable_while_checked(gravity_on, {&gravity, &gravity_angle}, time); }

void Rain::update_friction_enables(double time) { enable_while_checked(friction_on, {&friction}, time); }

// The three swirl controls follow this one switch; a further swirl control has to be added to this
// list to follow it as well.
void Rain::update_turbulence_enables(double time) {
  enable_while_checked(turbulence, {&swirl_density, &swirl_amplitude, &swirl_max_time}, time);
}

// Takes no time, unlike its siblings, and leaves the helper's last argument to its default. The
// rule template accepts both forms because it takes the member function as an auto parameter. The
// overlay's draw and mouse test wind_on themselves and do not depend on this rule.
void Rain::update_wind_enables() { enable_while_checked(wind_on, {&wind, &wind_target, &wind_spread, &wind_speed}); }

// Both controls start disabled in rain_controls, so this rule is what opens them once puddle_on is
// checked.
void Rain::update_puddle_enables(double time) { enable_while_checked(puddle_on, {&puddle_rebound, &bounces}, time); }

void Rain::update_light_enables(double time) {
  // The minimum brightness belongs here as well: draw_particle reads it, the spread and the
  // glisten tightness only inside its lit branch, so they do nothing to the drops while the switch
  // is off.
  enable_while_checked(
      light_on, {&light, &light_target, &glisten_tight, &light_spread, &light_intensity, &light_colour, &min_bright},
      time);
}

// Applies the six enable rules again, so the panel agrees with the switches even where no
// on_change has run for their present values. A new switch with dependent controls needs both an
// on_change rule in rain_controls and a call here.
void Rain::prepare_frame() {
  update_gravity_enables(0);
  update_friction_enables(0);
  update_turbulence_enables(0);
  update_wind_enables();
  update_puddle_enables(0);
  update_light_enables(0);
}

// Ties the class, its controls table and its handle hook together. rain_controls and bind_handles
// live in this file's unnamed namespace, so the registration has to stay in the same file.
ZEPHRONS_EFFECT(Rain, RainInfo, "6B0642DF-DDDF-467e-8546-AB226C152FDF", 3, rain_controls, bind_handles)
