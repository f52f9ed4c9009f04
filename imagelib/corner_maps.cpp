/*
 * Fits both maps from the same four corners, then pushes those corners through each result, so a
 * fit that reports success but misses its targets is still rejected.
 */
#include "corner_maps.h"

#include <cmath>

namespace {

bool sends(const ProjectiveMap& m, const double (*from)[2], const double (*to)[2]) {
  if (!m.coefficients) return false;
  for (int i = 0; i < 8; ++i)
    if (!std::isfinite(m.coefficients[i])) return false;
  double got[4][2];
  m.map_points(from, got, 4);
  // Written as a negated <=, the test also rejects a NaN result.
  for (int k = 0; k < 4; ++k)
    if (!(std::fabs(got[k][0] - to[k][0]) <= 1e-4 && std::fabs(got[k][1] - to[k][1]) <= 1e-4)) return false;
  return true;
}

}  // namespace

bool fit_corner_maps(ProjectiveMap* square_to_quad, ProjectiveMap* quad_to_square, const float corners[4][2]) {
  const double square[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  double quad[4][2];
  for (int k = 0; k < 4; ++k) {
    square_to_quad->set_corner(corners[k][0], corners[k][1], k + 1);
    quad_to_square->set_corner(corners[k][0], corners[k][1], k + 1);
    quad[k][0] = corners[k][0];
    quad[k][1] = corners[k][1];
  }
  // Both results are stored before they are combined, so the second fit runs even when the first
  // fails.
  const bool a = square_to_quad->fit_projective_map(0);
  const bool b = quad_to_square->fit_projective_map(1);
  return a && b && sends(*square_to_quad, square, quad) && sends(*quad_to_square, quad, square);
}
