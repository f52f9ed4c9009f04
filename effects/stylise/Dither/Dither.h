// Dither: every output pixel is a copy of an input pixel taken from a random
// offset around it, seeded from the frame time.
#pragma once

#include "framework/node.h"

struct DitherInfo {
  ImageInput input[1];
  ImageOutput output;
  FloatControlQ7 radius;
  CheckboxControlQ7 duplicate_edges;
  ListControlQ7 direction;
};

class Dither : public PluginQ7, public DitherInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  void dither_rows(int first, int last);

  // The generator's start for a frame time: trunc(time x 1234567), its low
  // 32 bits.
  static int seed_for(double time);

 private:
  int seed_ = 0;
  long long span_x_ = 0, span_y_ = 0;
};
