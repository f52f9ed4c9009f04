// The film dirt stage: dust specks from a table of five small shapes (1 x 1
// to 5 x 5) laid along short random walks into a grey layer, which is then
// taken from the picture (dust on the print: dark specks) or added to it
// (on the negative: light specks).
//
//   int shapes[kSpeckShapeEntries];
//   make_speck_shapes(shapes, intensity * 0.01f);
//   layer->fill(0, 0, 0, 0);
//   draw_specks(layer, shapes, quantity, spread, rng, &seed);
//   apply_dirt(out, picture, layer, 1 /* print */, film_type, keep_alpha);
//
// or the whole stage in place: apply_dirt_passes(picture, layer, ...).
#pragma once

#include "framework/random.h"
#include "framework/rgba_image.h"

constexpr int kSpeckShapeEntries = 55;  // 1 + 4 + 9 + 16 + 25

// Every entry trunc(strength x its constant) (single precision).
void make_speck_shapes(int* shapes, float strength);

// One frame's specks into the layer (red, green and blue; alpha untouched)
// on the calling thread: trunc(u x quantity + 5) walks of trunc(u x spread
// + 1) + 1 stamps, every value drawn from `rng` in one fixed order.
// Overlapping stamps add up to 32767; stamps are clipped at the frame's
// right and top edges and dropped past its left and bottom ones.
void draw_specks(RgbaImage* layer, const int* shapes, int quantity, int spread, MinimalStandardRandom& rng, int* seed);

// Rows [first, last] of dest from the picture (which may be dest itself)
// and the layer: mode 1 (print) subtracts, mode 2 (negative) adds;
// black-and-white film (type 2) reads red alone. With keep_alpha the alpha
// gains the layer's luma (its red on black-and-white film), else it is 0.
void apply_dirt_rows(RgbaImage* dest, const RgbaImage* picture, const RgbaImage* layer, int mode, int film_type,
                     bool keep_alpha, int first, int last);
void apply_dirt(RgbaImage* dest, const RgbaImage* picture, const RgbaImage* layer, int mode, int film_type,
                bool keep_alpha);

// The stage over the picture in place: nothing for a quantity below 1 or a
// mode outside 1..3; mode 1 (print) and 2 (negative) one pass of fresh
// specks, mode 3 a print pass and then a negative pass with specks of their
// own. `layer` (the picture's size) is cleared before each pass.
void apply_dirt_passes(RgbaImage* picture, RgbaImage* layer, float strength, int quantity, int spread, int mode,
                       int film_type, bool keep_alpha, MinimalStandardRandom& rng, int* seed);
