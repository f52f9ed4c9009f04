// Bleb: the source scaled and turned about a centre and pushed out or
// pulled in along up to seven arms, so that a round region grows lobes; a
// background shows through a matte or where the warp leaves the source.
#pragma once

#include "common/position_footprints.h"
#include "framework/node.h"

class Bleb;

constexpr int kBlebArms = 7;

// One arm's end (amplitude and direction) and its sharpness point.
class ArmOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;

  FloatControlQ7* amp = nullptr;
  AngleControlQ7* rot = nullptr;
  FloatControlQ7* sharp = nullptr;
  float centre_x = 0.5f, centre_y = 0.5f;  // fractions
  float rotate = 0;                        // degrees
  float arm_amp = 0, arm_rot = 0, arm_sharp = 4;
  int index = 1;
  float new_amp = 0, new_rot = 0, new_sharp = 4;
  // Overlay pixels: the amplitude point, then the sharpness point.
  float part_x[2] = {0, 0}, part_y[2] = {0, 0};
};

// The Scale point on a line to the right of the centre.
class ScaleOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;

  FloatControlQ7* scale = nullptr;
  float centre_x = 0.5f, centre_y = 0.5f;
  float new_scale = 1;
  float point_x = 0, point_y = 0;
};

struct BlebInfo {
  ImageInput input[3];  // source, background, matte
  ImageOutput output;
  CrosshairOverlayQ7 position_handle;
  AngleOverlayQ7 rotate_handle;
  ScaleOverlayQ7 scale_handle;
  ArmOverlayQ7 arm_handle[kBlebArms];
  FloatControlQ7 scale;
  AngleControlQ7 rotate;
  PositionControlQ7 position;
  CheckboxControlQ7 use_matte;
  CheckboxControlQ7 invert_matte;
  ListControlQ7 edge_dup;
  IntegerControlQ7 edge_crop;
  CheckboxControlQ7 clear_grid;
  FloatControlQ7 arm_amp[kBlebArms];
  AngleControlQ7 arm_rot[kBlebArms];
  FloatControlQ7 arm_sharp[kBlebArms];
};

class Bleb : public PluginQ7, public BlebInfo, public OverlayQ7 {
 public:
  enum { kReveal = 4 };

  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_matte_enables();
  void update_edge_enables();
  // Arm values from the controls (limited to their ranges), and the copies
  // the arm handles draw with.
  void fill_arm_table();
  // 1 + the arms' sum for the unit direction (u, v), the arms turned by
  // Rotate (turned) or not; never below 0.01.
  float arm_factor(float u, float v, bool turned) const;

  void map_rows(int first, int last);

  struct Arm {
    float amp, rot, sharp;
    float c, s;    // of the arm's own angle
    float ct, st;  // of the arm's angle + Rotate
  };
  Arm arms[kBlebArms] = {};
  int W = 0, H = 0;
  float S = 1, rho = 0, cx = 0.5f, cy = 0.5f;
  PositionPlanes planes;
};
