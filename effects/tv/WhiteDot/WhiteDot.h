// WhiteDot: a tube set switched off: the picture collapses into a bright dot
// in the centre, each row squeezed into the dot's chord, brightened as the
// dot shrinks and faded at its rim. The circle handle sets the size.
#pragma once

#include "framework/node.h"

struct WhiteDotInfo {
  ImageInput input[1];
  ImageOutput output;
  CircleOverlayQ7 dot_circle;
  CheckboxControlQ7 monochrome;
  SizeControlQ7 dot_size;
};

class WhiteDot : public PluginQ7, public WhiteDotInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;
};
