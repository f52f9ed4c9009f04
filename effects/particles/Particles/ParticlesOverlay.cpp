// The handles of Particles: emitter, sink and wind positions, their radii,
// the wind line and the wind-spread wedge.
#include <cmath>

#include "Particles.h"

// Binds each handle to the control it edits. They all receive the address of the same
// handle_grabbed, so they share one record of what is held.
void Particles::bind_overlay() {
  OverlayQ7* ov = this;
  int* grabbed = &handle_grabbed;
  emitter_handle.bind(ov, grabbed, &position);
  position_var_handle.bind(ov, grabbed, &position_var, &position_var);
  sink_handle.bind(ov, grabbed, &sink);
  sink_radius_handle.bind(ov, grabbed, &sink_radius, &sink_radius);
  hole_radius_handle.bind(ov, grabbed, &hole_radius, &hole_radius);
  spread_handle.bind(ov, grabbed, &wind_spread);
  // Channels run up to 65535: the emitter is white, the sink red with an orange hole radius, and
  // the wind blue.
  paint_handle(emitter_handle, 65535, 65535, 65535);
  paint_handle(position_var_handle, 65535, 65535, 65535);
  paint_handle(sink_handle, 65535, 0, 0);
  paint_handle(sink_radius_handle, 65535, 0, 0);
  paint_handle(hole_radius_handle, 65535, 32896, 0);
  bind_segment(ov, grabbed, wind_handle, wind_target_handle, wind_line, &wind, &wind_target, 0, 0, 65535);
  paint_handle(spread_handle, 0, 0, 65535);
}

void Particles::draw() {
  overlay_draw_hook();
  const float ax = overlay_aspect(), ay = 1.0f;
  const bool wind_shown = wind_on.value && wind_speed.value != 0;
  // The line is shown for single-direction wind only, since the ellipse below replaces it
  // otherwise.
  if (wind_line.shown && !multi_direction.value && wind_shown) {
    draw_line_on(this, wind_line, wind, wind_target);
  }
  place_crosshair(emitter_handle, position);
  draw_crosshair(&emitter_handle);
  draw_size_ring(this, position_var_handle, position.x, position.y, position_var.value, ax);
  if (sink_strength.value != 0 && sink_on.value) {
    place_crosshair(sink_handle, sink);
    draw_crosshair(&sink_handle);
    draw_size_ring(this, sink_radius_handle, sink.x, sink.y, sink_radius.value, ax);
    draw_size_ring(this, hole_radius_handle, sink.x, sink.y, hole_radius.value, ax);
  }
  // The wedge keeps its ends as fractions of the frame, while the drawing below uses pixels.
  spread_handle.source_x = (float)wind.x;
  spread_handle.source_y = (float)wind.y;
  spread_handle.target_x = (float)wind_target.x;
  spread_handle.target_y = (float)wind_target.y;
  if (wind_handle.shown && wind_shown) {
    use_handle_colour(this, wind_handle);
    const float sx = (float)wind.x * width, sy = (float)wind.y * height;
    const float tx = (float)wind_target.x * width, ty = (float)wind_target.y * height;
    if (multi_direction.value) {
      const float dx = tx - sx, dy = ty - sy;
      // Measures the distance with the aspect divided out of y, so that the ellipse passes through
      // the target. With ax = 2, dx = 30 and dy = 80, L is sqrt(900 + 1600) = 50, giving a 100 by
      // 200 ellipse, and (30/50)² + (80/100)² = 1.
      const float L = std::sqrt(dx * dx / (ay * ay) + dy * dy / (ax * ax));
      draw_ellipse(sx, sy, 2 * L, 2 * L * ax, 0, true, 10, 0, 360);
      hide_wedge_ends(spread_handle);
    } else {
      draw_wedge_ends(this, spread_handle, sx, sy, tx, ty, (float)wind_spread.value, spread_handle.active_handle);
    }
    draw_crosshairs_on(this, wind_handle, wind_target_handle, wind, wind_target);
  } else {
    hide_wedge_ends(spread_handle);
  }
}

void Particles::mouse(int action, float x, float y) {
  emitter_handle.mouse(action, x, y);
  position_var_handle.mouse(action, x, y);
  if (sink_strength.value != 0) {
    sink_handle.mouse(action, x, y);
    sink_radius_handle.mouse(action, x, y);
    hole_radius_handle.mouse(action, x, y);
  }
  // At zero speed draw() shows no wind handles, so none may react to the mouse.
  if (wind_speed.value != 0) {
    segment_mouse(wind_handle, wind_target_handle, wind_line, action, x, y);
    spread_handle.mouse(action, x, y);
  }
}
