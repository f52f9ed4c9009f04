// Clean: rectangular median filter, each channel on its own: selection
// networks for small windows, a sliding two-level histogram for large ones.
#pragma once

#include "framework/node.h"

struct CleanInfo {
  ImageInput input[1];
  ImageOutput output;
  IntegerControlQ7 horizontal;
  IntegerControlQ7 vertical;
};

class Clean : public PluginQ7, public CleanInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  void median_rows(int first, int last);
};
