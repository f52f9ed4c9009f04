// Guards for values that unchecked control settings (or a degenerate
// perspective map) feed to the noise lattice and the blurs.
#pragma once

#include <cmath>

#include "imagelib/projective_map.h"

// v held so that f v stays within the lattice's integer range for every
// octave frequency f below `frequency_limit` (NaN becomes 0). Plain frames
// never come near the bound.
inline float lattice_bounded(float v, float frequency_limit = 1.0f) {
  const float bound = 1e9f / (frequency_limit > 1 ? frequency_limit : 1.0f);
  if (!(v == v)) return 0;
  return v > bound ? bound : (v < -bound ? -bound : v);
}

// Fits `map` from corners 1..4 (bottom left, top left, top right, bottom
// right, as frame fractions) to the unit square. False when two corners
// coincide or three lie on one line (the least-squares fit would still give
// a map, of no meaning), or when the fit fails or is not finite.
inline bool fit_quad_map(ProjectiveMap& map, const float corners[4][2]) {
  for (int k = 0; k < 4; ++k) map.set_corner(corners[k][0], corners[k][1], k + 1);
  for (int a = 0; a < 4; ++a)
    for (int b = a + 1; b < 4; ++b) {
      if (corners[a][0] == corners[b][0] && corners[a][1] == corners[b][1]) return false;
      for (int c = b + 1; c < 4; ++c) {
        const double twice_area = ((double)corners[b][0] - corners[a][0]) * ((double)corners[c][1] - corners[a][1]) -
                                  ((double)corners[b][1] - corners[a][1]) * ((double)corners[c][0] - corners[a][0]);
        if (std::fabs(twice_area) < 1e-9) return false;
      }
    }
  if (!map.fit_projective_map(1) || !map.coefficients) return false;
  for (int j = 0; j < 8; ++j)
    if (!std::isfinite(map.coefficients[j])) return false;
  return true;
}

// A blur amount held to 8 times the frame's larger side: the blur pads
// each line in proportion to it, and no control in its range comes near.
inline float blur_amount_bounded(double amount, int width, int height) {
  const double top = 8.0 * (width > height ? width : height);
  if (!(amount > 0)) return 0;
  return (float)(amount < top ? amount : top);
}
