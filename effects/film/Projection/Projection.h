// Projection: footage projected from a worn print. The frame is graded as
// a film stock, wanders in the gate (sprocket and film weave) and is lit by
// a lamp with a bright centre falling off to a dimmer edge, flickering on
// odd frames when asked.
#pragma once

#include "effects/film/film_grade_group.h"
#include "effects/film/projection_stage.h"
#include "framework/node.h"

struct ProjectionInfo {
  ImageInput input[1];
  ImageOutput output;
  CircleOverlayQ7 radius_circle;
  CheckboxControlQ7 projection;
  FloatControlQ7 dim;
  SizeControlQ7 radius;
  CheckboxControlQ7 auto_flicker;
  FloatControlQ7 sprocket_weave;
  FloatControlQ7 film_weave;
  FilmGradeControls grade;
};

class Projection : public PluginQ7, public ProjectionInfo, public OverlayQ7 {
 public:
  Projection();
  void prepare_frame() override;
  void process_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  // "Auto Flicker", "Dim" and "Radius" only while "Projection" is on.
  void update_projection_enables();

  const float* weave_table;
  // The flicker's stream, carrying on from the weave table's fill.
  MinimalStandardRandom rng;
  int seed = -1;
  int film_type = 1;
  std::unique_ptr<RgbaImage> woven;
};
