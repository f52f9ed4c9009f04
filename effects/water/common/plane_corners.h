// The four corners that place the water plane in the frame, for effects
// whose parameter block names top_left, bottom_left, top_right and
// bottom_right (PositionControlQ7) with a crosshair handle each
// (<corner>_handle), and holds a `surface`; and the light crosshair
// (light_handle over the "Light" position `light`).
#pragma once

#include "framework/node.h"
#include "water_surface.h"

// The surface's corners: the four controls with "Use Perspect" on, else the
// rectangle (0, 0), (0, W / H), (1, W / H), (1, 0).
template <class Effect>
void set_plane_corners(Effect& e, bool perspective) {
  const RgbaImage* out = e.output.image;
  const float aspect = (float)out->width / (float)out->height;
  const float rectangle[4][2] = {{0, 0}, {0, aspect}, {1, aspect}, {1, 0}};
  const float pinned[4][2] = {{(float)e.bottom_left.x, (float)e.bottom_left.y},
                              {(float)e.top_left.x, (float)e.top_left.y},
                              {(float)e.top_right.x, (float)e.top_right.y},
                              {(float)e.bottom_right.x, (float)e.bottom_right.y}};
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 2; ++j) e.surface.corners[k][j] = perspective ? pinned[k][j] : rectangle[k][j];
}

// The four corner controls unavailable (with "Use Perspect" off), or not.
template <class Info>
void set_plane_corners_disabled(Info& i, bool disabled) {
  for (PositionControlQ7* c : {&i.top_left, &i.bottom_left, &i.top_right, &i.bottom_right}) c->set_disabled(disabled);
}

// The corner crosshairs and the yellow outline between them.
template <class Effect>
void draw_plane_corners(Effect& e) {
  const float W = (float)e.width, H = (float)e.height;
  CrosshairOverlayQ7* handles[4] = {&e.top_left_handle, &e.bottom_left_handle, &e.bottom_right_handle,
                                    &e.top_right_handle};
  const PositionControlQ7* at[4] = {&e.top_left, &e.bottom_left, &e.bottom_right, &e.top_right};
  for (int k = 0; k < 4; ++k) {
    handles[k]->x = (float)at[k]->x;
    handles[k]->y = (float)at[k]->y;
    e.draw_crosshair(handles[k]);
  }
  e.set_colour(0xffff, 0xffff, 0, 0xffff);
  auto line = [&](const PositionControlQ7& a, const PositionControlQ7& b) {
    e.draw_line((float)a.x * W, (float)a.y * H, (float)b.x * W, (float)b.y * H);
  };
  line(e.bottom_left, e.bottom_right);
  line(e.bottom_right, e.top_right);
  line(e.top_right, e.top_left);
  line(e.top_left, e.bottom_left);
}

// Top left, top right, bottom left, bottom right.
template <class Effect>
void plane_corners_mouse(Effect& e, int action, float x, float y) {
  e.top_left_handle.mouse(action, x, y);
  e.top_right_handle.mouse(action, x, y);
  e.bottom_left_handle.mouse(action, x, y);
  e.bottom_right_handle.mouse(action, x, y);
}

// Red crosshairs without diagonal arms.
template <class Effect>
void bind_plane_corners(Effect& e) {
  CrosshairOverlayQ7* corners[4] = {&e.top_left_handle, &e.bottom_left_handle, &e.bottom_right_handle,
                                    &e.top_right_handle};
  PositionControlQ7* at[4] = {&e.top_left, &e.bottom_left, &e.bottom_right, &e.top_right};
  const int red[4] = {0xffff, 0, 0, 0xffff};
  for (int k = 0; k < 4; ++k) {
    corners[k]->bind(&e, &e.handle_grabbed, at[k]);
    corners[k]->diagonals = 0;
    for (int c = 0; c < 4; ++c) corners[k]->colour[c] = red[c];
  }
}

// The light crosshair, placed at "Light".
template <class Effect>
void draw_light_handle(Effect& e) {
  e.light_handle.x = (float)e.light.x;
  e.light_handle.y = (float)e.light.y;
  e.draw_crosshair(&e.light_handle);
}

// The yellow light crosshair with diagonal arms, or without.
template <class Effect>
void bind_light_handle(Effect& e, bool diagonals) {
  e.light_handle.bind(&e, &e.handle_grabbed, &e.light);
  e.light_handle.diagonals = diagonals ? 1 : 0;
  const int yellow[4] = {0xffff, 0xffff, 0, 0xffff};
  for (int k = 0; k < 4; ++k) e.light_handle.colour[k] = yellow[k];
}
