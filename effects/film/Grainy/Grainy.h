// Grainy: film grain. The frame is graded as a film stock, optionally
// softened, and grained in three colours with grain drawn fresh every
// frame, optionally softened itself and weighted towards the shadows.
#pragma once

#include "effects/film/film_grade_group.h"
#include "effects/film/grain_stage.h"
#include "framework/node.h"

struct GrainyInfo {
  ImageInput input[1];
  ImageOutput output;
  CheckboxControlQ7 defocus;
  FloatControlQ7 image_focus;
  CheckboxControlQ7 grain;
  FloatControlQ7 grain_focus;
  FloatControlQ7 grain_red;
  FloatControlQ7 grain_green;
  FloatControlQ7 grain_blue;
  CheckboxControlQ7 luminance_bias;
  FilmGradeControls grade;
};

class Grainy : public PluginQ7, public GrainyInfo, public OverlayQ7 {
 public:
  Grainy();
  ~Grainy() override;
  void prepare_frame() override;
  void process_frame() override;

  // "Image Focus" and "Grain Focus" only while "Defocus" is on; the three
  // grain amounts only while "Grain" is.
  void update_defocus_enables(double time);
  void update_grain_enables(double time);

  GrainTables* tables;
  const float* offsets;
  // The grain's generators: the deviates and the frame's re-seeding draw
  // share one three-generator state.
  TripleLcgRandom lcg3;
  GaussRandom gauss{&lcg3};
  int film_type = 1;
  std::unique_ptr<RgbaImage> grain_image;
};
