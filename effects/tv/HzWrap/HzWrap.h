// HzWrap: a wrong line length shears the picture diagonally and wraps each
// line into the next; with "RGB Split" red, green and blue take line
// lengths of their own and part along diagonals.
#pragma once

#include "framework/node.h"

struct HzWrapInfo {
  ImageInput input[1];
  ImageOutput output;
  CheckboxControlQ7 monochrome;
  FloatControlQ7 coarse;
  IntegerControlQ7 fine;
  CheckboxControlQ7 split;
  FloatControlQ7 red_coarse;
  IntegerControlQ7 red_fine;
  FloatControlQ7 green_coarse;
  IntegerControlQ7 green_fine;
  FloatControlQ7 blue_coarse;
  IntegerControlQ7 blue_fine;
};

class HzWrap : public PluginQ7, public HzWrapInfo, public OverlayQ7 {
 public:
  void prepare_frame() override;
  void process_frame() override;
  // The six channel controls with "RGB Split" on, the common two without.
  void update_split_enables();
};
