// Glass: input B seen through a sheet of glass whose thickness is the
// luminance of input A (a single clip is seen through its own luminance).
#pragma once

#include "common/glass_surface.h"
#include "framework/node.h"

struct GlassInfo {
  ImageInput input[2];  // height source, refracted picture
  ImageOutput output;
  CrosshairOverlayQ7 light_handle;
  FloatControlQ7 black_height;
  FloatControlQ7 white_height;
  FloatControlQ7 index;
  CheckboxControlQ7 invert_map;
  ListControlQ7 edge;  // "ImageFill: %s"
  IntegerControlQ7 smoothing;
  FloatControlQ7 chromatic;
  CheckboxControlQ7 light_active;
  FloatControlQ7 brightness;
  PositionControlQ7 light;
  FloatControlQ7 light_z;
  FloatControlQ7 gloss;
  FloatControlQ7 back_bright;
  ColourControlQ7 light_colour;
};

class Glass : public PluginQ7, public GlassInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_light_enables();
  void update_brightness_visibility();
  bool light_handle_live() const { return brightness.value != 0 && light_active.value; }

  GlassSurface surface;
};
