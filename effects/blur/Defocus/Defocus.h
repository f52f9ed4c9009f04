// Defocus: a gaussian softening sized in percent of the width, recursive
// ("Constant") or with a sampled kernel ("Exact"), in one or both directions.
#pragma once

#include "framework/node.h"

struct DefocusInfo {
  ImageInput input[1];
  ImageOutput output;
  FloatControlQ7 radius;
  CheckboxControlQ7 dup_edges;
  ListControlQ7 mode;
  ListControlQ7 direction;
};

class Defocus : public PluginQ7, public DefocusInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  void prepare_frame() override;
  // Dup Edges only matters for the sampled kernel: grey it while Mode (read
  // at `time`) is Constant.
  void update_mode_enables(double time);
  // The blur into the output; false when memory ran out on the way.
  bool blur_constant();
  bool blur_exact();

  float amount_horizontal = 0;
  float amount_vertical = 0;
  RgbaImage* work = nullptr;
};
