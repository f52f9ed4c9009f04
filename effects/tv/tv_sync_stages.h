// The receiver's synchronisation faults and the tape machine's, each a pure
// operation from a source image S to a destination D of the same size
// (distinct images unless said): the horizontal hold (lines pushed sideways
// by two sine wobbles), the horizontal wrap (a wrong line length shearing
// the picture), the vertical roll (the picture sliding with a black
// blanking band), the rolling dark bar of mains hum, and fast forward (rows
// torn sideways, noise bars). The rules of tv_stages.h hold here.
//
// Sizes scale with k = W / 720, taken as 1 / S->scale_720 in single
// precision. T is the frame time truncated toward zero (held to the int
// range). Products that grow with T are kept in 64 bits. Where a line
// period or frame period would be 0 (a 1-pixel line, a 1-row frame) there
// is no room to move and the stage copies the picture (mono: its luma).
//
//   float sine[1024]; make_sine_table_1024(sine);
//   tv_horizontal_hold(D, S, sine, hold, time);
//   tv_horizontal_wrap(D, S, tv_wrap_line_length(W, coarse, fine), mono);
//   tv_vertical_roll(D, S, tv_vertical_roll_shift(T, speed, offset, W, H), mono, keep);
//   TvRollBar bar = tv_roll_bar(position, H, bar_rows, dim, speed < 0);
//   tv_roll_bar_rows(D, S, bar, mono, scale_alpha, first, last);   // D may be S
//   tv_fast_forward(D, S, noise, ff);
#pragma once

#include <cstdint>

#include "framework/rgba_image.h"

// t[i] = 0.5 sin(i x 0.0061359233), the angle step in single precision.
void make_sine_table_1024(float table[1024]);

// The frame number of a frame time: truncated toward zero, held to the int
// range, 0 for a time that is not a number.
int tv_frame_number(double time);

// ---------------------------------------------------------------- horizontal hold

struct TvHoldSettings {
  double scale1 = 0, scale2 = 0, phase1 = 0, phase2 = 0;
  int roll1 = 0, roll2 = 0, shift = 0;
  float wave = 1;  // "Wave" x 0.01
  bool mono = false;
};

// Row y moves by trunc(w k (scale1 t[i1] + scale2 t[i2]) + shift k) with
// w = min(1, 1 - y / H + wave), i = trunc(y (720 / W) phase + trunc(roll k T))
// modulo 1024; columns beyond the line (the blanking gap of
// trunc(0.8 k + 0.5) pixels) are (0, 0, 0, 0). Alpha moves with the pixel.
void tv_horizontal_hold(RgbaImage* D, const RgbaImage* S, const float* sine, const TvHoldSettings& h, int T);

// ---------------------------------------------------------------- horizontal wrap

// L = W x coarse x 0.01 + fine in single precision.
float tv_wrap_line_length(int W, double coarse, double fine);

// Pixel (x, y) reads position trunc(y L) + x of the source taken as one
// stream of W-pixel lines: row p / W (modulo H - 1 past the last row),
// column p mod W. Alpha is copied with the pixel.
void tv_horizontal_wrap(RgbaImage* D, const RgbaImage* S, float line_length, bool mono);
// The source row and column of stream position p (a frame of W x H).
void tv_wrap_position(int64_t p, int W, int H, int* row, int* column);

// ---------------------------------------------------------------- vertical roll

// The roll's shift in rows: n = T x speed + offset (64 bits), shift =
// trunc(n k + 0.5), a negative shift s becoming H - ((-s) mod H) - 1.
int64_t tv_vertical_roll_shift(int T, int speed, int offset, int W, int H);
// The blanking band's height: trunc(k x 50 + 0.5) rows.
int tv_vertical_roll_gap(int W);
// The source row of output row y for a shift, or -1 inside the blanking
// band: i = y + shift, taken modulo E = H + gap - 1 past E.
int tv_vertical_roll_source(int64_t shift, int y, int H, int gap);

// Each output row copies its source row (mono: the luma; alpha only with
// keep_alpha, else D's is left); rows in the band are (0, 0, 0, 0).
void tv_vertical_roll(RgbaImage* D, const RgbaImage* S, int64_t shift, bool mono, bool keep_alpha);

// ---------------------------------------------------------------- roll bar

// The dark bar of one frame: its centre row and height.
struct TvRollBar {
  int64_t centre = 0;
  int rows = 0;     // 0: no row lies inside
  float dim = 1;    // 1 - dim at a quarter of the bar; above 1 a black core
};

// From the bar's position p in rows (TV: trunc(speed x time + offset rows);
// Record: frame x speed + offset): while p - rows / 2 > H - 1, p is reduced
// by H + rows (here in one step), and the centre is H - p. With
// wrap_negative (a negative speed), a bar that has wholly left past the
// last row, p below the range that reduction leaves (-rows / 2 - 1, H - 1 +
// rows / 2], rises by whole multiples of H + rows into it and so re-enters
// at row 0. Positions are held to +-2^52.
TvRollBar tv_roll_bar(double position, int H, int rows, float dim, bool wrap_negative);

// The gain of row y: inside (centre - rows / 2, centre + rows / 2),
// l = frac(f) - 0.25 with f the row's fraction of the bar, l -4 l when
// negative else 1.33333 l, gain 1 - (1 - l) dim; 1 elsewhere.
float tv_roll_bar_gain(const TvRollBar& bar, int y);

// Rows [first, last]: every colour sample times its row's gain (mono: the
// luma times it into R, G, B), alpha too when scale_alpha, else D's alpha
// is left. D may be S.
void tv_roll_bar_rows(RgbaImage* D, const RgbaImage* S, const TvRollBar& bar, bool mono, bool scale_alpha, int first,
                      int last);
void tv_roll_bar_image(RgbaImage* D, const RgbaImage* S, const TvRollBar& bar, bool mono, bool scale_alpha);

// ---------------------------------------------------------------- fast forward

struct TvFastForwardSettings {
  float v = 0;       // the frame's draw x 0.4
  int shift_px = 0;  // trunc(speed x W x 0.01)
  float smear = 1;   // smear control x 0.1
  bool bars = true;
  bool mono = false;  // G and B from the red
};

// The bar unit trunc(H x 0.0347 + 0.5) and the gap (H - 4 unit) / 4.
int tv_fast_forward_unit(int H);
int tv_fast_forward_gap(int H);
// The row counter after row y: it starts at 35 before row 0, rises by one a
// row and falls to 0 past unit + gap.
int tv_fast_forward_counter(int y, int H);

// Row y torn by trunc(shift_px noise[e] smear), e = trunc(y W v 10), columns
// outside giving (0, 0, 0, 0); with bars, rows whose counter c lies in the
// row's bar zone [gap + trunc |noise[e + 10] 5|, gap + unit trunc |noise[e +
// 33] 5|] are speckle: q = |noise[trunc((y W + x) v)]| on all four samples
// where q > (c - gap) / unit, else black (always black for a unit of 0).
void tv_fast_forward(RgbaImage* D, const RgbaImage* S, const float* noise, const TvFastForwardSettings& f);
