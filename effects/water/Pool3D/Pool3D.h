// Pool3D: Pool's waves on a water plane seen in perspective, placed in the
// frame by four corners; with "Use Perspect" off, Pool's flat waves (with
// the Swirl and Central options giving each other's patterns).
#pragma once

#include "effects/water/common/pool_waves.h"
#include "effects/water/common/water_surface.h"
#include "imagelib/projective_map.h"

struct Pool3DInfo {
  ImageInput input[2];  // the picture, the matte
  ImageOutput output;
  CrosshairOverlayQ7 centre_handle;
  CircleOverlayQ7 radius_handle;
  CrosshairOverlayQ7 light_handle;
  CrosshairOverlayQ7 top_left_handle;
  CrosshairOverlayQ7 bottom_left_handle;
  CrosshairOverlayQ7 bottom_right_handle;
  CrosshairOverlayQ7 top_right_handle;
  PositionControlQ7 centre;
  SizeControlQ7 radius;
  FloatControlQ7 frequency;
  FloatControlQ7 phase;
  FloatControlQ7 wave_height;  // "Height"
  ListControlQ7 fill_mode;
  ListControlQ7 style;  // "PoolMode: %s"
  FloatControlQ7 tightness;
  FloatControlQ7 chromatic;
  CheckboxControlQ7 lighting;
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
  CheckboxControlQ7 use_perspect;
  PositionControlQ7 top_left;
  PositionControlQ7 bottom_left;
  PositionControlQ7 top_right;
  PositionControlQ7 bottom_right;
};

class Pool3D : public PluginQ7, public Pool3DInfo, public OverlayQ7 {
 public:
  Pool3D();
  Pool3D(const Pool3D&) = delete;
  Pool3D& operator=(const Pool3D&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  // The surface's buffers (the waves are worked row by row).
  double frame_memory(int width, int height) override { return water_surface_memory(width, height); }
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_light_enables();
  void update_matte_enables();
  void update_style_enables();
  void update_perspective_enables();

  WaterSurface surface;
  PoolWaves waves;
  ProjectiveMap water_to_frame;
  ProjectiveMap frame_to_water;
};
