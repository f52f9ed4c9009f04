// Projective map: fits from the four corners, the homography solver and the
// SVD helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "imagelib/projective_map.h"

namespace {

// Wraps one point as a single-row array because map_points works on arrays of pairs, then unpacks
// the mapped row into *X and *Y.
void map_one(const ProjectiveMap& m, double x, double y, double* X, double* Y) {
  const double src[1][2] = {{x, y}};
  double dst[1][2];
  m.map_points(src, dst, 1);
  *X = dst[0][0];
  *Y = dst[0][1];
}

TEST(ProjectiveMap, NewMapFitsTheIdentityBothWays) {
  for (int inverse : {0, 1}) {
    ProjectiveMap m;
    ASSERT_TRUE(m.fit_projective_map(inverse));
    // The eight values are two numerator rows of three, then the x and y weights of the shared
    // denominator, whose constant term is 1; the identity therefore has ones at indices 0 and 4
    // only.
    const double identity[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(m.coefficients[i], identity[i], 1e-12) << "inverse " << inverse;
    double X, Y;
    map_one(m, 0.3, 0.7, &X, &Y);
    EXPECT_NEAR(X, 0.3, 1e-12);
    EXPECT_NEAR(Y, 0.7, 1e-12);
  }
}

// The corners form an axis-aligned square of side 100 starting at (10, 20), so the forward map is
// X = 10 + 100x, Y = 20 + 100y, and 0.5 gives 60 and 70.
TEST(ProjectiveMap, CornersMapTheCentreAndBack) {
  ProjectiveMap m;
  m.set_corner(10, 20, 1);
  m.set_corner(10, 120, 2);
  m.set_corner(110, 120, 3);
  m.set_corner(110, 20, 4);
  ASSERT_TRUE(m.fit_projective_map(0));
  double X, Y;
  map_one(m, 0.5, 0.5, &X, &Y);
  EXPECT_NEAR(X, 60.0, 1e-9);
  EXPECT_NEAR(Y, 70.0, 1e-9);
  // Refitting the same object with 1 replaces the forward coefficients, so map_one now goes from
  // the quad back to the unit square: (60 - 10) / 100 = 0.5.
  ASSERT_TRUE(m.fit_projective_map(1));
  map_one(m, 60, 70, &X, &Y);
  EXPECT_NEAR(X, 0.5, 1e-12);
  EXPECT_NEAR(Y, 0.5, 1e-12);
}

TEST(ProjectiveMap, PerspectiveQuadPairsEachCornerWithItsSquareCorner) {
  const double corners[4][2] = {{100, 50}, {80, 400}, {600, 450}, {500, 30}};
  ProjectiveMap forward, inverse;
  // Corner numbers run from 1 to 4 while the table is zero-based, hence k - 1.
  for (int k = 1; k <= 4; ++k) {
    forward.set_corner((float)corners[k - 1][0], (float)corners[k - 1][1], k);
    inverse.set_corner((float)corners[k - 1][0], (float)corners[k - 1][1], k);
  }
  ASSERT_TRUE(forward.fit_projective_map(0));
  ASSERT_TRUE(inverse.fit_projective_map(1));
  // Indices 6 and 7 weight x and y in the denominator. If both were zero the map would be affine
  // and the quad would not exercise perspective at all.
  EXPECT_GT(std::fabs(forward.coefficients[6]) + std::fabs(forward.coefficients[7]), 1e-6);
  // Square (0,0) - corner 1, (0,1) - corner 2, (1,1) - corner 3, (1,0) - corner 4.
  const double square[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  // Forward results are in the hundreds and inverse results lie within 0..1, so the inverse gets
  // the tighter tolerance.
  for (int k = 0; k < 4; ++k) {
    double X, Y;
    map_one(forward, square[k][0], square[k][1], &X, &Y);
    EXPECT_NEAR(X, corners[k][0], 1e-8) << "corner " << k + 1;
    EXPECT_NEAR(Y, corners[k][1], 1e-8) << "corner " << k + 1;
    map_one(inverse, corners[k][0], corners[k][1], &X, &Y);
    EXPECT_NEAR(X, square[k][0], 1e-10) << "corner " << k + 1;
    EXPECT_NEAR(Y, square[k][1], 1e-10) << "corner " << k + 1;
  }
  // Agreement at an interior point shows that the two separately fitted maps undo each other away
  // from the corners used for fitting.
  double X, Y, x, y;
  map_one(forward, 0.3, 0.6, &X, &Y);
  map_one(inverse, X, Y, &x, &y);
  EXPECT_NEAR(x, 0.3, 1e-10);
  EXPECT_NEAR(y, 0.6, 1e-10);
}

TEST(ProjectiveMap, CornerNumbersOutsideOneToFourAreIgnored) {
  ProjectiveMap m;
  m.set_corner(5, 5, 0);
  m.set_corner(5, 5, 5);
  m.set_corner(5, 5, -1);
  // These are the starting corners, the unit square in storage order; a stored 5 would show up in
  // one of the entries.
  const float xs[4] = {0, 0, 1, 1}, ys[4] = {0, 1, 0, 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(m.corner_x[i], xs[i]);
    EXPECT_EQ(m.corner_y[i], ys[i]);
  }
  // Storage order 1, 2, 4, 3.
  m.set_corner(7, 8, 3);
  // Corner 3 lives at index 3 and corner 4 at index 2, so number minus one is not the index for
  // these two.
  EXPECT_EQ(m.corner_x[3], 7);
  EXPECT_EQ(m.corner_y[3], 8);
}

TEST(ProjectiveMap, PointsOnTheLineAtInfinityAndUnfittedMapsGoFarAway) {
  ProjectiveMap m;
  double X, Y;
  // No fit has run on this map, so both outputs take the far-away value 1000.
  map_one(m, 0.5, 0.5, &X, &Y);
  EXPECT_EQ(X, 1000.0);
  EXPECT_EQ(Y, 1000.0);
  m.coefficients = (double*)std::malloc(8 * sizeof(double));
  // Setting the coefficients by hand makes the denominator exactly 0.5x + 1, which reaches zero at
  // x = -2 for every y.
  const double k[8] = {1, 0, 0, 0, 1, 0, 0.5, 0};
  for (int i = 0; i < 8; ++i) m.coefficients[i] = k[i];
  map_one(m, -2.0, 3.0, &X, &Y);  // 0.5 x -2 + 1 = 0
  EXPECT_EQ(X, 1000.0);
  EXPECT_EQ(Y, 1000.0);
  map_one(m, 2.0, 3.0, &X, &Y);  // den 2
  EXPECT_DOUBLE_EQ(X, 1.0);
  EXPECT_DOUBLE_EQ(Y, 1.5);
}

TEST(SolveHomography, NeedsFourPairsAndFitsMoreBySquares) {
  // Three pairs give only six equations for eight unknowns, so the solver must return null.
  const double src3[3][2] = {{0, 0}, {1, 0}, {0, 1}};
  EXPECT_EQ(solve_homography(src3, src3, 3), nullptr);
  // Five pairs from X = (2x + 0.5y + 10) / (0.001x + 0.002y + 1),
  // Y = (-0.3x + 1.5y + 20) / (same).
  const double h[8] = {2, 0.5, 10, -0.3, 1.5, 20, 0.001, 0.002};
  const double src[5][2] = {{0, 0}, {100, 0}, {100, 80}, {0, 80}, {40, 30}};
  double dst[5][2];
  for (int i = 0; i < 5; ++i) {
    const double x = src[i][0], y = src[i][1], den = h[6] * x + h[7] * y + 1;
    dst[i][0] = (h[0] * x + h[1] * y + h[2]) / den;
    dst[i][1] = (h[3] * x + h[4] * y + h[5]) / den;
  }
  // Five pairs give ten equations for eight unknowns. The targets are exact, so the least-squares
  // fit has to recover h itself; the caller releases the result with std::free.
  double* fit = solve_homography(src, dst, 5);
  ASSERT_NE(fit, nullptr);
  // The tolerance grows with the coefficient: about 1e-9 for 0.001 and 2.1e-8 for 20.
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(fit[i], h[i], 1e-9 * (1 + std::fabs(h[i]))) << i;
  std::free(fit);
}

TEST(Svd, DecomposesAndReconstructs) {
  const int m = 5, n = 3;
  const double A[5][3] = {{2, -1, 0}, {1, 3, 2}, {0, 1, 4}, {-2, 0.5, 1}, {3, 3, -1}};
  double** a = alloc_matrix(1, m, 1, n);
  double** v = alloc_matrix(1, n, 1, n);
  double* w = alloc_vector(1, n);
  ASSERT_TRUE(a && v && w);
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= n; ++j) a[i][j] = A[i - 1][j - 1];
  // The decomposition works in place: a holds U afterwards, so the checks below compare with the
  // untouched constant A. A return of 0 means success.
  ASSERT_EQ(svd_decompose(a, m, n, w, v), 0);
  for (int j = 1; j <= n; ++j) EXPECT_GE(w[j], 0.0);
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= n; ++j) {
      double s = 0;
      // v holds V rather than its transpose, so the column index k comes second in both a and v.
      for (int k = 1; k <= n; ++k) s += a[i][k] * w[k] * v[j][k];
      EXPECT_NEAR(s, A[i - 1][j - 1], 1e-12);
    }
  // U has orthonormal columns.
  for (int p = 1; p <= n; ++p)
    for (int q = 1; q <= n; ++q) {
      double s = 0;
      for (int i = 1; i <= m; ++i) s += a[i][p] * a[i][q];
      EXPECT_NEAR(s, p == q ? 1.0 : 0.0, 1e-12);
    }
  free_matrix(a, 1, m, 1, n);
  free_matrix(v, 1, n, 1, n);
  free_vector(w, 1, n);
}

TEST(Svd, RefusesWideMatricesAndSkipsZeroSingularValues) {
  double** wide = alloc_matrix(1, 2, 1, 3);
  double** v3 = alloc_matrix(1, 3, 1, 3);
  double* w3 = alloc_vector(1, 3);
  // Fewer rows than columns is reported by the return value 1.
  EXPECT_EQ(svd_decompose(wide, 2, 3, w3, v3), 1);
  free_matrix(wide, 1, 2, 1, 3);
  free_matrix(v3, 1, 3, 1, 3);
  free_vector(w3, 1, 3);

  // [[1, 0], [0, 0]] x = (2, 5): the zero singular value is skipped, x = (2, 0).
  double** a = alloc_matrix(1, 2, 1, 2);
  double** v = alloc_matrix(1, 2, 1, 2);
  double* w = alloc_vector(1, 2);
  double* b = alloc_vector(1, 2);
  double* x = alloc_vector(1, 2);
  a[1][1] = 1, a[1][2] = 0, a[2][1] = 0, a[2][2] = 0;
  b[1] = 2, b[2] = 5;
  ASSERT_EQ(svd_decompose(a, 2, 2, w, v), 0);
  // Needs the a, w and v left by svd_decompose. The 5 in b[2] lies outside the range of the matrix
  // and must not leak into x.
  ASSERT_TRUE(svd_back_substitute(a, w, v, 2, 2, b, x));
  EXPECT_NEAR(x[1], 2.0, 1e-15);
  EXPECT_NEAR(x[2], 0.0, 1e-15);
  free_matrix(a, 1, 2, 1, 2);
  free_matrix(v, 1, 2, 1, 2);
  free_vector(w, 1, 2);
  free_vector(b, 1, 2);
  free_vector(x, 1, 2);
}

TEST(OneBasedArrays, IndexFromTheirLowerBounds) {
  double* v = alloc_vector(3, 7);
  ASSERT_NE(v, nullptr);
  for (int i = 3; i <= 7; ++i) v[i] = i;
  EXPECT_EQ(v[3] + v[7], 10);
  free_vector(v, 3, 7);
  // Rows run 2..4 and columns 0..1; the two writes touch opposite corners, and free_matrix
  // receives the same bounds.
  double** m = alloc_matrix(2, 4, 0, 1);
  ASSERT_NE(m, nullptr);
  m[2][0] = 1;
  m[4][1] = 2;
  EXPECT_EQ(m[2][0] + m[4][1], 3);
  free_matrix(m, 2, 4, 0, 1);
  // An upper bound below the lower one describes no elements and yields null.
  EXPECT_EQ(alloc_vector(5, 4), nullptr);
}

}  // namespace
