// The sine ripple: the product of one sine wave along x and one along y,
// flat across the frame (two tables) or on the water plane seen in
// perspective (a wave plane), and the six-point handle that sets its
// heights, frequencies and phases.
#pragma once

#include "water_surface.h"

constexpr double kRippleTwoPi = 6.283185307179586;

// The wave of one frame.
struct RippleWave {
  float hx = 0, hy = 0;  // heights: the X and Y height controls x 0.01
  float fx = 0, fy = 0;  // cycles across the frame (or the water plane)
  float px = 1, py = 1;  // 1 - the phase controls x 0.01
  // Perspective waves fade out from the centre of the water: full up to
  // R - 1, none beyond R (in water-plane units).
  float fade_radius = 1;
};

// X table[x] = sin((u fx + px) 2 pi) hx / 2, u = x / (W - 1); likewise the
// Y table over rows. False (and no tables) when memory runs out.
bool make_wave_tables(const RippleWave& w, int width, int height, float** x_table, float** y_table);

// The perspective wave: with F the frame-to-water map and C the frame
// position of the water's centre, M(0.5, 0.5), pixel (x, y) at water
// position (X, Y) = F(u, v) holds
//   sin((X fx + px) 2 pi) sin((Y fy + py) 2 pi) hy hx / 4 x fade,
//   fade = clamp(R - |(X, Y) - C|, 0, 1).
// Null when memory runs out.
float* make_wave_plane(const RippleWave& w, int width, int height, const ProjectiveMap& water_to_frame,
                       const ProjectiveMap& frame_to_water);

// The ripple's heights for WaterSurface: 0.5 + X table[x] Y table[y], or
// 0.5 + the wave plane when `on_plane`.
class RippleWaveTables : public WaterHeights {
 public:
  ~RippleWaveTables() override { release(); }
  bool prepare(const WaterSurface& surface) override;
  void height_row(int y, float* row, const WaterSurface& surface) const override;
  void release() override;

  RippleWave wave;
  bool on_plane = false;
  float* x_table = nullptr;
  float* y_table = nullptr;
  float* plane = nullptr;
  int width = 0, height = 0;
};

// The wave handle, drawn from the frame's bottom corners: points 1 (X
// height), 3 (X frequency) and 5 (X phase) off the bottom right, 2 (Y
// height), 4 (Y frequency) and 6 (Y phase) off the bottom left, with the
// two wave profiles along the bottom and left edges. Bound to the six
// wave controls in that order; a drag writes the point's control unclamped.
class RippleWaveOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;
  void bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* const controls[6]);
  // Recomputes the points from the controls and draws the handle.
  void draw(OverlayQ7* overlay);

  FloatControlQ7* wrapper[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  float value[6] = {0, 0, 0, 0, 0, 0};
  float point_x[6] = {0, 0, 0, 0, 0, 0};
  float point_y[6] = {0, 0, 0, 0, 0, 0};
};
