// TV: a failing analogue receiver. Thirteen faults chained over the input
// (fast forward, ghosts, contrast, colour, edges, vertical roll, horizontal
// hold and wrap, scan lines, the roll bar, gun misconvergence, snow and the
// collapsing white dot), each group with its switch and "Default" button,
// eight "Demos" presets, and an aerial whose position and angle, dragged
// over the viewer, set the reception faults.
#pragma once

#include <memory>
#include <vector>

#include "framework/node.h"
#include "framework/random.h"

struct TVInfo {
  ImageInput input[1];
  ImageOutput output;
  CircleOverlayQ7 dot_circle;
  AngleOverlayQ7 aerial_direction;
  CrosshairOverlayQ7 aerial_base;

  ListControlQ7 demos;
  CheckboxControlQ7 bw_tv;
  CheckboxControlQ7 colour_tv;
  ButtonControlQ7 tv_default;
  FloatControlQ7 contrast;
  FloatControlQ7 lift;
  FloatControlQ7 brightness;
  FloatControlQ7 colour;
  FloatControlQ7 red;
  FloatControlQ7 green;
  FloatControlQ7 blue;

  CheckboxControlQ7 snow;
  FloatControlQ7 snow_brightness;
  FloatControlQ7 snow_density;
  FloatControlQ7 snow_styling;
  FloatControlQ7 fuzzy_snow;
  ButtonControlQ7 snow_default;

  CheckboxControlQ7 ghosts;
  IntegerControlQ7 ghost_count;
  FloatControlQ7 ghost_offset;
  FloatControlQ7 ghost_bright;
  CheckboxControlQ7 negative_ghosts;
  ButtonControlQ7 ghosts_default;

  CheckboxControlQ7 edges;
  FloatControlQ7 edge_width;
  FloatControlQ7 edge_depth;
  ButtonControlQ7 edges_default;

  PositionControlQ7 aerial_position;
  AngleControlQ7 aerial_angle;

  CheckboxControlQ7 hold;
  FloatControlQ7 scale1;
  FloatControlQ7 scale2;
  FloatControlQ7 phase1;
  FloatControlQ7 phase2;
  IntegerControlQ7 roll1;
  IntegerControlQ7 roll2;
  IntegerControlQ7 shift;
  FloatControlQ7 wave;
  ButtonControlQ7 hold_default;

  CheckboxControlQ7 wrap;
  FloatControlQ7 coarse;
  IntegerControlQ7 fine;
  ButtonControlQ7 wrap_default;

  CheckboxControlQ7 vroll;
  IntegerControlQ7 vroll_speed;
  IntegerControlQ7 vroll_offset;
  ButtonControlQ7 vroll_default;

  CheckboxControlQ7 gun;
  FloatControlQ7 red_gun;
  FloatControlQ7 green_gun;
  FloatControlQ7 blue_gun;
  ButtonControlQ7 gun_default;

  CheckboxControlQ7 scan;
  IntegerControlQ7 scan_width;
  FloatControlQ7 scan_brightness;
  ButtonControlQ7 scan_default;

  CheckboxControlQ7 roll;
  FloatControlQ7 roll_speed;
  FloatControlQ7 roll_width;
  FloatControlQ7 roll_dim;
  FloatControlQ7 roll_offset;
  ButtonControlQ7 roll_default;

  CheckboxControlQ7 fast_forward;
  IntegerControlQ7 ff_speed;
  FloatControlQ7 ff_smear;
  CheckboxControlQ7 with_bars;
  ButtonControlQ7 ff_default;

  CheckboxControlQ7 white_dot;
  SizeControlQ7 dot_size;
  FloatControlQ7 blur_rate;
  ButtonControlQ7 white_dot_default;
};

// The switched groups of the panel.
enum TvGroupId {
  kTvSnow,
  kTvGhosts,
  kTvEdges,
  kTvHold,
  kTvWrap,
  kTvVRoll,
  kTvGun,
  kTvScan,
  kTvRoll,
  kTvWhiteDot,
  kTvFastForward,
  kTvGroupCount
};

// A group: its switch, its parameters (what "Default" resets) and its
// "Default" button (greyed with the parameters).
struct TvGroup {
  CheckboxControlQ7* box;
  std::vector<ControlQ7*> params;
  ControlQ7* reset;
};

class TV : public PluginQ7, public TVInfo, public OverlayQ7 {
 public:
  TV();
  void prepare_frame() override;
  void process_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  TvGroup group(TvGroupId g);
  // Greys the group's controls unless its switch is on at `time`.
  void update_group_enables(TvGroupId g, double time);
  // Colour, Red, Green and Blue only while "Colour TV" is on.
  void update_tv_enables();
  // The TV group's "Default": Contrast, Lift and Brightness, and with
  // "Colour TV" on the colour controls too.
  void reset_tv_group(NodeQ7* node);
  void load_demo();
  // The reception faults that follow the aerial's position and angle.
  void apply_aerial();

  const float* noise;
  // Snow and fast forward draw from this stream, carrying on from the
  // noise table's fill, one value each per rendered frame.
  MinimalStandardRandom rng;
  int seed = -1;
  float sine[1024];
  std::unique_ptr<RgbaImage> work_a, work_b;

 private:
  void draw_aerial_rod(float distance, float half_length);
};
