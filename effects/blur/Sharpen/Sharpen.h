// Sharpen: repeated unsharp masking.
#pragma once

#include "framework/node.h"

struct SharpenInfo {
  ImageInput input[1];
  ImageOutput output;
  IntegerControlQ7 radius;
  // process_frame multiplies this by 0.1, so 5 here is an unsharp amount of 0.5.
  FloatControlQ7 strength;
  IntegerControlQ7 iterations;
};

class Sharpen : public PluginQ7, public SharpenInfo, public OverlayQ7 {
 public:
  void process_frame() override;
};
