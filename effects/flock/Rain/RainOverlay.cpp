// The handles of Rain: the emitter line and its birth band, the light and
// wind lines and their two cones.
#include <cmath>

#include "effects/simulation/weather_overlay.h"
#include "Rain.h"

// The three segments and the cones share one handle_grabbed, so a grab made by one of them is
// visible to the others. The emitter is white, the light yellow and the wind cyan.
void Rain::bind_overlay() {
  OverlayQ7* ov = this;
  int* grabbed = &handle_grabbed;
  bind_segment(ov, grabbed, left_handle, right_handle, emitter_line, &left, &right, 65535, 65535, 65535);
  bind_segment(ov, grabbed, light_handle, light_target_handle, light_line, &light, &light_target, 65535, 65535, 0);
  bind_segment(ov, grabbed, wind_handle, wind_target_handle, wind_line, &wind, &wind_target, 0, 65535, 65535);
  // The order fixes the wedge numbers used in draw: 0 is the light, 1 the wind.
  cones.bind(ov, grabbed, &light_spread, &wind_spread);
  paint_handle(cones, 65535, 65535, 0);
}

void Rain::draw() {
  overlay_draw_hook();
  const float W = (float)OverlayQ7::width, H = (float)OverlayQ7::height;
  // A wind without speed has no effect to show, so its line and cone disappear just as if the
  // switch were off; the light follows the same pattern.
  const bool wind_shown = wind_speed.value != 0 && wind_on.value;
  const bool light_shown = light_intensity.value != 0 && light_on.value;
  if (wind_line.shown && wind_shown) draw_line_on(this, wind_line, wind, wind_target);
  if (light_line.shown && light_shown) draw_line_on(this, light_line, light, light_target);
  if (emitter_line.shown) draw_line_on(this, emitter_line, left, right);
  if (left_handle.shown) {
    draw_crosshairs_on(this, left_handle, right_handle, left, right);
    // Has to come before the capsule, so that the birth band takes the emitter handle's colour.
    use_handle_colour(this, right_handle);
    // The band is "Position Var" view pixels wide, whatever the frame width.
    draw_birth_capsule(this, W, H, (float)left.x, (float)left.y, (float)right.x, (float)right.y,
                       (float)position_var.value, 1.0f);
  }
  if (light_handle.shown && light_shown)
    draw_wedge_segment(this, cones, 0, light_spread, light_handle, light_target_handle, light, light_target);
  else
    cones.hide_wedge(0);
  if (wind_handle.shown && wind_shown)
    draw_wedge_segment(this, cones, 1, wind_spread, wind_handle, wind_target_handle, wind, wind_target);
  else
    cones.hide_wedge(1);
}

// Repeats the conditions of draw, so a light or wind handle that is not displayed cannot be
// dragged. The cones get the event without a test here, since draw has already hidden the unused
// wedges.
void Rain::mouse(int action, float x, float y) {
  segment_mouse(left_handle, right_handle, emitter_line, action, x, y);
  if (light_intensity.value != 0 && light_on.value)
    segment_mouse(light_handle, light_target_handle, light_line, action, x, y);
  if (wind_speed.value != 0 && wind_on.value) segment_mouse(wind_handle, wind_target_handle, wind_line, action, x, y);
  cones.mouse(action, x, y);
}
