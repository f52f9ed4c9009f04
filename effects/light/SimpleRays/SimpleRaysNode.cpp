// SimpleRays' node: controls, enable rules and handle wiring.
#include "SimpleRays.h"
#include "effects/light/common/light_handles.h"
#include "effects/light/common/light_rules.h"

namespace {

SimpleRays* rays(PluginQ7* e) { return static_cast<SimpleRays*>(e); }

std::vector<ControlSpec> simple_rays_controls() {
  using I = SimpleRaysInfo;
  using R = SimpleRays;
  return {
      checkbox<&I::radial>("Radial", true, 0, 0).on_change(run_rule<&R::update_ray_mode_enables>),
      checkbox<&I::parallel>("Parallel", false, 1, 0).on_change(run_rule<&R::update_ray_mode_enables>),
      checkbox<&I::divergent>("Divergent", false, 2, 0).on_change(run_rule<&R::update_ray_mode_enables>),
      position<&I::sun>("Radial Sun_X", "Radial Sun_Y", 0.5, 0.5, -2, 2, 0.001, 0, 2),
      numeric<&I::bright_frac>("Bright Frac", 0.7, 0, 1, 0.01, 2, 1).restores_within(-kPositionBand, kPositionBand),
      numeric<&I::bright_dist>("Bright Dist", 0.1, 0, 2, 0.01, 0, 4).restores_within(0, 4 * kPositionBand),
      numeric<&I::dim_dist>("Dim Dist", 0.3, 0, 2, 0.01, 0, 5).restores_within(0, 4 * kPositionBand),
      position<&I::light1>("Light 1_X", "Light 1_Y", 0.4, 0.7, -2, 2, 0.001, 1, 2),
      position<&I::end1>("End 1_X", "End 1_Y", 0, 0, -2, 2, 0.001, 2, 2),
      position<&I::light2>("Light 2_X", "Light 2_Y", 0.6, 0.7, -2, 2, 0.001, 1, 4),
      position<&I::end2>("End 2_X", "End 2_Y", 1, 0, -2, 2, 0.001, 2, 4),
      option<&I::beam_type>("BeamType: %s", "Flat,Segment,Light", 2, 0, 1),
      numeric<&I::blur>("Blur", 0, 0, 50, 0.01, 1, 9),
      numeric<&I::brightness>("Brightness", 10, 0, 500, 0.01, 1, 7),
      numeric<&I::density>("Density", 100, 0, 100, 0.01, 1, 8),
      checkbox<&I::use_atm>("Use Atm", false, 1, 10).on_change(run_rule<&R::update_atmosphere_enables>),
      checkbox<&I::invert_atm>("Invert Atm", false, 1, 11),
      option<&I::colour_type>("ColType: %s", "Single Colour,Light Source,Colour Source", 0, 0, 7)
          .on_change(run_rule<&R::update_box_colour_enables>),
      colour<&I::box_colour>("BoxCol", 1, 1, 1, 1, 0, 8),
      label("Rays", 4, 0),
      label("Environ", 4, 7),
  };
}

// The handles keep pointers into the effect's own controls and fields, so a drag writes straight
// to the node's values. They all share the one handle_grabbed counter, which links the separate
// handles when one of them is pressed.
void simple_rays_bind(NodeQ7*, PluginQ7* effect) {
  SimpleRays* e = rays(effect);
  int* grabbed = &e->handle_grabbed;
  e->sun_handle.bind(e, grabbed, &e->sun);
  // Each ring gets the same distance control for both of its value arguments, so a single number
  // drives the ring whichever way it is pulled.
  e->bright_circle.bind(e, grabbed, &e->bright_dist, &e->bright_dist);
  e->dim_circle.bind(e, grabbed, &e->dim_dist, &e->dim_dist);
  ParallelOverlayQ7& p = e->parallel_set;
  p.attach(e, grabbed);
  p.light1 = &e->light1;
  p.light2 = &e->light2;
  // The dim and bright distances are shared with the rings of the Radial mode, so a drag in either
  // mode changes the same two controls.
  p.dim = &e->dim_dist;
  p.bright = &e->bright_dist;
  DivergentOverlayQ7& d = e->divergent_set;
  d.attach(e, grabbed);
  d.light1 = &e->light1;
  d.light2 = &e->light2;
  d.bright_frac = &e->bright_frac;
  d.end1 = &e->end1;
  d.end2 = &e->end2;
  paint_handles({&e->sun_handle, &e->bright_circle, &e->dim_circle, &p, &d}, 0xffff, 0xffff, 0);
}

}  // namespace

// Works out one mode from the three boxes, then sets each dependent control from it, so the result
// does not depend on which box was changed or on the state before.
void SimpleRays::update_ray_mode_enables() {
  const bool r = on_at(radial, -1.0), p = on_at(parallel, -1.0), d = on_at(divergent, -1.0);
  // Several boxes can be ticked at once: Divergent wins over Parallel, and Parallel over Radial.
  // With Radial and Parallel both on, the mode is 2. With none on it is 0, which leaves the same
  // controls enabled as mode 2.
  const int mode = d ? 3 : p ? 2 : r ? 1 : 0;
  sun.set_disabled(mode != 1);
  light1.set_disabled(mode == 1);
  light2.set_disabled(mode == 1);
  // The fraction and the end points serve mode 3 alone, while the two distances below serve the
  // other modes, so the two groups are never enabled together.
  bright_frac.set_disabled(mode != 3);
  end1.set_disabled(mode != 3);
  end2.set_disabled(mode != 3);
  bright_dist.set_disabled(mode == 3);
  dim_dist.set_disabled(mode == 3);
}

void SimpleRays::update_box_colour_enables() { enable_while_chosen(colour_type, 1, {&box_colour}); }

void SimpleRays::update_atmosphere_enables() { enable_while_checked(use_atm, {&invert_atm}); }

// Applies the rules that the controls also run on a change, so the enabled state follows the
// current values even when no control has just been edited.
void SimpleRays::prepare_frame() {
  update_ray_mode_enables();
  update_box_colour_enables();
  update_atmosphere_enables();
}

ZEPHRONS_EFFECT(SimpleRays, SimpleRaysInfo, "836991E1-4305-4603-A8FB-1B50E0A6DC37", 4, simple_rays_controls,
                simple_rays_bind)
