// The handles of PixFly: the suction point with its sink and hole radii,
// the wind source and target, the wind line and the wind-spread wedge.
#include <cmath>

#include "PixFly.h"
#include "effects/simulation/handle_helpers.h"

// Gives the handles the controls they edit and one shared pointer to handle_grabbed, so they all
// go by the same grab state. The pointers lead to members of this object, so the handles must not
// be used after it is gone.
void PixFly::bind_overlay() {
  OverlayQ7* ov = this;
  int* grabbed = &handle_grabbed;
  suction_handle.bind(ov, grabbed, &suction);
  sink_radius_handle.bind(ov, grabbed, &sink_radius, &sink_radius);
  hole_radius_handle.bind(ov, grabbed, &hole_radius, &hole_radius);
  bind_segment(ov, grabbed, wind_handle, wind_target_handle, wind_line, &wind_source, &wind_target, 0, 65535, 65535);
  spread_handle.bind(ov, grabbed, &wind_spread);
  paint_handle(suction_handle, 65535, 65535, 65535);
  paint_handle(sink_radius_handle, 65535, 65535, 65535);
  paint_handle(hole_radius_handle, 65535, 49344, 52171);
  paint_handle(spread_handle, 65535, 65535, 0);
}

void PixFly::draw() {
  overlay_draw_hook();
  const float k = overlay_aspect();
  const bool wind_shown = wind_on.value && wind_speed.value != 0;
  if (wind_line.shown && !multi_direction.value && wind_shown) {
    draw_line_on(this, wind_line, wind_source, wind_target);
  }
  if (sink_strength.value != 0 && sink_on.value) {
    place_crosshair(suction_handle, suction);
    if (suction_handle.shown) draw_crosshair(&suction_handle);
    if (sink_radius_handle.shown) draw_size_ring(this, sink_radius_handle, suction.x, suction.y, sink_radius.value, k);
    if (hole_radius_handle.shown) draw_size_ring(this, hole_radius_handle, suction.x, suction.y, hole_radius.value, k);
  }
  // Copied before the early return below, so the wedge handle has the present wind geometry even
  // in a frame that does not draw it.
  spread_handle.source_x = (float)wind_source.x;
  spread_handle.source_y = (float)wind_source.y;
  spread_handle.target_x = (float)wind_target.x;
  spread_handle.target_y = (float)wind_target.y;
  // Without a visible wind the wedge ends are hidden explicitly, and the crosshairs at the end of
  // the method are skipped too.
  if (!wind_handle.shown || !wind_shown) {
    hide_wedge_ends(spread_handle);
    return;
  }
  use_handle_colour(this, wind_handle);
  const float sx = (float)wind_source.x * width, sy = (float)wind_source.y * height;
  const float tx = (float)wind_target.x * width, ty = (float)wind_target.y * height;
  if (multi_direction.value) {
    const float dx = sx - tx, dy = sy - ty;
    // Each axis is divided by its aspect before the distance is taken: with both at 1, offsets of
    // 30 and 40 give R = 50, so the ellipse is 100 wide and 100 x k high.
    const float R = std::sqrt((dx / aspect_b) * (dx / aspect_b) + (dy / aspect_a) * (dy / aspect_a));
    draw_ellipse(sx, sy, 2 * R, 2 * R * k, 0, true, 10, 0, 360);
    hide_wedge_ends(spread_handle);
  } else {
    draw_wedge_ends(this, spread_handle, sx, sy, tx, ty, (float)wind_spread.value, spread_handle.active_handle);
  }
  draw_crosshairs_on(this, wind_handle, wind_target_handle, wind_source, wind_target);
}

// A group whose strength or speed is zero, which draw() does not show, gets no events. Otherwise
// each handle of the group sees the event, with no early exit.
void PixFly::mouse(int action, float x, float y) {
  if (sink_strength.value != 0) {
    suction_handle.mouse(action, x, y);
    sink_radius_handle.mouse(action, x, y);
    hole_radius_handle.mouse(action, x, y);
  }
  if (wind_speed.value != 0) {
    segment_mouse(wind_handle, wind_target_handle, wind_line, action, x, y);
    spread_handle.mouse(action, x, y);
  }
}
