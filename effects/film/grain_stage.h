// The film defocus and grain stage: per-channel grain drawn once per frame
// into 32768-entry tables, laid out over the frame from start positions in
// the noise table, optionally softened, and mixed into the picture, evenly
// or weighted towards the shadows.
//
//   fill_grain_tables(&tables, aR, aG, aB, gauss, lcg3, &frame_seed);
//   make_grain_image(grain, tables, shared_noise_table(), film_type);
//   film_defocus(grain, grain_focus, false);          // optional
//   grain_mix(out, picture, grain, film_type, luminance_bias);
//
// The grain image depends on where its rows are cut (each band restarts
// from the noise table), so it is always made in the kFixedBands bands of
// framework/row_split.h: the same frame on any machine and thread count.
#pragma once

#include "framework/random.h"
#include "framework/rgba_image.h"

constexpr int kGrainTableSize = 32768;

// Grain amounts per table entry, in sample units (negative ones are dropped
// when laid out).
struct GrainTables {
  int red[kGrainTableSize];
  int green[kGrainTableSize];
  int blue[kGrainTableSize];
};

// For each entry in turn: red, green and blue = trunc(deviate x amount),
// each deviate the next of `gauss` drawn with a local seed that starts at 1,
// then one draw of `lcg3` (gauss's source) with *frame_seed, whose value is
// not used: the first such draw with a negative seed re-seeds the shared
// three-generator state, so all but the first few deviates depend on the
// frame seed alone. Amounts are "Grain Red" etc. x 327.67.
void fill_grain_tables(GrainTables* tables, float amount_r, float amount_g, float amount_b, GaussRandom& gauss,
                       TripleLcgRandom& lcg3, int* frame_seed);

// Rows [first, last] of the grain image G, as one band: the start indices
// come from the offset table at 4 x width x first; colour film (type 1)
// lays the three tables, black-and-white and tint (2, 3) the red one into
// R, G and B. Samples are the table values limited to 0..32767; alpha is not
// written.
void grain_rows(RgbaImage* grain, const GrainTables& tables, const float* offsets, int film_type, int first, int last);
// The whole grain image in the fixed bands.
void make_grain_image(RgbaImage* grain, const GrainTables& tables, const float* offsets, int film_type);

// Rows [first, last] of dest from the picture and the grain image (dest may
// be the picture itself). Without luminance bias the grain is added (alpha
// gains its luma (5 R + 8 G + 3 B) >> 4); with it the grain is scaled by
// (32768 - luma)^2 >> 15, so white takes none and black all. Black-and-white
// film (type 2) uses red alone.
void grain_mix_rows(RgbaImage* dest, const RgbaImage* picture, const RgbaImage* grain, int film_type,
                    bool luminance_bias, int first, int last);
void grain_mix(RgbaImage* dest, const RgbaImage* picture, const RgbaImage* grain, int film_type, bool luminance_bias);

// Defocus: the recursive gaussian, both directions, with amount
// width x focus x per_pixel (Grainy's "Image Focus" and "Grain Focus" are
// per 1000 pixels, Movie's per 100); nothing when focus is not above 0.
// False when memory ran out for the blur (the image is then not the
// defocus).
bool film_defocus(RgbaImage* image, float focus, bool with_alpha, float per_pixel = 0.001f);
