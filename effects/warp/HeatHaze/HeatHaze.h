// HeatHaze: a drifting fractal-noise heat field moves each source pixel by
// an amount proportional to the heat or, smoothly, blurs it over a box whose
// size follows the heat. Input B's brightness can scale the heat.
#pragma once

#include "framework/node.h"
#include "imagelib/gradient_noise.h"
#include "imagelib/image_pyramid.h"

struct HeatHazeInfo {
  ImageInput input[2];  // source, heat matte
  ImageOutput output;
  ListControlQ7 demos;
  ListControlQ7 display;
  CheckboxControlQ7 use_matte;
  FloatControlQ7 octaves;         // "Atmos Detail": octave limit
  FloatControlQ7 contrast;        // heat offset, percent
  IntegerControlQ7 seed;
  FloatControlQ7 detail_x;        // "Atmos Detail": horizontal noise scale
  FloatControlQ7 detail_y;        // "Atmos Detail": vertical noise scale
  FloatControlQ7 density;         // heat gain, percent
  FloatControlQ7 rate_x;
  FloatControlQ7 rate_y;
  FloatControlQ7 rate_z;
  CheckboxControlQ7 smoothly;
  FloatControlQ7 flutter_x;
  FloatControlQ7 flutter_y;
  FloatControlQ7 trim;
};

class HeatHaze : public PluginQ7, public HeatHazeInfo, public OverlayQ7 {
 public:
  HeatHaze() = default;
  ~HeatHaze() override;
  HeatHaze(const HeatHaze&) = delete;
  HeatHaze& operator=(const HeatHaze&) = delete;

  void process_frame() override;
  void prepare_frame() override;

  void update_display_enables();
  void load_demo();

  void heat_rows(int first, int last);
  void smooth_rows(int first, int last);
  void scatter_pixels();

  GradientNoise noise;

 private:
  void free_frame();
  // Per frame.
  float step_x_ = 0, step_y_ = 0, gain_ = 0, offset_ = 0, limit_ = 0;
  float drift_x_ = 0, drift_y_ = 0, depth_ = 0, amount_x_ = 0, amount_y_ = 0;
  int border_ = 0;
  bool heat_map_ = false;
  float* field_ = nullptr;
  RgbaImage* map_image_ = nullptr;
  ImagePyramid* pyramid_ = nullptr;
};
