// Record: a video recording played back with a tracking fault: one dark band
// rolls through the frame, optionally over a black-and-white picture.
#pragma once

#include "framework/node.h"

struct RecordInfo {
  ImageInput input[1];
  ImageOutput output;
  CheckboxControlQ7 monochrome;
  FloatControlQ7 roll_speed;
  FloatControlQ7 roll_width;
  FloatControlQ7 roll_offset;
  FloatControlQ7 roll_dim;
};

class Record : public PluginQ7, public RecordInfo, public OverlayQ7 {
 public:
  void process_frame() override;
};
