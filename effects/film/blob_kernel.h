// The soft round blob that grain effects stamp: a square of 2r + 1 by
// 2r + 1 integer weights falling off as a gaussian of deviation r / 3 from
// 255 at the centre (the middle of each edge keeps 2, so no edge is empty).
#pragma once

#include <cstdint>

#include "framework/row_split.h"

// The largest radius made (a side of 6001).
constexpr int kMaxBlobRadius = 3000;

// Weights floor(255 exp(-(dx^2 + dy^2) / (2 (r / 3)^2))) for dx, dy = -r..r,
// row-major, allocated with malloc (the caller frees them). The side 2r + 1
// and the sum of the weights are returned through the out-parameters.
// Null, with neither written, for r outside 1..kMaxBlobRadius or when
// memory runs out.
int* make_blob_kernel(int r, int* side, int* weight_sum);

// Where a blob of side n lands: its top-left cell at (top, left) and the
// cells inside a W x H picture, rows r0..r1 and columns c0..c1.
struct BlobPlace {
  int64_t top, left, r0, r1, c0, c1;
  bool empty() const { return r1 < r0 || c1 < c0; }
  int64_t across() const { return c1 - c0 + 1; }
  int64_t cells() const { return (r1 - r0 + 1) * across(); }
};

// A blob centred on (x, y) moved by (dx, dy) cells: its top-left cell at
// (y + dy - half, x + dx - half), half = n / 2.
inline BlobPlace place_blob(int64_t x, int64_t y, int dx, int dy, int n, int64_t W, int64_t H) {
  BlobPlace b;
  b.top = y + dy - n / 2;
  b.left = x + dx - n / 2;
  b.r0 = b.top < 0 ? 0 : b.top;
  b.r1 = b.top + n - 1 > H - 1 ? H - 1 : b.top + n - 1;
  b.c0 = b.left < 0 ? 0 : b.left;
  b.c1 = b.left + n - 1 > W - 1 ? W - 1 : b.left + n - 1;
  return b;
}

// Calls stamp(a, b) for each of the kFixedBands bands of `rows` rows, in
// ascending order, whose blobs (centres on the band's rows, moved by 1 to
// half / 2 cells) can reach rows [p, q].
template <class Stamp>
void for_bands_reaching(int rows, int half, int p, int q, Stamp&& stamp) {
  for (int band = 0; band < kFixedBands; ++band) {
    int a, b;
    row_range(band, kFixedBands, rows, &a, &b);
    // A blob's cells lie from half - 1 rows before its centre row to 1.5
    // half after it.
    if (b < a || (int64_t)a - half > q || (int64_t)b + 2 * half + 1 < p) continue;
    stamp(a, b);
  }
}
