// PageTurnSW: clip A turned over like a page from one of the frame's four
// corners, rolled around a roller, with clip B or a plain colour on its
// back, over a colour, transparency or clip C.
#pragma once

#include "../swengine/page_curl.h"

using PageTurnSWInfo = PageTransitionInfo;
using PageTurnSWOverlayQ7 = PageTurnOverlayQ7;

class PageTurnSW : public PageTransition {
 public:
  void read_transition_controls(SWTransitionEngine& e) override;
  // The scene mirrored for the corner, then the page's front and back.
  void draw_sample(SWTransitionEngine& e, float aspect, float progress, int sample) override;

 protected:
  int handle_corner() const override;
};
