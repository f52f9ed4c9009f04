// A weight sprite laid into an image with 15-bit weights: the stamp of
// Smoke's puffs, whose gaussian cells reach 32769.
#pragma once

#include "framework/rgba_image.h"
#include "imagelib/sprite.h"

// Centred on (x, y) (first column x - width / 2, first row y - height / 2),
// in columns 0..image_width - 1 and rows first_row..last_row: per cell
// t = (min(cell, 32767) x intensity) >> 15, each colour channel becomes
// (old (32767 - t) + colour t) >> 15 and alpha (old (32767 - t) + 32767 t)
// >> 15, each held to 0..32767.
inline void stamp_blob_15(RgbaImage* image, int image_width, int x, int y, int r, int g, int b, int intensity,
                          const Sprite* sprite, int first_row, int last_row) {
  if (!image || !sprite || !sprite->cells) return;
  const int iw = image_width < image->width ? image_width : image->width;
  const int fr = first_row > 0 ? first_row : 0;
  const int lr = last_row < image->height - 1 ? last_row : image->height - 1;
  const long long left = (long long)x - sprite->width / 2, top = (long long)y - sprite->height / 2;
  if (left + sprite->width - 1 < 0 || left > iw - 1 || top + sprite->height - 1 < fr || top > lr) return;
  auto held = [](long long v) -> uint16_t {
    v >>= 15;
    return (uint16_t)(v < 0 ? 0 : (v > 32767 ? 32767 : v));
  };
  for (int sy = 0; sy < sprite->height; ++sy) {
    const long long py = top + sy;
    if (py < fr || py > lr) continue;
    RgbaPixel* row = image->row((int)py);
    const uint32_t* cells = sprite->cells + (size_t)sy * sprite->width;
    for (int sx = 0; sx < sprite->width; ++sx) {
      const long long px = left + sx;
      if (px < 0 || px >= iw) continue;
      const long long w = cells[sx] < 32767u ? (long long)cells[sx] : 32767;
      const long long t = (w * intensity) >> 15;
      RgbaPixel& p = row[px];
      p.r = held(p.r * (32767 - t) + (long long)r * t);
      p.g = held(p.g * (32767 - t) + (long long)g * t);
      p.b = held(p.b * (32767 - t) + (long long)b * t);
      p.a = held(p.a * (32767 - t) + 32767LL * t);
    }
  }
}
