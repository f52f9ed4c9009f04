// StripTurnSW: clip A cut into parallel strips that turn about an axis,
// each by its own seeded share of the nominal angle, like the slats of a
// blind; a strip turned past edge-on is gone and the background (a colour,
// transparency or clip B) shows through.
#pragma once

#include "../swengine/strip_transition.h"

using StripTurnSWInfo = StripTransitionInfo;
using StripTurnSWOverlayQ7 = StripProgressOverlayQ7;

class StripTurnSW : public StripTransition {
 public:
  void draw_transition_geometry(SWTransitionEngine& e, float aspect, float progress, bool first_sample) override {
    draw_turn_strips(e, aspect, progress, first_sample);
  }
  // Single-sided textured quads turned by up to 90 degrees each way:
  // vertical strips about the frame's horizontal centre line (direction 1)
  // or their own vertical centre lines (2); horizontal strips about the
  // frame's vertical centre line (3) or their own horizontal centre lines (4).
  void draw_turn_strips(SWTransitionEngine& e, float aspect, float progress, bool first_sample);
};
