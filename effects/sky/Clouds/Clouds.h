// Clouds: a flat layer of fractal-noise clouds facing the viewer, over input
// A or a sky colour. Unlit, each sample's noise value picks a density and a
// colour from the cloud field's tables; lit, the density is a height field
// shaded by one light with a cone, a brightness, a contrast and a relief.
#pragma once

#include "../cloud_field/cloud_field.h"
#include "../cloud_field/plane_handles.h"
#include "framework/node.h"

// The spread wedge: two lines from the light at the half spread either side
// of the line to the target (end points 1, 2) and two dashed ones at the
// half spread plus the fall-off (end points 3, 4).
class CloudsOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;
  void bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* spread_wrapper, FloatControlQ7* falloff_wrapper);
  // Draws the wedge at `angle` degrees and stores its two end points as
  // `first_end` and `first_end` + 1 (1-based).
  void draw_wedge(float angle, bool dashed, int first_end);

  FloatControlQ7* spread_control = nullptr;
  FloatControlQ7* falloff_control = nullptr;
  float spread = 0;   // degrees: the half spread as drawn, the full one after a drag
  float falloff = 0;  // degrees
  float light_x = 0, light_y = 0, target_x = 0, target_y = 0;
  float end_x[4] = {0, 0, 0, 0}, end_y[4] = {0, 0, 0, 0};
};

struct CloudsInfo {
  ImageInput input[2];  // the sky, the matte
  ImageOutput output;
  CrosshairOverlayQ7 centre_handle;
  RectangleOverlayQ7 scales_handle;
  CrosshairOverlayQ7 light_handle;
  CrosshairOverlayQ7 target_handle;
  CloudsOverlayQ7 spread_handle;
  ListControlQ7 demos;
  PositionControlQ7 centre;
  FloatControlQ7 rotate;
  IntegerControlQ7 seed;
  CheckboxControlQ7 match_scales;
  SizeControlQ7 scale_x;
  SizeControlQ7 scale_y;
  FloatControlQ7 cloudiness;
  FloatControlQ7 detail;
  FloatControlQ7 seething;
  FloatControlQ7 density;
  FloatControlQ7 gloom_go;
  FloatControlQ7 gloom_max;
  CheckboxControlQ7 use_sky_colour;
  ColourControlQ7 sky_colour;
  FloatControlQ7 blend;
  CheckboxControlQ7 use_matte;
  CheckboxControlQ7 invert;
  CheckboxControlQ7 lit_clouds;
  ColourControlQ7 core_colour;
  FloatControlQ7 core_start;
  ColourControlQ7 edge_colour;
  FloatControlQ7 edge_ends;
  PositionControlQ7 light;
  FloatControlQ7 light_z;
  PositionControlQ7 target;
  FloatControlQ7 spread;
  FloatControlQ7 falloff;
  FloatControlQ7 brightness;
  FloatControlQ7 contrast;
  FloatControlQ7 depth;
  ColourControlQ7 light_colour;
  ColourControlQ7 clouds_colour;
  CheckboxControlQ7 high_resolution;
};

class Clouds : public PluginQ7, public CloudsInfo, public OverlayQ7 {
 public:
  Clouds() = default;
  ~Clouds() override;
  Clouds(const Clouds&) = delete;
  Clouds& operator=(const Clouds&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_scale_enables();
  void update_sky_enables();
  void update_lit_enables();
  void update_matte_enables();
  void apply_demo_preset(double time);

  // Row workers (output rows, inclusive).
  void render_flat_cloud_rows(int first, int last);
  void render_flat_height_rows(int first, int last);
  void shade_lit_cloud_rows(int first, int last);
  void expand_cloud_rows(int first, int last);
  void composite_cloud_rows(int first, int last);
  void patch_lit_edges();

  CloudField field;
  int lit = 0;
  float light_depth = 0;
  float light_x = 0, light_y = 0, light_height = 0;
  int light_rgb[3] = {0, 0, 0};
  float bright = 0, contrast_gain = 0;
  float spread_half = 0, falloff_angle = 0;
  float target_x = 0, target_y = 0;
  int matte_on = 0, matte_inverted = 0;
  int sky_rgb[3] = {0, 0, 0};
  int sky_on = 0;
  float* height_field = nullptr;
  float vertical_extent = 1;

 private:
  // Noise index of grid point (i, r).
  int grid_index(int i, int r, int gw, int gh) const;
  void release_buffers();
};
