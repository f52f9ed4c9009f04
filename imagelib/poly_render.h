// Convex polygon span rasteriser: a derived class overrides plot_pixel and
// gets one call for every pixel whose centre lies inside the polygon.
// Pixel (i, j) has its centre at (i + 0.5, j + 0.5).
#pragma once

constexpr int kScanPolygonMax = 30;
// Room for a polygon of kScanPolygonMax vertices clipped by all four sides.
constexpr int kScanPolygonCapacity = kScanPolygonMax + 4;

struct ScanPolygon {
  int count;
  int width, height;  // target size; spans clamp rows to height - 1
  float* ref_x;       // a point outside the record that moves with the
  float* ref_y;       // polygon (owned by the caller)
  int user[8];        // travels with the polygon, not read here
  float points[kScanPolygonCapacity][2];
};

struct ClipBox {
  float x_min, x_max, y_min, y_max;
};

struct ScanWindow {
  int x_min, y_min, x_max, y_max;  // inclusive
};

// One Sutherland-Hodgman step over point arrays: keeps the part where
// sign * coordinate - bound <= 0. Writes at most `capacity` points and
// returns their number.
int clip_points_half_plane(const float (*src)[2], int n, float (*dst)[2], int capacity, int axis, float sign,
                           float bound);

// Clips n points in place to the box, a side at a time (x_min, x_max, y_min,
// y_max; only the sides some point lies beyond). `work` and `points` have
// room for `capacity` points. Returns -1 when every point is inside (nothing
// written), otherwise the number of points left (0: nothing is).
int clip_points_to_box(float (*points)[2], int n, float (*work)[2], int capacity, const ClipBox& box);

// Walks the left and right edges of a convex polygon of n >= 3 points from
// its topmost vertex, evaluating them at each row's centre (row + 0.5) from
// row ceil(y_min - 0.5), and calls span(context, row, left x, right x) for
// the rows window->y_min..window->y_max it reaches.
typedef void (*ConvexSpanFn)(void* context, int row, const float* x_left, const float* x_right);
void scan_convex_spans(const float (*points)[2], int n, const ScanWindow* window, ConvexSpanFn span, void* context);

class PolyRender {
 public:
  virtual ~PolyRender() = default;
  virtual void plot_pixel(int x, int y, ScanPolygon* polygon) {}

  void rotate_polygon(ScanPolygon* polygon, float angle, float cx, float cy);
  void translate_polygon(ScanPolygon* polygon, float dx, float dy);
  void clip_polygon_half_plane(const ScanPolygon* src, ScanPolygon* dst, int axis, float sign, float bound);
  // 1 when something is left (clipped in place), 0 when nothing is.
  int clip_polygon_to_rect(ScanPolygon* polygon, const ClipBox* box);
  void fill_span(int y, const float* x_left, const float* x_right, const ScanWindow* window, ScanPolygon* polygon);
  // Convex polygons of 3..30 vertices.
  void scan_convex_polygon(const ScanPolygon* polygon, const ScanWindow* window);
};
