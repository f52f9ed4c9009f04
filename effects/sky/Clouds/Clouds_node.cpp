// Clouds' panel: the control table, its change reactions and the handles.
#include "Clouds.h"

namespace {

using C = Clouds;

// Builds the panel as one table. Each entry names a CloudsInfo member as a template argument, so a
// control is tied to its field at compile time and not by its label; two entries share the label
// "Core Start" and only the member tells them apart.
std::vector<ControlSpec> clouds_controls() {
  using I = CloudsInfo;
  // Numbers start with the default, then the range and step: Cloudiness starts at 48 within 0 to
  // 100. The on_change entries run a Clouds method when their control changes. Light Fall O has a
  // restore range of -360 to 360, wider than its panel range, because dragging the wedge can give
  // a negative value: an end point dragged to 30 degrees with a half spread of 45 gives -15.
  return {
      option<&I::demos>("Demos: %s",
                        "Unlit1,Unlit2,Unlit3,Unlit4,Unlit5,Unlit6,Lit1,Lit2,Lit3,Lit4,Lit5,Lit6,Fun1,Fun2,Fun3,Fun5,Fun6",
                        0, 3, 2)
          .on_change(run_rule<&C::apply_demo_preset>),
      position<&I::centre>("Centre_X", "Centre_Y", 0.5, 0.5, -5, 5, 0.001, 0, 0),
      numeric<&I::rotate>("Rotate", 0, 0, 360, 0.01, 0, 2),
      numeric<&I::seed>("Seed", 665, 1, 9999, 1, 0, 3),
      checkbox<&I::match_scales>("Match Scales", true, 0, 4).on_change(run_rule<&C::update_scale_enables>),
      numeric<&I::scale_x>("Scale X", 0.5, 0.01, 5, 0.005, 0, 5),
      numeric<&I::scale_y>("Scale Y", 0.5, 0.01, 5, 0.005, 0, 6),
      numeric<&I::cloudiness>("Cloudiness", 48, 0, 100, 0.01, 2, 0),
      numeric<&I::detail>("Detail", 50, 0, 100, 0.01, 2, 1),
      numeric<&I::seething>("Seething", 3, 0, 100, 0.01, 2, 2),
      numeric<&I::density>("Density", 100, 0, 200, 0.01, 2, 3),
      numeric<&I::gloom_go>("Gloom Go", 100, 0, 100, 0.01, 0, 12),
      numeric<&I::gloom_max>("Gloom Max", 100, 0, 100, 0.01, 1, 12),
      checkbox<&I::use_sky_colour>("Use Sky Colo", true, 1, 0).on_change(run_rule<&C::update_sky_enables>),
      colour<&I::sky_colour>("Sky Colour", 0.030518, 0.0610361, 0.542229, 2.00003, 1, 1),
      numeric<&I::blend>("Blend", 0, 0, 100, 0.01, 0, 0).disabled(),
      checkbox<&I::use_matte>("Use Matte", false, 2, 4).on_change(run_rule<&C::update_matte_enables>),
      checkbox<&I::invert>("Invert", false, 2, 5),
      checkbox<&I::lit_clouds>("Lit Clouds", false, 0, 14).on_change(run_rule<&C::update_lit_enables>),
      colour<&I::core_colour>("Core Start", 1, 1, 1, 2.00003, 0, 7),
      numeric<&I::core_start>("Core Start", 70, 0, 100, 0.01, 0, 11),
      colour<&I::edge_colour>("Edge End", 0.542229, 0.542229, 0.542229, 1.08448, 1, 7),
      numeric<&I::edge_ends>("Edge Ends", 22, 0, 100, 0.01, 1, 11),
      position<&I::light>("Light_X", "Light_Y", 0.2, 0.2, -5, 5, 0.001, 0, 15),
      numeric<&I::light_z>("LightZ", 0.5, 0.05, 5, 0.01, 0, 17),
      position<&I::target>("Light Target_X", "Light Target_Y", 0.8, 0.8, -5, 5, 0.001, 0, 18),
      numeric<&I::spread>("Light Spread", 90, 0, 360, 0.01, 0, 20).restores_any_angle(),
      numeric<&I::falloff>("Light Fall O", 10, 0, 180, 0.01, 1, 18).restores_within(-360, 360),
      numeric<&I::brightness>("Light Bright", 100, 0, 200, 0.01, 1, 19),
      numeric<&I::contrast>("Contrast", 100, 0.1, 200, 0.01, 2, 18),
      numeric<&I::depth>("Light Depth ", 30, 0, 100, 0.01, 2, 19),
      colour<&I::light_colour>("Light", 1, 1, 1, 2.00003, 1, 14),
      colour<&I::clouds_colour>("Clouds", 1, 1, 0.389639, 2.00003, 2, 14),
      checkbox<&I::high_resolution>("High Resolut", false, 2, 6),
      label("Clouds", 4, 0),
      label("Unlit", 4, 7),
      label("Lit", 4, 14),
  };
}

// Connects the handles to the controls they edit. All of them share handle_grabbed, and the lit
// ones are bound even when Lit Clouds is off, since draw() decides which are shown.
void bind_clouds_handles(NodeQ7*, PluginQ7* effect) {
  // Unchecked cast: effect must be a Clouds object.
  Clouds* e = static_cast<Clouds*>(effect);
  // Clouds has several bases, so the overlay part is reached through the Clouds pointer, which
  // lets the compiler adjust the address.
  OverlayQ7* ov = e;
  e->centre_handle.bind(ov, &e->handle_grabbed, &e->centre);
  paint_handle(e->centre_handle, 65535, 65535, 65535);
  e->scales_handle.bind(ov, &e->handle_grabbed, &e->scale_x, &e->scale_y);
  paint_handle(e->scales_handle, 65535, 65535, 65535);
  e->light_handle.bind(ov, &e->handle_grabbed, &e->light);
  // No blue gives yellow, which sets the handles for the light apart from the white pattern
  // handles.
  paint_handle(e->light_handle, 65535, 65535, 0);
  e->target_handle.bind(ov, &e->handle_grabbed, &e->target);
  paint_handle(e->target_handle, 65535, 65535, 0);
  // One handle edits two controls: end points 1 and 2 drive the spread, 3 and 4 the fall-off.
  e->spread_handle.bind(ov, &e->handle_grabbed, &e->spread, &e->falloff);
  paint_handle(e->spread_handle, 65535, 65535, 0);
}

}  // namespace

// The table and the bind function are local to this source file, so this line is what makes them
// reachable for the framework.
ZEPHRONS_EFFECT(Clouds, CloudsInfo, "144FF0D5-D4BD-4ce0-AF7E-7B01DF6E4E67", 2, clouds_controls, bind_clouds_handles)
