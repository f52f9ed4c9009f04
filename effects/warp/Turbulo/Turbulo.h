// Turbulo: the source displaced by a drifting fractal gradient-noise field
// and laid over a background, optionally through a matte, with a second
// matte as the displaced layer's alpha.
#pragma once

#include "framework/node.h"
#include "imagelib/gradient_noise.h"
#include "imagelib/image_pyramid.h"

struct TurbuloInfo {
  ImageInput input[4];  // source, background, matte, turbulence matte
  ImageOutput output;
  ListControlQ7 demos;
  FloatControlQ7 speed_x;
  FloatControlQ7 speed_y;
  FloatControlQ7 speed_z;
  FloatControlQ7 turbulence;
  FloatControlQ7 frequency1;
  FloatControlQ7 frequency2;
  IntegerControlQ7 seed;
  CheckboxControlQ7 use_matte;
  CheckboxControlQ7 use_turb_mat;
  FloatControlQ7 soften_turb;
  ListControlQ7 mode;
  CheckboxControlQ7 edge_wrap;
  CheckboxControlQ7 invert_matte;
  CheckboxControlQ7 invert_turb;
};

// The noise frequency of a Frequency control value: 1 / 1.930782^(10 - 0.1 F).
float turbulo_frequency(double value);

class Turbulo : public PluginQ7, public TurbuloInfo, public OverlayQ7 {
 public:
  enum { kTurbulence = 1, kNoise = 2 };

  Turbulo();
  void process_frame() override;
  void prepare_frame() override;
  // The warped layer (8 bytes a pixel), the source's pyramid (8 + 8 / 3),
  // the noise field (4) and, with a turbulence matte, its softened copy (8).
  double frame_memory(int width, int height) override {
    return (double)width * height * (8 + 8 + 8.0 / 3 + 4 + (use_turb_mat.value ? 8 : 0));
  }

  void update_matte_enables();
  void update_turb_matte_enables();
  void load_demo();

  bool make_noise_field();
  void warp_rows(int first, int last);
  void composite_rows(int first, int last);

  GradientNoise noise;
  // Frame constants.
  int W = 0, H = 0;
  float aspect_x = 1, aspect_y = 1, s = 1;
  float f_lo = 0, f_hi = 0, off_x = 0, off_y = 0, z = 0, amp = 0;
  int mode_v = kTurbulence;
  bool matte_on = false, turb_on = false, wrap = false, inv_matte = false, inv_turb = false;
  float* field = nullptr;
  RgbaImage* layer = nullptr;
  RgbaImage* turb_matte = nullptr;
  PyramidSampler pyramid;
};
