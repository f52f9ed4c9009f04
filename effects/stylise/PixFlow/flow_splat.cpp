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
  // The neighbours of k along a side of n, in increasing order, each with
  // the direction a move from it must take to reach k.
  auto neighbours = [wrap](int k, int n, int at[3], int from[3]) {
    int count = 0;
    const int candidates[3] = {k - 1, k, k + 1};
    for (int m = 0; m < 3; ++m) {
      int c = candidates[m];
      if (c < 0 || c >= n) {
        if (!wrap) continue;
        c = c < 0 ? n - 1 : 0;
      }
      at[count] = c;
      from[count] = 1 - m;  // k - 1 moves +1 onto k, k + 1 moves -1
      ++count;
    }
    // Wrapped neighbours sort before or after the others: three at most.
    for (int a = 0; a < count; ++a)
      for (int b = a + 1; b < count; ++b)
        if (at[b] < at[a]) {
          std::swap(at[a], at[b]);
          std::swap(from[a], from[b]);
        }
    return count;
  };
  int col_at[3], col_from[3];
  for (int y = first; y <= last; ++y) {
    int row_at[3], row_from[3];
    const int rows = neighbours(y, H, row_at, row_from);
    for (int x = 0; x < W; ++x) {
      const int cols = neighbours(x, W, col_at, col_from);
      float sr = 0, sg = 0, sb = 0, sw = 0;
      for (int a = 0; a < rows; ++a) {
        const size_t base = (size_t)row_at[a] * W;
        for (int c = 0; c < cols; ++c) {
          const size_t i = base + col_at[c];
          const Shares sy = shares_of(step * p.vy[i]);
          if (row_from[a] != 0 && sy.dir != row_from[a]) continue;
          const Shares sx = shares_of(step * p.vx[i]);
          if (col_from[c] != 0 && sx.dir != col_from[c]) continue;
          const float share = (col_from[c] == 0 ? sx.stay : sx.move) * (row_from[a] == 0 ? sy.stay : sy.move);
          const float w = stretch ? 32767.0f : positive(p.weight[i]);
          sr += share * positive(p.red[i]);
          sg += share * positive(p.green[i]);
          sb += share * positive(p.blue[i]);
          sw += share * w;
        }
      }
      const size_t j = (size_t)y * W + x;
      p.acc_red[j] = sr;
      p.acc_green[j] = sg;
      p.acc_blue[j] = sb;
      p.acc_weight[j] = sw;
    }
  }
}
