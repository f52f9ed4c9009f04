// Candle's handles: the offset, the flame outline with its shape handles,
// and the wind's source, target and spread wedge.
#include <cmath>

#include "Candle.h"
#include "effects/light/common/light_handles.h"
#include "imagelib/emitter_overlay.h"

// Stores pointers, not copies, so the controls must outlive the overlay.
void CandleOverlayQ7::bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* const wrappers[7]) {
  attach(overlay, grabbed);
  for (int i = 0; i < 7; ++i) wrapper[i] = wrappers[i];
}

// The wrapper a handle edits: 1 Top, 2 Width, 3..6 Bottom1..4, 7 and 8 the
// spread.
namespace {
// Gives -1 for a number that is no handle, which apply takes as nothing to edit.
int wrapper_index(int handle) {
  static const int kIndex[8] = {1, 0, 2, 3, 4, 5, 6, 6};
  return handle >= 1 && handle <= 8 ? kIndex[handle - 1] : -1;
}
}  // namespace

// The default serves handles 7 and 8; apply has already turned away numbers outside 1 to 8.
float CandleOverlayQ7::value_of(int handle) const {
  switch (handle) {
    case 1: return top;
    case 2: return width;
    case 3: case 4: case 5: case 6: return bottom[handle - 3];
    default: return spread;
  }
}

// Tests the pointer against the positions stored by the last draw, then works back from pointer to
// value by the reverse of draw's formulas. Only the overlay's copies change here; apply writes
// them to the controls.
void CandleOverlayQ7::mouse(int action, float mx, float my) {
  if (!owner) return;
  run_mouse(action, mx, my, light_handle_hit(action, mx, my, handle_x, handle_y, 8, owner->handle_radius()), [&] {
    const float W = (float)owner->width, H = (float)owner->height, asp = owner->overlay_aspect();
    // Every branch below divides by the width or the aspect, or scales by them.
    if (!(W > 0) || !(asp > 0)) return;
    const float X = offset_x * W, Y = offset_y * H;
    if (active_handle == 1) {
      // At width 720 with square pixels, a pointer 216 pixels above the offset gives 0.3.
      top = (my - Y) / (W * asp);
    } else if (active_handle == 2) {
      // Doubled because the handle sits on the right edge, half a width from the offset: 216
      // pixels at width 720 gives 0.6.
      width = 2 * (mx - X) / W;
    } else if (active_handle <= 6) {
      bottom[active_handle - 3] = (Y - my) / (W * asp);
    } else {
      float ax = mx - source_x * W, ay = my - source_y * H;
      float bx = (target_x - source_x) * W, by = (target_y - source_y) * H;
      const float la = std::sqrt(ax * ax + ay * ay), lb = std::sqrt(bx * bx + by * by);
      // With the pointer on the source, or source and target together, there is no angle; 0 stands
      // in, which yields a spread of 180.
      float dot = la > 0 && lb > 0 ? (ax * bx + ay * by) / (la * lb) : 0.0f;
      // Rounding can carry the cosine just past 1, where acos would return NaN.
      dot = dot > 1 ? 1.0f : dot < -1 ? -1.0f : dot;
      // The factor converts to degrees and doubles, since the handle marks half the spread: 30
      // degrees off the axis gives 60.
      spread = (float)(std::acos(dot) * 114.5915590112021);
    }
  });
}

// A press only marks the handle as held; the value is written on drag and release.
void CandleOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS) {
    set_grabbed();
    return;
  }
  if (action != MOUSE_DRAG && action != MOUSE_RELEASE) return;
  const int i = wrapper_index(active_handle);
  if (i < 0 || !wrapper[i]) return;
  CNumeric* c = static_cast<CNumeric*>(wrapper[i]->host_control);
  const float v = value_of(active_handle);
  // The host control and the wrapper's own value are set together so they agree; without a host
  // control the wrapper is still updated.
  if (c) *c = (double)v;
  wrapper[i]->value = v;
  // The change is announced on release only, so a drag ends in one notification and not one for
  // each movement.
  if (action == MOUSE_RELEASE && c && wrapper[i]->node) wrapper[i]->node->notify_control_changed(c, 2, -1.0);
}

// Uses the same geometry as process_frame, so the outline lies over the rendered flame, and stores
// the handle positions that mouse tests against.
void Candle::draw() {
  const float W = (float)width, H = (float)height, asp = overlay_aspect();
  const float X = (float)offset.x, Y = (float)offset.y;
  if (offset_handle.shown) {
    offset_handle.x = X;
    offset_handle.y = Y;
    offset_handle.diagonals = 0;
    draw_crosshair(&offset_handle);
  }
  CandleOverlayQ7& s = shape;
  // Copied even when the outline is hidden, because the wind drawing below reads them too.
  s.offset_x = X;
  s.offset_y = Y;
  s.width = (float)flame_width.value;
  s.top = (float)top.value;
  s.bottom[0] = (float)bottom1.value;
  s.bottom[1] = (float)bottom2.value;
  s.bottom[2] = (float)bottom3.value;
  s.bottom[3] = (float)bottom4.value;
  s.spread = (float)wind_spread.value;
  s.source_x = (float)wind_source.x;
  s.source_y = (float)wind_source.y;
  s.target_x = (float)wind_target.x;
  s.target_y = (float)wind_target.y;
  if (s.shown) {
    set_colour(s.colour[0], s.colour[1], s.colour[2], s.colour[3]);
    const float fw = s.width * W;
    const float xL = (X - s.width / 2) * W, xR = (X + s.width / 2) * W;
    const float yT = Y * H + s.top * W * asp;
    float yB[4];
    for (int i = 0; i < 4; ++i) yB[i] = Y * H - s.bottom[i] * W * asp;
    // Four base points a third of the width apart, the two top corners, then the first point again
    // to close the outline. The base is drawn straight between points, while the flame follows a
    // spline.
    const float px[7] = {xL, xL + fw / 3, xR - fw / 3, xR, xR, xR - fw, xL};
    const float py[7] = {yB[0], yB[1], yB[2], yB[3], yT, yT, yB[0]};
    for (int i = 0; i < 6; ++i) draw_line(px[i], py[i], px[i + 1], py[i + 1]);
    s.handle_x[0] = X * W;
    s.handle_y[0] = yT;
    s.handle_x[1] = xR;
    s.handle_y[1] = Y * H;
    for (int i = 0; i < 4; ++i) {
      s.handle_x[2 + i] = px[i];
      s.handle_y[2 + i] = py[i];
    }
    for (int i = 0; i < 6; ++i) draw_handle(s.handle_x[i], s.handle_y[i], s.active_handle == i + 1);
  }
  const bool blowing = wind_shown();
  if (wind_line.shown && blowing) {
    wind_line.x0 = s.source_x;
    wind_line.y0 = s.source_y;
    wind_line.x1 = s.target_x;
    wind_line.y1 = s.target_y;
    draw_line_handle(&wind_line);
  }
  if (source_handle.shown && blowing) {
    const int* k = source_handle.colour;
    set_colour(k[0], k[1], k[2], k[3]);
    EmitterOverlay ends;
    // Takes half the spread, the same half angle that process_frame uses for its cone, and the
    // wedge's two ends become handles 7 and 8.
    draw_spread_wedge(this, &ends, s.source_x * W, s.source_y * H, s.target_x * W, s.target_y * H, s.spread / 2, 0, 1,
                      true);
    source_handle.x = s.source_x;
    source_handle.y = s.source_y;
    target_handle.x = s.target_x;
    target_handle.y = s.target_y;
    draw_crosshair(&source_handle);
    draw_crosshair(&target_handle);
    // Set again after the crosshairs so the end handles take the source's colour.
    set_colour(k[0], k[1], k[2], k[3]);
    for (int i = 0; i < 2; ++i) {
      s.handle_x[6 + i] = ends.end_x[i];
      s.handle_y[6 + i] = ends.end_y[i];
      draw_handle(ends.end_x[i], ends.end_y[i], s.active_handle == 7 + i);
    }
  } else {
    // Moves the undrawn spread handles far outside the picture, so the hit test does not find them
    // at their old places.
    for (int i = 6; i < 8; ++i) s.handle_x[i] = s.handle_y[i] = -10000.0f;
  }
}

// While the wind is off or its speed is 0, its handles are not drawn and get no mouse events.
void Candle::mouse(int action, float x, float y) {
  offset_handle.mouse(action, x, y);
  shape.mouse(action, x, y);
  if (!wind_shown()) return;
  source_handle.mouse(action, x, y);
  target_handle.mouse(action, x, y);
  wind_line.mouse(action, x, y);
}
