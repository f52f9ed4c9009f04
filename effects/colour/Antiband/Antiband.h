// Antiband: breaks up banding in smooth gradients at 8-bit precision.
// Noise converts each pixel to 8-bit studio-range Y'CbCr, adds a small
// pseudo-random offset to the luma (and to both chroma values) and converts
// back; Shuffle replaces pixels of flat areas by pixels from a random
// nearby position. Both tables are rebuilt from the frame number on every
// frame, so a frame always renders the same way.
#pragma once

#include "framework/node.h"

struct AntibandInfo {
  ImageInput input[1];
  ImageOutput output;
  ListControlQ7 mode;  // 1 Noise, 2 Shuffle
  FloatControlQ7 amplitude;
  CheckboxControlQ7 luminance_only;
  IntegerControlQ7 area_size;
  FloatControlQ7 tolerance;
};

class Antiband : public PluginQ7, public AntibandInfo, public OverlayQ7 {
 public:
  void prepare_frame() override { update_mode_enables(); }
  void process_frame() override;
  // Amplitude and Luminance On serve Noise, Area Size and Tolerance Shuffle.
  void update_mode_enables();

  static constexpr int kTableSize = 523;
  static constexpr int kOffsets = 256;

 private:
  void noise_rows(int first, int last);
  void shuffle_rows(int first, int last);
  // Per frame.
  float table_[kTableSize] = {};
  int offsets_[kOffsets] = {};
  int area_ = 5, tolerance_ = 5;
};
