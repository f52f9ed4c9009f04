/*
 * Draws rain ripples seen from above, carrying the rain state on from one frame to the next. Each
 * frame fills the surface from the controls, steps the rain, adds the ripples into a temporary
 * height plane and hands that plane to finish_rain_frame. With Output Map on, the controls for
 * refraction, lighting and matte are greyed out, because the heights themselves are the result.
 * The enable rules each test Output Map, so they agree in whatever order they run.
 */
#include "Puddle.h"

#include "effects/water/common/plane_corners.h"
#include "effects/water/common/rain_controls.h"
#include "effects/water/common/ripple_controls.h"

// ---------------------------------------------------------------- panel

void Puddle::update_output_map_enables() {
  const WaterControls c = ripple_water_controls(*this);
  const bool map = on_at(output_map);
  if (map) {
    set_light_group_disabled(c, true);
    lighting.set_disabled(true);
  } else {
    lighting.set_disabled(false);
    // With Lighting off the light group is left as it was, that is, still disabled from when the
    // map was on. Enabling it here regardless would offer light settings that have no effect.
    if (on_at(lighting)) set_light_group_disabled(c, false);
  }
  index.set_disabled(map);
  fill_mode.set_disabled(map);
  chromatic.set_disabled(map);
  use_matte.set_disabled(map);
  // Needs Use Matte on and the map off. With both on, the inner test is false and the control is
  // disabled, the same answer update_matte_enables gives.
  invert_matte.set_disabled(!(on_at(use_matte) && !map));
}

void Puddle::update_light_enables() {
  const WaterControls c = ripple_water_controls(*this);
  // Lighting may still be ticked while the map is on, so the map has to be tested first; otherwise
  // the ticked box would enable the group again.
  if (on_at(output_map)) {
    set_light_group_disabled(c, true);
    lighting.set_disabled(true);
  } else {
    set_light_group_disabled(c, !on_at(lighting));
  }
}

void Puddle::update_matte_enables() { invert_matte.set_disabled(on_at(output_map) || !on_at(use_matte)); }

void Puddle::apply_demo(double time) { apply_rain_demo(*this, time); }

void Puddle::prepare_frame() {
  update_output_map_enables();
  update_light_enables();
  update_matte_enables();
}

// ---------------------------------------------------------------- frame

void Puddle::process_frame() {
  RgbaImage* out = output.image;
  surface.fill_fields(ripple_water_controls(*this), input[0], input[1].image, out);
  // Set before step_rain so that the step already sees the flat mode.
  rain.mapped = false;
  int frame = 0;
  // On false the frame ends here, before any plane is allocated, so there is nothing to free.
  if (!step_rain(*this, &frame)) return;
  float* plane = alloc_ripple_plane(*this);
  // The rain has already been stepped by now, so a failed allocation loses this frame's picture
  // but not the step.
  if (!plane) return;
  // The flat ripples take the ratio of the two aspects; for example, a pixel aspect of 2 with
  // aspect_y 1 gives 2.
  add_ripple_heights(rain, plane, (float)(out->pixel_aspect / out->aspect_y));
  finish_rain_frame(*this, plane);
  // The plane belongs to this function throughout, so nothing called above may free it or keep a
  // pointer to it. It must come from the malloc family to match this free.
  std::free(plane);
}

// ---------------------------------------------------------------- overlay

void Puddle::draw() {
  // Drawn only while Lighting is on, since the light position has no effect without it.
  if (light_handle.shown && lighting.value) draw_light_handle(*this);
}

void Puddle::mouse(int action, float x, float y) { light_handle.mouse(action, x, y); }

// ---------------------------------------------------------------- node

static std::vector<ControlSpec> puddle_controls() {
  using I = PuddleInfo;
  // The rules named in on_change are also run by prepare_frame, apart from apply_demo and
  // restart_rain. Those two are requests, not rules, and running them for each frame would restart
  // the rain every time.
  return {
      option<&I::demos>("Demos: %s", "Pit-a-Pat,Brollies Up,Plip-Plop,Flood Alert", 0, 3, 2)
          .on_change(run_rule<&Puddle::apply_demo>),
      numeric<&I::rain_freq>("Rain Freq", 5, 0, 200, 0.01, 0, 1),
      numeric<&I::rain_impact>("Rain Impact", 1, 0, 10, 0.01, 0, 2),
      numeric<&I::rain_radius>("Rain Radius", 10, 0, 200, 0.01, 0, 3),
      numeric<&I::rain_endurance>("Rain Enduran", 1, 0, 10, 0.01, 0, 4),
      numeric<&I::rain_wave_height>("Rain Wave Ht", 10, 0, 100, 0.01, 0, 5),
      numeric<&I::index>("Refract Inde", 1.2, -10, 10, 0.01, 0, 6),
      option<&I::fill_mode>("FillMode: %s", "EdgeDup,Black,Wrap", 0, 1, 1),
      checkbox<&I::output_map>("Output Map", false, 1, 2).on_change(run_rule<&Puddle::update_output_map_enables>),
      button<&I::restart>("Restart Rain", 0, 0).on_change(run_rule<&Puddle::restart_rain>).forward_never(),
      numeric<&I::restart_from>("Restart From", -14, -1000, 0, 1, 1, 0),
      numeric<&I::seed>("Seed", 567, 0, 999, 1, 1, 3),
      checkbox<&I::lighting>("Lighting", false, 0, 7).on_change(run_rule<&Puddle::update_light_enables>),
      numeric<&I::light_bright>("Light Bright", 100, 0, 200, 0.01, 0, 8),
      position<&I::light>("Light_X", "Light_Y", 0.75, 0.75, -5, 5, 0.001, 0, 9),
      numeric<&I::light_z>("LightZ", 0.5, 0.05, 5, 0.01, 0, 11),
      numeric<&I::gloss>("Gloss", 45, 1, 1000, 0.01, 0, 12),
      numeric<&I::contrast>("Contrast", 100, 0, 100, 0.01, 0, 13),
      colour<&I::light_colour>("Light Colour", 1, 1, 1, 1, 1, 7),
      numeric<&I::chromatic>("ChromaticAb", 0, 0, 200, 0.01, 1, 4),
      numeric<&I::blend>("Blend", 0, 0, 100, 0.01, 0, 0).disabled(),
      checkbox<&I::use_matte>("Use Matte", false, 2, 0).on_change(run_rule<&Puddle::update_matte_enables>),
      checkbox<&I::invert_matte>("Invert Matte", false, 2, 1),
      label("Puddle", 4, 0),
      label("Light", 4, 7),
  };
}

static void bind_handles(NodeQ7*, PluginQ7* effect) { bind_light_handle(*static_cast<Puddle*>(effect), false); }

ZEPHRONS_EFFECT(Puddle, PuddleInfo, "DB87A272-64B2-4477-A9C1-7E700F819614", 2, puddle_controls, bind_handles)
