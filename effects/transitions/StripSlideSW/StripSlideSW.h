// StripSlideSW: clip A cut into parallel strips that slide off the frame in
// one of four directions, each by its own seeded share of the nominal shift,
// over a colour, transparency or clip B.
#pragma once

#include "../swengine/strip_transition.h"

using StripSlideSWInfo = StripTransitionInfo;
using StripSlideSWOverlayQ7 = StripProgressOverlayQ7;

class StripSlideSW : public StripTransition {
 public:
  void draw_transition_geometry(SWTransitionEngine& e, float aspect, float progress, bool first_sample) override {
    draw_slide_strips(e, aspect, progress, first_sample);
  }
  // Flat textured quads: vertical strips moving along y for directions 1
  // and 2, horizontal strips moving along x for 3 and 4.
  void draw_slide_strips(SWTransitionEngine& e, float aspect, float progress, bool first_sample);
};
