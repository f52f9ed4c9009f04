/*
 * Fits the shared box clipper and convex span scanner to polygons of at most kParamPolygonMax
 * points.
 */
#include "param_poly_render.h"

int clip_param_polygon_to_rect(float (*points)[2], int* count, const ClipBox& box) {
  int n = *count;
  if (n > kParamPolygonMax) n = kParamPolygonMax;
  if (n < 1) {
    *count = 0;
    return 0;
  }
  float work[kParamPolygonMax][2];
  const int left = clip_points_to_box(points, n, work, kParamPolygonMax, box);
  // A negative result counts as something left: all n points are kept and work is ignored.
  if (left < 0) {
    *count = n;
    return 1;
  }
  *count = left;
  return left > 0 ? 1 : 0;
}

void scan_param_polygon(const float (*points)[2], int count, const ScanWindow& window, ConvexSpanFn span,
                        void* context) {
  if (count < 3 || count > kParamPolygonMax) return;
  scan_convex_spans(points, count, &window, span, context);
}
