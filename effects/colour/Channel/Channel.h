// Channel: routes channels. Each output channel is filled from a chosen
// input channel, luma, white or black, optionally inverted; the colour
// channels may then be divided or multiplied by the routed alpha.
#pragma once

#include "framework/node.h"

struct ChannelInfo {
  ImageInput input[1];
  ImageOutput output;
  // Sources: 1 Red, 2 Green, 3 Blue, 4 Alpha, 5 White, 6 Black, 7 Luma.
  ListControlQ7 red, green, blue, alpha;
  // Maths: 1 none, 2 Divide, 3 Multiply.
  ListControlQ7 red_maths, green_maths, blue_maths;
  CheckboxControlQ7 invert_red, invert_green, invert_blue, invert_alpha;
};

class Channel : public PluginQ7, public ChannelInfo, public OverlayQ7 {
 public:
  void process_frame() override;

 private:
  void route_rows(int first, int last);
  // Per frame, in the order red, green, blue, alpha.
  int source_[4] = {1, 2, 3, 4};
  int maths_[3] = {1, 1, 1};
  bool invert_[4] = {false, false, false, false};
};
