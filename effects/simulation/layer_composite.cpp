/*
 * Composites a premultiplied layer over a background, with the rows shared out by run_rows_fn and
 * each channel blended by over15.
 */
#include "layer_composite.h"

#include <cstdint>

#include "framework/row_split.h"

namespace {

inline uint16_t over15(int layer, int background, int c) {
  // With layer 10000, background 20000 and alpha 16384, c is 16383 and the result is 10000 + 9999
  // = 19999.
  const int v = layer + background * c / 32767;
  return (uint16_t)(v > 32767 ? 32767 : v);
}

}  // namespace

void composite_layer_over(RgbaImage* out, const RgbaImage* layer, const RgbaImage* background, int width,
                          int height) {
  if (!out || !layer || !background || width <= 0 || height <= 0) return;
  run_rows_fn(height, [&](int first, int last) {
    // The band's last row is inclusive.
    for (int y = first; y <= last; ++y) {
      const RgbaPixel* l = layer->row(y);
      const RgbaPixel* b = background->row(y);
      RgbaPixel* o = out->row(y);
      for (int x = 0; x < width; ++x) {
        const int c = l[x].a < 32767 ? 32767 - l[x].a : 0;
        const RgbaPixel bg = b[x];
        o[x].r = over15(l[x].r, bg.r, c);
        o[x].g = over15(l[x].g, bg.g, c);
        o[x].b = over15(l[x].b, bg.b, c);
        o[x].a = over15(l[x].a, bg.a, c);
      }
    }
  });
}
