// The node of BitsFly: its controls, the enable rules, the restart requests
// and the demos.
#include "BitsFly.h"
#include "framework/enable_rules.h"

namespace {

using I = BitsFlyInfo;

// The downcast is unchecked, so the effect handed in must be a BitsFly.
BitsFly* of(PluginQ7* e) { return static_cast<BitsFly*>(e); }

// Turns a BitsFly member function, given as a template argument, into a reaction the control table
// can name, as in rule<&BitsFly::load_demo>.
template <auto Rule>
constexpr ReactionFn rule = run_rule<Rule, BitsFly>;

// A switch whose rule is its own group's.
template <CheckboxControlQ7 BitsFlyInfo::*Switch>
bool group_rule(PluginQ7* effect, NodeQ7*, int, double) {
  BitsFly* e = of(effect);
  // The switch is passed on as the member itself, because update_group_enables recognises it by
  // its address.
  e->update_group_enables(e->*Switch);
  return true;
}

// Switches handled by update_group_enables react through group_rule; attraction and the two mattes
// have functions of their own and react through rule. The four restart buttons share one rule. The
// renderer does not rely on the numeric ranges alone: load_demo sets a seed of 9999 against a
// maximum of 999, and the element counts and the two depths are clamped again for each frame.
std::vector<ControlSpec> bitsfly_controls() {
  return {
      option<&I::demos>("Demos: %s", "Explosion,Confetti,VenetianV, VenetianH", 0, 1, 6)
          .on_change(rule<&BitsFly::load_demo>),
      button<&I::restart1>("Restart Bits", 3, 2).on_change(rule<&BitsFly::restart_bits>).forward_never(),
      button<&I::restart2>("Restart Bits", 3, 9).on_change(rule<&BitsFly::restart_bits>).forward_never(),
      button<&I::restart3>("Restart Bits", 3, 16).on_change(rule<&BitsFly::restart_bits>).forward_never(),
      button<&I::restart4>("Restart Bits", 0, 14).on_change(rule<&BitsFly::restart_bits>).forward_never().disabled(),
      numeric<&I::x_elements>("X Elements", 12, 1, 100, 1, 0, 0),
      numeric<&I::y_elements>("Y Elements", 9, 1, 100, 1, 0, 1),
      numeric<&I::foreground_z>("Foreground Z", -192, -4000, -1, 0.01, 0, 2),
      numeric<&I::maximum_z>("Maximum Z", -12, -4000, -1, 0.01, 0, 3),
      checkbox<&I::z_pop_off>("Z Pop Off", false, 0, 4),
      checkbox<&I::omni_z>("Omni Z Direc", false, 0, 5),
      option<&I::render_quality>("Render Quali: %s", "High Quality,Med Quality,Low Quality,Wireframe", 1, 3, 3),
      checkbox<&I::restart_on_p>("Restart On P", false, 0, 0).disabled(),
      checkbox<&I::z_sort>("Z Sort", false, 0, 6),
      numeric<&I::seed>("Seed", 200, 1, 999, 17, 2, 6).restores_any_seed(),
      numeric<&I::x_speed>("X Speed", 0, -100, 100, 0.01, 1, 0),
      numeric<&I::y_speed>("Y Speed", 0, -100, 100, 0.01, 1, 1),
      numeric<&I::z_speed>("Z Speed", 5, -100, 100, 0.01, 1, 2),
      numeric<&I::x_speed_var>("X Speed Var", 0, 0, 100, 0.01, 1, 3),
      numeric<&I::y_speed_var>("Y Speed Var", 0, 0, 100, 0.01, 1, 4),
      numeric<&I::z_speed_var>("Z Speed Var", 10, 0, 100, 0.01, 1, 5),
      numeric<&I::x_rot_speed>("X Rot. Speed", 60, -360, 360, 0.01, 2, 0),
      numeric<&I::y_rot_speed>("Y Rot. Speed", 60, -360, 360, 0.01, 2, 1),
      numeric<&I::z_rot_speed>("Z Rot. Speed", 60, -360, 360, 0.01, 2, 2),
      numeric<&I::x_rot_var>("X Rot. Speed", 100, 0, 100, 0.01, 2, 3),
      numeric<&I::y_rot_var>("Y Rot. Speed", 100, 0, 100, 0.01, 2, 4),
      numeric<&I::z_rot_var>("Z Rot. Speed", 100, 0, 100, 0.01, 2, 5),
      checkbox<&I::use_light>("Use Light", false, 0, 7).on_change(group_rule<&I::use_light>),
      position<&I::light>("Light_X", "Light_Y", 0.2, 0.8, -5, 5, 0.001, 0, 8),
      numeric<&I::light_z>("LightZ", 0.2, -5, 5, 0.005, 0, 10),
      numeric<&I::light_bright>("Light Bright", 1, 0, 2, 0.01, 0, 11),
      numeric<&I::gloss>("Gloss", 44, 1, 1000, 0.01, 0, 12),
      colour<&I::light_colour>("Light Colour", 1, 1, 1, 1, 1, 7),
      checkbox<&I::lit_background>("Lit Backgrou", false, 1, 11).on_change(group_rule<&I::lit_background>),
      numeric<&I::background_z>("Background Z", -0.9, -5, -0.0001, 0.001, 1, 12),
      checkbox<&I::use_2d_matte>("Use 2D Matte", false, 2, 7).on_change(rule<&BitsFly::update_2d_matte_enables>),
      checkbox<&I::invert_2d_matte>("Invert 2D Ma", false, 2, 8),
      checkbox<&I::use_3d_matte>("Use 3D Matte", false, 2, 9).on_change(rule<&BitsFly::update_3d_matte_enables>),
      checkbox<&I::invert_3d_matte>("Invert 3D Ma", false, 2, 10),
      checkbox<&I::use_wind>("Use Wind", false, 0, 14).on_change(group_rule<&I::use_wind>),
      position<&I::wind_source>("Wind Source_X", "Wind Source_Y", 0.9, 0.4, -5, 5, 0.001, 0, 15),
      position<&I::wind_target>("Wind Target_X", "Wind Target_Y", 0.1, 0.4, -5, 5, 0.001, 0, 17),
      numeric<&I::wind_speed>("Wind Speed", 5, 0, 180, 0.01, 0, 19),
      numeric<&I::wind_spread>("Wind Spread", 10, 0, 180, 1, 0, 20).restores_any_angle(),
      checkbox<&I::use_repulsion>("Use Repulsio", false, 1, 14).on_change(group_rule<&I::use_repulsion>),
      position<&I::repulsion>("Repulsion_X", "Repulsion_Y", 0.4, 0.3, -5, 5, 0.001, 1, 15),
      numeric<&I::rep_strength>("Rep. Strengt", 10, 0, 100, 0.01, 1, 17),
      checkbox<&I::use_gravity>("Use Gravity", false, 1, 18).on_change(group_rule<&I::use_gravity>),
      numeric<&I::gravity>("Gravity", 1, 0, 30, 0.01, 1, 19),
      numeric<&I::gravity_angle>("Gravity Angl", 270, 0, 360, 0.5, 1, 20),
      checkbox<&I::use_attraction>("Use Attracti", false, 2, 14).on_change(rule<&BitsFly::update_attraction_enables>),
      position<&I::attraction>("Attraction_X", "Attraction_Y", 0.8, 0.8, -5, 5, 0.001, 2, 15),
      numeric<&I::attr_strength>("Attr. Streng", 10, 0, 100, 0.01, 2, 17),
      checkbox<&I::use_swirl>("Use Swirling", false, 2, 18).on_change(group_rule<&I::use_swirl>),
      numeric<&I::swirl_density>("Swirl Densit", 6, 0, 100, 0.01, 2, 19),
      numeric<&I::swirl_magnitude>("Swirl Magnit", 2, 0, 100, 0.01, 2, 20),
      label("BitsFly", 4, 0),
      label("Light", 4, 7),
      label("Forces", 4, 14),
  };
}

// Handed to the registration at the end, so that the overlay handles get tied to the controls of
// this instance.
void bind_handles(NodeQ7*, PluginQ7* effect) { of(effect)->bind_overlay(); }

}  // namespace

// ---------------------------------------------------------------- rules

void BitsFly::update_group_enables(const CheckboxControlQ7& changed) {
  // The switches are told apart by address, not by value, since two unticked switches hold equal
  // values. A copy of a control would match no branch and leave every enable as it was.
  if (&changed == &use_light)
    enable_while_checked(use_light, {&light, &light_z, &light_bright, &gloss, &light_colour, &lit_background});
  // The background depth needs both switches, so a change of either one works it out again. With
  // the light off it stays disabled even while lit_background is still ticked.
  if (&changed == &use_light || &changed == &lit_background)
    enable_if_both_checked(use_light, lit_background, background_z);
  // From here on each switch governs only its own parameters, so the tests are independent and
  // their order is free.
  if (&changed == &use_wind) enable_while_checked(use_wind, {&wind_source, &wind_target, &wind_speed, &wind_spread});
  if (&changed == &use_repulsion) enable_while_checked(use_repulsion, {&repulsion, &rep_strength});
  if (&changed == &use_gravity) enable_while_checked(use_gravity, {&gravity, &gravity_angle});
  if (&changed == &use_swirl) enable_while_checked(use_swirl, {&swirl_density, &swirl_magnitude});
}

// These three take no argument, which lets the control table bind them through rule directly.
void BitsFly::update_attraction_enables() { enable_while_checked(use_attraction, {&attraction, &attr_strength}); }
void BitsFly::update_2d_matte_enables() { enable_while_checked(use_2d_matte, {&invert_2d_matte}); }
void BitsFly::update_3d_matte_enables() { enable_while_checked(use_3d_matte, {&invert_3d_matte}); }

// Runs every enable rule whichever switch changed, so the panel also agrees with values that were
// set without a reaction. The background depth is worked out twice, by use_light and by
// lit_background, with the same result.
void BitsFly::prepare_frame() {
  // The loop holds pointers to the members, because a copied control would fail the address tests
  // in update_group_enables.
  for (const CheckboxControlQ7* s : {&use_light, &use_wind, &use_repulsion, &use_gravity}) update_group_enables(*s);
  update_attraction_enables();
  update_group_enables(use_swirl);
  update_group_enables(lit_background);
  update_2d_matte_enables();
  update_3d_matte_enables();
}

// ---------------------------------------------------------------- demos

namespace {

// Numbering starts at 1 to agree with what load_demo gets from index_at, and the order must stay
// that of the option list and of kDemos.
enum Demo { kExplosion = 1, kConfetti, kVenetianV, kVenetianH };

// Holds just the values that differ from demo to demo; those common to all four are written out in
// load_demo. Some fields feed several controls: xy_speed_var sets two and rot_var sets three.
struct DemoValues {
  long x_elements, y_elements;
  double foreground_z, maximum_z;
  int pop_off_omni_sort;
  double z_speed, xy_speed_var, z_speed_var;
  double rot[3], rot_var;
};

// Row k belongs to demo number k + 1, so kConfetti, which is 2, reads row 1 with its 20 by 20
// elements.
const DemoValues kDemos[4] = {
    {10, 10, -440, -27, 1, 6, 100, 100, {2, 3, 1.5}, 100},
    {20, 20, -192, -50, 1, 1.27, 0, 100, {2, 5, 12}, 100},
    {10, 1, -192, -12, 0, 0, 0, 0, {0, 4, 0}, 0},
    {1, 22, -192, -12, 0, 0, 0, 0, {2, 0, 0}, 0},
};

}  // namespace

void BitsFly::load_demo() {
  // The restart is requested before the range test, so an entry that names no demo still restarts
  // the tiles but changes no control.
  const int entry = index_at(demos);
  restart_request.set();
  // Keeps the index below within 0 to 3.
  if (entry < kExplosion || entry > kVenetianH) return;
  const DemoValues& d = kDemos[entry - 1];
  const double t = -1.0;
  x_elements.set(t, d.x_elements);
  y_elements.set(t, d.y_elements);
  foreground_z.set(t, d.foreground_z);
  maximum_z.set(t, d.maximum_z);
  // Pop-off, omni and sort share one value. As sorting is never on without pop-off here,
  // order_stuck in fill_frame is false in every demo.
  z_pop_off.set(t, d.pop_off_omni_sort);
  omni_z.set(t, d.pop_off_omni_sort);
  // fill_frame takes one off this number, so 2 selects the second entry of the quality list.
  render_quality.set(t, 2);
  z_sort.set(t, d.pop_off_omni_sort);
  // Above the panel's 999, as every demo has it.
  seed.set(t, 9999L);
  // The base sideways speeds are zero, so sideways motion can come only from the variations, which
  // Explosion alone sets, and from the forces.
  x_speed.set(t, 0.0);
  y_speed.set(t, 0.0);
  z_speed.set(t, d.z_speed);
  x_speed_var.set(t, d.xy_speed_var);
  y_speed_var.set(t, d.xy_speed_var);
  z_speed_var.set(t, d.z_speed_var);
  x_rot_speed.set(t, d.rot[0]);
  y_rot_speed.set(t, d.rot[1]);
  z_rot_speed.set(t, d.rot[2]);
  x_rot_var.set(t, d.rot_var);
  y_rot_var.set(t, d.rot_var);
  z_rot_var.set(t, d.rot_var);
  // Light, mattes and wind are switched off, but their positions and strengths keep what the user
  // had.
  use_light.set(t, 0);
  lit_background.set(t, 0);
  use_2d_matte.set(t, 0);
  invert_2d_matte.set(t, 0);
  use_3d_matte.set(t, 0);
  invert_3d_matte.set(t, 0);
  use_wind.set(t, 0);
  // Repulsion is on for Explosion only. Its position and strength are overwritten only there, so
  // the other demos leave those settings untouched.
  use_repulsion.set(t, entry == kExplosion);
  if (entry == kExplosion) {
    repulsion.set(t, 0.48, 0.55);
    rep_strength.set(t, 26.0);
  }
  use_gravity.set(t, entry == kConfetti);
  if (entry == kConfetti) {
    gravity.set(t, 12.0);
    // At 270 degrees bits_trig gives a cosine of about 0 and a sine of about -1, so gravity acts
    // along one axis.
    gravity_angle.set(t, 270.0);
  }
  use_attraction.set(t, 0);
  use_swirl.set(t, entry == kConfetti);
  if (entry == kConfetti) {
    swirl_density.set(t, 40.0);
    swirl_magnitude.set(t, 18.0);
  }
}

// Ties the class to its control table and its handle binder.
ZEPHRONS_EFFECT(BitsFly, BitsFlyInfo, "a02c2565-6926-47b7-a575-121e228c1e64", 4, bitsfly_controls, bind_handles)
