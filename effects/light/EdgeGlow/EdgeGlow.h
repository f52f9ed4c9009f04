// EdgeGlow: the edges of the source glow. A Sobel-type gradient finds
// them, a contrast curve shapes their strength, they are coloured, veiled
// by a drifting haze, blurred into a glow, brightened and added over the
// background; the coloured edges alone or the glow alone can be shown.
#pragma once

#include "framework/node.h"
#include "glow/glow_kit.h"
#include "glow/glow_panel.h"

struct EdgeGlowInfo {
  ImageInput input[3];
  ImageOutput output;
  ListControlQ7 display;
  TextControlQ7 edges_caption;
  ListControlQ7 edge_type;
  FloatControlQ7 contrast;
  FloatControlQ7 brightness;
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

class EdgeGlow : public PluginQ7, public EdgeGlowInfo, public OverlayQ7 {
 public:
  EdgeGlow() { first_frame = 1; }
  void process_frame() override;
  void prepare_frame() override;

  void update_split_blur_enables();
  void update_display_enables(double time);
  void update_colour_enables();

  // Row workers.
  void find_edges(int first, int last);
  void colour_edges(int first, int last);

  GlowKit kit;
  int first_frame = 0;

 private:
  GlowBlurWrappers blur_group() {
    return {&glow_brightness, &split_blur, &red_blur, &green_blur, &blue_blur, &rgb_blur};
  }
  // Per frame.
  int* kernel_ = nullptr;
  int r_ = 1, K_ = 3;
  int* tone_ = nullptr;
  int mode_ = 2;
};
