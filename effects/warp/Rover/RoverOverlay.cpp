// Rover's handles: centre, light, rotation and the lens outline.
#include <algorithm>
#include <cmath>

#include "Rover.h"
#include "common/handle_values.h"
#include "common/value_limits.h"

namespace {

constexpr float kCos45 = 0.70710678f;

// The outline's axis angle (radians) and minor/major ratio from the two
// clear radii and Rotate.
void outline_axis(float X, float Y, float rotate_deg, float* axis, float* ratio) {
  // The larger radius becomes the major axis and the smaller one is major * (1 - ratio), so 0.3 by
  // 0.2 gives ratio 0.333. When Y is the larger, the axis turns 90 degrees so that "along" still
  // means the major direction. Equal radii take the second branch with ratio 0, and the Y > 0 test
  // stops two zero radii from dividing by zero.
  if (X > Y) {
    *ratio = (X - Y) / X;
    *axis = rotate_deg * 0.017453292f;
  } else {
    *ratio = Y > 0 ? (Y - X) / Y : 0;
    *axis = (rotate_deg + 90) * 0.017453292f;
  }
}

}  // namespace

// Besides painting, this refreshes the copies and handle positions in outline_handle that
// NSideOverlayQ7::mouse() later hit-tests and inverts. A change to where a handle is drawn
// therefore needs the matching change in that method's switch.
void Rover::draw() {
  overlay_draw_hook();
  const float e = overlay_aspect() > 0 ? overlay_aspect() : 1;
  const float Wo = (float)width, Ho = (float)height;
  const int shp = limit_int(shape.value, kCircle, kNShape);
  if (shp != kCircle && rotation_handle.shown) {
    rotation_handle.x = (float)centre.x;
    rotation_handle.y = (float)centre.y;
    rotation_handle.length = 0.1f;
    rotation_handle.angle = (float)rotate.value;
    draw_angle(&rotation_handle);
  }
  if (light_handle.shown && lighting.value) {
    light_handle.x = (float)light_pos.x;
    light_handle.y = (float)light_pos.y;
    draw_crosshair(&light_handle);
  }
  if (centre_handle.shown) {
    centre_handle.x = (float)centre.x;
    centre_handle.y = (float)centre.y;
    draw_crosshair(&centre_handle);
  }

  NSideOverlayQ7& o = outline_handle;
  o.centre_x = (float)centre.x;
  o.centre_y = (float)centre.y;
  o.rotation = (float)rotate.value;
  o.edge_width = (float)edge_width.value;
  o.clear_x = (float)clear_radius_x.value;
  o.clear_y = (float)clear_radius_y.value;
  o.sides = limit_int(n_sides.value, 3, 20);
  o.shape = shp;
  const float Cx = o.centre_x * Wo, Cy = o.centre_y * Ho;
  // Radii and edge width are fractions of the frame width, vertically too, hence Wo and not Ho in
  // the sizes below. Horizontal offsets are also divided by the aspect e.
  const float rxc = o.clear_x, ryc = o.clear_y, Ec = o.edge_width;
  const float m = std::max(rxc, ryc);
  float a = 0, ratio = 0;
  outline_axis(rxc, ryc, o.rotation, &a, &ratio);
  const float ca = std::cos(a), sa = std::sin(a);
  // A point at (along, across) the axis, horizontal offsets scaled by 1/e.
  auto at = [&](float along, float across, float* px, float* py) {
    *px = Cx + (along * ca - across * sa) / e;
    *py = Cy + along * sa + across * ca;
  };
  auto polyline = [&](int count, bool every_other, auto point) {
    float x0 = 0, y0 = 0;
    for (int k = 0; k < count; ++k) {
      float x1, y1;
      point(k, &x1, &y1);
      // With every_other set, just the segments ending at an odd k are drawn (0-1, 2-3 and so on),
      // which makes the line dashed.
      if (k > 0 && (!every_other || (k & 1))) draw_line(x0, y0, x1, y1);
      x0 = x1;
      y0 = y1;
    }
  };
  if (shp == kCircle) {
    set_colour(0xffff, 0xffff, 10000, 0xffff);
    draw_ellipse(Cx, Cy, 2 * rxc * Wo / e, 2 * rxc * Wo, 0, false, 10, 0, 360);
    draw_ellipse(Cx, Cy, 2 * (rxc + Ec) * Wo / e, 2 * (rxc + Ec) * Wo, 0, true, 10, 0, 360);
    o.handle_x[0] = Cx + rxc * Wo / e;
    o.handle_y[0] = Cy;
    o.handle_x[1] = Cx + (rxc + Ec) * Wo / e;
    o.handle_y[1] = Cy;
  } else if (shp == kEllipse) {
    set_colour(500, 0xffff, 0xffff, 0xffff);
    auto ellipse_point = [&](float major, int k, float* px, float* py) {
      // 0.07854 is a turn divided by 80, so k = 10, 20 and 60 stand for 45, 90 and 270 degrees
      // from the major axis.
      const float t = (float)k * 0.07854f;
      at(major * Wo * std::cos(t), major * (1 - ratio) * Wo * std::sin(t), px, py);
    };
    polyline(80, false, [&](int k, float* px, float* py) { ellipse_point(m, k, px, py); });
    // The outer ellipse keeps the ratio of the inner one, so the rim narrows toward the minor
    // axis. Radii 0.3 and 0.2 with edge 0.12 reach 0.42 along the major axis but 0.28 along the
    // minor.
    polyline(80, true, [&](int k, float* px, float* py) { ellipse_point(m + Ec, k, px, py); });
    const bool x_major = rxc > ryc;
    // Handles keep their meaning whichever radius is larger: first the X radius, then the Y
    // radius, then both. With Y as major the axis is already turned 90 degrees, so k = 60 (270
    // degrees) comes round to the horizontal side when Rotate is 0, and k = 70 to the diagonal.
    const int inner[3] = {x_major ? 0 : 60, x_major ? 20 : 0, x_major ? 10 : 70};
    for (int h = 0; h < 3; ++h) ellipse_point(m, inner[h], &o.handle_x[h], &o.handle_y[h]);
    ellipse_point(m + Ec, x_major ? 0 : 60, &o.handle_x[3], &o.handle_y[3]);
  } else {
    set_colour(0, 0xffff, 30000, 0xffff);
    draw_ellipse(Cx, Cy, 2 * (Ec + m) * Wo / e, 2 * (Ec + m) * Wo, 0, false, 10, 0, 360);
    auto lobed = [&](float A0, bool every_other) {
      // Steps of 2 degrees need 181 points, the last one repeating the first, to close the
      // outline.
      polyline(181, every_other, [&](int k, float* px, float* py) {
        const float t = (float)k * 0.034906667f;
        // The radius swings between A0 * (1 - ratio), where the cosine is 1, and A0, where it is
        // -1. With three sides the narrow points lie at 0, 120 and 240 degrees from the axis and
        // the wide ones midway between.
        const float r = A0 - A0 * ratio * (std::cos((float)o.sides * t) + 1) / 2;
        at(r * std::cos(t), r * std::sin(t), px, py);
      });
    };
    set_colour(0xffff, 0xffff, 0xffff, 0xffff);
    lobed((m + Ec) * Wo, true);
    set_colour(0xffff, 0xffff, 30000, 0xffff);
    draw_ellipse(Cx, Cy, 2 * rxc * Wo / e, 2 * rxc * Wo, 0, false, 10, 0, 360);
    draw_ellipse(Cx, Cy, 2 * ryc * Wo / e, 2 * ryc * Wo, 0, false, 10, 0, 360);
    set_colour(0xffff, 0xffff, 0xffff, 0xffff);
    lobed(m * Wo, false);
    o.handle_x[0] = Cx + rxc * Wo / e;
    o.handle_y[0] = Cy;
    o.handle_x[1] = Cx;
    o.handle_y[1] = Cy + ryc * Wo;
    o.handle_x[2] = Cx + m * Wo * kCos45 / e;
    o.handle_y[2] = Cy + m * Wo * kCos45;
    o.handle_x[3] = Cx + (Ec + m) * Wo / e;
    o.handle_y[3] = Cy;
  }
  const int count = shp == kCircle ? 2 : 4;
  // active_handle counts from 1, with 0 meaning that no handle is held, so array slot h belongs to
  // handle h + 1.
  for (int h = 0; h < count; ++h) draw_handle(o.handle_x[h], o.handle_y[h], o.active_handle == h + 1);
  overlay_draw_hook();
}

void Rover::mouse(int action, float x, float y) {
  if (lighting.value) light_handle.mouse(action, x, y);
  if (shape.value != kCircle) rotation_handle.mouse(action, x, y);
  centre_handle.mouse(action, x, y);
  outline_handle.mouse(action, x, y);
}

// Turns the pointer position into new radii or a new edge, using the centre, sizes and handle
// positions stored by the last draw(). The lambda fills just the new_* values and changed_* flags;
// apply() writes them to the controls.
void NSideOverlayQ7::mouse(int action, float x, float y) {
  if (!owner) return;
  const int count = shape == Rover::kCircle ? 2 : 4;
  run_mouse(action, x, y, part_in_reach(owner, x, y, handle_x, handle_y, count, action == MOUSE_PRESS), [&] {
    const float Wo = (float)owner->width, Ho = (float)owner->height;
    if (!(Wo > 0)) return;
    const float e = owner->overlay_aspect() > 0 ? owner->overlay_aspect() : 1;
    const float px = x - centre_x * Wo, py = y - centre_y * Ho;
    const float m = std::sqrt(px * px + py * py) / Wo;
    float a = 0, ratio = 0;
    outline_axis(clear_x, clear_y, rotation, &a, &ratio);
    changed_x = changed_y = changed_edge = false;
    new_x = clear_x;
    new_y = clear_y;
    new_edge = edge_width;
    const bool x_major = clear_x > clear_y;
    switch (active_handle) {
      case 1:
        // This undoes the handle placement in draw(). At width 1000 and aspect 1, a pointer 250
        // pixels right of the centre gives a circle radius of 0.25. The circle uses the horizontal
        // offset alone, the other shapes the distance from the centre.
        new_x = shape == Rover::kCircle ? px * e / Wo : m * e;
        changed_x = true;
        break;
      case 2:
        if (shape == Rover::kCircle) {
          new_edge = px * e / Wo - clear_x;
          changed_edge = true;
        } else {
          new_y = m;
          changed_y = true;
        }
        break;
      // The handle for both radii solves the larger one from a single pointer coordinate and
      // derives the other through 1 - ratio, which keeps the proportions: 0.3 by 0.2 dragged to
      // 0.6 becomes 0.6 by 0.4. If the denominator is nearly zero, no flag is set and apply()
      // writes nothing.
      case 3: {
        const float ca = std::cos(a), sa = std::sin(a);
        if (x_major) {
          const float den = ca * kCos45 - ratio * sa * kCos45;
          if (std::fabs(den) > 1e-6f) {
            const float T = px / den;
            new_x = T * e / Wo;
            new_y = T * (1 - ratio) * e / Wo;
            changed_x = changed_y = true;
          }
        } else {
          const float den = sa * kCos45 + ratio * ca * kCos45;
          if (std::fabs(den) > 1e-6f) {
            const float T = py / den;
            new_y = T / Wo;
            new_x = T * (1 - ratio) / Wo;
            changed_x = changed_y = true;
          }
        }
        break;
      }
      case 4:
        // With Y as major, the edge handle sits on the minor axis, where the rim is narrowed by 1
        // - ratio, so the offset is divided by it again. Radii 0.2 and 0.4 with edge 0.1 put the
        // handle at 0.25, and (0.25 - 0.2) / 0.5 gives back 0.1. A ratio of 1 would divide by
        // zero, so the edge is kept.
        if (shape == Rover::kEllipse)
          new_edge = x_major ? m * e - clear_x : (ratio < 1 ? (m * e - clear_x) / (1 - ratio) : edge_width);
        else
          new_edge = m * e - std::max(clear_x, clear_y);
        changed_edge = true;
        break;
      default: break;
    }
  });
}

void NSideOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS) {
    // A release without a drag writes nothing.
    changed_x = changed_y = changed_edge = false;
    set_grabbed();
    return;
  }
  if ((action != MOUSE_DRAG && action != MOUSE_RELEASE) || active_handle == 0) return;
  // Drags and the release both write the changed values, but the report below is made once, on
  // release. A handle for both radii has two flags set and so goes through both controls.
  if (changed_x) write_handle_value(radius_x_w, radius_x_w->host_control, new_x);
  if (changed_y) write_handle_value(radius_y_w, radius_y_w->host_control, new_y);
  if (changed_edge) write_handle_value(edge_w, edge_w->host_control, new_edge);
  if (action == MOUSE_RELEASE) {
    if (changed_x) report_handle_value(radius_x_w, radius_x_w->host_control);
    if (changed_y) report_handle_value(radius_y_w, radius_y_w->host_control);
    if (changed_edge) report_handle_value(edge_w, edge_w->host_control);
  }
}
