// Overlay drawing: immediate-mode GL through the host's table, each
// primitive bracketed by the host's line antialiasing.
#include <cmath>

#include "gl.h"
#include "overlay.h"
#include "stroke_font.h"

namespace {

constexpr unsigned kPoints = 0x0000;
constexpr unsigned kLines = 0x0001;
constexpr unsigned kLineLoop = 0x0002;
constexpr double kRadPerDeg = 0.017453292519943295;
constexpr double kDegPerRad = 57.29577951308232;
constexpr double kPi = 3.141592653589793;

// Null means the host offers no table, and then neither the antialiasing switch nor Begin has run,
// so the caller must return without calling end_primitive. Each non-null result needs exactly one
// end_primitive, because GL does not allow Begin inside Begin.
const HostGL* begin_primitive(unsigned mode) {
  const HostGL* gl = host_gl();
  if (!gl) return nullptr;
  gl_antialiasing(1);
  gl->Begin(mode);
  return gl;
}

void end_primitive(const HostGL* gl) {
  gl->End();
  gl_antialiasing(0);
}

bool finite(float v) { return std::isfinite(v); }

}  // namespace

// Overlay space is centred on the image.
#define VERTEX(gl, px, py) (gl)->Vertex2f((px) - width * 0.5f, (py) - height * 0.5f)

// Channels run from 0 to 65535 and are scaled to 0..1, so 65535 gives 1.0. The colour is GL state
// that stays until the next call, which is why the handle methods set it once before several
// primitives.
void OverlayQ7::set_colour(int r, int g, int b, int a) {
  const HostGL* gl = host_gl();
  if (!gl || !gl->Color4f) return;
  const float k = 1.0f / 65535;
  gl->Color4f(r * k, g * k, b * k, a * k);
}

// VERTEX reads the members width and height, so it works only inside methods of this class. In an
// image 200 wide, x = 100 becomes 0 and x = 0 becomes -100.
void OverlayQ7::draw_point(float x, float y) {
  const HostGL* gl = begin_primitive(kPoints);
  if (!gl) return;
  VERTEX(gl, x, y);
  end_primitive(gl);
}

void OverlayQ7::emit_line(float x0, float y0, float x1, float y1) {
  const HostGL* gl = begin_primitive(kLines);
  if (!gl) return;
  VERTEX(gl, x0, y0);
  VERTEX(gl, x1, y1);
  end_primitive(gl);
}

void OverlayQ7::draw_line(float x0, float y0, float x1, float y1) {
  if (x0 == x1 && y0 == y1) return;  // a zero-length line draws nothing
  emit_line(x0, y0, x1, y1);
}

// The square reaches 4 overlay units to each side of the point at every zoom. The unnamed flag is
// ignored, so active and idle handles look the same.
void OverlayQ7::draw_handle(float x, float y, bool) {
  const HostGL* gl = begin_primitive(kLineLoop);
  if (!gl) return;
  VERTEX(gl, x - 4, y - 4);
  VERTEX(gl, x + 4, y - 4);
  VERTEX(gl, x + 4, y + 4);
  VERTEX(gl, x - 4, y + 4);
  end_primitive(gl);
}

void OverlayQ7::draw_dashed_line(float x0, float y0, float x1, float y1, int dash_length) {
  if (dash_length <= 0) return;
  const float dx = x1 - x0, dy = y1 - y0;
  // The line's length in dashes, fractions kept: length 35 with dashes of 10 gives 3.5. A zero
  // length, an infinity or a NaN is turned away by the next test, before n is used as a divisor.
  const float n = std::sqrt(dx * dx + dy * dy) / dash_length;
  if (!(n > 0) || !finite(n)) return;
  const float sx = dx / n, sy = dy / n;
  float cx = x0, cy = y0;
  // Only odd steps are drawn, so the line opens with a gap. For length 35 and dash 10, the dashes
  // cover 10..20 and 30..35.
  for (int i = 0; i < n; ++i) {
    if (i & 1) {
      float ex = cx + sx, ey = cy + sy;
      // The last step can run past the end point, since n is rarely whole. Each axis is clipped in
      // its own direction of travel, which cuts 30..40 back to 30..35 in that example.
      if ((sx > 0 && ex > x1) || (sx < 0 && ex < x1)) ex = x1;
      if ((sy > 0 && ey > y1) || (sy < 0 && ey < y1)) ey = y1;
      draw_line(cx, cy, ex, ey);
    }
    cx += sx;
    cy += sy;
  }
}

void OverlayQ7::draw_ellipse(float cx, float cy, float w, float h, float angle, bool dashed, int segment_length,
                             float start, float end) {
  // The negated comparisons also reject NaN. An infinite w would make the step zero and an
  // infinite end would never be reached, so either would keep the loop below running for ever.
  if (!(w >= 5) || !(h >= 5) || segment_length <= 0) return;
  if (!finite(w) || !finite(h) || !finite(start) || !finite(end)) return;
  // Degrees per segment, taken from the circumference of a circle of diameter w; h plays no part.
  // With w = 100 and segments of 4 there are about 78.5 segments of 4.58 degrees. The cap of 36
  // keeps small ellipses at ten segments or more per turn.
  double step = 360.0 / (kPi * w / segment_length);
  if (step > 36) step = 36;
  const float rx = w * 0.5f, ry = h * 0.5f;
  const double a = angle * kRadPerDeg;
  const float ca = (float)std::cos(a), sa = (float)std::sin(a);
  // Takes the point at parameter t on the unrotated ellipse, then turns it by angle about the
  // centre.
  auto point = [&](double t, float* px, float* py) {
    const float ct = (float)std::cos(t * kRadPerDeg), st = (float)std::sin(t * kRadPerDeg);
    *px = cx + ca * rx * ct - sa * ry * st;
    *py = cy + sa * rx * ct + ca * ry * st;
  };
  float first_x = 0, first_y = 0, prev_x = 0, prev_y = 0;
  int index = 0;
  for (double t = start; t <= end; t += step, ++index) {
    float px, py;
    point(t, &px, &py);
    // The first point becomes its own predecessor, so the draw_line for index 0 has zero length
    // and draws nothing.
    if (index == 0) {
      first_x = prev_x = px;
      first_y = prev_y = py;
    }
    if (!dashed || (index & 1)) draw_line(prev_x, prev_y, px, py);
    prev_x = px;
    prev_y = py;
  }
  // The steps seldom land on 360 exactly: at 4.58 degrees the last point lies near 357.5. This
  // segment closes the gap, for full turns only, and is drawn in dashed mode too.
  if (index > 0 && start == 0 && end == 360) draw_line(first_x, first_y, prev_x, prev_y);
}

void OverlayQ7::draw_box(float cx, float cy, float w, float h, float angle, bool dashed, int dash_length) {
  const float a = overlay_aspect();
  if (!(a > 0) || !finite(a)) return;
  // The half height is divided by the aspect before the rotation and y is multiplied by it
  // afterwards, so the box turns in unstretched space. With a = 2 and h = 100, hh is 25 and the
  // unrotated corners still lie 50 from the centre.
  const float hw = w * 0.5f, hh = h / a * 0.5f;
  const double t = angle * kRadPerDeg;
  const float c = (float)std::cos(t), s = (float)std::sin(t);
  // The corners go round the perimeter, so each one and its successor form an edge; the & 3 below
  // joins the last to the first.
  const float u[4] = {hw, hw, -hw, -hw}, v[4] = {hh, -hh, -hh, hh};
  float px[4], py[4];
  for (int i = 0; i < 4; ++i) {
    px[i] = cx + c * u[i] - s * v[i];
    py[i] = cy + (s * u[i] + c * v[i]) * a;
  }
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) & 3;
    if (dashed)
      draw_dashed_line(px[i], py[i], px[j], py[j], dash_length);
    else
      draw_line(px[i], py[i], px[j], py[j]);
  }
}

void OverlayQ7::draw_cross(float x, float y, bool diagonals) {
  if (!(zoom > 0)) return;
  // Dividing by zoom cancels the view's magnification. The arms leave the centre open: at zoom 2
  // they run from 5 to 12.5 units out.
  const float a = 10.0f / zoom, b = 25.0f / zoom;
  draw_line(x + a, y, x + b, y);
  draw_line(x - a, y, x - b, y);
  draw_line(x, y + a, x, y + b);
  draw_line(x, y - a, x, y - b);
  if (!diagonals) return;
  const float c = a / 2, d = b / 2;
  draw_line(x + c, y + c, x + d, y + d);
  draw_line(x - c, y + c, x - d, y + d);
  draw_line(x + c, y - c, x + d, y - d);
  draw_line(x - c, y - c, x - d, y - d);
}

// The tip is at (x0, y0), and both strokes run back from it towards (x1, y1).
void OverlayQ7::draw_arrow_head(float x0, float y0, float x1, float y1) {
  if (!(zoom > 0) || (x0 == x1 && y0 == y1)) return;  // no size or no direction
  // First the angle within one quadrant, 0 to 90, which the branches then unfold to the full turn.
  // From (0, 0) towards (-3, 3) it is 45 and becomes 135; straight towards negative y it is 90 and
  // becomes 270.
  double e = std::atan2(std::fabs(y1 - y0), std::fabs(x1 - x0)) * kDegPerRad;
  if (x0 > x1 && y0 <= y1)
    e = 180 - e;
  else if (x0 >= x1 && y0 > y1)
    e = e + 180;
  else if (x0 < x1 && y0 > y1)
    e = 360 - e;
  const float len = 40.0f / zoom;
  draw_line(x0, y0, x0 + len * (float)std::cos((e + 20) * kRadPerDeg), y0 + len * (float)std::sin((e + 20) * kRadPerDeg));
  draw_line(x0, y0, x0 + len * (float)std::cos((e - 20) * kRadPerDeg), y0 + len * (float)std::sin((e - 20) * kRadPerDeg));
}

// Returns the advance width of the text scaled by sx, without zoom. With draw false, or a zoom
// that is not positive, it only measures.
float OverlayQ7::draw_text(float x, float y, const char* text, float sx, float sy, bool draw) {
  int pen = 0;
  if (!text) return 0;
  const bool drawing = draw && zoom > 0;
  for (const char* p = text; *p; ++p) {
    // The signed cast turns bytes above 127 negative, so they fail the range test with the control
    // characters. Skipped characters add no width.
    const int c = (signed char)*p;
    if (c < 32 || c > 126) continue;
    // A glyph holds its point count, its advance, and then x, y pairs.
    const int* glyph = STROKE_FONT[c - 32];
    const int n = glyph[0];
    if (drawing && n > 1) {
      int prev_x = glyph[2], prev_y = glyph[3];
      for (int i = 1; i < n; ++i) {
        const int gx = glyph[2 + 2 * i], gy = glyph[3 + 2 * i];
        // The pair (-1, -1) lifts the pen. The point after it only starts a new stroke, so no line
        // joins the two strokes.
        if (gx == -1 && gy == -1) {
          prev_x = prev_y = -1;
        } else if (prev_x == -1 && prev_y == -1) {
          prev_x = gx;
          prev_y = gy;
        } else {
          draw_line(x + (pen + prev_x) * sx / zoom, (y + prev_y * sy) / zoom, x + (pen + gx) * sx / zoom,
                    (y + gy * sy) / zoom);
          prev_x = gx;
          prev_y = gy;
        }
      }
    }
    pen += glyph[1];
  }
  return pen * sx;
}

// ---------------------------------------------------------------- handles

void OverlayQ7::draw_crosshair(CrosshairOverlayQ7* h) {
  if (!h) return;
  set_colour(h->colour[0], h->colour[1], h->colour[2], h->colour[3]);
  const float px = h->x * width, py = h->y * height;
  draw_cross(px, py, h->diagonals != 0);
  draw_handle(px, py, h->active_handle != 0);
  // The pixel position is kept for the mouse method, which hit-tests what was last drawn.
  h->part_x[0] = px;
  h->part_y[0] = py;
}

void OverlayQ7::draw_line_handle(LineOverlayQ7* h) {
  if (!h) return;
  set_colour(h->colour[0], h->colour[1], h->colour[2], h->colour[3]);
  const float ax = h->x0 * width, ay = h->y0 * height, bx = h->x1 * width, by = h->y1 * height;
  draw_line(ax, ay, bx, by);
  const float mx = (std::fmax(ax, bx) - std::fmin(ax, bx)) * 0.5f + std::fmin(ax, bx);
  const float my = (std::fmax(ay, by) - std::fmin(ay, by)) * 0.5f + std::fmin(ay, by);
  draw_handle(mx, my, h->active_handle != 0);
  h->part_x[0] = mx;
  h->part_y[0] = my;
}

void OverlayQ7::draw_angle(AngleOverlayQ7* h) {
  if (!h) return;
  set_colour(h->colour[0], h->colour[1], h->colour[2], h->colour[3]);
  const float ox = h->x * width, oy = h->y * height;
  const double a = h->angle * kRadPerDeg;
  // The length is a fraction of the width on both axes, and only y takes the aspect, so the arm
  // keeps its unstretched length as it turns.
  const float ex = ox + (float)std::cos(a) * h->length * width;
  const float ey = oy + (float)std::sin(a) * h->length * width * overlay_aspect();
  draw_line(ox, oy, ex, ey);
  draw_handle(ex, ey, h->active_handle != 0);
  h->part_x[0] = ex;
  h->part_y[0] = ey;
}

void OverlayQ7::draw_circle(CircleOverlayQ7* h) {
  if (!h) return;
  set_colour(h->colour[0], h->colour[1], h->colour[2], h->colour[3]);
  const float cx = h->x * width, cy = h->y * height;
  // Both sizes are fractions of the width, so equal sizes give a true circle in a frame of any
  // shape.
  const float rx = h->size_x * width * 0.5f, ry = h->size_y * width * 0.5f;
  draw_ellipse(cx, cy, 2 * rx, 2 * ry, h->angle, h->dashed != 0, 4, 0, 360);
  const double a = h->angle * kRadPerDeg;
  const float ca = (float)std::cos(a), sa = (float)std::sin(a);
  // Parameters on the same curve that draw_ellipse traces, so the handles sit on the outline. At
  // angle 0, part 2 is at cx + rx, part 3 at cy - ry, and part 1 between them.
  const double t[3] = {-45, 0, -90};  // parts 1, 2, 3
  for (int i = 0; i < 3; ++i) {
    const float ct = (float)std::cos(t[i] * kRadPerDeg), st = (float)std::sin(t[i] * kRadPerDeg);
    h->part_x[i] = cx + ca * rx * ct - sa * ry * st;
    h->part_y[i] = cy + sa * rx * ct + ca * ry * st;
  }
  draw_handle(h->part_x[1], h->part_y[1], h->active_handle == 2);
  // A circle has one size, so it shows only part 2; the mouse method masks out the other two to
  // match.
  if (h->circle == 0) {
    draw_handle(h->part_x[2], h->part_y[2], h->active_handle == 3);
    draw_handle(h->part_x[0], h->part_y[0], h->active_handle == 1);
  }
}

void OverlayQ7::draw_rectangle(RectangleOverlayQ7* h) {
  if (!h) return;
  const float a = overlay_aspect();
  if (!(a > 0) || !finite(a)) return;
  set_colour(h->colour[0], h->colour[1], h->colour[2], h->colour[3]);
  const float cx = h->x * width, cy = h->y * height;
  const float hw = h->box_width * width * 0.5f;
  const float hh = (h->square ? h->box_width : h->box_height) * height / a * 0.5f;
  const double t = h->angle * kRadPerDeg;
  const float c = (float)std::cos(t), s = (float)std::sin(t);
  auto at = [&](float u, float v, float* px, float* py) {
    *px = cx + c * u - s * v;
    *py = cy + (s * u + c * v) * a;
  };
  const float u[4] = {hw, hw, -hw, -hw}, v[4] = {hh, -hh, -hh, hh};
  float px[4], py[4];
  for (int i = 0; i < 4; ++i) at(u[i], v[i], &px[i], &py[i]);
  for (int i = 0; i < 4; ++i) draw_line(px[i], py[i], px[(i + 1) & 3], py[(i + 1) & 3]);
  // Part 1 is a corner and moves both sizes, part 2 is the middle of a width edge and part 3 the
  // middle of a height edge. They pass through the same rotation as the outline.
  at(hw, -hh, &h->part_x[0], &h->part_y[0]);
  at(hw, 0, &h->part_x[1], &h->part_y[1]);
  at(0, -hh, &h->part_x[2], &h->part_y[2]);
  draw_handle(h->part_x[0], h->part_y[0], false);
  draw_handle(h->part_x[1], h->part_y[1], false);
  if (h->square == 0) draw_handle(h->part_x[2], h->part_y[2], false);
  const int k = h->active_handle;
  if (k >= 1 && k <= 3) draw_handle(h->part_x[k - 1], h->part_y[k - 1], true);
}
