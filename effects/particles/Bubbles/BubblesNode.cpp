// The node of Bubbles: its controls, the enable rules and the panel's
// requests.
#include "Bubbles.h"
#include "framework/enable_rules.h"

namespace {

using B = Bubbles;
using I = BubblesInfo;

// The cast is unchecked, so this may only be given the plugin object of a Bubbles node.
Bubbles* of(PluginQ7* e) { return static_cast<Bubbles*>(e); }

// The panel's reactions: a rule of the effect (or of its request base).
template <auto Rule>
constexpr ReactionFn rule = run_rule<Rule, Bubbles>;
// A free function because it works on three controls directly, whereas the rule template above
// wraps a member of Bubbles. It has the signature a reaction needs and ignores the node, the index
// and the time.
bool both_rule(PluginQ7* e, NodeQ7*, int, double) {
  Bubbles* b = of(e);
  enable_if_both_checked(b->light, b->reflections, b->ref_intensity);
  return true;
}

// Builds the control table that the registration at the end receives. Each entry names its
// BubblesInfo field through a member pointer, so a control and its field are paired at compile
// time. Entries with on_change run a rule when edited, while plain values wait until
// load_frame_parameters reads them for the next frame. The four Restart buttons share one rule, so
// any of them makes the same request, and the same goes for the Restart+PreR and Do PreRoll
// groups.
std::vector<ControlSpec> bubbles_controls() {
  const char* demos = "Basic,Soap,Champagne,Under Water,Floating,Bubbly,Swirly,Gathering,Flurry,Pipe";
  // The order of names inside an option list matters. load_frame_parameters turns the growth and
  // fade entries into enum values by subtracting 1, so "Shrinking", the second name, becomes
  // kGrowthShrinking (1). Reordering the names means changing the enums too.
  return {
      option<&I::demos>("Demos: %s", demos, 0, 3, 2).on_change(rule<&Bubbles::load_demo>),
      button<&I::restart1>("Restart", 0, 0).on_change(rule<&B::restart>).forward_never(),
      button<&I::restart2>("Restart", 0, 7).on_change(rule<&B::restart>).forward_never(),
      button<&I::restart3>("Restart", 0, 14).on_change(rule<&B::restart>).forward_never(),
      button<&I::restart4>("Restart", 0, 21).on_change(rule<&B::restart>).forward_never().disabled(),
      button<&I::restart_preroll1>("Restart+PreR", 0, 1).on_change(rule<&B::restart_preroll>).forward_never(),
      button<&I::restart_preroll2>("Restart+PreR", 0, 8).on_change(rule<&B::restart_preroll>).forward_never(),
      button<&I::restart_preroll3>("Restart+PreR", 0, 15).on_change(rule<&B::restart_preroll>).forward_never(),
      button<&I::restart_preroll4>("Restart+PreR", 0, 22)
          .on_change(rule<&B::restart_preroll>)
          .forward_never()
          .disabled(),
      button<&I::preroll1>("Do PreRoll", 0, 2).on_change(rule<&B::request_preroll>).forward_never(),
      button<&I::preroll2>("Do PreRoll", 0, 9).on_change(rule<&B::request_preroll>).forward_never(),
      button<&I::preroll3>("Do PreRoll", 0, 16).on_change(rule<&B::request_preroll>).forward_never(),
      button<&I::preroll4>("Do PreRoll", 0, 23).on_change(rule<&B::request_preroll>).forward_never().disabled(),
      numeric<&I::preroll>("PreRoll", 20, 1, 1000, 1, 0, 3),
      button<&I::advance>("Advance", 0, 4).forward_never(),
      numeric<&I::seed>("Seed", 785, 1, 999999, 1, 2, 6),
      position<&I::left>("Left_X", "Left_Y", 0.01, 0.01, -3, 3, 0.001, 0, 5),
      position<&I::right>("Right_X", "Right_Y", 0.9, 0.01, -3, 3, 0.001, 1, 5),
      numeric<&I::position_var>("Position Var", 0.01, 0, 3, 0.005, 1, 4),
      numeric<&I::density>("Density", 20, 0, 10000, 0.01, 1, 3),
      numeric<&I::lifetime>("Lifetime", 200, 1, 1000, 0.01, 1, 0),
      numeric<&I::time_max_size>("TimeMaxSize", 25, 1, 500, 1, 1, 1),
      checkbox<&I::use_birth_matte>("Use Birth Ma", false, 1, 2),
      numeric<&I::initial_velocity>("Initial Velo", 200, -2000, 2000, 0.01, 2, 0),
      numeric<&I::velocity_var>("Velocity Var", 100, 0, 200, 0.01, 2, 1),
      numeric<&I::velocity_dir>("Vel Dir", 90, 0, 360, 1, 2, 2),
      option<&I::growth_mode>("Growth Mode: %s", "Assorted,Shrinking,Variable Growth,Linear Growth", 3, 2, 3)
          .on_change(rule<&B::update_growth_enables>),
      numeric<&I::bubble_size>("Bubble Size", 20, 1, 40, 0.01, 2, 4),
      numeric<&I::bubble_size_var>("Bubble Size ", 100, 0, 100, 0.01, 2, 5),
      numeric<&I::colour_var>("ColourVar", 0, 0, 100, 0.01, 0, 19),
      numeric<&I::mono_var>("MonoVar", 0, 0, 100, 0.01, 0, 20),
      colour<&I::bubble_colour>("BubbleColour", 1, 1, 1, 1, 1, 14),
      option<&I::fade_mode>("Fade Mode: %s", "Col+Dens,Colour,Density", 2, 1, 18),
      checkbox<&I::gravity_on>("Gravity", false, 1, 9).on_change(rule<&B::update_gravity_enables>),
      numeric<&I::gravity>("Gravity", 0.2, 0, 10, 0.01, 1, 10),
      numeric<&I::gravity_angle>("GravAngle", 90, 0, 360, 0.5, 1, 11),
      checkbox<&I::friction_on>("Friction", true, 1, 7).on_change(rule<&B::update_friction_enables>),
      numeric<&I::friction>("Friction", 0.05, 0, 1, 0.005, 1, 8),
      checkbox<&I::turbulence>("Turbulence", true, 0, 10).on_change(rule<&B::update_turbulence_enables>),
      numeric<&I::swirl_density>("SwirlDens", 60, 0, 100, 0.01, 0, 11),
      numeric<&I::swirl_amplitude>("SwirlAmp", 1, 0, 100, 0.01, 0, 12),
      numeric<&I::swirl_ramp>("SwlMaxTim", 0, 0, 100, 0.01, 0, 13),
      checkbox<&I::bursts>("Bubbles Burs", false, 2, 7).on_change(rule<&B::update_burst_enables>),
      numeric<&I::burst_probability>("Burst Probab", 50, 0, 100, 0.01, 2, 8),
      numeric<&I::burst_quantity>("Burst Quanti", 80, 0, 100, 0.01, 2, 9),
      numeric<&I::burst_extent>("Burst Extent", 5, 0, 10, 0.01, 2, 10),
      numeric<&I::afterlife>("Afterlife", 3, 0, 100, 1, 2, 11),
      checkbox<&I::congregate>("Congregate", false, 2, 12).on_change(rule<&B::update_congregate_enables>),
      checkbox<&I::light>("Light", false, 0, 21).on_change(rule<&B::update_light_enables>),
      position<&I::light_source>("Light Source_X", "Light Source_Y", 0.5, 0.9, -3, 3, 0.001, 1, 21),
      position<&I::light_target>("Light Target_X", "Light Target_Y", 0.5, 0.01, -3, 3, 0.001, 2, 21),
      numeric<&I::light_z>("Light Z", 0, -1, 1, 0.01, 2, 23),
      numeric<&I::glisten>("Glisten Tigh", 30, 0, 1000, 0.01, 1, 25),
      numeric<&I::light_spread>("Light Spread", 90, 0, 180, 0.5, 1, 24).restores_any_angle(),
      numeric<&I::light_intensity>("Light Inten", 50, 0, 500, 0.01, 1, 23),
      numeric<&I::min_bright>("Min. Bright", 60, 0, 100, 0.01, 2, 25),
      numeric<&I::shine>("Shine", 45, 1, 200, 0.01, 2, 26),
      numeric<&I::highlight>("Highlight", 10, 1, 200, 0.01, 2, 27),
      colour<&I::light_colour>("Light Colour", 1, 1, 1, 1, 0, 22),
      checkbox<&I::reflections>("Reflections", false, 0, 26).on_change(both_rule),
      numeric<&I::ref_intensity>("Ref Intensit", 100, 0, 200, 0.01, 0, 27),
      checkbox<&I::auto_light_update>("AutoLightUpd", false, 0, 21).disabled(),
      label("Bubbles", 4, 0),
      label("Forces", 4, 7),
      label("Colour", 4, 14),
      label("Light", 4, 21),
  };
}

// Adapts the member bind_overlay to the plain function form that the registration takes.
void bind_handles(NodeQ7*, PluginQ7* effect) { of(effect)->bind_overlay(); }

}  // namespace

// Changes only what the panel lets the user edit. The step has its own test: load_frame_parameters
// stores zero gravity while the box is off, whatever value the disabled control still holds.
void Bubbles::update_gravity_enables() { enable_while_checked(gravity_on, {&gravity, &gravity_angle}); }

void Bubbles::update_friction_enables() { enable_while_checked(friction_on, {&friction}); }

// Follows the same split as gravity: with the box off, the stored swirl density is 0, and
// update_phase skips the noise for densities up to 0.1.
void Bubbles::update_turbulence_enables() {
  enable_while_checked(turbulence, {&swirl_density, &swirl_amplitude, &swirl_ramp});
}

void Bubbles::update_light_enables() {
  // The light checkbox itself is left out of the list below, since disabling it would leave no way
  // to turn the light back on.
  const bool off = !on_at(light);
  for (ControlQ7* c : std::initializer_list<ControlQ7*>{&light_source, &light_target, &light_z, &glisten,
                                                        &light_spread, &light_intensity, &min_bright, &shine,
                                                        &highlight, &reflections, &light_colour})
    c->set_disabled(off);
  // ref_intensity is also left out of the loop because it depends on two boxes: with the light on
  // but reflections off it must stay disabled.
  enable_if_both_checked(light, reflections, ref_intensity);
}

void Bubbles::update_congregate_enables() {
  // These three controls shape the burst drawing, which is used both by bursting bubbles and by
  // those leaving the congregation matte. They are therefore disabled only when both features are
  // off.
  const bool off = !(on_at(congregate) || on_at(bursts));
  burst_quantity.set_disabled(off);
  burst_extent.set_disabled(off);
  afterlife.set_disabled(off);
}

void Bubbles::update_burst_enables() {
  burst_probability.set_disabled(!on_at(bursts));
  // The bursts box also counts in the shared rule, so that has to be worked out again. With
  // congregate on, switching bursts off disables the probability alone.
  update_congregate_enables();
}

void Bubbles::update_growth_enables() {
  // Starting at 1 means that the mode counts as Assorted if get_at leaves the variable unset.
  int mode = 1;
  growth_mode.get_at(-1.0, &mode);
  // Entry 1 is Assorted, the one mode in which update_phase never resizes a bubble, so the time to
  // full size has no effect there.
  time_max_size.set_disabled(mode == 1);
}

// Applies all the enable rules together, whichever control changed, whereas a panel reaction runs
// only the rule of its own control. The rules set states outright from the current checkboxes
// instead of toggling them, so repeating one is harmless. A new rule needs a call here as well as
// an on_change entry in the table.
void Bubbles::prepare_frame() {
  update_gravity_enables();
  update_friction_enables();
  update_turbulence_enables();
  update_light_enables();
  enable_if_both_checked(light, reflections, ref_intensity);
  update_congregate_enables();
  update_burst_enables();
  update_growth_enables();
}

// Connects the class and its BubblesInfo fields with the control table and the handle binder
// defined above.
ZEPHRONS_EFFECT(Bubbles, BubblesInfo, "6dedb1dc-278e-4c7f-bbb4-611a615d4510", 4, bubbles_controls, bind_handles)
