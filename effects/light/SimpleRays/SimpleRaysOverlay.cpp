// SimpleRays' handles: the sun and its two rings (Radial), the light
// segment with its bright and dim distances (Parallel), and the light and
// end segments with the bright fraction (Divergent).
#include <cmath>

#include "SimpleRays.h"
#include "effects/light/common/light_handles.h"

namespace {

// Writes a segment's ends after a drag of its first end (1), its second (2)
// or its midpoint (3); false for any other handle.
bool write_segment(int handle, PositionControlQ7* a, float ax, float ay, PositionControlQ7* b, float bx, float by) {
  // The caller may pass numbers outside 1 to 3. The divergent handles pass their number less 5, so
  // this test also turns away the zero and negative results.
  if (handle < 1 || handle > 3) return false;
  // Handle 3, the midpoint, passes both tests, so both ends are written. Handles 1 and 2 each skip
  // the other end and leave its control untouched.
  if (handle != 2) a->set(-1, ax, ay);
  if (handle != 1) b->set(-1, bx, by);
  return true;
}

// Moves a pair of points to either side of (m, o), keeping their half
// separation.
void move_pair(float& ax, float& ay, float& bx, float& by, float m, float o) {
  // The half differences are taken before either point is overwritten. With x at 0.4 and 0.6 and a
  // new middle of 0.7, v is -0.1, so the points become 0.6 and 0.8.
  const float v = (ax - bx) / 2, t = (ay - by) / 2;
  ax = m + v;
  ay = o + t;
  bx = m - v;
  by = o - t;
}

}  // namespace

void ParallelOverlayQ7::mouse(int action, float x, float y) {
  if (!owner) return;
  // The hit test reads the handle positions that the last draw stored, in pixels. The lambda only
  // edits the overlay's own copies; apply is what writes them to the controls.
  run_mouse(action, x, y, light_handle_hit(action, x, y, handle_x, handle_y, 5, owner->handle_radius()), [&] {
    const float W = (float)owner->width, H = (float)owner->height;
    // The pointer is divided by the frame size below, so an empty frame leaves the edit as it was.
    if (!(owner->width > 0 && owner->height > 0)) return;
    const float m = x / W, o = y / H;
    switch (active_handle) {
      case 1: l1x = m; l1y = o; break;
      case 2: l2x = m; l2y = o; break;
      case 3: move_pair(l1x, l1y, l2x, l2y, m, o); break;
      default: {
        // The remaining handles, 4 and 5, are measured from the middle of the segment, cut to
        // whole pixels.
        const float cx = std::trunc((l1x + l2x) / 2 * W), cy = std::trunc((l1y + l2y) / 2 * H);
        // The distance is taken in pixels and divided by the width alone, because draw scales both
        // distances by the width. In a frame 1000 wide, a pointer 50 pixels from the middle gives
        // 0.05, and apply stores 0.1.
        const float d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) / W;
        (active_handle == 4 ? bright_half : dim_half) = d;
      }
    }
  });
}

// A press only claims the grab; values change on a drag. The segment handles are tried first, and
// write_segment returning true ends the work for them.
void ParallelOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS) {
    set_grabbed();
    return;
  }
  if (action != MOUSE_DRAG || write_segment(active_handle, light1, l1x, l1y, light2, l2x, l2y)) return;
  // The overlay holds half of the distance, as draw sets the handle half the control's value away
  // from the segment, so it is doubled on the way back.
  if (active_handle == 4) bright->set(-1, 2 * bright_half);
  if (active_handle == 5) dim->set(-1, 2 * dim_half);
}

void DivergentOverlayQ7::mouse(int action, float x, float y) {
  if (!owner) return;
  run_mouse(action, x, y, light_handle_hit(action, x, y, handle_x, handle_y, 8, owner->handle_radius()), [&] {
    const float W = (float)owner->width, H = (float)owner->height;
    if (!(owner->width > 0 && owner->height > 0)) return;
    const float m = x / W, o = y / H;
    // Set afresh for each edit, so that one refused position does not block the positions that
    // follow it.
    edit_valid = true;
    switch (active_handle) {
      case 1: l1x = m; l1y = o; break;
      case 2: l2x = m; l2y = o; break;
      case 3: move_pair(l1x, l1y, l2x, l2y, m, o); break;
      case 4:
      case 5: {
        // Handle 4 lies on the side from the first light to the first end, and handle 5 on the
        // side from the second light to the second end. Both edit the same fraction.
        const bool one = active_handle == 4;
        const float px = (one ? l1x : l2x) * W, py = (one ? l1y : l2y) * H;
        const float qx = (one ? e1x : e2x) * W, qy = (one ? e1y : e2y) * H;
        const float side = std::sqrt((qx - px) * (qx - px) + (qy - py) * (qy - py));
        // A side of no length has no fraction along it. Clearing edit_valid makes apply skip the
        // write, so the control keeps its value and no division by zero takes place. The negated
        // test also catches NaN.
        if (!(side > 0)) {
          edit_valid = false;
          break;
        }
        // This is the pointer's distance from the light over the length of the side, not a
        // projection onto it. On a side of 200 pixels, a pointer 50 pixels from the light gives
        // 0.25 in whichever direction it lies, and the result cannot be negative.
        fraction = std::sqrt((x - px) * (x - px) + (y - py) * (y - py)) / side;
        break;
      }
      case 6: e1x = m; e1y = o; break;
      case 7: e2x = m; e2y = o; break;
      case 8: move_pair(e1x, e1y, e2x, e2y, m, o); break;
      default: break;
    }
  });
}

void DivergentOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS) {
    set_grabbed();
    return;
  }
  if (action != MOUSE_DRAG || !edit_valid) return;
  if (write_segment(active_handle, light1, l1x, l1y, light2, l2x, l2y)) return;
  if (active_handle == 4 || active_handle == 5) bright_frac->set(-1, fraction);
  // Taking 5 away maps handles 6, 7 and 8 to first end, second end and midpoint, so the end
  // segment uses the same writer as the light segment. Handles 4 and 5 become -1 and 0, and
  // nothing is written.
  write_segment(active_handle - 5, end1, e1x, e1y, end2, e2x, e2y);
}

void SimpleRays::draw() {
  // The shown flags set here also decide which handles receive the mouse. A mode other than 1, 2
  // or 3 leaves them as the previous draw set them.
  const int mode = ray_mode();
  if (mode == 1) {
    sun_handle.shown = bright_circle.shown = dim_circle.shown = true;
    parallel_set.shown = divergent_set.shown = false;
  } else if (mode == 2 || mode == 3) {
    sun_handle.shown = bright_circle.shown = dim_circle.shown = false;
    parallel_set.shown = mode == 2;
    divergent_set.shown = mode == 3;
  }
  const float W = (float)width, H = (float)height;
  draw_crosshair_on(*this, sun_handle, sun);
  draw_ring_on(*this, bright_circle, sun, bright_dist.value, false);
  draw_ring_on(*this, dim_circle, sun, dim_dist.value, true);
  if (parallel_set.shown) {
    ParallelOverlayQ7& p = parallel_set;
    // The overlay's copies are refreshed from the controls at each draw, so a drag starts from the
    // current values and moves only what its handle stands for.
    p.l1x = (float)light1.x;
    p.l1y = (float)light1.y;
    p.l2x = (float)light2.x;
    p.l2y = (float)light2.y;
    p.dim_half = (float)dim_dist.value / 2;
    p.bright_half = (float)bright_dist.value / 2;
    set_colour(p.colour[0], p.colour[1], p.colour[2], p.colour[3]);
    const float x1 = W * p.l1x, y1 = H * p.l1y, x2 = W * p.l2x, y2 = H * p.l2y;
    const float mx = (x1 + x2) / 2, my = (y1 + y2) / 2;
    draw_line(x1, y1, x2, y2);
    const float len = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
    const float hx[3] = {x1, x2, mx}, hy[3] = {y1, y2, my};
    for (int i = 0; i < 3; ++i) {
      p.handle_x[i] = hx[i];
      p.handle_y[i] = hy[i];
    }
    if (len > 0) {
      // This is the unit normal of the segment. For a segment running from (0, 0) to (100, 0) it
      // is (0, -1), so exchanging the two lights puts the bright and dim lines on the other side.
      const float nx = (y2 - y1) / len, ny = -(x2 - x1) / len;
      const float b = W * (float)bright_dist.value / 2, d = W * (float)dim_dist.value / 2;
      draw_dashed_line(x1 + b * nx, y1 + b * ny, x2 + b * nx, y2 + b * ny, 4);
      draw_dashed_line(x1 + d * nx, y1 + d * ny, x2 + d * nx, y2 + d * ny, 4);
      const float bx = mx + b * nx, by = my + b * ny, dx = mx + d * nx, dy = my + d * ny;
      draw_line(mx, my, bx, by);
      draw_dashed_line(bx, by, dx, dy, 4);
      draw_arrow_head(bx, by, mx, my);
      draw_arrow_head(dx, dy, mx, my);
      p.handle_x[3] = bx;
      p.handle_y[3] = by;
      p.handle_x[4] = dx;
      p.handle_y[4] = dy;
    } else {
      // No direction across a segment of no length: only the segment.
      for (int i = 3; i < 5; ++i) p.handle_x[i] = p.handle_y[i] = -10000.0f;
    }
    // Handles parked at -10000 fail this test and are not drawn. Array index i belongs to handle
    // number i + 1, here and in the mouse code.
    for (int i = 0; i < 5; ++i)
      if (p.handle_x[i] > -10000.0f) draw_handle(p.handle_x[i], p.handle_y[i], p.active_handle == i + 1);
  }
  if (divergent_set.shown) {
    DivergentOverlayQ7& d = divergent_set;
    d.l1x = (float)light1.x;
    d.l1y = (float)light1.y;
    d.l2x = (float)light2.x;
    d.l2y = (float)light2.y;
    d.e1x = (float)end1.x;
    d.e1y = (float)end1.y;
    d.e2x = (float)end2.x;
    d.e2y = (float)end2.y;
    d.fraction = (float)bright_frac.value;
    set_colour(d.colour[0], d.colour[1], d.colour[2], d.colour[3]);
    const float p1x = W * d.l1x, p1y = H * d.l1y, p2x = W * d.l2x, p2y = H * d.l2y;
    const float q1x = W * d.e1x, q1y = H * d.e1y, q2x = W * d.e2x, q2y = H * d.e2y;
    const float f = d.fraction;
    // The point a fraction f of the way from light to end: 0 gives the light itself, 1 the end,
    // and values above 1 would lie beyond it.
    const float f1x = p1x + f * (q1x - p1x), f1y = p1y + f * (q1y - p1y);
    const float f2x = p2x + f * (q2x - p2x), f2y = p2y + f * (q2y - p2y);
    draw_line(p1x, p1y, p2x, p2y);
    draw_line(q1x, q1y, q2x, q2y);
    draw_line(p1x, p1y, f1x, f1y);
    draw_dashed_line(f1x, f1y, q1x, q1y, 4);
    draw_line(p2x, p2y, f2x, f2y);
    draw_dashed_line(f2x, f2y, q2x, q2y, 4);
    draw_dashed_line(f1x, f1y, f2x, f2y, 4);
    draw_arrow_head(f1x, f1y, p1x, p1y);
    draw_arrow_head(f2x, f2y, p2x, p2y);
    // The order fixes the handle numbers that mouse and apply switch on: 1 to 3 for the light
    // segment and its midpoint, 4 and 5 for the fraction points, 6 to 8 for the end segment and
    // its midpoint. Changing it here means changing it there too.
    const float hx[8] = {p1x, p2x, (p1x + p2x) / 2, f1x, f2x, q1x, q2x, (q1x + q2x) / 2};
    const float hy[8] = {p1y, p2y, (p1y + p2y) / 2, f1y, f2y, q1y, q2y, (q1y + q2y) / 2};
    for (int i = 0; i < 8; ++i) {
      d.handle_x[i] = hx[i];
      d.handle_y[i] = hy[i];
      draw_handle(hx[i], hy[i], d.active_handle == i + 1);
    }
  }
}

// Only handles that the last draw marked as shown get the event, so a hidden mode's handles cannot
// be grabbed through their old positions.
void SimpleRays::mouse(int action, float x, float y) {
  if (sun_handle.shown) sun_handle.mouse(action, x, y);
  if (dim_circle.shown) dim_circle.mouse(action, x, y);
  if (bright_circle.shown) bright_circle.mouse(action, x, y);
  if (parallel_set.shown) parallel_set.mouse(action, x, y);
  if (divergent_set.shown) divergent_set.mouse(action, x, y);
}
