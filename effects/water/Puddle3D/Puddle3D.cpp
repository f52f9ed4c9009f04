/*
 * Draws rain ripples on a plane placed by four corners, with optional stretching and a fade
 * towards one side. A frame first fits the maps between water and frame, then steps the rain, adds
 * the ripples through those maps into a temporary height plane and finishes from it. If the fit
 * fails, the source is passed through and the rain is not stepped. With Use Perspect off the same
 * mapped path is used, with a spread of 1 and the default fade. The enable rules overlap, so their
 * order in prepare_frame matters.
 */
#include "Puddle3D.h"

#include <utility>

#include "effects/water/common/plane_corners.h"
#include "effects/water/common/rain_controls.h"
#include "effects/water/common/ripple_controls.h"
#include "imagelib/corner_maps.h"

Puddle3D::Puddle3D() {
  // The surface points at this object's own maps, which fit_corner_maps refills in place, so the
  // pointers need no update per frame. The maps are declared after the surface and are therefore
  // destroyed before it; the surface must not use them while it is being destroyed.
  surface.perspective_variant = true;
  surface.water_to_frame = &water_to_frame;
  surface.frame_to_water = &frame_to_water;
}

// ---------------------------------------------------------------- panel

void Puddle3D::update_light_enables() { set_light_group_disabled(ripple_water_controls(*this), !on_at(lighting)); }

void Puddle3D::update_output_map_enables() {
  const WaterControls c = ripple_water_controls(*this);
  const bool map = on_at(output_map);
  if (map) {
    set_light_group_disabled(c, true);
    // With the map off and Lighting off, neither branch runs and the light group keeps the state
    // update_light_enables gave it.
    lighting.set_disabled(true);
  } else if (on_at(lighting)) {
    lighting.set_disabled(false);
    set_light_group_disabled(c, false);
  }
  chromatic.set_disabled(map);
  // Covers the case the branches above leave out: with the map off and Lighting unticked, the
  // checkbox must become usable again or lighting could not be switched on.
  lighting.set_disabled(map);
  fill_mode.set_disabled(map);
  use_matte.set_disabled(map);
  invert_matte.set_disabled(map);
  index.set_disabled(map);
}

// Fade, corners and extension are read only for the plane view, so they are all greyed out
// together when it is off.
void Puddle3D::update_perspective_enables() {
  const bool off = !on_at(use_perspect);
  fade_dir.set_disabled(off);
  fade_end.set_disabled(off);
  fade_start.set_disabled(off);
  set_plane_corners_disabled(*this, off);
  extend_x.set_disabled(off);
  extend_y.set_disabled(off);
}

void Puddle3D::update_matte_enables() { invert_matte.set_disabled(!on_at(use_matte)); }

void Puddle3D::apply_demo(double time) { apply_rain_demo(*this, time); }

void Puddle3D::prepare_frame() {
  // The light rule looks at Lighting alone, so the output map rule has to follow it. In the
  // reverse order, Output Map and Lighting both on would leave the light group enabled. The matte
  // rule comes last because the output map rule enables Invert Matte whenever the map is off, even
  // with Use Matte unticked.
  update_light_enables();
  update_output_map_enables();
  update_perspective_enables();
  update_matte_enables();
}

// ---------------------------------------------------------------- frame

void Puddle3D::process_frame() {
  RgbaImage* out = output.image;
  surface.fill_fields(ripple_water_controls(*this), input[0], input[1].image, out);
  const bool perspective = use_perspect.value;
  surface.use_perspective = perspective;
  // Must come before the fit below, which reads surface.corners.
  set_plane_corners(*this, perspective);
  // The size test comes first, so an output under 3 pixels either way skips the fit altogether and
  // carries on instead of being reported as a bad plane. A 2 by 100 output, for instance, never
  // calls fit_corner_maps.
  if (out->width >= 3 && out->height >= 3 && !fit_corner_maps(&water_to_frame, &frame_to_water, surface.corners)) {
    pass_input_through(input[0], out,
                       "Water: the four corners do not make a plane that can be mapped; "
                       "the source is passed through.");
    return;
  }
  rain.mapped = true;
  // Percent to factor: Extend in X at 250 gives 2.5, and the default 100 gives 1, the value used
  // without perspective. These must be set before step_rain so that it works with this frame's
  // spread.
  rain.spread_x = perspective ? (float)(extend_x.value * 0.01) : 1.0f;
  rain.spread_y = perspective ? (float)(extend_y.value * 0.01) : 1.0f;
  int frame = 0;
  if (!step_rain(*this, &frame)) return;
  RainFade fade;
  if (perspective) {
    float hi = (float)(fade_end.value * 0.01), lo = (float)(fade_start.value * 0.01);
    // Start and end may be entered either way round. Start 80 and end 30 give lo 0.8 and hi 0.3,
    // which are swapped to 0.3 and 0.8.
    if (lo > hi) std::swap(lo, hi);
    // A value outside 1 to 4 falls back to 1, Up, so the fade always has a valid direction.
    fade.direction = fade_dir.value >= 1 && fade_dir.value <= 4 ? fade_dir.value : 1;
    // Down and Left measure from the opposite side, so both limits are mirrored. Limits of 0.3 and
    // 0.8 become 0.7 and 0.2, so for these two directions low ends up at or above high. The swap
    // has to be done before this, or it would undo that order.
    if (fade.direction == 2 || fade.direction == 4) {
      lo = 1 - lo;
      hi = 1 - hi;
    }
    fade.low = lo;
    fade.high = hi;
  }
  float* plane = alloc_ripple_plane(*this);
  // The rain has already moved on at this point; only the drawing of this frame is given up.
  if (!plane) return;
  add_ripple_heights_mapped(rain, plane, water_to_frame, frame_to_water, (float)out->aspect_y, fade);
  finish_rain_frame(*this, plane);
  // Still owned here after finish_rain_frame, which must therefore neither free the plane nor hold
  // on to it.
  std::free(plane);
}

// ---------------------------------------------------------------- overlay

void Puddle3D::draw() {
  // The corners are drawn as one set: a single hidden handle suppresses all four.
  const bool shown =
      top_left_handle.shown && bottom_left_handle.shown && bottom_right_handle.shown && top_right_handle.shown;
  if (shown && use_perspect.value) draw_plane_corners(*this);
  if (light_handle.shown && lighting.value) draw_light_handle(*this);
}

// Events are passed on whatever draw decided to show, the light handle first and then the corners.
void Puddle3D::mouse(int action, float x, float y) {
  light_handle.mouse(action, x, y);
  plane_corners_mouse(*this, action, x, y);
}

// ---------------------------------------------------------------- node

static std::vector<ControlSpec> puddle3d_controls() {
  using I = Puddle3DInfo;
  using P = Puddle3D;
  // The order of the Fade Dir entries is tied to process_frame, where 2 and 4 stand for Down and
  // Left. Reordering that list without changing the test there would mirror the wrong directions.
  return {
      option<&I::demos>("Demos: %s", "Pit-A-Pat,Brollies Up,Plip-Plop,Flood Alert", 0, 3, 2)
          .on_change(run_rule<&Puddle3D::apply_demo>),
      numeric<&I::rain_freq>("Rain Freq", 5, 0, 200, 0.01, 0, 0),
      numeric<&I::rain_impact>("Rain Impact", 1, 0, 10, 0.01, 0, 1),
      numeric<&I::rain_radius>("Rain Radius", 10, 0, 200, 0.01, 0, 2),
      numeric<&I::rain_endurance>("Rain Enduran", 1, 0, 10, 0.01, 0, 3),
      numeric<&I::rain_wave_height>("Rain Wave Ht", 10, 0, 100, 0.01, 0, 4),
      option<&I::fill_mode>("FillMode: %s", "EdgeDup,Black,Wrap", 0, 1, 6),
      checkbox<&I::output_map>("Output Map", false, 2, 0).on_change(run_rule<&P::update_output_map_enables>),
      button<&I::restart>("Restart Rain", 1, 0).on_change(run_rule<&P::restart_rain>).forward_never(),
      numeric<&I::restart_from>("Restart From", -14, -1000, 0, 1, 1, 1),
      numeric<&I::seed>("Seed", 567, 0, 999, 1, 1, 2),
      checkbox<&I::use_matte>("Use Matte", false, 2, 5).on_change(run_rule<&P::update_matte_enables>),
      checkbox<&I::invert_matte>("Invert Matte", false, 2, 6),
      checkbox<&I::lighting>("Lighting", false, 0, 9).on_change(run_rule<&P::update_light_enables>),
      numeric<&I::light_bright>("Light Bright", 100, 0, 200, 0.01, 0, 10),
      position<&I::light>("Light_X", "Light_Y", 0.75, 0.75, -5, 5, 0.001, 0, 11),
      numeric<&I::light_z>("Light Z", 0.5, 0.05, 5, 0.01, 0, 13),
      numeric<&I::gloss>("Gloss", 45, 1, 1000, 0.01, 1, 10),
      numeric<&I::contrast>("Contrast", 100, 0, 100, 0.01, 1, 11),
      numeric<&I::chromatic>("ChromaticAb", 0, 0, 200, 0.01, 0, 7),
      numeric<&I::index>("Refract Inde", 1.2, -10, 10, 0.01, 1, 7),
      colour<&I::light_colour>("Light Colour", 1, 1, 1, 1, 2, 10),
      numeric<&I::blend>("Blend", 0, 0, 100, 0.01, 3, 0).disabled(),
      checkbox<&I::use_perspect>("Use Perspect", true, 0, 14).on_change(run_rule<&P::update_perspective_enables>),
      option<&I::fade_dir>("Fade Dir: %s", "Up,Down,Right,Left", 0, 0, 20),
      numeric<&I::fade_end>("Fade End", 100, 0, 2000, 0.01, 1, 20),
      numeric<&I::fade_start>("Fade Start", 0, 0, 2000, 0.01, 2, 20),
      position<&I::top_left>("Top Left_X", "Top Left_Y", 0.2, 0.5, -1, 2, 0.001, 0, 15),
      position<&I::bottom_left>("Bottom Left_X", "Bottom Left_Y", 0, 0, -1, 2, 0.001, 0, 17),
      position<&I::top_right>("Top Right_X", "Top Right_Y", 0.8, 0.5, -1, 2, 0.001, 1, 15),
      position<&I::bottom_right>("Bottom Right_X", "Bottom Right_Y", 1, 0, -1, 2, 0.001, 1, 17),
      numeric<&I::extend_x>("Extend in X", 100, 0.05, 2000, 0.01, 2, 15),
      numeric<&I::extend_y>("Extend in Y", 100, 0.05, 2000, 0.01, 2, 16),
      label("Rain", 4, 0),
      label("Light", 4, 7),
      label("Perspective", 4, 14),
  };
}

static void bind_handles(NodeQ7*, PluginQ7* effect) {
  // Unchecked cast, valid because the registration below pairs this binder with Puddle3D.
  Puddle3D* e = static_cast<Puddle3D*>(effect);
  bind_light_handle(*e, false);
  bind_plane_corners(*e);
}

ZEPHRONS_EFFECT(Puddle3D, Puddle3DInfo, "BEA19E92-8408-41fd-BFCB-FE9AFF6E2E81", 2, puddle3d_controls, bind_handles)
