/*
 * Works out water heights around one centre. The renderer asks for one row through height_row,
 * which turns each pixel into a distance and a turn, gets a wave position in cycles from these,
 * then samples the sine table and fades the result. sine_table must be set before the first row.
 */
#include "pool_waves.h"

#include <algorithm>
#include <cmath>

#include "sine_table_1024.h"

float pool_wave_position(const PoolWave& w, int style, float d, float turn) {
  // A whole number of arms hides the seam where turn jumps from 1 to 0: frequency 2.7 gives 2
  // arms, a jump of two full cycles.
  const float n = std::max(std::trunc(w.frequency), 1.0f);
  switch (style) {
    case kPoolSwirl:
      return turn * n + w.phase;
    case kPoolCentral:
      return w.phase + w.frequency * d / (2 * d + 1) + turn;
    case kPoolTwirl:
      return turn * n + w.tightness * d + w.phase;
    default:
      return w.frequency * d + w.phase;
  }
}

float pool_wave_height(const PoolWave& w, const float* t, float p, float d) {
  const float q = (p - std::trunc(p)) * kSineTableSize;
  // The table index, saturated so that values no panel gives stay inside.
  int i = std::isfinite(q) ? (int)q : 0;
  const float f = q - (float)i;
  // A negative position counts back from the table's end: p = -0.25 gives q = -256 and entry 768.
  if (i < 0) i += kSineTableSize;
  i = std::min(std::max(i, 0), kSineTableSize - 1);
  int j = i + 1;
  if (j >= kSineTableSize) j = 0;
  const float s = t[j] * f + t[i] * (1 - f);
  // With radius 0.5 the wave is full up to 0.5, half at 0.775 and flat from 1.05.
  float e = (d - w.radius) / (w.radius * 1.1f);
  e = std::min(std::max(e, 0.0f), 1.0f);
  const float k = 1 - e;
  const float g = 3 * k * k - 2 * k * k * k;
  return g * s * w.height + 0.5f;
}

void PoolWaves::height_row(int y, float* row, const WaterSurface& s) const {
  const int W = s.width, H = s.height;
  y = std::min(std::max(y, 0), H - 1);
  const float v = (float)y / (float)(H - 1);
  int style = wave.style;
  if (swap_swirl_central && style == kPoolSwirl) style = kPoolCentral;
  else if (swap_swirl_central && style == kPoolCentral) style = kPoolSwirl;
  const float flat_dy = (v - wave.cy) * (float)H / (float)W / wave.pixel_aspect;
  for (int x = 0; x < W; ++x) {
    const float u = (float)x / (float)(W - 1);
    float dx = u - wave.cx, dy = flat_dy;
    if (on_plane) {
      const double uv[1][2] = {{u, v}};
      double p[1][2];
      s.frame_to_water->map_points(uv, p, 1);
      dx = (float)p[0][0] - wave.cx;
      dy = (float)p[0][1] - wave.cy;
    }
    const float d = std::sqrt(dx * dx + dy * dy);
    float turn = 0;
    if (style != kPoolPond) {
      float theta = std::atan2(dy, dx);
      // atan2 gives -pi to pi; shifting the negative half makes a quarter turn back read 0.75.
      if (theta < 0) theta += 6.283185307179586f;
      turn = (float)(theta * 0.15915494309189535);
    }
    row[x] = pool_wave_height(wave, sine_table, pool_wave_position(wave, style, d, turn), d);
  }
}
