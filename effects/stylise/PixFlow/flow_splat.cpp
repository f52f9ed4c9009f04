#include "flow_splat.h"

#include <algorithm>
#include <cstddef>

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

}  // namespace

void pixflow_splat(const PixFlowPlanes& p, bool wrap, bool stretch, float step) {
  const int W = p.W, H = p.H;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const size_t i = (size_t)y * W + x;
      const float r = positive(p.red[i]), g = positive(p.green[i]), b = positive(p.blue[i]);
      const float w = stretch ? 32767.0f : positive(p.weight[i]);
      const Shares sx = shares_of(step * p.vx[i]), sy = shares_of(step * p.vy[i]);
      const float share_x[2] = {sx.stay, sx.move}, share_y[2] = {sy.stay, sy.move};
      const int tx[2] = {x, x + sx.dir}, ty[2] = {y, y + sy.dir};
      for (int v = 0; v < (sy.dir ? 2 : 1); ++v) {
        int row = ty[v];
        if (row < 0 || row >= H) {
          if (!wrap) continue;
          row = row < 0 ? H - 1 : 0;
        }
        for (int h = 0; h < (sx.dir ? 2 : 1); ++h) {
          int col = tx[h];
          if (col < 0 || col >= W) {
            if (!wrap) continue;
            col = col < 0 ? W - 1 : 0;
          }
          const float share = share_x[h] * share_y[v];
          const size_t j = (size_t)row * W + col;
          p.acc_red[j] += share * r;
          p.acc_green[j] += share * g;
          p.acc_blue[j] += share * b;
          p.acc_weight[j] += share * w;
        }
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
      if (r < 0 || r >= H) {
        if (!wrap) continue;
        r = r < 0 ? H - 1 : 0;
      }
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
    float* ar = p.acc_red + base;
    float* ag = p.acc_green + base;
    float* ab = p.acc_blue + base;
    float* aw = p.acc_weight + base;
    std::fill(ar, ar + W, 0.0f);
    std::fill(ag, ag + W, 0.0f);
    std::fill(ab, ab + W, 0.0f);
    std::fill(aw, aw + W, 0.0f);
    // Each source row splats, in column order, only what lands on row y:
    // every target then adds its shares in the sources' row order.
    for (int a = 0; a < rows; ++a) {
      const size_t row = (size_t)row_at[a] * W;
      for (int x = 0; x < W; ++x) {
        const size_t i = row + x;
        const Shares sy = shares_of(step * p.vy[i]);
        if (row_from[a] != 0 && sy.dir != row_from[a]) continue;
        const float share_y = row_from[a] == 0 ? sy.stay : sy.move;
        const Shares sx = shares_of(step * p.vx[i]);
        const float r = positive(p.red[i]), g = positive(p.green[i]), b = positive(p.blue[i]);
        const float w = stretch ? 32767.0f : positive(p.weight[i]);
        const float share_x[2] = {sx.stay, sx.move};
        const int tx[2] = {x, x + sx.dir};
        for (int h = 0; h < (sx.dir ? 2 : 1); ++h) {
          int col = tx[h];
          if (col < 0 || col >= W) {
            if (!wrap) continue;
            col = col < 0 ? W - 1 : 0;
          }
          const float share = share_x[h] * share_y;
          ar[col] += share * r;
          ag[col] += share * g;
          ab[col] += share * b;
          aw[col] += share * w;
        }
      }
    }
  }
}
