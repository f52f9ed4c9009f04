// Ghosts: the multipath ghosts of a badly received picture: fainter copies
// shifted sideways by shrinking steps mixed into it, optionally as
// negatives, with seven "Demos" presets.
#pragma once

#include "framework/node.h"

struct GhostsInfo {
  ImageInput input[1];
  ImageOutput output;
  ListControlQ7 demos;
  CheckboxControlQ7 monochrome;
  IntegerControlQ7 ghost_count;
  FloatControlQ7 ghost_offset;
  FloatControlQ7 ghost_bright;
  CheckboxControlQ7 negative;
};

class Ghosts : public PluginQ7, public GhostsInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  void load_demo(double time);
};
