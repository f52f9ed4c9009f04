// Puddle3D: a rain puddle on a water plane seen in perspective, placed in
// the frame by four corners; the ripples may fade out towards one side.
// One node renders the frames in order; "Restart Rain" and the demos
// rebuild the rain at the next frame.
#pragma once

#include <atomic>

#include "effects/water/common/rain_ripples.h"
#include "effects/water/common/water_surface.h"
#include "imagelib/projective_map.h"

struct Puddle3DInfo {
  ImageInput input[2];  // the picture, the matte
  ImageOutput output;
  CrosshairOverlayQ7 light_handle;
  CrosshairOverlayQ7 top_left_handle;
  CrosshairOverlayQ7 bottom_left_handle;
  CrosshairOverlayQ7 bottom_right_handle;
  CrosshairOverlayQ7 top_right_handle;
  ListControlQ7 demos;
  FloatControlQ7 rain_freq;
  FloatControlQ7 rain_impact;
  FloatControlQ7 rain_radius;
  FloatControlQ7 rain_endurance;
  FloatControlQ7 rain_wave_height;
  ListControlQ7 fill_mode;
  CheckboxControlQ7 output_map;
  ButtonControlQ7 restart;
  IntegerControlQ7 restart_from;
  IntegerControlQ7 seed;
  CheckboxControlQ7 use_matte;
  CheckboxControlQ7 invert_matte;
  CheckboxControlQ7 lighting;
  FloatControlQ7 light_bright;
  PositionControlQ7 light;
  FloatControlQ7 light_z;  // "Light Z"
  FloatControlQ7 gloss;
  FloatControlQ7 contrast;
  FloatControlQ7 chromatic;
  FloatControlQ7 index;
  ColourControlQ7 light_colour;
  FloatControlQ7 blend;
  CheckboxControlQ7 use_perspect;
  ListControlQ7 fade_dir;  // Up, Down, Right, Left
  FloatControlQ7 fade_end;
  FloatControlQ7 fade_start;
  PositionControlQ7 top_left;
  PositionControlQ7 bottom_left;
  PositionControlQ7 top_right;
  PositionControlQ7 bottom_right;
  FloatControlQ7 extend_x;
  FloatControlQ7 extend_y;
};

class Puddle3D : public PluginQ7, public Puddle3DInfo, public OverlayQ7 {
 public:
  Puddle3D();
  Puddle3D(const Puddle3D&) = delete;
  Puddle3D& operator=(const Puddle3D&) = delete;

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
  void update_perspective_enables();
  // Panel requests: the next frame pre-rolls the rain.
  void restart_rain() { restart_pending.store(true); }
  void apply_demo(double time);

  WaterSurface surface;
  RainHeights heights;
  RainState rain;
  std::atomic<bool> restart_pending{false};
  ProjectiveMap water_to_frame;
  ProjectiveMap frame_to_water;
};
