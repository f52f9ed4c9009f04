// Smudge: each channel blurred on its own, with its own size and direction,
// in RGB or in HSV.
#pragma once

#include "framework/node.h"

struct SmudgeInfo {
  ImageInput input[1];
  ImageOutput output;
  ListControlQ7 blur_mode;
  CheckboxControlQ7 blur_red;
  CheckboxControlQ7 blur_hue;
  CheckboxControlQ7 blur_green;
  CheckboxControlQ7 blur_saturation;
  CheckboxControlQ7 blur_blue;
  CheckboxControlQ7 blur_value;
  CheckboxControlQ7 blur_alpha;
  FloatControlQ7 red_radius;
  FloatControlQ7 hue_radius;
  FloatControlQ7 green_radius;
  FloatControlQ7 saturation_radius;
  FloatControlQ7 blue_radius;
  FloatControlQ7 value_radius;
  FloatControlQ7 alpha_radius;
  ListControlQ7 direction_red;
  ListControlQ7 direction_hue;
  ListControlQ7 direction_green;
  ListControlQ7 direction_saturation;
  ListControlQ7 direction_blue;
  ListControlQ7 direction_value;
  ListControlQ7 direction_alpha;
};

class Smudge : public PluginQ7, public SmudgeInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  void prepare_frame() override;
  // Greys the other mode's set (mode read at time -1), then the channels.
  void update_mode_enables();
  // Greys the size and direction of each channel of the current mode (and of
  // alpha) whose box, read at `time`, is off.
  void update_channel_enables(double time);

  RgbaImage* work1 = nullptr;
  RgbaImage* work2 = nullptr;
  float aspect_horizontal = 1;  // the output's pixel_aspect
  float aspect_vertical = 1;    // the output's aspect_y

 private:
  struct ChannelSet {
    CheckboxControlQ7* box;
    FloatControlQ7* radius;
    ListControlQ7* direction;
  };
  // Channel k (0..3) of mode 1 (RGB) or 2 (HSV).
  ChannelSet channel_set(int mode, int k);
};
