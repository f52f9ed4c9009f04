// Exact-coverage polygon rasteriser: each boundary pixel gets the area of
// the polygon inside its unit square [i, i+1] x [j, j+1]. Drawing goes
// through a PolyCanvas (target, colour, stroke, clip window, optional
// layer in which the coverage of polygons sharing an edge adds up).
#pragma once

#include <cmath>

#include "framework/rgba_image.h"

constexpr int kExactPolygonMax = 50;
// Room for a polygon of kExactPolygonMax vertices clipped by four sides.
constexpr int kExactPolygonCapacity = kExactPolygonMax + 4;

struct ExactPolygon {
  int count;
  void* user;  // the caller's; copied by clipping, not read here
  float points[kExactPolygonCapacity][2];
};

struct PolyCanvas {
  RgbaImage* target;  // not owned
  int width, height;
  int draw;     // 0: nothing is drawn, only the dirty bounds grow
  int clip[4];  // x_min, y_min, x_max, y_max (inclusive)
  float red, green, blue, alpha;
  float stroke_width;
  int join_mode;  // 1 none, 2 mitre
  int layer_active;
  RgbaImage* layer;  // owned while a layer is active
  int dirty[4];      // x_min, y_min, x_max, y_max of the current layer
};

struct PolyPixel {
  const ExactPolygon* polygon;
  int x, y;
  float red, green, blue, alpha;
  float coverage;
};

enum { POLY_JOIN_NONE = 1, POLY_JOIN_MITRE = 2 };

// Area of the polygon (up to kExactPolygonCapacity points) inside the unit
// square [x, x+1] x [y, y+1].
float polygon_pixel_coverage(const float (*points)[2], int count, int x, int y);

// Walks the two chains of a convex polygon of `count` points, both ways round
// from its top (least y) vertex to its bottom one, one row band [K, K+1) at a
// time from the band of the top vertex to the band of the bottom one. For
// each band calls band(K, lo, hi): lo[s] and hi[s] are the least and greatest
// x chain s (0 backwards, 1 forwards) takes inside the band. Calls nothing
// when the polygon has no height.
template <class Band>
void walk_convex_rows(const float (*p)[2], int count, Band&& band) {
  const int n = count;
  int top = 0, bottom = 0;
  for (int k = 1; k < n; ++k) {
    if (p[k][1] < p[top][1]) top = k;
    if (p[k][1] > p[bottom][1]) bottom = k;
  }
  if (!(p[bottom][1] > p[top][1])) return;
  struct Chain {
    int cur, dir;
    float x_upper;  // x on the current band's upper boundary
  } chains[2] = {{top, -1, p[top][0]}, {top, 1, p[top][0]}};
  const int k_first = (int)std::floor(p[top][1]);
  const int k_last = (int)std::floor(p[bottom][1]);
  for (int K = k_first; K <= k_last; ++K) {
    const float E = (float)(K + 1);
    float lo[2], hi[2];
    for (int s = 0; s < 2; ++s) {
      Chain& ch = chains[s];
      lo[s] = hi[s] = ch.x_upper;
      while (ch.cur != bottom) {
        const int next = (ch.cur + ch.dir + n) % n;
        if (!(p[next][1] < E)) break;
        ch.cur = next;
        lo[s] = std::fmin(lo[s], p[next][0]);
        hi[s] = std::fmax(hi[s], p[next][0]);
      }
      if (ch.cur != bottom) {
        const int next = (ch.cur + ch.dir + n) % n;
        const float x0 = p[ch.cur][0], y0 = p[ch.cur][1], x1 = p[next][0], y1 = p[next][1];
        const float xe = x0 + (x1 - x0) * (E - y0) / (y1 - y0);
        lo[s] = std::fmin(lo[s], xe);
        hi[s] = std::fmax(hi[s], xe);
        ch.x_upper = xe;
      }
    }
    band(K, lo, hi);
  }
}

class ExactPoly {
 public:
  virtual ~ExactPoly() = default;
  // Called for every pixel about to be written; may change its colour.
  virtual void shade_pixel(PolyCanvas* canvas, PolyPixel* pixel) {}

  PolyCanvas* create_poly_canvas(RgbaImage* target, int width, int height, int draw);
  void free_poly_canvas(PolyCanvas* canvas);
  void clear_poly_canvas(PolyCanvas* canvas);
  PolyCanvas* set_poly_colour(PolyCanvas* canvas, float r, float g, float b, float a);
  PolyCanvas* set_stroke_width(PolyCanvas* canvas, float w);
  PolyCanvas* set_poly_clip(PolyCanvas* canvas, const int window[4]);
  void begin_poly_layer(PolyCanvas* canvas);
  void end_poly_layer(PolyCanvas* canvas);

  static float polygon_area(const ExactPolygon* polygon);
  static void clip_polygon_half_plane(const ExactPolygon* src, ExactPolygon* dst, int axis, float sign, float bound);
  // 2 wholly inside (untouched), 1 clipped in place, 0 nothing left.
  static int clip_polygon_to_rect(ExactPolygon* polygon, const float box[4]);  // x_min, x_max, y_min, y_max
  static float pixel_coverage(const ExactPolygon* polygon, int x, int y);

  // Polygons of 1..kExactPolygonMax vertices.
  void fill_polygon(PolyCanvas* canvas, const ExactPolygon* polygon);
  void stroke_polygon(PolyCanvas* canvas, const ExactPolygon* polygon, int closed);

 private:
  void write_pixel(PolyCanvas* canvas, const ExactPolygon* polygon, int x, int y, float coverage, bool edge);
};
