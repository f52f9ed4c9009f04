/*
 * Covers the frame with a lattice of hexagons, each cut into six triangles that show turned and
 * mirrored copies of one patch of the source. The frame step turns the controls into plain numbers
 * and builds an image pyramid, then bands of rows work out which hexagons can reach them, turn and
 * clip the triangles, and map each covered pixel back into the source. The bands share those
 * numbers and the pyramid and only read them, so everything must be set before the bands start.
 * Desaturation near triangle edges and the vignette are applied per pixel after sampling. The
 * overlay repeats the lattice geometry for its handles and turns drags back into control values.
 */
#include "Kal.h"

#include <algorithm>
#include <cmath>

#include "common/handle_values.h"
#include "common/pass_through.h"
#include "common/value_limits.h"

namespace {

constexpr double kRadPerDeg = 0.017453292522222223;
constexpr float kPi = 3.14159265358979f;
// Beyond this the source point of the power law lies far outside any frame.
constexpr float kMaxDistortionFactor = 65536.0f;

// The m for which lo <= p0 + m dp <= hi, intersected into [m_lo, m_hi].
void limit_cells(double p0, double dp, double lo, double hi, double* m_lo, double* m_hi) {
  // The position hardly changes with m here, so either every m fits or none does, and dividing by
  // dp would blow up. The range 1..0 stands for none, and it stays empty because later calls can
  // only raise m_lo and lower m_hi.
  if (std::fabs(dp) < 1e-12) {
    if (p0 < lo || p0 > hi) {
      *m_lo = 1;
      *m_hi = 0;
    }
    return;
  }
  double a = (lo - p0) / dp, b = (hi - p0) / dp;
  // A negative step reverses the two limits. With p0 100, dp -20 and the range 0..60, a is 5 and b
  // is 2, which become 2..5.
  if (a > b) std::swap(a, b);
  *m_lo = std::max(*m_lo, a);
  *m_hi = std::min(*m_hi, b);
}

}  // namespace

// Distance from (x, y) to the segment between a and b, in the units of its arguments.
float point_segment_distance(float x, float y, float ax, float ay, float bx, float by) {
  const float ex = bx - ax, ey = by - ay;
  const float e2 = ex * ex + ey * ey;
  // The two ends practically coincide, and dividing by e2 would be useless, so the distance to a
  // is returned.
  if (e2 < 1e-6f) return std::sqrt((x - ax) * (x - ax) + (y - ay) * (y - ay));
  float t = ((x - ax) * ex + (y - ay) * ey) / e2;
  // Keeps the nearest point on the segment. For the segment (0, 0) to (10, 0) and the point (13,
  // 4), t is 1.3 and becomes 1, so the distance is measured to the end: 5.
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  const float dx = x - (ax + t * ex), dy = y - (ay + t * ey);
  return std::sqrt(dx * dx + dy * dy);
}

// ---------------------------------------------------------------- panel

void Kal::update_vignette_enables() {
  int on = 0;
  vignette.get_at(-1.0, &on);
  vignette_go.set_disabled(!on);
  vignette_end.set_disabled(!on);
}

// Applies the rule again for each prepared frame, not only when the checkbox changes.
void Kal::prepare_frame() { update_vignette_enables(); }

// ---------------------------------------------------------------- frame

void Kal::process_frame() {
  if (check_abort()) return;
  RgbaImage* out = output.image;
  const RgbaImage* src = input[0].image;
  w = out->width;
  h = out->height;
  w2 = w / 2;
  h2 = h / 2;
  p = (float)out->aspect_y;
  // Written as !(p > 0) so that a NaN is caught as well. q divides by p, so p must be positive and
  // finite.
  if (!(p > 0) || !std::isfinite(p)) p = 1;
  q = 1 / p;
  // The radius is a share of half the width: 0.5 at 1920 pixels gives 480.
  R = (float)w2 * (float)limit_control(hexagon_rad.value, 0.01, 5);
  // Source pixels per output pixel. At ImgScale 1 one radius spans the full source width: 1920 /
  // 480 = 4. If R is 0 this becomes infinite, which the test further down catches.
  s = (float)w / (R * (float)limit_control(img_scale.value, 0.01, 100));
  // An offset of 0.5 leaves the lattice in the middle, and one unit moves it by one radius. Both
  // axes use R, as the overlay does.
  ox = R * (float)(limit_control(array_off.x, -10, 10) - 0.5);
  oy = R * (float)(limit_control(array_off.y, -10, 10) - 0.5);
  A = (float)(limit_control(array_rot.value, -360, 360) * kRadPerDeg);
  beta = (float)(limit_control(image_rot.value, -360, 360) * kRadPerDeg);
  C = (float)(limit_control(camera_rot.value, -360, 360) * kRadPerDeg);
  cos_a = std::cos(A);
  sin_a = std::sin(A);
  cos_c = std::cos(C);
  sin_c = std::sin(C);
  // Kept relative to the middle of the frame, because render_span adds w2 and h2 back.
  icx = (float)(w * limit_control(img_centre.x, -10, 10)) - (float)w2;
  icy = (float)(h * limit_control(img_centre.y, -10, 10)) - (float)h2;
  cx = (float)(w * limit_control(camera_org.x, -10, 10));
  cy = (float)(h * limit_control(camera_org.y, -10, 10));
  D = (float)limit_control(distortion.value, -10, 10);
  Mx = (float)limit_control(max_desat.value, 0, 1);
  Wd = (float)limit_control(desat_width.value, 1, 100);
  L = (float)limit_control(lattice_ext.value, 0.1, 10);
  // The option counts from 1 and the sampler's fill mode from 0.
  fill = limit_int(fill_type.value - 1, 0, 2);
  // Zero doubles as the off switch: render_span skips the vignette when g0 is practically 0.
  g0 = vignette.value ? (float)(w * limit_control(vignette_go.value, 0.001, 10) * 0.5) : 0.0f;
  g1 = (float)(w * limit_control(vignette_end.value, 0, 10) * 0.5);
  half_s = s / 2;
  half_s_hw = s / 2 * (float)h / (float)w;

  // The hexagons' size is a share of half the width, in whole pixels: a
  // frame one pixel wide has none.
  if (!(R > 0 && std::isfinite(s))) {
    pass_source_through("Kal", "is too narrow for the hexagons", input[0], out);
    return;
  }
  // Half the frame's diagonal, scaled by LatticeExt, sets how far the lattice reaches. For 1920 by
  // 1080, L 1 and R 480 the half diagonal is about 1101, so n is about 2203 / 415.7 + 0.5 = 5.8
  // and N becomes 5: rows -5 to 5.
  const float hx = (float)w * 0.5f * L, hy = (float)h * 0.5f * L;
  const double n = (double)(2 * std::sqrt(hx * hx + hy * hy) / (std::cos(0.5235987f) * R) + 0.5f);
  // Limited while still a double, since converting a value too large for int is undefined. The cap
  // also leaves room for the sums with 2 * N and 2 * k in render_rows.
  N = (int)std::min(n, (double)(1 << 28));
  PyramidSampler sampler;
  if (!sampler.build(src)) {
    pass_input_through(input[0], out, "Kal: not enough memory for the source pyramid; the source is passed through.");
  } else {
    // The pointer is meant to be used only while the local sampler lives, so it is cleared as soon
    // as the bands are done.
    pyramid = sampler.pyramid();
    run_rows(this, &Kal::render_rows, h);
    pyramid = nullptr;
  }
  // Replaces whatever alpha render_span has written with that of the source.
  out->copy_alpha_from(src);
}

void Kal::render_rows(int r0, int r1) {
  if (r0 > r1) return;
  const ScanWindow window = {0, r0, w, r1};
  // Half the distance between neighbouring centres in a row. Rows lie 1.5 * R apart, and every
  // second row is shifted by this half step.
  const double c30 = std::cos(0.5235987f) * R;
  // Only cells whose turned centre lies within reach of the band can touch
  // it: a hexagon's corners lie within `reach` of its centre.
  const double reach = ((double)R * 1.5 + 2) * std::max(1.0f, q) * std::max(1.0f, p);
  // Centre of cell (m, j) in the frame: turned and shifted with the lattice, then turned with the
  // camera. render_hexagon applies the same camera turn to the corners.
  auto turned = [&](double m, double j, double* tx, double* ty) {
    const double u = c30 * m, v = 1.5 * (double)R * j;
    const double X = cos_a * u - sin_a * v + ox + w * 0.5;
    const double Y = (sin_a * u + cos_a * v) * q + oy + h * 0.5;
    const double dx = X - cx, dy = p * Y - cy;
    *tx = dx * cos_c - dy * sin_c + cx;
    *ty = (dx * sin_c + dy * cos_c + cy) * q;
  };
  for (int j = -N; j <= N; ++j) {
    if (check_abort()) return;
    double x0, y0, x1, y1;
    // For a fixed j the turned centre moves in a straight line with equal steps in m, so the cells
    // 0 and 1 give the start and the step for limit_cells.
    turned(0, j, &x0, &y0);
    turned(1, j, &x1, &y1);
    double m_lo = -1e300, m_hi = 1e300;
    limit_cells(x0, x1 - x0, -reach, w + reach, &m_lo, &m_hi);
    // r1 belongs to the band, so its lower edge is r1 + 1.
    limit_cells(y0, y1 - y0, r0 - reach, r1 + 1 + reach, &m_lo, &m_hi);
    if (m_lo > m_hi) continue;
    // m = j - 2N + 2k.
    const double k_lo = std::ceil((m_lo - j + 2.0 * N) / 2) - 1, k_hi = std::floor((m_hi - j + 2.0 * N) / 2) + 1;
    // The limits can lie far beyond int, so they are clamped as doubles first. The extra cell
    // added at each end above makes up for rounding.
    const int k0 = (int)std::max(0.0, k_lo), k1 = (int)std::min(2.0 * N, k_hi);
    for (int k = k0; k <= k1; ++k) {
      // Steps of 2 keep m as odd or even as j, which gives the staggered rows. With N 5 and j 1, k
      // from 0 to 10 yields -9, -7 and so on up to 11.
      const int m = j - 2 * N + 2 * k;
      // The centre depends on m and j alone and not on the band, so bands that share a hexagon
      // place it identically.
      const float u = std::cos(0.5235987f) * R * (float)m, v = 1.5f * R * (float)j;
      const float X = cos_a * u - sin_a * v + ox + (float)w * 0.5f;
      const float Y = (sin_a * u + cos_a * v) * q + oy + (float)h * 0.5f;
      render_hexagon(X, Y, window);
    }
  }
}

// Draws one cell around its centre (X, Y), which is given before the camera turn. Each of the six
// triangles spans 60 degrees and carries its own mapping into the source.
void Kal::render_hexagon(float X, float Y, const ScanWindow& window) {
  // Clipped to the frame rather than the band, so that any split of the
  // rows draws the same pixels; the window keeps each band to its rows.
  const ClipBox box = {0, (float)w, 0, (float)h};
  for (int i = 0; i < 6; ++i) {
    // The first triangle runs from -30 to 30 degrees plus the array rotation, so an unrotated
    // hexagon has a corner at the top and at the bottom.
    const float a = (float)i * kPi / 3 + A - kPi / 6, a2 = a + kPi / 3;
    // Vertical distances are scaled by q so that the hexagon keeps its shape when pixels are not
    // square.
    float v[3][2] = {{X, Y}, {X + R * std::cos(a), Y + q * R * std::sin(a)},
                     {X + R * std::cos(a2), Y + q * R * std::sin(a2)}};
    KalTriangle t;
    // Taken before the camera turn, because render_span undoes that turn before it subtracts the
    // centroid.
    t.params.centroid_x = (v[0][0] + v[1][0] + v[2][0]) * 0.33333334f;
    t.params.centroid_y = (v[0][1] + v[1][1] + v[2][1]) * 0.33333334f;
    const int mirror = (i & 1) ? -1 : 1;
    const int ki = i == 5 ? 0 : (i + 1) / 2;
    const float rho_i = (i & 1) ? -2.0f : 1.0f;
    // Brings all six triangles onto the same patch. With A and beta 0, triangle 0 points outward
    // at 0 degrees and is turned by -60. Triangle 1 points at 60, is turned by -180 to -120, and
    // its mirroring makes that -60 again. As neighbours are mirrored, the picture also agrees
    // along the edge they share.
    const float theta = -((float)ki * 2 * kPi / 3 + kPi / 3) + 2 * rho_i * A - 2 * (float)mirror * beta;
    t.params.cos_t = std::cos(theta);
    t.params.sin_t = std::sin(theta);
    t.params.mirror = mirror;
    t.count = 3;
    for (int k = 0; k < 3; ++k) {
      const float dx = v[k][0] - cx, dy = p * v[k][1] - cy;
      t.points[k][0] = dx * cos_c - dy * sin_c + cx;
      t.points[k][1] = (dx * sin_c + dy * cos_c + cy) * q;
    }
    // Clipping can change the number of points, which is why render_span walks t.count edges
    // rather than three. A triangle with nothing left in the frame is skipped.
    if (!t.clip_to_rect(box)) continue;
    // The callback has no captures, so the object and the triangle travel through the context
    // pointer. The context is a local, valid only during the scan call.
    struct Span {
      Kal* kal;
      const KalTriangle* t;
    } ctx = {this, &t};
    t.scan(
        window,
        [](void* c, int row, const float* xl, const float* xr) {
          Span* sp = static_cast<Span*>(c);
          sp->kal->render_span(row, *xl, *xr, *sp->t);
        },
        &ctx);
  }
}

void Kal::render_span(int y, float xl, float xr, const KalTriangle& t) {
  // Takes the pixels whose centres at x + 0.5 lie within the span. From 2.3 to 5.6 gives ceil(1.8)
  // = 2 to floor(5.1) = 5. A span that holds no centre gives last below first, and the loop does
  // not run.
  const int first = std::max((int)std::ceil(xl - 0.5f), 0);
  const int last = std::min((int)std::floor(xr - 0.5f), w - 1);
  if (y > h - 1) y = h - 1;
  RgbaPixel* row = output.image->row(y);
  const KalTriangleParams& k = t.params;
  const float fy = (float)y;
  for (int x = first; x <= last; ++x) {
    const float fx = (float)x;
    const float dx = fx - cx, dy = p * fy - cy;
    // The reverse of the camera turn in render_hexagon, which brings the pixel back to where the
    // centroid was measured.
    const float xr0 = cos_c * dx + sin_c * dy + cx;
    const float yr0 = (cos_c * dy - sin_c * dx + cy) * q;
    // Offset from the centroid in source pixels; p undoes the vertical scaling so that the
    // rotation below works in equal units.
    const float I = (xr0 - k.centroid_x) * s;
    const float G = (yr0 - k.centroid_y) * s * p;
    float J = (float)k.mirror * (k.cos_t * I - k.sin_t * G);
    float K = k.sin_t * I + k.cos_t * G;
    if (D != 0) {
      const float rho = std::sqrt(J * J + K * K);
      // At the centroid itself the power would be infinite for a negative D, and there is nothing
      // to scale. Elsewhere a point at rho = R stays put for every D. At rho = R / 2, D 1 halves
      // the distance and D -1 doubles it.
      if (rho > 0) {
        // (rho / R)^D overflows for small rho and strongly negative D.
        const float f = std::min(std::pow(rho / R, D), kMaxDistortionFactor);
        J *= f;
        K *= f;
      }
    }
    // w2 + icx equals w * img_centre.x, so the centroid of each triangle shows the source at
    // ImgCentre: 0.4 at 1920 pixels is 768.
    const float sx = J * p + (float)w2 + icx, sy = K + (float)h2 + icy;
    RgbaPixel c;
    sample_pyramid_area(&c, pyramid, sx - half_s, sy - half_s, sx + half_s_hw, sy + half_s_hw, fill);
    if (Mx > 0.01f) {
      const int grey = (c.r + c.g + c.b) / 3;
      // Starts far beyond any DesatWidth, so a triangle whose edges are all skipped gets no
      // desaturation.
      float d = 1000000.0f;
      for (int e = 0; e < t.count; ++e) {
        const float* a = t.points[e];
        const float* b = t.points[e + 1 == t.count ? 0 : e + 1];
        // Edges the clipping made along the frame's top and bottom.
        if (std::fabs(a[1] - b[1]) < 1e-5f && (std::fabs(a[1]) < 1e-5f || std::fabs(a[1] - (float)h) < 1e-5f))
          continue;
        d = std::min(d, point_segment_distance(fx, fy, a[0], a[1], b[0], b[1]));
      }
      // The weight is MaxDesat at an edge and falls linearly to 0 at DesatWidth pixels. With Mx 1,
      // Wd 10 and d 5 it is 0.5 * 32767, cut to 16383. The two weights add up to 32767, which
      // keeps the sums of 16-bit values within int.
      const int kd = (int)(Mx * std::max(0.0f, 1 - d / Wd) * 32767);
      c.r = (uint16_t)((c.r * (32767 - kd) + grey * kd) >> 15);
      c.g = (uint16_t)((c.g * (32767 - kd) + grey * kd) >> 15);
      c.b = (uint16_t)((c.b * (32767 - kd) + grey * kd) >> 15);
      c.a = (uint16_t)((c.a * (32767 - kd) + grey * kd) >> 15);
    }
    if (g0 > 0.001f) {
      const float ry = (fy - (float)h2) * p, rx = fx - (float)w2;
      const float dist = std::sqrt(rx * rx + ry * ry);
      float e;
      // Equal radii would divide by zero in the ramp below.
      if (g1 == g0) {
        e = dist > g0 ? 1.0f : 0.0f;  // a hard edge
      } else {
        // A smooth ramp from g0 to g1: tt 0.25 gives 0.0625 * 2.5 = 0.156. If g1 is smaller than
        // g0 the division turns the ramp round, and the darkening lies inside the ring instead of
        // outside it.
        const float tt = (dist - g0) / (g1 - g0);
        e = tt < 0 ? 0 : (tt > 1 ? 1 : tt * tt * (3 - 2 * tt));
      }
      const int kv = (int)(e * 32767);
      c.r = (uint16_t)((c.r * (32767 - kv)) >> 15);
      c.g = (uint16_t)((c.g * (32767 - kv)) >> 15);
      c.b = (uint16_t)((c.b * (32767 - kv)) >> 15);
      c.a = (uint16_t)((c.a * (32767 - kv)) >> 15);
    }
    row[x] = c;
  }
}

// ---------------------------------------------------------------- overlay

void Kal::draw() {
  overlay_draw_hook();
  const float W = (float)width, H = (float)height, pa = overlay_aspect();
  if (camera_org_handle.shown && camera_rot_handle.shown) {
    const int* c = camera_rot_handle.colour;
    set_colour(c[0], c[1], c[2], c[3]);
    const float ox0 = (float)camera_org.x * W, oy0 = (float)camera_org.y * H;
    draw_dashed_line(0, oy0, W, oy0, 10);
    draw_dashed_line(ox0, 0, ox0, H, 10);
  }
  if (vignette.value) {
    // Sets up a ring around the middle of the frame from the control's current value before
    // drawing it, so panel changes show at once.
    auto ring = [&](CircleOverlayQ7& c, double size, int dashed) {
      c.x = 0.5f;
      c.y = 0.5f;
      c.size_x = (float)size;
      c.size_y = (float)size * pa;
      c.angle = 0;
      c.circle = 1;
      c.dashed = dashed;
      if (c.shown) draw_circle(&c);
    };
    ring(vignette_go_handle, vignette_go.value, 0);
    ring(vignette_end_handle, vignette_end.value, 1);
  }
  auto ray = [&](AngleOverlayQ7& a, float x, float y, double angle) {
    a.x = x;
    a.y = y;
    a.length = 0.1f;
    a.angle = (float)angle;
    if (a.shown) draw_angle(&a);
  };
  ray(camera_rot_handle, (float)camera_org.x, (float)camera_org.y, camera_rot.value);
  ray(image_rot_handle, (float)img_centre.x, (float)img_centre.y, image_rot.value);
  camera_org_handle.x = (float)camera_org.x;
  camera_org_handle.y = (float)camera_org.y;
  if (camera_org_handle.shown) draw_crosshair(&camera_org_handle);
  img_centre_handle.x = (float)img_centre.x;
  img_centre_handle.y = (float)img_centre.y;
  if (img_centre_handle.shown) draw_crosshair(&img_centre_handle);

  // These copies are more than drawing data: KalOverlayQ7::mouse computes the drags from them and
  // not from the controls.
  KalOverlayQ7& hx = hexagon_handle;
  if (hx.shown) {
    hx.img_scale = (float)img_scale.value;
    hx.img_centre_x = (float)img_centre.x;
    hx.img_centre_y = (float)img_centre.y;
    hx.image_rot = (float)image_rot.value;
    hx.array_off_x = (float)array_off.x;
    hx.array_off_y = (float)array_off.y;
    hx.array_rot = (float)array_rot.value;
    hx.hexagon_rad = (float)hexagon_rad.value;
    hx.aspect = pa;
    const int* c5 = img_centre_handle.colour;
    set_colour(c5[0], c5[1], c5[2], c5[3]);
    const float icx0 = hx.img_centre_x * W, icy0 = hx.img_centre_y * H;
    draw_box(icx0, icy0, hx.img_scale * W, hx.img_scale * H, hx.image_rot, true, 10);
    const float b = (float)(hx.image_rot * kRadPerDeg);
    // The first grab point sits half the box width from the image centre, along the image
    // rotation.
    hx.point_x[0] = icx0 + hx.img_scale * W / 2 * std::cos(b);
    hx.point_y[0] = icy0 + hx.img_scale * W / 2 * q * std::sin(b);
    draw_handle(hx.point_x[0], hx.point_y[0], hx.active_handle == 1);
    const int* c7 = array_rot_handle.colour;
    set_colour(c7[0], c7[1], c7[2], c7[3]);
    // The same centre as in process_frame: half the width times the radius control is R. With W
    // 1920, radius 0.5 and offset 0 it is 960 - 240 = 720.
    const float Lx = W / 2 + W / 2 * hx.hexagon_rad * (hx.array_off_x - 0.5f);
    const float Ly = H / 2 + W / 2 * hx.hexagon_rad * (hx.array_off_y - 0.5f);
    hx.point_x[1] = Lx;
    hx.point_y[1] = Ly;
    draw_cross(Lx, Ly, false);
    if (W > 0 && H > 0) ray(array_rot_handle, Lx / W, Ly / H, array_rot.value);
    // Set again because the angle handle was drawn in between and may have changed the colour.
    set_colour(c7[0], c7[1], c7[2], c7[3]);
    const float Rp = hx.hexagon_rad * W / 2;
    float corner[6][2];
    for (int k = 0; k < 6; ++k) {
      const float phi = (float)((30.0 + 60.0 * k + hx.array_rot) * kRadPerDeg);
      corner[k][0] = Lx + Rp * std::cos(phi);
      corner[k][1] = Ly + pa * Rp * std::sin(phi);
    }
    for (int k = 0; k < 6; ++k) draw_line(corner[k][0], corner[k][1], corner[(k + 1) % 6][0], corner[(k + 1) % 6][1]);
    // Neighbours: shifted by the three corner differences both ways; each
    // skips the edge it shares with the centre and one edge it shares with
    // a neighbour, so that every edge is drawn once.
    const int pairs[3][2] = {{0, 2}, {2, 4}, {4, 0}};
    // The difference of two corners that lie two apart is the step to a neighbouring centre.
    // Unrotated, corner 0 at 30 degrees minus corner 2 at 150 points straight along x.
    for (const auto& pr : pairs)
      for (int sign = -1; sign <= 1; sign += 2) {
        const float sx = (corner[pr[0]][0] - corner[pr[1]][0]) * (float)sign;
        const float sy = (corner[pr[0]][1] - corner[pr[1]][1]) * (float)sign;
        int facing = 0;
        float best = 1e30f;
        // Finds the edge shared with the centre hexagon: the shifted edge whose midpoint lies
        // nearest to the centre.
        for (int k = 0; k < 6; ++k) {
          const float mx = (corner[k][0] + corner[(k + 1) % 6][0]) / 2 + sx - Lx;
          const float my = (corner[k][1] + corner[(k + 1) % 6][1]) / 2 + sy - Ly;
          if (mx * mx + my * my < best) {
            best = mx * mx + my * my;
            facing = k;
          }
        }
        for (int k = facing + 2; k <= facing + 5; ++k) {
          const float* a = corner[k % 6];
          const float* e = corner[(k + 1) % 6];
          draw_dashed_line(a[0] + sx, a[1] + sy, e[0] + sx, e[1] + sy, 10);
        }
      }
    // The third grab point is a corner, so its distance from the centre is the radius.
    // active_handle is the index of the point plus 1.
    hx.point_x[2] = corner[0][0];
    hx.point_y[2] = corner[0][1];
    draw_handle(hx.point_x[1], hx.point_y[1], hx.active_handle == 2);
    draw_handle(hx.point_x[2], hx.point_y[2], hx.active_handle == 3);
  }
  overlay_draw_hook();
}

void Kal::mouse(int action, float x, float y) {
  OverlayControlQ7* order[8] = {&vignette_go_handle, &vignette_end_handle, &img_centre_handle, &camera_org_handle,
                                &image_rot_handle,   &camera_rot_handle,   &array_rot_handle,  &hexagon_handle};
  // Hidden handles get no events, so they cannot be grabbed.
  for (OverlayControlQ7* hnd : order)
    if (hnd->shown) hnd->mouse(action, x, y);
}

void KalOverlayQ7::mouse(int action, float x, float y) {
  // The frame size comes from the owner, so nothing can be done before attach has set it.
  if (!owner) return;
  const float W = (float)owner->width, H = (float)owner->height;
  if (action == MOUSE_PRESS) {
    // Resizing uses the values from the press. The drawn centre depends on the radius, so with
    // live values it would move during the drag and distort the result.
    press_off_x = array_off_x;
    press_off_y = array_off_y;
    press_hexagon_rad = hexagon_rad;
    // A release without a drag writes the values as they are.
    new_img_scale = img_scale;
    new_off_x = array_off_x;
    new_off_y = array_off_y;
    new_hexagon_rad = hexagon_rad;
  }
  run_mouse(action, x, y, part_in_reach(owner, x, y, point_x, point_y, 3, action == MOUSE_PRESS), [&] {
    if (!(W > 0)) return;
    if (active_handle == 1) {
      const float ddx = img_centre_x * W - x, ddy = (img_centre_y * H - y) / (aspect > 0 ? aspect : 1);
      // Reverses the placing of the first grab point: with W 1000, a distance of 250 gives a scale
      // of 0.5.
      new_img_scale = 2 * std::sqrt(ddx * ddx + ddy * ddy) / W;
    } else if (active_handle == 2) {
      // Solves the centre formula in Kal::draw for the offset. With W 1920 and radius 0.5, x 720
      // gives -240 / 480 + 0.5 = 0.
      new_off_x = (x - W / 2) / (hexagon_rad * W / 2) + 0.5f;
      new_off_y = (y - H / 2) / (hexagon_rad * W / 2) + 0.5f;
      press_off_x = new_off_x;
      press_off_y = new_off_y;
    } else {
      const float Lx = W / 2 + W / 2 * press_hexagon_rad * (press_off_x - 0.5f);
      const float Ly = H / 2 + W / 2 * press_hexagon_rad * (press_off_y - 0.5f);
      // The distance to the centre as a share of half the width: 480 pixels at W 1920 give 0.5.
      new_hexagon_rad = 2 * std::sqrt((Lx - x) * (Lx - x) + (Ly - y) * (Ly - y)) / W;
    }
  });
}

// Carries the values worked out in mouse over to the controls. A press only takes the grab, drags
// write, and the release writes once more and then reports the value.
void KalOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS) {
    set_grabbed();
    return;
  }
  if ((action != MOUSE_DRAG && action != MOUSE_RELEASE) || active_handle == 0) return;
  const bool tell = action == MOUSE_RELEASE;
  if (active_handle == 1 && img_scale_w) {
    write_handle_value(img_scale_w, img_scale_w->host_control, new_img_scale);
    if (tell) report_handle_value(img_scale_w, img_scale_w->host_control);
  } else if (active_handle == 2 && array_off_w) {
    // The offset is one position with two host controls, so both axes are written before either is
    // reported.
    write_handle_value(array_off_w, array_off_w->host_control, new_off_x);
    write_handle_value(array_off_w, array_off_w->host_control2, new_off_y);
    if (tell) {
      report_handle_value(array_off_w, array_off_w->host_control);
      report_handle_value(array_off_w, array_off_w->host_control2);
    }
  } else if (active_handle == 3 && hexagon_rad_w) {
    write_handle_value(hexagon_rad_w, hexagon_rad_w->host_control, new_hexagon_rad);
    if (tell) report_handle_value(hexagon_rad_w, hexagon_rad_w->host_control);
  }
}

// ---------------------------------------------------------------- node

static std::vector<ControlSpec> kal_controls() {
  // The ranges match the limits process_frame applies, so change both together. The order of the
  // FillType names must match the fill modes 0 to 2 that go to the sampler.
  return {
      numeric<&KalInfo::hexagon_rad>("HexagonRad", 0.5, 0.01, 5, 0.005, 0, 0),
      numeric<&KalInfo::img_scale>("ImgScale", 1, 0.01, 100, 0.01, 0, 1),
      numeric<&KalInfo::distortion>("Distortion", 0, -10, 10, 0.01, 0, 7),
      option<&KalInfo::fill_type>("FillType: %s", "EdgeDup,Black,Wrap", 0, 0, 8),
      numeric<&KalInfo::lattice_ext>("LatticeExt", 1, 0.1, 10, 0.01, 0, 9),
      numeric<&KalInfo::array_rot>("ArrayRot", 0, -360, 360, 1, 0, 2),
      numeric<&KalInfo::image_rot>("ImageRot", 0, -360, 360, 0.5, 0, 3),
      numeric<&KalInfo::camera_rot>("CameraRot", 0, -360, 360, 0.5, 0, 4),
      numeric<&KalInfo::max_desat>("MaxDesat", 0, 0, 1, 0.01, 1, 7),
      numeric<&KalInfo::desat_width>("DesatWidth", 10, 1, 100, 0.01, 1, 8),
      checkbox<&KalInfo::vignette>("Vignette", false, 2, 7).on_change(run_rule<&Kal::update_vignette_enables>),
      numeric<&KalInfo::vignette_go>("VignetteGo", 0.2, 0.001, 10, 0.01, 2, 8),
      numeric<&KalInfo::vignette_end>("VignetteEnd", 0.7, 0, 10, 0.01, 2, 9),
      position<&KalInfo::array_off>("ArrayOff_X", "ArrayOff_Y", 0, 0, -10, 10, 0.001, 2, 0),
      position<&KalInfo::img_centre>("ImgCentre_X", "ImgCentre_Y", 0.4, 0.4, -10, 10, 0.001, 1, 0),
      position<&KalInfo::camera_org>("CameraOrg_X", "CameraOrg_Y", 0.5, 0.5, -10, 10, 0.001, 1, 2),
      label("Kal", 4, 0),
      label("Look", 4, 7),
  };
}

static void kal_bind(NodeQ7*, PluginQ7* effect) {
  Kal* e = static_cast<Kal*>(effect);
  e->vignette_go_handle.bind(e, &e->handle_grabbed, &e->vignette_go, &e->vignette_go);
  // Handles that belong together share a colour: the vignette rings, the camera pair and the image
  // pair.
  set_handle_colour(e->vignette_go_handle, 0, 0xffff, 0xffff);
  e->vignette_end_handle.bind(e, &e->handle_grabbed, &e->vignette_end, &e->vignette_end);
  set_handle_colour(e->vignette_end_handle, 0, 0xffff, 0xffff);
  e->camera_org_handle.bind(e, &e->handle_grabbed, &e->camera_org);
  set_handle_colour(e->camera_org_handle, 0xa0a0, 0x2020, 0xf0f0);
  e->camera_rot_handle.bind(e, &e->handle_grabbed, &e->camera_rot);
  set_handle_colour(e->camera_rot_handle, 0xa0a0, 0x2020, 0xf0f0);
  e->img_centre_handle.bind(e, &e->handle_grabbed, &e->img_centre);
  set_handle_colour(e->img_centre_handle, 0, 0xffff, 0);
  e->image_rot_handle.bind(e, &e->handle_grabbed, &e->image_rot);
  set_handle_colour(e->image_rot_handle, 0, 0xffff, 0);
  e->array_rot_handle.bind(e, &e->handle_grabbed, &e->array_rot);
  set_handle_colour(e->array_rot_handle, 0xffff, 0xffff, 0);
  KalOverlayQ7& hx = e->hexagon_handle;
  // This handle drives three controls, so they are wired one by one; apply skips any that is null.
  hx.attach(e, &e->handle_grabbed);
  hx.img_scale_w = &e->img_scale;
  hx.hexagon_rad_w = &e->hexagon_rad;
  hx.array_off_w = &e->array_off;
  set_handle_colour(hx, 0xa0a0, 0x2020, 0xf0f0);
}

ZEPHRONS_EFFECT(Kal, KalInfo, "940A2D7F-B1CC-4bf7-B35A-2008673F6758", 1, kal_controls, kal_bind)
