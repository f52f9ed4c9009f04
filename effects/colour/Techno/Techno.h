// Techno: a dye-layer look. The cyan, magenta and yellow layers come from
// the complements of red, green and blue, each scaled by its density and by
// the picture's inverted, scaled luminance, and are recombined into red,
// green and blue; a list shows the result or one layer alone. The result
// can be mixed back towards the picture and limited by a matte (input B's
// luminance).
#pragma once

#include "framework/node.h"

struct TechnoInfo {
  ImageInput input[2];  // picture, matte
  ImageOutput output;
  FloatControlQ7 cyan, magenta, yellow, luminance;
  ListControlQ7 component;  // 1 Cyan, 2 Magenta, 3 Yellow, 4 Luminance, 5 Result
  FloatControlQ7 blend;
  CheckboxControlQ7 use_matte, invert_matte;
  FloatControlQ7 matte_density;
};

class Techno : public PluginQ7, public TechnoInfo, public OverlayQ7 {
 public:
  void prepare_frame() override;
  void process_frame() override;
  // Each density is available only for its own layer and the result; the
  // matte controls only for the result.
  void update_component_enables(double time);
  // For the result, Invert Matte and Matte Densit follow Use Matte.
  void update_matte_enables(double time);

 private:
  void dye_rows(int first, int last);
  void blend_rows(int first, int last);
  void matte_rows(int first, int last);
  // Per frame.
  int component_ = 5;
  float dc_ = 1, dm_ = 1, dy_ = 1, kl_ = 1, km_ = 1, kb_ = 0;
};
