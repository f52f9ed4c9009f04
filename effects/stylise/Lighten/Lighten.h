// Lighten: pixels at or above the cut-off take the per-channel maximum of a
// square window, so highlights spread.
#pragma once

#include "effects/stylise/spread/window_spread.h"

struct LightenInfo : SpreadInfo {};

class Lighten : public PluginQ7, public LightenInfo, public OverlayQ7 {
 public:
  void process_frame() override;
};
