// Drawing of the Fireworks sparks: additive streaks, bright at the head.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Fireworks.h"

namespace {

inline int clamp15(double v) { return saturate_int(v, 0, 32767); }

// Rounded position held to +-2^30 (NaN gives 0).
inline int round_position(float v) { return saturate_int(std::trunc((double)v + 0.5), -1073741824, 1073741824); }

// w is a share out of 32767: it scales the added colour and goes into alpha unscaled, and each
// channel stops at 32767.
inline void receive(RgbaPixel& p, int r, int g, int b, int w) {
  p.r = (uint16_t)std::min<int64_t>(32767, ((int64_t)p.r * 32767 + (int64_t)r * w) / 32767);
  p.g = (uint16_t)std::min<int64_t>(32767, ((int64_t)p.g * 32767 + (int64_t)g * w) / 32767);
  p.b = (uint16_t)std::min<int64_t>(32767, ((int64_t)p.b * 32767 + (int64_t)b * w) / 32767);
  p.a = (uint16_t)std::min<int64_t>(32767, (int64_t)p.a + w);
}

}  // namespace

// Walks the longer axis one pixel at a time and splits each step's light between the pixel on the
// walk and its neighbour across it, by the line's distance from the pixel centre. Rows outside
// first..last are left alone.
void draw_firework_streak(RgbaImage* out, int W, int x0, int y0, int x1, int y1, int r, int g, int b,
                          int intensity, int first, int last) {
  // The ends may lie 2^30 either side of zero, so their difference needs 64 bits.
  const int64_t dx = (int64_t)x1 - x0, dy = (int64_t)y1 - y0;
  const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
  const bool y_major = std::llabs(dy) > std::llabs(dx);
  const int64_t M = std::max(std::llabs(dx), std::llabs(dy)), m = std::min(std::llabs(dx), std::llabs(dy));
  if (M == 0) return;  // its only weight is 0
  // Beyond this the walk could not reach the frame's rows and columns again.
  if (M > 4000000) return;
  // D * inv is the signed distance from pixel to line. For dx 4, dy 2, step 1 has D = 4 and a
  // length of 4.47, so f is 0.447 and the neighbour gets about 45% of the light.
  const double inv = 1.0 / (2.0 * std::sqrt((double)dx * dx + (double)dy * dy));
  const double Z = 32767.0 / (double)M;
  int64_t e = -M, D = 0;
  int64_t px = x0, py = y0;
  for (int64_t i = 0; i <= M; ++i) {
    // Light grows from 0 at the tail to full intensity at the head: with M = 4 and intensity 1000
    // it runs 0, 250, 500, 750, 1000.
    const int64_t I = (int64_t)((double)i * intensity * Z) / 32767;
    if (px >= 0 && px < W && py >= first && py <= last) {
      const double f = (double)D * inv;
      const int64_t S = (int64_t)(std::fabs(f) * 32767.0);
      const int O = (int)(I * S / 32767);
      const int N = (int)((32767 - S) * I / 32767);
      if (y_major) {
        const int64_t nx = px + (f >= 0 ? sx : -sx);
        if (nx >= 0 && nx < W) receive(out->at((int)nx, (int)py), r, g, b, O);
      } else {
        const int64_t ny = py + (f >= 0 ? sy : -sy);
        if (ny >= first && ny <= last) receive(out->at((int)px, (int)ny), r, g, b, O);
      }
      receive(out->at((int)px, (int)py), r, g, b, N);
    }
    e += 2 * m;
    D += 2 * m;
    if (e > 0) {
      e -= 2 * M;
      D -= 2 * M;
      if (y_major)
        px += sx;
      else
        py += sy;
    }
    if (y_major)
      py += sy;
    else
      px += sx;
  }
}

void draw_firework_spark(RgbaImage* out, const FireworksParticle& p, float condensation, int first, int last) {
  // A life of 0 (short stage lifetimes, "Damp Squib") has nothing to show
  // and would divide by it.
  if (p.life <= 0 || p.life2 <= 0) return;
  const int x1 = round_position(p.x), y1 = round_position(p.y);
  const int x0 = round_position(p.x - (p.x - p.prev_x) * p.tail_scale);
  const int y0 = round_position(p.y - (p.y - p.prev_y) * p.tail_scale);
  if (std::max(y0, y1) < first || std::min(y0, y1) > last) return;
  // t is the life left, out of 32767, so mix starts at the begin colour and ends at the end
  // colour.
  double t = std::trunc(((double)p.life - p.age) / p.life * 32767.0);
  t = std::max(0.0, std::min(32767.0, t));
  const int64_t ti = (int64_t)t;
  auto mix = [&](float begin, float end) {
    const double v = std::trunc((double)begin * ti + (double)end * (32767 - ti));
    return clamp15((double)((int64_t)std::max(-9e18, std::min(9e18, v)) >> 15));
  };
  const int r = mix(p.begin_r, p.end_r), g = mix(p.begin_g, p.end_g), b = mix(p.begin_b, p.end_b);
  // The base falls to 0 at life2 while a quarter sine fades the spark in. With both lives 10, age
  // 5, intensity 1000 and no condensation, brightness is 0.707 * 500, cut to 353.
  const double base = std::trunc(((double)p.life2 - p.age) * p.intensity / p.life2);
  const int n = std::max(1, std::min(p.life, p.life2));
  double u = (double)(p.age / (float)n + condensation);
  if (u > 1) u = 1;
  const int brightness = clamp15(std::trunc(std::sin(u * 1.57078) * base));
  draw_firework_streak(out, out->width, x0, y0, x1, y1, r, g, b, brightness, first, last);
}
