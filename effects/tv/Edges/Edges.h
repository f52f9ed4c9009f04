// Edges: the over-sharpened horizontal edges of a television picture: a
// one-dimensional sharpening kernel along each row gives edges bright and
// dark fringes.
#pragma once

#include <vector>

#include "framework/node.h"

struct EdgesInfo {
  ImageInput input[1];
  ImageOutput output;
  CheckboxControlQ7 monochrome;
  FloatControlQ7 edge_width;
  FloatControlQ7 edge_depth;
};

// The kernel's 2c + 1 taps in 9-bit fixed point, c = ceil(max(width,
// 0.01)): the centre trunc((depth + 1) x 512), the others trunc(-depth /
// (2c) x 512).
std::vector<int> edges_kernel(float width, float depth);

class Edges : public PluginQ7, public EdgesInfo, public OverlayQ7 {
 public:
  void process_frame() override;
};
