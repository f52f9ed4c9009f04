// VGaussian: recursive gaussian blur with separate horizontal and vertical
// sizes for the colour channels and for alpha.
#pragma once

#include "framework/node.h"

struct VGaussianInfo {
  ImageInput input[1];
  ImageOutput output;
  CheckboxControlQ7 blur_rgb;
  CheckboxControlQ7 blur_alpha;
  CheckboxControlQ7 sync_alpha;
  FloatControlQ7 rgb_x;
  FloatControlQ7 rgb_y;
  FloatControlQ7 alpha_x;
  FloatControlQ7 alpha_y;
};

class VGaussian : public PluginQ7, public VGaussianInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  void prepare_frame() override;
  // Greys the sizes that the three check boxes make irrelevant, reading the
  // boxes at time -1 (the host's current time); both arguments are ignored.
  void update_radius_enables(ControlQ7* wrapper, double time);

  RgbaImage* work1 = nullptr;
  RgbaImage* work2 = nullptr;
  float aspect_horizontal = 1;  // the output's pixel_aspect
  float aspect_vertical = 1;    // the output's aspect_y
};
