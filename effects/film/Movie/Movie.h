// Movie: a shot turned into an old film print in one pass. Every film stage
// runs over the frame in a fixed order: the film-stock grade, defocus and
// grain, mould, dirt, two sets of scratches, gate weave, the projector's
// hot spot and flicker, and a hair in the gate. "Demos: %s" loads whole
// looks ("Sepia Tones", "1897", "1921", "1951").
//
// The stages draw their random values from one stream that runs on from
// frame to frame, after grain tables that follow from the frame number; the
// scratch sets kept with "NewSet" 0, the mould's jitter and the hair carry
// over between frames.
#pragma once

#include <memory>
#include <vector>

#include "effects/film/film_grade_group.h"
#include "effects/film/grain_stage.h"
#include "effects/film/hair_stage.h"
#include "effects/film/mould_stage.h"
#include "effects/film/scratch_stage.h"
#include "framework/node.h"

struct MovieInfo {
  ImageInput input[1];
  ImageOutput output;
  CircleOverlayQ7 hot_spot;
  CrosshairOverlayQ7 mould_centre;
  CircleOverlayQ7 mould_size;
  ScratchOverlayQ7 scratch_markers;
  ListControlQ7 demos;
  CheckboxControlQ7 projection;
  FloatControlQ7 dim;
  FloatControlQ7 radius;
  CheckboxControlQ7 auto_flicker;
  CheckboxControlQ7 wear_weave;
  FloatControlQ7 sprocket_weave;
  FloatControlQ7 film_weave;
  CheckboxControlQ7 defocus;
  FloatControlQ7 image_focus;
  CheckboxControlQ7 grain;
  FloatControlQ7 grain_focus;
  FloatControlQ7 grain_red;
  FloatControlQ7 grain_green;
  FloatControlQ7 grain_blue;
  CheckboxControlQ7 luminance_bias;
  CheckboxControlQ7 mould;
  ListControlQ7 mouldy;  // Print, Negative, Print & Neg
  PositionControlQ7 mould_position;
  IntegerControlQ7 mouldiness;
  FloatControlQ7 mould_spread;
  FloatControlQ7 mould_density;
  CheckboxControlQ7 dirt;
  ListControlQ7 dirty;  // Print, Negative, Print & Neg
  IntegerControlQ7 quantity;
  IntegerControlQ7 dirt_spread;
  FloatControlQ7 intensity;
  CheckboxControlQ7 scratch_one;
  ListControlQ7 scratch1;  // Print, Negative
  SizeControlQ7 drift1;
  SizeControlQ7 spread1;
  FloatControlQ7 max_depth1;
  IntegerControlQ7 how_many1;
  IntegerControlQ7 max_life1;
  IntegerControlQ7 new_set1;
  CheckboxControlQ7 scratch_two;
  ListControlQ7 scratch2;
  SizeControlQ7 drift2;
  SizeControlQ7 spread2;
  FloatControlQ7 max_depth2;
  IntegerControlQ7 how_many2;
  IntegerControlQ7 max_life2;
  IntegerControlQ7 new_set2;
  CheckboxControlQ7 hair;
  FloatControlQ7 hair_size;
  ListControlQ7 hair_mode;  // On Left, On Right
  IntegerControlQ7 new_hair;
  IntegerControlQ7 hair_visible;
  FilmGradeControls grade;
};

class Movie : public PluginQ7, public MovieInfo, public OverlayQ7 {
 public:
  Movie();
  ~Movie() override;
  void prepare_frame() override;
  void process_frame() override;
  // The working image (8 bytes a pixel) and, shown, the hair's strand.
  double frame_memory(int width, int height) override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  // "Demos: %s": the chosen look written into its controls.
  void apply_demo(double time);

  // Panel availability, each following its stage's switch.
  void update_projection_enables();
  void update_weave_enables();
  void update_defocus_enables();
  void update_grain_enables();
  void update_mould_enables();
  void update_dirt_enables();
  void update_scratch_one_enables();
  void update_scratch_two_enables();
  void update_hair_enables();
  void update_film_enables();

  const float* weave_table;
  GrainTables* tables;
  float wave[kScratchWaveSize];
  ScratchSet sets[2];
  MouldStage mould_stage;
  HairStage hair_stage;
  bool new_strand_due = true;
  float last_width = -1;
  int film_type = 1;
  // The grain's three-generator state (shared by its deviates and the
  // frame's re-seeding draw) and the stages' stream.
  TripleLcgRandom lcg3;
  GaussRandom gauss{&lcg3};
  MinimalStandardRandom rng;
  std::unique_ptr<RgbaImage> work;
};
