// HzHold: lines pushed sideways by two sine wobbles and a shift, as a
// receiver that has lost its horizontal hold; "Roll 1" and "Roll 2" make
// the wobbles travel with time.
#pragma once

#include "framework/node.h"

struct HzHoldInfo {
  ImageInput input[1];
  ImageOutput output;
  CheckboxControlQ7 monochrome;
  FloatControlQ7 scale1;
  FloatControlQ7 scale2;
  FloatControlQ7 phase1;
  FloatControlQ7 phase2;
  IntegerControlQ7 roll1;
  IntegerControlQ7 roll2;
  IntegerControlQ7 shift;
  FloatControlQ7 wave;
};

class HzHold : public PluginQ7, public HzHoldInfo, public OverlayQ7 {
 public:
  HzHold();
  void process_frame() override;

  float sine[1024];
};
