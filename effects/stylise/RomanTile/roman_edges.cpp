// RomanTile's edge maps (a derivative-of-gaussian filter on input A) and the
// cutting of tiles along the strongest edge inside them.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "RomanTile.h"

namespace {

// 255 e^(-i^2 / (2 sigma^2)), the exponential taken as a power of two in
// extended precision.
long double roman_bell(int i, double sigma) {
  const long double e = -(long double)i * i / (2.0L * sigma * sigma);
  return std::exp2l(e * 1.44269504088896340735992468100189214L);
}

void prefix_sums(const int taps[7], int prefix[8]) {
  prefix[0] = 0;
  for (int i = 0; i < 7; ++i) prefix[i + 1] = prefix[i] + taps[i];
}

}  // namespace

void roman_gaussian_taps(int taps[7], int prefix[8], double sigma, int radius) {
  taps[3] = 255;
  // With sigma 1 the taps are 2, 34, 154, 255, 154, 34, 2. Taps beyond `radius` are not written,
  // so a smaller radius needs an array cleared by the caller.
  for (int i = 1; i <= radius && i <= 3; ++i) taps[3 + i] = taps[3 - i] = (int)std::trunc(255.0L * roman_bell(i, sigma));
  prefix_sums(taps, prefix);
}

void roman_gaussian_derivative_taps(int taps[7], int prefix[8], double sigma, int radius) {
  taps[3] = 0;
  for (int i = 1; i <= radius && i <= 3; ++i) {
    // With sigma 1 the taps are -8, -69, -154, 0, 154, 69, 8. The exact mirror makes them sum to
    // 0, so a flat area gives no gradient.
    taps[3 + i] = (int)std::trunc(255.0L * i * roman_bell(i, sigma) / (sigma * sigma));
    taps[3 - i] = -taps[3 + i];
  }
  prefix_sums(taps, prefix);
}

void RomanTile::make_edge_kernels(TileContext& t) {
  roman_gaussian_derivative_taps(t.derivative, t.derivative_sum, 1.0, 3);
  roman_gaussian_taps(t.gaussian, t.gaussian_sum, 1.0, 3);
}

// One pass over lines first..last: columns (direction 2, read from input A,
// written to the output) or rows (direction 1, the output in place).
bool RomanTile::filter_pass(TileContext& t, int direction, int first, int last) {
  const bool derivative = direction == t.gradient_mode;
  const int* k = derivative ? t.derivative : t.gaussian;
  // Dividing by the sum of absolute taps (635 for the gaussian, 462 for the derivative) works for
  // both kernels; the derivative's plain sum is 0.
  int norm = 0;
  for (int i = 0; i < 7; ++i) norm += std::abs(k[i]);
  const bool columns = direction == 2;
  const int n = columns ? t.H : t.W;
  const RgbaImage* src = columns ? input[0].image : output.image;
  RgbaImage* dst = output.image;
  int* line = (int*)std::malloc(sizeof(int) * 3 * (size_t)n);
  if (!line) return false;
  for (int l = first; l <= last; ++l) {
    // The line is copied out first because the row pass writes over the pixels it reads, and later
    // taps still need the old values.
    for (int j = 0; j < n; ++j) {
      const RgbaPixel& p = columns ? src->at(l, j) : src->at(j, l);
      line[3 * j] = p.r;
      line[3 * j + 1] = p.g;
      line[3 * j + 2] = p.b;
    }
    for (int j = 0; j < n; ++j) {
      int sum[3] = {0, 0, 0};
      for (int o = -3; o <= 3; ++o) {
        int q = j + o;
        q = q < 0 ? 0 : q >= n ? n - 1 : q;  // past the ends, the end sample
        for (int c = 0; c < 3; ++c) sum[c] += k[o + 3] * line[3 * q + c];
      }
      RgbaPixel& d = columns ? dst->at(l, j) : dst->at(j, l);
      // The loop below writes green and blue through this pointer, so it relies on r, g and b
      // lying next to each other in RgbaPixel.
      uint16_t* out = &d.r;
      for (int c = 0; c < 3; ++c) {
        int v = sum[c] / norm;
        // The pixel channels are unsigned, so a derivative is stored around 16384 as its zero;
        // build_edge_maps takes that offset off again.
        if (derivative) v += 16384;
        out[c] = (uint16_t)(v < 0 ? 0 : v > 32767 ? 32767 : v);
      }
    }
  }
  std::free(line);
  return true;
}

bool RomanTile::build_edge_maps(TileContext& t) {
  make_edge_kernels(t);
  RgbaImage* out = output.image;
  auto store = [&](int* map) {
    run_rows_fn(t.H, [&](int first, int last) {
      for (int y = first; y <= last; ++y) {
        const RgbaPixel* p = out->row(y);
        int* m = map + (size_t)y * t.W;
        for (int x = 0; x < t.W; ++x) {
          // The channel with the largest absolute derivative stands for the pixel and keeps its
          // sign. A jump from 0 to 32767 gives an offset of 16383, stored as 2047 after the shift.
          const int e[3] = {p[x].r - 16384, p[x].g - 16384, p[x].b - 16384};
          int best = 0;
          for (int c = 0; c < 3; ++c)
            if (std::abs(e[c]) > std::abs(best)) best = e[c];
          m[x] = best >> 3;
        }
      }
    });
  };
  // Filter tasks may run at the same time and each allocates its own line buffer, so any of them
  // can set this flag.
  std::atomic<bool> short_of_memory{false};
  for (int mode = 2; mode >= 1 && !short_of_memory; --mode) {
    // Mode 2 takes the derivative down the columns and smooths along the rows, which gives gy;
    // mode 1 does the reverse and gives gx.
    t.gradient_mode = mode;
    pass_direction_ = 2;
    // The column pass must come first: it reads input A and fills the output, which the row pass
    // then filters in place. Each task touches only its own lines.
    run_rows_fn(t.W, [&](int first, int last) {
      if (!filter_pass(t, 2, first, last)) short_of_memory = true;
    });
    pass_direction_ = 1;
    run_rows_fn(t.H, [&](int first, int last) {
      if (!filter_pass(t, 1, first, last)) short_of_memory = true;
    });
    // The map has to be saved now, because the next mode writes over the output.
    store(mode == 2 ? t.gy : t.gx);
  }
  if (short_of_memory) return false;
  run_rows_fn(t.H, [&](int first, int last) {
    for (int y = first; y <= last; ++y)
      for (int x = 0; x < t.W; ++x) {
        const size_t i = (size_t)y * t.W + x;
        // A full jump of 2047 becomes about 0.25 here; this is the scale that split_threshold is
        // compared with.
        const float gy = (float)t.gy[i] / 8192.0f, gx = (float)t.gx[i] / 8192.0f;
        t.magnitude[i] = std::sqrt(gy * gy + gx * gx);
      }
  });
  return true;
}

// Walks the outline for the first two edges the line crosses, then deals the vertices out to two
// new polygons that share both crossings. For the square (0,0), (10,0), (10,10), (0,10) cut
// through (4,5) along (0,1), the crossings are (4,0) at t = 0.4 and (4,10) at t = 0.6. `first`
// gets the part with x <= 4 and `second` the rest.
bool split_tile_polygon(const TilePolygon* tile, TilePolygon** first, TilePolygon** second, const float point[2],
                        const float dir[2]) {
  const int n = tile->count;
  float cross[2][3];
  int edge[2] = {0, 0};
  int found = 0;
  for (int k = 0; k < n && found < 2; ++k) {
    const float* a = tile->v[k];
    const float* b = tile->v[(k + 1) % n];
    const float ex = b[0] - a[0], ey = b[1] - a[1];
    const float den = ex * dir[1] - ey * dir[0];
    // An edge parallel to the line has no single crossing, and its `den` near 0 would blow up the
    // division.
    if (std::fabs(den) <= 1e-10f) continue;
    const float t = ((a[1] - point[1]) * dir[0] - (a[0] - point[0]) * dir[1]) / den;
    // Crossings at a vertex are ignored; they would give a half with two coinciding corners.
    if (t > 0.0001f && t < 0.9999f) {
      cross[found][0] = a[0] + t * ex;
      cross[found][1] = a[1] + t * ey;
      cross[found][2] = a[2] + t * (b[2] - a[2]);
      edge[found] = k;
      ++found;
    }
  }
  if (found < 2) return false;
  const int e1 = edge[0], e2 = edge[1];
  // Each half holds at most n - 1 old vertices and both crossings.
  if (n + 1 > kTileVertexRoom) return false;
  // The caller owns both halves. They must come from the C allocator, since the tile list is
  // released with std::free.
  TilePolygon* p = (TilePolygon*)std::calloc(1, sizeof(TilePolygon));
  TilePolygon* q = p ? (TilePolygon*)std::calloc(1, sizeof(TilePolygon)) : nullptr;
  if (!q) {
    std::free(p);
    return false;
  }
  auto put = [](TilePolygon* t, const float* v) {
    for (int c = 0; c < 3; ++c) t->v[t->count][c] = v[c];
    ++t->count;
  };
  put(p, cross[0]);
  put(p, cross[1]);
  // Goes round from the vertex after the second crossing, past index 0, to the start of the first
  // crossed edge.
  for (int k = (e2 + 1) % n;; k = (k + 1) % n) {
    put(p, tile->v[k]);
    if (k == e1) break;
  }
  put(q, cross[0]);
  for (int k = e1 + 1; k <= e2; ++k) put(q, tile->v[k]);
  put(q, cross[1]);
  *first = p;
  *second = q;
  return true;
}

void RomanTile::split_tiles(TileContext& t) {
  t.scan_mode = 1;
  const float xmax = (float)(t.W - 1), ymax = (float)(t.H - 1);
  for (TilePolygon* tile = t.tiles; tile; tile = tile->next) {
    if (!clip_tile_to_rect(tile, 0, xmax, 0, ymax)) {
      tile->deleted = 1;
      continue;
    }
    // scan_tile leaves this at 0 when it finds no inner pixel or skips the tile for its vertex
    // count, and the tile then stays whole.
    t.strongest = 0;
    scan_tile(t, tile, 0, 0, t.W - 1, t.H - 1);
    if (!(t.strongest > t.split_threshold)) continue;
    const float point[2] = {t.edge_x, t.edge_y};
    const float dir[2] = {t.edge_dx, t.edge_dy};
    TilePolygon *first = nullptr, *second = nullptr;
    if (!split_tile_polygon(tile, &first, &second, point, dir)) continue;
    for (TilePolygon* half : {first, second}) {
      half->dome = tile->dome;
      half->curve = tile->curve;
      half->deleted = 0;
    }
    tile->deleted = 1;
    // The halves go in at the head, behind the loop's position, so they are not scanned again and
    // a tile is cut at most once. The old tile stays linked until the sweep below, as the loop
    // still needs its `next`.
    first->next = t.tiles;
    t.tiles = first;
    second->next = t.tiles;
    t.tiles = second;
  }
  // `link` points at the pointer that leads to the current tile, so the head and later tiles are
  // unlinked in the same way.
  TilePolygon** link = &t.tiles;
  while (*link) {
    if ((*link)->deleted) {
      TilePolygon* gone = *link;
      *link = gone->next;
      std::free(gone);
    } else {
      link = &(*link)->next;
    }
  }
}
