// The drawing of Smoke's particles: soft points into the layer, streaks and
// puffs into the output.
#include <cmath>

#include "Smoke.h"
#include "effects/flock/blob_stamp_15.h"

namespace {

// Turns live particles into pixels. draw_rows takes the pool one band of rows at a time, and
// draw_particle works out a particle's colour and intensity from its age, then picks one of three
// primitives by the chosen look. Points need the shared layer, while the other looks write
// straight to the output image. Colours, intensities and blend results are held to 0..32767, and
// the primitives clip to the rows they are given.
inline long long clamp15(long long v) { return v < 0 ? 0 : (v > 32767 ? 32767 : v); }

// trunc toward zero; values beyond +-2^30 and NaN become -2^30.
inline int safe_trunc(double v) { return whole_or_far(v); }

}  // namespace

void smoke_plot_point(RgbaImage* image, int x, int y, int r, int g, int b, int intensity, float weight,
                      int first_row, int last_row) {
  if (x < 0 || x >= image->width || y < first_row || y > last_row || y < 0 || y >= image->height) return;
  // The extra 1 turns full intensity into an exact power of two: 32767 at weight 0.25 gives e =
  // 8192, exactly a quarter of 32768, and h keeps the other three quarters.
  const long long e = (long long)((float)(intensity > 16383 ? intensity + 1 : intensity) * weight);
  const long long h = 32768 - e;
  RgbaPixel& p = image->at(x, y);
  p.r = (uint16_t)clamp15((p.r * h + r * e) >> 15);
  p.g = (uint16_t)clamp15((p.g * h + g * e) >> 15);
  p.b = (uint16_t)clamp15((p.b * h + b * e) >> 15);
  p.a = (uint16_t)clamp15((p.a * h + 32767 * e) >> 15);
}

void smoke_draw_streak(RgbaImage* image, int x0, int y0, int x1, int y1, int r, int g, int b, int intensity,
                       int first_row, int last_row) {
  const long long dx = (long long)x1 - x0, dy = (long long)y1 - y0;
  const long long adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  // Steps one pixel at a time along the longer axis, so a steep line leaves no gaps; M counts the
  // steps and m is the travel along the shorter axis.
  const bool x_major = adx >= ady;
  const long long M = x_major ? adx : ady, m = x_major ? ady : adx;
  if (M == 0) return;  // a streak at rest has no length and no direction
  if (M > 1000000) return;  // a runaway particle: nothing of it can be in the frame
  const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
  const double o = 1.0 / (2.0 * std::sqrt((double)(dx * dx + dy * dy)));
  const double u = 32767.0 / (double)M;
  const int W = image->width;
  const int fr = first_row > 0 ? first_row : 0;
  const int lr = last_row < image->height - 1 ? last_row : image->height - 1;
  long long x = x0, y = y0, C = -M;
  for (long long i = 0; i <= M; ++i) {
    if (x >= 0 && x < W && y >= fr && y <= lr) {
      // e is the error of the integer stepping, and d turns it into the distance from the ideal
      // line, at most half a pixel. For (0,0) to (4,2), the second pixel has e = 4 and d = 4 / (2
      // x 4.47) = 0.447. The pixel keeps 1 - |d| of the weight S and the neighbour on the line's
      // side gets the rest.
      const long long e = C + M;
      const long long S = (long long)((double)i * intensity * u) / 32767;
      const double d = (double)e * o;
      const long long L = (long long)(std::fabs(d) * 32767.0);
      const long long O = (32767 - L) * S / 32767, N = 32767 - O;
      const long long U = S * L / 32767;
      const int side = d < 0 ? -1 : 1;
      const long long nx = x_major ? x : x + side * sx, ny = x_major ? y + side * sy : y;
      if (nx >= 0 && nx < W && ny >= fr && ny <= lr) {
        RgbaPixel& q = image->at((int)nx, (int)ny);
        q.r = (uint16_t)clamp15((q.r * (32767 - U) + r * U) / 32767);
        q.g = (uint16_t)clamp15((q.g * (32767 - U) + g * U) / 32767);
        q.b = (uint16_t)clamp15((q.b * (32767 - U) + b * U) / 32767);
        q.a = (uint16_t)clamp15((q.a * (32767 - U) + 32767 * U) / 32767);
      }
      RgbaPixel& p = image->at((int)x, (int)y);
      p.r = (uint16_t)clamp15((N * p.r + O * r) / 32767);
      p.g = (uint16_t)clamp15((N * p.g + O * g) / 32767);
      p.b = (uint16_t)clamp15((N * p.b + O * b) / 32767);
      p.a = (uint16_t)clamp15((N * p.a + O * 32767) / 32767);
    }
    if (2 * m + C < 1) {
      C += 2 * m;
    } else {
      if (x_major)
        y += sy;
      else
        x += sx;
      C += 2 * m - 2 * M;
    }
    if (x_major)
      x += sx;
    else
      y += sy;
  }
}

void Smoke::draw_rows(int first_row, int last_row) {
  particle_band_loop(&system->pool, first_row, last_row,
                     [&](SmokeRecord* r, int fr, int lr) { draw_particle(*r, fr, lr); });
}

void Smoke::draw_particle(const SmokeRecord& p, int first_row, int last_row) {
  const SmokeParameters& s = system->params;
  const int xi = safe_trunc(p.x + 0.5), yi = safe_trunc(p.y + 0.5);
  const int x0 = safe_trunc(p.prev_x + 0.5), y0 = safe_trunc(p.prev_y + 0.5);
  // Points and streaks can be skipped by their rows alone; a puff reaches beyond its centre, so it
  // is left to the stamp's own clipping.
  if (s.look == kSmokePoint && (yi < first_row || yi > last_row)) return;
  if (s.look == kSmokeStreak && ((y0 > yi ? y0 : yi) < first_row || (y0 < yi ? y0 : yi) > last_row)) return;
  const long long R = safe_trunc(p.r), G = safe_trunc(p.g), B = safe_trunc(p.b);
  const long long L = (5 * R + 8 * G + 3 * B) >> 4;
  const double E = p.extinction;
  double base;
  if (s.fade == kSmokeFadeColourDensity)
    base = std::trunc((double)L * (E - p.age) / E);
  else if (s.fade == kSmokeFadeColour)
    base = (double)L;
  else
    base = std::trunc(p.intensity * (E - p.age) / E);
  // Past its extinction age a particle gives a negative value, held to 0 here. In density fade,
  // intensity 16000 at age 20 of 80 gives 12000.
  base = (double)clamp15(safe_trunc(base));
  int span = p.lifetime < p.extinction ? p.lifetime : p.extinction;
  if (span < 1) span = 1;
  double k = p.age / span + s.condensation;
  if (k > 1) k = 1;
  // A quarter sine brings the particle in from birth: with base 12000, age 20, span 80 and no
  // condensation, k = 0.25 and the result is 4592. Condensation starts k further along.
  const int intensity = (int)clamp15(safe_trunc(std::sin(k * 1.57078) * base));
  const int r = (int)clamp15(R), g = (int)clamp15(G), b = (int)clamp15(B);
  if (s.look == kSmokePoint) {
    if (layer) smoke_plot_point(layer, xi, yi, r, g, b, intensity, 0.25f, first_row, last_row);
  } else if (s.look == kSmokeStreak) {
    smoke_draw_streak(output.image, x0, y0, xi, yi, r, g, b, intensity, first_row, last_row);
  } else {
    stamp_blob_15(output.image, width, xi, yi, r, g, b, intensity,
                  system->stretched_puffs[p.size_index < 0 ? 0 : (p.size_index > 40 ? 40 : p.size_index)], first_row,
                  last_row);
  }
}
