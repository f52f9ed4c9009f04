// Exact-coverage polygon rasteriser: each boundary pixel gets the area of
// the polygon inside its unit square [i, i+1] x [j, j+1]. Drawing goes
// through a PolyCanvas (target, colour, stroke, clip window, optional
// layer in which the coverage of polygons sharing an edge adds up).
#pragma once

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
