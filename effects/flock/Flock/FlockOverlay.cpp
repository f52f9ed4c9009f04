// The handles of Flock (birth centre and radius, predator, food) and, in
// the Wireframe mode, the outline of every boid as the last frame drew it.
#include <cmath>

#include "Flock.h"

namespace {

void paint(OverlayControlQ7& h, int r, int g, int b) {
  h.colour[0] = r;
  h.colour[1] = g;
  h.colour[2] = b;
  h.colour[3] = 65535;
}

void place(CrosshairOverlayQ7& h, const PositionControlQ7& p) {
  h.x = (float)p.x;
  h.y = (float)p.y;
}

}  // namespace

void Flock::bind_overlay() {
  OverlayQ7* ov = this;
  int* grabbed = &handle_grabbed;
  birth_handle.bind(ov, grabbed, &birth);
  birth_radius_handle.bind(ov, grabbed, &birth_radius, &birth_radius);
  predator_handle.bind(ov, grabbed, &predator);
  food_handle.bind(ov, grabbed, &food);
  paint(birth_handle, 65535, 65535, 65535);
  paint(birth_radius_handle, 65535, 65535, 0);
  paint(predator_handle, 65535, 0, 0);
  paint(food_handle, 0, 65535, 0);
}

void Flock::draw() {
  overlay_draw_hook();
  const float p = overlay_aspect();
  if (system) draw_flock_outlines(shape.value - 1);
  place(birth_handle, birth);
  if (birth_handle.shown) draw_crosshair(&birth_handle);
  birth_radius_handle.x = (float)birth.x;
  birth_radius_handle.y = (float)birth.y;
  birth_radius_handle.size_x = (float)birth_radius.value;
  birth_radius_handle.size_y = p * (float)birth_radius.value;
  birth_radius_handle.angle = 0;
  birth_radius_handle.circle = 1;
  birth_radius_handle.dashed = 0;
  if (birth_radius_handle.shown) draw_circle(&birth_radius_handle);
  if (hunt_food.value && food_handle.shown) {
    place(food_handle, food);
    draw_crosshair(&food_handle);
  }
  if (avoid_predator.value && predator_handle.shown) {
    place(predator_handle, predator);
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
  const float s = outline_scale > 0 ? outline_scale : 1.0f;
  const float k = outline_star_inner;
  for (const BoidOutline& b : outlines) {
    const float x = b.prev_x, y = b.prev_y;
    if (x < -0.2f || x > 1.2f || y < -0.2f || y > 1.2f) continue;
    set_colour((int)(b.red * 2.0f), (int)(b.green * 2.0f), (int)(b.blue * 2.0f), 65535);
    const float cx = W * x, cy = H * y;
    const float hw = 0.5f * b.width_720 / s, hh = 0.5f * b.height_720 / s;
    if (shape_index <= kShapeBlob) {
      const float r = (float)b.sprite_size_720 / s;
      draw_ellipse(cx, cy, r, p * r, 0, false, 10, 0, 360);
      continue;
    }
    float v[10][2];
    int n = 0;
    auto put = [&](float px, float py) {
      v[n][0] = px;
      v[n][1] = py;
      ++n;
    };
    switch (shape_index) {
      case kShapeTriangle:
        put(cx + 1.5f * hw, cy), put(cx - 0.5f * hw, cy + hh), put(cx - 0.5f * hw, cy - hh);
        break;
      case kShapeDiamond:
        put(cx + 1.5f * hw, cy), put(cx, cy + 1.5f * hh), put(cx - 1.5f * hw, cy), put(cx, cy - 1.5f * hh);
        break;
      case kShapeFourStar: {
        const float dx = 0.7071f * k * hw, dy = 0.7071f * k * hh;
        put(cx, cy + hh), put(cx + dx, cy + dy), put(cx + hw, cy), put(cx + dx, cy - dy);
        put(cx, cy - hh), put(cx - dx, cy - dy), put(cx - hw, cy), put(cx - dx, cy + dy);
        break;
      }
      case kShapeFiveStar: {
        const float A = k * hw, B = k * hh;
        put(cx, cy + hh), put(cx + 0.5878f * A, cy + 0.809f * B), put(cx + 0.95106f * hw, cy + 0.30902f * hh);
        put(cx + 0.95105f * A, cy - 0.309f * B), put(cx + 0.58778f * hw, cy - 0.80902f * hh), put(cx, cy - B);
        put(cx - 0.58778f * hw, cy - 0.80902f * hh), put(cx - 0.95105f * A, cy - 0.309f * B);
        put(cx - 0.95106f * hw, cy + 0.30902f * hh), put(cx - 0.5878f * A, cy + 0.809f * B);
        break;
      }
      default: {  // rectangle and the textured shapes
        const float hr = p * hh;
        put(cx - hw, cy + hr), put(cx + hw, cy + hr), put(cx + hw, cy - hr), put(cx - hw, cy - hr);
        break;
      }
    }
    float angle = outline_base_rotation;
    if (outline_living_rotation) {
      const float hx = std::fmin(1.0f, std::fmax(-1.0f, b.prev_heading_x));
      float t = (float)(std::acos(hx) * 57.29577950560105);
      if (b.prev_heading_y > 0) t = 360.0f - t;
      angle += t;
    }
    const float x0 = (float)(int)cx, y0 = (float)(int)cy;
    const double a = angle * 0.017453292522222223;
    const float c = (float)std::cos(a), sn = (float)std::sin(a);
    for (int i = 0; i < n; ++i) {
      const float u = v[i][0], w = v[i][1];
      v[i][0] = x0 + c * (u - x0) + sn * (w - y0);
      v[i][1] = y0 + c * (w - y0) - sn * (u - x0);
    }
    for (int i = 0; i < n; ++i) draw_line(v[i][0], v[i][1], v[(i + 1) % n][0], v[(i + 1) % n][1]);
  }
}
