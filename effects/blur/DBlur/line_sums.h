// Vector sums of a line kernel: weight x sample over every tap, in single
// precision and in tap order, as the scalar loop adds them, so the pixels
// are the same. AVX2 or SSE2 chosen at run time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "line_kernel.h"

// The samples of a row as floats.
void samples_to_float(const unsigned short* s, float* d, size_t n);

// Pixels first..last of one output row, all of whose taps land inside the
// image: tap_rows[t] + 4 x is pixel x's sample under tap t (RGBA floats).
// Each channel is the sum rounded by adding 0.5 and truncating; alpha is
// the centre row's own unless with_alpha. Returns one past the last pixel
// written; the caller does the rest.
int line_sum_pixels(const float* const* tap_rows, const KernelTap* taps, int count, int first, int last,
                    uint16_t* out, const uint16_t* centre, bool with_alpha);
