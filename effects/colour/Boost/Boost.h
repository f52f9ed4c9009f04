// Boost: every sample multiplied or divided by a power of four, by bit
// shifts, clipped at full scale: lifts very dark material into view and
// brings it back down.
#pragma once

#include "framework/node.h"

struct BoostInfo {
  ImageInput input[1];
  ImageOutput output;
  ListControlQ7 mode;  // 1 Multiply, 2 Divide
  ListControlQ7 by;    // 1, 4, 16, 64, 256
};

class Boost : public PluginQ7, public BoostInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  // The shift of a "By" value: 0, 2, 4, 6, 8 for 1..5, else 0.
  static int shift_of(int by);

 private:
  void boost_rows(int first, int last);
  int shift_ = 0;
  bool divide_ = false;
};
