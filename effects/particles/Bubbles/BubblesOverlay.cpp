// The handles of Bubbles: the birth line with its ends and the band of
// position variation, and the light's source, target and spread wedge.
#include <cmath>

#include "Bubbles.h"

#include "effects/simulation/handle_helpers.h"

// Both segments and light_spread_handle get the same pointer to handle_grabbed, so one grab state
// serves them all. The controls go in by address, which means they must live as long as the
// handles do.
void Bubbles::bind_overlay() {
  OverlayQ7* ov = this;
  int* grabbed = &handle_grabbed;
  bind_segment(ov, grabbed, birth_left_handle, birth_right_handle, birth_line_handle, &left, &right, 65535, 65535,
               65535);
  bind_segment(ov, grabbed, light_source_handle, light_target_handle, light_line_handle, &light_source, &light_target,
               65535, 65535, 0);
  light_spread_handle.bind(ov, grabbed, &light_spread);
  paint_handle(light_spread_handle, 65535, 65535, 0);
}

void Bubbles::draw() {
  overlay_draw_hook();
  const float W = (float)OverlayQ7::width, H = (float)OverlayQ7::height;
  const float aspect = overlay_aspect();
  // The light needs both its switch and a nonzero intensity. mouse() repeats this test for the
  // light segment, so change the two together or a handle could be dragged while it isn't drawn.
  const bool light_live = light.value && light_intensity.value != 0;
  if (light_line_handle.shown && light_live) draw_line_on(this, light_line_handle, light_source, light_target);
  if (birth_line_handle.shown) draw_line_on(this, birth_line_handle, left, right);
  if (birth_left_handle.shown) {
    draw_crosshairs_on(this, birth_left_handle, birth_right_handle, left, right);
    use_handle_colour(this, birth_right_handle);
    const float t = W * (float)position_var.value / zoom;
    // The atan2 arguments are x first, so the sine belongs to the line's x part and the cosine to
    // its y part. That makes (-u, v) a step across the line: for a level line theta is 90 degrees,
    // u is 0 and v is the full aspect * t, which puts the dashed lines above and below.
    const float theta = (float)std::atan2(right.x - left.x, right.y - left.y);
    const float theta2 = (float)std::atan2(left.x - right.x, left.y - right.y);
    const float u = t * std::cos(theta), v = aspect * t * std::sin(theta);
    const float lx = W * (float)left.x, ly = H * (float)left.y, rx = W * (float)right.x, ry = H * (float)right.y;
    draw_dashed_line(lx - u, ly + v, rx - u, ry + v, 10);
    draw_dashed_line(lx + u, ly - v, rx + u, ry - v, 10);
    const float d1 = theta * 57.29577950560105f, d2 = theta2 * 57.29577950560105f;
    // Each cap is half an ellipse, 180 degrees long, closing the band at one end. A level line
    // from left to right has d1 = 90 and d2 = -90, so the arcs run 90..270 and 270..450 and face
    // away from each other.
    draw_ellipse(lx, ly, 2 * t, 2 * t * aspect, 0, true, 10, 180 - d1, 360 - d1);
    draw_ellipse(rx, ry, 2 * t, 2 * t * aspect, 0, true, 10, 180 - d2, 360 - d2);
  }
  if (light_source_handle.shown && light_live) {
    place_crosshair(light_source_handle, light_source);
    place_crosshair(light_target_handle, light_target);
    // light_spread_handle keeps its own copy of the axis in the controls' units, while
    // draw_wedge_ends takes the same points in pixels.
    light_spread_handle.source_x = (float)light_source.x;
    light_spread_handle.source_y = (float)light_source.y;
    light_spread_handle.target_x = (float)light_target.x;
    light_spread_handle.target_y = (float)light_target.y;
    use_handle_colour(this, light_source_handle);
    draw_wedge_ends(this, light_spread_handle, W * (float)light_source.x, H * (float)light_source.y,
                    W * (float)light_target.x, H * (float)light_target.y, (float)light_spread.value,
                    light_spread_handle.hover_handle);
    draw_crosshair(&light_source_handle);
    draw_crosshair(&light_target_handle);
  } else {
    // mouse() calls light_spread_handle.mouse without testing the light, so the ends are hidden
    // here whenever the wedge isn't drawn.
    hide_wedge_ends(light_spread_handle);
  }
}

void Bubbles::mouse(int action, float x, float y) {
  segment_mouse(birth_left_handle, birth_right_handle, birth_line_handle, action, x, y);
  if (light.value && light_intensity.value != 0)
    segment_mouse(light_source_handle, light_target_handle, light_line_handle, action, x, y);
  light_spread_handle.mouse(action, x, y);
}
