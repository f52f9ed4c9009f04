// The handles of Snow: the emitter line and its birth zone, the glint and
// wind lines and the two spread wedges.
#include <cmath>

#include "effects/particles/weather_overlay.h"
#include "Snow.h"

void Snow::bind_overlay() {
  OverlayQ7* ov = this;
  int* grabbed = &handle_grabbed;
  left_handle.bind(ov, grabbed, &left);
  right_handle.bind(ov, grabbed, &right);
  emitter_line.bind(ov, grabbed, &left, &right);
  glint_handle.bind(ov, grabbed, &glint);
  glint_target_handle.bind(ov, grabbed, &glint_target);
  glint_line.bind(ov, grabbed, &glint, &glint_target);
  wind_handle.bind(ov, grabbed, &wind);
  wind_target_handle.bind(ov, grabbed, &wind_target);
  wind_line.bind(ov, grabbed, &wind, &wind_target);
  wedges.bind(ov, grabbed, &glint_zone, &wind_spread);
  for (OverlayControlQ7* h : std::initializer_list<OverlayControlQ7*>{&left_handle, &right_handle, &emitter_line})
    paint_handle(*h, 65535, 65535, 65535);
  for (OverlayControlQ7* h : std::initializer_list<OverlayControlQ7*>{&glint_handle, &glint_target_handle,
                                                                        &glint_line, &wedges})
    paint_handle(*h, 65535, 65535, 0);
  for (OverlayControlQ7* h : std::initializer_list<OverlayControlQ7*>{&wind_handle, &wind_target_handle, &wind_line})
    paint_handle(*h, 0, 65535, 65535);
}

void Snow::draw() {
  overlay_draw_hook();
  const float W = (float)OverlayQ7::width, H = (float)OverlayQ7::height, c = overlay_aspect();
  const bool wind_shown = wind_speed.value != 0 && wind_on.value;
  const bool glint_shown = glint_probability.value != 0 && glints.value;
  if (wind_line.shown && !multi_direction.value && wind_shown) {
    place_line(wind_line, wind, wind_target);
    draw_line_handle(&wind_line);
  }
  if (glint_line.shown && glint_shown) {
    place_line(glint_line, glint, glint_target);
    draw_line_handle(&glint_line);
  }
  if (emitter_line.shown) {
    place_line(emitter_line, left, right);
    draw_line_handle(&emitter_line);
  }
  if (left_handle.shown) {
    place_crosshair(left_handle, left);
    place_crosshair(right_handle, right);
    draw_crosshair(&left_handle);
    draw_crosshair(&right_handle);
    const int* k = right_handle.colour;
    set_colour(k[0], k[1], k[2], k[3]);
    draw_birth_capsule(this, W, H, (float)left.x, (float)left.y, (float)right.x, (float)right.y,
                       W * (float)position_var.value, c);
  }
  if (glint_handle.shown && glint_shown) {
    place_crosshair(glint_handle, glint);
    place_crosshair(glint_target_handle, glint_target);
    wedges.wedge[0] = {(float)glint_zone.value, (float)glint.x, (float)glint.y, (float)glint_target.x,
                       (float)glint_target.y};
    const int* k = glint_handle.colour;
    set_colour(k[0], k[1], k[2], k[3]);
    wedges.draw_wedge(0);
    draw_crosshair(&glint_handle);
    draw_crosshair(&glint_target_handle);
  } else {
    wedges.hide_wedge(0);
  }
  if (wind_handle.shown && wind_shown) {
    place_crosshair(wind_handle, wind);
    place_crosshair(wind_target_handle, wind_target);
    wedges.wedge[1] = {(float)wind_spread.value, (float)wind.x, (float)wind.y, (float)wind_target.x,
                       (float)wind_target.y};
    const int* k = wind_handle.colour;
    set_colour(k[0], k[1], k[2], k[3]);
    if (multi_direction.value) {
      const float dx = W * (float)wind.x - W * (float)wind_target.x, dy = H * (float)wind.y - H * (float)wind_target.y;
      const float E = std::sqrt(dx * dx / (b * b) + dy * dy / (a * a));
      draw_ellipse(W * (float)wind.x, H * (float)wind.y, 2 * E, 2 * c * E, 0, true, 10, 0, 360);
      wedges.hide_wedge(1);
    } else {
      wedges.draw_wedge(1);
    }
    draw_crosshair(&wind_handle);
    draw_crosshair(&wind_target_handle);
  } else {
    wedges.hide_wedge(1);
  }
}

void Snow::mouse(int action, float x, float y) {
  left_handle.mouse(action, x, y);
  right_handle.mouse(action, x, y);
  emitter_line.mouse(action, x, y);
  if (glint_probability.value != 0 && glints.value) {
    glint_handle.mouse(action, x, y);
    glint_target_handle.mouse(action, x, y);
    glint_line.mouse(action, x, y);
  }
  if (wind_speed.value != 0 && wind_on.value) {
    wind_handle.mouse(action, x, y);
    wind_target_handle.mouse(action, x, y);
    wind_line.mouse(action, x, y);
  }
  wedges.mouse(action, x, y);
}
