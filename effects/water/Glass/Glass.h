// Glass: input B seen through a sheet of glass whose thickness is the
// luminance of input A (a single clip is seen through its own luminance).
#pragma once

#include "common/glass_surface.h"
#include "effects/water/common/water_surface.h"
#include "framework/node.h"

struct GlassInfo {
  ImageInput input[2];  // height source, refracted picture
  ImageOutput output;
  CrosshairOverlayQ7 light_handle;
  GlassWrappers glass;
};

class Glass : public PluginQ7, public GlassInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  // A frame it cannot render shows input B, which it lays itself over.
  int passed_input() const override { return 1; }
  void prepare_frame() override;
  // The glass surface's planes and pyramid, laid out as the water's.
  double frame_memory(int width, int height) override { return water_surface_memory(width, height); }
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_brightness_visibility();

  GlassSurface surface;
};
