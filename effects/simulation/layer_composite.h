// A premultiplied layer of 15-bit samples laid over a background.
#pragma once

#include "framework/rgba_image.h"

// out = min(layer + background x (32767 - layer alpha) / 32767, 32767) per
// channel, alpha included, integer division; each pixel from the same pixel
// of the layer and the background only. `out` may be the background. Rows
// are split over the processors.
void composite_layer_over(RgbaImage* out, const RgbaImage* layer, const RgbaImage* background, int width,
                          int height);
