/*
 * Draws filled and stroked convex polygons with area-based antialiasing. fill_polygon walks the
 * rows, sorts each row's pixels into edge and interior ones and hands them to write_pixel, which
 * asks shade_pixel for the colour and then blends into the target or adds to the canvas layer.
 * stroke_polygon breaks an outline into quads and triangles and fills those. Layer drawing has to
 * sit between begin_poly_layer and end_poly_layer, since the latter composites the layer within
 * the dirty bounds that fill_polygon collected.
 */
#include "exact_poly.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "poly_render.h"

namespace {

// Longest mitre, as a multiple of the stroke width; sharper joints (down to
// a full reversal, where the mitre is infinite) are bevelled.
constexpr float kMitreLimit = 10.0f;

inline int to15(float c) { return (int)(c * 32767.0f); }

inline unsigned short clamp15(double v) { return (unsigned short)(v < 0 ? 0 : v > 32767 ? 32767 : v); }

// Two ends of the stroke's cross-section at a vertex: for a path direction (dx, dy), plus lies on
// the (-dy, dx) side and minus opposite.
struct Corner {
  float plus[2], minus[2];
};

}  // namespace

// ---------------------------------------------------------------- canvas

PolyCanvas* ExactPoly::create_poly_canvas(RgbaImage* target, int width, int height, int draw) {
  // malloc runs no initialisers, so a field added to PolyCanvas must also be set here.
  PolyCanvas* c = static_cast<PolyCanvas*>(std::malloc(sizeof(PolyCanvas)));
  if (!c) return nullptr;
  c->target = target;
  c->width = width;
  c->height = height;
  c->draw = draw;
  c->clip[0] = 0;
  c->clip[1] = 0;
  c->clip[2] = width - 1;
  c->clip[3] = height - 1;
  c->red = c->green = c->blue = c->alpha = 1.0f;
  c->stroke_width = 1.0f;
  c->join_mode = POLY_JOIN_MITRE;
  c->layer_active = 0;
  c->layer = nullptr;
  c->dirty[0] = c->dirty[1] = c->dirty[2] = c->dirty[3] = 0;
  return c;
}

void ExactPoly::free_poly_canvas(PolyCanvas* c) {
  if (!c) return;
  delete c->layer;
  std::free(c);
}

// Overwrites target pixels directly, alpha included; the clip window and an active layer have no
// influence.
void ExactPoly::clear_poly_canvas(PolyCanvas* c) {
  if (!c || !c->draw || !c->target || !c->target->valid()) return;
  const RgbaPixel v = {(uint16_t)to15(c->red), (uint16_t)to15(c->green), (uint16_t)to15(c->blue),
                       (uint16_t)to15(c->alpha)};
  const int w = std::min(c->width, c->target->width), h = std::min(c->height, c->target->height);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) c->target->at(x, y) = v;
}

PolyCanvas* ExactPoly::set_poly_colour(PolyCanvas* c, float r, float g, float b, float a) {
  if (!c) return nullptr;
  auto clamp = [](float v) { return v < 0 ? 0.0f : v > 1 ? 1.0f : v; };
  c->red = clamp(r);
  c->green = clamp(g);
  c->blue = clamp(b);
  c->alpha = clamp(a);
  return c;
}

PolyCanvas* ExactPoly::set_stroke_width(PolyCanvas* c, float w) {
  if (!c) return nullptr;
  c->stroke_width = w < 0.01f ? 0.01f : w;
  return c;
}

PolyCanvas* ExactPoly::set_poly_clip(PolyCanvas* c, const int window[4]) {
  if (!c) return nullptr;
  for (int i = 0; i < 4; ++i) c->clip[i] = window[i];
  return c;
}

void ExactPoly::begin_poly_layer(PolyCanvas* c) {
  if (!c) return;
  delete c->layer;
  c->layer = nullptr;
  if (c->draw) {
    RgbaImage* layer = new_rgba_image(c->width, c->height);
    if (layer) {
      layer->fill(0, 0, 0, 0);
      c->layer = layer;
    } else {
      delete layer;
    }
  }
  // Inverted bounds mark an empty layer: the loops in end_poly_layer then start past their end.
  c->dirty[0] = c->width + 1;
  c->dirty[1] = c->height + 1;
  c->dirty[2] = -1;
  c->dirty[3] = -1;
  c->layer_active = 1;
}

void ExactPoly::end_poly_layer(PolyCanvas* c) {
  if (!c || !c->layer_active || !c->layer) return;
  RgbaImage* t = c->target;
  if (c->draw && t && t->valid()) {
    // The bounds hold truncated vertex coordinates, so they are widened by a pixel but kept on the
    // canvas: at width 100, 10..20 becomes 9..21 and 0..99 stays as it is.
    const int x0 = std::max(c->dirty[0], 1) - 1, x1 = std::min(c->dirty[2], c->width - 2) + 1;
    const int y0 = std::max(c->dirty[1], 1) - 1, y1 = std::min(c->dirty[3], c->height - 2) + 1;
    for (int y = y0; y <= y1 && y < t->height; ++y) {
      for (int x = x0; x <= x1 && x < t->width; ++x) {
        const RgbaPixel& l = c->layer->at(x, y);
        const int m = (int)((float)l.a * c->alpha);
        if (m == 0) continue;
        // The layer holds at most 32767 and set_poly_colour limits alpha to 0..1, so m and A are
        // non-negative weights adding up to 32767. With target values in the same range the
        // products below fit an int.
        const int A = 32767 - m;
        RgbaPixel& d = t->at(x, y);
        d.r = (uint16_t)((d.r * A + m * l.r) >> 15);
        d.g = (uint16_t)((d.g * A + m * l.g) >> 15);
        d.b = (uint16_t)((d.b * A + m * l.b) >> 15);
        // Alpha composites "over": an opaque target stays opaque.
        d.a = (uint16_t)(d.a + ((32767 - d.a) * m + 16383) / 32767);
      }
    }
  }
  delete c->layer;
  c->layer = nullptr;
  c->layer_active = 0;
}

// ---------------------------------------------------------------- polygons

float ExactPoly::polygon_area(const ExactPolygon* p) {
  const int n = std::min(p->count, kExactPolygonCapacity);
  if (n < 3) return 0.0f;
  // Heights relative to the last point keep the products small, which saves float precision far
  // from the origin. The sum is twice the signed area, and fabs removes the effect of winding: the
  // unit square gives 2, halved to 1.
  const float y_ref = p->points[n - 1][1];
  float sum = 0;
  const float* prev = p->points[n - 1];
  for (int k = 0; k < n; ++k) {
    const float* cur = p->points[k];
    sum += (prev[0] - cur[0]) * ((cur[1] - y_ref) + (prev[1] - y_ref));
    prev = cur;
  }
  return std::fabs(sum) * 0.5f;
}

void ExactPoly::clip_polygon_half_plane(const ExactPolygon* src, ExactPolygon* dst, int axis, float sign, float bound) {
  dst->user = src->user;
  const int n = std::min(src->count, kExactPolygonCapacity);
  dst->count = clip_points_half_plane(src->points, n, dst->points, kExactPolygonCapacity, axis, sign, bound);
}

// The box lists both x limits first, unlike PolyCanvas::clip, which lists both minimums first.
int ExactPoly::clip_polygon_to_rect(ExactPolygon* p, const float box[4]) {
  const int n = std::min(p->count, kExactPolygonCapacity);
  float work[kExactPolygonCapacity][2];
  const int left = clip_points_to_box(p->points, n, work, kExactPolygonCapacity, {box[0], box[1], box[2], box[3]});
  if (left < 0) return 2;
  p->count = left;
  return left > 0 ? 1 : 0;
}

float polygon_pixel_coverage(const float (*points)[2], int count, int x, int y) {
  // Clipping overwrites its polygon, so it works on a copy. A rectangle spanning x 0.5 to 3 and y
  // 0 to 2 leaves a 0.5 by 1 strip in pixel (0, 0), hence 0.5.
  ExactPolygon copy;
  copy.count = std::min(count, kExactPolygonCapacity);
  copy.user = nullptr;
  std::memcpy(copy.points, points, sizeof(float) * 2 * (size_t)std::max(copy.count, 0));
  const float box[4] = {(float)x, (float)(x + 1), (float)y, (float)(y + 1)};
  const int r = ExactPoly::clip_polygon_to_rect(&copy, box);
  if (r == 2) return 1.0f;
  if (r == 1) return ExactPoly::polygon_area(&copy);
  return 0.0f;
}

float ExactPoly::pixel_coverage(const ExactPolygon* polygon, int x, int y) {
  return polygon_pixel_coverage(polygon->points, polygon->count, x, y);
}

// Does no bounds check; fill_polygon limits x and y first. Of what shade_pixel changes, the colour
// and alpha values are used, while the coverage and position come from the arguments. The channel
// loops rely on r, g, b and a lying next to each other in RgbaPixel.
void ExactPoly::write_pixel(PolyCanvas* c, const ExactPolygon* polygon, int x, int y, float coverage, bool edge) {
  PolyPixel px = {polygon, x, y, c->red, c->green, c->blue, c->alpha, coverage};
  shade_pixel(c, &px);
  const float colour[4] = {px.red, px.green, px.blue, px.alpha};
  if (c->layer_active) {
    if (!c->layer) return;
    uint16_t* d = &c->layer->at(x, y).r;
    for (int k = 0; k < 4; ++k) {
      const double C = to15(colour[k]);
      // Edge pixels add up, so neighbours covering 0.3 and 0.7 of a pixel together reach the full
      // colour; an interior pixel is fully covered and replaces what was there.
      d[k] = clamp15(edge ? std::floor(C * coverage + d[k] + 0.5) : C);
    }
    return;
  }
  if (!c->target) return;
  uint16_t* d = &c->target->at(x, y).r;
  const double w = edge ? (double)coverage * c->alpha : (double)c->alpha;
  for (int k = 0; k < 4; ++k) {
    const double C = to15(colour[k]);
    d[k] = clamp15(std::floor(C * w + d[k] * (1.0 - w) + 0.5));
  }
}

void ExactPoly::fill_polygon(PolyCanvas* c, const ExactPolygon* polygon) {
  if (!c || !polygon) return;
  const int n = polygon->count;
  if (n < 1 || n > kExactPolygonMax) return;
  const float(*p)[2] = polygon->points;
  // Grown from the unclipped vertices and before the draw check, so the bounds advance even when
  // nothing is drawn.
  if (c->layer_active) {
    for (int k = 0; k < n; ++k) {
      const int x = (int)p[k][0], y = (int)p[k][1];
      c->dirty[0] = std::min(c->dirty[0], x);
      c->dirty[2] = std::max(c->dirty[2], x);
      c->dirty[1] = std::min(c->dirty[1], y);
      c->dirty[3] = std::max(c->dirty[3], y);
    }
  }
  // Writes stay inside both the clip window and the image.
  RgbaImage* img = c->layer_active ? c->layer : c->target;
  const int img_w = img ? std::min(c->width, img->width) : c->width;
  const int img_h = img ? std::min(c->height, img->height) : c->height;
  const int cx0 = std::max(c->clip[0], 0), cy0 = std::max(c->clip[1], 0);
  const int cx1 = std::min(c->clip[2], img_w - 1), cy1 = std::min(c->clip[3], img_h - 1);
  // The points must form a convex polygon, as each row is treated as one span between two chains.
  // A flat top inside a row belongs to one chain, whose x range then covers the whole edge, so
  // that row gets computed coverage throughout.
  walk_convex_rows(p, n, [&](int K, const float* lo, const float* hi) {
    if (K < cy0 || K > cy1 || !img || !c->draw) return;
    float fl0 = lo[0], fl1 = hi[0], fr0 = lo[1], fr1 = hi[1];
    // Winding decides which chain is on the left, so the two are put in order here.
    if (fl0 > fr0) {
      std::swap(fl0, fr0);
      std::swap(fl1, fr1);
    }
    if (fl1 > fr0) fl1 = fr0;
    int l0 = (int)std::floor(fl0), l1 = (int)std::floor(fl1);
    int r0 = (int)std::floor(fr0), r1 = (int)std::floor(fr1);
    // A column touched by both edges is left to the right-hand loop, otherwise it would be written
    // twice. Ranges 2.3..4.6 and 4.8..7.1 give columns 2..3 and 4..7 with no interior; 2.3..3.6
    // and 8.2..9.1 give 2..3, interior 4..7, then 8..9.
    if (l1 == r0) l1 -= 1;
    l1 = std::min(l1, cx1);
    r0 = std::max(r0, cx0);
    r1 = std::min(r1, cx1);
    for (int x = std::max(l0, cx0); x <= l1; ++x) write_pixel(c, polygon, x, K, pixel_coverage(polygon, x, K), true);
    // Keeps the interior run inside the window when an edge lies outside it: with cx0 = 0 and a
    // left edge ending in column -3, l1 becomes -1 and the run starts at 0.
    l1 = std::max(l1, cx0 - 1);
    r0 = std::min(r0, cx1 + 1);
    for (int x = l1 + 1; x <= r0 - 1; ++x) write_pixel(c, polygon, x, K, 1.0f, false);
    for (int x = r0; x <= r1; ++x) write_pixel(c, polygon, x, K, pixel_coverage(polygon, x, K), true);
  });
}

void ExactPoly::stroke_polygon(PolyCanvas* c, const ExactPolygon* polygon, int closed) {
  if (!c || !polygon) return;
  // The pieces share edges, so they are gathered in a layer where partial coverages add up; a
  // layer the caller has already opened is used and left open.
  const bool began = !c->layer_active;
  if (began) begin_poly_layer(c);
  const int n = std::min(polygon->count, kExactPolygonMax);
  const int segments = closed ? n : n - 1;
  if ((c->join_mode == POLY_JOIN_NONE || c->join_mode == POLY_JOIN_MITRE) && n >= 2 && segments >= 1) {
    const float g = c->stroke_width;
    auto P = [&](int k) { return polygon->points[((k % n) + n) % n]; };
    float nx = 1.0f, ny = 0.0f;  // half of the last unit direction
    auto butt = [&](const float* at, float dx, float dy, Corner& out) {
      const float len = std::sqrt(dx * dx + dy * dy);
      // A zero-length segment keeps the previous direction instead of dividing by zero. Because nx
      // and ny are halved, width 4 along +x puts the corners 2 to either side.
      if (len > 1e-10f) {
        nx = dx / (2 * len);
        ny = dy / (2 * len);
      }
      out.plus[0] = at[0] - ny * g;
      out.plus[1] = at[1] + nx * g;
      out.minus[0] = at[0] + ny * g;
      out.minus[1] = at[1] - nx * g;
    };
    auto quad = [&](const float* a, const float* b, const float* d, const float* e) {
      ExactPolygon q;
      q.count = 4;
      q.user = nullptr;
      const float* v[4] = {a, b, d, e};
      for (int k = 0; k < 4; ++k) {
        q.points[k][0] = v[k][0];
        q.points[k][1] = v[k][1];
      }
      fill_polygon(c, &q);
    };
    if (c->join_mode == POLY_JOIN_NONE) {
      for (int k = 0; k < segments; ++k) {
        const float* a = P(k);
        const float* b = P(k + 1);
        Corner s, e;
        butt(a, b[0] - a[0], b[1] - a[1], s);
        butt(b, b[0] - a[0], b[1] - a[1], e);
        quad(s.plus, e.plus, e.minus, s.minus);
      }
    } else {
      // Per vertex: the corners the incoming segment ends on and the ones
      // the outgoing segment starts from (the same unless bevelled).
      Corner in[kExactPolygonMax], out[kExactPolygonMax];
      bool bevel[kExactPolygonMax];
      float ux = 1, uy = 0, vx = 1, vy = 0;  // last unit incoming / outgoing directions
      for (int i = 0; i < n; ++i) {
        bevel[i] = false;
        const float* at = P(i);
        if (!closed && i == 0) {
          butt(at, P(1)[0] - at[0], P(1)[1] - at[1], out[i]);
          continue;
        }
        if (!closed && i == n - 1) {
          butt(at, at[0] - P(i - 1)[0], at[1] - P(i - 1)[1], in[i]);
          continue;
        }
        const float* pv = P(i - 1);
        const float* nv = P(i + 1);
        float ax = at[0] - pv[0], ay = at[1] - pv[1], bx = nv[0] - at[0], by = nv[1] - at[1];
        const float la = std::sqrt(ax * ax + ay * ay), lb = std::sqrt(bx * bx + by * by);
        if (la > 1e-10f) ux = ax / la, uy = ay / la;
        if (lb > 1e-10f) vx = bx / lb, vy = by / lb;
        const float dot = ux * vx + uy * vy;
        // Angle between the two segments at the vertex: pi when straight on, 0 for a full
        // reversal. The limits guard acos against rounding past 1. The mitre is stroke width /
        // half long, so the bevel starts below about 11.5 degrees.
        const float theta = std::acos(std::fmax(-1.0f, std::fmin(1.0f, -dot)));
        const float half = std::sin(theta / 2);
        if (half < 1.0f / kMitreLimit) {
          bevel[i] = true;
          butt(at, ux, uy, in[i]);
          butt(at, vx, vy, out[i]);
          continue;
        }
        // Mitre direction, on the left of the path (the side of the plus
        // corners of a butt end); a straight joint takes the left normal.
        float cx = vx - ux, cy = vy - uy;
        const float lc = std::sqrt(cx * cx + cy * cy);
        if (lc > 1e-10f) {
          cx /= lc;
          cy /= lc;
          if (cx * -uy + cy * ux < 0) {
            cx = -cx;
            cy = -cy;
          }
        } else {
          cx = -uy;
          cy = ux;
        }
        // For width 2 turning from +x to +y, half is 0.707 and N is 1.414, so plus lands at (-1,
        // 1) and minus at (1, -1) from the vertex.
        const float N = g / (2 * half);
        in[i].plus[0] = at[0] + N * cx;
        in[i].plus[1] = at[1] + N * cy;
        in[i].minus[0] = at[0] - N * cx;
        in[i].minus[1] = at[1] - N * cy;
        out[i] = in[i];
      }
      for (int k = 0; k < segments; ++k) {
        // An open path leaves in[0] and out[n - 1] unset; its segments do not reach them, and its
        // end vertices are not bevelled.
        const int i0 = k, i1 = (k + 1) % n;
        quad(out[i0].plus, in[i1].plus, in[i1].minus, out[i0].minus);
      }
      // Bevels fill the outer gap between the two butt ends.
      for (int i = 0; i < n; ++i) {
        if (!bevel[i]) continue;
        const float* at = P(i);
        const float* pv = P(i - 1);
        const float* nv = P(i + 1);
        // A positive cross product means the path turns towards the plus side, so the gap is on
        // the minus side.
        const float cross = (at[0] - pv[0]) * (nv[1] - at[1]) - (at[1] - pv[1]) * (nv[0] - at[0]);
        const float* e0 = cross > 0 ? in[i].minus : in[i].plus;
        const float* e1 = cross > 0 ? out[i].minus : out[i].plus;
        const float area = std::fabs((e0[0] - at[0]) * (e1[1] - at[1]) - (e0[1] - at[1]) * (e1[0] - at[0]));
        // An exact reversal puts both corners in line with the vertex, leaving no triangle to
        // fill.
        if (area < 1e-6f) continue;
        ExactPolygon tri;
        tri.count = 3;
        tri.user = nullptr;
        const float* v[3] = {at, e0, e1};
        for (int k = 0; k < 3; ++k) {
          tri.points[k][0] = v[k][0];
          tri.points[k][1] = v[k][1];
        }
        fill_polygon(c, &tri);
      }
    }
  }
  if (began) end_poly_layer(c);
}
