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

// A kernel along the pixel's own row (every tap dy = 0) or column (dx = 0),
// over consecutive offsets, as runs of equal weight: each run's sum comes
// from running sums, so the cost hardly depends on the length. The coverage
// sums give cells the line covers alike weights a few units in the last
// place apart; taps within kSameWeight of a run's mean join it, and the run
// weighs their mean.
struct StraightKernel {
  static constexpr int kMaxRuns = 8;
  static constexpr double kSameWeight = 3e-7;
  bool vertical = false;
  int runs = 0;
  int first[kMaxRuns], last[kMaxRuns];  // offsets along the line, inclusive
  float weight[kMaxRuns];
};

// False when the taps are not such a line (or need more runs, or a run
// whose sum could pass 2^31).
bool straight_kernel(const KernelTap* taps, int count, StraightKernel* k);

// Rows first..last of dst from src (coordinates clamped to the image). Each
// channel is w0 x S0 + w1 x S1 + ... in single precision, in run order,
// where Sr is the exact integer sum of run r (as a float), rounded by adding
// 0.5 and truncating; alpha is the source's unless with_alpha. Every vector
// level gives the same pixels. The tap-by-tap sum rounds differently, so a
// channel can differ from it by 1.
// False, with no row written, when its running sums cannot be had.
bool straight_line_rows(const StraightKernel& k, const RgbaImage* src, RgbaImage* dst, int first, int last,
                        bool with_alpha);
