// The lens's shadow and burn spot, projected from the light onto the
// background before the lens itself is drawn.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "Rover.h"
#include "common/value_limits.h"

// Casts rays from the light through the four corners of the square around the lens, which lies at
// z = 0, to a background plane lens_h behind it, then fits a homography to the pairs. With LZ 100
// and lens_h 50, a corner 20 pixels from the light lands 30 pixels from it.
bool Rover::fit_shadow_map() {
  const double L[3] = {LX, LY, LZ};
  double n[3] = {0, 0, -(double)LZ};
  if (std::fabs(LZ) > 1e-10) n[2] = -(double)LZ / std::fabs((double)LZ);
  const double Lh = lens_h;
  const double lens[4][2] = {{cx - R, cy - R}, {cx + R, cy - R}, {cx + R, cy + R}, {cx - R, cy + R}};
  double background[4][2];
  for (int k = 0; k < 4; ++k) {
    double v[3] = {lens[k][0] - L[0], lens[k][1] - L[1], -L[2]};
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len > 1e-10)
      for (double& c : v) c /= len;
    const double q = n[0] * v[0] + n[1] * v[1] + n[2] * v[2];
    // A light in the plane of the lens sends its rays along that plane, so they never meet the
    // background and no mapping exists.
    if (std::fabs(q) < 1e-10) return false;
    const double t = (Lh - (n[0] * L[0] + n[1] * L[1] + n[2] * L[2])) / q;
    background[k][0] = L[0] + t * v[0];
    background[k][1] = L[1] + t * v[1];
  }
  // From a background pixel to the lens point that shades it.
  double* fit = solve_homography(background, lens, 4);
  // shadow_map owns this array, so the previous one is released before being replaced. A failed
  // solve leaves null here and returns false, which makes cast_shadow() stop before the map is
  // used.
  std::free(shadow_map.coefficients);
  shadow_map.coefficients = fit;
  return fit != nullptr;
}

// Draws the lens centred in a frame-sized map: r holds the shade, with 32767 for none, and g the
// light spot. The outline is scaled by map_scale, so cast_shadow() must set that first.
void Rover::draw_lens_map_rows(int first, int last) {
  const float ro = Ro * map_scale, d = ro * (1 - ratio);
  const bool lit = Lb * 32767 > 0.001f;
  float L[3] = {0, 0, 0};
  if (lit) {
    L[0] = LX - cx;
    L[1] = LY - cy;
    L[2] = (float)W + LZ;
    const float len = std::sqrt(L[0] * L[0] + L[1] * L[1] + L[2] * L[2]);
    if (len > 1e-10f)
      for (float& v : L) v /= len;
  }
  // The border is neutral, full shade factor and no light, whatever the lens would draw there.
  const RgbaPixel border = {32767, 0, 0, 0};
  const float mx = (float)W / 2, my = (float)H / 2;
  for (int e = first; e <= last; ++e) {
    if (check_abort()) return;
    RgbaPixel* row = lens_map->row(e);
    if (e == 0 || e == H - 1) {
      std::fill(row, row + W, border);
      continue;
    }
    row[0] = row[W - 1] = border;
    for (int n = 1; n < W - 1; ++n) {
      const float dx = (float)n - mx, dy = (float)e - my;
      const float dist = std::sqrt((sx * dx) * (sx * dx) + (sy * dy) * (sy * dy));
      float ux = dx, uy = dy, rr = ro, rim = shape_v == kCircle ? 1.5f : 2 * (2 - shade);
      if (dist > 1e-10f) {
        ux = dx / dist;
        uy = dy / dist;
        shape_radius(ux, uy, ro, d, &rr, &rim);
      }
      RgbaPixel& p = row[n];
      p.r = 32767;
      if (shade > 0.01f && dist < rr + rim + 1) p.r = limit_sample(edge_shade_factor(dist, rr, rim) * 32767);
      p.g = 0;
      if (lit && dist < rr) {
        // Treats the lens as a half sphere of radius rr: F is the squared height of its surface
        // here, and s the cosine between the surface normal and the light direction. At the centre
        // s is simply L[2]. A larger gloss_v narrows the spot.
        const float X = sx * dx, Y = sy * dy, F = rr * rr - X * X - Y * Y;
        if (F > 0) {
          const float s = (std::sqrt(F) * L[2] + Y * L[1] + X * L[0]) / rr;
          // In 15-bit units already, scaled once more: a nearly uniform
          // spot with a steep edge.
          if (s > 0) p.g = limit_sample(std::pow(s, gloss_v) * (Lb * 32767) * 32767);
        }
      }
      p.b = p.a = 0;
    }
  }
}

void Rover::project_shadow_rows(int first, int last) {
  RgbaImage* out = output.image;
  // k turns a mapped width into half a sampling width. Softness 1 samples just the pixel's own
  // footprint; softness 2 doubles its width and height and so blurs the shadow.
  const float k = softness * map_scale * 0.5f;
  const float mx = (float)W / 2, my = (float)H / 2;
  for (int e = first; e <= last; ++e) {
    if (check_abort()) return;
    RgbaPixel* row = out->row(e);
    for (int n = 0; n < W; ++n) {
      const double corners[4][2] = {{(double)n, (double)e}, {n + 1.0, (double)e}, {n + 1.0, e + 1.0}, {(double)n, e + 1.0}};
      double mapped[4][2];
      shadow_map.map_points(corners, mapped, 4);
      float x0 = (float)mapped[0][0], x1 = x0, y0 = (float)mapped[0][1], y1 = y0;
      for (int i = 1; i < 4; ++i) {
        x0 = std::min(x0, (float)mapped[i][0]);
        x1 = std::max(x1, (float)mapped[i][0]);
        y0 = std::min(y0, (float)mapped[i][1]);
        y1 = std::max(y1, (float)mapped[i][1]);
      }
      // Moves the lens centre (cx, cy) to the middle of the map, where draw_lens_map_rows() put
      // it, and applies the same map_scale.
      const float bx = ((x0 + x1) / 2 - cx) * map_scale + mx, by = ((y0 + y1) / 2 - cy) * map_scale + my;
      const float hx = (x1 - x0) * k, hy = (y1 - y0) * k;
      sample_pyramid_area(&row[n], pyramid, bx - hx, by - hy, bx + hx, by + hy, 0);
    }
  }
}

void Rover::composite_shadow_rows(int first, int last) {
  const RgbaImage* src = input[0].image;
  const RgbaImage* map = output.image;  // the projected map
  for (int e = first; e <= last; ++e) {
    if (check_abort()) return;
    const RgbaPixel* s = src->row(e);
    const RgbaPixel* m = map->row(e);
    RgbaPixel* o = shaded_source->row(e);
    for (int n = 0; n < W; ++n) {
      // Depth sets how much of the shade is used: a map value of 0 at depth 0.5 gives 16383, about
      // half, so a sample of 20000 falls to 9999. The burn is added on top and the sum limited to
      // 32767; alpha is copied unchanged.
      const int64_t gs = (int64_t)(((float)m[n].r - 32767) * depth + 32767);
      const int64_t gb = (int64_t)((float)m[n].g * burn);
      auto lit = [&](int v) {
        const int64_t r = (((int64_t)v * gb) >> 15) + (((int64_t)v * gs) >> 15);
        return (uint16_t)(r < 0 ? 0 : (r > 32767 ? 32767 : r));
      };
      o[n].r = lit(s[n].r);
      o[n].g = lit(s[n].g);
      o[n].b = lit(s[n].b);
      o[n].a = s[n].a;
    }
  }
}

bool Rover::cast_shadow() {
  if (!fit_shadow_map()) return false;
  // Shrinks a large lens until its radius fits within 0.45 of the frame height: with H 1000, sx 1
  // and Ro 900 the scale is 0.5 and the radius 450. The negated test below keeps smaller lenses at
  // full size and also turns an infinite or NaN scale into 1.
  map_scale = (1 / sx) * (float)H * 0.45f / Ro;
  if (!(map_scale < 1)) map_scale = 1;
  run_rows(this, &Rover::draw_lens_map_rows, H);
  PyramidSampler sampler;
  const bool built = sampler.build(lens_map);
  if (built) {
    pyramid = sampler.pyramid();
    run_rows(this, &Rover::project_shadow_rows, H);
    // The pyramid belongs to the local sampler, so the member must not outlive this call.
    pyramid = nullptr;
  }
  std::free(shadow_map.coefficients);
  shadow_map.coefficients = nullptr;
  if (!built) {
    msgwarn("Rover: not enough memory for the shadow; the lens is drawn without it.");
    return false;
  }
  run_rows(this, &Rover::composite_shadow_rows, H);
  return true;
}
