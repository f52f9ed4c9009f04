#include "flow_splat.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace {

inline float positive(float v) { return v < 1e-10f ? 0.0f : v; }

// The shares of a move d: `stay` to the pixel itself, `move` to the one at
// offset `dir` (-1, 0 or +1).
struct Shares {
  float stay, move;
  int dir;
};
inline Shares shares_of(float d) {
  if (d > 0) return {1 - d, d, 1};
  if (d < 0) return {1 + d, -d, -1};
  return {1, 0, 0};
}

// A neighbour index k along a side of n: past an edge it wraps round to
// the other, or is dropped (false).
inline bool inside(int& k, int n, bool wrap) {
  if (k >= 0 && k < n) return true;
  if (!wrap) return false;
  k = k < 0 ? n - 1 : 0;
  return true;
}

// Source i at column x gives its values times `share_y` to the row that
// starts at `row`: at its own column and at the one its move reaches.
inline void splat_across(const PixFlowPlanes& p, size_t i, int x, bool wrap, bool stretch, const Shares& sx,
                         float share_y, size_t row) {
  const float r = positive(p.red[i]), g = positive(p.green[i]), b = positive(p.blue[i]);
  const float w = stretch ? 32767.0f : positive(p.weight[i]);
  const float share_x[2] = {sx.stay, sx.move};
  const int tx[2] = {x, x + sx.dir};
  for (int h = 0; h < (sx.dir ? 2 : 1); ++h) {
    int col = tx[h];
    if (!inside(col, p.W, wrap)) continue;
    const float share = share_x[h] * share_y;
    const size_t j = row + col;
    p.acc_red[j] += share * r;
    p.acc_green[j] += share * g;
    p.acc_blue[j] += share * b;
    p.acc_weight[j] += share * w;
  }
}

}  // namespace

void pixflow_splat(const PixFlowPlanes& p, bool wrap, bool stretch, float step) {
  const int W = p.W, H = p.H;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const size_t i = (size_t)y * W + x;
      const Shares sx = shares_of(step * p.vx[i]), sy = shares_of(step * p.vy[i]);
      const float share_y[2] = {sy.stay, sy.move};
      const int ty[2] = {y, y + sy.dir};
      for (int v = 0; v < (sy.dir ? 2 : 1); ++v) {
        int row = ty[v];
        if (inside(row, H, wrap)) splat_across(p, i, x, wrap, stretch, sx, share_y[v], (size_t)row * W);
      }
    }
}

void pixflow_gather_rows(const PixFlowPlanes& p, bool wrap, bool stretch, float step, int first, int last) {
  const int W = p.W, H = p.H;
  for (int y = first; y <= last; ++y) {
    // The rows that reach row y, in increasing order, each with the move a
    // pixel of it must make to reach y: row y - 1 moves +1, row y + 1 -1.
    int row_at[3], row_from[3], rows = 0;
    for (int m = 0; m < 3; ++m) {
      int r = y - 1 + m;
      if (!inside(r, H, wrap)) continue;
      row_at[rows] = r;
      row_from[rows] = 1 - m;
      ++rows;
    }
    // Wrapped rows sort before or after the others: three at most.
    for (int a = 0; a < rows; ++a)
      for (int b = a + 1; b < rows; ++b)
        if (row_at[b] < row_at[a]) {
          std::swap(row_at[a], row_at[b]);
          std::swap(row_from[a], row_from[b]);
        }
    const size_t base = (size_t)y * W;
    for (float* acc : {p.acc_red, p.acc_green, p.acc_blue, p.acc_weight}) std::fill(acc + base, acc + base + W, 0.0f);
    // Each source row splats, in column order, only what lands on row y:
    // every target then adds its shares in the sources' row order.
    for (int a = 0; a < rows; ++a) {
      const size_t row = (size_t)row_at[a] * W;
      for (int x = 0; x < W; ++x) {
        const size_t i = row + x;
        const Shares sy = shares_of(step * p.vy[i]);
        if (row_from[a] != 0 && sy.dir != row_from[a]) continue;
        splat_across(p, i, x, wrap, stretch, shares_of(step * p.vx[i]), row_from[a] == 0 ? sy.stay : sy.move, base);
      }
    }
  }
}
