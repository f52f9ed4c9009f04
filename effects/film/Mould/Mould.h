// Mould: a patch of mould on the film. The frame is graded as a film stock,
// then clusters of soft round blobs around a handle darken it (mould on the
// print), lighten it (on the negative) or both. Each blob jitters around
// the centre by the size of the blob before it, across frames too.
#pragma once

#include "effects/film/film_grade_group.h"
#include "effects/film/mould_stage.h"
#include "framework/node.h"

struct MouldInfo {
  ImageInput input[1];
  ImageOutput output;
  CrosshairOverlayQ7 centre_handle;
  CircleOverlayQ7 spread_circle;
  ListControlQ7 mouldy;  // Print, Negative, Print & Neg
  PositionControlQ7 centre;
  IntegerControlQ7 mouldiness;
  FloatControlQ7 spread;
  FloatControlQ7 density;
  FilmGradeControls grade;
};

class Mould : public PluginQ7, public MouldInfo, public OverlayQ7 {
 public:
  void prepare_frame() override;
  void process_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  MouldStage stage;
  MinimalStandardRandom rng;
  int film_type = 1;
  std::unique_ptr<RgbaImage> layer;
};
