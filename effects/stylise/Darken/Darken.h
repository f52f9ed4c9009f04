// Darken: pixels at or below the cut-off take the per-channel minimum of a
// window, so shadows spread.
#pragma once

#include "effects/stylise/spread/window_spread.h"

struct DarkenInfo : SpreadInfo {};

class Darken : public PluginQ7, public DarkenInfo, public OverlayQ7 {
 public:
  void process_frame() override;
};
