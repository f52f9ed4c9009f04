// Four-corner projective map (homography) between the unit square and a
// quadrilateral, X = (a x + b y + c) / (g x + h y + 1),
// Y = (d x + e y + f) / (g x + h y + 1), fitted by linear least squares
// through a singular value decomposition. The numerical helpers use 1-based
// vectors and matrices of doubles.
#pragma once

// 1-based arrays: a vector lo..hi, a matrix rlo..rhi x clo..chi (row table,
// each row its own block). Null when a block cannot be made.
double* alloc_vector(int lo, int hi);
void free_vector(double* v, int lo, int hi);
double** alloc_matrix(int rlo, int rhi, int clo, int chi);
void free_matrix(double** m, int rlo, int rhi, int clo, int chi);

// A = U diag(w) V^T for the 1-based m x n matrix a (U overwrites a; w is
// 1..n, v is 1..n x 1..n). Singular values are not sorted. 0 when done, 1
// when m < n or a singular value does not converge in 30 iterations.
int svd_decompose(double** a, int m, int n, double* w, double** v);
// Least-squares solution x (1..n) of A x = b (b 1..m); singular values of
// exactly 0 are skipped. False when its work vector cannot be made.
bool svd_back_substitute(double** u, const double* w, double** v, int m, int n, const double* b, double* x);

// Coefficients a..h (a block of 8 doubles from malloc; the caller frees it)
// mapping the n source points onto the target points, or null when n <= 3,
// memory runs out or the decomposition fails.
double* solve_homography(const double (*source)[2], const double (*target)[2], int n);

class ProjectiveMap {
 public:
  // The unit square: corner 1 (0, 0), 2 (0, 1), 3 (1, 1), 4 (1, 0).
  ProjectiveMap();
  ~ProjectiveMap();
  ProjectiveMap(const ProjectiveMap&) = delete;
  ProjectiveMap& operator=(const ProjectiveMap&) = delete;

  // k = 1..4; any other k is ignored.
  void set_corner(float x, float y, int k);
  // inverse = 0: unit square to the corners; otherwise corners to the unit
  // square. Square (0, 0) pairs with corner 1, (1, 0) with 4, (1, 1) with 3,
  // (0, 1) with 2. Replaces the coefficients; false (and none) on failure.
  bool fit_projective_map(int inverse);
  // Where |g x + h y + 1| < 0.00001, or before a successful fit, the target
  // is (1000, 1000). Safe to call from several threads.
  void map_points(const double (*source)[2], double (*target)[2], int count) const;

  // a, b, c, d, e, f, g, h of the last fit (null before one).
  double* coefficients = nullptr;
  // Corners 1, 2, 4, 3 in this storage order.
  float corner_x[4];
  float corner_y[4];
};
