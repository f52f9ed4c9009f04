// Gun: a colour tube's misconverged guns: the red, green and blue pictures
// each scaled about the centre by their own percentage, so colour fringes
// open towards the edges.
#pragma once

#include "framework/node.h"

struct GunInfo {
  ImageInput input[1];
  ImageOutput output;
  CheckboxControlQ7 monochrome;
  FloatControlQ7 red_gun;
  FloatControlQ7 green_gun;
  FloatControlQ7 blue_gun;
};

class Gun : public PluginQ7, public GunInfo, public OverlayQ7 {
 public:
  void process_frame() override;
};
