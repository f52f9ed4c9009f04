// The handles of Snow: the emitter line and its birth zone, the glint and
// wind lines and the two spread wedges.
#include <cmath>

#include "effects/simulation/weather_overlay.h"
#include "Snow.h"

// Ties on-screen handles to the position and angle controls, then draws them and passes mouse
// events on. Emitter, glint and wind are each a segment between two handles, and the glint and
// wind angles are wedges, numbered 0 and 1. All of them share handle_grabbed. draw and mouse must
// apply the same conditions for glint and wind, so that a segment that is not drawn takes no mouse
// events.
void Snow::bind_overlay() {
  OverlayQ7* ov = this;
  int* grabbed = &handle_grabbed;
  bind_segment(ov, grabbed, left_handle, right_handle, emitter_line, &left, &right, 65535, 65535, 65535);
  bind_segment(ov, grabbed, glint_handle, glint_target_handle, glint_line, &glint, &glint_target, 65535, 65535, 0);
  bind_segment(ov, grabbed, wind_handle, wind_target_handle, wind_line, &wind, &wind_target, 0, 65535, 65535);
  wedges.bind(ov, grabbed, &glint_zone, &wind_spread);
  paint_handle(wedges, 65535, 65535, 0);
}

void Snow::draw() {
  overlay_draw_hook();
  const float W = (float)OverlayQ7::width, H = (float)OverlayQ7::height, c = overlay_aspect();
  // A speed of 0 hides the wind just as the switch does, and a glint probability of 0 hides the
  // glint.
  const bool wind_shown = wind_speed.value != 0 && wind_on.value;
  const bool glint_shown = glint_probability.value != 0 && glints.value;
  if (wind_line.shown && !multi_direction.value && wind_shown) draw_line_on(this, wind_line, wind, wind_target);
  if (glint_line.shown && glint_shown) draw_line_on(this, glint_line, glint, glint_target);
  if (emitter_line.shown) draw_line_on(this, emitter_line, left, right);
  if (left_handle.shown) {
    draw_crosshairs_on(this, left_handle, right_handle, left, right);
    use_handle_colour(this, right_handle);
    draw_birth_capsule(this, W, H, (float)left.x, (float)left.y, (float)right.x, (float)right.y,
                       W * (float)position_var.value, c);
  }
  if (glint_handle.shown && glint_shown)
    draw_wedge_segment(this, wedges, 0, glint_zone, glint_handle, glint_target_handle, glint, glint_target);
  else
    wedges.hide_wedge(0);
  if (!wind_handle.shown || !wind_shown) {
    wedges.hide_wedge(1);
  } else if (!multi_direction.value) {
    draw_wedge_segment(this, wedges, 1, wind_spread, wind_handle, wind_target_handle, wind, wind_target);
  } else {
    // Wind in all directions has no axis for a wedge. The wedge still receives the current values
    // but is hidden, and an ellipse centred on the wind point is drawn instead.
    wedges.wedge[1] = {(float)wind_spread.value, (float)wind.x, (float)wind.y, (float)wind_target.x,
                       (float)wind_target.y};
    use_handle_colour(this, wind_handle);
    const float dx = W * (float)wind.x - W * (float)wind_target.x, dy = H * (float)wind.y - H * (float)wind_target.y;
    // Grows with the pixel distance between wind and target, and is 0 when the two coincide.
    const float E = std::sqrt(dx * dx / (b * b) + dy * dy / (a * a));
    draw_ellipse(W * (float)wind.x, H * (float)wind.y, 2 * E, 2 * c * E, 0, true, 10, 0, 360);
    wedges.hide_wedge(1);
    draw_crosshairs_on(this, wind_handle, wind_target_handle, wind, wind_target);
  }
}

void Snow::mouse(int action, float x, float y) {
  segment_mouse(left_handle, right_handle, emitter_line, action, x, y);
  if (glint_probability.value != 0 && glints.value)
    segment_mouse(glint_handle, glint_target_handle, glint_line, action, x, y);
  if (wind_speed.value != 0 && wind_on.value) segment_mouse(wind_handle, wind_target_handle, wind_line, action, x, y);
  wedges.mouse(action, x, y);
}
