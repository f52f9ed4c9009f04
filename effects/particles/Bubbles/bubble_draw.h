// Bubble sprites (a disc brightening to its rim, with a sphere's normals
// per cell) and the two ways of laying one into a band of rows: whole and
// lit, or as a burst scatter of its dense cells.
#pragma once

#include <cstdint>

#include "framework/rgba_image.h"

struct BubbleSprite {
  int width, height;
  int32_t* intensity;  // 0..32767, row by row
  float* normal_x;     // column offset / radius
  float* normal_y;     // row offset / radius
};

void free_bubble_sprite(BubbleSprite* sprite);
// A disc of `radius` cells whose ring is `thickness` thick, sampled 4..16
// times a side per cell; null when out of memory.
BubbleSprite* make_bubble_sprite(float radius, float thickness);
// Width scaled by `ratio` (rounded, at least 1), same height; null when out
// of memory.
BubbleSprite* make_scaled_sprite(const BubbleSprite* base, float ratio);

// The frame's lighting and look, read once per draw pass.
struct BubbleLight {
  int width, height;  // frame
  bool spotlight;
  float source_x, source_y, target_x, target_y;  // pixels
  float light_z;                                  // in frame widths
  float glisten, half_spread, intensity;          // intensity as a factor
  int light_r, light_g, light_b;
  float min_bright, shine, highlight;
  bool reflections;
  float ref_intensity;  // factor
  const RgbaImage* reflected;
  int fade;  // 0 Col+Dens, 1 Colour, 2 Density
  float burst_extent, burst_keep;
};

// One bubble as the band sees it: centre, colour, density, the light factor
// t, the glisten u (-1 without the spotlight) and the unit light vector.
struct BubbleLook {
  int ix, iy;
  int r, g, b, density;
  float t;
  int u;
  float lx, ly, lz;
};

// Colour, density and light of a bubble at (x, y) with its record values.
BubbleLook light_bubble(const BubbleLight& light, float x, float y, float red, float green, float blue,
                        float density, int age, int fade_span);

// Opacity of a lit cell: (((density u) >> 15) trunc((d^shine + min) I)) >>
// 15 in 64 bits, at most 32768.
int64_t lit_opacity(int density, int u, double d, double shine, double min_bright, int intensity);

// Composites one cell (intensity, normals) of a bubble at pixel (px, py).
void composite_bubble_cell(RgbaImage* out, int px, int py, int intensity, float nx, float ny,
                           const BubbleLook& look, const BubbleLight& light);

// The whole sprite, clipped to columns 0..width - 1 and rows first..last.
void draw_bubble_sprite(RgbaImage* out, const BubbleSprite* sprite, const BubbleLook& look,
                        const BubbleLight& light, int first_row, int last_row);
// The burst scatter; `counter` reads the random table (next_random form).
void draw_burst_sprite(RgbaImage* out, const BubbleSprite* sprite, const BubbleLook& look,
                       const BubbleLight& light, int first_row, int last_row, const float* table, int* counter);

// The table entry after stepping the counter (to 0 past 1000000000).
inline float bubble_next_random(const float* table, int* counter) {
  ++*counter;
  if (*counter > 1000000000) *counter = 0;
  return table[*counter & 0x3ffff];
}
