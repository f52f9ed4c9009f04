// Line-coverage kernel: the exact area that a one-pixel-wide line of a given
// length and angle covers in each pixel cell.
#pragma once

#include <cstdint>

struct KernelTap {
  int16_t dx, dy;
  float weight;
};

// Taps for a line of length_fraction * extent pixels (the fraction is taken
// as at least 0.0001 in size and at most 1) at angle_degrees, starting at the
// pixel or centred on it. Stores at most `room` taps, in scan order (rows,
// then columns), with weights summing to 1; a line too thin to cover any cell
// gives the single tap (0, 0, 1). Always returns 0.
int make_line_kernel(float length_fraction, float angle_degrees, int extent, bool centred, int* tap_count,
                     KernelTap* taps, int room);

// Room enough for every tap of that line (bounded by the cells its bounding
// box holds and by the cells a one-pixel-wide strip can cross).
int line_kernel_room(float length_fraction, float angle_degrees, int extent, bool centred);

// An angle in degrees made for square pixels, for pixels of aspect r.
float aspect_corrected_angle(float angle_degrees, float r);
