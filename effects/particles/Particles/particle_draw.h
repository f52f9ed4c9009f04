// Drawing primitives of Particles and its sprites. Every primitive writes
// one RgbaImage, clipped to columns 0..width - 1 and rows first..last, with
// the "over" rule on 15-bit samples: with weight w (0..32768) a colour
// channel becomes (old (32768 - w) + value w) >> 15 and alpha
// (old alpha (32768 - w) + 32767 w) >> 15.
#pragma once

#include "framework/rgba_image.h"
#include "imagelib/sprite.h"

struct ParticlesRecord;

// One pixel, w = density (+ 1 above 16384, so that 32767 covers fully).
void blend_point(RgbaImage* image, int x, int y, int r, int g, int b, int density, int first_row, int last_row);
// One pixel, w = trunc(density x factor) (+ 1 above 16384).
void blend_soft_point(RgbaImage* image, int x, int y, int r, int g, int b, int density, float factor, int first_row,
                      int last_row);
// An anti-aliased line whose intensity grows from 0 at the tail to the
// density at the head; each pixel's coverage is split with its neighbour
// across the line. A streak whose head is its tail draws nothing.
void blend_streak(RgbaImage* image, int tail_x, int tail_y, int head_x, int head_y, int r, int g, int b,
                  int density, int first_row, int last_row);
// A weight sprite centred on (x, y) (first column x - width / 2, first row
// y - height / 2), w = (density x cell) >> 15.
void stamp_weight_sprite(RgbaImage* image, int x, int y, int r, int g, int b, int density, const Sprite* sprite,
                         int first_row, int last_row);
// A colour sprite (8-bit red, green, blue in cell bits 0-7, 8-15, 16-23)
// placed as above; `mode` 1 stamps the cells, 2 and 3 weight them by their
// luminance, 3 adding the cells' full colour over the darkened pixel.
void stamp_image_sprite(RgbaImage* image, int x, int y, int density, const Sprite* sprite, int mode, int first_row,
                        int last_row);

// The four-armed star of radius r turned by `angle` degrees; cells 0..32640.
// Null when out of memory.
Sprite* build_star_sprite(float radius, float angle);
// The bounding box of the pixels with some colour, packed as 8-bit colour
// cells; null when there is none or out of memory.
Sprite* build_image_sprite(const RgbaImage* image);

// Drawn colour and density of a particle by the fade mode, its age and the
// condensation: all four clamped to 0..32767.
void particle_colour_and_density(const ParticlesRecord& p, int fade, float condensation, int* r, int* g, int* b,
                                 int* density);

// Whole-number truncation of a position; values beyond +-2^30 (and NaN)
// become -2^30, far outside any frame.
int position_trunc(double v);
