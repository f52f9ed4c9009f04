// The four-armed star sprite Particles and Snow draw.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "imagelib/sprite.h"

// The star of radius r (at least 0.01) on a square of side 2 ceil(r) + 1,
// turned by `angle_degrees`, with cells byte x `cell_scale`: the byte is 255
// at the centre and elsewhere 255 min(1, 1.5 (tx ty)^p, + tx on the centre
// row, + ty on the centre column), truncated, where tx = max(0, 1 - |dx| / r),
// ty likewise and p = 3 + (r - 3) 0.0857.. held to 2..7.5. Null when out of
// memory.
inline Sprite* make_star_sprite_cells(float r, float angle_degrees, uint32_t cell_scale) {
  if (!(r >= 0.01f)) r = 0.01f;
  const int side = 2 * (int)std::ceil(r) + 1, c = side / 2;
  float p = 3.0f + (r - 3.0f) * 0.08571428571428572f;
  if (p < 2.0f) p = 2.0f;
  if (p > 7.5f) p = 7.5f;
  uint8_t* bytes = (uint8_t*)std::malloc((size_t)side * side);
  if (!bytes) return nullptr;
  for (int dy = -c; dy <= c; ++dy)
    for (int dx = -c; dx <= c; ++dx) {
      uint8_t v8 = 255;
      if (dx != 0 || dy != 0) {
        const float ty = std::fmax(0.0f, 1.0f - (float)std::abs(dy) / r);
        const float tx = std::fmax(0.0f, 1.0f - (float)std::abs(dx) / r);
        float v = 1.5f * std::pow(tx * ty, p);
        if (dx == 0) v += ty;
        if (dy == 0) v += tx;
        if (v > 1.0f) v = 1.0f;
        v8 = (uint8_t)(int)(v * 255.0f);
      }
      bytes[(dy + c) * side + dx + c] = v8;
    }
  int w = side, h = side;
  if (std::fabs(angle_degrees) > 1e-10f) {
    int oh = 0, ow = 0;
    uint8_t* turned = rotate_sprite(bytes, side, side, angle_degrees, &oh, &ow);
    std::free(bytes);
    if (!turned) return nullptr;
    bytes = turned;
    w = ow;
    h = oh;
  }
  uint32_t* cells = (uint32_t*)std::malloc(sizeof(uint32_t) * (size_t)w * h);
  Sprite* s = (Sprite*)std::malloc(sizeof(Sprite));
  if (!cells || !s) {
    std::free(cells);
    std::free(s);
    std::free(bytes);
    return nullptr;
  }
  for (size_t i = 0; i < (size_t)w * h; ++i) cells[i] = (uint32_t)bytes[i] * cell_scale;
  std::free(bytes);
  s->width = w;
  s->height = h;
  s->cells = cells;
  return s;
}
