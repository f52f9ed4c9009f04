/*
 * Fits the eight coefficients of a plane homography to point pairs and applies them to points. A
 * fit pairs the stored corners with the unit square, turns each pair into two linear equations and
 * solves these through a singular value decomposition. The decomposition works in place: the
 * reduction leaves its reflections in the matrix, two steps unpack them into V and U, and the
 * iteration then rotates both, so these steps depend on their order. Moving a corner changes
 * nothing in the mapping until the next fit replaces the coefficient block, which the map object
 * owns.
 */
#include "projective_map.h"

#include <cmath>
#include <cstdlib>

// ---------------------------------------------------------------- 1-based arrays

double* alloc_vector(int lo, int hi) {
  if (hi < lo) return nullptr;
  // One spare element keeps the returned pointer inside the block for lo <= 1.
  double* block = (double*)std::calloc((size_t)(hi - lo + 2), sizeof(double));
  if (!block) return nullptr;
  // Element lo lands on block[1]. For 1..8 the block has 9 doubles and the result is the block
  // itself, so index 0 is a zeroed spare.
  return block + 1 - lo;
}

// Needs the lo given to alloc_vector, because v + lo - 1 undoes that shift; another lo would hand
// free a pointer that calloc never returned.
void free_vector(double* v, int lo, int hi) {
  if (v) std::free(v + lo - 1);
}

double** alloc_matrix(int rlo, int rhi, int clo, int chi) {
  if (rhi < rlo || chi < clo) return nullptr;
  const int rows = rhi - rlo + 1;
  double** table = (double**)std::calloc((size_t)rows + 1, sizeof(double*));
  if (!table) return nullptr;
  double** m = table + 1 - rlo;
  for (int r = rlo; r <= rhi; ++r) {
    m[r] = alloc_vector(clo, chi);
    if (!m[r]) {
      // Only rows rlo..r - 1 exist at this point. Releasing them and the table means the caller
      // gets a whole matrix or nothing.
      for (int q = rlo; q < r; ++q) free_vector(m[q], clo, chi);
      std::free(table);
      return nullptr;
    }
  }
  return m;
}

void free_matrix(double** m, int rlo, int rhi, int clo, int chi) {
  if (!m) return;
  // The rows go first, since the table holds the only pointers to them.
  for (int r = rlo; r <= rhi; ++r) free_vector(m[r], clo, chi);
  std::free(m + rlo - 1);
}

// ---------------------------------------------------------------- SVD

namespace {

// |p| sqrt(1 + (q/p)^2) with |p| the larger: no overflow.
double hypotenuse(double a, double b) {
  const double p = std::fabs(a), q = std::fabs(b);
  if (p > q) {
    const double r = q / p;
    return p * std::sqrt(1.0 + r * r);
  }
  // Here p <= q, so q is 0 only when both are; returning now avoids 0 / 0. For 3 and 4 the lines
  // below give r = 0.75 and 4 * 1.25 = 5.
  if (q == 0.0) return 0.0;
  const double r = p / q;
  return q * std::sqrt(1.0 + r * r);
}

inline double with_sign(double magnitude, double sign_of) {
  return sign_of >= 0.0 ? std::fabs(magnitude) : -std::fabs(magnitude);
}

struct Bidiagonal {
  double* e;     // super-diagonal, e[1] = 0
  double norm;   // largest |w_i| + |e_i|
  double last_g; // left for the right-hand accumulation
};

// Householder reduction of a to bidiagonal form: diagonal into w,
// super-diagonal into e.
void householder_bidiagonalise(double** a, int m, int n, double* w, Bidiagonal& bd) {
  double g = 0.0, scale = 0.0;
  bd.norm = 0.0;
  for (int i = 1; i <= n; ++i) {
    const int l = i + 1;
    // Stores the value left by the previous row's reflection. On the first pass it is 0, and the
    // search in diagonalise relies on e[1] = 0 to stop.
    bd.e[i] = scale * g;
    g = 0.0;
    scale = 0.0;
    double s = 0.0;
    if (i <= m) {
      // Dividing by the sum of magnitudes keeps the squares in range. A column of zeros gets no
      // reflection and leaves w[i] = 0.
      for (int k = i; k <= m; ++k) scale += std::fabs(a[k][i]);
      if (scale != 0.0) {
        for (int k = i; k <= m; ++k) {
          a[k][i] /= scale;
          s += a[k][i] * a[k][i];
        }
        const double f = a[i][i];
        // g takes the sign opposite to f, so f - g adds magnitudes and cannot cancel. For a column
        // (3, 4), scale is 7, f = 3/7 and g = -5/7, which makes w[i] = -5.
        g = -with_sign(std::sqrt(s), f);
        const double h = f * g - s;
        a[i][i] = f - g;
        for (int j = l; j <= n; ++j) {
          double dot = 0.0;
          for (int k = i; k <= m; ++k) dot += a[k][i] * a[k][j];
          const double factor = dot / h;
          for (int k = i; k <= m; ++k) a[k][j] += factor * a[k][i];
        }
        for (int k = i; k <= m; ++k) a[k][i] *= scale;
      }
    }
    w[i] = scale * g;
    g = 0.0;
    scale = 0.0;
    s = 0.0;
    if (i <= m && i != n) {
      for (int k = l; k <= n; ++k) scale += std::fabs(a[i][k]);
      if (scale != 0.0) {
        for (int k = l; k <= n; ++k) {
          a[i][k] /= scale;
          s += a[i][k] * a[i][k];
        }
        const double f = a[i][l];
        g = -with_sign(std::sqrt(s), f);
        const double h = f * g - s;
        a[i][l] = f - g;
        // e[l..n] is scratch space here; each entry gets its final value when the outer loop
        // reaches that index.
        for (int k = l; k <= n; ++k) bd.e[k] = a[i][k] / h;
        for (int j = l; j <= m; ++j) {
          double dot = 0.0;
          for (int k = l; k <= n; ++k) dot += a[j][k] * a[i][k];
          for (int k = l; k <= n; ++k) a[j][k] += dot * bd.e[k];
        }
        for (int k = l; k <= n; ++k) a[i][k] *= scale;
      }
    }
    // The largest such sum is the yardstick in diagonalise: an entry is negligible when adding its
    // magnitude to norm does not change norm.
    const double span = std::fabs(w[i]) + std::fabs(bd.e[i]);
    if (span > bd.norm) bd.norm = span;
  }
  bd.last_g = g;
}

// Builds V from the last row back to the first, so each reflection touches only the block already
// formed. The g for row i is e[i + 1], picked up at the end of the preceding pass.
void accumulate_right(double** a, int n, double** v, Bidiagonal& bd) {
  double g = bd.last_g;
  int l = n + 1;
  for (int i = n; i >= 1; --i) {
    if (i < n) {
      if (g != 0.0) {
        // Two divisions keep small values from underflowing.
        for (int j = l; j <= n; ++j) v[j][i] = (a[i][j] / a[i][l]) / g;
        for (int j = l; j <= n; ++j) {
          double dot = 0.0;
          for (int k = l; k <= n; ++k) dot += a[i][k] * v[k][j];
          for (int k = l; k <= n; ++k) v[k][j] += dot * v[k][i];
        }
      }
      for (int j = l; j <= n; ++j) v[i][j] = v[j][i] = 0.0;
    }
    v[i][i] = 1.0;
    g = bd.e[i];
    l = i;
  }
}

void accumulate_left(double** a, int m, int n, const double* w) {
  for (int i = n; i >= 1; --i) {
    const int l = i + 1;
    double g = w[i];
    // Clears the right-hand reflections kept in this row, so accumulate_right must have read them
    // before.
    for (int j = l; j <= n; ++j) a[i][j] = 0.0;
    if (g != 0.0) {
      g = 1.0 / g;
      for (int j = l; j <= n; ++j) {
        double dot = 0.0;
        for (int k = l; k <= m; ++k) dot += a[k][i] * a[k][j];
        // a[i][i] * w[i] equals the h of the reduction, because s = g * g makes f * g - s equal g
        // * (f - g). That is why h is not stored.
        const double f = (dot / a[i][i]) * g;
        for (int k = i; k <= m; ++k) a[k][j] += f * a[k][i];
      }
      for (int j = i; j <= m; ++j) a[j][i] *= g;
    } else {
      for (int j = i; j <= m; ++j) a[j][i] = 0.0;
    }
    a[i][i] += 1.0;
  }
}

// Applies the plane rotation (c, s) to columns p and q of the rows 1..count.
inline void rotate_columns(double** x, int count, int p, int q, double c, double s) {
  for (int r = 1; r <= count; ++r) {
    const double y = x[r][p], z = x[r][q];
    x[r][p] = y * c + z * s;
    x[r][q] = z * c - y * s;
  }
}

// Implicit-shift QR sweeps on the bidiagonal form; false when a singular
// value does not converge in 30 sweeps.
bool diagonalise(double** a, int m, int n, double* w, double** v, Bidiagonal& bd) {
  double* e = bd.e;
  const double norm = bd.norm;
  // Settles one singular value at a time from the bottom up; every pass first tests for
  // convergence and then sweeps the block l..k.
  for (int k = n; k >= 1; --k) {
    for (int its = 1;; ++its) {
      // Find l: e[l] negligible (split) or w[l - 1] negligible (cancel).
      bool cancel = true;
      int l = k;
      for (; l >= 1; --l) {
        if (std::fabs(e[l]) + norm == norm) {
          cancel = false;
          break;
        }
        if (std::fabs(w[l - 1]) + norm == norm) break;
      }
      if (cancel) {
        // With w[nm] negligible, rotations of column nm against columns l..k of U remove e[l], so
        // the block separates from the rows above it.
        const int nm = l - 1;
        double c = 0.0, s = 1.0;
        for (int i = l; i <= k; ++i) {
          const double f = s * e[i];
          e[i] = c * e[i];
          if (std::fabs(f) + norm == norm) break;
          const double g = w[i];
          double h = hypotenuse(f, g);
          w[i] = h;
          h = 1.0 / h;
          c = g * h;
          s = -f * h;
          rotate_columns(a, m, nm, i, c, s);
        }
      }
      const double z = w[k];
      // e[k] is negligible, so w[k] is final. A negative value is flipped together with its column
      // of V, which leaves the product U diag(w) V^T unchanged.
      if (l == k) {
        if (z < 0.0) {
          w[k] = -z;
          for (int j = 1; j <= n; ++j) v[j][k] = -v[j][k];
        }
        break;
      }
      if (its >= 30) return false;
      // Shift from the bottom 2 x 2 minor.
      double x = w[l];
      const int nm = k - 1;
      double y = w[nm];
      double g = e[nm];
      double h = e[k];
      double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
      g = hypotenuse(f, 1.0);
      f = ((x - z) * (x + z) + h * ((y / (f + with_sign(g, f))) - h)) / x;
      double c = 1.0, s = 1.0;
      // Each round makes a rotation from the right, kept in V, and one from the left, kept in U.
      // The first puts an entry below the diagonal, and the second moves it on to the next column.
      for (int j = l; j <= nm; ++j) {
        const int i = j + 1;
        g = e[i];
        y = w[i];
        h = s * g;
        g = c * g;
        double zz = hypotenuse(f, h);
        e[j] = zz;
        c = f / zz;
        s = h / zz;
        f = x * c + g * s;
        g = g * c - x * s;
        h = y * s;
        y *= c;
        rotate_columns(v, n, j, i, c, s);
        zz = hypotenuse(f, h);
        w[j] = zz;
        // When zz is 0, f and h are both 0 and the previous c and s still serve as a valid
        // rotation; dividing would give infinity.
        if (zz != 0.0) {
          zz = 1.0 / zz;
          c = f * zz;
          s = h * zz;
        }
        f = c * g + s * y;
        x = c * y - s * g;
        rotate_columns(a, m, j, i, c, s);
      }
      e[l] = 0.0;
      // What remains of the coupling goes back into e[k], where the next pass tests it.
      e[k] = f;
      w[k] = x;
    }
  }
  return true;
}

}  // namespace

int svd_decompose(double** a, int m, int n, double* w, double** v) {
  if (m < n || n < 1) return 1;
  Bidiagonal bd;
  bd.e = alloc_vector(1, n);
  if (!bd.e) return 1;
  householder_bidiagonalise(a, m, n, w, bd);
  accumulate_right(a, n, v, bd);
  accumulate_left(a, m, n, w);
  const bool ok = diagonalise(a, m, n, w, v, bd);
  free_vector(bd.e, 1, n);
  return ok ? 0 : 1;
}

bool svd_back_substitute(double** u, const double* w, double** v, int m, int n, const double* b, double* x) {
  double* t = alloc_vector(1, n);
  if (!t) return false;
  for (int j = 1; j <= n; ++j) {
    double s = 0.0;
    // A zero singular value contributes nothing instead of dividing by zero. The test is exact, so
    // a tiny nonzero value is still divided by and can give very large results.
    if (w[j] != 0.0) {
      for (int i = 1; i <= m; ++i) s += u[i][j] * b[i];
      s /= w[j];
    }
    t[j] = s;
  }
  for (int j = 1; j <= n; ++j) {
    double s = 0.0;
    for (int k = 1; k <= n; ++k) s += v[j][k] * t[k];
    x[j] = s;
  }
  free_vector(t, 1, n);
  return true;
}

double* solve_homography(const double (*source)[2], const double (*target)[2], int n) {
  if (n <= 3 || !source || !target) return nullptr;
  const int m = 2 * n;
  double** a = alloc_matrix(1, m, 1, 8);
  double* b = alloc_vector(1, m);
  double* w = alloc_vector(1, 8);
  double** v = alloc_matrix(1, 8, 1, 8);
  double* x = alloc_vector(1, 8);
  double* result = nullptr;
  // A failed allocation skips the solve but still reaches the release calls below, which accept
  // null.
  if (a && b && w && v && x) {
    for (int i = 1; i <= n; ++i) {
      const double sx = source[i - 1][0], sy = source[i - 1][1];
      const double tx = target[i - 1][0], ty = target[i - 1][1];
      double* r1 = a[2 * i - 1];
      double* r2 = a[2 * i];
      // Multiplying out the denominator makes the equations linear in the unknowns. Source (1, 0)
      // with target (3, 5) gives -a - c + 3g = -3 in the first row and -d - f + 5g = -5 in the
      // second.
      r1[1] = -sx, r1[2] = -sy, r1[3] = -1, r1[4] = 0, r1[5] = 0, r1[6] = 0, r1[7] = sx * tx, r1[8] = sy * tx;
      r2[1] = 0, r2[2] = 0, r2[3] = 0, r2[4] = -sx, r2[5] = -sy, r2[6] = -1, r2[7] = sx * ty, r2[8] = sy * ty;
      b[2 * i - 1] = -tx;
      b[2 * i] = -ty;
    }
    if (svd_decompose(a, m, 8, w, v) == 0 && svd_back_substitute(a, w, v, m, 8, b, x)) {
      result = (double*)std::malloc(8 * sizeof(double));
      if (result)
        for (int j = 0; j < 8; ++j) result[j] = x[j + 1];
    }
  }
  free_matrix(a, 1, m, 1, 8);
  free_vector(b, 1, m);
  free_vector(w, 1, 8);
  free_matrix(v, 1, 8, 1, 8);
  free_vector(x, 1, 8);
  return result;
}

// ---------------------------------------------------------------- map

ProjectiveMap::ProjectiveMap() {
  // Storage order: corners 1, 2, 4, 3.
  const float xs[4] = {0, 0, 1, 1}, ys[4] = {0, 1, 0, 1};
  for (int i = 0; i < 4; ++i) {
    corner_x[i] = xs[i];
    corner_y[i] = ys[i];
  }
}

ProjectiveMap::~ProjectiveMap() { std::free(coefficients); }

namespace {
// Storage slot of corner k (1..4).
inline int corner_slot(int k) {
  // Corners 3 and 4 swap places in storage. Index 0 is only a filler, so k must already be within
  // 1..4.
  static const int slot[5] = {-1, 0, 1, 3, 2};
  return slot[k];
}
}  // namespace

void ProjectiveMap::set_corner(float x, float y, int k) {
  if (k < 1 || k > 4) return;
  corner_x[corner_slot(k)] = x;
  corner_y[corner_slot(k)] = y;
}

bool ProjectiveMap::fit_projective_map(int inverse) {
  const double square[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // Lists the corners in the order of square. With the default corners, i = 1 takes corner 4 from
  // slot 2, which holds (1, 0) like square[1], so the fit is the identity up to rounding.
  const int paired_corner[4] = {1, 4, 3, 2};
  double corners[4][2];
  for (int i = 0; i < 4; ++i) {
    corners[i][0] = corner_x[corner_slot(paired_corner[i])];
    corners[i][1] = corner_y[corner_slot(paired_corner[i])];
  }
  double* fit = inverse == 0 ? solve_homography(square, corners, 4) : solve_homography(corners, square, 4);
  // The old block goes even when the fit failed, so no stale mapping survives. map_points reads
  // this block, so a fit must not run at the same time.
  std::free(coefficients);
  coefficients = fit;
  return fit != nullptr;
}

void ProjectiveMap::map_points(const double (*source)[2], double (*target)[2], int count) const {
  const double* k = coefficients;
  for (int i = 0; i < count; ++i) {
    const double x = source[i][0], y = source[i][1];
    // Without coefficients den is 0, which leads to the fallback below before k is dereferenced. x
    // and y are copied first, so target may be the same array as source.
    const double den = k ? k[7] * y + k[6] * x + 1.0 : 0.0;
    if (std::fabs(den) < 0.00001) {
      target[i][0] = 1000.0;
      target[i][1] = 1000.0;
      continue;
    }
    target[i][0] = (k[0] * x + k[1] * y + k[2]) / den;
    target[i][1] = (k[3] * x + k[4] * y + k[5]) / den;
  }
}
