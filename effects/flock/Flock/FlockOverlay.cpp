// The handles of Flock (birth centre and radius, predator, food) and, in
// the Wireframe mode, the outline of every boid as the last frame drew it.
#include <cmath>

#include "Flock.h"
#include "effects/simulation/handle_helpers.h"

void Flock::bind_overlay() {
  OverlayQ7* ov = this;
  // All four handles are given the same grabbed state and the same overlay, so they must be bound
  // together on this instance.
  int* grabbed = &handle_grabbed;
  birth_handle.bind(ov, grabbed, &birth);
  birth_radius_handle.bind(ov, grabbed, &birth_radius, &birth_radius);
  predator_handle.bind(ov, grabbed, &predator);
  food_handle.bind(ov, grabbed, &food);
  paint_handle(birth_handle, 65535, 65535, 65535);
  paint_handle(birth_radius_handle, 65535, 65535, 0);
  paint_handle(predator_handle, 65535, 0, 0);
  paint_handle(food_handle, 0, 65535, 0);
}

// The outlines go down first, so the handles are drawn over them and stay visible in a dense
// flock. The food and predator handles appear only while their switches are on, and mouse applies
// the same two conditions, so a hidden handle cannot be dragged.
void Flock::draw() {
  overlay_draw_hook();
  const float p = overlay_aspect();
  if (system) draw_flock_outlines(shape.value - 1);
  place_crosshair(birth_handle, birth);
  if (birth_handle.shown) draw_crosshair(&birth_handle);
  if (birth_radius_handle.shown) draw_size_ring(this, birth_radius_handle, birth.x, birth.y, birth_radius.value, p);
  if (hunt_food.value && food_handle.shown) {
    place_crosshair(food_handle, food);
    draw_crosshair(&food_handle);
  }
  if (avoid_predator.value && predator_handle.shown) {
    place_crosshair(predator_handle, predator);
    draw_crosshair(&predator_handle);
  }
}

void Flock::mouse(int action, float x, float y) {
  birth_handle.mouse(action, x, y);
  birth_radius_handle.mouse(action, x, y);
  if (avoid_predator.value) predator_handle.mouse(action, x, y);
  if (hunt_food.value) food_handle.mouse(action, x, y);
}

void Flock::draw_flock_outlines(int shape_index) {
  if (render_mode.value == kRenderModeRender) return;
  // The frame may be stepping the flock now: draw from the copy it left.
  std::lock_guard<std::mutex> hold(outline_lock);
  if (outlines.empty()) return;
  const float p = overlay_aspect();
  const float W = (float)width, H = (float)height;
  // Sizes are divided by this scale, so a copy without a positive one falls back to 1.
  const float s = outline_scale > 0 ? outline_scale : 1.0f;
  const float k = outline_star_inner;
  for (const BoidOutline& b : outlines) {
    const float x = b.prev_x, y = b.prev_y;
    // Boids more than a fifth of the frame outside it are skipped; the margin keeps those whose
    // centre is just outside but whose shape reaches in.
    if (x < -0.2f || x > 1.2f || y < -0.2f || y > 1.2f) continue;
    // Boid colours run to 32767 and the overlay's to 65535, so doubling takes 32767 to 65534.
    set_colour((int)(b.red * 2.0f), (int)(b.green * 2.0f), (int)(b.blue * 2.0f), 65535);
    const float cx = W * x, cy = H * y;
    // Half sizes in overlay pixels: a width of 72 at scale 2 gives 18.
    const float hw = 0.5f * b.width_720 / s, hh = 0.5f * b.height_720 / s;
    if (shape_index <= kShapeBlob) {
      const float r = (float)b.sprite_size_720 / s;
      draw_ellipse(cx, cy, r, p * r, 0, false, 10, 0, 360);
      continue;
    }
    float v[10][2];
    // The rectangle outline is as tall as the pixel aspect makes it.
    const bool rectangle = shape_index == kShapeRectangle || shape_index > kShapeFiveStar;
    const int n = boid_polygon(shape_index, cx, cy, hw, rectangle ? p * hh : hh, k, v);
    float angle = outline_base_rotation;
    if (outline_living_rotation) angle += (float)heading_degrees(b.prev_heading_x, b.prev_heading_y);
    const float x0 = (float)(int)cx, y0 = (float)(int)cy;
    rotate_points(v, n, x0, y0, angle * 0.017453292522222223);
    // The modulo joins the last vertex back to the first and so closes the outline.
    for (int i = 0; i < n; ++i) draw_line(v[i][0], v[i][1], v[(i + 1) % n][0], v[(i + 1) % n][1]);
  }
}
