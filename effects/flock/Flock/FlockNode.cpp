// The node of Flock: its controls, the enable rules, the panel's requests
// and the presets.
#include "Flock.h"
#include "framework/enable_rules.h"

namespace {

using F = Flock;
using I = FlockInfo;

// The downcast is unchecked, so it holds only where the PluginQ7 handed to a reaction or to
// bind_handles really is a Flock.
Flock* of(PluginQ7* e) { return static_cast<Flock*>(e); }

// Binds a Flock member function at compile time, so the control table can name a request or an
// enable rule where it needs a plain ReactionFn.
template <auto Request>
constexpr ReactionFn request = run_rule<Request, Flock>;
// The rule of one switch, or the preset of one control.
template <auto M>
bool switch_rule(PluginQ7* e, NodeQ7*, int, double) {
  // M points into FlockInfo, so f is viewed as that base before M is applied. The resulting
  // address identifies the control: update_switch_enables finds its rule by comparing pointers,
  // not names or values.
  Flock* f = of(e);
  f->update_switch_enables(&(static_cast<FlockInfo*>(f)->*M));
  return true;
}
// Works like switch_rule but ends in apply_preset, which also tells the controls apart by address.
// One instance is made for each preset button and box in the table.
template <auto M>
bool preset(PluginQ7* e, NodeQ7*, int, double) {
  Flock* f = of(e);
  f->apply_preset(&(static_cast<FlockInfo*>(f)->*M));
  return true;
}

// N is pasted into the member names and ROW places the three buttons on consecutive rows:
// FLOCK_BUTTONS(2, 7) binds restart2, restart_preroll2 and preroll_button2 at rows 7, 8 and 9. The
// four sets share the same three requests, so pressing any copy has the same effect.
#define FLOCK_BUTTONS(N, ROW)                                                                                  \
  button<&I::restart##N>("Restart", 0, ROW).on_change(request<&F::restart>).forward_never(),           \
      button<&I::restart_preroll##N>("Restart+PreR", 0, ROW + 1)                                               \
          .on_change(request<&F::restart_preroll>)                                                     \
          .forward_never(),                                                                                    \
      button<&I::preroll_button##N>("PreRoll", 0, ROW + 2).on_change(request<&F::request_preroll>).forward_never()

std::vector<ControlSpec> flock_controls() {
  // The order of this list must follow FlockShape. The list value is one above the enum value, so
  // "Cols with Matte", the seventh entry, reads as 7 while kShapeColsWithMatte is 6. A name
  // inserted here without its enum entry would shift every shape after it.
  const char* shapes =
      "Blob,Rectangle,Triangle,Diamond,Four Point Star,Five Point Star,Cols with Matte,Matte over Cols,Colour in "
      "Matte";
  return {
      FLOCK_BUTTONS(1, 0),
      FLOCK_BUTTONS(2, 7),
      FLOCK_BUTTONS(3, 14),
      FLOCK_BUTTONS(4, 21),
      numeric<&I::preroll>("PreRoll", 40, 1, 1000, 1, 0, 3),
      button<&I::advance>("Advance", 0, 4).forward_never(),
      numeric<&I::seed>("Seed", 165, 1, 999, 17, 0, 6).restores_any_seed(),
      position<&I::birth>("Birth_X", "Birth_Y", 0.84, 0.84, -1.5, 2.5, 0.001, 1, 0),
      numeric<&I::birth_radius>("Birth Radius", 0.5, 0, 2, 0.005, 1, 2),
      checkbox<&I::use_birth_matte>("Use Birth Ma", false, 2, 0).on_change(request<&F::update_birth_matte_enables>),
      checkbox<&I::invert_birth>("Invert Birth", false, 2, 1),
      numeric<&I::flock_size>("Flock Size", 20, 1, 5000, 1, 0, 5),
      option<&I::shape>("Shape: %s", shapes, 0, 1, 7).on_change(request<&F::update_shape_enables>),
      numeric<&I::shape_width>("Shape Width", 72, 1, 100, 0.01, 1, 8),
      numeric<&I::shape_height>("Shape Height", 57, 1, 100, 0.01, 1, 9),
      numeric<&I::random_sizes>("Random Sizes", 60, 0, 100, 0.01, 1, 10),
      numeric<&I::star_sharpness>("Star Sharpne", 50, 1, 100, 0.01, 1, 11),
      option<&I::render_mode>("Render Mode: %s", "Render,Wireframe", 1, 3, 10),
      colour<&I::shape_colour>("Shape Colour", 1, 1, 1, 1, 2, 7),
      numeric<&I::random_colour>("Random Colou", 0, 0, 100, 0.01, 2, 11),
      numeric<&I::shape_density>("Shape Densit", 100, 0, 100, 0.01, 2, 12),
      checkbox<&I::use_shapes_colour>("Use Shapes o", false, 2, 13),
      checkbox<&I::living_rotation>("Living Rotat", false, 1, 12),
      numeric<&I::base_rotation>("Base Rotatio", 0, -360, 360, 1, 1, 13),
      checkbox<&I::texturing_cycle>("Texturing Cy", false, 0, 10)
          .on_change(switch_rule<&I::texturing_cycle>)
          .disabled(),
      checkbox<&I::random_start>("Random Start", false, 0, 11).disabled(),
      numeric<&I::frames_in_cycle>("Frames in Cy", 5, 1, 10000, 1, 0, 12).disabled(),
      checkbox<&I::hunt_food>("Hunt Food", true, 1, 14).on_change(switch_rule<&I::hunt_food>),
      position<&I::food>("Food_X", "Food_Y", 0.2, 0.15, -1.5, 2.5, 0.001, 1, 15),
      checkbox<&I::avoid_predator>("Avoid Predat", false, 0, 17).on_change(switch_rule<&I::avoid_predator>),
      position<&I::predator>("Predator_X", "Predator_Y", 0.4, 0.4, -1.5, 2.5, 0.001, 0, 18),
      numeric<&I::fear>("Fear of Pred", 18, 1, 100, 0.01, 0, 20),
      checkbox<&I::use_avoid_matte>("Use Avoid Ma", false, 1, 18).on_change(switch_rule<&I::use_avoid_matte>),
      numeric<&I::avoid_forward>("Avoid Forwar", 10, 1, 100, 0.01, 1, 19),
      numeric<&I::avoid_sides>("Avoid Sides", 5, 1, 100, 0.01, 1, 20),
      checkbox<&I::match_velocity>("Match Veloci", false, 2, 14),
      numeric<&I::speed>("Speed", 20, 0, 100, 0.01, 2, 15),
      numeric<&I::acceleration>("Acceleration", 3.5, 0, 100, 0.01, 2, 16),
      checkbox<&I::avoid_others>("Avoid Others", false, 2, 17).on_change(switch_rule<&I::avoid_others>),
      numeric<&I::personal_space>("Personal Spa", 15, 1, 100, 0.01, 2, 18),
      checkbox<&I::flock_gather>("Flock Gather", false, 2, 19).on_change(switch_rule<&I::flock_gather>),
      numeric<&I::flock_grouping>("Flock Groupi", 10, 0, 100, 0.01, 2, 20),
      button<&I::simple_food>("Simple Food ", 1, 21).on_change(preset<&I::simple_food>).forward_never(),
      checkbox<&I::add_predator>("Add Predator", false, 1, 22).on_change(preset<&I::add_predator>),
      checkbox<&I::add_living_rotation>("Add Living R", false, 1, 23).on_change(preset<&I::add_living_rotation>),
      checkbox<&I::add_personal>("Add Personal", false, 1, 24).on_change(preset<&I::add_personal>),
      checkbox<&I::add_centre>("Add Flock Ce", false, 1, 25).on_change(preset<&I::add_centre>),
      checkbox<&I::add_match>("Add Match Ve", false, 1, 26).on_change(preset<&I::add_match>),
      label("Flock", 4, 0),
      label("Shape", 4, 7),
      label("Influence", 4, 14),
      label("Presets", 4, 21),
  };
}

#undef FLOCK_BUTTONS

void bind_handles(NodeQ7*, PluginQ7* effect) { of(effect)->bind_overlay(); }

}  // namespace

// ---------------------------------------------------------------- rules

void Flock::update_switch_enables(const ControlQ7* changed) {
  // Each row pairs a switch with the controls that mean something only while it is on. A row has
  // room for two dependents; nullptr fills an unused slot and is skipped below. The table is built
  // on each call because it holds addresses inside this instance.
  struct Rule {
    CheckboxControlQ7* sw;
    ControlQ7* dependents[2];
  } rules[] = {
      {&avoid_others, {&personal_space, nullptr}},   {&hunt_food, {&food, nullptr}},
      {&avoid_predator, {&predator, &fear}},          {&use_avoid_matte, {&avoid_forward, &avoid_sides}},
      {&texturing_cycle, {&random_start, &frames_in_cycle}}, {&flock_gather, {&flock_grouping, nullptr}},
  };
  for (Rule& r : rules) {
    // A control that is no switch of the table matches no row, and the call then changes nothing.
    if (r.sw != changed) continue;
    const bool off = !on_at(*r.sw);
    for (ControlQ7* d : r.dependents)
      if (d) d->set_disabled(off);
  }
}

void Flock::update_shape_enables() {
  // The value is preset to 1, the list value of Blob, in case the read leaves it unwritten.
  int s = 1;
  shape.get_at(-1.0, &s);
  // List values are one above the enum, hence each + 1 here: kShapeFourStar is 4 and is chosen as
  // 5. A blob is built from a single radius, so it has no use for a height.
  shape_height.set_disabled(s == kShapeBlob + 1);
  star_sharpness.set_disabled(!(s == kShapeFourStar + 1 || s == kShapeFiveStar + 1));
  // Cycling through frames of input B is offered for this one shape. Its two dependents then
  // follow the texturing_cycle box; for any other shape all three are disabled, whatever the box
  // says.
  if (s == kShapeColsWithMatte + 1) {
    texturing_cycle.set_disabled(false);
    const bool off = !on_at(texturing_cycle);
    random_start.set_disabled(off);
    frames_in_cycle.set_disabled(off);
  } else {
    texturing_cycle.set_disabled(true);
    random_start.set_disabled(true);
    frames_in_cycle.set_disabled(true);
  }
}

void Flock::update_birth_matte_enables() { invert_birth.set_disabled(!on_at(use_birth_matte)); }

// Brings every enable state in line with the current values, so it does not matter how a control
// came by its value. The order counts: the texturing_cycle rule alone would enable random_start
// and frames_in_cycle under any shape, and update_shape_enables, running after it, disables them
// again unless the shape is Cols with Matte.
void Flock::prepare_frame() {
  for (const ControlQ7* c : {(ControlQ7*)&avoid_others, (ControlQ7*)&hunt_food, (ControlQ7*)&avoid_predator,
                             (ControlQ7*)&use_avoid_matte, (ControlQ7*)&texturing_cycle, (ControlQ7*)&flock_gather})
    update_switch_enables(c);
  update_shape_enables();
  update_birth_matte_enables();
}

// ---------------------------------------------------------------- presets

void Flock::apply_preset(const ControlQ7* changed) {
  // The restart is requested before the control is looked at, so it happens for each caller, even
  // when no branch below matches.
  restart();
  const double t = -1.0;
  // This preset writes a complete setup, so the result does not depend on what was set before. Of
  // the steering switches it leaves hunt_food alone on, with the predator, matte, velocity,
  // spacing and gathering rules off.
  if (changed == &simple_food) {
    preroll.set(t, 40L);
    seed.set(t, 1650L);
    birth.set(t, 0.8, 0.8);
    birth_radius.set(t, 0.25);
    use_birth_matte.set(t, 0);
    invert_birth.set(t, 0);
    flock_size.set(t, 40L);
    // Stored as the one-based list value: kShapeFiveStar is 5, so 6 is written.
    shape.set(t, (long)(kShapeFiveStar + 1));
    shape_width.set(t, 50.0);
    shape_height.set(t, 50.0);
    random_sizes.set(t, 100.0);
    star_sharpness.set(t, 50.0);
    render_mode.set(t, (long)kRenderModeRender);
    shape_colour.set(t, 32640, 32640, 32640, 32640);
    random_colour.set(t, 50.0);
    shape_density.set(t, 100.0);
    use_shapes_colour.set(t, 0);
    living_rotation.set(t, 0);
    base_rotation.set(t, 0.0);
    texturing_cycle.set(t, 0);
    random_start.set(t, 0);
    frames_in_cycle.set(t, 5L);
    hunt_food.set(t, 1);
    food.set(t, 0.2, 0.2);
    avoid_predator.set(t, 0);
    predator.set(t, 0.5, 0.5);
    fear.set(t, 20.0);
    use_avoid_matte.set(t, 0);
    avoid_forward.set(t, 5.0);
    avoid_sides.set(t, 10.0);
    match_velocity.set(t, 0);
    speed.set(t, 20.0);
    acceleration.set(t, 10.0);
    avoid_others.set(t, 0);
    personal_space.set(t, 20.0);
    flock_gather.set(t, 0);
    flock_grouping.set(t, 20.0);
    return;
  }
  // The remaining presets add to the current setup instead of replacing it: each box drives one
  // switch and leaves every other setting as it is. For example add_personal drives avoid_others,
  // and add_centre drives flock_gather.
  const struct {
    CheckboxControlQ7* box;
    CheckboxControlQ7* sw;
  } adds[] = {{&add_predator, &avoid_predator},
              {&add_living_rotation, &living_rotation},
              {&add_personal, &avoid_others},
              {&add_centre, &flock_gather},
              {&add_match, &match_velocity}};
  // The switch copies the box both ways, so clearing add_predator also turns avoid_predator off.
  // The dependents of the switch are brought up to date by prepare_frame.
  for (const auto& a : adds)
    if (changed == a.box) a.sw->set(t, on_at(*a.box) ? 1 : 0);
}

ZEPHRONS_EFFECT(Flock, FlockInfo, "dbaea24a-926c-4f30-9128-bc74b37d2a30", 4, flock_controls, bind_handles)
