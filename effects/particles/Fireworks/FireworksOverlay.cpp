// The handles of Fireworks: launch point, apex, the line between them and
// the launch point's scatter.
#include "Fireworks.h"

// Connects each handle to the controls it edits. All four share one grabbed variable, and the line
// is bound to both the centre and the apex. The circle gets the same control for both sizes, so
// its radius stays a single value.
void Fireworks::bind_overlay() {
  OverlayQ7* ov = this;
  int* grabbed = &handle_grabbed;
  centre_handle.bind(ov, grabbed, &centre);
  height_handle.bind(ov, grabbed, &apex);
  launch_line.bind(ov, grabbed, &centre, &apex);
  position_circle.bind(ov, grabbed, &position_var, &position_var);
  const int white[4] = {65535, 65535, 65535, 65535}, red[4] = {65535, 0, 0, 65535},
            yellow[4] = {65535, 65535, 0, 65535};
  for (int i = 0; i < 4; ++i) {
    centre_handle.colour[i] = white[i];
    launch_line.colour[i] = white[i];
    height_handle.colour[i] = red[i];
    position_circle.colour[i] = yellow[i];
  }
}

// Copies the control values into each handle before drawing it, so changes made by a preset or in
// the panel show up as well as drags.
void Fireworks::draw() {
  overlay_draw_hook();
  const float ratio = overlay_aspect();
  if (launch_line.shown) {
    launch_line.x0 = (float)centre.x;
    launch_line.y0 = (float)centre.y;
    launch_line.x1 = (float)apex.x;
    launch_line.y1 = (float)apex.y;
    draw_line_handle(&launch_line);
  }
  if (centre_handle.shown) {
    centre_handle.x = (float)centre.x;
    centre_handle.y = (float)centre.y;
    const int* c = centre_handle.colour;
    set_colour(c[0], c[1], c[2], c[3]);
    draw_crosshair(&centre_handle);
  }
  if (position_circle.shown) {
    position_circle.x = (float)centre.x;
    position_circle.y = (float)centre.y;
    position_circle.size_x = (float)position_var.value;
    // The aspect ratio enters the vertical size only: 0.01 with a ratio of 1.5 gives 0.015.
    position_circle.size_y = (float)position_var.value * ratio;
    position_circle.angle = 0;
    position_circle.circle = 1;
    position_circle.dashed = 0;
    draw_circle(&position_circle);
  }
  if (height_handle.shown) {
    height_handle.x = (float)apex.x;
    height_handle.y = (float)apex.y;
    draw_crosshair(&height_handle);
  }
}

// Offers each action to all four handles, whether or not they are shown.
void Fireworks::mouse(int action, float x, float y) {
  centre_handle.mouse(action, x, y);
  height_handle.mouse(action, x, y);
  launch_line.mouse(action, x, y);
  position_circle.mouse(action, x, y);
}
