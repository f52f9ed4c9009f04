// Fitting the pair of projective maps between the unit square and a quad:
// the square-to-quad map and its inverse, both checked against the four
// corner pairs.
#pragma once

#include "projective_map.h"

// corners: 1 (square (0, 0)), 2 (0, 1), 3 (1, 1), 4 (1, 0), as x, y. Sets
// the corners of both maps, fits square_to_quad with direction 0 and
// quad_to_square with direction 1. False when either fit fails or does not
// send its four corners where they belong (within 1e-4): a quad with three
// corners on one line, or two in one point, has no projective map.
bool fit_corner_maps(ProjectiveMap* square_to_quad, ProjectiveMap* quad_to_square, const float corners[4][2]);
