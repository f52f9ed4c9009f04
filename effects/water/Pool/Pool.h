// Pool: the source seen through a pool of water disturbed around one
// centre: rings (Pond), a pinwheel of arms (Swirl), one spiral (Central)
// or many arms wound by "Tightness" (Twirl), flat across the frame.
#pragma once

#include "effects/water/common/pool_waves.h"
#include "effects/water/common/water_surface.h"

struct PoolInfo {
  ImageInput input[2];  // the picture, the matte
  ImageOutput output;
  CrosshairOverlayQ7 centre_handle;
  CircleOverlayQ7 radius_handle;
  CrosshairOverlayQ7 light_handle;
  PositionControlQ7 centre;
  SizeControlQ7 radius;
  FloatControlQ7 frequency;
  FloatControlQ7 phase;
  FloatControlQ7 wave_height;  // "Height"
  ListControlQ7 fill_mode;
  ListControlQ7 style;
  FloatControlQ7 tightness;
  CheckboxControlQ7 lighting;
  FloatControlQ7 chromatic;
  FloatControlQ7 light_bright;
  PositionControlQ7 light;
  FloatControlQ7 light_z;
  FloatControlQ7 gloss;
  FloatControlQ7 contrast;
  ColourControlQ7 light_colour;
  FloatControlQ7 blend;
  CheckboxControlQ7 use_matte;
  CheckboxControlQ7 invert_matte;
  FloatControlQ7 index;  // no control: the water's index is a fixed 1.45
};

class Pool : public PluginQ7, public PoolInfo, public OverlayQ7 {
 public:
  Pool() { index.value = 1.45; }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  // The surface's buffers (the waves are worked row by row).
  double frame_memory(int width, int height) override { return water_surface_memory(width, height); }
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_light_enables();
  void update_matte_enables();
  void update_style_enables();

  WaterSurface surface;
  PoolWaves waves;
};
