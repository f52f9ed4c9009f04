// Aurora's panel: the control table, its change reactions and the handles.
#include "Aurora.h"

namespace {

using A = Aurora;

// Builds the panel table. Each entry names its AuroraInfo member as a template argument, so a
// control and its storage are tied at compile time, and process_frame reads the same members. The
// five checkboxes that switch other controls run the matching update rule when changed, and the
// Demos list runs apply_demo_preset.
std::vector<ControlSpec> aurora_controls() {
  using I = AuroraInfo;
  // Percent controls hold whole percentages, which process_frame multiplies by 0.01: Coverage 80
  // becomes 0.8. The default width and height differ strongly on purpose of the streaks: 0.1 /
  // 0.023 is about 4.3 and 0.1 / 0.269 about 0.37, so the noise changes far faster across the
  // bands than along them. Demos entries must stay in the order of kPresets.
  return {
      option<&I::demos>("Demos: %s", "Lights 1,Lights 2,Lights 3, Lights 4", 0, 0, 21).on_change(run_rule<&A::apply_demo_preset>),
      checkbox<&I::match_scales>("Match Scales", false, 0, 4).on_change(run_rule<&A::update_scale_enables>),
      position<&I::dummy>("Dummy_X", "Dummy_Y", 0, 0, -1, 2, 0.001, 3, 2).disabled(),
      numeric<&I::size_width>("Width", 0.023, 0.01, 5, 0.005, 0, 5),
      numeric<&I::size_height>("Height", 0.269, 0.01, 5, 0.005, 0, 6),
      checkbox<&I::use_sky_colour>("Use Sky Colo", true, 2, 0).on_change(run_rule<&A::update_sky_enables>),
      colour<&I::sky_colour>("Sky Colour", 0.00030518, 0.249027, 0.00030518, 1.08448, 2, 1),
      colour<&I::end_colour>(" End", 0.498054, 0.077821, 0.774319, 1.08448, 1, 1),
      numeric<&I::end_position>(" End", 22, 0, 100, 0.01, 1, 0),
      numeric<&I::coverage>("Coverage", 80, 0, 100, 0.01, 1, 3),
      numeric<&I::seething>("Seething", 2, 0, 100, 0.01, 1, 4),
      numeric<&I::density>("Density", 200, 0, 200, 0.01, 1, 5),
      numeric<&I::seed>("Seed", 674, 1, 9999, 1, 1, 6),
      colour<&I::start_colour>(" Start", 0.167315, 0.929961, 0.774319, 2.00003, 0, 1),
      numeric<&I::start_position>(" Start", 65, 0, 100, 0.01, 0, 0),
      checkbox<&I::paint_rings>("Paint Rings", true, 1, 7).on_change(run_rule<&A::update_rings_enables>),
      numeric<&I::ring_radius_control>("Ring Radius", 0.94, 0, 2.5, 0.01, 1, 8),
      numeric<&I::scale_rings>("Scale Rings", 200, 0, 400, 0.01, 1, 9),
      checkbox<&I::atmospheric>("Atmospheric ", true, 1, 11),
      numeric<&I::ring_density>("Ring Density", 80, 0, 200, 0.01, 1, 10),
      checkbox<&I::add_light>("Add Light", false, 0, 7).on_change(run_rule<&A::update_light_enables>),
      colour<&I::light_colour>("Light", 0.661479, 0.992218, 0.00030518, 2.00003, 0, 13),
      position<&I::light>("Light_X", "Light_Y", 0.5, 0.01, -5, 5, 0.001, 0, 8),
      numeric<&I::brightness_control>("Brightness", 200, 0, 1000, 0.01, 0, 10),
      numeric<&I::bright_radius_control>("Bright Radiu", 0.62, 0, 2, 0.01, 0, 11),
      numeric<&I::dim_radius_control>("Dim Rad", 1.8, 0, 2.5, 0.01, 0, 12),
      numeric<&I::blend_control>("Blend", 0, 0, 100, 0.01, 3, 0).disabled(),
      checkbox<&I::high_resolution>("High Resolut", false, 2, 6),
      checkbox<&I::use_matte>("Use Matte", false, 2, 4).on_change(run_rule<&A::update_matte_enables>),
      checkbox<&I::invert_matte>("Invert Matte", false, 2, 5),
      numeric<&I::left_right>("Left Right", 50, 0, 1000, 0.01, 0, 14),
      numeric<&I::forward_back>("Forward Back", 50, 0, 1000, 0.01, 0, 15),
      numeric<&I::fade_end>("Fade End", 10, 0, 100, 0.01, 0, 16),
      numeric<&I::fade_start>("Fade Start", 12.5, 0, 100, 0.01, 0, 17),
      position<&I::top_left>("Top Left_X", "Top Left_Y", -0.37, 0.48, -1, 2, 0.001, 1, 14),
      position<&I::bottom_left>("Bottom Left_X", "Bottom Left_Y", 0.08, 0, -1, 2, 0.001, 1, 16),
      position<&I::top_right>("Top Right_X", "Top Right_Y", 1.5, 1, -1, 2, 0.001, 2, 14),
      position<&I::bottom_right>("Bottom Right_X", "Bottom Right_Y", 0.68, 0, -1, 2, 0.001, 2, 16),
      label("Aurora&Sky", 4, 0),
      label("Light&Ring", 4, 7),
      label("Perspective", 4, 14),
      label("Presets", 4, 21),
  };
}

// Connects the on-screen handles to the controls they move, using the same plane_controls() list
// as drawing and rendering. The handles get one common handle_grabbed.
void bind_aurora_handles(NodeQ7*, PluginQ7* effect) {
  // The downcast holds because this function is registered below for Aurora alone, so the effect
  // passed in is an Aurora.
  A* e = static_cast<A*>(effect);
  bind_plane_handles(e, &e->handle_grabbed, e->handles, e->plane_controls());
}

}  // namespace

// Ties the class to its control members, table and handle binder. Both functions have internal
// linkage, so the registration has to stay in this source file, after them.
ZEPHRONS_EFFECT(Aurora, AuroraInfo, "9B4DB24B-9AA0-4a5f-9C2A-B1D93AD66Fa6", 2, aurora_controls, bind_aurora_handles)
