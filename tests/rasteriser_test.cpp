// Span rasteriser and exact-coverage rasteriser.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "imagelib/exact_poly.h"
#include "imagelib/poly_render.h"

namespace {

// ---------------------------------------------------------------- PolyRender

struct Recorder : PolyRender {
  // Plots per pixel, not just a set, so a pixel drawn twice shows as 2. Reading with [] inserts a
  // zero entry, so a test checks size() before it looks up single pixels that way.
  std::map<std::pair<int, int>, int> hits;
  void plot_pixel(int x, int y, ScanPolygon*) override { ++hits[{x, y}]; }
};

// Zeroing the whole struct gives the unused points a defined value, which the whole-struct memcmp
// in the clipping test relies on. An empty list gives a polygon of count 0 for the caller to fill
// by hand. The list must fit the points array, as its length is not checked here.
ScanPolygon scan_polygon(std::initializer_list<std::pair<float, float>> pts) {
  ScanPolygon p;
  std::memset(&p, 0, sizeof p);
  p.width = p.height = 100;
  for (auto v : pts) {
    p.points[p.count][0] = v.first;
    p.points[p.count][1] = v.second;
    ++p.count;
  }
  return p;
}

TEST(PolyRender, SquareCoversItsNinePixelCentresOnce) {
  Recorder r;
  ScanPolygon sq = scan_polygon({{1, 1}, {4, 1}, {4, 4}, {1, 4}});
  const ScanWindow all = {0, 0, 9, 9};
  r.scan_convex_polygon(&sq, &all);
  // Pixel centres lie at x + 0.5, so the sides 1 and 4 enclose 1.5, 2.5 and 3.5 in each direction:
  // 3 x 3 = 9.
  EXPECT_EQ(r.hits.size(), 9u);
  for (int y = 1; y <= 3; ++y)
    for (int x = 1; x <= 3; ++x) EXPECT_EQ((r.hits[{x, y}]), 1) << x << "," << y;
  // The window cuts rows and columns.
  Recorder cut;
  // The window holds left, top, right, bottom, and its limits are inclusive. Columns 0 to 2 and
  // rows 2 to 9 leave x = 1, 2 and y = 2, 3 of the square, so 4 pixels.
  const ScanWindow part = {0, 2, 2, 9};
  cut.scan_convex_polygon(&sq, &part);
  EXPECT_EQ(cut.hits.size(), 4u);
  EXPECT_EQ((cut.hits.count({1, 2})), 1u);
  EXPECT_EQ((cut.hits.count({2, 3})), 1u);
}

// The two polygons share the edge x = 2.5, which runs through the centre of pixel 2. Only the one
// that ends there may plot it; otherwise neighbouring polygons would draw the pixel twice or leave
// a gap.
TEST(PolyRender, PixelCentreOnTheLeftEdgeIsOutOnTheRightEdgeIn) {
  const ScanWindow all = {0, 0, 9, 9};
  Recorder left;
  ScanPolygon a = scan_polygon({{2.5f, 0}, {6, 0}, {6, 3}, {2.5f, 3}});
  left.scan_convex_polygon(&a, &all);
  EXPECT_EQ((left.hits.count({2, 1})), 0u);
  EXPECT_EQ((left.hits.count({3, 1})), 1u);
  Recorder right;
  ScanPolygon b = scan_polygon({{0, 0}, {2.5f, 0}, {2.5f, 3}, {0, 3}});
  right.scan_convex_polygon(&b, &all);
  EXPECT_EQ((right.hits.count({2, 1})), 1u);
  EXPECT_EQ((right.hits.count({3, 1})), 0u);
}

TEST(PolyRender, ClippingToABox) {
  PolyRender r;
  // Each axis gives its low and high limit as a pair here, unlike ScanWindow, which puts both low
  // limits first.
  const ClipBox box = {0, 10, 0, 10};
  ScanPolygon inside = scan_polygon({{1, 1}, {4, 1}, {4, 4}});
  ScanPolygon copy = inside;
  EXPECT_EQ(r.clip_polygon_to_rect(&inside, &box), 1);
  // A polygon wholly inside must come back byte for byte, not merely with equivalent vertices.
  EXPECT_EQ(std::memcmp(&inside, &copy, sizeof inside), 0);
  ScanPolygon gone = scan_polygon({{-5, 1}, {-1, 1}, {-3, 4}});
  EXPECT_EQ(r.clip_polygon_to_rect(&gone, &box), 0);
  EXPECT_EQ(gone.count, 0);
  // A hexagon over one corner of the box gains at most two vertices.
  ScanPolygon hex = scan_polygon({});
  // The turn of 0.1 radians keeps the vertices off the lines x = 10 and y = 10, so none sits
  // exactly on a clipping side.
  for (int k = 0; k < 6; ++k) {
    hex.points[k][0] = 10 + 3 * std::cos(k * M_PI / 3 + 0.1);
    hex.points[k][1] = 10 + 3 * std::sin(k * M_PI / 3 + 0.1);
  }
  hex.count = 6;
  EXPECT_EQ(r.clip_polygon_to_rect(&hex, &box), 1);
  EXPECT_LE(hex.count, 8);
  EXPECT_GE(hex.count, 3);
  // Thirty vertices, one beyond each side: every side adds one. A 28-gon of
  // radius 5.08 about (5, 5) has a vertex on each axis (28 / 4 = 7) whose
  // neighbours stay inside; two edge midpoints make it thirty.
  ScanPolygon big = scan_polygon({});
  // A vertex on an axis sticks out by 0.08, while its neighbours reach only 5.08 x cos(12.86
  // degrees) = 4.95. Each side therefore cuts off one vertex and puts two in its place: 30 + 4 =
  // 34. The added midpoints lie on existing edges, so the outline stays convex.
  for (int k = 0; k < 28; ++k) {
    const double t = k * 2 * M_PI / 28;
    big.points[big.count][0] = (float)(5 + 5.08 * std::cos(t));
    big.points[big.count][1] = (float)(5 + 5.08 * std::sin(t));
    ++big.count;
    if (k == 3 || k == 17) {
      const double u = (k + 0.5) * 2 * M_PI / 28, r = 5.08 * std::cos(M_PI / 28);
      big.points[big.count][0] = (float)(5 + r * std::cos(u));
      big.points[big.count][1] = (float)(5 + r * std::sin(u));
      ++big.count;
    }
  }
  ASSERT_EQ(big.count, kScanPolygonMax);
  EXPECT_EQ(r.clip_polygon_to_rect(&big, &box), 1);
  EXPECT_EQ(big.count, kScanPolygonCapacity);
  for (int k = 0; k < big.count; ++k) {
    EXPECT_GE(big.points[k][0], -1e-4f);
    EXPECT_LE(big.points[k][0], 10 + 1e-4f);
  }
}

// ---------------------------------------------------------------- ExactPoly

ExactPolygon exact_polygon(std::initializer_list<std::pair<float, float>> pts) {
  // Points past count stay uninitialised, so these polygons must not be compared as whole structs.
  ExactPolygon p;
  p.count = 0;
  p.user = nullptr;
  for (auto v : pts) {
    p.points[p.count][0] = v.first;
    p.points[p.count][1] = v.second;
    ++p.count;
  }
  return p;
}

// Owns the poly canvas, which draws into image. The destructor body runs before the members are
// destroyed, so image and poly are still alive when c is freed. Do not copy a Canvas: both copies
// would free the same c.
struct Canvas {
  Canvas(int w, int h, int r, int g, int b, int a) : image(w, h) {
    image.fill(r, g, b, a);
    c = poly.create_poly_canvas(&image, w, h, 1);
  }
  ~Canvas() { poly.free_poly_canvas(c); }
  RgbaImage image;
  ExactPoly poly;
  PolyCanvas* c;
};

TEST(ExactPoly, WholePixelSquareFillsExactlyItsFourPixels) {
  Canvas k(6, 6, 0, 0, 0, 0);
  ExactPolygon sq = exact_polygon({{1, 1}, {3, 1}, {3, 3}, {1, 3}});
  // No colour is set first, so this also relies on a new canvas filling with full red and full
  // alpha.
  k.poly.fill_polygon(k.c, &sq);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      const int v = (x >= 1 && x <= 2 && y >= 1 && y <= 2) ? 32767 : 0;
      const RgbaPixel& p = k.image.at(x, y);
      EXPECT_EQ(p.r, v) << x << "," << y;
      EXPECT_EQ(p.a, v) << x << "," << y;
    }
}

TEST(ExactPoly, HalfPixelShiftGivesHalfCoverageAtBothSides) {
  Canvas k(6, 6, 0, 0, 0, 0);
  ExactPolygon sq = exact_polygon({{1.5f, 1}, {3.5f, 1}, {3.5f, 3}, {1.5f, 3}});
  k.poly.fill_polygon(k.c, &sq);
  for (int y = 1; y <= 2; ++y) {
    EXPECT_EQ(k.image.at(0, y).r, 0);
    EXPECT_EQ(k.image.at(1, y).r, 16384);  // floor(32767 * 0.5 + 0.5)
    EXPECT_EQ(k.image.at(2, y).r, 32767);
    EXPECT_EQ(k.image.at(3, y).r, 16384);
    EXPECT_EQ(k.image.at(4, y).r, 0);
  }
  // The square covers x from 1.5 to 2 of pixel (1, 1), which is half of it; its whole area is 2 x
  // 2 = 4.
  EXPECT_FLOAT_EQ(ExactPoly::pixel_coverage(&sq, 1, 1), 0.5f);
  EXPECT_FLOAT_EQ(ExactPoly::polygon_area(&sq), 4.0f);
}

TEST(ExactPoly, TrianglesSharingAnEdgeLeaveNoSeamAndOpaqueStaysOpaque) {
  for (int alpha : {32767, 0}) {
    Canvas k(12, 12, 0, 0, 0, alpha);
    k.poly.set_poly_colour(k.c, 1, 1, 1, 1);
    // Both triangles go into one layer because their coverages must add up along the diagonal.
    // Composited one after the other, two halves would leave only 0.5 + 0.5 x 0.5 = 0.75 and a
    // visible seam.
    k.poly.begin_poly_layer(k.c);
    ExactPolygon a = exact_polygon({{1, 1}, {10.3f, 1}, {10.3f, 10.6f}});
    ExactPolygon b = exact_polygon({{1, 1}, {10.3f, 10.6f}, {1, 10.6f}});
    k.poly.fill_polygon(k.c, &a);
    k.poly.fill_polygon(k.c, &b);
    k.poly.end_poly_layer(k.c);
    const int interior = k.image.at(5, 3).r;
    EXPECT_GE(interior, 32765);
    // In column 2 the diagonal is at 1 + 1.5 x 1.032 = 2.55, so row 2; in column 8 it is at 8.74,
    // so row 8. The range stays clear of the outer edges at 10.3 and 10.6, where coverage is
    // partial anyway.
    for (int i = 2; i <= 8; ++i) {
      // Pixels the diagonal crosses.
      const int x = i, y = (int)std::floor(1 + (i + 0.5f - 1) * 9.6f / 9.3f);
      EXPECT_NEAR(k.image.at(x, y).r, interior, 1) << x << "," << y;
    }
    if (alpha == 32767) {
      for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) EXPECT_EQ(k.image.at(x, y).a, 32767) << x << "," << y;
    } else {
      EXPECT_EQ(k.image.at(5, 5).a, 32767);  // full coverage over transparent
    }
    EXPECT_EQ(k.c->layer_active, 0);
  }
}

TEST(ExactPoly, CanvasSettersClamp) {
  Canvas k(4, 4, 0, 0, 0, 0);
  k.poly.set_poly_colour(k.c, -0.2f, 0.5f, 1.7f, 1);
  EXPECT_EQ(k.c->red, 0.0f);
  EXPECT_EQ(k.c->green, 0.5f);
  EXPECT_EQ(k.c->blue, 1.0f);
  EXPECT_EQ(k.c->alpha, 1.0f);
  // Widths below 0.01 are raised to it.
  k.poly.set_stroke_width(k.c, 0.005f);
  EXPECT_EQ(k.c->stroke_width, 0.01f);
  EXPECT_EQ(k.poly.set_poly_colour(nullptr, 1, 1, 1, 1), nullptr);
  ExactPolygon flat = exact_polygon({{0, 2}, {3, 2}, {2, 2}});
  k.poly.fill_polygon(k.c, &flat);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(k.image.at(x, y).r, 0);
}

// Total coverage a stroke leaves on a transparent target, in pixels.
double stroked_area(std::initializer_list<std::pair<float, float>> pts, int closed, float width, RgbaImage** keep) {
  Canvas* k = new Canvas(64, 64, 0, 0, 0, 0);
  k->poly.set_stroke_width(k->c, width);
  ExactPolygon p = exact_polygon(pts);
  k->poly.stroke_polygon(k->c, &p, closed);
  // Over a transparent target the alpha left behind is the coverage itself, so the sum is an area
  // in pixels.
  double sum = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) sum += k->image.at(x, y).a / 32767.0;
  // The copy has to be made before k is deleted, since the image belongs to k. The caller deletes
  // it.
  if (keep) *keep = new RgbaImage(k->image);
  delete k;
  return sum;
}

TEST(ExactPoly, MitredSquareReachesHalfWidthOverSinFortyFive) {
  RgbaImage* img = nullptr;
  // Width 4: the outer corners at g / (2 sin 45) = 2.83 from (10, 10), i.e.
  // at (8, 8); the band covers [8, 32] minus [12, 28].
  const double area = stroked_area({{10, 10}, {30, 10}, {30, 30}, {10, 30}}, 1, 4, &img);
  EXPECT_NEAR(area, 24.0 * 24 - 16.0 * 16, 3.0);
  // Pixel (8, 8) tells a mitre from a bevel: a bevel from (8, 10) to (10, 8) would leave it empty.
  // Pixel (12, 12) is the first one inside the hole.
  EXPECT_GT(img->at(8, 8).a, 32000);
  EXPECT_EQ(img->at(7, 7).a, 0);
  EXPECT_EQ(img->at(12, 12).a, 0);
  delete img;
}

TEST(ExactPoly, OpenOutlinesTurningEitherWayKeepTheirBand) {
  // Butt ends, one mitre: two 20-long arms of width 2 that meet in a
  // mitred corner, 21 x 2 + 2 x 19 = 80 pixels, whichever way they turn.
  EXPECT_NEAR(stroked_area({{10, 10}, {30, 10}, {30, 30}}, 0, 2, nullptr), 80.0, 1.5);
  // The same corner mirrored, which puts the mitre on the opposite side of the path.
  EXPECT_NEAR(stroked_area({{10, 30}, {30, 30}, {30, 10}}, 0, 2, nullptr), 80.0, 1.5);
  // Collinear points draw the plain band.
  EXPECT_NEAR(stroked_area({{10, 20}, {20, 20}, {30, 20}}, 0, 2, nullptr), 40.0, 1.0);
}

TEST(ExactPoly, ReversingJointIsBevelledNotInfinite) {
  RgbaImage* img = nullptr;
  // There and back along y = 20: both arms cover the same 20 x 2 band.
  const double area = stroked_area({{10, 20}, {30, 20}, {10, 20}}, 0, 2, &img);
  // The band is 20 x 2 = 40 pixels. Counting both arms separately would give 80, so the upper
  // limit also shows that the overlap is not added twice.
  EXPECT_GT(area, 35.0);
  EXPECT_LE(area, 41.0);
  // The band fills rows 19 and 20 and columns 10 to 29. The box around it leaves a little slack,
  // but the long spike of an unlimited mitre at (30, 20) would run past column 31.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      if (y < 18 || y > 21 || x < 9 || x > 31) {
        ASSERT_EQ(img->at(x, y).a, 0) << x << "," << y;
      }
  delete img;
}

}  // namespace
