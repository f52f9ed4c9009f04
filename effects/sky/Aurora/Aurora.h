// Aurora: streaked aurora light on a plane in perspective, over a sky colour
// or the input. The bands are the cloud field run with noise scales that
// differ strongly between the plane's two directions; a glow and three
// coloured rings around a light position lie on the same plane.
#pragma once

#include "../cloud_field/cloud_field.h"
#include "../cloud_field/plane_handles.h"
#include "framework/node.h"

struct AuroraInfo {
  ImageInput input[2];  // the picture behind, the matte
  ImageOutput output;
  PlaneHandles handles;  // corners, size, light, bright, dim and ring radii
  ListControlQ7 demos;
  CheckboxControlQ7 match_scales;
  PositionControlQ7 dummy;
  SizeControlQ7 size_width;
  SizeControlQ7 size_height;
  CheckboxControlQ7 use_sky_colour;
  ColourControlQ7 sky_colour;
  ColourControlQ7 end_colour;
  FloatControlQ7 end_position;
  FloatControlQ7 coverage;
  FloatControlQ7 seething;
  FloatControlQ7 density;
  IntegerControlQ7 seed;
  ColourControlQ7 start_colour;
  FloatControlQ7 start_position;
  CheckboxControlQ7 paint_rings;
  SizeControlQ7 ring_radius_control;
  FloatControlQ7 scale_rings;
  CheckboxControlQ7 atmospheric;
  FloatControlQ7 ring_density;
  CheckboxControlQ7 add_light;
  ColourControlQ7 light_colour;
  PositionControlQ7 light;
  FloatControlQ7 brightness_control;
  SizeControlQ7 bright_radius_control;
  SizeControlQ7 dim_radius_control;
  FloatControlQ7 blend_control;
  CheckboxControlQ7 high_resolution;
  CheckboxControlQ7 use_matte;
  CheckboxControlQ7 invert_matte;
  FloatControlQ7 left_right;
  FloatControlQ7 forward_back;
  FloatControlQ7 fade_end;
  FloatControlQ7 fade_start;
  PositionControlQ7 top_left;
  PositionControlQ7 bottom_left;
  PositionControlQ7 top_right;
  PositionControlQ7 bottom_right;
};

class Aurora : public PluginQ7, public AuroraInfo, public OverlayQ7 {
 public:
  Aurora() = default;
  ~Aurora() override = default;
  Aurora(const Aurora&) = delete;
  Aurora& operator=(const Aurora&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_scale_enables();
  void update_sky_enables();
  void update_rings_enables();
  void update_light_enables();
  void update_matte_enables();
  void apply_demo_preset(double time);
  PlaneControls plane_controls();

  // Row worker (output rows, inclusive): the aurora over the background,
  // with light, rings and matte.
  void composite_aurora_rows(int first, int last);

  CloudField field;
  float light_x = 0, light_y = 0;
  int32_t light_rgb[3] = {0, 0, 0};
  int32_t sky_rgb[3] = {0, 0, 0};
  float brightness = 0;
  float bright_radius = 0, dim_radius = 0, ring_radius = 0;
  int rings_on = 0, sky_on = 0, atmospheric_on = 0, matte_on = 0, matte_inverted = 0, light_on = 0;
  float ring_scale = 0, ring_strength = 0;
  float aspect_x = 1, aspect_y = 1;
  float blend = 0;
};
