// Candle: one candle flame over input A, standing on a curved base, shaped
// by rising gradient-noise turbulence, coloured from core through centre to
// edge, optionally bent by a wind cone and limited by a matte (input B's
// red).
#pragma once

#include "effects/light/flame/flame_colour.h"
#include "framework/node.h"
#include "framework/random.h"
#include "imagelib/gradient_noise.h"

// The flame-shape handle: 1 the top, 2 the width, 3 to 6 the four base
// points, 7 and 8 the ends of the wind's spread wedge.
class CandleOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;
  // Width, Top, Bottom1..4, Wind Spread.
  void bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* const wrappers[7]);

  // Copies of the controls, refreshed by each draw (fractions and degrees).
  float offset_x = 0.5f, offset_y = 0.5f, top = 0, width = 0, bottom[4] = {0, 0, 0, 0}, spread = 0;
  float source_x = 0, source_y = 0, target_x = 0, target_y = 0;
  // Handle positions in output pixels, 1..8 at index 0..7.
  float handle_x[8] = {}, handle_y[8] = {};
  FloatControlQ7* wrapper[7] = {};

 private:
  float value_of(int handle) const;
};

struct CandleInfo {
  ImageInput input[2];  // picture, matte
  ImageOutput output;
  CrosshairOverlayQ7 offset_handle, source_handle, target_handle;
  LineOverlayQ7 wind_line;
  CandleOverlayQ7 shape;
  ListControlQ7 demos;
  PositionControlQ7 offset;
  SizeControlQ7 flame_width, top, bottom1, bottom2, bottom3, bottom4;
  FloatControlQ7 density, convection, flicker_speed, turbulence, frequency1, frequency2;
  FloatControlQ7 base_softness, edge_softness;
  IntegerControlQ7 seed;
  CheckboxControlQ7 use_matte, invert_matte, wind;
  FloatControlQ7 wind_speed;
  PositionControlQ7 wind_source, wind_target;
  AngleControlQ7 wind_spread;
  ColourControlQ7 core_colour;
  FloatControlQ7 core_share;
  ColourControlQ7 centre_colour;
  FloatControlQ7 centre_share;
  ColourControlQ7 edge_colour;
  FloatControlQ7 edge_share;
};

class Candle : public PluginQ7, public CandleInfo, public OverlayQ7 {
 public:
  Candle() = default;
  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void load_demo();
  void update_wind_enables();
  void update_matte_enables();
  void request_reseed() { reseed = true; }
  bool wind_shown() const { return wind.value && wind_speed.value != 0; }

  GradientNoise noise;
  MinimalStandardRandom generator;
  bool reseed = true;

 private:
  void flame_columns(int first, int last);
  void composite_rows(int first, int last);
  // Height of the base at column x.
  float base_at(float x) const;

  // Per frame.
  int W_ = 0, H_ = 0;
  float xL_ = 0, xR_ = 0, yB_[4] = {}, yT_ = 0, h_ = 1, w_ = 1;
  float d_ = 0, rise_ = 0, flicker_ = 0, t_ = 0, fade_ = 0, e0_ = 0, s_ = 0;
  float f_lo_ = 0, f_hi_ = 0;
  int n_ = 0;
  float src_x_ = 0, src_y_ = 0, dir_x_ = 0, dir_y_ = 0, cos_half_ = 1;
  float shares_[3] = {1, 1, 1};
  FlameCurves curves_ = {};
  RgbaImage* flame_ = nullptr;
};
