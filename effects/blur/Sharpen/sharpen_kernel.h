// Unsharp masking with the rounded 2-D integer gaussian kernel, vectorised:
// the same pixels as unsharp_mask (imagelib/kernel_blur.h) for images with
// 15-bit samples.
#pragma once

#include "framework/rgba_image.h"

// out = v + amount (v - blur), blur = (sum of weight x sample over the
// kernel, samples outside the image adding nothing) / (sum of all weights),
// rounded by adding 0.5 and truncating, clamped to 0..32767. A null source
// sharpens the image from a copy of itself; without alpha, alpha is the
// source's. False, with the image untouched, when a sample is above 32767,
// memory runs out or the processor has no SSE2: unsharp_mask then does it.
bool unsharp_mask_vector(RgbaImage* image, float radius, float amount, const RgbaImage* source, int with_alpha);
