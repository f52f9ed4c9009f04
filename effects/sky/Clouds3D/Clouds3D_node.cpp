// Clouds3D's panel: the control table, its change reactions and the handles.
#include "Clouds3D.h"

namespace {

using C = Clouds3D;

// Describes the control panel as a table, ties changes in it to methods of the effect, and
// registers the effect with the framework. Each table entry binds one member of the info struct by
// pointer to member, so the framework can fill the struct without naming its fields. When a
// control with a reaction changes, the call arrives with a base pointer; picking a demo casts it
// down to the effect and passes the list and the time to load_preset. The cast is valid only
// because the registration at the end pairs these functions with this one class.
bool demo_chosen(PluginQ7* e, NodeQ7*, int, double time) {
  C* c = static_cast<C*>(e);
  c->load_preset(&c->demos, time);
  return true;
}

// Six checkboxes carry a run_rule reaction, one for every update method the class declares, with
// the method given as a template argument. A new rule therefore needs both the method and an
// on_change entry here, or it won't run when its checkbox changes.
std::vector<ControlSpec> clouds3d_controls() {
  using I = Clouds3DInfo;
  // The demo names form one string made of adjacent literals, which the language joins with
  // nothing between them. The comma that ends each piece is therefore needed: without it "Day
  // Layer1" and "Day Layer2" would fuse into one name.
  return {
      option<&I::demos>("Demos: %s",
                        "Night1,Night2,Night3,Night4,Day1,Day2,Day3,Day4,Morning Layer1,Morning Layer2,Day Layer1,"
                        "Day Layer2,Evening Layer1,Evening Layer2,Evening Layer3,Evening Layer4,Storm Layer1,"
                        "Storm Layer2,Storm Layer3",
                        0, 0, 21)
          .on_change(demo_chosen),
      position<&I::centre>("Centre_X", "Centre_Y", 0.5, 0.5, -5, 5, 0.001, 3, 2).disabled(),
      numeric<&I::rotate>("Rotate", 0, 0, 360, 0.01, 0, 3),
      checkbox<&I::match_scales>("Match Scales", true, 0, 4).on_change(run_rule<&C::update_match_scales_enables>),
      numeric<&I::size_width>("Width", 0.5, 0.01, 5, 0.005, 0, 5),
      numeric<&I::size_height>("Height", 0.5, 0.01, 5, 0.005, 0, 6),
      numeric<&I::cloudiness>("Cloudiness", 48, 0, 100, 0.01, 1, 2),
      numeric<&I::detail>("Detail", 50, 0, 100, 0.01, 1, 3),
      numeric<&I::seething>("Seething", 3, 0, 100, 0.01, 1, 4),
      numeric<&I::density>("Density", 100, 0, 200, 0.01, 1, 5),
      numeric<&I::seed>("Seed", 665, 1, 999, 1, 1, 6),
      colour<&I::core_colour>("Core Colour", 1, 1, 1, 2.00003, 0, 1),
      numeric<&I::core_start>("Core Start", 70, 0, 100, 0.01, 0, 0),
      numeric<&I::gloom_go>("Gloom Go", 100, 0, 100, 0.01, 2, 12),
      numeric<&I::gloom_max>("Gloom Max", 100, 0, 100, 0.01, 2, 13),
      checkbox<&I::use_sky_colour>("Use Sky Colo", true, 2, 0).on_change(run_rule<&C::update_sky_colour_enables>),
      colour<&I::sky_colour>("Sky Colour", 0.389639, 0.389639, 0.542229, 1.08448, 2, 1),
      colour<&I::edge_colour>("Edge Colour", 0.542229, 0.542229, 0.542229, 1.08448, 1, 1),
      numeric<&I::edge_ends>("Edge Ends", 22, 0, 100, 0.01, 1, 0),
      checkbox<&I::high_resolution>("High Resolut", false, 2, 6),
      numeric<&I::blend>("Blend", 0, 0, 100, 0.01, 3, 0).disabled(),
      checkbox<&I::use_matte>("Use Matte", false, 2, 4).on_change(run_rule<&C::update_matte_enables>),
      checkbox<&I::invert>("Invert", false, 2, 5),
      checkbox<&I::paint_rings>("Paint Rings", true, 2, 7).on_change(run_rule<&C::update_rings_enables>),
      numeric<&I::scale_rings>("Scale Rings", 50, 0, 400, 0.01, 2, 8),
      numeric<&I::ring_density>("Ring Density", 50, 0, 200, 0.01, 2, 9),
      checkbox<&I::atmospheric>("Atmospheric ", true, 2, 10),
      checkbox<&I::light_on>("Light On", true, 0, 7).on_change(run_rule<&C::update_light_enables>),
      colour<&I::light_colour>("Light Colour", 1, 1, 1, 2.00003, 0, 13),
      position<&I::light>("Light_X", "Light_Y", 0.8, 0.2, -5, 5, 0.001, 0, 8),
      numeric<&I::light_bright>("Light Bright", 100, 0, 1000, 0.01, 0, 10),
      numeric<&I::core_radius_control>("Light Bright", 0.1, 0, 2, 0.01, 0, 11),
      numeric<&I::dim_radius_control>("Light Dim Ra", 0.8, 0, 2.5, 0.01, 0, 12),
      checkbox<&I::paint_sun>("Paint Sun", true, 1, 7).on_change(run_rule<&C::update_sun_enables>),
      numeric<&I::rings_radius_control>("Rings-Sun Ra", 0.2, 0, 2.5, 0.01, 1, 8),
      colour<&I::sun_colour>("Sun Colour", 1, 1, 1, 2.00003, 1, 9),
      numeric<&I::left_right>("Left and Rig", 50, 0, 1000, 0.01, 0, 14),
      numeric<&I::forward_back>("Forward and ", 50, 0, 1000, 0.01, 0, 15),
      numeric<&I::fade_end>("Fade End", 1, 0, 100, 0.01, 0, 16),
      numeric<&I::fade_start>("Fade Start", 2.5, 0, 100, 0.01, 0, 17),
      position<&I::top_left>("Top Left_X", "Top Left_Y", -0.22, 0.6, -1, 2, 0.001, 1, 14),
      position<&I::bottom_left>("Bottom Left_X", "Bottom Left_Y", 0.26, 0, -1, 2, 0.001, 1, 16),
      position<&I::top_right>("Top Right_X", "Top Right_Y", 1.2, 0.6, -1, 2, 0.001, 2, 14),
      position<&I::bottom_right>("Bottom Right_X", "Bottom Right_Y", 0.76, 0, -1, 2, 0.001, 2, 16),
      label("Cloud&Sky", 4, 0),
      label("Sun&lights", 4, 7),
      label("Perspective", 4, 14),
      label("Presets", 4, 21),
  };
}

// Hands the on-screen handles, the grabbed-handle state and the controls they move to the shared
// plane code. All of them belong to this one effect object, so two instances don't share a grabbed
// handle.
void bind_clouds3d_handles(NodeQ7*, PluginQ7* effect) {
  C* e = static_cast<C*>(effect);
  bind_plane_handles(e, &e->handle_grabbed, e->handles, e->plane_controls());
}

}  // namespace

// The two functions named here have internal linkage, so the registration has to stay in this
// source file and below their definitions.
ZEPHRONS_EFFECT(Clouds3D, Clouds3DInfo, "E4F7CA0B-7E60-4c2c-AFBC-BE04414200EE", 2, clouds3d_controls,
                bind_clouds3d_handles)
