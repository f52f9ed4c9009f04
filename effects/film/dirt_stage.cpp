/*
 * Draws dust specks into a grey layer along random walks, then subtracts that layer from the
 * picture or adds it. apply_dirt_passes runs the steps in order: scale the shape table once, then
 * clear the layer, draw and apply for each pass. Drawing takes its values from one random stream
 * and seed, so it stays on the calling thread, while applying treats each pixel by itself and is
 * split over rows.
 */
#include "dirt_stage.h"

#include <cmath>
#include <cstdint>

#include "framework/controls.h"
#include "framework/row_split.h"

namespace {

// clang-format off
const int kShapeConstants[kSpeckShapeEntries] = {
    32640,
    2560, 12800, 10240, 32640,
    1280, 7680, 1280, 15360, 19840, 14080, 1280, 8320, 1280,
    2560, 16000, 17280, 2560, 19840, 26880, 26240, 21120, 16000, 24320, 25600, 14080, 10240, 14080, 15360, 7680,
    2560, 7680, 16000, 6400, 1280, 5120, 11520, 19840, 14720, 3840, 5760, 20480, 23040, 24960, 10240,
    3840, 11520, 15360, 12800, 5120, 3200, 4480, 7680, 3072, 1280,
};
// clang-format on
// Where the n x n shape starts, n = 1..5.
const int kShapeStart[6] = {0, 0, 1, 5, 14, 30};

inline uint16_t clamp15(int64_t v) { return (uint16_t)(v < 0 ? 0 : v > 32767 ? 32767 : v); }

}  // namespace

void make_speck_shapes(int* shapes, float strength) {
  for (int i = 0; i < kSpeckShapeEntries; ++i)
    shapes[i] = saturate_int(std::trunc(strength * (float)kShapeConstants[i]));
}

// The offset dx, dy and the size e carry over from one walk to the next; a new walk redraws its
// start point, j and its length. Changing the order or number of u() calls changes the specks that
// follow.
void draw_specks(RgbaImage* layer, const int* shapes, int quantity, int spread, MinimalStandardRandom& rng, int* seed) {
  const int W = layer->width, H = layer->height;
  auto u = [&]() { return (double)rng.uniform(seed); };
  const int walks = (int)(u() * quantity + 5);
  int dx = 0, dy = 0, e = 1;
  for (int walk = 0; walk < walks; ++walk) {
    const int x0 = (int)(u() * W);
    const int y0 = (int)(u() * H);
    const double ua = u();
    // The product of two draws favours low j: 0.5 and 0.5 give (int)1.125 = 1.
    int j = (int)(ua * u() * 4.5);
    const int steps = (int)(u() * spread + 1);
    if (steps < 0) continue;
    for (int stamp = 0; stamp <= steps; ++stamp) {
      const double turn = u();
      // True for draws above about 0.922, so roughly one stamp in thirteen moves j on, wrapping
      // from 4 to 0.
      if (turn * turn > 0.85) j = j == 4 ? 0 : j + 1;
      // Here e still belongs to the previous stamp: after a 1 x 1 shape it is 0 and the offset
      // stays put.
      const double C = e;
      const double a = u(), b = u();
      // Each coordinate plus its step, the sum truncated.
      // clang-format off
      switch (j) {
        case 0: dx = (int)(dx + C * (2 * a - 1)); dy = (int)(dy + C * (2 * b - 1)); break;
        case 1: dx = (int)(dx + a * C);           dy = (int)(dy + b * C);           break;
        case 2: dx = (int)(dx + C * (2 * a - 1)); dy = (int)(dy + b * C);           break;
        case 3: dx = (int)(dx + a * C);           dy = (int)(dy + C * (2 * b - 1)); break;
        default: dx = (int)(dx + C * (2 * a - 1)); dy = (int)(dy - b * C);          break;
      }
      // clang-format on
      e = (int)(u() * 4.5);
      const int n = e + 1;
      const int* shape = shapes + kShapeStart[n];
      const int left = x0 + dx, top = y0 + dy;
      for (int r = 0; r < n; ++r) {
        const int y = top + r;
        // Leaving the loop also skips the draws for the remaining cells, so clipping shifts the
        // random values of later stamps.
        if (y < 0 || y > H - 1) break;
        RgbaPixel* row = layer->row(y);
        for (int k = 0; k < n; ++k) {
          const int x = left + k;
          if (x < 0 || x > W - 1) break;
          const uint16_t v = clamp15((int64_t)row[x].r + (int64_t)(u() * shape[r * n + k]));
          row[x].r = row[x].g = row[x].b = v;
        }
      }
    }
  }
}

void apply_dirt_rows(RgbaImage* dest, const RgbaImage* picture, const RgbaImage* layer, int mode, int film_type,
                     bool keep_alpha, int first, int last) {
  const int w = dest->width;
  const int sign = mode == 2 ? 1 : -1;
  for (int y = first; y <= last; ++y) {
    const RgbaPixel* s = picture->row(y);
    const RgbaPixel* L = layer->row(y);
    RgbaPixel* d = dest->row(y);
    for (int x = 0; x < w; ++x) {
      const RgbaPixel P = s[x];
      RgbaPixel out;
      if (film_type == 2) {
        out.r = out.g = out.b = clamp15(P.r + sign * L[x].r);
        out.a = keep_alpha ? clamp15(P.a + L[x].r) : 0;
      } else {
        out.r = clamp15(P.r + sign * L[x].r);
        out.g = clamp15(P.g + sign * L[x].g);
        out.b = clamp15(P.b + sign * L[x].b);
        // The weights sum to 16, so the shift gives a mean: a layer grey of 1600 raises alpha by
        // 1600, in mode 1 too.
        out.a = keep_alpha ? clamp15(P.a + ((5 * L[x].r + 8 * L[x].g + 3 * L[x].b) >> 4)) : 0;
      }
      d[x] = out;
    }
  }
}

void apply_dirt(RgbaImage* dest, const RgbaImage* picture, const RgbaImage* layer, int mode, int film_type,
                bool keep_alpha) {
  run_rows_fn(dest->height,
              [&](int a, int b) { apply_dirt_rows(dest, picture, layer, mode, film_type, keep_alpha, a, b); });
}

void apply_dirt_passes(RgbaImage* picture, RgbaImage* layer, float strength, int quantity, int spread, int mode,
                       int film_type, bool keep_alpha, MinimalStandardRandom& rng, int* seed) {
  if (quantity < 1 || mode < 1 || mode > 3) return;
  int shapes[kSpeckShapeEntries];
  make_speck_shapes(shapes, strength);
  for (int pass = 0; pass < (mode == 3 ? 2 : 1); ++pass) {
    layer->clear();
    draw_specks(layer, shapes, quantity, spread, rng, seed);
    // In mode 3 pass + 1 gives 1, then 2. The second pass works on the picture already darkened by
    // the first, and the seed runs on between them.
    apply_dirt(picture, picture, layer, mode == 3 ? pass + 1 : mode, film_type, keep_alpha);
  }
}
