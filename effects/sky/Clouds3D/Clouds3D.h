// Clouds3D: a layer of clouds on a plane in perspective over a sky colour or
// the input, with a light shining through the gaps, a sun disc and three
// coloured rings around the light, and an optional matte.
#pragma once

#include "../cloud_field/cloud_field.h"
#include "../cloud_field/plane_handles.h"
#include "framework/node.h"

struct Clouds3DInfo {
  ImageInput input[2];  // the sky, the matte
  ImageOutput output;
  PlaneHandles handles;  // corners, size, light, core, dim and rings radii
  ListControlQ7 demos;
  PositionControlQ7 centre;
  FloatControlQ7 rotate;
  CheckboxControlQ7 match_scales;
  SizeControlQ7 size_width;
  SizeControlQ7 size_height;
  FloatControlQ7 cloudiness;
  FloatControlQ7 detail;
  FloatControlQ7 seething;
  FloatControlQ7 density;
  IntegerControlQ7 seed;
  ColourControlQ7 core_colour;
  FloatControlQ7 core_start;
  FloatControlQ7 gloom_go;
  FloatControlQ7 gloom_max;
  CheckboxControlQ7 use_sky_colour;
  ColourControlQ7 sky_colour;
  ColourControlQ7 edge_colour;
  FloatControlQ7 edge_ends;
  CheckboxControlQ7 high_resolution;
  FloatControlQ7 blend;
  CheckboxControlQ7 use_matte;
  CheckboxControlQ7 invert;
  CheckboxControlQ7 paint_rings;
  FloatControlQ7 scale_rings;
  FloatControlQ7 ring_density;
  CheckboxControlQ7 atmospheric;
  CheckboxControlQ7 light_on;
  ColourControlQ7 light_colour;
  PositionControlQ7 light;
  FloatControlQ7 light_bright;
  SizeControlQ7 core_radius_control;
  SizeControlQ7 dim_radius_control;
  CheckboxControlQ7 paint_sun;
  SizeControlQ7 rings_radius_control;
  ColourControlQ7 sun_colour;
  FloatControlQ7 left_right;
  FloatControlQ7 forward_back;
  FloatControlQ7 fade_end;
  FloatControlQ7 fade_start;
  PositionControlQ7 top_left;
  PositionControlQ7 bottom_left;
  PositionControlQ7 top_right;
  PositionControlQ7 bottom_right;
};

class Clouds3D : public PluginQ7, public Clouds3DInfo, public OverlayQ7 {
 public:
  Clouds3D() = default;
  ~Clouds3D() override = default;
  Clouds3D(const Clouds3D&) = delete;
  Clouds3D& operator=(const Clouds3D&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_match_scales_enables();
  void update_sky_colour_enables();
  void update_matte_enables();
  void update_rings_enables();
  void update_sun_enables();
  void update_light_enables();
  void load_preset(ListControlQ7* list, double time);
  PlaneControls plane_controls();

  // Row worker (output rows, inclusive): the cloud image over the
  // background, with sun, light, rings and matte.
  void shade_cloud_layer_rows(int first, int last);

  CloudField field;
  float light_x = 0, light_y = 0;
  int32_t light_rgb[3] = {0, 0, 0};
  int32_t sun_rgb[3] = {0, 0, 0};
  int32_t sky_rgb[3] = {0, 0, 0};
  float light_level = 0;
  float core_radius = 0, dim_radius = 0, rings_radius = 0;
  int sun_on = 0, rings_on = 0, sky_on = 0, atmospheric_on = 0, lit = 0;
  float ring_scale = 0, ring_strength = 0;
  int matte_on = 0, matte_inverted = 0;
  float aspect_x = 1, aspect_y = 1;
};
