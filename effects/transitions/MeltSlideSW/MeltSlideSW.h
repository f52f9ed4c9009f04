// MeltSlideSW: clip A squeezed toward one frame edge a pixel column (or row)
// at a time, each strip's length following "Turn" plus a noise offset, so
// the moving edge looks molten. Each sample ("ghost") draws its own noise.
#pragma once

#include <vector>

#include "../swengine/transition_block.h"
#include "imagelib/gradient_noise.h"

using MeltSlideSWOverlayQ7 = ProgressLineOverlayQ7;

struct MeltSlideSWInfo : TransitionBlock {
  ImageInput input[2];
  ImageOutput output;
  MeltSlideSWOverlayQ7 progress_handle;
  ListControlQ7 direction;
  FloatControlQ7 amplitude;
  FloatControlQ7 detail;
  FloatControlQ7 motion;
  IntegerControlQ7 seed;
};

class MeltSlideSW : public MeltSlideSWInfo, public BlockTransition {
 public:
  MeltSlideSW() : BlockTransition(this, input, 2, &output) {}
  void read_transition_controls(SWTransitionEngine& e) override;
  void draw_transition_geometry(SWTransitionEngine& e, float aspect, float progress, bool first_sample) override {
    draw_melt(e, aspect, progress, first_sample);
  }
  void draw_melt(SWTransitionEngine& e, float aspect, float progress, bool first_sample);
  // The 256 gradients from the effect's generator: one draw thrown away,
  // then a uniform direction per entry.
  void fill_melt_gradients();
  // The strip edges' noise offsets, 0..amplitude, for n strips.
  void melt_offsets(int n, float progress, float noise_limit);

  const std::vector<float>& offsets() const { return offsets_; }

 protected:
  void place_progress_line(ProgressLineOverlayQ7& line) override;

 private:
  GradientNoise noise_;
  TransitionRandom random_;
  std::vector<float> offsets_;  // one per strip, sized to the frame
};
