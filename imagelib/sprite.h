// Particle stamps: gaussian weight sprites, stretching, scaling and rotating
// of sprites whose cells hold four 8-bit channels, and banded stamping into
// an RgbaImage. Underneath: area/nearest resampling and sub-pixel shifting
// of strided byte rows, and quarter turns of byte planes.
#pragma once

#include <cstdint>

#include "framework/rgba_image.h"

// width x height 32-bit cells row by row (C allocator, owned). A cell holds
// an integer weight or four 8-bit channels in memory order 0..3. The record
// itself is from the C allocator too: free_sprite, or free the cells, then
// the record.
struct Sprite {
  int width;
  int height;
  uint32_t* cells;
};

void free_sprite(Sprite* sprite);

// Square of side 2 ceil(radius) + 1 (radius at least 0.01), cells
// floor(32769 exp(-(dx^2 + dy^2) / (2 (radius / 3)^2))); an all-zero outer
// ring is cut off once. Null when out of memory.
Sprite* make_gaussian_sprite(float radius);
// New sprites resampled in area mode: width trunc(width x factor + 0.5), at
// least 1; scale_sprite does the same to the height. Null when out of memory.
Sprite* stretch_sprite(const Sprite* sprite, float factor);
Sprite* scale_sprite(const Sprite* sprite, float factor);
// Each byte plane of the cells, rows then columns; a plain copy for equal
// sizes. 0 on success, 1 when out of memory.
int resample_sprite(const uint32_t* src_cells, int src_width, int src_height, uint32_t* dst_cells, int dst_width,
                    int dst_height, int area);
// Rotates a plane of `height` lines of `width` bytes by the angle (clamped to
// -180..180): the nearest quarter turn exactly, the rest by three shears.
// Returns a new malloc'ed plane of *out_height lines of *out_width bytes, or
// null when out of memory.
uint8_t* rotate_sprite(const uint8_t* bytes, int height, int width, float angle_degrees, int* out_height,
                       int* out_width);
// The most rotate_sprite holds at once for such a plane at any angle, in
// bytes: the quarter turn's copy and the two sheared planes.
double rotate_sprite_memory(int height, int width);
// Blends a weight sprite centred at (x, y) with colour (r, g, b) and
// intensity (15-bit) into columns 0..image_width - 1 and rows
// first_row..last_row of the image.
void stamp_blob(RgbaImage* image, int image_width, int x, int y, int r, int g, int b, int intensity,
                const Sprite* sprite, int first_row, int last_row);

// Resamples src_count strided bytes into dst_count: area = 0 nearest, else
// area-weighted along the straight line between neighbours. A one-sample
// source repeats its sample.
void resample_byte_row(const uint8_t* src, uint8_t* dst, int src_count, int dst_count, int src_stride,
                       int dst_stride, int area);
// The area walk with its own scale b: each output sample covers 1 / b input
// cells and is b times their weighted sum (truncated, limited to 0..255);
// the area mode above uses b = dst_count / src_count.
void resample_byte_row_by(const uint8_t* src, uint8_t* dst, int src_count, int dst_count, int src_stride,
                          int dst_stride, double scale);
// Destination sample j gets the source at j - shift, linearly interpolated,
// 0 outside; both rows use the same stride.
void shift_byte_row(const uint8_t* src, int src_count, int dst_count, float shift, int stride, uint8_t* dst);
// Quarter turns (1, -1) and half turns (2, -2) of a plane of `rows` lines of
// `row_length` bytes into a new malloc'ed plane; null when out of memory or
// for any other turn count.
uint8_t* rotate_bytes_quarter(const uint8_t* src, int rows, int row_length, int* out_rows, int* out_row_length,
                              int turns);
