/*
 * Runs the sine ripple either on a plane placed by four corners or flat across the frame, as one
 * check box decides. Each frame turns the controls into surface fields, sets the wave and its
 * fade, places the corners and only then renders. The surface, the wave tables and the corners are
 * all given the same perspective flag, so they must be kept in step.
 */
#include "Ripple3D.h"

#include "effects/water/common/plane_corners.h"
#include "effects/water/common/ripple_controls.h"

// The surface keeps pointers to this object's own two maps. A member-wise copy would leave them
// aimed at the source object, so the class must stay non-copyable.
Ripple3D::Ripple3D() {
  surface.perspective_variant = true;
  surface.water_to_frame = &water_to_frame;
  surface.frame_to_water = &frame_to_water;
}

// ---------------------------------------------------------------- panel

void Ripple3D::update_light_enables() { update_water_light_enables(ripple_water_controls(*this)); }
void Ripple3D::update_matte_enables() { update_water_matte_enables(ripple_water_controls(*this)); }

void Ripple3D::update_fade_enables() { fade_radius.set_disabled(!on_at(radial_fade)); }

void Ripple3D::update_perspective_enables() {
  const bool on = on_at(use_perspect);
  set_plane_corners_disabled(*this, !on);
  radial_fade.set_disabled(!on);
  fade_radius.set_disabled(!(on && on_at(radial_fade)));
}

void Ripple3D::prepare_frame() {
  update_light_enables();
  update_perspective_enables();
  update_fade_enables();
  update_matte_enables();
}

// ---------------------------------------------------------------- frame

void Ripple3D::process_frame() {
  RgbaImage* out = output.image;
  surface.fill_fields(ripple_water_controls(*this), input[0], input[1].image, out);
  const bool perspective = use_perspect.value;
  surface.use_perspective = perspective;
  RippleWave wave = ripple_wave(*this);
  // The control is a percentage: 200 gives a radius of 2, and its top value of 1000 gives 10. With
  // the fade off, 10000 puts the radius far beyond that range. The flat ripple gets a fixed 1.
  wave.fade_radius = perspective ? (radial_fade.value ? (float)(fade_radius.value * 0.01) : 10000.0f) : 1.0f;
  waves.wave = wave;
  // Chooses between a full plane of heights and one row plus one column, which frame_memory must
  // match: at 1920 x 1080 that is 8294400 bytes against 12000.
  waves.on_plane = perspective;
  set_plane_corners(*this, perspective);
  surface.render(waves);
}

// ---------------------------------------------------------------- overlay

void Ripple3D::draw() {
  if (use_perspect.value) draw_plane_corners(*this);
  draw_ripple_handles(*this);
}

// Both helpers get each event in turn; the first does not keep it from the second.
void Ripple3D::mouse(int action, float x, float y) {
  ripple_handles_mouse(*this, action, x, y);
  plane_corners_mouse(*this, action, x, y);
}

// ---------------------------------------------------------------- node

static std::vector<ControlSpec> ripple3d_controls() {
  const RippleRowLabels labels = {
      {"X Wave Heigh", "Y Wave Heigh", "XY X Freq", "XY Y Freq", "XY X Phase", "XY Y Phase"}, 10, 3, 0};
  std::vector<ControlSpec> rows = ripple_rows<Ripple3DInfo>(labels, run_rule<&Ripple3D::update_light_enables>,
                                                            run_rule<&Ripple3D::update_matte_enables>);
  // The starting corners make a trapezoid that narrows upwards, 0.88 of the frame wide at height
  // 0.1 and 0.6 wide at height 0.5, so the water seems to recede.
  const std::vector<ControlSpec> more = {
      checkbox<&Ripple3DInfo::use_perspect>("Use Perspect", true, 0, 14)
          .on_change(run_rule<&Ripple3D::update_perspective_enables>),
      checkbox<&Ripple3DInfo::radial_fade>("Radial Fade", false, 0, 19)
          .on_change(run_rule<&Ripple3D::update_fade_enables>),
      numeric<&Ripple3DInfo::fade_radius>("Fade Radius", 200, 0, 1000, 0.01, 0, 20),
      position<&Ripple3DInfo::top_left>("Top Left_X", "Top Left_Y", 0.2, 0.5, -1, 2, 0.001, 1, 15),
      position<&Ripple3DInfo::bottom_left>("Bottom Left_X", "Bottom Left_Y", 0.06, 0.1, -1, 2, 0.001, 1, 17),
      position<&Ripple3DInfo::top_right>("Top Right_X", "Top Right_Y", 0.8, 0.5, -1, 2, 0.001, 2, 15),
      position<&Ripple3DInfo::bottom_right>("Bottom Right_X", "Bottom Right_Y", 0.94, 0.1, -1, 2, 0.001, 2, 17),
      label("Ripple", 4, 0),
      label("Lights", 4, 7),
      label("Perspective", 4, 14),
  };
  rows.insert(rows.end(), more.begin(), more.end());
  return rows;
}

static void bind_handles(NodeQ7*, PluginQ7* effect) {
  Ripple3D* e = static_cast<Ripple3D*>(effect);
  bind_ripple_handles(*e);
  bind_plane_corners(*e);
}

ZEPHRONS_EFFECT(Ripple3D, Ripple3DInfo, "753BFE6D-FA00-45a9-951A-F8C72A48A150", 2, ripple3d_controls, bind_handles)
