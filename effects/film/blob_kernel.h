// The soft round blob that grain effects stamp: a square of 2r + 1 by
// 2r + 1 integer weights falling off as a gaussian of deviation r / 3 from
// 255 at the centre (the middle of each edge keeps 2, so no edge is empty).
#pragma once

// The largest radius made (a side of 6001).
constexpr int kMaxBlobRadius = 3000;

// Weights floor(255 exp(-(dx^2 + dy^2) / (2 (r / 3)^2))) for dx, dy = -r..r,
// row-major, allocated with malloc (the caller frees them). The side 2r + 1
// and the sum of the weights are returned through the out-parameters.
// Null, with neither written, for r outside 1..kMaxBlobRadius or when
// memory runs out.
int* make_blob_kernel(int r, int* side, int* weight_sum);
