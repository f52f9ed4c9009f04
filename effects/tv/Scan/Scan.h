// Scan: visible scan lines: every band of rows shaded by a ramp from dark to
// full brightness, the band height given for a 576-line picture.
#pragma once

#include "framework/node.h"

struct ScanInfo {
  ImageInput input[1];
  ImageOutput output;
  CheckboxControlQ7 monochrome;
  IntegerControlQ7 scan_width;
  FloatControlQ7 brightness;
};

// The band height on an H-row picture: trunc(width x H / 576), exactly.
int scan_band_rows(int width, int H);

class Scan : public PluginQ7, public ScanInfo, public OverlayQ7 {
 public:
  void process_frame() override;
};
