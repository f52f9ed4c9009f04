// Puddle: the floor of a rain puddle seen from straight above. Raindrops
// start ripples that spread and die away from frame to frame; the water
// refracts the source through their heights. One node renders the frames
// in order; "Restart Rain" and the demos rebuild the rain at the next frame.
#pragma once

#include <atomic>

#include "effects/water/common/rain_ripples.h"
#include "effects/water/common/water_surface.h"

struct PuddleInfo {
  ImageInput input[2];  // the picture, the matte
  ImageOutput output;
  CrosshairOverlayQ7 light_handle;
  ListControlQ7 demos;
  FloatControlQ7 rain_freq;
  FloatControlQ7 rain_impact;
  FloatControlQ7 rain_radius;
  FloatControlQ7 rain_endurance;
  FloatControlQ7 rain_wave_height;
  FloatControlQ7 index;
  ListControlQ7 fill_mode;
  CheckboxControlQ7 output_map;
  ButtonControlQ7 restart;
  IntegerControlQ7 restart_from;
  IntegerControlQ7 seed;
  CheckboxControlQ7 lighting;
  FloatControlQ7 light_bright;
  PositionControlQ7 light;
  FloatControlQ7 light_z;
  FloatControlQ7 gloss;
  FloatControlQ7 contrast;
  ColourControlQ7 light_colour;
  FloatControlQ7 chromatic;
  FloatControlQ7 blend;
  CheckboxControlQ7 use_matte;
  CheckboxControlQ7 invert_matte;
};

class Puddle : public PluginQ7, public PuddleInfo, public OverlayQ7 {
 public:
  Puddle() = default;
  Puddle(const Puddle&) = delete;
  Puddle& operator=(const Puddle&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  // The ripple heights (4 bytes a pixel) and, unless the height map is the
  // output, the surface's buffers.
  double frame_memory(int width, int height) override {
    return (double)width * height * 4 + (output_map.value ? 0 : water_surface_memory(width, height));
  }
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_output_map_enables();
  void update_light_enables();
  void update_matte_enables();
  // Panel requests: the next frame pre-rolls the rain.
  void restart_rain() { restart_pending.store(true); }
  void apply_demo(double time);

  WaterSurface surface;
  RainHeights heights;
  RainState rain;
  std::atomic<bool> restart_pending{false};
};
