// Hair: a hair caught in the projector gate. The frame is graded as a film
// stock, then a thin dark strand hangs into it from the left or right edge,
// twitching from frame to frame and now and then swinging or jumping.
#pragma once

#include "effects/film/film_grade_group.h"
#include "effects/film/hair_stage.h"
#include "framework/node.h"

struct HairInfo {
  ImageInput input[1];
  ImageOutput output;
  FloatControlQ7 hair_size;
  ListControlQ7 mode;  // Hair on Left, Hair on Right
  IntegerControlQ7 new_hair;
  IntegerControlQ7 hair_visible;
  FilmGradeControls grade;
};

class Hair : public PluginQ7, public HairInfo, public OverlayQ7 {
 public:
  void prepare_frame() override;
  void process_frame() override;
  // The strand, shown.
  double frame_memory(int width, int height) override {
    return hair_visible.value != 0 ? HairStage::strand_memory(width, (float)clamp_to_range(hair_size, hair_size.value))
                                   : 0;
  }

  HairStage hair;
  bool new_strand = true;
  int last_width = -1, last_height = -1;
  float last_aspect = -1;
  MinimalStandardRandom rng;
  int film_type = 1;
};
