// Flare: the bright parts of a picture become lens flares. Inside a region
// of input A every pixel whose mean lies between two light levels is a
// point light; reflections through the frame centre join them, and the
// diffraction flare (double precision) of every light is added over input
// B. "Light Map On" shows the extracted lights instead.
#pragma once

#include "flare/flare_elements.h"
#include "framework/node.h"
#include "framework/warn_once.h"
#include "imagelib/colour_science.h"

struct FlareInfo {
  ImageInput input[2];
  ImageOutput output;
  CrosshairOverlayQ7 centre_handle;
  RectangleOverlayQ7 region_handle;
  FloatControlQ7 aperture;
  IntegerControlQ7 halo_fringes;
  FloatControlQ7 halo_strength;
  FloatControlQ7 fringe_strength;
  FloatControlQ7 contrast;
  IntegerControlQ7 reflections;
  FloatControlQ7 reflectivity;
  FloatControlQ7 reflect_scale;
  IntegerControlQ7 streak_count;
  FloatControlQ7 mono_streak;
  IntegerControlQ7 streak_length;
  FloatControlQ7 streak_rotation;
  FloatControlQ7 streak_strength;
  FloatControlQ7 glow_radius;
  FloatControlQ7 glow_strength;
  CheckboxControlQ7 light_map_on;
  CheckboxControlQ7 match_scales;
  PositionControlQ7 centre;
  SizeControlQ7 scale_x;
  SizeControlQ7 scale_y;
  FloatControlQ7 low_light;
  ColourControlQ7 low;
  FloatControlQ7 high_light;
  ColourControlQ7 high;
};

class Flare : public PluginQ7, public FlareInfo, public OverlayQ7, public CLRQ7 {
 public:
  void process_frame() override;
  // A frame it cannot render shows input B, which it lays itself over.
  int passed_input() const override { return 1; }
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_reflection_enables();
  void update_scale_enables();
  void update_light_map_enables();
  // Each level and its grey swatch follow one another.
  void sync_low_colour();
  void sync_low_level();
  void sync_high_colour();
  void sync_high_level();

  // The lights of input A (with their reflections) over black; null when
  // it cannot be made.
  RgbaImage* build_light_map(const RgbaImage* a);

  FlareElements<double> elements;

 private:
  void sync_colour(FloatControlQ7& level, ColourControlQ7& swatch);
  void sync_level(FloatControlQ7& level, ColourControlQ7& swatch);
  WarnOnce warning_;
};
