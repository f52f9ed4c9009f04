// DBlur: motion blur along a straight line with an exact line-coverage
// kernel.
#pragma once

#include <memory>
#include <vector>

#include "framework/node.h"
#include "line_sums.h"

struct DBlurInfo {
  ImageInput input[1];
  ImageOutput output;
  AngleOverlayQ7 angle_handle;
  FloatControlQ7 size;
  AngleControlQ7 angle;
  CheckboxControlQ7 centre;
};

class DBlur : public PluginQ7, public DBlurInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void blur_rows(int first_row, int last_row);

  // The frame's kernel, and as running sums when it lies along a row or a
  // column.
  std::unique_ptr<KernelTap[]> taps;
  int tap_count = 0;
  StraightKernel straight;
  std::vector<float> float_samples;
  std::vector<float*> float_rows;
  int float_pad = 0;
};
