// Ripple3D: the sine ripple on a water plane seen in perspective, placed in
// the frame by four corners, its waves optionally fading out with the
// distance from the centre of the water; with "Use Perspect" off, the flat
// ripple across the frame.
#pragma once

#include "effects/water/common/ripple_waves.h"
#include "effects/water/common/water_surface.h"
#include "imagelib/projective_map.h"

class Ripple3DOverlayQ7 : public RippleWaveOverlayQ7 {};

struct Ripple3DInfo {
  ImageInput input[2];  // the picture, the matte
  ImageOutput output;
  CrosshairOverlayQ7 light_handle;
  Ripple3DOverlayQ7 wave_handle;
  CrosshairOverlayQ7 top_left_handle;
  CrosshairOverlayQ7 bottom_left_handle;
  CrosshairOverlayQ7 bottom_right_handle;
  CrosshairOverlayQ7 top_right_handle;
  FloatControlQ7 x_height;  // "X Wave Heigh"
  FloatControlQ7 y_height;  // "Y Wave Heigh"
  FloatControlQ7 x_freq;
  FloatControlQ7 y_freq;
  FloatControlQ7 x_phase;
  FloatControlQ7 y_phase;
  ListControlQ7 fill_mode;
  FloatControlQ7 index;
  CheckboxControlQ7 lighting;
  PositionControlQ7 light;
  FloatControlQ7 light_z;
  FloatControlQ7 light_bright;
  ColourControlQ7 light_colour;
  FloatControlQ7 gloss;
  FloatControlQ7 contrast;
  FloatControlQ7 chromatic;
  FloatControlQ7 blend;
  CheckboxControlQ7 use_matte;
  CheckboxControlQ7 invert_matte;
  CheckboxControlQ7 use_perspect;
  CheckboxControlQ7 radial_fade;
  FloatControlQ7 fade_radius;
  PositionControlQ7 top_left;
  PositionControlQ7 bottom_left;
  PositionControlQ7 top_right;
  PositionControlQ7 bottom_right;
};

class Ripple3D : public PluginQ7, public Ripple3DInfo, public OverlayQ7 {
 public:
  Ripple3D();
  Ripple3D(const Ripple3D&) = delete;
  Ripple3D& operator=(const Ripple3D&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  // The surface's buffers and the waves: a height plane (4 bytes a pixel)
  // on the perspective plane, else a row and a column of floats.
  double frame_memory(int width, int height) override {
    return water_surface_memory(width, height) +
           (use_perspect.value ? (double)width * height * 4 : ((double)width + height) * 4);
  }
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_light_enables();
  void update_matte_enables();
  void update_fade_enables();
  void update_perspective_enables();

  WaterSurface surface;
  RippleWaveTables waves;
  ProjectiveMap water_to_frame;
  ProjectiveMap frame_to_water;
};
