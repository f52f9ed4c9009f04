// The span rasteriser's second instance, for small convex polygons whose
// record carries a block of per-polygon parameters: clipping rewrites the
// vertices only, so every clipped piece keeps the parameters of its whole.
// At most kParamPolygonMax vertices.
#pragma once

#include "poly_render.h"

constexpr int kParamPolygonMax = 10;

// Clips the count points in place to the box (Sutherland-Hodgman against
// the sides some point lies beyond), keeping at most kParamPolygonMax.
// Returns 1 when something is left (count updated), 0 with count 0 when
// nothing is.
int clip_param_polygon_to_rect(float (*points)[2], int* count, const ClipBox& box);

// Nothing for fewer than 3 or more than kParamPolygonMax points; otherwise
// scan_convex_spans.
void scan_param_polygon(const float (*points)[2], int count, const ScanWindow& window, ConvexSpanFn span,
                        void* context);

template <class Params>
struct ParamPolygon {
  int count = 0;
  Params params{};
  float points[kParamPolygonMax][2] = {};

  int clip_to_rect(const ClipBox& box) { return clip_param_polygon_to_rect(points, &count, box); }
  void scan(const ScanWindow& window, ConvexSpanFn span, void* context) const {
    scan_param_polygon(points, count, window, span, context);
  }
};
