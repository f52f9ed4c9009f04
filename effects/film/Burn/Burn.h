// Burn: a film frame burning through in the projector gate. The frame is
// graded as a film stock; two frames before "Burn Starts" the picture
// freezes, then a hole grows from the middle, the picture around it
// bubbles and drifts away diagonally, the hole turns black (or white) and
// after "Burn Duratio" frames the whole frame is black (or white).
//
// Every burning frame is made from the one before it. A burning frame that
// does not follow the last frame this node rendered (a farm's first frame,
// a scrub, a changed control) first renders the frames from "Burn Starts"
// - 2 up to it, each from its own input frame and controls, so every frame
// of a burn is the one an in-order render gives.
#pragma once

#include <cstdint>
#include <memory>

#include "effects/film/film_grade_group.h"
#include "framework/node.h"
#include "framework/random.h"

struct BurnInfo {
  ImageInput input[1];
  ImageOutput output;
  CheckboxControlQ7 burn;
  IntegerControlQ7 burn_starts;
  IntegerControlQ7 burn_duration;
  ListControlQ7 direction;  // Bottom Left, Bottom Right, Top Right, Top Left
  ListControlQ7 burn_to;    // To Black, To White
  FilmGradeControls grade;
};

// One burn blob: centre and radius in pixels.
struct BurnBlob {
  float cx = 0, cy = 0, radius = 0;
};

// Rows [first, last] of the burn layer: each pixel's red plus (1 - d) x
// 32767, d the distance to the centre over the radius (at most 1), into
// red, green and blue; alpha likewise with keep_alpha, else 0.
void draw_burn_blob_rows(RgbaImage* layer, const BurnBlob& blob, bool keep_alpha, int first, int last);

// dest = the middle half of source (a quarter to three quarters of each
// side) enlarged twice, bilinear, rounded; alpha too with keep_alpha, else
// 0. Images of one size, dest distinct from source.
void zoom_image(const RgbaImage* source, RgbaImage* dest, bool keep_alpha);

class Burn : public PluginQ7, public BurnInfo, public OverlayQ7 {
 public:
  void prepare_frame() override;
  void process_frame() override;

  // One frame at time t from `in` into `out` with the wrappers' values;
  // false when memory ran out for the kept frame, the burn layer or the
  // warp (`out` is then not the frame, and the burn cannot go on from it).
  bool render(double t, const RgbaImage* in, RgbaImage* out);
  // The wrappers at time t.
  void controls_at(double t);

  int film_type = 1;
  MinimalStandardRandom rng;
  std::unique_ptr<RgbaImage> kept, layer, zoomed, replay_input;
  std::unique_ptr<float[]> map_x, map_y;
  int64_t map_pixels = 0;
  // The last frame rendered, while the kept frame and layer follow from it.
  bool history = false;
  int64_t last_frame = 0;
};
