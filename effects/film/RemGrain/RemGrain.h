// RemGrain: film grain removed by rebuilding the noisiest channel (the one
// with the smallest dominance weight, blue by default) from its local mean
// scaled by the pixel's own weighted luminance, then smoothing every pixel
// whose 5 x 5 neighbourhood is flatter than the grain measured in a sample
// rectangle placed on a plain grainy area.
#pragma once

#include "framework/node.h"

struct RemGrainInfo {
  ImageInput input[1];
  ImageOutput output;
  CrosshairOverlayQ7 centre_handle;
  RectangleOverlayQ7 sample_box;
  FloatControlQ7 threshold;
  IntegerControlQ7 red_dominance;
  IntegerControlQ7 green_dominance;
  IntegerControlQ7 blue_dominance;
  CheckboxControlQ7 use_throughout;
  CheckboxControlQ7 match_scales;
  PositionControlQ7 centre;
  SizeControlQ7 scale_x;
  SizeControlQ7 scale_y;
};

// What a measured frame leaves for the frames after it.
struct GrainStatistics {
  int channel = 0;      // rebuilt: 0 red, 1 green, 2 blue
  int weight_sum = 1;   // a sum of 0 counts as 1
  float limit = 0;      // smoothing limit: "Threshold" x the sample's luminance variance
};

class RemGrain : public PluginQ7, public RemGrainInfo, public OverlayQ7 {
 public:
  void prepare_frame() override;
  void process_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  // "Scale Y" only while "Match Scales" is off.
  void update_scale_enables();
  // The statistics of input A's sample rectangle [x0, x1] x [y0, y1]
  // (either way round, limited to the frame).
  void measure_grain(const RgbaImage* in, int x0, int x1, int y0, int y1);

  GrainStatistics stats;
};
