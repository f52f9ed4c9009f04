// The picture faults of an analogue receiver, each a pure operation from a
// source image to a destination image of the same size: snow, ghosts, edges
// (an edge map added to the picture), gun misconvergence, scan lines, the
// collapsing white dot, contrast and colour. TV chains them; the single
// television effects call one each with their own controls.
//
// Common rules: samples are 0..32767; to clamp is to truncate toward zero
// and limit to 0..32767; luma is (5 R + 8 G + 3 B) >> 4; `mono` writes one
// value into R, G and B; `keep_alpha` (the effect's alpha flag) decides
// whether a stage works on alpha too, and where a stage does not, the
// destination's alpha is left as it was unless said otherwise. Rows run over
// all processors; every value a stage needs is fixed before its rows start.
// Destination and source must be distinct images unless a stage says so.
//
//   TvSnowSettings s = ...;        tv_snow(B, B, A, noise, s, keep);   // result in B
//   int o[kTvGhostOffsets];        tv_ghost_offsets(offset, W, o);
//   tv_ghosts(D, S, g);            // folds into what D holds
//   tv_gun(D, S, 1.1f, 1.05f, 1.0f, false);
//   tv_scan_lines(D, S, 3, 0.0f, mono, keep);
//   tv_white_dot(D, S, 0.4f, out->pixel_aspect, out->aspect_y, mono, keep);
//   tv_colour(D, S, colour);       // when !tv_colour_is_neutral(colour)
#pragma once

#include "framework/rgba_image.h"

// ---------------------------------------------------------------- snow

struct TvSnowSettings {
  float density = 1;     // a pixel is snow when density > |noise[y W + x]|
  float brightness = 0;  // amplitude in sample units
  float styling = 0;     // stride through the noise table
  float fuzz = 0;        // blur amount (vertical then horizontal)
  bool mono = false;     // grey snow over the grey of the picture
  // Blur even when fuzz is 0 (TV's chain does; the snow effect blurs only
  // for a fuzz above 0).
  bool blur_always = true;
  // The output's pixel aspect and second aspect value (1 and 1 on the
  // frame road's inputs).
  double aspect = 1, aspect2 = 1;
};

// TV's stride: draw x 0.1 + "Snow Styling" x 0.1, draw the frame's first
// uniform value.
float tv_snow_styling(float draw, double styling_control);

// Clears `snow`, sets its snow pixels from the noise table (positions fixed
// by density, values by the stride), blurs it by fuzz x aspect (vertically)
// and fuzz x aspect2 (horizontally), then
// writes picture + snow into `dest` (which may be `snow`, not `picture`).
// Alpha: the picture's, plus the snow's red (mono) or luma with keep_alpha.
// False, with `dest` not written, when memory runs out for the blur.
bool tv_snow(RgbaImage* dest, RgbaImage* snow, const RgbaImage* picture, const float* noise,
             const TvSnowSettings& s, bool keep_alpha);

// ---------------------------------------------------------------- ghosts

// The picture's own entry and ten ghosts.
constexpr int kTvGhostOffsets = 11;
constexpr int kTvMaxGhosts = kTvGhostOffsets - 1;

// Column offsets from "Ghost Offset" (percent of the width): step
// C = trunc(-offset x W x 0.01); o[0] = 0; o[k] = o[k-1] + C, then
// C = trunc(0.8 C), for k = 1 .. 10.
void tv_ghost_offsets(double ghost_offset, int width, int offsets[kTvGhostOffsets]);

struct TvGhostSettings {
  int count = 0;  // 0 .. kTvMaxGhosts (larger counts are limited)
  float gain = 1;
  bool negative = false;
  bool mono = false;  // red computed, written into R, G and B; alpha too
  int offsets[kTvGhostOffsets] = {0};
};

// Folds count ghosts, then the picture itself, into what D holds: pass k
// (count down to 0) with weight 1 for k = 0, else gain x 0.5 x (1 - (k - 1)
// / count), reads S at column x + o[k] (wrapped: s >= W to s mod W, s < 0 to
// W - ((-s) mod W) - 1) and sets d = clamp(0.66 trunc(v e + d)), or
// clamp(1.66 trunc(v e - d)) for negative ghosts, on every channel.
void tv_ghosts(RgbaImage* D, const RgbaImage* S, const TvGhostSettings& g);

// ---------------------------------------------------------------- edges

// D = S plus its edge map (peak-1 kernel of `radius`, gain amount x 0.4),
// each channel limited to 32767 (mono: the red sums into R, G, B). Alpha:
// with keep_alpha the sum, else the edge map's. False, with D a copy of S,
// when the edge kernel cannot be made.
bool tv_edges(RgbaImage* D, const RgbaImage* S, float radius, float amount, bool mono, bool keep_alpha);

// ---------------------------------------------------------------- gun

// One channel of S resampled about the centre into one channel of D at
// scale g: below 1 nearest samples with a black border (g at least 0.0001),
// from 1 up bilinear. Positions start at (size - size / g) x 0.5 and step
// 1 / g per row and column in single precision.
void tv_gun_channel(RgbaImage* D, int dest_channel, const RgbaImage* S, int source_channel, float g);
// R, G and B by their own gains (green and blue read S's red when
// mono_from_red), then D's alpha from S.
void tv_gun(RgbaImage* D, const RgbaImage* S, float red, float green, float blue, bool mono_from_red);

// ---------------------------------------------------------------- scan lines

// Row y of every band of `period` rows (period >= 1) gets the gain
// frac(y / period) + 1 / period + lift; mono uses the luma. Alpha is scaled
// too with keep_alpha. A period below 1 makes R, G and B black (and alpha
// with keep_alpha), dividing by nothing. D may be S.
void tv_scan_lines(RgbaImage* D, const RgbaImage* S, int period, float lift, bool mono, bool keep_alpha);

// ---------------------------------------------------------------- white dot

// The picture collapsed into a centred dot of diameter dot x W (0 .. 1;
// an ellipse for pixel aspects other than 1: vertical distances divided by
// aspect, horizontal ones by aspect2):
// every row squeezed into its chord, lifted by (1 - dot) x 32767, full
// within 80 % of the radius and fading to black at it. Dot 0 is black.
// Alpha with keep_alpha. No blur; see tv_white_dot_blur.
void tv_white_dot(RgbaImage* D, const RgbaImage* S, float dot, double aspect, double aspect2, bool mono,
                  bool keep_alpha);
// TV's blur after the dot: both directions by (1 - dot) x rate, in place,
// when rate > 0 and dot is not 0. False when memory ran out for it.
bool tv_white_dot_blur(RgbaImage* D, float dot, float rate, bool keep_alpha);

// ---------------------------------------------------------------- contrast and colour

// D = S through the gamma table of `gamma` (all four channels); false, with
// D as it was, when the table cannot be had.
bool tv_contrast(RgbaImage* D, const RgbaImage* S, float gamma);

struct TvColourSettings {
  float lift = 0;        // sample units ("Lift" x 327.67)
  float gain = 1;        // "Brightness" x 0.01
  float saturation = 1;  // "Colour" x 0.01
  float red = 1, green = 1, blue = 1;
  bool mono = false;
};

// Whether the colour step would leave the picture as it is (TV copies then).
bool tv_colour_is_neutral(double lift, double brightness, double colour, double red, double green, double blue);

// Mono: R = G = B = clamp(S.R x gain + lift). Otherwise each channel
// clamp(clamp(c x gain + lift) x its gain), then the saturation scaled
// through hue, saturation and value unless it is 1. D's alpha is not
// written. D may be S.
void tv_colour(RgbaImage* D, const RgbaImage* S, const TvColourSettings& c);
