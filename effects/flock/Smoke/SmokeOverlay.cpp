// The handles of Smoke: the emitter line and its birth region, the wind
// line and its cone.
#include <cmath>

#include "effects/simulation/weather_overlay.h"
#include "Smoke.h"

// Links the on-screen handles to the position and spread controls, draws them and passes mouse
// events on to them. Both segments and the wedge share one grabbed flag. Drawing reads the
// controls' current values and copies the wind values into the wedge, and the wind handles take
// part only while wind is on with a speed other than 0.
void Smoke::bind_overlay() {
  OverlayQ7* ov = this;
  int* grabbed = &handle_grabbed;
  bind_segment(ov, grabbed, left_handle, right_handle, emitter_line, &left, &right, 65535, 65535, 65535);
  bind_segment(ov, grabbed, wind_handle, wind_target_handle, wind_line, &wind, &wind_target, 0, 0, 65535);
  spread_handle.bind(ov, grabbed, &wind_spread);
  paint_handle(spread_handle, 65535, 65535, 0);
}

void Smoke::draw() {
  overlay_draw_hook();
  const float W = (float)OverlayQ7::width, H = (float)OverlayQ7::height, k = overlay_aspect();
  const bool wind_live = wind_on.value && wind_speed.value != 0;
  if (wind_line.shown && wind_live) draw_line_on(this, wind_line, wind, wind_target);
  if (emitter_line.shown) draw_line_on(this, emitter_line, left, right);
  if (left_handle.shown) {
    draw_crosshairs_on(this, left_handle, right_handle, left, right);
    use_handle_colour(this, right_handle);
    const float R = W * (float)position_var.value;
    const float Lx = (float)left.x, Ly = (float)left.y, Rx = (float)right.x, Ry = (float)right.y;
    const float dx = Rx - Lx, dy = Ry - Ly;
    // The two angles point along the emitter in opposite directions. The offsets c1 and s1 move
    // the line to either side to outline the birth region: for a level emitter running right, a1
    // is 90 degrees, so c1 is about 0 and the dashed lines lie R x k above and below.
    const float a1 = std::atan2(dx, dy), a2 = std::atan2(-dx, -dy);
    const float c1 = R * std::cos(a1), s1 = R * k * std::sin(a1);
    draw_dashed_line(W * Lx - c1, H * Ly + s1, W * Rx - c1, H * Ry + s1, 10);
    draw_dashed_line(W * Lx + c1, H * Ly - s1, W * Rx + c1, H * Ry - s1, 10);
    const float d1 = a1 * 57.29577950560105f, d2 = a2 * 57.29577950560105f;
    // Each end gets half an ellipse, turned by its own angle so that the two halves close the
    // outline.
    draw_ellipse(W * Lx, H * Ly, 2 * R, 2 * R * k, 0, true, 10, 180 - d1, 360 - d1);
    draw_ellipse(W * Rx, H * Ry, 2 * R, 2 * R * k, 0, true, 10, 180 - d2, 360 - d2);
  }
  spread_handle.spread = (float)wind_spread.value;
  spread_handle.source_x = (float)wind.x;
  spread_handle.source_y = (float)wind.y;
  spread_handle.target_x = (float)wind_target.x;
  spread_handle.target_y = (float)wind_target.y;
  if (wind_handle.shown && wind_live) {
    use_handle_colour(this, wind_handle);
    draw_wedge_ends(this, spread_handle, W * (float)wind.x, H * (float)wind.y, W * (float)wind_target.x,
                    H * (float)wind_target.y, (float)wind_spread.value, spread_handle.active_handle);
    draw_crosshairs_on(this, wind_handle, wind_target_handle, wind, wind_target);
  } else {
    hide_wedge_ends(spread_handle);
  }
}

void Smoke::mouse(int action, float x, float y) {
  segment_mouse(left_handle, right_handle, emitter_line, action, x, y);
  // While wind has no effect its line is not drawn, so it must not catch the mouse either.
  if (wind_on.value && wind_speed.value != 0) segment_mouse(wind_handle, wind_target_handle, wind_line, action, x, y);
  spread_handle.mouse(action, x, y);
}
