/*
 * Fills a square table with integer gaussian weights for a round blob and totals them in the same
 * pass.
 */
#include "blob_kernel.h"

#include <cmath>
#include <cstdlib>

int* make_blob_kernel(int r, int* side, int* weight_sum) {
  // Past this radius the weight sum no longer fits an int.
  if (r < 1 || r > kMaxBlobRadius) return nullptr;
  const int n = 2 * r + 1;
  int* k = (int*)std::malloc(sizeof(int) * (size_t)n * (size_t)n);
  if (!k) return nullptr;
  const double s = r / 3.0;
  const double d = 2 * s * s;
  long long sum = 0;
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx) {
      // At r = 3, d is 2, so the middle of an edge gets floor(255 exp(-4.5)) = 2.
      const int w = (int)std::floor(255.0 * std::exp(-((double)dx * dx + (double)dy * dy) / d));
      k[(dy + r) * n + dx + r] = w;
      sum += w;
    }
  if (side) *side = n;
  if (weight_sum) *weight_sum = (int)sum;
  return k;
}
