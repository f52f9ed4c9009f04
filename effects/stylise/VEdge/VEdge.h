// VEdge: edge strength from a horizontal and a vertical derivative kernel
// of adjustable radius, alone or added to or taken from the picture or its
// negative.
#pragma once

#include <vector>

#include "framework/node.h"

struct VEdgeInfo {
  ImageInput input[1];
  ImageOutput output;
  FloatControlQ7 radius;
  CheckboxControlQ7 negative;
  ListControlQ7 style;
  ListControlQ7 operation;
};

class VEdge : public PluginQ7, public VEdgeInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  void edge_rows(int first, int last);

  // The kernel radius in pixels for a Radius control value on a W x H frame.
  static double kernel_radius(double radius_control, int width, int height);
  // The (2e + 1) x (2e + 1) horizontal derivative, row by row (e = ceil(r)),
  // for a tent of radius r and height h; false when it cannot be had.
  static bool build_kernel(double r, int h, std::vector<int>* kernel, int* half);

 private:
  std::vector<int> kernel_;
  int half_ = 1;
};
