/*
 * Clips, moves and fills polygons held as arrays of x, y points. Clipping cuts against one half
 * plane at a time; the box form passes the points between two buffers and skips sides that need no
 * cut. Filling walks two chains of edges down from the topmost vertex of a convex outline and
 * hands each row's span to a callback. For a ScanPolygon that callback leads to fill_span, which
 * rounds the span to pixels, limits it to the window and plots it.
 */
#include "poly_render.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "framework/saturating.h"

// Keeps the points with sign * coordinate <= bound: sign -1 and bound -10 keep x >= 10. src and
// dst must not overlap, since output can run ahead of input. A convex polygon gains at most one
// point, and points beyond capacity are dropped.
int clip_points_half_plane(const float (*src)[2], int n, float (*dst)[2], int capacity, int axis, float sign,
                           float bound) {
  int count = 0;
  if (n < 1) return 0;
  const float* prev = src[n - 1];
  float d_prev = sign * prev[axis] - bound;
  for (int k = 0; k < n; ++k) {
    const float* cur = src[k];
    const float d = sign * cur[axis] - bound;
    // The two ends lie on different sides, so the divisor cannot be zero: d_prev = -2 and d = 6
    // give t = 0.25.
    if ((d_prev <= 0) != (d <= 0) && count < capacity) {
      const float t = d_prev / (d_prev - d);
      dst[count][0] = prev[0] + (cur[0] - prev[0]) * t;
      dst[count][1] = prev[1] + (cur[1] - prev[1]) * t;
      ++count;
    }
    if (d <= 0 && count < capacity) {
      dst[count][0] = cur[0];
      dst[count][1] = cur[1];
      ++count;
    }
    prev = cur;
    d_prev = d;
  }
  return count;
}

int clip_points_to_box(float (*points)[2], int n, float (*work)[2], int capacity, const ClipBox& box) {
  int left = 0, right = 0, below = 0, above = 0;
  for (int k = 0; k < n; ++k) {
    left += points[k][0] < box.x_min;
    right += points[k][0] > box.x_max;
    below += points[k][1] < box.y_min;
    above += points[k][1] > box.y_max;
  }
  // A result of -1 means untouched and 0 means nothing is left; any other count describes the cut
  // polygon in points.
  if (!left && !right && !below && !above) return -1;
  if (left == n || right == n || below == n || above == n) return 0;
  float(*cur)[2] = points;
  float(*other)[2] = work;
  int count = n;
  const struct {
    int beyond, axis;
    float sign, bound;
  } sides[4] = {{left, 0, -1.0f, -box.x_min},
                {right, 0, 1.0f, box.x_max},
                {below, 1, -1.0f, -box.y_min},
                {above, 1, 1.0f, box.y_max}};
  for (const auto& s : sides) {
    // Cuts only add points between existing ones, so a side that no point was beyond at the start
    // needs no cut later.
    if (!s.beyond) continue;
    count = clip_points_half_plane(cur, count, other, capacity, s.axis, s.sign, s.bound);
    float(*t)[2] = cur;
    cur = other;
    other = t;
    if (count == 0) return 0;
  }
  // The buffers swap with each cut, so after an odd number of cuts the result lies in work.
  if (cur != points) std::memcpy(points, cur, sizeof(float) * 2 * (size_t)count);
  return count;
}

void PolyRender::rotate_polygon(ScanPolygon* p, float angle, float cx, float cy) {
  const float c = std::cos(angle), s = std::sin(angle);
  auto turn = [&](float& x, float& y) {
    const float dx = x - cx, dy = y - cy;
    x = c * dx - s * dy + cx;
    y = s * dx + c * dy + cy;
  };
  for (int k = 0; k < p->count && k < kScanPolygonCapacity; ++k) turn(p->points[k][0], p->points[k][1]);
  if (p->ref_x && p->ref_y) turn(*p->ref_x, *p->ref_y);
}

void PolyRender::translate_polygon(ScanPolygon* p, float dx, float dy) {
  for (int k = 0; k < p->count && k < kScanPolygonCapacity; ++k) {
    p->points[k][0] += dx;
    p->points[k][1] += dy;
  }
  if (p->ref_x) *p->ref_x += dx;
  if (p->ref_y) *p->ref_y += dy;
}

void PolyRender::clip_polygon_half_plane(const ScanPolygon* src, ScanPolygon* dst, int axis, float sign, float bound) {
  // Copies what is declared before points, so a ScanPolygon field placed after that array would
  // not reach dst.
  std::memcpy(dst, src, offsetof(ScanPolygon, points));
  const int n = src->count < kScanPolygonCapacity ? src->count : kScanPolygonCapacity;
  dst->count = clip_points_half_plane(src->points, n, dst->points, kScanPolygonCapacity, axis, sign, bound);
}

int PolyRender::clip_polygon_to_rect(ScanPolygon* p, const ClipBox* box) {
  const int n = p->count < kScanPolygonCapacity ? p->count : kScanPolygonCapacity;
  float work[kScanPolygonCapacity][2];
  const int left = clip_points_to_box(p->points, n, work, kScanPolygonCapacity, *box);
  if (left < 0) return 1;
  p->count = left;
  return left > 0 ? 1 : 0;
}

void PolyRender::fill_span(int y, const float* x_left, const float* x_right, const ScanWindow* window,
                           ScanPolygon* polygon) {
  // A pixel is filled when its centre lies in the span, with the left end excluded and the right
  // included, so polygons sharing an edge do not both claim it: 2.3 to 5.7 fills 2 to 5, and an
  // edge at 2.5 leaves pixel 2 to the polygon on its left.
  int first = saturate_int(std::ceil(*x_left - 0.4999f));
  int last = saturate_int(std::floor(*x_right - 0.5f));
  if (first < window->x_min) first = window->x_min;
  if (last > window->x_max) last = window->x_max;
  if (first > last) return;
  if (y >= polygon->height - 1) y = polygon->height - 1;
  for (int x = first; x <= last; ++x) plot_pixel(x, y, polygon);
}

namespace {

// A row number of any finite coordinate: rows far beyond every frame stop
// at +-2^40, where no window reaches and no sum of rows overflows.
int64_t row_index(float v) {
  constexpr float kFar = 1099511627776.0f;
  return v <= -kFar ? -(int64_t)kFar : v >= kFar ? (int64_t)kFar : (int64_t)v;
}

// Rows of a polygon above the window that are walked one by one; beyond,
// the walk jumps to the window (an edge's x then comes from one product
// instead of a sum per row).
constexpr int64_t kWalkedRows = 4096;

}  // namespace

void scan_convex_spans(const float (*p)[2], int n, const ScanWindow* window, ConvexSpanFn span, void* context) {
  if (n < 3) return;
  // A polygon with a vertex that is no finite number covers nothing.
  for (int k = 0; k < n; ++k)
    if (!std::isfinite(p[k][0]) || !std::isfinite(p[k][1])) return;
  int top = 0;
  float y_top = (float)HUGE_VAL;
  for (int k = 0; k < n; ++k) {
    if (p[k][1] < y_top) {
      y_top = p[k][1];
      top = k;
    }
  }
  int64_t j = row_index(std::ceil(y_top - 0.5f));
  int back = top, fwd = top;
  // Ends before the first row make both loops below load an edge at once. The chains then draw on
  // one shared count of edges, which ends the walk.
  int64_t back_end = j - 1, fwd_end = j - 1;
  float back_x = 0, back_step = 0, fwd_x = 0, fwd_step = 0;
  int remaining = n;
  while (remaining > 0) {
    while (back_end <= j && remaining > 0) {
      --remaining;
      const int next = back == 0 ? n - 1 : back - 1;
      const float x0 = p[back][0], y0 = p[back][1], x1 = p[next][0], y1 = p[next][1];
      float dy = y1 - y0;
      if (std::fabs(dy) < 0.00001f) dy = 1;
      back_step = (x1 - x0) / dy;
      // This is x at the centre of row j: an edge from (10, 2) to (16, 5) has step 2 and gives 11
      // in row 2. Its end row 5 is exclusive, so it serves rows 2 to 4.
      back_x = x0 + ((float)j + 0.5f - y0) * back_step;
      back_end = row_index(std::floor(y1 + 0.5f));
      back = next;
    }
    while (fwd_end <= j && remaining > 0) {
      --remaining;
      const int next = fwd == n - 1 ? 0 : fwd + 1;
      const float x0 = p[fwd][0], y0 = p[fwd][1], x1 = p[next][0], y1 = p[next][1];
      float dy = y1 - y0;
      if (dy == 0) dy = 1;
      fwd_step = (x1 - x0) / dy;
      fwd_x = x0 + ((float)j + 0.5f - y0) * fwd_step;
      fwd_end = row_index(std::floor(y1 + 0.5f));
      fwd = next;
    }
    while (j < back_end && j < fwd_end) {
      // Rows only grow: past the window nothing more is drawn.
      if (j > window->y_max) return;
      if (j < window->y_min - kWalkedRows) {
        // The jump stops at the nearer edge end, because past it another slope applies.
        const int64_t to = std::min<int64_t>(std::min(back_end, fwd_end), window->y_min);
        back_x += back_step * (float)(to - j);
        fwd_x += fwd_step * (float)(to - j);
        j = to;
        continue;
      }
      if (j >= window->y_min) {
        // Which chain is on the left depends on the vertex order, so the smaller x is passed
        // first.
        if (back_x <= fwd_x)
          span(context, (int)j, &back_x, &fwd_x);
        else
          span(context, (int)j, &fwd_x, &back_x);
      }
      back_x += back_step;
      fwd_x += fwd_step;
      ++j;
    }
  }
}

void PolyRender::scan_convex_polygon(const ScanPolygon* polygon, const ScanWindow* window) {
  const int n = polygon->count;
  if (n < 3 || n > kScanPolygonMax) return;
  struct Target {
    PolyRender* render;
    const ScanWindow* window;
    ScanPolygon* polygon;
  } target = {this, window, const_cast<ScanPolygon*>(polygon)};
  // The target can live on the stack because every span is delivered before this call returns.
  scan_convex_spans(
      polygon->points, n, window,
      [](void* c, int row, const float* x_left, const float* x_right) {
        Target* t = static_cast<Target*>(c);
        t->render->fill_span(row, x_left, x_right, t->window, t->polygon);
      },
      &target);
}
