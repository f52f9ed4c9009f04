// Tint: value and saturation gains in HSV, the saturation optionally scaled
// by a global matte (input B's red), and a boost of one hue region: pixels
// whose hue lies near the hue of a chosen colour gain saturation and have
// their hue turned by per-channel gains, optionally limited by a local
// matte (input C's red).
#pragma once

#include "framework/node.h"

struct TintInfo {
  ImageInput input[3];  // picture, global matte, local matte
  ImageOutput output;
  FloatControlQ7 intensity, saturation;
  CheckboxControlQ7 use_global, invert_global, regional_boost;
  FloatControlQ7 boost, range;
  CheckboxControlQ7 use_local;
  ColourControlQ7 boost_colour;
  FloatControlQ7 red_boost, green_boost, blue_boost;
};

class Tint : public PluginQ7, public TintInfo, public OverlayQ7 {
 public:
  void prepare_frame() override;
  void process_frame() override;
  // "Invert Globa" is available only while "Use Global C" is on.
  void update_global_enables();
  // The seven boost controls are available only while "Regional Boo" is on.
  void update_boost_enables();

 private:
  void adjust_rows(int first, int last);
  // Per frame.
  float kv_ = 1, ks_ = 1, kb_ = 1, r_ = 327.67f, gains_[3] = {1, 1, 1};
  int centre_hue_ = 0;
};
