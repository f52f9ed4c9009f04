// Cumulo's panel: the control table, the buttons' requests, the four Mode
// copies, the availability rules and the Demos presets.
#include <cmath>
#include <vector>

#include "Cumulo.h"
#include "../cloud_field/plane_handles.h"

namespace {

using C = Cumulo;

// The button callbacks do no simulation work: each raises a flag on the effect and returns true.
// process_frame takes the flags up at the next frame it renders, restart ahead of pre-roll, and
// puts each back to 0 once served, so several presses between two frames count as one.
bool restart_pressed(PluginQ7* e, NodeQ7*, int, double) {
  static_cast<C*>(e)->restart_requested = 1;
  return true;
}

// Raises both flags. Because process_frame releases the live puffs before it runs the pre-roll
// steps, the pre-roll here builds up from an empty sky.
bool restart_preroll_pressed(PluginQ7* e, NodeQ7*, int, double) {
  static_cast<C*>(e)->restart_requested = 1;
  static_cast<C*>(e)->preroll_requested = 1;
  return true;
}

// With the restart flag left alone, the pre-roll steps are added on top of the puffs already
// alive.
bool preroll_pressed(PluginQ7* e, NodeQ7*, int, double) {
  static_cast<C*>(e)->preroll_requested = 1;
  return true;
}

// The member pointer is fixed at compile time, so each Mode row gets a callback of its own that
// knows which list was changed. It hands that list to sync_mode, which carries the value over to
// the other copies.
template <ListControlQ7 CumuloInfo::*M>
bool mode_chosen(PluginQ7* e, NodeQ7*, int, double) {
  C* c = static_cast<C*>(e);
  c->sync_mode(&(c->*M));
  return true;
}

// Adds one set of the three buttons on three successive rows. The sets are separate controls, as
// the template arguments show, but share the same callbacks and flags, so it makes no difference
// which copy is pressed.
template <ButtonControlQ7 CumuloInfo::*Restart, ButtonControlQ7 CumuloInfo::*Both,
          ButtonControlQ7 CumuloInfo::*PreRoll>
void add_buttons(std::vector<ControlSpec>& t, int row) {
  t.push_back(button<Restart>("Restart", 0, row).on_change(restart_pressed).forward_never());
  t.push_back(button<Both>("Restart+PreR", 0, row + 1).on_change(restart_preroll_pressed).forward_never());
  t.push_back(button<PreRoll>("PreRoll", 0, row + 2).on_change(preroll_pressed).forward_never());
}

// The four copies are made alike apart from the member and the row, so they agree from the start;
// mode_chosen and prepare_frame keep them in step afterwards.
template <ListControlQ7 CumuloInfo::*M>
ControlSpec mode_row(int row) {
  return option<M>("Mode: %s", "Render,Wireframe", 1, 3, row).on_change(mode_chosen<M>);
}

// Puts the controls that repeat in first, through the helpers, and the single ones after them from
// one literal list. A checkbox that governs other controls names its availability rule in
// on_change; a new switch of that kind needs the rule here and also a call in prepare_frame.
std::vector<ControlSpec> cumulo_controls() {
  using I = CumuloInfo;
  std::vector<ControlSpec> t;
  // The order of these names must match the rows of kDemos, since apply_demo finds the preset by
  // its position in the list: Bombard is the fourth name and therefore kDemos[3].
  t.push_back(option<&I::demos>("Demos: %s", "Drift,Contraints,Simple 3D,Bombard,Sunset,Sky Writing,Billow", 0, 3, 3)
                  .on_change(run_rule<&C::apply_demo>));
  add_buttons<&I::restart1, &I::restart_preroll1, &I::preroll1>(t, 0);
  // The upper limit of 1000 is repeated as a literal in process_frame, which clamps the count
  // again, so raising it here alone would not lengthen a pre-roll.
  t.push_back(numeric<&I::preroll_count>("PreRoll", 40, 1, 1000, 1, 0, 3));
  t.push_back(mode_row<&I::mode1>(2));
  add_buttons<&I::restart2, &I::restart_preroll2, &I::preroll2>(t, 7);
  t.push_back(mode_row<&I::mode2>(9));
  add_buttons<&I::restart3, &I::restart_preroll3, &I::preroll3>(t, 14);
  t.push_back(mode_row<&I::mode3>(16));
  add_buttons<&I::restart4, &I::restart_preroll4, &I::preroll4>(t, 21);
  t.push_back(mode_row<&I::mode4>(23));
  // Of the checkboxes in this list only Use Wind starts ticked. In a new effect the wind controls
  // are therefore available, while those governed by the other switches are not.
  const std::vector<ControlSpec> rest = {
      numeric<&I::quantity>("Quantity", 20, 0, 5000, 0.01, 0, 4),
      numeric<&I::continuity>("Continuity", 25, 0, 100, 0.01, 0, 5),
      numeric<&I::lifetime>("Lifetime", 200, 1, 5000, 0.01, 0, 6),
      position<&I::birth>("Birth_X", "Birth_Y", -0.125, 0.8, -5, 5, 0.001, 1, 0),
      numeric<&I::cloud_size>("Cloud Size", 20, 1, 40, 0.01, 1, 3),
      numeric<&I::cloud_size_variation>("Cloud Size V", 20, 0, 100, 0.01, 1, 4),
      checkbox<&I::grow_shrink>("Grow/Shrink", false, 2, 2).on_change(run_rule<&C::update_grow_enables>),
      numeric<&I::grow_life>("Grow(Life)", 100, 0, 100, 0.01, 2, 3),
      numeric<&I::shrink_life>("Shrink(Life)", 0, 0, 100, 0.01, 2, 4),
      numeric<&I::min_size>("Min Size", 20, 1, 40, 0.01, 2, 5),
      checkbox<&I::use_birth_matte>("Use Birth Ma", false, 2, 0)
          .on_change(run_rule<&C::update_birth_matte_enables>),
      checkbox<&I::invert_birth>("Invert Birth", false, 2, 1),
      numeric<&I::birth_radius>("Birth Radius", 0.3, 0, 2, 0.005, 1, 2),
      colour<&I::cloud_colour>("Cloud Colour", 1, 1, 0, 1, 0, 17),
      numeric<&I::seed>("Seed", 165, 1, 999, 17, 1, 6).restores_any_seed(),
      checkbox<&I::perspective>("Perspective", false, 2, 21).on_change(run_rule<&C::update_perspective_enables>),
      numeric<&I::camera_distance>("Camera Dista", 100, 1, 1000, 0.01, 2, 22),
      position<&I::vanish>("VanishP_X", "VanishP_Y", 0.5, 0.5, -1.5, 2.5, 0.001, 2, 23),
      numeric<&I::z_speed>("Z Speed", 5, -100, 100, 0.01, 2, 25),
      numeric<&I::z_range>("Z Range", 50, 0.5, 100, 0.01, 2, 26),
      checkbox<&I::use_gravity>("Use Gravity", false, 0, 10).on_change(run_rule<&C::update_gravity_enables>),
      numeric<&I::gravity>("Gravity", 10, 0, 100, 0.01, 0, 11),
      numeric<&I::gravity_angle>("Gravity Angl", 90, -360, 360, 0.5, 0, 12),
      checkbox<&I::gravity_90>("Gravity 90 t", false, 0, 13),
      checkbox<&I::use_friction>("Use Friction", false, 1, 11).on_change(run_rule<&C::update_friction_enables>),
      numeric<&I::friction>("Friction", 2, 0, 100, 0.01, 1, 12),
      checkbox<&I::use_swirling>("Use Swirling", false, 1, 7).on_change(run_rule<&C::update_swirl_enables>),
      numeric<&I::swirl_density>("Swirl Densit", 10, 0, 100, 0.01, 1, 8),
      numeric<&I::swirl_magnitude>("Swirl Magnit", 5, 0, 100, 0.01, 1, 9),
      numeric<&I::swirl_to_max>("Swirl to Max", 40, 0, 500, 0.01, 1, 10),
      checkbox<&I::use_constraint>("Use Constrai", false, 1, 13)
          .on_change(run_rule<&C::update_constraint_enables>),
      numeric<&I::constraint_angle>("Constraint A", 6, 0, 89.5, 0.5, 2, 13),
      checkbox<&I::use_wind>("Use Wind", true, 2, 7).on_change(run_rule<&C::update_wind_enables>),
      position<&I::wind_source>("Wind Source_X", "Wind Source_Y", 0, 0.75, -2, 2, 0.001, 2, 8),
      position<&I::wind_target>("Wind Target_X", "Wind Target_Y", 0.5, 0.75, -2, 2, 0.001, 2, 10),
      numeric<&I::wind_speed>("Wind Speed", 12, 0, 100, 0.01, 2, 12),
      checkbox<&I::use_light>("Use Light", false, 1, 14).on_change(run_rule<&C::update_light_enables>),
      colour<&I::light_colour>("Light", 1, 1, 1, 1, 1, 15),
      position<&I::light_source>("Light Source_X", "Light Source_Y", 0.5, 0, -2, 2, 0.001, 1, 19),
      numeric<&I::z_light_source>("Z Light Sour", 0.3, -1, 1, 0.005, 2, 18),
      position<&I::light_target>("Light Target_X", "Light Target_Y", 0.5, 0.4, -2, 2, 0.001, 2, 19),
      numeric<&I::density>("Density", 25, 0, 100, 0.01, 2, 14),
      numeric<&I::fluffiness>("Fluffiness", 12, 1, 100, 0.01, 2, 15),
      numeric<&I::contrast>("Contrast", 50, 1, 100, 0.01, 2, 16),
      numeric<&I::brightness>("Brightness", 50, 0, 100, 0.01, 2, 17),
      checkbox<&I::use_textured>("Use Textured", false, 1, 21).on_change(run_rule<&C::update_texture_enables>),
      numeric<&I::texture_mag>("Texture Mag", 40, 0, 100, 0.01, 1, 22),
      numeric<&I::texture_x>("Texture X", 25, 1, 100, 0.01, 1, 23),
      numeric<&I::texture_y>("Texture Y", 25, 1, 100, 0.01, 1, 24),
      numeric<&I::seethe>("Seethe", 0, 0, 100, 0.01, 1, 25),
      checkbox<&I::use_fading>("Use Fading", false, 0, 24).on_change(run_rule<&C::update_fading_enables>),
      numeric<&I::in_life>("In(Life)", 10, 0, 100, 0.01, 0, 25),
      numeric<&I::out_life>("Out(Life)", 10, 0, 100, 0.01, 0, 26),
      label("Cumulo", 4, 0),
      label("Forces", 4, 7),
      label("Light", 4, 14),
      label("Depth", 4, 21),
  };
  t.insert(t.end(), rest.begin(), rest.end());
  return t;
}

// Ties each overlay handle to the control or controls it stands for. The nine handles are given
// the same handle_grabbed pointer, so the grab state belongs to the effect as a whole and not to
// one handle. The pointers lead to members of the effect and are good only as long as it lives.
void bind_cumulo_handles(NodeQ7*, PluginQ7* effect) {
  C* e = static_cast<C*>(effect);
  int* grabbed = &e->handle_grabbed;
  e->birth_handle.bind(e, grabbed, &e->birth);
  // Birth Radius is passed twice because the circle has two sizes but the panel only one radius;
  // draw likewise works out both size_x and size_y from it.
  e->birth_radius_handle.bind(e, grabbed, &e->birth_radius, &e->birth_radius);
  e->wind_source_handle.bind(e, grabbed, &e->wind_source);
  e->wind_target_handle.bind(e, grabbed, &e->wind_target);
  // The line has no position control of its own: it is bound to the two ends that the crosshairs
  // also use, so all three work on the same values.
  e->wind_line.bind(e, grabbed, &e->wind_source, &e->wind_target);
  e->light_source_handle.bind(e, grabbed, &e->light_source);
  e->light_target_handle.bind(e, grabbed, &e->light_target);
  e->light_line.bind(e, grabbed, &e->light_source, &e->light_target);
  e->vanish_handle.bind(e, grabbed, &e->vanish);
  paint_handle(e->birth_handle, 65535, 65535, 65535);
  paint_handle(e->birth_radius_handle, 65535, 65535, 65535);
  // The handles are of different classes, and the casts to their common base give the braced list
  // a single element type, without which the loop would not compile. The colour matters beyond the
  // handles: draw takes the arrow head's colour from the source handle.
  for (OverlayControlQ7* h : {(OverlayControlQ7*)&e->wind_source_handle, (OverlayControlQ7*)&e->wind_target_handle,
                              (OverlayControlQ7*)&e->wind_line})
    paint_handle(*h, 0, 0, 65535);
  for (OverlayControlQ7* h : {(OverlayControlQ7*)&e->light_source_handle, (OverlayControlQ7*)&e->light_target_handle,
                              (OverlayControlQ7*)&e->light_line})
    paint_handle(*h, 65535, 65535, 0);
  paint_handle(e->vanish_handle, 65535, 0, 0);
}

}  // namespace

// The control builder and the handle binder sit in the unnamed namespace, so other files can reach
// them only through what this macro sets up.
ZEPHRONS_EFFECT(Cumulo, CumuloInfo, "4134ae24-aa07-4fe5-ae79-3ddad4f166c0", 2, cumulo_controls, bind_cumulo_handles)

// ---------------------------------------------------------------- availability

void Cumulo::update_birth_matte_enables() { set_unavailable({&invert_birth}, !box_on(use_birth_matte)); }

// The rules here share one form: list the dependent controls and mark them unavailable while their
// switch is off. They write no values and work from the switch's present state alone, so running
// one again, or in another order, gives the same result.
void Cumulo::update_grow_enables() { set_unavailable({&grow_life, &shrink_life}, !box_on(grow_shrink)); }

void Cumulo::update_perspective_enables() {
  set_unavailable({&camera_distance, &vanish, &z_speed, &z_range}, !box_on(perspective));
}

void Cumulo::update_gravity_enables() {
  set_unavailable({&gravity, &gravity_angle, &gravity_90}, !box_on(use_gravity));
}

void Cumulo::update_friction_enables() { set_unavailable({&friction}, !box_on(use_friction)); }

void Cumulo::update_swirl_enables() {
  set_unavailable({&swirl_density, &swirl_magnitude, &swirl_to_max}, !box_on(use_swirling));
}

void Cumulo::update_constraint_enables() { set_unavailable({&constraint_angle}, !box_on(use_constraint)); }

void Cumulo::update_wind_enables() {
  set_unavailable({&wind_source, &wind_target, &wind_speed}, !box_on(use_wind));
}

void Cumulo::update_texture_enables() {
  set_unavailable({&texture_mag, &texture_x, &texture_y, &seethe}, !box_on(use_textured));
}

void Cumulo::update_fading_enables() { set_unavailable({&in_life, &out_life}, !box_on(use_fading)); }

// Fluffiness is not in the list because it is no lighting value: build_puff_sprite uses it as the
// exponent of the density falloff, which shapes the puff itself.
void Cumulo::update_light_enables() {
  set_unavailable({&light_source, &z_light_source, &light_target, &light_colour, &brightness, &density, &contrast},
                  !box_on(use_light));
}

// Reads the list that was changed and writes its value to all four, itself included. As the copies
// agree after this, the frame and the overlay need to look at mode1 only.
void Cumulo::sync_mode(ListControlQ7* option) {
  ListControlQ7* modes[4] = {&mode1, &mode2, &mode3, &mode4};
  // This value stands if the argument is none of the four lists, and all of them would then turn
  // to Wireframe. The callers in this file pass one of the four.
  int v = CUMULO_WIREFRAME;
  for (ListControlQ7* m : modes)
    if (m == option) m->get_at(-1.0, &v);
  // Writing waits until the search is over. In a single loop a change of mode3 would reach mode1
  // and mode2 before mode3 had been read, and they would get the starting value instead.
  for (ListControlQ7* m : modes) m->set(-1.0, (long)v);
}

// Runs the availability rules again whatever was clicked, so the panel also fits switch values
// that changed without their on_change callback, for instance values that differ from frame to
// frame.
void Cumulo::prepare_frame() {
  update_grow_enables();
  update_perspective_enables();
  update_gravity_enables();
  update_friction_enables();
  update_swirl_enables();
  update_constraint_enables();
  update_wind_enables();
  update_texture_enables();
  update_fading_enables();
  update_light_enables();
  update_birth_matte_enables();
  // mode1 is the reference here: a copy that came to differ without going through mode_chosen is
  // brought back to mode1's value.
  sync_mode(&mode1);
}

// ---------------------------------------------------------------- presets

namespace {

// NaN cannot be mistaken for a setting, whereas 0 and negative numbers are real ones: Shrink(Life)
// is 0 in several presets and Z Speed goes down to -100. NaN is unequal even to itself, so it has
// to be tested with isnan and not with ==.
constexpr double kNone = NAN;  // a control the preset leaves alone

struct Xy {
  double x, y;
};

// One preset. The rows of kDemos are filled by position, so the order of the fields is part of the
// data: a field added in the middle needs its value at the same place in all seven rows, or the
// numbers after it slide into the wrong controls, often without a compiler error.
struct Demo {
  int preroll;
  double quantity, continuity, lifetime;
  Xy birth;
  double cloud_size, size_variation;
  bool grow;
  double grow_life, shrink_life, min_size;
  bool birth_matte;
  double birth_radius;
  PresetColour cloud_colour;
  bool perspective;
  double camera_distance;
  Xy vanish;
  double z_speed, z_range;
  bool gravity_on;
  double gravity, gravity_angle;
  bool friction_on;
  double friction;
  bool swirl_on;
  double swirl_density, swirl_magnitude, swirl_to_max;
  bool constrain;
  double constraint_angle;
  bool wind_on;
  Xy wind_source, wind_target;
  double wind_speed;
  // The light has no switch of its own in the table because apply_demo turns Use Light on for
  // every preset; the light values are therefore real numbers in all rows.
  PresetColour light_colour;
  Xy light_source;
  double z_light;
  Xy light_target;
  double density, fluffiness, contrast, brightness, texture_mag, texture_x, texture_y, seethe;
  bool fading;
  double in_life, out_life;
};

const Xy kNoXy = {kNone, kNone};
const PresetColour kWhite = {32640, 32640, 32640, 32640};
const PresetColour kGrey = {16384, 16384, 16384, 32640};
const PresetColour kSunset = {32640, 26752, 32256, 32640};
const PresetColour kGreenish = {31360, 32640, 21248, 32640};

// The rows follow the order of the Demos list. Where a switch is false, the numbers it governs are
// kNone or kNoXy: Drift has Grow/Shrink off and so gives no Grow(Life) or Shrink(Life).
const Demo kDemos[7] = {
    // Drift
    {400, 5, 4, 500, {-0.12, 0.55}, 20, 20, false, kNone, kNone, 20, false, 0.164, {11520, 11520, 11520, 32640},
     false, kNone, kNoXy, kNone, kNone, false, kNone, kNone, false, kNone, true, 33, 2.7, 40, true, 1, true,
     {-0.27, 0.3}, {0.47, 0.5}, 0.86, kWhite, {0.28, 0.04}, -0.016, {0.77, 0.27}, 28, 12, 63, 68, 28, 28, 34, 0,
     false, kNone, kNone},
    // Contraints
    {40, 6, 25, 200, {1.17, 0.75}, 10, 20, false, kNone, kNone, 10, false, 0.3, {32640, 32640, 2560, 32640}, false,
     kNone, kNoXy, kNone, kNone, true, 10, 180, true, 4, true, 43, 45, 0, true, 1, true, {1.15, 0.347},
     {0.454, 0.347}, 6.81, kSunset, {0.779, 0.045}, 0.047, {0.777, 0.277}, 92, 20, 70, 57, 60, 25, 25, 2, true, 0,
     20},
    // Simple 3D
    {40, 12, 25, 100, {0.279, 0.318}, 10, 50, true, 100, 0, 10, false, 0.064, kGrey, true, 48, {0.193, 0.203}, 12,
     84, false, kNone, kNone, false, kNone, true, 33, 1.2, 44, false, kNone, false, kNoXy, kNoXy, kNone, kWhite,
     {0.779, 0.045}, 0.047, {0.777, 0.277}, 33, 12, 70, 57, 54, 25, 25, 0, true, 20, 0},
    // Bombard
    {120, 2.25, 25, 120, {0.49, 0.46}, 35, 50, true, 100, 0, 5, false, 0.064, kGrey, true, 230, {0.501, 0.436},
     22.25, 84, false, kNone, kNone, false, kNone, true, 33, 1.2, 44, false, kNone, false, kNoXy, kNoXy, kNone,
     kWhite, {0.779, 0.045}, 0.047, {0.777, 0.277}, 33, 10, 70, 57, 54, 25, 25, 2.49, true, 10, 10},
    // Sunset
    {40, 5, 25, 200, {0.216, 0.531}, 20, 20, true, 100, 0, 8, false, 0.087, {32640, 32640, 2560, 32640}, true, 100,
     {0.214, 0.464}, 15.25, 50, false, kNone, kNone, false, kNone, false, kNone, kNone, kNone, false, kNone, false,
     kNoXy, kNoXy, kNone, kSunset, {0.779, 0.045}, 0.047, {0.777, 0.277}, 33, 10, 70, 57, 60, 25, 25, 2, true, 12,
     0},
    // Sky Writing
    {1, 8, 100, 200, {0.1, 0.9}, 10, 35, true, 50, 0, 4, false, 0.028, {31488, 27520, 32640, 32640}, false, kNone,
     kNoXy, kNone, kNone, false, kNone, kNone, false, kNone, true, 18, 8, 200, false, kNone, false, kNoXy, kNoXy,
     kNone, kGreenish, {0.67, 1.06}, -0.064, {0.51, 0.8}, 33, 12, 70, 57, 33, 20, 20, 0, true, 12, 50},
    // Billow
    {10, 5, 50, 400, {0.521, 0.712}, 30, 35, false, kNone, kNone, 15, true, 0.364, kWhite, false, kNone, kNoXy,
     kNone, kNone, false, kNone, kNone, false, kNone, false, kNone, kNone, kNone, false, kNone, false, kNoXy, kNoXy,
     kNone, kGreenish, {0.5, 0}, 0.008, {0.5, 0.8}, 33, 12, 70, 60, 33, 20, 20, 1.2, false, kNone, kNone},
};

// Skipping the write leaves the control at the value it had, so settings the user made behind a
// switch that the preset turns off are still there when it is turned on again.
void set_optional(FloatControlQ7& c, double time, double v) {
  if (!std::isnan(v)) c.set(time, v);
}
// Only x is tested, so a pair must be given whole or as kNoXy; a NaN in y alone would be written
// to the control.
void set_pair(PositionControlQ7& c, double time, const Xy& v) {
  if (!std::isnan(v.x)) c.set(time, v.x, v.y);
}
}  // namespace

// Runs when a Demos entry is chosen and copies that row of kDemos into the controls at the given
// time. The preset is not kept anywhere else, so the controls can be changed freely afterwards.
void Cumulo::apply_demo(double time) {
  int entry = 1;
  demos.get_at(-1.0, &entry);
  // List entries count from 1 and the table from 0, so entry 7, Billow, reads kDemos[6]. Anything
  // outside 1 to 7 falls back to Drift, which keeps the index inside the table.
  if (entry < 1 || entry > 7) entry = 1;
  // The live puffs were born under the old settings, so the next frame drops them. The pre-roll
  // flag is not raised: the preset only sets the count, which process_frame uses once a pre-roll
  // is asked for.
  restart_requested = 1;
  const Demo& d = kDemos[entry - 1];
  preroll_count.set(time, (long)d.preroll);
  quantity.set(time, d.quantity);
  continuity.set(time, d.continuity);
  lifetime.set(time, d.lifetime);
  birth.set(time, d.birth.x, d.birth.y);
  cloud_size.set(time, d.cloud_size);
  cloud_size_variation.set(time, d.size_variation);
  grow_shrink.set(time, d.grow ? 1 : 0);
  set_optional(grow_life, time, d.grow_life);
  set_optional(shrink_life, time, d.shrink_life);
  min_size.set(time, d.min_size);
  use_birth_matte.set(time, d.birth_matte ? 1 : 0);
  // Cleared for all presets, so that Billow, the only one with the birth matte on, does not
  // inherit an inversion from earlier work.
  invert_birth.set(time, 0);
  birth_radius.set(time, d.birth_radius);
  set_rgb(cloud_colour, time, d.cloud_colour);
  // process_frame fills the noise and the random table from the seed, so a fixed one gives a
  // preset the same random numbers whatever seed was set before.
  seed.set(time, 1650L);
  perspective.set(time, d.perspective ? 1 : 0);
  // The overlay scales a puff by 100 / (distance - z). At depth 0 the distances in the table give
  // 1 for Sunset (100), about 2.08 for Simple 3D (48) and about 0.43 for Bombard (230).
  set_optional(camera_distance, time, d.camera_distance);
  set_pair(vanish, time, d.vanish);
  set_optional(z_speed, time, d.z_speed);
  set_optional(z_range, time, d.z_range);
  use_gravity.set(time, d.gravity_on ? 1 : 0);
  set_optional(gravity, time, d.gravity);
  set_optional(gravity_angle, time, d.gravity_angle);
  // Contraints is the only preset with gravity on, so it alone clears this box; the others leave
  // it as it was.
  if (d.gravity_on) gravity_90.set(time, 0);
  use_friction.set(time, d.friction_on ? 1 : 0);
  set_optional(friction, time, d.friction);
  use_swirling.set(time, d.swirl_on ? 1 : 0);
  set_optional(swirl_density, time, d.swirl_density);
  set_optional(swirl_magnitude, time, d.swirl_magnitude);
  set_optional(swirl_to_max, time, d.swirl_to_max);
  use_constraint.set(time, d.constrain ? 1 : 0);
  set_optional(constraint_angle, time, d.constraint_angle);
  use_wind.set(time, d.wind_on ? 1 : 0);
  set_pair(wind_source, time, d.wind_source);
  set_pair(wind_target, time, d.wind_target);
  set_optional(wind_speed, time, d.wind_speed);
  use_light.set(time, 1);
  set_rgb(light_colour, time, d.light_colour);
  light_source.set(time, d.light_source.x, d.light_source.y);
  z_light_source.set(time, d.z_light);
  light_target.set(time, d.light_target.x, d.light_target.y);
  density.set(time, d.density);
  fluffiness.set(time, d.fluffiness);
  contrast.set(time, d.contrast);
  brightness.set(time, d.brightness);
  texture_mag.set(time, d.texture_mag);
  texture_x.set(time, d.texture_x);
  texture_y.set(time, d.texture_y);
  seethe.set(time, d.seethe);
  use_fading.set(time, d.fading ? 1 : 0);
  set_optional(in_life, time, d.in_life);
  set_optional(out_life, time, d.out_life);
}
