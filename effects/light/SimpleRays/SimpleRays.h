// SimpleRays: shafts of light streaming out of the bright parts of input
// A, cast from a sun point to every border pixel (Radial), at right angles
// to a light segment (Parallel) or from a light segment to an end segment
// (Divergent); each ray gathers A's brightness as it goes, and the rays are
// added over the background, input B. Input C may colour them, input D
// (an atmosphere matte) may mask them.
#pragma once

#include <vector>

#include "framework/node.h"
#include "effects/light/rays/ray_walk.h"

class SimpleRays;

// The parallel set: 1 and 2 the light points, 3 their midpoint (moves the
// pair), 4 and 5 the bright and dim distances across the segment.
class ParallelOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;

  float handle_x[5] = {}, handle_y[5] = {};
  float l1x = 0, l1y = 0, l2x = 0, l2y = 0;  // fractions
  float dim_half = 0, bright_half = 0;       // fractions of the width
  PositionControlQ7* light1 = nullptr;
  PositionControlQ7* light2 = nullptr;
  FloatControlQ7* dim = nullptr;
  FloatControlQ7* bright = nullptr;
};

// The divergent set: 1 and 2 the light points, 3 their midpoint, 4 and 5
// the bright fraction along each side, 6 and 7 the end points, 8 their
// midpoint.
class DivergentOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;

  float l1x = 0, l1y = 0, l2x = 0, l2y = 0, e1x = 0, e1y = 0, e2x = 0, e2y = 0;  // fractions
  float fraction = 0;
  float handle_x[8] = {}, handle_y[8] = {};
  // False while a drag of 4 or 5 has no side to measure along (a light
  // point on its end point): nothing is written then.
  bool edit_valid = true;
  PositionControlQ7* light1 = nullptr;
  PositionControlQ7* light2 = nullptr;
  FloatControlQ7* bright_frac = nullptr;
  PositionControlQ7* end1 = nullptr;
  PositionControlQ7* end2 = nullptr;
};

struct SimpleRaysInfo {
  ImageInput input[4];  // light source, background, colour source, atmosphere
  ImageOutput output;
  CrosshairOverlayQ7 sun_handle;
  CircleOverlayQ7 bright_circle, dim_circle;
  ParallelOverlayQ7 parallel_set;
  DivergentOverlayQ7 divergent_set;
  CheckboxControlQ7 radial, parallel, divergent;
  PositionControlQ7 sun;
  FloatControlQ7 bright_frac;
  SizeControlQ7 bright_dist, dim_dist;
  PositionControlQ7 light1, end1, light2, end2;
  ListControlQ7 beam_type;
  FloatControlQ7 blur, brightness, density;
  CheckboxControlQ7 use_atm, invert_atm;
  ListControlQ7 colour_type;
  ColourControlQ7 box_colour;
};

class SimpleRays : public PluginQ7, public SimpleRaysInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  // A frame it cannot render shows input B, which it lays itself over.
  int passed_input() const override { return 1; }
  void prepare_frame() override;
  // The rays' sums (16 bytes a pixel) and image (8), and the blur's copy
  // of it (8).
  double frame_memory(int width, int height) override {
    return (double)width * height * (16 + 8 + (blur.value > 0 ? 8 : 0));
  }
  void draw() override;
  void mouse(int action, float x, float y) override;

  // 3 with Divergent on, else 2 with Parallel on, else 1 with Radial on,
  // else 0.
  int ray_mode() const;
  void update_ray_mode_enables();
  void update_box_colour_enables();
  void update_atmosphere_enables();

 private:
  void cast_rays();
  std::vector<RaySpec> ray_list() const;
  void composite_rows(int first, int last);
  float fade_distance(float x, float y) const;

  // Per frame.
  int W_ = 0, H_ = 0, mode_ = 1, beam_ = 3, colour_ = 1;
  float c_ = 1, gain_ = 0, q_ = 0, rb_ = 0, rd_ = 0, f_ = 0, decay_ = 0;
  float sx_ = 0, sy_ = 0, l1x_ = 0, l1y_ = 0, l2x_ = 0, l2y_ = 0, e1x_ = 0, e1y_ = 0, e2x_ = 0, e2y_ = 0;
  float box_[3] = {32767, 32767, 32767};
  RaySums* sums_ = nullptr;
  RgbaImage* rays_ = nullptr;
};
