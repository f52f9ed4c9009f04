// Gradient-magnitude image of an RgbaImage: a square tent-shaped
// antisymmetric kernel (horizontal gradient) and its transpose (vertical
// gradient), magnitudes added with a gain. Rows run over all processors.
#pragma once

#include "framework/rgba_image.h"

// The kernel for `peak` and `radius` on an image of that size: *size x *size
// entries (size = 2 half + 1, row-major, 8 fractional bits), malloc'ed; the
// caller frees it. The radius is limited to 0.01 .. (min(width, height) + 1)
// / 2. Null when out of memory.
int* build_edge_map_kernel(int peak, float radius, int image_width, int image_height, int* size, int* half);

// `image` becomes the edge map of `source` (null or `image` itself: of a
// private copy of `image`). Each output channel is
// clamp(trunc(((|gx| >> 8) + (|gy| >> 8)) x gain)); without with_alpha the
// output alpha is 0. A source must have the image's size. Warns "Cannot
// allocate memory for kernel" and returns false, image unchanged, when the
// kernel cannot be made; false when the copy cannot be made.
bool edge_map(RgbaImage* image, int peak, float radius, float gain, const RgbaImage* source, int with_alpha);
// Peak 2 with gain amount x 0.2, and peak 1 with gain amount x 0.4. Alpha
// edges are always computed; with_alpha is not read.
bool edge_map_peak2(RgbaImage* image, float radius, float amount, const RgbaImage* source, int with_alpha);
bool edge_map_peak1(RgbaImage* image, float radius, float amount, const RgbaImage* source, int with_alpha);
