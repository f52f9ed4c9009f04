// The handles of Rain: the emitter line and its birth band, the light and
// wind lines and their two cones.
#include <cmath>

#include "effects/particles/weather_overlay.h"
#include "Rain.h"

void Rain::bind_overlay() {
  OverlayQ7* ov = this;
  int* grabbed = &handle_grabbed;
  left_handle.bind(ov, grabbed, &left);
  right_handle.bind(ov, grabbed, &right);
  emitter_line.bind(ov, grabbed, &left, &right);
  light_handle.bind(ov, grabbed, &light);
  light_target_handle.bind(ov, grabbed, &light_target);
  light_line.bind(ov, grabbed, &light, &light_target);
  wind_handle.bind(ov, grabbed, &wind);
  wind_target_handle.bind(ov, grabbed, &wind_target);
  wind_line.bind(ov, grabbed, &wind, &wind_target);
  cones.bind(ov, grabbed, &light_spread, &wind_spread);
  for (OverlayControlQ7* h : std::initializer_list<OverlayControlQ7*>{&left_handle, &right_handle, &emitter_line})
    paint_handle(*h, 65535, 65535, 65535);
  for (OverlayControlQ7* h : std::initializer_list<OverlayControlQ7*>{&light_handle, &light_target_handle,
                                                                        &light_line, &cones})
    paint_handle(*h, 65535, 65535, 0);
  for (OverlayControlQ7* h : std::initializer_list<OverlayControlQ7*>{&wind_handle, &wind_target_handle, &wind_line})
    paint_handle(*h, 0, 65535, 65535);
}

void Rain::draw() {
  overlay_draw_hook();
  const float W = (float)OverlayQ7::width, H = (float)OverlayQ7::height;
  const bool wind_shown = wind_speed.value != 0 && wind_on.value;
  const bool light_shown = light_intensity.value != 0 && light_on.value;
  if (wind_line.shown && wind_shown) {
    place_line(wind_line, wind, wind_target);
    draw_line_handle(&wind_line);
  }
  if (light_line.shown && light_shown) {
    place_line(light_line, light, light_target);
    draw_line_handle(&light_line);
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
    // The band is "Position Var" view pixels wide, whatever the frame width.
    draw_birth_capsule(this, W, H, (float)left.x, (float)left.y, (float)right.x, (float)right.y,
                       (float)position_var.value, 1.0f);
  }
  if (light_handle.shown && light_shown) {
    place_crosshair(light_handle, light);
    place_crosshair(light_target_handle, light_target);
    cones.wedge[0] = {(float)light_spread.value, (float)light.x, (float)light.y, (float)light_target.x,
                      (float)light_target.y};
    const int* k = light_handle.colour;
    set_colour(k[0], k[1], k[2], k[3]);
    cones.draw_wedge(0);
    draw_crosshair(&light_handle);
    draw_crosshair(&light_target_handle);
  } else {
    cones.hide_wedge(0);
  }
  if (wind_handle.shown && wind_shown) {
    place_crosshair(wind_handle, wind);
    place_crosshair(wind_target_handle, wind_target);
    cones.wedge[1] = {(float)wind_spread.value, (float)wind.x, (float)wind.y, (float)wind_target.x,
                      (float)wind_target.y};
    const int* k = wind_handle.colour;
    set_colour(k[0], k[1], k[2], k[3]);
    cones.draw_wedge(1);
    draw_crosshair(&wind_handle);
    draw_crosshair(&wind_target_handle);
  } else {
    cones.hide_wedge(1);
  }
}

void Rain::mouse(int action, float x, float y) {
  left_handle.mouse(action, x, y);
  right_handle.mouse(action, x, y);
  emitter_line.mouse(action, x, y);
  if (light_intensity.value != 0 && light_on.value) {
    light_handle.mouse(action, x, y);
    light_target_handle.mouse(action, x, y);
    light_line.mouse(action, x, y);
  }
  if (wind_speed.value != 0 && wind_on.value) {
    wind_handle.mouse(action, x, y);
    wind_target_handle.mouse(action, x, y);
    wind_line.mouse(action, x, y);
  }
  cones.mouse(action, x, y);
}
