// Pool waves: rings, arms or spirals around one centre, full height inside
// a radius and fading out smoothly to flat at 2.1 radii. Flat across the
// frame (distances in frame widths, rings round on screen) or on the water
// plane seen in perspective (distances in water-plane units).
#pragma once

#include "water_surface.h"

enum PoolStyle { kPoolPond = 0, kPoolSwirl = 1, kPoolCentral = 2, kPoolTwirl = 3 };

struct PoolWave {
  int style = kPoolPond;  // 0-based option; see pool_wave_position
  float cx = 0.5f, cy = 0.5f;
  float radius = 0.5f;
  float frequency = 8;
  float phase = 0;   // cycles: only its fractional part matters
  float height = 0.01f;  // "Height" x 0.01
  float tightness = 4;
  float pixel_aspect = 1;
};

// The wave position p of a point at distance d and turn (0..1 counter-
// clockwise from +x) from the centre:
//   Pond f d + phase; Swirl turn n + phase; Central phase + f d / (2d + 1)
//   + turn; Twirl turn n + T d + phase; n = max(trunc(f), 1).
float pool_wave_position(const PoolWave& w, int style, float d, float turn);

// 0.5 + smoothstep fade x table lookup at p x height. The lookup takes
// p - trunc(p), so for negative p it extrapolates beyond its two entries.
float pool_wave_height(const PoolWave& w, const float* sine_table, float p, float d);

// The pool's heights for WaterSurface. With `on_plane` each pixel's
// offset from the centre is taken in water-plane coordinates through the
// frame-to-water map; `swap_swirl_central` reads option 1 as Central and 2
// as Swirl.
class PoolWaves : public WaterHeights {
 public:
  void height_row(int y, float* row, const WaterSurface& surface) const override;

  PoolWave wave;
  const float* sine_table = nullptr;  // shared_sine_table_1024()
  bool on_plane = false;
  bool swap_swirl_central = false;
};
