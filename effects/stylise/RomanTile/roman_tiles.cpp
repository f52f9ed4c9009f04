// RomanTile's tile grids, clipping and scan conversion.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "RomanTile.h"

namespace {

// Grids beyond this many tiles per frame pixel are refused: their tiles are
// smaller than a pixel.
constexpr double kTilesPerPixel = 4;

// calloc matters: the count, sums and links start at zero, and the matching release is std::free.
TilePolygon* new_tile() { return (TilePolygon*)std::calloc(1, sizeof(TilePolygon)); }

void set_vertex(TilePolygon* t, int k, float x, float y) {
  t->v[k][0] = x;
  t->v[k][1] = y;
  t->v[k][2] = 0;
}

}  // namespace

// Draws one random number per tile, or two when stone_curve is 3. The hexagon grid takes its
// corner jitter from the same cursor between rows, so that choice also moves the corners of its
// later rows; the quad grid draws all its jitter beforehand and keeps its corners.
void RomanTile::add_tile_attributes(TileContext& t, TilePolygon* tile, int* cursor) {
  // With full roundness and a draw of 0.5 the dome factor is 1.4; with none it is 2.4, a larger
  // and so flatter dome.
  tile->dome = (1.0f - t.roundness) + draw_table_random(cursor) + 0.9f;
  if (t.stone_curve == 2)
    tile->curve = 1.0f;
  else if (t.stone_curve == 3)
    tile->curve = draw_table_random(cursor) > 0.5f ? 1.0f : -1.0f;
  else
    tile->curve = -1.0f;
  tile->deleted = 0;
}

void RomanTile::free_tiles(TileContext& t) {
  while (t.tiles) {
    // `next` must be read before the block is freed. The list ends up null, so a repeated call
    // does nothing.
    TilePolygon* next = t.tiles->next;
    std::free(t.tiles);
    t.tiles = next;
  }
}

// Lays (nx + 2) x (ny + 2) quads, one ring more than the frame needs, so that inward jitter of the
// border corners bares no gap: 16 x 16 gives 324 tiles. Returning 1 early leaves the tiles built
// so far on the list, where they can still be used and freed.
int RomanTile::build_quad_tiles(TileContext& t) {
  int cursor = 120;
  const float w = (float)t.wobble;
  float J[2048];
  for (float& j : J) j = (draw_table_random(&cursor) - 0.5f) * w;
  const float cw = (float)t.W / (float)t.nx, ch = (float)t.H / (float)t.ny;
  auto point = [&](int i, int o, float* x, float* y) {
    // The jitter depends only on the corner's grid position, so the four tiles that meet there
    // compute the same point and fit together. Unsigned arithmetic keeps the index valid for -1:
    // corner (-1, 0) gives 2047. The y offset comes from 911 entries earlier, so that it differs
    // from the x offset.
    const int K = (int)(((unsigned)o * (unsigned)t.W + (unsigned)i) & 2047u);
    *x = (float)i * cw + J[K] * cw;
    *y = (float)o * ch + J[(K - 911) & 2047] * ch;
  };
  for (int o = -1; o <= t.ny; ++o)
    for (int i = -1; i <= t.nx; ++i) {
      TilePolygon* tile = new_tile();
      if (!tile) return 1;
      tile->next = t.tiles;
      t.tiles = tile;
      add_tile_attributes(t, tile, &cursor);
      tile->count = 4;
      const int corners[4][2] = {{i, o}, {i + 1, o}, {i + 1, o + 1}, {i, o + 1}};
      for (int k = 0; k < 4; ++k) {
        float x, y;
        point(corners[k][0], corners[k][1], &x, &y);
        set_vertex(tile, k, x, y);
      }
    }
  return 0;
}

// Builds the hexagons in pairs, A around (X, Y) and B half a step right and h further down, in the
// gap between the A tiles. Corners are read from two jittered rows, so neighbours use the very
// same points. Rows advance by 2h and columns by 3a; tiles that fall outside the frame are dropped
// later by split_tiles.
int RomanTile::build_hex_tiles(TileContext& t) {
  const int n = t.ny;
  const float a = (float)(t.H - 1) / (float)n;
  // A frame one row high leaves the hexagons no size.
  if (!(a > 0) || n < 1) return 0;
  const float b = a * aspect_x / aspect_y;
  const float angle = (float)(3.141592653589793 / 6);
  const float s = std::sin(angle), c = std::cos(angle);
  const float h = b * c;
  const float step = 2.0f * a * (s + 1.0f);
  // For W = 1920, H = 1081 and 16 tiles, a is 67.5 and the step 202.5, which gives 10 columns and
  // 320 hexagons.
  const double columns = std::trunc((double)t.W / step + 1.0);
  const double count = 2.0 * columns * n;
  const double limit = kTilesPerPixel * (double)t.W * t.H;
  // Tested in double before the cast to int, as a very low frame makes the count huge: 1920 x 2
  // with 500 tiles asks for about 320 million. The negated form also refuses NaN.
  if (!(count <= limit)) {
    grid_refused_ = true;
    warning_.warn("RomanTile: " + std::to_string((long long)std::fmin(count, 9e18)) +
                  " hexagons for a frame of " + std::to_string(t.W) + " x " + std::to_string(t.H) +
                  " would be smaller than a pixel; only the grout is drawn.");
    return 0;
  }
  const int m = (int)columns;
  const float jx = b * (float)t.wobble, jy = a * (float)t.wobble;
  // Entry k of a row: left, upper left, upper right, right.
  typedef float Entry[4][2];
  Entry* rows[2];
  // One entry more than there are columns, because the last B tile reads its right-hand corners
  // from entry k + 1.
  rows[0] = (Entry*)std::malloc(sizeof(Entry) * (size_t)(m + 1));
  rows[1] = (Entry*)std::malloc(sizeof(Entry) * (size_t)(m + 1));
  if (!rows[0] || !rows[1]) {
    std::free(rows[0]);
    std::free(rows[1]);
    return 1;
  }
  int cursor = 349;
  auto fill_row = [&](Entry* row, float Y) {
    float X = 0;
    for (int k = 0; k <= m; ++k) {
      const float p[4][2] = {{X - a, Y}, {X - a * s, Y - h}, {X + a * s, Y - h}, {X + a, Y}};
      for (int q = 0; q < 4; ++q) {
        // The order of the draws is part of the pattern: x before y, corner by corner. Changing it
        // gives another grid for the same seed.
        row[k][q][0] = p[q][0] + (draw_table_random(&cursor) - 0.5f) * jx;
        row[k][q][1] = p[q][1] + (draw_table_random(&cursor) - 0.5f) * jy;
      }
      X += step;
    }
  };
  enum { LEFT, UPPER_LEFT, UPPER_RIGHT, RIGHT };
  int prev = 0;
  fill_row(rows[prev], 0.0f);
  float Y = 0;
  int status = 0;
  for (int r = 0; r < n && status == 0; ++r) {
    Y += 2.0f * h;
    const int cur = 1 - prev;
    fill_row(rows[cur], Y);
    const Entry* P = rows[prev];
    const Entry* C = rows[cur];
    for (int k = 0; k < m; ++k) {
      TilePolygon* A = new_tile();
      TilePolygon* B = A ? new_tile() : nullptr;
      if (!B) {
        // A is not on the list yet, so it has to be freed here; the status then ends the outer
        // loop and both row buffers are still released.
        std::free(A);
        status = 1;
        break;
      }
      const float* av[6] = {P[k][LEFT], P[k][UPPER_LEFT], P[k][UPPER_RIGHT], P[k][RIGHT], C[k][UPPER_RIGHT],
                            C[k][UPPER_LEFT]};
      const float* bv[6] = {P[k][RIGHT], P[k + 1][LEFT], C[k + 1][UPPER_LEFT], C[k + 1][LEFT], C[k][RIGHT],
                            C[k][UPPER_RIGHT]};
      A->count = B->count = 6;
      for (int q = 0; q < 6; ++q) {
        set_vertex(A, q, av[q][0], av[q][1]);
        set_vertex(B, q, bv[q][0], bv[q][1]);
      }
      A->next = t.tiles;
      t.tiles = A;
      add_tile_attributes(t, A, &cursor);
      B->next = t.tiles;
      t.tiles = B;
      add_tile_attributes(t, B, &cursor);
    }
    // The row just filled becomes the upper row of the next pass, and the other buffer is reused.
    prev = cur;
  }
  std::free(rows[0]);
  std::free(rows[1]);
  return status;
}

// ---------------------------------------------------------------- clipping

void clip_tile_half_plane(const TilePolygon* src, TilePolygon* dst, int axis, float sign, float bound) {
  // Walks the edges from the last vertex round, emitting a crossing where an edge changes side and
  // then its end point if that is kept. `src` and `dst` must differ, as `dst` is written while
  // `src` is still being read.
  const int n = src->count;
  int out = 0;
  auto emit = [&](float x, float y, float z) {
    if (out >= kTileVertexRoom) return;
    dst->v[out][0] = x;
    dst->v[out][1] = y;
    dst->v[out][2] = z;
    ++out;
  };
  if (n > 0) {
    const float* p = src->v[n - 1];
    float dp = sign * p[axis] - bound;
    for (int k = 0; k < n; ++k) {
      const float* q = src->v[k];
      const float dq = sign * q[axis] - bound;
      if ((dq <= 0) != (dp <= 0)) {
        // One distance is above 0 and the other is not, so the divisor cannot be 0. Distances of
        // -2 and 6 give f = 0.25.
        const float f = dp / (dp - dq);
        emit(p[0] + (q[0] - p[0]) * f, p[1] + (q[1] - p[1]) * f, p[2] + (q[2] - p[2]) * f);
      }
      if (dq <= 0) emit(q[0], q[1], q[2]);
      p = q;
      dp = dq;
    }
  }
  dst->count = out;
}

bool clip_tile_to_rect(TilePolygon* tile, float xmin, float xmax, float ymin, float ymax) {
  const int n = tile->count;
  int beyond[4] = {0, 0, 0, 0};
  for (int k = 0; k < n; ++k) {
    beyond[0] += tile->v[k][0] < xmin;
    beyond[1] += tile->v[k][0] > xmax;
    beyond[2] += tile->v[k][1] < ymin;
    beyond[3] += tile->v[k][1] > ymax;
  }
  if (!beyond[0] && !beyond[1] && !beyond[2] && !beyond[3]) return n > 0;
  // With all vertices beyond one side nothing can remain, which spares the clipping.
  for (int side = 0; side < 4; ++side)
    if (beyond[side] == n) {
      tile->count = 0;
      return false;
    }
  TilePolygon work[2];
  work[0].count = n;
  for (int k = 0; k < n; ++k)
    for (int c = 0; c < 3; ++c) work[0].v[k][c] = tile->v[k][c];
  int cur = 0;
  // A lower bound is tested with both signs turned: for xmin = 0, x = -3 gives 3, which is above 0
  // and so outside.
  const float signs[4] = {-1, 1, -1, 1};
  const float bounds[4] = {-xmin, xmax, -ymin, ymax};
  for (int side = 0; side < 4; ++side) {
    // A side that no vertex passed can be skipped, since crossings lie between existing vertices
    // and do not pass it either.
    if (!beyond[side]) continue;
    clip_tile_half_plane(&work[cur], &work[1 - cur], side / 2, signs[side], bounds[side]);
    cur = 1 - cur;
    if (work[cur].count == 0) {
      tile->count = 0;
      return false;
    }
  }
  tile->count = work[cur].count;
  for (int k = 0; k < work[cur].count; ++k)
    for (int c = 0; c < 3; ++c) tile->v[k][c] = work[cur].v[k][c];
  return true;
}

// ---------------------------------------------------------------- scanning

void RomanTile::scan_tile(TileContext& t, TilePolygon* tile, int x0, int y0, int x1, int y1) {
  const int n = tile->count;
  if (n > kTileScanMax || n < 1) return;
  int top = 0;
  for (int k = 1; k < n; ++k)
    if (tile->v[k][1] < tile->v[top][1]) top = k;
  // The first row whose centre, row + 0.5, is not above the vertex: y = 2.6 starts at row 3.
  int row = (int)std::ceil(tile->v[top][1] - 0.5f);
  int remaining = n;
  int left = top, right = top;
  int left_end = row, right_end = row;
  float lx = 0, ldx = 0, rx = 0, rdx = 0;
  while (remaining > 0) {
    while (left_end <= row && remaining > 0) {
      --remaining;
      const int from = left;
      left = (left - 1 + n) % n;
      const float* p = tile->v[from];
      const float* q = tile->v[left];
      left_end = (int)std::floor(q[1] + 0.5f);
      float dy = q[1] - p[1];
      // A nearly level edge would give a huge or infinite slope; a divisor of 1 keeps it finite.
      if (std::fabs(dy) < 0.00001f) dy = 1.0f;
      ldx = (q[0] - p[0]) / dy;
      // Moves the start of the edge to the centre of the current row, from where ldx is added once
      // per row.
      lx = p[0] + ldx * ((float)row + 0.5f - p[1]);
    }
    while (right_end <= row && remaining > 0) {
      --remaining;
      const int from = right;
      right = (right + 1) % n;
      const float* p = tile->v[from];
      const float* q = tile->v[right];
      right_end = (int)std::floor(q[1] + 0.5f);
      float dy = q[1] - p[1];
      if (dy == 0.0f) dy = 1.0f;
      rdx = (q[0] - p[0]) / dy;
      rx = p[0] + rdx * ((float)row + 0.5f - p[1]);
    }
    for (; row < left_end && row < right_end; ++row) {
      // Rows outside y0..y1 are skipped but the edges still advance. The min and max make the span
      // independent of the direction in which the vertices run.
      if (row >= y0 && row <= y1) visit_span(t, tile, row, std::fmin(lx, rx), std::fmax(lx, rx), x0, x1);
      lx += ldx;
      rx += rdx;
    }
  }
}

void RomanTile::visit_span(TileContext& t, TilePolygon* tile, int row, float x_left, float x_right, int x0, int x1) {
  // Takes the pixels whose centres lie in the span: 2.3 to 6.1 gives pixels 2 to 5.
  const int first = std::max((int)std::ceil(x_left - 0.5f), x0);
  const int last = std::min((int)std::floor(x_right - 0.5f), x1);
  if (t.scan_mode == 1) {
    const float* mag = t.magnitude + (size_t)row * t.W;
    // The first and last pixel of the span are left out, so an edge at the tile's side border does
    // not count as one inside it.
    for (int x = first + 1; x <= last - 1; ++x) {
      if ((double)mag[x] > t.strongest) {
        t.strongest = mag[x];
        t.edge_x = (float)x;
        t.edge_y = (float)row;
        // (gy, -gx) is at right angles to the gradient, so the cut runs along the picture's edge
        // and not across it.
        t.edge_dx = (float)t.gy[(size_t)row * t.W + x];
        t.edge_dy = -(float)t.gx[(size_t)row * t.W + x];
      }
    }
  } else {
    const RgbaPixel* a = input[0].image->row(row);
    for (int x = first; x <= last; ++x) {
      tile->sum_r += (float)a[x].r;
      tile->sum_g += (float)a[x].g;
      tile->sum_b += (float)a[x].b;
      ++tile->pixels;
    }
  }
}
