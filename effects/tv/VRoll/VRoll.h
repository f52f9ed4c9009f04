// VRoll: the picture rolls vertically behind a black blanking band, as a
// receiver that has lost its vertical hold; with "RGBSplit" the red, green
// and blue pictures (and alpha, at their mean) roll by themselves.
#pragma once

#include "framework/node.h"

struct VRollInfo {
  ImageInput input[1];
  ImageOutput output;
  CheckboxControlQ7 bw_input;
  CheckboxControlQ7 split;
  IntegerControlQ7 roll_speed;
  IntegerControlQ7 roll_offset;
  IntegerControlQ7 red_speed;
  IntegerControlQ7 green_speed;
  IntegerControlQ7 blue_speed;
  IntegerControlQ7 red_offset;
  IntegerControlQ7 green_offset;
  IntegerControlQ7 blue_offset;
};

class VRoll : public PluginQ7, public VRollInfo, public OverlayQ7 {
 public:
  void prepare_frame() override;
  void process_frame() override;
  // The six channel controls with "RGBSplit" on, the common two without.
  void update_split_enables(double time);
};
