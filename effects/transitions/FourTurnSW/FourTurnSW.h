// FourTurnSW: clip A's four quarters turned over like pages at once, each
// peeling from the frame centre toward its own outer corner, with the
// matching quarter of clip B or a plain colour on their backs, over a
// colour, transparency or clip C.
#pragma once

#include "../swengine/page_curl.h"

using FourTurnSWInfo = PageTransitionInfo;
using FourTurnSWOverlayQ7 = PageTurnOverlayQ7;

class FourTurnSW : public PageTransition {
 public:
  // Each quarter page at twice the eye distance, placed and mirrored onto
  // its quadrant, front and back.
  void draw_sample(SWTransitionEngine& e, float aspect, float progress, int sample) override;
};
