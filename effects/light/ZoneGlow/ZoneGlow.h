// ZoneGlow: the pixels of the source whose luminance lies in a band glow.
// The zone is painted in a chosen colour, veiled by a drifting haze,
// blurred (as one blur or one per channel), brightened and added over the
// background; the zone alone or the glow alone can be shown instead.
#pragma once

#include "framework/node.h"
#include "glow/glow_kit.h"
#include "glow/glow_panel.h"

struct ZoneGlowInfo {
  ImageInput input[3];
  ImageOutput output;
  ListControlQ7 display;
  TextControlQ7 intensity_caption;
  FloatControlQ7 level;
  FloatControlQ7 range;
  TextControlQ7 atmospheric_caption;
  TextControlQ7 movement_caption;
  IntegerControlQ7 atmosphere_seed;
  FloatControlQ7 atmosphere_detail;
  FloatControlQ7 atmosphere_density;
  FloatControlQ7 move_x;
  FloatControlQ7 move_y;
  FloatControlQ7 move_z;
  ListControlQ7 colour_source;
  ColourControlQ7 glow_colour;
  FloatControlQ7 glow_brightness;
  CheckboxControlQ7 split_blur;
  FloatControlQ7 red_blur;
  FloatControlQ7 green_blur;
  FloatControlQ7 blue_blur;
  FloatControlQ7 rgb_blur;
  FloatControlQ7 trim;
};

class ZoneGlow : public PluginQ7, public ZoneGlowInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  void prepare_frame() override;

  // The split rule from "Split RGB Bl" at the current time.
  void update_split_blur_enables();
  void update_display_enables(double time);
  void update_colour_enables();

  GlowKit kit;

 private:
  GlowBlurWrappers blur_group() {
    return {&glow_brightness, &split_blur, &red_blur, &green_blur, &blue_blur, &rgb_blur};
  }
};
