// The handles of Smoke: the emitter line and its birth region, the wind
// line and its cone.
#include <cmath>

#include "effects/particles/weather_overlay.h"
#include "Smoke.h"

void Smoke::bind_overlay() {
  OverlayQ7* ov = this;
  int* grabbed = &handle_grabbed;
  left_handle.bind(ov, grabbed, &left);
  right_handle.bind(ov, grabbed, &right);
  emitter_line.bind(ov, grabbed, &left, &right);
  wind_handle.bind(ov, grabbed, &wind);
  wind_target_handle.bind(ov, grabbed, &wind_target);
  wind_line.bind(ov, grabbed, &wind, &wind_target);
  spread_handle.bind(ov, grabbed, &wind_spread);
  for (OverlayControlQ7* h : std::initializer_list<OverlayControlQ7*>{&left_handle, &right_handle, &emitter_line})
    paint_handle(*h, 65535, 65535, 65535);
  for (OverlayControlQ7* h : std::initializer_list<OverlayControlQ7*>{&wind_handle, &wind_target_handle, &wind_line})
    paint_handle(*h, 0, 0, 65535);
  paint_handle(spread_handle, 65535, 65535, 0);
}

void Smoke::draw() {
  overlay_draw_hook();
  const float W = (float)OverlayQ7::width, H = (float)OverlayQ7::height, k = overlay_aspect();
  const bool wind_live = wind_on.value && wind_speed.value != 0;
  if (wind_line.shown && wind_live) {
    place_line(wind_line, wind, wind_target);
    draw_line_handle(&wind_line);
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
    const int* c = right_handle.colour;
    set_colour(c[0], c[1], c[2], c[3]);
    const float R = W * (float)position_var.value;
    const float Lx = (float)left.x, Ly = (float)left.y, Rx = (float)right.x, Ry = (float)right.y;
    const float dx = Rx - Lx, dy = Ry - Ly;
    const float a1 = std::atan2(dx, dy), a2 = std::atan2(-dx, -dy);
    const float c1 = R * std::cos(a1), s1 = R * k * std::sin(a1);
    draw_dashed_line(W * Lx - c1, H * Ly + s1, W * Rx - c1, H * Ry + s1, 10);
    draw_dashed_line(W * Lx + c1, H * Ly - s1, W * Rx + c1, H * Ry - s1, 10);
    const float d1 = a1 * 57.29577950560105f, d2 = a2 * 57.29577950560105f;
    draw_ellipse(W * Lx, H * Ly, 2 * R, 2 * R * k, 0, true, 10, 180 - d1, 360 - d1);
    draw_ellipse(W * Rx, H * Ry, 2 * R, 2 * R * k, 0, true, 10, 180 - d2, 360 - d2);
  }
  spread_handle.spread = (float)wind_spread.value;
  spread_handle.source_x = (float)wind.x;
  spread_handle.source_y = (float)wind.y;
  spread_handle.target_x = (float)wind_target.x;
  spread_handle.target_y = (float)wind_target.y;
  if (wind_handle.shown && wind_live) {
    const int* c = wind_handle.colour;
    set_colour(c[0], c[1], c[2], c[3]);
    draw_wedge_ends(this, spread_handle, W * (float)wind.x, H * (float)wind.y, W * (float)wind_target.x,
                    H * (float)wind_target.y, (float)wind_spread.value, spread_handle.active_handle);
    place_crosshair(wind_handle, wind);
    place_crosshair(wind_target_handle, wind_target);
    draw_crosshair(&wind_handle);
    draw_crosshair(&wind_target_handle);
  } else {
    hide_wedge_ends(spread_handle);
  }
}

void Smoke::mouse(int action, float x, float y) {
  left_handle.mouse(action, x, y);
  right_handle.mouse(action, x, y);
  emitter_line.mouse(action, x, y);
  if (wind_on.value && wind_speed.value != 0) {
    wind_handle.mouse(action, x, y);
    wind_target_handle.mouse(action, x, y);
    wind_line.mouse(action, x, y);
  }
  spread_handle.mouse(action, x, y);
}
