// Scratch: film scratches. The frame is graded as a film stock, then two
// sets of vertical scratches are drawn over it, each in its own range of
// the frame, on the print (lighter) or on the negative (darker). A set is
// made anew every frame ("NewSet" 1) or kept from the frame it was made on,
// each of its scratches lasting until its death frame.
#pragma once

#include "effects/film/film_grade_group.h"
#include "effects/film/scratch_stage.h"
#include "framework/node.h"

struct ScratchInfo {
  ImageInput input[1];
  ImageOutput output;
  ScratchOverlayQ7 markers;
  TextControlQ7 heading1;
  ListControlQ7 scratch1;  // Off, Print, Negative
  SizeControlQ7 drift1;
  SizeControlQ7 spread1;
  FloatControlQ7 max_depth1;
  IntegerControlQ7 how_many1;
  IntegerControlQ7 max_life1;
  IntegerControlQ7 new_set1;
  TextControlQ7 heading2;
  ListControlQ7 scratch2;
  SizeControlQ7 drift2;
  SizeControlQ7 spread2;
  FloatControlQ7 max_depth2;
  IntegerControlQ7 how_many2;
  IntegerControlQ7 max_life2;
  IntegerControlQ7 new_set2;
  FilmGradeControls grade;
};

class Scratch : public PluginQ7, public ScratchInfo, public OverlayQ7 {
 public:
  Scratch();
  void prepare_frame() override;
  void process_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  ScratchSet sets[2];
  float wave[kScratchWaveSize];
  const float* noise;
  MinimalStandardRandom rng;
  int film_type = 1;
};
