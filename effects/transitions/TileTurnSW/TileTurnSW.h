// TileTurnSW: clip A cut into a grid of tiles that turn over in place about
// their centres, each by its own seeded share of the common angle, about x,
// y or both; a tile turned past a quarter turn is gone and the background
// (a colour, transparency or clip B) shows.
#pragma once

#include "../swengine/transition_block.h"

using TileTurnSWOverlayQ7 = ProgressLineOverlayQ7;

struct TileTurnSWInfo : TransitionBlock {
  ImageInput input[2];
  ImageOutput output;
  TileTurnSWOverlayQ7 progress_handle;
  ListControlQ7 direction;
  FloatControlQ7 vary;
  IntegerControlQ7 x_tiles;
  IntegerControlQ7 y_tiles;
  IntegerControlQ7 seed;
};

class TileTurnSW : public TileTurnSWInfo, public BlockTransition {
 public:
  TileTurnSW() : BlockTransition(this, input, 2, &output) {}
  void read_transition_controls(SWTransitionEngine& e) override;
  void draw_transition_geometry(SWTransitionEngine& e, float aspect, float progress, bool) override {
    draw_tiles(e, aspect, progress);
  }
  void draw_tiles(SWTransitionEngine& e, float aspect, float progress);

 private:
  TransitionRandom random_;
  int tiles_x_ = 0, tiles_y_ = 0;
};
