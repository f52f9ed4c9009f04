// Swap: reorders the colour channels of input A, scales each reordered
// channel by its own boost, and can mix the result with input B through a
// matte (input C's red).
#pragma once

#include "framework/node.h"

struct SwapInfo {
  ImageInput input[3];  // picture, picture mixed in, matte
  ImageOutput output;
  ListControlQ7 swap_order;
  CheckboxControlQ7 use_matte, invert_matte;
  FloatControlQ7 blend, red_boost, green_boost, blue_boost;
};

class Swap : public PluginQ7, public SwapInfo, public OverlayQ7 {
 public:
  void prepare_frame() override { update_matte_enables(); }
  void process_frame() override;
  // "Invert Matte" is available only while "Use Matte" is on.
  void update_matte_enables();

 private:
  void swap_rows(int first, int last);
  // Per frame: the input channel (0 R, 1 G, 2 B) each output channel takes,
  // the boosts and the blend as fractions.
  int from_[3] = {2, 0, 1};
  float boost_[3] = {1, 1, 1};
  float blend_ = 0;
};
