#include "Ripple3D.h"

#include "effects/water/common/ripple_controls.h"

Ripple3D::Ripple3D() {
  surface.perspective_variant = true;
  surface.water_to_frame = &water_to_frame;
  surface.frame_to_water = &frame_to_water;
}

// ---------------------------------------------------------------- panel

void Ripple3D::update_light_enables() { update_water_light_enables(ripple_water_controls(*this)); }
void Ripple3D::update_matte_enables() { update_water_matte_enables(ripple_water_controls(*this)); }

void Ripple3D::update_fade_enables() {
  int on = 0;
  radial_fade.get_at(-1.0, &on);
  fade_radius.set_disabled(on != 1);
}

void Ripple3D::update_perspective_enables() {
  int on = 0, fade = 0;
  use_perspect.get_at(-1.0, &on);
  radial_fade.get_at(-1.0, &fade);
  for (PositionControlQ7* c : {&top_left, &bottom_left, &top_right, &bottom_right}) c->set_disabled(on != 1);
  radial_fade.set_disabled(on != 1);
  fade_radius.set_disabled(!(on == 1 && fade == 1));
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
  surface.fill_fields(ripple_water_controls(*this), input[0].image, input[1].image, out);
  const bool perspective = use_perspect.value;
  surface.use_perspective = perspective;
  RippleWave wave = ripple_wave(*this);
  wave.fade_radius = perspective ? (radial_fade.value ? (float)(fade_radius.value * 0.01) : 10000.0f) : 1.0f;
  waves.wave = wave;
  waves.on_plane = perspective;
  const float aspect = (float)out->width / (float)out->height;
  const float rectangle[4][2] = {{0, 0}, {0, aspect}, {1, aspect}, {1, 0}};
  const float pinned[4][2] = {{(float)bottom_left.x, (float)bottom_left.y},
                              {(float)top_left.x, (float)top_left.y},
                              {(float)top_right.x, (float)top_right.y},
                              {(float)bottom_right.x, (float)bottom_right.y}};
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 2; ++j) surface.corners[k][j] = perspective ? pinned[k][j] : rectangle[k][j];
  surface.render(waves);
}

// ---------------------------------------------------------------- overlay

void Ripple3D::draw() {
  if (use_perspect.value) {
    const float W = (float)width, H = (float)height;
    CrosshairOverlayQ7* handles[4] = {&top_left_handle, &bottom_left_handle, &bottom_right_handle, &top_right_handle};
    const PositionControlQ7* at[4] = {&top_left, &bottom_left, &bottom_right, &top_right};
    for (int k = 0; k < 4; ++k) {
      handles[k]->x = (float)at[k]->x;
      handles[k]->y = (float)at[k]->y;
      draw_crosshair(handles[k]);
    }
    set_colour(0xffff, 0xffff, 0, 0xffff);
    auto line = [&](const PositionControlQ7& a, const PositionControlQ7& b) {
      draw_line((float)a.x * W, (float)a.y * H, (float)b.x * W, (float)b.y * H);
    };
    line(bottom_left, bottom_right);
    line(bottom_right, top_right);
    line(top_right, top_left);
    line(top_left, bottom_left);
  }
  draw_ripple_handles(*this);
}

void Ripple3D::mouse(int action, float x, float y) {
  ripple_handles_mouse(*this, action, x, y);
  top_left_handle.mouse(action, x, y);
  top_right_handle.mouse(action, x, y);
  bottom_left_handle.mouse(action, x, y);
  bottom_right_handle.mouse(action, x, y);
}

// ---------------------------------------------------------------- node

template <void (Ripple3D::*Rule)()>
static bool run_rule(PluginQ7* effect, NodeQ7* node, int reason, double time) {
  return run_panel_rule<Ripple3D, Rule>(effect, node, reason, time);
}

static std::vector<ControlSpec> ripple3d_controls() {
  const RippleRowLabels labels = {
      {"X Wave Heigh", "Y Wave Heigh", "XY X Freq", "XY Y Freq", "XY X Phase", "XY Y Phase"}, 10, 3, 0};
  std::vector<ControlSpec> rows = ripple_rows<Ripple3DInfo>(labels, run_rule<&Ripple3D::update_light_enables>,
                                                            run_rule<&Ripple3D::update_matte_enables>);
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
  bind_ripple_handles(*e, e, &e->handle_grabbed, e->light_handle, e->wave_handle);
  CrosshairOverlayQ7* corners[4] = {&e->top_left_handle, &e->bottom_left_handle, &e->bottom_right_handle,
                                    &e->top_right_handle};
  PositionControlQ7* at[4] = {&e->top_left, &e->bottom_left, &e->bottom_right, &e->top_right};
  for (int k = 0; k < 4; ++k) {
    corners[k]->bind(e, &e->handle_grabbed, at[k]);
    corners[k]->diagonals = 0;
    const int red[4] = {0xffff, 0, 0, 0xffff};
    for (int c = 0; c < 4; ++c) corners[k]->colour[c] = red[c];
  }
}

ZEPHRONS_EFFECT(Ripple3D, Ripple3DInfo, "753BFE6D-FA00-45a9-951A-F8C72A48A150", 2, ripple3d_controls, bind_handles)
