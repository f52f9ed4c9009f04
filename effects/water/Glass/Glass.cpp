#include "Glass.h"

void Glass::update_light_enables() { update_glass_light_enables(glass_controls_of<GlassInfo>(*this)); }

void Glass::update_brightness_visibility() {
  double b = 0;
  brightness.get_at(-1.0, &b);
  const bool hide = b < 0.0001;
  gloss.set_hidden(hide);
  back_bright.set_hidden(hide);
  light_colour.set_hidden(hide);
  light.set_hidden(hide);
  light_z.set_hidden(hide);
}

void Glass::prepare_frame() {
  update_brightness_visibility();
  update_light_enables();
}

void Glass::process_frame() {
  const RgbaImage* a = input[0].image;
  const RgbaImage* b = input[1].image;
  RgbaImage* out = output.image;
  out->copy_from(*b);
  surface.fill_fields(glass_controls_of<GlassInfo>(*this), a->width, a->height, a->scale_720);
  surface.height_source = a;
  surface.refracted_source = b;
  surface.output = out;
  surface.render("Glass");
  out->copy_alpha_from(b);
}

void Glass::draw() {
  overlay_draw_hook();
  if (light_handle_live() && light_handle.shown) {
    light_handle.x = (float)light.x;
    light_handle.y = (float)light.y;
    draw_crosshair(&light_handle);
  }
  overlay_draw_hook();
}

void Glass::mouse(int action, float x, float y) {
  if (light_handle_live() && light_handle.shown) light_handle.mouse(action, x, y);
}

static std::vector<ControlSpec> glass_controls() {
  const GlassLayout layout = {"BlackHeight", "WhiteHeight", "ImageFill: %s", 0.5, 0.5,
                              {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6},
                               {1, 0}, {1, 1}, {1, 2}, {1, 4}, {1, 5}, {1, 6}, {2, 0}}};
  std::vector<ControlSpec> rows = glass_control_rows<GlassInfo, Glass>(layout);
  rows.push_back(label("Glass", 4, 0));
  return rows;
}

static void glass_bind(NodeQ7*, PluginQ7* effect) {
  Glass* e = static_cast<Glass*>(effect);
  e->light_handle.bind(e, &e->handle_grabbed, &e->light);
  e->light_handle.diagonals = 1;
  const int yellow[4] = {0xffff, 0xffff, 0, 0xffff};
  for (int k = 0; k < 4; ++k) e->light_handle.colour[k] = yellow[k];
}

ZEPHRONS_EFFECT(Glass, GlassInfo, "0cb55a3b-6a24-452d-88df-6d070ffe29d6", 2, glass_controls, glass_bind)
