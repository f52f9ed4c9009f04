/*
 * Turns a line into a weighted pixel kernel by drawing it as a rectangle one pixel wide and
 * cutting that rectangle against each pixel cell it may touch. line_rect fixes the corners and
 * cell bounds for both public entry points, so the size estimate and the kernel describe the same
 * shape. For each cell the kernel builder rejects by vertex counts, then clips, then takes the
 * remaining area as the weight; the weights are normalised once at the end.
 */
#include "line_kernel.h"

#include "framework/saturating.h"

#include <cmath>

namespace {

// About 2e-12 off pi/180, so 90 degrees gives a cosine near -2e-10, not zero; other digits could
// shift the weights.
constexpr double kRadPerDeg = 0.017453292522222223;

// Count followed by up to nine points.
struct LinePolygon {
  int n = 0;
  // Four corners plus at most one more per side cut makes eight, so nine slots suffice.
  float x[9], y[9];
};

struct Cell {
  float left, right, top, bottom;
};

// The line as a rectangle, corners P0..P3.
struct LineRect {
  LinePolygon poly;
  int x0, x1, y0, y1;  // cell bounds
  float c, s;
};

LineRect line_rect(float f, float angle, int extent, bool centred) {
  // A length or angle that is no finite number draws the shortest line.
  if (!std::isfinite(f) || !std::isfinite(angle)) f = angle = 0;
  if (std::fabs(f) < 0.0001f) f = f < 0 ? -0.0001f : 0.0001f;
  // A negative length mirrors the angle instead of turning it by 180 degrees: -0.5 at 30 equals
  // 0.5 at -30.
  if (f < 0) {
    f = -f;
    angle = -angle;
  }
  if (f > 1) f = 1;
  const float len = extent * f;
  const double t = angle * kRadPerDeg;
  LineRect r;
  r.c = (float)std::cos(t);
  r.s = (float)std::sin(t);
  const float c = r.c, s = r.s;
  float ox = 0, oy = 0;
  if (centred) {
    ox = -0.5f * len * c;
    oy = -0.5f * len * s;
  }
  LinePolygon& p = r.poly;
  p.n = 4;
  // Corners run around the perimeter, as clipping and area need. Length 5 at angle 0, uncentred,
  // gives (0, -0.5), (5, -0.5), (5, 0.5), (0, 0.5).
  p.x[0] = ox + 0.5f * s;
  p.y[0] = oy - 0.5f * c;
  p.x[1] = ox + len * c + 0.5f * s;
  p.y[1] = oy + len * s - 0.5f * c;
  p.x[2] = ox + len * c - 0.5f * s;
  p.y[2] = oy + len * s + 0.5f * c;
  p.x[3] = ox - 0.5f * s;
  p.y[3] = oy + 0.5f * c;
  float minx = p.x[0], maxx = p.x[0], miny = p.y[0], maxy = p.y[0];
  for (int i = 1; i < 4; ++i) {
    minx = std::fmin(minx, p.x[i]);
    maxx = std::fmax(maxx, p.x[i]);
    miny = std::fmin(miny, p.y[i]);
    maxy = std::fmax(maxy, p.y[i]);
  }
  // Cell i spans i - 0.5 to i + 0.5, so rounding outward takes in every cell touched and perhaps
  // some empty ones.
  r.x0 = saturate_int(std::floor(minx));
  r.x1 = saturate_int(std::ceil(maxx));
  r.y0 = saturate_int(std::floor(miny));
  r.y1 = saturate_int(std::ceil(maxy));
  return r;
}

// Vertices beyond each side: left, right, top, bottom.
void count_beyond(const LinePolygon& p, const Cell& cell, int out[4]) {
  out[0] = out[1] = out[2] = out[3] = 0;
  for (int i = 0; i < p.n; ++i) {
    if (p.x[i] < cell.left) ++out[0];
    if (p.x[i] > cell.right) ++out[1];
    if (p.y[i] < cell.top) ++out[2];
    if (p.y[i] > cell.bottom) ++out[3];
  }
}

// Keeps the part where coordinate * sign - bound <= 0 (axis 0 x, 1 y).
void clip_half(const LinePolygon& in, LinePolygon* out, int axis, float sign, float bound) {
  out->n = 0;
  if (in.n == 0) return;
  const float* coord = axis == 0 ? in.x : in.y;
  int prev = in.n - 1;
  float vp = coord[prev] * sign - bound;
  for (int i = 0; i < in.n; ++i) {
    const float vc = coord[i] * sign - bound;
    const bool prev_in = vp <= 0, cur_in = vc <= 0;
    if (prev_in != cur_in && out->n < 9) {
      // The two ends lie on opposite sides of the bound, so the divisor cannot be zero; vp = -1
      // and vc = 3 put the crossing at 0.25.
      const float t = vp / (vp - vc);
      out->x[out->n] = in.x[prev] + t * (in.x[i] - in.x[prev]);
      out->y[out->n] = in.y[prev] + t * (in.y[i] - in.y[prev]);
      ++out->n;
    }
    if (cur_in && out->n < 9) {
      out->x[out->n] = in.x[i];
      out->y[out->n] = in.y[i];
      ++out->n;
    }
    prev = i;
    vp = vc;
  }
}

// Sutherland-Hodgman against the cell; false when nothing is left.
bool clip_to_cell(LinePolygon* p, const Cell& cell) {
  int beyond[4];
  count_beyond(*p, cell, beyond);
  if (!beyond[0] && !beyond[1] && !beyond[2] && !beyond[3]) return true;
  for (int k = 0; k < 4; ++k) {
    if (beyond[k] == p->n) {
      p->n = 0;
      return false;
    }
  }
  LinePolygon scratch;
  LinePolygon* a = p;
  LinePolygon* b = &scratch;
  const int axis[4] = {0, 0, 1, 1};
  const float sign[4] = {-1, 1, -1, 1};
  const float bound[4] = {-cell.left, cell.right, -cell.top, cell.bottom};
  for (int k = 0; k < 4; ++k) {
    // A side with no vertex beyond it at the start needs no cut, as clipping never pushes the
    // shape outwards.
    if (!beyond[k]) continue;
    clip_half(*a, b, axis[k], sign[k], bound[k]);
    LinePolygon* t = a;
    a = b;
    b = t;
    if (a->n == 0) {
      p->n = 0;
      return false;
    }
  }
  // An odd number of cuts leaves the result in scratch.
  if (a != p) *p = *a;
  return true;
}

float polygon_area(const LinePolygon& p) {
  float sum = 0;
  int prev = p.n - 1;
  for (int i = 0; i < p.n; ++i) {
    sum += (p.y[i] + p.y[prev]) * (p.x[prev] - p.x[i]);
    prev = i;
  }
  return std::fabs(sum) * 0.5f;
}

}  // namespace

int line_kernel_room(float f, float angle, int extent, bool centred) {
  const LineRect r = line_rect(f, angle, extent, centred);
  const double bw = (double)r.x1 - r.x0 + 1, bh = (double)r.y1 - r.y0 + 1;
  double room = bw * bh;
  // In one column of cells the strip spans |tan| + 1 / |cos| rows, so it
  // meets at most that, rounded down, plus two cells; one more for rounding.
  const double ac = std::fabs(r.c), as = std::fabs(r.s);
  // At 45 degrees and length 100, uncentred, the box is 74 by 74 cells, but this bound allows 5
  // per column, so 370 instead of 5476.
  if (ac > 1e-6) room = std::fmin(room, bw * (std::floor(as / ac + 1 / ac) + 3));
  if (as > 1e-6) room = std::fmin(room, bh * (std::floor(ac / as + 1 / as) + 3));
  if (room < 1) room = 1;
  if (room > 1 << 30) room = 1 << 30;
  return (int)room;
}

int make_line_kernel(float f, float angle, int extent, bool centred, int* tap_count, KernelTap* taps, int room) {
  const LineRect r = line_rect(f, angle, extent, centred);
  int count = 0;
  float total = 0;
  for (int y = r.y0; y <= r.y1; ++y) {
    for (int x = r.x0; x <= r.x1; ++x) {
      const Cell cell = {x - 0.5f, x + 0.5f, y - 0.5f, y + 0.5f};
      int beyond[4];
      count_beyond(r.poly, cell, beyond);
      if (beyond[0] == 4 || beyond[1] == 4 || beyond[2] == 4 || beyond[3] == 4) continue;
      LinePolygon p = r.poly;
      if (!clip_to_cell(&p, cell)) continue;
      const float area = polygon_area(p);
      // Taps past room are dropped and left out of total, so a shortened kernel still sums to 1.
      if (area > 0.001f && count < room) {
        taps[count].dx = (int16_t)x;
        taps[count].dy = (int16_t)y;
        taps[count].weight = area;
        ++count;
        total += area;
      }
    }
  }
  if (total > 0.00001f) {
    const float k = 1 / total;
    for (int i = 0; i < count; ++i) taps[i].weight *= k;
  }
  if (count == 0 && room > 0) {
    // Too thin to cover any cell measurably: pass the pixel through.
    taps[0].dx = taps[0].dy = 0;
    taps[0].weight = 1;
    count = 1;
  }
  *tap_count = count;
  return 0;
}

// atan only returns -90 to 90, so the half turn is put back from the input: 135 with r = 2 gives
// -63.4, then 116.6.
float aspect_corrected_angle(float a, float r) {
  double t = std::atan(std::tan(a * kRadPerDeg) * r) * 57.29577950560105;
  if (a >= 0 && a < 90) return (float)t;
  if (a >= 90 && a < 270) return (float)(t + 180);
  return (float)(t + 360);
}
