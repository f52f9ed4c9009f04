// Vector sums of a line kernel: weight x sample over every tap, in single
// precision and in tap order, as the scalar loop adds them, so the pixels
// are the same. AVX2 or SSE2 chosen at run time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/rgba_image.h"
#include "effects/blur/line_kernel/line_kernel.h"

// The samples of a row as floats.
void samples_to_float(const unsigned short* s, float* d, size_t n);

// Pixels first..last of one output row, all of whose taps land inside the
// image: tap_rows[t] + 4 x is pixel x's sample under tap t (RGBA floats).
// Each channel is the sum rounded by adding 0.5 and truncating; alpha is
// the centre row's own unless with_alpha. Returns one past the last pixel
// written; the caller does the rest.
int line_sum_pixels(const float* const* tap_rows, const KernelTap* taps, int count, int first, int last,
                    uint16_t* out, const uint16_t* centre, bool with_alpha);

// A kernel along one image row (every tap the same dy) or one column (the
// same dx), over consecutive offsets, as runs of equal weight: each run's
// sum comes from running sums, so the cost hardly depends on the length.
struct StraightKernel {
  static constexpr int kMaxRuns = 8;
  bool vertical = false;
  int across = 0;  // the dy of every tap (along a row) or the dx (along a column)
  int runs = 0;
  int first[kMaxRuns], last[kMaxRuns];  // offsets along the line, inclusive
  double weight[kMaxRuns];
};

// False when the taps are not such a line (or need more runs).
bool straight_kernel(const KernelTap* taps, int count, StraightKernel* k);

// Rows first..last of dst from src (coordinates clamped to the image): each
// channel sum of weight x run sum in double precision, rounded by adding 0.5
// and truncating; alpha is the source's unless with_alpha. The sums are
// exact where the tap-by-tap single-precision sum is not, so a channel can
// differ from it by 1.
void straight_line_rows(const StraightKernel& k, const RgbaImage* src, RgbaImage* dst, int first, int last,
                        bool with_alpha);
