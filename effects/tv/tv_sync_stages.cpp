/*
 * Works out, for each output row or pixel, which source position a badly synchronised receiver or
 * tape machine would show there, and copies that pixel. Small pure functions turn controls and
 * frame time into a shift, a line length or a bar, and values common to the frame are fixed before
 * run_rows_fn hands out the rows. The rows then share only the source, the lookup tables and those
 * values. Positions are held in 64 bits and are wrapped or turned into blanking before a pixel is
 * read. The roll bar is the exception: it moves nothing and multiplies each row by a gain.
 */
#include "tv_sync_stages.h"

#include <algorithm>
#include <cmath>

#include "framework/controls.h"
#include "framework/row_split.h"
#include "imagelib/noise_table.h"

namespace {

// k = W / 720 as the image's 720-per-width factor inverted.
inline float scale_k(int W) { return W > 0 ? 1.0f / (720.0f / (float)W) : 1.0f; }

// The test is written as !(v > 0) so that NaN gives 0 too, and the upper limit comes before the
// cast because casting an out-of-range float is undefined. 12.9 gives 12, -3.5 gives 0, 40000
// gives 32767.
inline uint16_t clamp15f(float v) {
  if (!(v > 0)) return 0;
  return v >= 32767.0f ? (uint16_t)32767 : (uint16_t)(int)v;
}

// A truncated product held within +-2^62 (0 for NaN), for 64-bit indices.
inline int64_t trunc64(double v) {
  if (!(v == v)) return 0;
  // Just under 2^62, which leaves callers room to add a column, a row or a small offset to the
  // result without overflowing int64_t.
  const double lim = 4.6e18;
  return (int64_t)std::max(-lim, std::min(lim, v));
}

// Copies pixel s into d, the luma into R, G, B when mono; alpha as given.
inline void copy_pixel(RgbaPixel& d, const RgbaPixel& s, bool mono, bool with_alpha) {
  if (mono) {
    d.set_grey((short)s.luma());
  } else {
    d.r = s.r;
    d.g = s.g;
    d.b = s.b;
  }
  if (with_alpha) d.a = s.a;
}

}  // namespace

void make_sine_table_1024(float table[1024]) {
  // 1024 steps of this size make 6.283185, one full turn, so an index taken modulo 1024 passes
  // from the last entry to the first without a jump.
  const float step = 0.0061359233f;
  for (int i = 0; i < 1024; ++i) table[i] = 0.5f * std::sin((float)i * step);
}

int tv_frame_number(double time) { return saturate_int(std::trunc(time)); }

// ---------------------------------------------------------------- horizontal hold

void tv_horizontal_hold(RgbaImage* D, const RgbaImage* S, const float* sine, const TvHoldSettings& h, int T) {
  const int W = S->width, H = S->height;
  // s restates a row in the scale of a 720-wide picture, so the wobble keeps its shape at other
  // sizes: at W 1440, row 200 looks up the table as row 100.
  const float k = scale_k(W), s = 720.0f / (float)W;
  const int g = (int)(0.8f * k + 0.5f);
  const int64_t period = (int64_t)W + g - 1;
  const int64_t r1 = trunc64((double)((float)h.roll1 * k * (float)T));
  const int64_t r2 = trunc64((double)((float)h.roll2 * k * (float)T));
  // The remainder keeps the sign of i, hence the second step: -1 becomes 1023, not an index before
  // the table.
  auto index = [](int64_t i) { return (int)(((i % 1024) + 1024) % 1024); };
  run_rows_fn(H, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      if (check_abort()) return;
      // The wobble fades down the picture unless wave makes up for it. With wave 0.5 the weight
      // stays 1 over the top half and is 0.75 three quarters of the way down; with wave 1 it is 1
      // on each row.
      const float w = std::min(1.0f, 1.0f - (float)y / (float)H + h.wave);
      const int i1 = index(trunc64((double)((float)y * s) * h.phase1 + (double)r1));
      const int i2 = index(trunc64((double)((float)y * s) * h.phase2 + (double)r2));
      int64_t d = trunc64((double)(w * k) * (h.scale1 * sine[i1] + h.scale2 * sine[i2]) + (double)((float)h.shift * k));
      // A one-pixel line has no room to move.
      if (period <= 0) d = 0;
      const RgbaPixel* src = S->row(y);
      RgbaPixel* dst = D->row(y);
      for (int x = 0; x < W; ++x) {
        // At W 720 the gap g is 1 and the period 720: p = 720 falls in the gap and is blank, 721
        // reads column 1, -1 reads column 719 and -721 is blank again.
        int64_t p = d + x;
        if (p > period)
          p %= period;
        else if (p < 0)
          p = (int64_t)W + g - 1 - ((-p) % ((int64_t)W + g));
        if (p > W - 1)
          dst[x] = RgbaPixel{0, 0, 0, 0};
        else
          copy_pixel(dst[x], src[p], h.mono, true);
      }
    }
  });
}

// ---------------------------------------------------------------- horizontal wrap

float tv_wrap_line_length(int W, double coarse, double fine) {
  // Coarse 100 and fine 0 give L = W, which leaves each line in place. At W 720 a fine of 1 gives
  // 721, so row y starts y columns further into the source, which is the shear. A negative or NaN
  // length becomes 0, and each output row then repeats the first source line.
  const float L = (float)W * (float)coarse * 0.01f + (float)fine;
  return L > 0 ? L : 0.0f;
}

void tv_wrap_position(int64_t p, int W, int H, int* row, int* column) {
  if (p < 0) p = 0;
  // W must be at least 1. With H 486, stream row 485 is still the last row, while 486 goes to 486
  // mod 485 = 1.
  int64_t r = p / W;
  const int64_t c = p % W;
  // A one-row frame has nowhere else to wrap to.
  if (r > H - 1) r = H > 1 ? r % (H - 1) : 0;
  *row = (int)r;
  *column = (int)c;
}

void tv_horizontal_wrap(RgbaImage* D, const RgbaImage* S, float line_length, bool mono) {
  const int W = S->width, H = S->height;
  run_rows_fn(H, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      if (check_abort()) return;
      const int64_t start = trunc64((double)((float)y * line_length));
      RgbaPixel* dst = D->row(y);
      for (int x = 0; x < W; ++x) {
        int r, c;
        tv_wrap_position(start + x, W, H, &r, &c);
        copy_pixel(dst[x], S->at(c, r), mono, true);
      }
    }
  });
}

// ---------------------------------------------------------------- vertical roll

int64_t tv_vertical_roll_shift(int T, int speed, int offset, int W, int H) {
  const int64_t n = (int64_t)T * speed + offset;
  int64_t shift = trunc64((double)((float)n * scale_k(W) + 0.5f));
  // With H 486 a shift of -1 becomes 484 and -486 becomes 485, so the source lookup starts from a
  // shift that is not negative.
  if (shift < 0 && H > 0) shift = H - ((-shift) % H) - 1;
  return shift;
}

int tv_vertical_roll_gap(int W) { return (int)(scale_k(W) * 50.0f + 0.5f); }

int tv_vertical_roll_source(int64_t shift, int y, int H, int gap) {
  const int64_t E = (int64_t)H + gap - 1;
  // A one-row frame with no band: nowhere to roll to.
  if (E <= 0) return y;
  // With H 486 and a gap of 50, E is 535: i = 500 lies in the band and gives -1, while i = 540
  // wraps to row 5.
  int64_t i = y + shift;
  if (i > E) i %= E;
  return i > H - 1 || i < 0 ? -1 : (int)i;
}

void tv_vertical_roll(RgbaImage* D, const RgbaImage* S, int64_t shift, bool mono, bool keep_alpha) {
  const int W = S->width, H = S->height;
  const int gap = tv_vertical_roll_gap(W);
  run_rows_fn(H, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      if (check_abort()) return;
      RgbaPixel* dst = D->row(y);
      const int sy = tv_vertical_roll_source(shift, y, H, gap);
      if (sy < 0) {
        // Band rows are cleared in all four channels, even when keep_alpha is off and the other
        // rows leave D's alpha alone.
        for (int x = 0; x < W; ++x) dst[x] = RgbaPixel{0, 0, 0, 0};
        continue;
      }
      const RgbaPixel* src = S->row(sy);
      for (int x = 0; x < W; ++x) copy_pixel(dst[x], src[x], mono, keep_alpha);
    }
  });
}

// ---------------------------------------------------------------- roll bar

TvRollBar tv_roll_bar(double position, int H, int rows, float dim, bool wrap_negative) {
  TvRollBar b;
  b.rows = std::max(rows, 0);
  b.dim = dim;
  const double lim = 4503599627370496.0;  // 2^52
  const double q = position == position ? std::max(-lim, std::min(lim, std::trunc(position))) : 0.0;
  int64_t p = (int64_t)q;
  const int64_t period = (int64_t)H + b.rows;
  if (period > 0) {
    // In halves, exactly: the loop runs while 2 p - rows > 2 (H - 1).
    const int64_t over = 2 * p - b.rows - 2 * ((int64_t)H - 1);
    // A rounded-up division takes off all the periods at once. With H 100 and 20 bar rows the
    // period is 120: p = 109 gives over = 0 and stays, p = 110 gives over = 2 and drops to -10.
    if (over > 0) {
      p -= (over + 2 * period - 1) / (2 * period) * period;
    } else if (wrap_negative) {
      // The mirror case, with the same sizes: p = -10 gives under = 2 and stays, p = -11 gives 0
      // and rises by 120 to 109, where the bar just touches row 0.
      const int64_t under = 2 * p + b.rows + 2;  // > 0 inside the range
      if (under <= 0) p += ((-under) / (2 * period) + 1) * period;
    }
  }
  b.centre = (int64_t)H - p;
  return b;
}

float tv_roll_bar_gain(const TvRollBar& bar, int y) {
  const double lo = (double)bar.centre - bar.rows * 0.5, hi = (double)bar.centre + bar.rows * 0.5;
  // Both ends are excluded, so a bar of 0 rows contains no row and the division by bar.rows below
  // is not reached.
  if (!(lo < y && y < hi)) return 1.0f;
  const float f = (float)(((double)y - lo) / bar.rows);
  // The gain falls from 1 at the bar's edge to 1 - dim a quarter of the way in, then climbs back
  // more slowly. With dim 0.5 it is 0.5 at f = 0.25 and 0.75 at f = 0.625. A dim above 1 makes it
  // negative near the quarter, which clamp15f turns to black.
  float l = f - (float)(int)f - 0.25f;
  l = l < 0 ? -4.0f * l : 1.33333f * l;
  return 1.0f - (1.0f - l) * bar.dim;
}

void tv_roll_bar_rows(RgbaImage* D, const RgbaImage* S, const TvRollBar& bar, bool mono, bool scale_alpha, int first,
                      int last) {
  const int W = S->width;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const float g = tv_roll_bar_gain(bar, y);
    const RgbaPixel* src = S->row(y);
    RgbaPixel* dst = D->row(y);
    for (int x = 0; x < W; ++x) {
      // Taken by value because D may be S: the luma and the alpha must come from the pixel as it
      // was before the writes below.
      const RgbaPixel s = src[x];
      if (mono) {
        dst[x].set_grey((short)clamp15f((float)s.luma() * g));
      } else {
        dst[x].r = clamp15f((float)s.r * g);
        dst[x].g = clamp15f((float)s.g * g);
        dst[x].b = clamp15f((float)s.b * g);
      }
      if (scale_alpha) dst[x].a = clamp15f((float)s.a * g);
    }
  }
}

void tv_roll_bar_image(RgbaImage* D, const RgbaImage* S, const TvRollBar& bar, bool mono, bool scale_alpha) {
  run_rows_fn(S->height, [&](int first, int last) { tv_roll_bar_rows(D, S, bar, mono, scale_alpha, first, last); });
}

// ---------------------------------------------------------------- fast forward

int tv_fast_forward_unit(int H) { return (int)(H * 0.0347 + 0.5); }
int tv_fast_forward_gap(int H) { return (H - 4 * tv_fast_forward_unit(H)) / 4; }

int tv_fast_forward_counter(int y, int H) {
  const int top = tv_fast_forward_unit(H) + tv_fast_forward_gap(H);
  // At H 486 the unit is 17 and the gap 104, so the counter runs 0 to 121: row 0 has 36, row 85
  // has 121 and row 86 starts again at 0.
  const int period = top + 1;
  // From 35 the first step gives 36, or 0 when 36 is already past the top.
  return 36 <= top ? (36 + y) % period : y % period;
}

void tv_fast_forward(RgbaImage* D, const RgbaImage* S, const float* noise, const TvFastForwardSettings& f) {
  const int W = S->width, H = S->height;
  const int unit = tv_fast_forward_unit(H), gap = tv_fast_forward_gap(H);
  run_rows_fn(H, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      if (check_abort()) return;
      const int c = tv_fast_forward_counter(y, H);
      // One noise position serves the whole row, so its pixels move together; the bar limits read
      // the same table 10 and 33 entries on.
      const int64_t e = trunc64((double)((float)((int64_t)y * W) * f.v * 10.0f));
      const int d = (int)trunc64((double)((float)f.shift_px * noise_at(noise, e) * f.smear));
      const int o = gap + (int)std::fabs(noise_at(noise, e + 10) * 5.0f);
      const int n = (int)std::fabs(noise_at(noise, e + 33) * 5.0f);
      // The counter never passes gap + unit, so n of 1 or more leaves the bar open to the end of
      // the cycle, while n = 0 admits only c = gap. The random start o gives the bar a ragged
      // upper edge.
      const bool in_bar = f.bars && o <= c && c <= gap + unit * n;
      const RgbaPixel* src = S->row(y);
      RgbaPixel* dst = D->row(y);
      if (in_bar) {
        // Below one unit (frames under 15 rows) the speckle has no
        // density to fall by: the bar is black, no division made.
        const float density = unit > 0 ? (float)(c - gap) / (float)unit : 0.0f;
        for (int x = 0; x < W; ++x) {
          const float u = std::fabs(noise_at(noise, trunc64((double)((float)((int64_t)y * W + x) * f.v))));
          // The threshold rises from 0 at the bar's start to 1 at its end, so the speckle thins
          // out downwards: 8 rows into a 17-row unit only values above 0.47 show.
          const uint16_t v = unit > 0 && u > density ? (uint16_t)(int)(u * 32767.0f) : (uint16_t)0;
          dst[x] = RgbaPixel{v, v, v, v};
        }
        continue;
      }
      for (int x = 0; x < W; ++x) {
        const int64_t sx = (int64_t)x + d;
        if (sx < 0 || sx >= W) {
          dst[x] = RgbaPixel{0, 0, 0, 0};
          continue;
        }
        const RgbaPixel& s = src[sx];
        dst[x].r = s.r;
        // Mono takes the red sample here, not the luma that copy_pixel uses in the other stages.
        dst[x].g = f.mono ? s.r : s.g;
        dst[x].b = f.mono ? s.r : s.b;
        dst[x].a = s.a;
      }
    }
  });
}
