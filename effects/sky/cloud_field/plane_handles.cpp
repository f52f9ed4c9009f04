#include "plane_handles.h"

void draw_plane_corners(OverlayQ7* ov, CrosshairOverlayQ7* const handles[4], const PositionControlQ7* const at[4]) {
  for (int k = 0; k < 4; ++k)
    if (!handles[k]->shown) return;
  for (int k = 0; k < 4; ++k) {
    handles[k]->x = (float)at[k]->x;
    handles[k]->y = (float)at[k]->y;
    ov->draw_crosshair(handles[k]);
  }
  ov->set_colour(65535, 65535, 0, 65535);
  const float W = (float)ov->width, H = (float)ov->height;
  const int loop[5] = {1, 2, 3, 0, 1};
  for (int k = 0; k < 4; ++k) {
    const PositionControlQ7* a = at[loop[k]];
    const PositionControlQ7* b = at[loop[k + 1]];
    ov->draw_line((float)a->x * W, (float)a->y * H, (float)b->x * W, (float)b->y * H);
  }
}

void draw_light_circle(OverlayQ7* ov, CircleOverlayQ7& c, float x, float y, double value, bool circle, bool dashed) {
  if (!c.shown) return;
  c.x = x;
  c.y = y;
  c.size_x = (float)value;
  c.size_y = (float)value * ov->overlay_aspect();
  c.angle = 0;
  c.circle = circle ? 1 : 0;
  c.dashed = dashed ? 1 : 0;
  ov->draw_circle(&c);
}
