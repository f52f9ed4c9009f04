// Lightning: one branching bolt from a start point to an end point, its
// stem a straight line with at most one random kink, roughened by midpoint
// displacement; added to the picture or lighting it.
#pragma once

#include "effects/light/bolt/bolt_path.h"
#include "framework/node.h"

struct LightningInfo {
  ImageInput input[1];
  ImageOutput output;
  CrosshairOverlayQ7 start_handle;
  CrosshairOverlayQ7 end_handle;
  LineOverlayQ7 line_handle;
  PositionControlQ7 start;
  PositionControlQ7 end;
  FloatControlQ7 br_density;
  FloatControlQ7 min_br_angle;
  FloatControlQ7 max_br_angle;
  FloatControlQ7 drawn;
  CheckboxControlQ7 seed_lock;
  FloatControlQ7 thickness;
  FloatControlQ7 int_wobble;
  FloatControlQ7 brightness;
  FloatControlQ7 expand;
  IntegerControlQ7 generate;
  IntegerControlQ7 seed;
  ListControlQ7 mode;
  FloatControlQ7 min_env_light;
  FloatControlQ7 env_ill_scale;
  FloatControlQ7 glow_rad;
  FloatControlQ7 glow_bri;
  ColourControlQ7 glow_colour;
};

class Lightning : public PluginQ7, public LightningInfo, public OverlayQ7, public LightningBolt {
 public:
  void process_frame() override;
  // The frame record from the panel.
  void fill_params();
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;
  int build_stem(float* X, float* Y) override;

  void update_mode_enables();
};
