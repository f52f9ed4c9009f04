// Integer-kernel gaussian blur and unsharp mask of an RgbaImage. The image
// passed first is the destination; a null source filters it in place
// through a private copy. Channels: 0 R, 1 G, 2 B, 3 A.
#pragma once

#include "framework/rgba_image.h"

// Taps summing to exactly 65536 (shift 16); malloc'ed, caller frees.
int* build_gaussian_kernel_1d(float radius, int* count, int* sum, int* shift);
// The same 3-deviation radius (sigma / 3 is the deviation, ceil(sigma) the
// radius) in single-precision taps: weights at or below 0.00001 are
// dropped, the rest scaled to sum to 1. malloc'ed, caller frees; null when
// out of memory (count then not written).
float* make_gaussian_kernel(float sigma, int* count);
// size x size weights 0..64, size = 2 max(2, (int)radius) - 1.
int* build_gaussian_kernel_2d(float radius, int* size, int* sum);

// What a blur returns when memory ran out (its taps, which it says with
// kKernelAllocMessage, or a private copy): the image is not the blur, or
// only its first direction. Never a direction's value.
constexpr int kKernelBlurShortOfMemory = -1;

// direction 0 rows, 1 columns, 2 rows then columns. Returns 0,
// kKernelBlurShortOfMemory, or direction - 2 for another direction
// (nothing changes then).
int kernel_gaussian_blur(RgbaImage* image, float radius, int replicate_edges, const RgbaImage* source,
                         int direction, int with_alpha);
int kernel_gaussian_blur_channel(RgbaImage* image, float radius, int replicate_edges, const RgbaImage* source,
                                 int direction, int channel, int copy_source);
// False when memory ran out (the image is then left as it was).
bool unsharp_mask(RgbaImage* image, float radius, float amount, const RgbaImage* source, int with_alpha);

extern const char* const kKernelAllocMessage;
