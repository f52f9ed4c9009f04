// Trace: contour lines of the picture at one brightness level, per channel
// or in white, on black or over the picture.
#pragma once

#include "framework/node.h"

struct TraceInfo {
  ImageInput input[1];
  ImageOutput output;
  FloatControlQ7 level;
  CheckboxControlQ7 draw_over;
  ListControlQ7 colour;
};

class Trace : public PluginQ7, public TraceInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  void trace_rows(int first, int last);

 private:
  int threshold_ = 0;
};
