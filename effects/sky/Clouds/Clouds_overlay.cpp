// Clouds' handles: the pattern centre, the scale box and, for lit clouds,
// the light, its target and the spread wedge.
#include <cmath>

#include "Clouds.h"
#include "framework/controls.h"
#include "imagelib/vector_helpers.h"

namespace {

constexpr double kWedgeDegrees = 0.017453292222222222;
constexpr double kFullSpreadPerRadian = 114.59156098088594;
constexpr double kDegreesPerRadian = 57.29578049044297;

// acos of a dot product of unit vectors, kept inside its domain.
double angle_of(float dot) {
  if (dot > 1.0f) dot = 1.0f;
  if (dot < -1.0f) dot = -1.0f;
  return std::acos(dot);
}

}  // namespace

void Clouds::draw() {
  const float W = (float)width, H = (float)height;
  draw_crosshair_at(this, centre_handle, centre);
  draw_scale_box(this, scales_handle, (float)centre.x, (float)centre.y, scale_x.value, scale_y.value,
                 match_scales.value != 0);
  if (!lit_clouds.value) return;
  draw_crosshair_at(this, light_handle, light);
  draw_crosshair_at(this, target_handle, target);
  CloudsOverlayQ7& w = spread_handle;
  if (!w.shown) return;
  w.light_x = (float)light.x;
  w.light_y = (float)light.y;
  w.target_x = (float)target.x;
  w.target_y = (float)target.y;
  set_colour(32767, 32767, 65535, 65535);
  draw_line(w.light_x * W, w.light_y * H, w.target_x * W, w.target_y * H);
  w.spread = (float)(spread.value * 0.5);
  w.falloff = (float)falloff.value;
  set_colour(65535, 0, 0, 65535);
  w.draw_wedge(w.spread, false, 1);
  set_colour(65535, 40000, 40000, 65535);
  w.draw_wedge(w.spread + w.falloff, true, 3);
  for (int k = 0; k < 4; ++k) draw_handle(w.end_x[k], w.end_y[k], w.active_handle == k + 1);
}

void Clouds::mouse(int action, float x, float y) {
  scales_handle.mouse(action, x, y);
  centre_handle.mouse(action, x, y);
  light_handle.mouse(action, x, y);
  target_handle.mouse(action, x, y);
  spread_handle.mouse(action, x, y);
}

// ---------------------------------------------------------------- wedge

void CloudsOverlayQ7::bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* spread_wrapper,
                           FloatControlQ7* falloff_wrapper) {
  attach(overlay, grabbed);
  spread_control = spread_wrapper;
  falloff_control = falloff_wrapper;
}

void CloudsOverlayQ7::draw_wedge(float angle, bool dashed, int first_end) {
  const float W = (float)owner->width, H = (float)owner->height;
  const float px = light_x * W, py = light_y * H, tx = target_x * W, ty = target_y * H;
  const double L = std::sqrt((double)(tx - px) * (tx - px) + (double)(ty - py) * (ty - py));
  const double phi = std::atan2((double)(ty - py), (double)(tx - px));
  const double beta = angle * kWedgeDegrees;
  const float ax = (float)(px + L * std::cos(phi - beta)), ay = (float)(py + L * std::sin(phi - beta));
  const float bx = (float)(px + L * std::cos(phi + beta)), by = (float)(py + L * std::sin(phi + beta));
  if (dashed) {
    owner->draw_dashed_line(px, py, ax, ay, 10);
    owner->draw_dashed_line(px, py, bx, by, 10);
  } else {
    owner->draw_line(px, py, ax, ay);
    owner->draw_line(px, py, bx, by);
  }
  end_x[first_end - 1] = ax;
  end_y[first_end - 1] = ay;
  end_x[first_end] = bx;
  end_y[first_end] = by;
}

void CloudsOverlayQ7::mouse(int action, float x, float y) {
  if (!owner) return;
  if (action == MOUSE_PRESS) {
    // Every hit end point takes the press: the last one wins.
    const float r = owner->handle_radius();
    for (int k = 0; k < 4; ++k)
      if (std::fabs(x - end_x[k]) < r && std::fabs(y - end_y[k]) < r) active_handle = hover_handle = k + 1;
    apply(action, x, y);
    return;
  }
  run_mouse(action, x, y, hit_part(x, y, end_x, end_y, 4), [&] {
    const float W = (float)owner->width, H = (float)owner->height;
    const float px = light_x * W, py = light_y * H, tx = target_x * W, ty = target_y * H;
    Vec3 v{x - px, y - py, 0};
    Vec3 u{tx - px, ty - py, 0};
    vec3_normalize(&v);
    vec3_normalize(&u);
    const float dot = u.x * v.x + u.y * v.y + u.z * v.z;
    if (active_handle <= 2)
      spread = (float)(angle_of(dot) * kFullSpreadPerRadian);
    else
      falloff = (float)(angle_of(dot) * kDegreesPerRadian - spread);
  });
}

void CloudsOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS) {
    set_grabbed();
    return;
  }
  if (active_handle == 0 || (action != MOUSE_DRAG && action != MOUSE_RELEASE)) return;
  FloatControlQ7* w = active_handle <= 2 ? spread_control : falloff_control;
  if (!w) return;
  // As computed, even outside the panel range (a fall-off inside the inner
  // wedge is negative). A release keeps what the last drag wrote: a draw
  // since then has halved the stored spread, and writing that would halve
  // "Light Spread" at the end of every drag (or of a mere click).
  if (action == MOUSE_DRAG || active_handle > 2) set_within_restore_bound(*w, active_handle <= 2 ? spread : falloff);
  if (action == MOUSE_RELEASE && w->node && w->host_control) w->node->notify_control_changed(w->host_control, 2, -1.0);
}
