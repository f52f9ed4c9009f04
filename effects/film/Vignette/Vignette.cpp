/*
 * Fades the picture towards black, or towards a mask colour, outside a circle, ellipse or rounded
 * rectangle. For each frame the controls are brought into range and gathered into a plan; an
 * optional tinted copy is made, and then bands of rows ask for an amount from 0 to 1 at each pixel
 * and blend by it. Go is where the ramp starts and End where it is complete, both as multiples of
 * the shape's size. The overlay draws the matching outlines and turns handle drags back into
 * control values, so its geometry has to agree with the formulas used for the pixels.
 */
#include "Vignette.h"

#include <cmath>
#include <memory>

#include "effects/film/film_handles.h"
#include "framework/enable_rules.h"
#include "framework/row_split.h"

namespace {

constexpr double kRadPerDeg = 0.017453292519943295;
// The ellipse's turn uses this figure per degree.
constexpr double kEllipseRadPerDeg = 0.017453292522222223;

// Expects v within 0 to 1, so callers clamp first. It keeps 0, 0.5 and 1 where they are and
// flattens both ends: 0.25 becomes 0.15625.
inline double smoothstep(double v) { return (3 - 2 * v) * v * v; }
inline double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// Zero when the two vectors are parallel; otherwise the sign tells on which side of a the vector b
// lies.
inline double cross(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

// Points on an edge count as inside.
bool point_in_triangle(double px, double py, double ax, double ay, double bx, double by, double cx, double cy) {
  const double d1 = cross(bx - ax, by - ay, px - ax, py - ay);
  const double d2 = cross(cx - bx, cy - by, px - bx, py - by);
  const double d3 = cross(ax - cx, ay - cy, px - cx, py - cy);
  const bool negative = d1 < 0 || d2 < 0 || d3 < 0, positive = d1 > 0 || d2 > 0 || d3 > 0;
  // Mixed signs mean the point is beyond at least one side. Testing for a mixture, not for one
  // given sign, lets the corners be listed in either turning order.
  return !(negative && positive);
}

// The far distance along the unit ray (dx, dy) from the origin at which it
// leaves the circle of centre (cx, cy) and radius r; false when it misses.
bool far_hit(double dx, double dy, double cx, double cy, double r, double* t) {
  // Solves |t d - c| = r for t. The roots are b - sqrt(disc) and b + sqrt(disc), and the larger is
  // the far side. With direction (1, 0), centre (3, 0) and radius 1, b is 3, disc is 1 and t is 4.
  const double b = dx * cx + dy * cy;
  const double disc = b * b - (cx * cx + cy * cy) + r * r;
  if (disc < 0) return false;
  *t = b + std::sqrt(disc);
  return true;
}

// A rounded rectangle of size r about the centre: half-width W r,
// half-height H r, corners of radius beta W H r.
struct FrameSize {
  // Each straight half-length plus the corner radius gives the half size. With r = 960, W = H =
  // 0.5 and beta = 0.14, the half sizes are 480, the corner 33.6 and the straight parts 446.4.
  FrameSize(double r, double W, double H, double beta)
      : hw(W * r), hh(H * r), sx((1 - beta * H) * W * r), sy((1 - beta * W) * H * r), corner(beta * W * H * r) {}
  double hw, hh;  // half sizes
  double sx, sy;  // half-lengths of the straight parts: top and bottom, sides
  double corner;
};

// The frame's darkening before its smoothstep, at (ax, ay) = |x - cx|,
// |y' - cy|; the four quarters are mirror images.
double frame_fraction(double ax, double ay, const FrameSize& in, const FrameSize& out) {
  // The tests run from simple areas to the corner: inner core, beyond the outer box, straight
  // bands, the wedges beside them, and last the arcs. Later tests rely on the earlier ones having
  // returned.
  if (ax <= in.sx && ay <= in.sy) return 0;
  if (ax > out.hw || ay > out.hh) return 1;
  // Both are above zero here, because the caller takes this path only when the inner and outer
  // radii differ and uses the smaller one for the inner frame.
  const double across_top = out.hh - in.hh, across_side = out.hw - in.hw;
  if (ax <= in.sx && ay >= in.hh && ay <= out.hh) return (ay - in.hh) / across_top;
  if (ay <= in.sy && ax >= in.hw && ax <= out.hw) return (ax - in.hw) / across_side;
  // The outer straight part is longer than the inner one, which leaves a wedge between the ends of
  // the two. It is still measured straight across the band, as is its counterpart at the side
  // below.
  if (point_in_triangle(ax, ay, out.sx, out.hh, in.sx, out.hh, in.sx, in.hh)) return (ay - in.hh) / across_top;
  if (point_in_triangle(ax, ay, out.hw, out.sy, out.hw, in.sy, in.hw, in.sy)) return (ax - in.hw) / across_side;
  const double x0 = std::fmin(std::fmin(in.sx, in.hw), std::fmin(out.sx, out.hw));
  const double x1 = std::fmax(std::fmax(in.sx, in.hw), std::fmax(out.sx, out.hw));
  const double y0 = std::fmin(std::fmin(in.hh, in.sy), std::fmin(out.hh, out.sy));
  const double y1 = std::fmax(std::fmax(in.hh, in.sy), std::fmax(out.hh, out.sy));
  // Catches what is left of the inner frame, such as a point with ax below in.sx and ay between
  // in.sy and in.hh, which no band above has claimed.
  if (ax < x0 || ax > x1 || ay < y0 || ay > y1) return 0;
  // Measured along the ray from the frame centre, where the lines through
  // the inner and outer straight ends of the two edges meet.
  if (std::fabs(cross(out.sx - in.sx, out.hh - in.hh, out.hw - in.hw, out.sy - in.sy)) < 1e-6) return 0;
  const double d = std::sqrt(ax * ax + ay * ay);
  if (!(d > 0)) return 0;
  double t_in, t_out;
  // The inner and outer corner arcs have different centres, so the width of the ramp varies with
  // the direction of the ray.
  if (!far_hit(ax / d, ay / d, in.sx, in.sy, in.corner, &t_in) ||
      !far_hit(ax / d, ay / d, out.sx, out.sy, out.corner, &t_out))
    return 0;
  if (!(t_out > t_in)) return d > t_out ? 1 : 0;
  // Linear between the arcs: with t_in = 100 and t_out = 200, a point at distance 150 gives 0.5.
  // Points within the inner arc come out negative and are clamped to 0.
  const double v = (d - t_in) / (t_out - t_in);
  return v < 0 ? 0 : v > 1 ? 1 : v;
}

// Inside or on the rounded rectangle.
bool inside_frame(double ax, double ay, const FrameSize& f) {
  if (ax > f.hw || ay > f.hh) return false;
  // Beside either straight part the box test above is enough; past both, the point must lie within
  // the corner's circle.
  if (ax <= f.sx || ay <= f.sy) return true;
  const double dx = ax - f.sx, dy = ay - f.sy;
  return dx * dx + dy * dy <= f.corner * f.corner;
}

double circle_amount(const VignettePlan& p, double dx, double dy) {
  // With the default Width 0.5 on a frame 1920 wide, s is 480. Go 1.4 and End 1.5 then give radii
  // of 672 and 720, and a pixel at 696 gets an amount of 0.5.
  const double s = 0.5 * p.w * p.width;
  const double r0 = s * p.go, r1 = s * p.end;
  const double rho = std::sqrt(dx * dx / (p.aspect2 * p.aspect2) + dy * dy / (p.aspect * p.aspect));
  // Go = End: a hard edge at the outline.
  if (r1 == r0) return rho > r0 ? 1 : 0;
  // With End below Go the divisor is negative, which turns the ramp round: full effect inside End
  // and none beyond Go.
  const double f = (rho - r0) / (r1 - r0);
  return f < 0 ? 0 : f > 1 ? 1 : smoothstep(f);
}

// The ellipse's turn, worked out once per frame.
struct EllipseTurn {
  // The negative angle turns a pixel back into the ellipse's own axes, so the ellipse itself can
  // be treated as upright.
  explicit EllipseTurn(const VignettePlan& p)
      : c(std::cos(-p.rotate * kEllipseRadPerDeg)), s(std::sin(-p.rotate * kEllipseRadPerDeg)) {}
  double c, s;
};

double ellipse_amount(const VignettePlan& p, const EllipseTurn& turn, double dx, double dy) {
  const double c = turn.c, s = turn.s;
  const double ex = dx / p.aspect2, ey = dy / p.aspect;
  // Both half-axes are measured against the frame's width, so equal Width and Height give a circle
  // whatever the frame's proportions.
  const double a = 0.5 * p.w * p.width, b = 0.5 * p.w * p.height;
  const double pu = c * ex - s * ey, pt = c * ey + s * ex;
  if (p.go > 0) {
    // Dividing by the Go outline puts that outline at rho = 1. With Go 1 and End 1.5, a rho of
    // 1.25 gives 0.25 / 0.5 = 0.5. This ramp stays linear, without the smoothstep the other two
    // shapes use.
    const double u = pu / (a * p.go), t = pt / (b * p.go);
    const double rho = std::sqrt(u * u + t * t);
    if (p.go == p.end) return rho > 1 ? 1 : 0;
    return clamp01((rho - 1) / (p.end / p.go - 1));
  }
  // Go 0: the ramp runs from the centre to End, the limit of the above.
  const double rho = std::sqrt((pu / a) * (pu / a) + (pt / b) * (pt / b));
  // Go and End both 0 leave no ramp to divide by: everything but the exact centre gets the full
  // amount.
  if (p.end == 0) return rho > 0 ? 1 : 0;
  return clamp01(rho / p.end);
}

double frame_amount(const VignettePlan& p, double dx, double dy) {
  const double ax = std::fabs(dx), ay = std::fabs(dy / p.aspect);
  // Ordering the radii lets frame_fraction assume that the inner frame is the smaller. The swap is
  // made good below by inverting the result when Go is above End.
  const double r_in = 0.5 * p.w * std::fmin(p.go, p.end), r_out = 0.5 * p.w * std::fmax(p.go, p.end);
  const FrameSize in(r_in, p.width, p.height, p.bevel), out(r_out, p.width, p.height, p.bevel);
  double v;
  if (r_in == r_out)
    v = inside_frame(ax, ay, out) ? 0 : 1;
  else
    v = frame_fraction(ax, ay, in, out);
  if (p.go > p.end) v = 1 - v;
  return smoothstep(v);
}

// What the row workers need for one frame; they read it and do not change it. The mask values
// matter only with mask_on, and ml is the value that alpha is blended towards.
struct VignetteBlend {
  VignettePlan plan;
  float density = 1;
  bool mask_on = false, keep_alpha = false;
  int mr = 0, mg = 0, mb = 0, ml = 0;
};

// A shape number outside the known ones is treated as a circle.
double amount_at(const VignettePlan& p, const EllipseTurn& turn, double x, double y) {
  const double dx = x - p.cx, dy = y - p.cy;
  switch (p.shape) {
    case kVignetteEllipse: return ellipse_amount(p, turn, dx, dy);
    case kVignetteFrame: return frame_amount(p, dx, dy);
    default: return circle_amount(p, dx, dy);
  }
}

// Handles rows first to last, both included. Each output row depends on the same row of the source
// alone, so bands can be worked in any order.
void vignette_rows(RgbaImage* out, const RgbaImage* source, const VignetteBlend& b, int first, int last) {
  const int w = out->width;
  const EllipseTurn turn(b.plan);
  for (int y = first; y <= last; ++y) {
    check_abort();
    const RgbaPixel* s = source->row(y);
    RgbaPixel* o = out->row(y);
    for (int x = 0; x < w; ++x) {
      const double g = amount_at(b.plan, turn, x, y);
      // The two weights add up to 32767. With density 0.5 and g = 1, k is 16383 and l is 16384, so
      // a sample of 20000 without a mask becomes 10000. Even with samples and mask at 65535 the
      // sum is 2147385345, which still fits a 32-bit int.
      const int k = (int)(b.density * g * 32767);
      const int l = 32767 - k;
      if (b.mask_on) {
        o[x].r = (uint16_t)((s[x].r * l + b.mr * k) >> 15);
        o[x].g = (uint16_t)((s[x].g * l + b.mg * k) >> 15);
        o[x].b = (uint16_t)((s[x].b * l + b.mb * k) >> 15);
        // Without keep_alpha the output's alpha is left unwritten here, and process_frame fills it
        // in afterwards.
        if (b.keep_alpha) o[x].a = (uint16_t)((s[x].a * l + b.ml * k) >> 15);
      } else {
        o[x].r = (uint16_t)((s[x].r * l) >> 15);
        o[x].g = (uint16_t)((s[x].g * l) >> 15);
        o[x].b = (uint16_t)((s[x].b * l) >> 15);
        if (b.keep_alpha) o[x].a = (uint16_t)((s[x].a * l) >> 15);
      }
    }
  }
}

void vignette_tint_rows(RgbaImage* dest, const RgbaImage* source, int tr, int tg, int tb, int first, int last) {
  const int w = dest->width;
  for (int y = first; y <= last; ++y) {
    check_abort();
    const RgbaPixel* s = source->row(y);
    RgbaPixel* d = dest->row(y);
    for (int x = 0; x < w; ++x) {
      // The weights 3, 8 and 5 add up to 16, so the shift by 4 returns an equal r, g and b
      // unchanged.
      const int grey = (3 * s[x].b + 8 * s[x].g + 5 * s[x].r) >> 4;
      // A tint channel of 32767 passes the grey through as it is; smaller ones scale it down in
      // proportion.
      d[x].r = (uint16_t)(tr * grey / 32767);
      d[x].g = (uint16_t)(tg * grey / 32767);
      d[x].b = (uint16_t)(tb * grey / 32767);
      // The blend reads its source's alpha from this copy, so it has to be carried over.
      d[x].a = s[x].a;
    }
  }
}


}  // namespace

// Works out the turn again on every call, unlike the row loop, which reuses one for its whole
// band.
double vignette_amount(const VignettePlan& p, double x, double y) { return amount_at(p, EllipseTurn(p), x, y); }

// ---------------------------------------------------------------- handles

void VignetteOverlayQ7::bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* w, FloatControlQ7* h,
                             FloatControlQ7* g, FloatControlQ7* e) {
  attach(overlay, grabbed);
  // This order, width, height, Go, End, is also the index order of changed_ and of the value lists
  // in update and apply. All of them must change together.
  wrapper[0] = w;
  wrapper[1] = h;
  wrapper[2] = g;
  wrapper[3] = e;
}

// Writes at most room points and returns how many. A frame takes 41, four arcs of ten and one to
// close; the circle and ellipse take 91. The factor l scales vertical distances for the display.
int VignetteOverlayQ7::outline(float scale, float* xs, float* ys, int room) const {
  const float Wp = (float)owner->width, l = owner->overlay_aspect();
  int n = 0;
  auto put = [&](double x, double y) {
    if (n < room) {
      xs[n] = (float)x;
      ys[n] = (float)y;
      ++n;
    }
  };
  if (shape == kVignetteFrame) {
    const double hw = 0.5 * Wp * width * scale, hh = 0.5 * Wp * height * scale * l;
    // The same radius as FrameSize's corner, so the drawn outline matches the shading.
    const double cr = bevel * 0.5 * Wp * scale * width * height;
    const double sx = hw - cr, sy = hh - cr * l;
    const double corner_x[4] = {sx, -sx, -sx, sx}, corner_y[4] = {sy, sy, -sy, -sy};
    // Each arc starts where the previous quarter ended in angle, so joining the points in order
    // also draws the straight sides between the arcs.
    for (int q = 0; q < 4; ++q)
      for (int k = 0; k <= 9; ++k) {
        const double t = (q * 90 + k * 10) * kRadPerDeg;
        put(cx + corner_x[q] + cr * std::cos(t), cy + corner_y[q] + cr * l * std::sin(t));
      }
    put(xs[0], ys[0]);
    return n;
  }
  const double a = 0.5 * Wp * width * scale;
  const double b = shape == kVignetteEllipse ? 0.5 * Wp * height * scale : a;
  const double phi = shape == kVignetteEllipse ? rotation * kRadPerDeg : 0;
  // Steps of 4 degrees; k = 90 reaches 360 and lands on the starting point, which closes the
  // curve.
  for (int k = 0; k <= 90; ++k) {
    const double t = k * 4 * kRadPerDeg;
    const double u = a * std::cos(t), v = b * std::sin(t);
    put(cx + u * std::cos(phi) - v * std::sin(phi), cy + (u * std::sin(phi) + v * std::cos(phi)) * l);
  }
  return n;
}

// Reads the sizes from the bound controls and places the handles. It must run before drawing or
// hit testing, since both use the stored handle positions.
void VignetteOverlayQ7::update(int s, float centre_x, float centre_y, float r, float b) {
  shape = s;
  cx = centre_x;
  cy = centre_y;
  rotation = r;
  bevel = b;
  float* values[4] = {&width, &height, &go, &end};
  // A size whose control is not bound keeps its earlier value.
  for (int i = 0; i < 4; ++i)
    if (wrapper[i]) *values[i] = (float)wrapper[i]->value;
  if (!owner) return;
  const double Wp = owner->width, l = owner->overlay_aspect();
  // Handles 1 to 3 sit on the outlines for the plain size, Go and End. With width 0.5, Go 1.4 and
  // an overlay 1920 wide, the Go handle of a circle lies 672 to the right of the centre.
  const double scales[3] = {1, go, end};
  const double phi = rotation * kRadPerDeg;
  // A point of the ellipse of scale 1 at parameter t (degrees).
  auto on_ellipse = [&](double t, double scale, float* px, float* py) {
    const double u = 0.5 * Wp * width * scale * std::cos(t * kRadPerDeg);
    const double v = 0.5 * Wp * height * scale * std::sin(t * kRadPerDeg);
    *px = (float)(cx + u * std::cos(phi) - v * std::sin(phi));
    *py = (float)(cy + (u * std::sin(phi) + v * std::cos(phi)) * l);
  };
  for (int i = 0; i < 3; ++i) {
    if (shape == kVignetteEllipse) {
      on_ellipse(0, scales[i], &part_x[i], &part_y[i]);
    } else {
      part_x[i] = (float)(cx + 0.5 * Wp * width * scales[i]);
      part_y[i] = cy;
    }
  }
  if (shape == kVignetteEllipse) {
    on_ellipse(90, 1, &part_x[3], &part_y[3]);
    on_ellipse(-45, 1, &part_x[4], &part_y[4]);
  } else if (shape == kVignetteFrame) {
    const double hw = 0.5 * Wp * width, hh = 0.5 * Wp * height * l;
    const double cr = bevel * 0.5 * Wp * width * height;
    part_x[3] = cx;
    part_y[3] = (float)(cy + hh);
    // The middle of the corner arc: the arc's centre plus the radius at 45 degrees.
    part_x[4] = (float)(cx + hw - cr + cr * std::cos(45 * kRadPerDeg));
    part_y[4] = (float)(cy + hh - cr * l + cr * l * std::sin(45 * kRadPerDeg));
  }
}

void VignetteOverlayQ7::draw() {
  if (!owner) return;
  static const int kColours[3][3] = {{65535, 65535, 65535}, {20000, 65535, 20000}, {65535, 65535, 20000}};
  const float scales[3] = {1, go, end};
  // Large enough for the longest outline, 91 points.
  float xs[96], ys[96];
  for (int i = 0; i < 3; ++i) {
    owner->set_colour(kColours[i][0], kColours[i][1], kColours[i][2], 65535);
    const int n = outline(scales[i], xs, ys, 96);
    for (int k = 1; k < n; ++k) owner->draw_line(xs[k - 1], ys[k - 1], xs[k], ys[k]);
  }
  owner->set_colour(colour[0], colour[1], colour[2], colour[3]);
  // A circle has no height or corner handle, and update leaves those two positions unset for it.
  const int parts = shape == kVignetteCircle ? 3 : 5;
  for (int i = 0; i < parts; ++i) owner->draw_handle(part_x[i], part_y[i], active_handle == i + 1);
}

void VignetteOverlayQ7::mouse(int action, float mx, float my) {
  if (!owner) return;
  const int parts = shape == kVignetteCircle ? 3 : 5;
  const float r = owner->handle_radius();
  auto hit = [&](int i) {
    return part_x[i] < mx + r && part_x[i] > mx - r && part_y[i] < my + r && part_y[i] > my - r;
  };
  const double Wp = owner->width;
  auto distance = [&](double x, double y) { return std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)); };
  switch (action) {
    case MOUSE_HOVER:
      hover_handle = 0;
      // Hovering stops at the first handle hit, whereas a press goes through them all and keeps
      // the last. With Go equal to End the two handles coincide, and a press takes End.
      for (int i = 0; i < parts && hover_handle == 0; ++i)
        if (hit(i)) hover_handle = i + 1;
      break;
    case MOUSE_PRESS:
      for (int i = 0; i < parts; ++i)
        if (hit(i)) hover_handle = active_handle = i + 1;
      // Flags gather over one drag, so the release reports just the values that this drag changed.
      for (bool& c : changed_) c = false;
      break;
    case MOUSE_DRAG: {
      if (active_handle == 0 || !(Wp > 0)) break;
      const double d = distance(mx, my);
      const int k = active_handle - 1;
      // A reference distance of nothing gives no ratio: the drag is dropped.
      auto scale_by = [&](float* v, int which) {
        // The reference is where the handle was last placed. Dragged from 480 to 528 from the
        // centre, it multiplies a width of 0.5 by 1.1, giving 0.55. This depends on apply moving
        // the handle after each event; with a stale position the ratio would be applied again and
        // again.
        const double ref = distance(part_x[k], part_y[k]);
        if (ref < 1e-6) return;
        *v = (float)(*v * d / ref);
        changed_[which] = true;
      };
      if (active_handle == 1) scale_by(&width, 0);
      if (active_handle == 2 && width > 0) {
        // Inverts the placing in update: a distance of 720 with width 0.5 on an overlay 1920 wide
        // gives 1.5.
        go = (float)(d / (0.5 * Wp * width));
        changed_[2] = true;
      }
      if (active_handle == 3 && width > 0) {
        end = (float)(d / (0.5 * Wp * width));
        changed_[3] = true;
      }
      if (active_handle == 4) scale_by(&height, 1);
      if (active_handle == 5 && shape == kVignetteFrame) {
        const double ref = distance(part_x[4], part_y[4]);
        if (ref >= 1e-6) {
          width = (float)(width * d / ref);
          height = (float)(height * d / ref);
          changed_[0] = changed_[1] = true;
        }
      }
      if (active_handle == 5 && shape == kVignetteEllipse && width > 0) {
        const double ratio = height / width, phi = rotation * kRadPerDeg, m45 = -45 * kRadPerDeg;
        // The handle's horizontal offset is the half-width times den, since the half-height is the
        // half-width times ratio. Dividing by den recovers the half-width from the pointer's x
        // alone, and the ratio of the sides is kept.
        const double den = std::cos(phi) * std::cos(m45) - std::sin(phi) * std::sin(m45) * ratio;
        // Near zero the handle lies straight above or below the centre, where x says nothing about
        // the size, so the drag is dropped.
        if (std::fabs(den) >= 1e-6) {
          const double M = (mx - cx) / den;
          width = (float)(2 * M / Wp);
          height = (float)(2 * M * ratio / Wp);
          changed_[0] = changed_[1] = true;
        }
      }
      break;
    }
    default:
      break;
  }
  apply(action, mx, my);
  // Cleared after apply, which needs the active handle to write and report the final values on
  // release.
  if (action == MOUSE_RELEASE) active_handle = 0;
}

void VignetteOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS) {
    if (active_handle != 0 && grab_flag) *grab_flag = 1;
    return;
  }
  if (active_handle == 0 || (action != MOUSE_DRAG && action != MOUSE_RELEASE)) return;
  const float values[4] = {width, height, go, end};
  for (int i = 0; i < 4; ++i) {
    if (!changed_[i] || !wrapper[i]) continue;
    set_from_handle(*wrapper[i], values[i]);
    // Values are written throughout the drag, but the host is notified only on release.
    if (action == MOUSE_RELEASE && wrapper[i]->node && wrapper[i]->host_control)
      wrapper[i]->node->notify_control_changed(wrapper[i]->host_control, 2, -1.0);
  }
  // The points follow the values written, for the next event.
  update(shape, cx, cy, rotation, bevel);
}

// ---------------------------------------------------------------- effect

void Vignette::update_shape_enables() {
  // Rotate applies to the ellipse alone, Bevel to the frame alone, and Height to both but not to
  // the circle, matching what the amount functions read.
  const int s = index_at(shape);
  rotate.set_disabled(s != kVignetteEllipse);
  bevel.set_disabled(s != kVignetteFrame);
  shape_height.set_disabled(s == kVignetteCircle);
}

void Vignette::update_mask_enables() { enable_while_checked(colour_mask, {&mask}); }
void Vignette::update_tint_enables() { enable_while_checked(pre_tint, {&tint}); }

void Vignette::prepare_frame() {
  update_shape_enables();
  update_tint_enables();
  update_mask_enables();
}

void Vignette::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* in = input[0].image;
  const int w = out->width, h = out->height;
  // Saved nodes may hold any value: the sizes and strengths are kept in
  // their ranges.
  keep_all_in_range({&go, &end, &rotate, &bevel, &shape_width, &shape_height, &density});
  VignetteBlend b;
  VignettePlan& p = b.plan;
  p.shape = shape.value;
  // The centre's control range runs from -2 to 3, so the shape may lie wholly outside the picture.
  p.cx = w * centre.x;
  p.cy = h * centre.y;
  // The amount functions divide by these two, so a missing or non-positive value becomes 1.
  p.aspect = out->pixel_aspect > 0 ? out->pixel_aspect : 1;
  p.aspect2 = out->aspect_y > 0 ? out->aspect_y : 1;
  p.go = go.value;
  p.end = end.value;
  p.w = w;
  p.width = shape_width.value;
  p.height = shape_height.value;
  p.rotate = rotate.value;
  p.bevel = bevel.value * 0.01;
  b.density = (float)(density.value * 0.01);
  b.mask_on = colour_mask.value;
  b.keep_alpha = alpha_flag;
  b.mr = mask.r;
  b.mg = mask.g;
  b.mb = mask.b;
  // Alpha has no mask colour of its own and is blended towards the mask's grey, with the same
  // weights as the tint.
  b.ml = (3 * mask.b + 8 * mask.g + 5 * mask.r) >> 4;
  const RgbaImage* source = in;
  std::unique_ptr<RgbaImage> tinted;
  if (pre_tint.value) {
    tinted.reset(new_rgba_image(w, h));
    // If no picture could be made, the vignette goes on with the untinted input.
    if (tinted) {
      RgbaImage* t = tinted.get();
      const int tr = tint.r, tg = tint.g, tb = tint.b;
      run_rows_fn(h, [&](int a, int c) { vignette_tint_rows(t, in, tr, tg, tb, a, c); });
      source = t;
    }
  }
  run_rows_fn(h, [&](int a, int c) { vignette_rows(out, source, b, a, c); });
  // The rows skipped alpha in this case, so the input's is taken over unchanged.
  if (!alpha_flag) out->copy_alpha_from(in);
}

void Vignette::draw() {
  const float cx = (float)(width * centre.x), cy = (float)(height * centre.y);
  if (shape.value == kVignetteEllipse && rotate_handle.shown) {
    rotate_handle.x = (float)centre.x;
    rotate_handle.y = (float)centre.y;
    rotate_handle.length = 0.2f;
    rotate_handle.angle = (float)rotate.value;
    draw_angle(&rotate_handle);
  }
  if (centre_handle.shown) draw_crosshair_at(this, &centre_handle, centre);
  if (outlines.shown) {
    outlines.update(shape.value, cx, cy, (float)rotate.value, (float)(bevel.value * 0.01));
    outlines.draw();
  }
}

void Vignette::mouse(int action, float x, float y) {
  if (shape.value != kVignetteFrame) rotate_handle.mouse(action, x, y);
  centre_handle.mouse(action, x, y);
  // Refreshes the handles first, since the controls may have changed since the last event and hits
  // are tested against the stored positions.
  outlines.update(shape.value, (float)(width * centre.x), (float)(height * centre.y), (float)rotate.value,
                  (float)(bevel.value * 0.01));
  outlines.mouse(action, x, y);
}

namespace {

// The lower limit of 0.01 for Width and Height matters beyond the interface: the ellipse divides
// by both, and process_frame enforces the limits on stored values.
std::vector<ControlSpec> vignette_controls() {
  using I = VignetteInfo;
  return {
      numeric<&I::go>("Vignette Go", 1.4, 0, 2, 0.01, 0, 0),
      numeric<&I::end>("Vignette End", 1.5, 0, 4, 0.01, 0, 1),
      option<&I::shape>("Shape: %s", "Circle,Ellipse,Frame", 0, 0, 4)
          .on_change(run_rule<&Vignette::update_shape_enables>),
      numeric<&I::rotate>("Rotate", 0, 0, 360, 0.01, 1, 4),
      position<&I::centre>("Centre_X", "Centre_Y", 0.5, 0.5, -2, 3, 0.001, 1, 0),
      numeric<&I::bevel>("Bevel", 14, 0, 80, 0.01, 2, 4),
      numeric<&I::shape_width>("Width", 0.5, 0.01, 1, 0.005, 2, 0),
      numeric<&I::shape_height>("Height", 0.5, 0.01, 1, 0.005, 2, 1),
      checkbox<&I::colour_mask>("Colour Mask", false, 0, 7).on_change(run_rule<&Vignette::update_mask_enables>),
      colour<&I::mask>("Mask", 1, 1, 1, 2.00003, 0, 8),
      numeric<&I::density>("Density", 100, 0, 100, 0.01, 2, 6),
      checkbox<&I::pre_tint>("Pre-Tint", false, 1, 7).on_change(run_rule<&Vignette::update_tint_enables>),
      colour<&I::tint>("Tint", 1, 1, 1, 2.00003, 1, 8),
      label("Vignette", 4, 0),
      label("Colour", 4, 7),
  };
}

void vignette_bind(NodeQ7*, PluginQ7* effect) {
  Vignette* e = static_cast<Vignette*>(effect);
  e->centre_handle.bind(e, &e->handle_grabbed, &e->centre);
  e->rotate_handle.bind(e, &e->handle_grabbed, &e->rotate);
  // Must follow the order of bind's parameters; all four are the same type, so a swap would
  // compile.
  e->outlines.bind(e, &e->handle_grabbed, &e->shape_width, &e->shape_height, &e->go, &e->end);
  const int colour[4] = {0xa0a0, 0x2020, 0xf0f0, 0xffff};
  for (int i = 0; i < 4; ++i) e->outlines.colour[i] = colour[i];
}

}  // namespace

ZEPHRONS_EFFECT(Vignette, VignetteInfo, "6428d27a-b122-45c2-9211-7bc33aee28d9", 1, vignette_controls, vignette_bind)
