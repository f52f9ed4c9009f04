// Ripple: the source seen through a flat sine ripple, the product of one
// sine wave across the frame and one up it, refracted, optionally lit and
// split into colours, with the six-point wave handle.
#pragma once

#include "effects/water/common/ripple_waves.h"
#include "effects/water/common/water_surface.h"

class RippleOverlayQ7 : public RippleWaveOverlayQ7 {};

struct RippleInfo {
  ImageInput input[2];  // the picture, the matte
  ImageOutput output;
  CrosshairOverlayQ7 light_handle;
  RippleOverlayQ7 wave_handle;
  FloatControlQ7 x_height;  // "X Amp"
  FloatControlQ7 y_height;  // "Y Amp"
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
};

class Ripple : public PluginQ7, public RippleInfo, public OverlayQ7 {
 public:
  Ripple() = default;
  Ripple(const Ripple&) = delete;
  Ripple& operator=(const Ripple&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  // The surface's buffers and the waves' row and column of floats.
  double frame_memory(int width, int height) override {
    return water_surface_memory(width, height) + ((double)width + height) * 4;
  }
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_light_enables();
  void update_matte_enables();

  WaterSurface surface;
  RippleWaveTables waves;
};
