// Lightning2: one branching bolt whose stem follows a smooth curve through
// three to nine points placed with crosshairs, added to the picture or
// lighting it.
#pragma once

#include "effects/light/bolt/bolt_path.h"
#include "framework/node.h"

struct Lightning2Info {
  ImageInput input[1];
  ImageOutput output;
  CrosshairOverlayQ7 point_handle[9];
  FloatControlQ7 br_density;
  FloatControlQ7 min_br_angle;
  FloatControlQ7 max_br_angle;
  FloatControlQ7 drawn;
  CheckboxControlQ7 seed_lock;
  FloatControlQ7 thickness;
  FloatControlQ7 int_wobble;
  FloatControlQ7 brightness;
  FloatControlQ7 expand;
  SizeControlQ7 branch_length;
  IntegerControlQ7 generate;
  IntegerControlQ7 seed;
  ListControlQ7 mode;
  FloatControlQ7 min_env_light;
  FloatControlQ7 env_ill_scale;
  FloatControlQ7 glow_rad;
  FloatControlQ7 glow_bri;
  ColourControlQ7 glow_colour;
  IntegerControlQ7 smoothing;
  IntegerControlQ7 points;
  PositionControlQ7 point1, point2, point3, point4, point5, point6, point7, point8, point9;
};

class Lightning2 : public PluginQ7, public Lightning2Info, public OverlayQ7, public LightningBolt {
 public:
  void process_frame() override;
  // The frame record from the panel.
  void fill_params();
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;
  int build_stem(float* X, float* Y) override;

  void update_mode_enables();
  void update_point_enables();

  PositionControlQ7* point(int k);  // k = 1..9
  // The points in use (1 to 3, then 4.. while "Points" allows) resampled
  // along the spline to max("Smoothing Po", 2 p) samples, fractions of the
  // frame; returns the count (at most kMaxSamples).
  int resample_points(float* xs, float* ys) const;
  static constexpr int kMaxSamples = 400;
};
