/*
 * Renders input 1 as seen through a glass surface whose heights come from input 0. prepare_frame
 * settles which controls are shown and enabled, process_frame makes the picture, and draw and
 * mouse pass the light handle to the shared glass controls. The panel is the shared set of glass
 * rows plus a label.
 */
#include "Glass.h"

void Glass::update_brightness_visibility() {
  double b = 0;
  glass.brightness.get_at(-1.0, &b);
  const bool hide = b < 0.0001;
  glass.gloss.set_hidden(hide);
  glass.back_bright.set_hidden(hide);
  glass.light_colour.set_hidden(hide);
  glass.light.set_hidden(hide);
  glass.light_z.set_hidden(hide);
}

void Glass::prepare_frame() {
  update_brightness_visibility();
  glass.update_light_enables();
}

void Glass::process_frame() {
  const RgbaImage* b = input[1].image;
  RgbaImage* out = output.image;
  // Start from input 1, so that pixels the surface leaves unwritten still show the picture.
  out->copy_from(*b);
  surface.render_through(glass, input[0].image, b, out, "Glass", input[0]);
  // Has to follow the render, so that input 1's alpha replaces whatever the surface wrote.
  out->copy_alpha_from(b);
}

void Glass::draw() {
  overlay_draw_hook();
  glass.draw_light_handle(this, &light_handle);
  overlay_draw_hook();
}

void Glass::mouse(int action, float x, float y) { glass.light_handle_mouse(&light_handle, action, x, y); }

static std::vector<ControlSpec> glass_controls() {
  const GlassLayout layout = {"BlackHeight", "WhiteHeight", "ImageFill: %s", 0.5, 0.5,
                              {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6},
                               {1, 0}, {1, 1}, {1, 2}, {1, 4}, {1, 5}, {1, 6}, {2, 0}}};
  std::vector<ControlSpec> rows = glass_control_rows<GlassInfo>(layout);
  rows.push_back(label("Glass", 4, 0));
  return rows;
}

static void glass_bind(NodeQ7*, PluginQ7* effect) {
  Glass* e = static_cast<Glass*>(effect);
  e->light_handle.bind(e, &e->handle_grabbed, &e->glass.light);
  e->light_handle.diagonals = 1;
  const int yellow[4] = {0xffff, 0xffff, 0, 0xffff};
  for (int k = 0; k < 4; ++k) e->light_handle.colour[k] = yellow[k];
}

ZEPHRONS_EFFECT(Glass, GlassInfo, "0cb55a3b-6a24-452d-88df-6d070ffe29d6", 2, glass_controls, glass_bind)
