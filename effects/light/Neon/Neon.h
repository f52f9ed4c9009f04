// Neon: a shape lit as a neon tube. Input A (bright strokes on black) is
// blurred into a halo in its own colours or one override colour, the tube
// is added over the halo, hotter by its own luminance, and the result
// lights the background: a constant environment level plus an
// illumination that follows the neon's brightness.
#pragma once

#include "framework/node.h"

struct NeonInfo {
  ImageInput input[2];
  ImageOutput output;
  FloatControlQ7 radius;
  FloatControlQ7 bright;
  FloatControlQ7 environment;
  FloatControlQ7 illumination;
  FloatControlQ7 boost_tube;
  CheckboxControlQ7 override_colour;
  ColourControlQ7 colour;
};

class Neon : public PluginQ7, public NeonInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  // A frame it cannot render shows input B, the background it lights.
  int passed_input() const override { return 1; }
  void prepare_frame() override;
  void update_override_enables();

  // Row workers.
  void tube_mask(int first, int last);
  void neon_plain(int first, int last);
  void neon_override(int first, int last);

 private:
  template <class Pixel>
  void light_rows(int first, int last, Pixel neon);
  // The lit neon pixel over background pixel b, from its colour sums and
  // alpha: the environment and illumination light the background.
  RgbaPixel light_background(int64_t n[4], const RgbaPixel& b) const;
  RgbaImage* halo_ = nullptr;
};
