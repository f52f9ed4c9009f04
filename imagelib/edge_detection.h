// Canny edge detection of an RgbaImage: gaussian smoothing, first
// derivatives, optional non-maximum suppression and optional hysteresis with
// chain following. Each colour sample (and alpha on request) is a separate
// grey image with its own thresholds.
#pragma once

#include <cstdint>

#include "framework/rgba_image.h"

// Rows x columns cells of four floats (samples 0, 1, 2 and alpha). One row
// table, each row allocated separately and zero-filled.
struct F2D {
  typedef float Cell[4];
  Cell** rows = nullptr;
  int row_count = 0;
  int column_count = 0;

  Cell& at(int row, int column) { return rows[row][column]; }
  const Cell& at(int row, int column) const { return rows[row][column]; }
};

// Null when out of memory (with a line on stderr); what was made is released.
F2D* alloc_f2d(int rows, int columns);
void free_f2d(F2D* array, int rows);

// exp(-x^2 / (2 s^2)); 0 when s = 0.
float gaussian_value(float x, float s);
// (g(x) + g(x + 0.5) + g(x - 0.5)) / 3 / (2 pi s^2).
float mean_gaussian_value(float x, float s);
// -x / s^2 g(x).
float gaussian_derivative_value(float x, float s);
float vector_length(float x, float y);
bool in_image_bounds(const RgbaImage* image, int row, int column);

// Writes the edge map of `source` (null: of `image` itself) into `image`.
// sigma = sigma_control x 0.33783785, gain = gain_control x 2. With
// hysteresis, a channel whose high[c] < low[c] gets both estimated and
// written back. Returns false with `image` unchanged when memory runs out,
// when the source differs in size, or for a sigma_control of 0 or less.
bool detect_edges(RgbaImage* image, float sigma_control, bool non_maximum, float gain_control, bool hysteresis,
                  uint16_t low[4], uint16_t high[4], const RgbaImage* source, int with_alpha);
