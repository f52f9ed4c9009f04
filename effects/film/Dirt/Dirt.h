// Dirt: dust on a running film. The frame is graded as a film stock, then
// specks walked into a grey layer darken it (dust on the print), lighten
// it (on the negative) or both, from a new layer each; new specks every
// frame.
#pragma once

#include "effects/film/dirt_stage.h"
#include "effects/film/film_grade_group.h"
#include "framework/node.h"

struct DirtInfo {
  ImageInput input[1];
  ImageOutput output;
  ListControlQ7 dirty;  // Print, Negative, Print&Neg
  IntegerControlQ7 quantity;
  IntegerControlQ7 spread;
  FloatControlQ7 intensity;
  FilmGradeControls grade;
};

class Dirt : public PluginQ7, public DirtInfo, public OverlayQ7 {
 public:
  void prepare_frame() override;
  void process_frame() override;

  MinimalStandardRandom rng;
  int film_type = 1;
  std::unique_ptr<RgbaImage> layer;
};
