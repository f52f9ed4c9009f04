// The handles of PixFly: the suction point with its sink and hole radii,
// the wind source and target, the wind line and the wind-spread wedge.
#include <cmath>

#include "PixFly.h"
#include "effects/particles/handle_helpers.h"

namespace {


}  // namespace

void PixFly::bind_overlay() {
  OverlayQ7* ov = this;
  int* grabbed = &handle_grabbed;
  suction_handle.bind(ov, grabbed, &suction);
  sink_radius_handle.bind(ov, grabbed, &sink_radius, &sink_radius);
  hole_radius_handle.bind(ov, grabbed, &hole_radius, &hole_radius);
  wind_handle.bind(ov, grabbed, &wind_source);
  wind_target_handle.bind(ov, grabbed, &wind_target);
  wind_line.bind(ov, grabbed, &wind_source, &wind_target);
  spread_handle.bind(ov, grabbed, &wind_spread);
  paint_handle(suction_handle, 65535, 65535, 65535);
  paint_handle(sink_radius_handle, 65535, 65535, 65535);
  paint_handle(hole_radius_handle, 65535, 49344, 52171);
  paint_handle(wind_handle, 0, 65535, 65535);
  paint_handle(wind_target_handle, 0, 65535, 65535);
  paint_handle(wind_line, 0, 65535, 65535);
  paint_handle(spread_handle, 65535, 65535, 0);
}

void PixFly::draw() {
  overlay_draw_hook();
  const float k = overlay_aspect();
  const bool wind_shown = wind_on.value && wind_speed.value != 0;
  if (wind_line.shown && !multi_direction.value && wind_shown) {
    wind_line.x0 = (float)wind_source.x;
    wind_line.y0 = (float)wind_source.y;
    wind_line.x1 = (float)wind_target.x;
    wind_line.y1 = (float)wind_target.y;
    draw_line_handle(&wind_line);
  }
  if (sink_strength.value != 0 && sink_on.value) {
    place_crosshair(suction_handle, suction);
    if (suction_handle.shown) draw_crosshair(&suction_handle);
    if (sink_radius_handle.shown) draw_size_ring(this, sink_radius_handle, suction.x, suction.y, sink_radius.value, k);
    if (hole_radius_handle.shown) draw_size_ring(this, hole_radius_handle, suction.x, suction.y, hole_radius.value, k);
  }
  spread_handle.source_x = (float)wind_source.x;
  spread_handle.source_y = (float)wind_source.y;
  spread_handle.target_x = (float)wind_target.x;
  spread_handle.target_y = (float)wind_target.y;
  if (!wind_handle.shown || !wind_shown) {
    hide_wedge_ends(spread_handle);
    return;
  }
  const int* c = wind_handle.colour;
  set_colour(c[0], c[1], c[2], c[3]);
  const float sx = (float)wind_source.x * width, sy = (float)wind_source.y * height;
  const float tx = (float)wind_target.x * width, ty = (float)wind_target.y * height;
  if (multi_direction.value) {
    const float dx = sx - tx, dy = sy - ty;
    const float R = std::sqrt((dx / aspect_b) * (dx / aspect_b) + (dy / aspect_a) * (dy / aspect_a));
    draw_ellipse(sx, sy, 2 * R, 2 * R * k, 0, true, 10, 0, 360);
    hide_wedge_ends(spread_handle);
  } else {
    draw_wedge_ends(this, spread_handle, sx, sy, tx, ty, (float)wind_spread.value, spread_handle.active_handle);
  }
  place_crosshair(wind_handle, wind_source);
  place_crosshair(wind_target_handle, wind_target);
  draw_crosshair(&wind_handle);
  draw_crosshair(&wind_target_handle);
}

void PixFly::mouse(int action, float x, float y) {
  if (sink_strength.value != 0) {
    suction_handle.mouse(action, x, y);
    sink_radius_handle.mouse(action, x, y);
    hole_radius_handle.mouse(action, x, y);
  }
  if (wind_speed.value != 0) {
    wind_handle.mouse(action, x, y);
    wind_target_handle.mouse(action, x, y);
    wind_line.mouse(action, x, y);
    spread_handle.mouse(action, x, y);
  }
}
