/*
 * Renders the pool waves either flat or on a plane set by four corner controls, and manages the
 * panel and handles for both cases. Each frame, the Use Perspect checkbox decides how the surface,
 * the waves and the corners are set up before render_pool_frame draws them. The surface reaches
 * the two projective maps through pointers set once in the constructor, so maps and surface live
 * and die with the same object.
 */
#include "Pool3D.h"

#include "effects/water/common/plane_corners.h"
#include "effects/water/common/pool_controls.h"
#include "effects/water/common/ripple_controls.h"

Pool3D::Pool3D() {
  index.value = 1.45;
  // The surface holds the addresses of this object's own maps. A copied Pool3D would carry
  // pointers into the object it was copied from, which the deleted copy operations rule out.
  surface.perspective_variant = true;
  surface.water_to_frame = &water_to_frame;
  surface.frame_to_water = &frame_to_water;
}

// ---------------------------------------------------------------- panel

void Pool3D::update_light_enables() { update_water_light_enables(ripple_water_controls(*this)); }
void Pool3D::update_matte_enables() { update_water_matte_enables(ripple_water_controls(*this)); }
void Pool3D::update_style_enables() { update_pool_style_enables(*this); }

// The corners only matter on the plane, so they are greyed out while Use Perspect is off.
void Pool3D::update_perspective_enables() { set_plane_corners_disabled(*this, !on_at(use_perspect)); }

void Pool3D::prepare_frame() {
  update_light_enables();
  update_style_enables();
  update_perspective_enables();
  update_matte_enables();
}

// ---------------------------------------------------------------- frame

void Pool3D::process_frame() {
  RgbaImage* out = output.image;
  surface.fill_fields(ripple_water_controls(*this), input[0], input[1].image, out);
  // Written after fill_fields so that the fixed index is what remains; the constructor gives the
  // index member the same 1.45.
  surface.index = 1.45f;
  // Read once, so the surface, the waves and the corners agree on the mode for the whole frame.
  // Flat waves on a perspective surface, or the reverse, would not match.
  const bool perspective = use_perspect.value;
  surface.use_perspective = perspective;
  waves.wave = pool_wave(*this, *out);
  waves.on_plane = perspective;
  // Set in both modes, so switching Use Perspect does not change which pattern Swirl or Central
  // gives.
  waves.swap_swirl_central = true;
  // The corners have to be in place before render_pool_frame; they are set with perspective off as
  // well, so none linger from an earlier frame.
  set_plane_corners(*this, perspective);
  render_pool_frame(*this, surface, waves);
}

// ---------------------------------------------------------------- overlay

void Pool3D::draw() {
  // The corner handles follow Use Perspect and are drawn before the pool handles, which take the
  // Lighting checkbox as their flag.
  if (use_perspect.value) draw_plane_corners(*this);
  draw_pool_handles(*this, lighting.value);
}

void Pool3D::mouse(int action, float x, float y) {
  centre_handle.mouse(action, x, y);
  light_handle.mouse(action, x, y);
  radius_handle.mouse(action, x, y);
  plane_corners_mouse(*this, action, x, y);
}

// ---------------------------------------------------------------- node

static std::vector<ControlSpec> pool3d_controls() {
  using I = Pool3DInfo;
  return {
      position<&I::centre>("Center_X", "Center_Y", 0.5, 0.5, -5, 5, 0.001, 0, 0),
      numeric<&I::radius>("Radius", 0.5, 0.001, 10, 0.01, 0, 2),
      numeric<&I::frequency>("Frequency", 8, 0.01, 100, 0.01, 0, 3),
      numeric<&I::phase>("Phase", 0, 0, 100, 0.01, 0, 4),
      numeric<&I::wave_height>("Height", 1, 0, 10, 0.01, 0, 5),
      option<&I::fill_mode>("FillMode: %s", "EdgeDup,Black,Wrap", 0, 1, 0),
      option<&I::style>("PoolMode: %s", "Pond,Swirl,Central,Twirl+Tightness", 0, 1, 1)
          .on_change(run_rule<&Pool3D::update_style_enables>),
      numeric<&I::tightness>("Tightness", 4, -20, 20, 0.01, 1, 2),
      numeric<&I::chromatic>("ChromaticAb", 0, 0, 200, 0.01, 0, 7),
      checkbox<&I::lighting>("Lighting", false, 0, 9).on_change(run_rule<&Pool3D::update_light_enables>),
      numeric<&I::light_bright>("Light Bright", 100, 0, 200, 0.01, 0, 10),
      position<&I::light>("Light_X", "Light_Y", 0.75, 0.75, -5, 5, 0.001, 0, 11),
      numeric<&I::light_z>("LightZ", 0.5, 0.05, 5, 0.01, 0, 13),
      numeric<&I::gloss>("Gloss", 45, 1, 1000, 0.01, 1, 10),
      numeric<&I::contrast>("Contrast", 100, 0, 100, 0.01, 1, 11),
      colour<&I::light_colour>("Light Colour", 1, 1, 1, 1, 2, 10),
      numeric<&I::blend>("Blend", 0, 0, 100, 0.01, 3, 0).disabled(),
      checkbox<&I::use_matte>("Use Matte", false, 2, 5).on_change(run_rule<&Pool3D::update_matte_enables>),
      checkbox<&I::invert_matte>("Invert Matte", false, 2, 6),
      checkbox<&I::use_perspect>("Use Perspect", true, 0, 14).on_change(run_rule<&Pool3D::update_perspective_enables>),
      position<&I::top_left>("Top Left_X", "Top Left_Y", 0.2, 0.5, -1, 2, 0.001, 1, 15),
      position<&I::bottom_left>("Bottom Left_X", "Bottom Left_Y", 0, 0, -1, 2, 0.001, 1, 17),
      position<&I::top_right>("Top Right_X", "Top Right_Y", 0.8, 0.5, -1, 2, 0.001, 2, 15),
      position<&I::bottom_right>("Bottom Right_X", "Bottom Right_Y", 1, 0, -1, 2, 0.001, 2, 17),
      label("Pool", 4, 0),
      label("Light", 4, 7),
      label("Perspective", 4, 14),
  };
}

static void bind_handles(NodeQ7*, PluginQ7* effect) {
  // The cast is unchecked and relies on this binder being registered with Pool3D. The pool handles
  // and the plane corners are bound separately, and both are needed for mouse to move them.
  Pool3D* e = static_cast<Pool3D*>(effect);
  bind_pool_handles(*e);
  bind_plane_corners(*e);
}

ZEPHRONS_EFFECT(Pool3D, Pool3DInfo, "EF08B68F-9779-42f6-B893-357A61586B84", 2, pool3d_controls, bind_handles)
