/*
 * Holds the picture stages of a television effect: each reads a source image and writes a
 * destination, mostly in parallel bands of rows, with 32767 as full scale. Sums and products are
 * limited to that scale before they are stored. Several stages also read what the destination or a
 * work image already holds, so the order of steps inside them matters. An abort merely ends the
 * bands early, and a stage's boolean result does not report it.
 */
#include "tv_stages.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "framework/row_split.h"
#include "imagelib/edge_map.h"
#include "imagelib/noise_table.h"
#include "imagelib/recursive_gaussian.h"

namespace {

// Truncated toward zero, then limited; NaN and huge values land in range.
inline uint16_t clamp15f(float v) {
  // The negated test sends NaN to 0 along with negatives.
  if (!(v > 0)) return 0;
  // The limit is tested before the cast, because converting a float too large for int is
  // undefined.
  return v >= 32767.0f ? (uint16_t)32767 : (uint16_t)(int)v;
}
inline uint16_t clamp15d(double v) {
  if (!(v > 0)) return 0;
  return v >= 32767.0 ? (uint16_t)32767 : (uint16_t)(int)v;
}
// Only the upper end is limited, so both arguments must be non-negative samples.
inline uint16_t add15(int a, int b) { return (uint16_t)std::min(a + b, 32767); }

}  // namespace

// ---------------------------------------------------------------- snow

float tv_snow_styling(float draw, double styling_control) { return draw * 0.1f + (float)(styling_control * 0.1); }

bool tv_snow(RgbaImage* dest, RgbaImage* snow, const RgbaImage* picture, const float* noise,
             const TvSnowSettings& s, bool keep_alpha) {
  const int W = picture->width, H = picture->height;
  // The snow is added onto this black ground, so negative noise clamps to 0 and leaves no mark.
  snow->fill(0, 0, 0, 0);
  run_rows_fn(H, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      if (check_abort()) return;
      RgbaPixel* n = snow->row(y);
      for (int x = 0; x < W; ++x) {
        // A 64-bit row-major index gives every pixel its own place in the noise, whatever the band
        // split.
        const int64_t k = (int64_t)y * W + x;
        if (!(s.density > std::fabs(noise_at(noise, k)))) continue;
        // Styling stretches the noise: at 0.25, pixels 1000 to 1003 all read sample 250 and form a
        // streak.
        const int64_t m = (int64_t)((float)k * s.styling);
        const float c = s.brightness * noise_at(noise, m);
        if (s.mono) {
          n[x].set_grey((short)clamp15f((float)n[x].luma() + c));
        } else {
          n[x].r = clamp15f((float)n[x].r + c);
          // Green and blue read 10 and 30 samples further on, so their noise differs from red's
          // and the snow is coloured.
          n[x].g = clamp15f(noise_at(noise, m + 10) * s.brightness + (float)n[x].g);
          n[x].b = clamp15f(noise_at(noise, m + 30) * s.brightness + (float)n[x].b);
        }
      }
    }
  });
  // Each blur returns 0 unless memory ran out on the way.
  if ((s.blur_always || s.fuzz > 0) &&
      (recursive_gaussian_blur(snow, (float)(s.fuzz * s.aspect), nullptr, 1, keep_alpha) != 0 ||
       recursive_gaussian_blur(snow, (float)(s.fuzz * s.aspect2), nullptr, 0, keep_alpha) != 0))
    return false;
  // The destination is first written here, so a failed blur returns with it untouched.
  run_rows_fn(H, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      if (check_abort()) return;
      const RgbaPixel* p = picture->row(y);
      const RgbaPixel* n = snow->row(y);
      RgbaPixel* d = dest->row(y);
      for (int x = 0; x < W; ++x) {
        const RgbaPixel N = n[x];
        int spill;
        if (s.mono) {
          d[x].set_grey((short)add15(p[x].luma(), N.r));
          spill = N.r;
        } else {
          d[x].r = add15(p[x].r, N.r);
          d[x].g = add15(p[x].g, N.g);
          d[x].b = add15(p[x].b, N.b);
          spill = N.luma();
        }
        // Snow raises alpha by its own brightness when alpha takes part; otherwise the picture's
        // alpha passes through.
        d[x].a = keep_alpha ? add15(p[x].a, spill) : p[x].a;
      }
    }
  });
  return true;
}

// ---------------------------------------------------------------- ghosts

void tv_ghost_offsets(double ghost_offset, int width, int offsets[kTvGhostOffsets]) {
  // Each step is 0.8 of the last, cut to whole pixels. Offset 10 at width 1000 starts with a step
  // of -100, then -80, so the running offsets begin 0, -100, -180.
  double c = std::trunc(-ghost_offset * width * 0.01);
  offsets[0] = 0;
  for (int k = 1; k < kTvGhostOffsets; ++k) {
    offsets[k] = offsets[k - 1] + (int)c;
    c = std::trunc(c * 0.8);
  }
}

void tv_ghosts(RgbaImage* D, const RgbaImage* S, const TvGhostSettings& g) {
  const int W = S->width, H = S->height;
  const int count = std::max(0, std::min(g.count, kTvMaxGhosts));
  const double scale = g.negative ? 1.66 : 0.66;
  const float sign = g.negative ? -1.0f : 1.0f;
  // One ghost sample into one destination sample.
  auto fold = [&](uint16_t v, uint16_t d, float e) {
    // The new sample is weighted and the accumulated one added, or subtracted for negative ghosts.
    // With v 10000, d 5000 and e 1, the result is 0.66 x 15000 = 9900, or 1.66 x 5000 = 8300 when
    // negative.
    const float t = (float)v * e + sign * (float)d;
    return clamp15d(scale * (double)(int64_t)t);
  };
  // The wrapped source column of every ghost, the same on every row.
  std::vector<int> columns((size_t)(count + 1) * W);
  for (int k = 0; k <= count; ++k) {
    const int o = g.offsets[k];
    int* column = columns.data() + (size_t)k * W;
    for (int x = 0; x < W; ++x) {
      int64_t c = (int64_t)x + o;
      if (c >= W)
        c %= W;
      else if (c < 0)
        c = W - ((-c) % W) - 1;
      column[x] = (int)c;
    }
  }
  run_rows_fn(H, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      if (check_abort()) return;
      const RgbaPixel* s = S->row(y);
      RgbaPixel* d = D->row(y);
      // Ghosts go from the last, weakest one down to 0, the full-strength picture. Every pass
      // folds into the destination, so its contents on entry also count, and changing the order
      // changes the result.
      for (int k = count; k >= 0; --k) {
        // With gain 1 and four ghosts, the weights for k = 1 to 4 are 0.5, 0.375, 0.25 and 0.125.
        // The division is reached only when k is at least 1, so a count of 0 is harmless.
        const float e = k == 0 ? 1.0f : g.gain * 0.5f * (1.0f - (float)(k - 1) / (float)count);
        const int* column = columns.data() + (size_t)k * W;
        for (int x = 0; x < W; ++x) {
          const RgbaPixel& p = s[column[x]];
          RgbaPixel& q = d[x];
          if (g.mono) {
            q.set_grey((short)fold(p.r, q.r, e));
          } else {
            q.r = fold(p.r, q.r, e);
            q.g = fold(p.g, q.g, e);
            q.b = fold(p.b, q.b, e);
          }
          q.a = fold(p.a, q.a, e);
        }
      }
    }
  });
}

// ---------------------------------------------------------------- edges

bool tv_edges(RgbaImage* D, const RgbaImage* S, float radius, float amount, bool mono, bool keep_alpha) {
  // The destination first receives the edge map, and the picture is added to it below. If the map
  // fails, the caller gets the plain picture and false.
  if (!edge_map_peak1(D, radius, amount, S, 1)) {
    D->copy_from(*S);
    return false;
  }
  const int W = S->width;
  run_rows_fn(S->height, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      if (check_abort()) return;
      const RgbaPixel* s = S->row(y);
      RgbaPixel* d = D->row(y);
      for (int x = 0; x < W; ++x) {
        if (mono) {
          d[x].set_grey((short)add15(d[x].r, s[x].r));
        } else {
          d[x].r = add15(d[x].r, s[x].r);
          d[x].g = add15(d[x].g, s[x].g);
          d[x].b = add15(d[x].b, s[x].b);
        }
        // Without this, alpha stays as the edge map left it.
        if (keep_alpha) d[x].a = add15(d[x].a, s[x].a);
      }
    }
  });
  return true;
}

// ---------------------------------------------------------------- gun

void tv_gun_channel(RgbaImage* D, int dest_channel, const RgbaImage* S, int source_channel, float g) {
  const int W = S->width, H = S->height;
  if (W <= 0 || H <= 0 || dest_channel < 0 || dest_channel > 3 || source_channel < 0 || source_channel > 3) return;
  // Below 1 the picture shrinks and takes nearest samples with black around it; from 1 up it is
  // interpolated. NaN counts as shrinking.
  const bool shrink = !(g >= 1.0f);
  // The floor keeps 1 / g finite for zero, negative and NaN sizes.
  if (!(g >= 0.0001f)) g = 0.0001f;
  const float z = 1.0f / g;
  // The positions accumulate row by row and column by column in single
  // precision; laid out once here, every row band reads the same values.
  std::vector<float> ys((size_t)H), xs((size_t)W);
  // Centres the scaling. With H 100 and g 0.5, z is 2 and p starts at -50, so rows 25 to 74 read
  // source rows 0 to 98 and the rest fall outside.
  float p = ((float)H - (float)H * z) * 0.5f;
  for (int y = 0; y < H; ++y, p += z) ys[y] = p;
  p = ((float)W - (float)W * z) * 0.5f;
  for (int x = 0; x < W; ++x, p += z) xs[x] = p;
  auto sample = [&](int x, int y) { return (float)(&S->at(x, y).r)[source_channel]; };
  run_rows_fn(H, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      if (check_abort()) return;
      // Points at one channel of the row; stepping by 4 samples leaves the other three channels
      // alone.
      uint16_t* out = &D->row(y)->r + dest_channel;
      if (shrink) {
        const int sy = (int)(ys[y] + 0.5f);
        if (sy < 0 || sy >= H) {
          for (int x = 0; x < W; ++x) out[4 * x] = 0;
          continue;
        }
        const RgbaPixel* row = S->row(sy);
        for (int x = 0; x < W; ++x) {
          const int sx = (int)(xs[x] + 0.5f);
          out[4 * x] = sx < 0 || sx >= W ? 0 : (&row[sx].r)[source_channel];
        }
      } else {
        const int y0 = std::max(0, std::min((int)ys[y], H - 1));
        // On the last row both neighbours are the same, so the blend never reads past the image.
        const int y1 = std::min(y0 + 1, H - 1);
        const float fy = ys[y] - (float)y0;
        for (int x = 0; x < W; ++x) {
          const int x0 = std::max(0, std::min((int)xs[x], W - 1));
          const int x1 = std::min(x0 + 1, W - 1);
          const float fx = xs[x] - (float)x0;
          const float top = sample(x0, y0) + (sample(x1, y0) - sample(x0, y0)) * fx;
          const float bottom = sample(x0, y1) + (sample(x1, y1) - sample(x0, y1)) * fx;
          // The added 0.5 turns the clamp's truncation into rounding.
          out[4 * x] = clamp15f(top + (bottom - top) * fy + 0.5f);
        }
      }
    }
  });
}

void tv_gun(RgbaImage* D, const RgbaImage* S, float red, float green, float blue, bool mono_from_red) {
  // Each call fills one channel at its own size, so unequal sizes give coloured fringes even when
  // all three read red. The source must be a separate image, as later calls still read it.
  tv_gun_channel(D, 0, S, 0, red);
  tv_gun_channel(D, 1, S, mono_from_red ? 0 : 1, green);
  tv_gun_channel(D, 2, S, mono_from_red ? 0 : 2, blue);
  // Alpha is not scaled with the colours.
  D->copy_alpha_from(S);
}

// ---------------------------------------------------------------- scan lines

void tv_scan_lines(RgbaImage* D, const RgbaImage* S, int period, float lift, bool mono, bool keep_alpha) {
  const int W = S->width;
  run_rows_fn(S->height, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      if (check_abort()) return;
      // A period below 1 leaves the factor at 0, which makes the colours black.
      float f = 0;
      if (period >= 1) {
        const float q = (float)y / (float)period;
        // A sawtooth over each period: with period 4 and lift 0, rows 0 to 3 get 0.25, 0.5, 0.75
        // and 1, then row 4 starts again at 0.25.
        f = (q - (float)(int)q) + 1.0f / (float)period + lift;
      }
      const RgbaPixel* s = S->row(y);
      RgbaPixel* d = D->row(y);
      for (int x = 0; x < W; ++x) {
        if (mono) {
          d[x].set_grey((short)clamp15f((float)s[x].luma() * f));
        } else {
          d[x].r = clamp15f((float)s[x].r * f);
          d[x].g = clamp15f((float)s[x].g * f);
          d[x].b = clamp15f((float)s[x].b * f);
        }
        if (keep_alpha) d[x].a = clamp15f((float)s[x].a * f);
      }
    }
  });
}

// ---------------------------------------------------------------- white dot

void tv_white_dot(RgbaImage* D, const RgbaImage* S, float dot, double aspect, double aspect2, bool mono,
                  bool keep_alpha) {
  const int W = S->width, H = S->height;
  const float a0 = aspect > 0 ? (float)aspect : 1.0f, a1 = aspect2 > 0 ? (float)aspect2 : 1.0f;
  // The smaller the dot, the larger the lift: 0.4 adds about 19660 to each sample.
  const float k = (1.0f - dot) * 32767.0f;
  const float radius = dot * (float)W * 0.5f;
  run_rows_fn(H, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      if (check_abort()) return;
      const RgbaPixel* s = S->row(y);
      RgbaPixel* d = D->row(y);
      const float dy = ((float)y - (float)H * 0.5f) / a0;
      bool started = false;
      float step = 0, sum = 0;
      for (int x = 0; x < W; ++x) {
        // A dot of 0 keeps e at 1, which makes everything black and avoids dividing by a zero
        // radius.
        float e = 1;
        if (dot != 0) {
          const float dx = ((float)x - (float)W * 0.5f) / a1;
          e = std::sqrt(dx * dx + dy * dy) / radius;
        }
        e = std::min(e, 1.0f);
        // Full strength out to 0.8 of the radius, then a straight fade to 0 at the rim; e = 0.9
        // gives 0.5.
        const float h = std::min((1.0f - e) * 5.0f, 1.0f);
        int source = x;
        if (h > 0) {
          if (!started) {
            started = true;
            // The first lit column fixes the chord, assumed symmetric about the centre. With W 400
            // and x 100 the chord is 200 wide, so the step is 2 and the whole row fits. A chord
            // starting exactly at the centre would divide by zero, hence the special case.
            step = 2 * x == W ? (float)W / 2.0f : (float)W / (float)(W - 2 * x);
          }
          // The accumulated position is limited because the steps can run past the row's end.
          source = std::max(0, std::min((int)sum, W - 1));
          sum += step;
        }
        const RgbaPixel& p = s[source];
        if (mono) {
          d[x].set_grey((short)clamp15f(h * ((float)p.luma() + k)));
        } else {
          d[x].r = clamp15f(h * ((float)p.r + k));
          d[x].g = clamp15f(h * ((float)p.g + k));
          d[x].b = clamp15f(h * ((float)p.b + k));
        }
        if (keep_alpha) d[x].a = clamp15f(h * ((float)p.a + k));
      }
    }
  });
}

bool tv_white_dot_blur(RgbaImage* D, float dot, float rate, bool keep_alpha) {
  // The blur widens as the dot shrinks: dot 0.4 at rate 10 gives 6. Having nothing to blur counts
  // as success.
  return !(rate > 0 && dot != 0) || recursive_gaussian_blur(D, (1.0f - dot) * rate, nullptr, 2, keep_alpha) == 0;
}

// ---------------------------------------------------------------- contrast and colour

bool tv_contrast(RgbaImage* D, const RgbaImage* S, float gamma) { return D->apply_gamma(S, gamma); }

bool tv_colour_is_neutral(double lift, double brightness, double colour, double red, double green, double blue) {
  return lift == 0 && brightness == 100 && colour == 100 && red == 100 && green == 100 && blue == 100;
}

void tv_colour(RgbaImage* D, const RgbaImage* S, const TvColourSettings& c) {
  const int W = S->width;
  run_rows_fn(S->height, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      if (check_abort()) return;
      const RgbaPixel* s = S->row(y);
      RgbaPixel* d = D->row(y);
      for (int x = 0; x < W; ++x) {
        if (c.mono) {
          // Mono takes red through gain and lift; the channel gains and saturation do not apply.
          d[x].set_grey((short)clamp15f((float)s[x].r * c.gain + c.lift));
          continue;
        }
        RgbaPixel p;
        // Limiting before the channel gain matters: 30000 at gain 1.2 stops at 32767, and a red
        // gain of 0.5 then gives 16383, not 18000.
        p.r = clamp15f((float)clamp15f((float)s[x].r * c.gain + c.lift) * c.red);
        p.g = clamp15f((float)clamp15f((float)s[x].g * c.gain + c.lift) * c.green);
        p.b = clamp15f((float)clamp15f((float)s[x].b * c.gain + c.lift) * c.blue);
        p.a = 0;
        // Skipping the HSV round trip at exactly 1 spares the samples its integer rounding.
        if (c.saturation != 1.0f) {
          short h, sat, v;
          p.to_hsv(h, sat, v);
          p.from_hsv(h, clamp15f((float)sat * c.saturation), v);
        }
        // Only the colours are stored, so the destination keeps the alpha it had.
        d[x].r = p.r;
        d[x].g = p.g;
        d[x].b = p.b;
      }
    }
  });
}
