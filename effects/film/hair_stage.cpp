/*
 * Paints one hair into a small byte sprite, then turns that sprite for each frame and subtracts it
 * from the picture. new_strand has to succeed before show draws anything; show reads the stored
 * angle and root row, shifts them at random and stores them again, so every frame goes on from the
 * last. The number of draws depends on the values drawn, so an added or moved draw changes all
 * that follows from the same seed.
 */
#include "hair_stage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "framework/controls.h"
#include "imagelib/sprite.h"

namespace {

const uint8_t kBrush[5][5] = {
    {4, 7, 12, 8, 2}, {7, 16, 28, 18, 5}, {7, 32, 39, 31, 13}, {5, 17, 28, 20, 7}, {3, 6, 10, 4, 2},
};

inline uint16_t clamp15(int v) { return (uint16_t)(v < 0 ? 0 : v > 32767 ? 32767 : v); }

}  // namespace

uint8_t* make_hair_sprite(int T, int L, MinimalStandardRandom& rng, int* seed) {
  if (T < 1 || L < 1) return nullptr;
  uint8_t* s = (uint8_t*)std::calloc((size_t)T * (size_t)L, 1);
  if (!s) return nullptr;
  int x = (int)(T * 0.5), y = 0, d = 1;
  // Each step takes three draws, or four when y is moved, and y may stay where it is, so stamps
  // overlap and add up to at most 255. With L = 1 the loop is not entered and the sprite is blank
  // but not null.
  while (y < L - 1) {
    const float v = rng.uniform(seed);
    if (2 * v - 1 > -0.5f) y = (int)(rng.uniform(seed) * 5 + y);
    const int step = (int)(rng.uniform(seed) * 4);
    if (rng.uniform(seed) > 0.8f) d = -d;
    x += d * step;
    if (x < 0) {
      x = 0;
      d = 1;
    }
    if (x > T - 1) {
      x = T - 1;
      d = -1;
    }
    for (int j = 0; j < 5; ++j) {
      const int row = y + j;
      if (row < 0 || row > L - 1) break;
      uint8_t* line = s + (size_t)row * T;
      for (int k = 0; k < 5; ++k) {
        const int col = x + k;
        if (col > T - 1) break;
        const int b = line[col] + kBrush[j][k];
        line[col] = (uint8_t)(b > 255 ? 255 : b);
      }
    }
  }
  return s;
}

void composite_hair(RgbaImage* A, const uint8_t* turned, int rows, int row_length, int L, float theta, int x, int y,
                    int film_type) {
  const int w = A->width, h = A->height;
  const double a = theta * 0.017453292522222223;
  // Puts the sprite's centre at the strand's middle, L sin(a) / 2 right of the root. For L = 100
  // at 90 degrees and a sprite 100 wide and 10 high, ox = 0 and oy = 5: it starts at x, centred on
  // y.
  const int ox = (int)(row_length * 0.5 - L * std::sin(a) * 0.5);
  const int oy = (int)(rows * 0.5 - L * std::cos(a) * 0.5);
  for (int i = 0; i < rows; ++i) {
    const long long r = (long long)y - oy + i;
    if (r < 0) continue;
    if (r > h - 1) break;
    RgbaPixel* p = A->row((int)r);
    const uint8_t* line = turned + (size_t)i * row_length;
    for (int k = 0; k < row_length; ++k) {
      const long long c = (long long)x - ox + k;
      if (c < 0) continue;
      if (c > w - 1) break;
      const int m = line[k] * 128;
      RgbaPixel& q = p[c];
      if (film_type == 2) {
        q.r = q.g = q.b = clamp15(q.r - m);
      } else {
        q.r = clamp15(q.r - m);
        q.g = clamp15(q.g - m);
        q.b = clamp15(q.b - m);
      }
      q.a = (uint16_t)(q.a + m < 32768 ? q.a + m : 32767);
    }
  }
}

HairStage::~HairStage() { std::free(strand); }

namespace {

// The strand's columns and rows for width w at size z.
int strand_thickness(int w, float z) { return std::max(1, saturate_int(std::trunc(w * z * 0.0015))); }
int strand_length(int w, float z) { return saturate_int(std::trunc(w * z * 0.01)); }

}  // namespace

double HairStage::strand_memory(int w, float z) {
  const int t = strand_thickness(w, z), l = strand_length(w, z);
  if (l < 1) return 0;
  return (double)t * l + rotate_sprite_memory(l, t);
}

bool HairStage::new_strand(int w, int h, float z, int side, MinimalStandardRandom& rng, int* seed) {
  std::free(strand);
  strand = nullptr;
  thickness = strand_thickness(w, z);
  length = strand_length(w, z);
  strand = make_hair_sprite(thickness, length, rng, seed);
  side_sign = side == 2 ? -1 : 1;
  root_x = side == 2 ? w : 0;
  theta = (rng.uniform(seed) * 90 + 45) * (float)side_sign;
  root_y = saturate_int(std::trunc(rng.uniform(seed) * 50 + h * 0.5));
  return strand != nullptr;
}

void HairStage::show(RgbaImage* picture, int side, int film_type, MinimalStandardRandom& rng, int* seed) {
  if (!strand) return;
  const int w = picture->width, h = picture->height;
  side_sign = side == 2 ? -1 : 1;
  root_x = side == 2 ? w : 0;
  const float v = rng.uniform(seed);
  // Squaring makes high values rarer: k passes 0.7 for v above about 0.84 and 0.8 above about
  // 0.89, so a jump of the root always comes with the wide swing.
  const float k = v * v;
  const float J = k > 0.7f ? 40.0f : 5.0f;
  float t = (2 * rng.uniform(seed) - 1) * J + theta;
  float ry = (float)root_y;
  if (k > 0.8f) ry = (2 * rng.uniform(seed) - 1) * 100 + (float)root_y;
  if (ry > (float)(h - 1) || ry < 0) ry = rng.uniform(seed) * 50 + (float)h * 0.5f;
  // This also handles a change of side: an angle near 90 left over from the left edge is out of
  // range on the right and is drawn afresh there.
  if (side_sign == 1 && (t > 180 || t < 0)) t = rng.uniform(seed) * 90 + 45;
  if (side_sign == -1 && (t < -180 || t > 0)) t = rng.uniform(seed) * -90 - 45;
  int rows = 0, row_length = 0;
  uint8_t* turned = rotate_sprite(strand, length, thickness, t, &rows, &row_length);
  // Stored before the null check, so the hair moves on even when no sprite was made. The root goes
  // one thickness outside the edge, replacing the value set above.
  theta = t;
  root_x = side_sign == 1 ? -thickness : w + thickness;
  root_y = saturate_int(std::trunc(ry));
  if (!turned) return;
  composite_hair(picture, turned, rows, row_length, length, theta, root_x, root_y, film_type);
  std::free(turned);
}
