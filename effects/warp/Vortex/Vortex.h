// Vortex: the source turned about a centre by an angle that grows with the
// distance (swirl out) or falls off from the centre (swirl in), scaled,
// rotated and moved; a background shows through a matte or where the swirl
// leaves the source.
#pragma once

#include "common/position_footprints.h"
#include "framework/node.h"

struct VortexInfo {
  ImageInput input[3];  // source, background, matte
  ImageOutput output;
  CrosshairOverlayQ7 center_handle;
  CrosshairOverlayQ7 explicit_handle;
  ListControlQ7 translate;
  ListControlQ7 swirl_dir;
  FloatControlQ7 scale;
  FloatControlQ7 swirl;
  PositionControlQ7 center;
  FloatControlQ7 rotate;
  PositionControlQ7 explicit_pos;
  FloatControlQ7 in_swirl_max;
  IntegerControlQ7 edge_crop;
  ListControlQ7 fill_mode;
  ListControlQ7 transform_ord;
  CheckboxControlQ7 use_matte;
  CheckboxControlQ7 invert_matte;
};

class Vortex : public PluginQ7, public VortexInfo, public OverlayQ7 {
 public:
  enum { kCentred = 1, kTravelling = 2, kExplicit = 3 };
  enum { kSwirlOut = 1, kSwirlIn = 2 };
  enum { kFillReveal = 4 };
  enum { kScaleThenSwirl = 1, kSwirlThenScale = 2 };

  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_swirl_dir_enables();
  void update_translate_enables();
  void update_fill_mode_enables();
  void update_matte_enables();

  void map_rows(int first, int last);

  // The turn of radius rho.
  float swirl_term(float rho) const;

  // Frame constants.
  int W = 0, H = 0;
  float e = 1;  // aspect_y / pixel_aspect
  float rot = 0, cx = 0, cy = 0, gx = 0, gy = 0;
  float scale_v = 1, swirl_v = 0, in_max = 2;
  int dir = kSwirlOut, order = kSwirlThenScale;
  PositionPlanes planes;
};
