// ConcertinaSW: clip A cut into equal strips folded alternately toward and
// away from the viewer and pushed together against one frame edge, so its
// width (or height) shrinks with "Turn" and uncovers the background (a
// colour, transparency or clip B).
#pragma once

#include "../swengine/transition_block.h"

using ConcertinaSWOverlayQ7 = ProgressLineOverlayQ7;

struct ConcertinaSWInfo : TransitionBlock {
  ImageInput input[2];
  ImageOutput output;
  ConcertinaSWOverlayQ7 progress_handle;
  ListControlQ7 direction;
  IntegerControlQ7 strips;
};

class ConcertinaSW : public ConcertinaSWInfo, public BlockTransition {
 public:
  ConcertinaSW() : BlockTransition(this, input, 2, &output) {}
  void read_transition_controls(SWTransitionEngine& e) override;
  void draw_transition_geometry(SWTransitionEngine& e, float aspect, float progress, bool) override {
    draw_concertina(e, aspect, progress);
  }
  void draw_concertina(SWTransitionEngine& e, float aspect, float progress);

 protected:
  void place_progress_line(ProgressLineOverlayQ7& line) override;
};
