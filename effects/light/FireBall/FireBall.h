// FireBall: a ball of fire over input A, a disc around an origin drawn out
// into a tail towards a second point, with an optional wavy rim of flares,
// eaten inside by a gradient-noise map that changes from frame to frame,
// coloured from core to edge and limited by an optional matte (input B's
// red).
#pragma once

#include <memory>
#include <vector>

#include "effects/light/flame/flame_colour.h"
#include "framework/node.h"
#include "framework/random.h"
#include "imagelib/gradient_noise.h"

struct FireBallInfo {
  ImageInput input[2];  // picture, matte
  ImageOutput output;
  CrosshairOverlayQ7 origin_handle, tail_handle;
  LineOverlayQ7 tail_line;
  CircleOverlayQ7 radius_handle;
  PositionControlQ7 origin;
  SizeControlQ7 radius;
  PositionControlQ7 tail;
  FloatControlQ7 density, interior_flicker, flare_flicker, turbulence, frequency1, frequency2;
  ListControlQ7 noise_mode;
  FloatControlQ7 edge_softness;
  IntegerControlQ7 flares;
  SizeControlQ7 flare_size;
  IntegerControlQ7 seed;
  CheckboxControlQ7 use_matte, invert_matte;
  ColourControlQ7 core;
  FloatControlQ7 share1;
  ColourControlQ7 centre;
  FloatControlQ7 share2;
  ColourControlQ7 edge;
  FloatControlQ7 share3;
};

// How far the ball reaches in unit direction (dx, dy), as a multiple of
// its radius R: 1 over the back half; over the front half the radius of the
// ellipse with semi-axis L along the unit tail direction (ux, uy) and R
// across it.
float fireball_tail_factor(float dx, float dy, float ux, float uy, float L, float R);

class FireBall : public PluginQ7, public FireBallInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;
  void update_matte_enables();

  GradientNoise noise;
  MinimalStandardRandom generator;

 private:
  void noise_columns(int first, int last);
  void normalise_rows(int first, int last);
  void render_rows(int first, int last);
  void composite_rows(int first, int last);

  // Per frame.
  int W_ = 0, H_ = 0;
  float asp_ = 1, fh_ = 1, k_ = 1;
  float ox_ = 0, oy_ = 0, R_ = 0, fs_ = 0, t_ = 0, d_ = 0, e0_ = 0, f_lo_ = 0, f_hi_ = 0;
  float zi_ = 0, zf_ = 0, L_ = 0, ux_ = 0, uy_ = 0;
  float lo_ = 0, scale_ = 0;
  int K_ = 7;
  bool signed_noise_ = false;
  float shares_[3] = {1, 1, 1};
  FlameCurves curves_ = {};
  std::vector<float> flare_table_;
  std::unique_ptr<float[]> map_;
  RgbaImage* ball_ = nullptr;
};
