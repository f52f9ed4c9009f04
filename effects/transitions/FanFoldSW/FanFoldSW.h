// FanFoldSW: clip A as a paper fan pivoted at the middle of the first image
// row, its triangular strips folding alternately toward the viewer. As the
// fan closes the strips crowd together along that row and fold deeper until
// only the background (a colour, transparency or clip B) remains. The
// image can be scaled and shifted on the fan; outside it the fan is
// transparent.
#pragma once

#include "../swengine/transition_block.h"

// The fan's two handles: 1 at the pivot, 2 at the end of a ray whose angle
// is "Turn" x pi; only handle 2 drags.
class FanFoldSWOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;
  void bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* turn_wrapper);
  void place(float turn);

  FloatControlQ7* wrapper = nullptr;
  float turn = 0;
  float part_x[2] = {0, 0}, part_y[2] = {0, 0};
};

struct FanFoldSWInfo : TransitionBlock {
  ImageInput input[2];
  ImageOutput output;
  FanFoldSWOverlayQ7 fan_handle;
  ListControlQ7 direction;
  IntegerControlQ7 strips;
  FloatControlQ7 image_scale;
  PositionControlQ7 image_shift;
};

class FanFoldSW : public FanFoldSWInfo, public BlockTransition {
 public:
  FanFoldSW() : BlockTransition(this, input, 2, &output) {}
  void read_transition_controls(SWTransitionEngine& e) override;
  void fill_textures(SWTransitionEngine& e) override { fill_fan_texture(e, e.clip_a, e.texture); }
  // Clip A with its first column and last row transparent; every texel
  // outside the image transparent too.
  void fill_fan_texture(SWTransitionEngine& e, const RgbaImage* image, unsigned short* texels);
  void draw_transition_geometry(SWTransitionEngine& e, float aspect, float progress, bool) override {
    draw_fan_fold(e, aspect, progress);
  }
  void draw_fan_fold(SWTransitionEngine& e, float aspect, float progress);

 protected:
  void draw_progress_handle() override;

 private:
  float inverse_scale_ = 1, shift_x_ = 0, shift_y_ = 0;
};
