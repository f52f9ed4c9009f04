// Strobe: cuts between a front clip and a back clip by a per-frame table,
// regular runs of each (Intercut) or a stepped, held and flickering re-timing
// of both (Repeat+Flicker); each frame may be graded and negated.
#pragma once

#include <vector>

#include "framework/node.h"

struct StrobeInfo {
  ImageInput input[2];  // front, back
  ImageOutput output;
  ListControlQ7 mode;
  IntegerControlQ7 front_phase;
  IntegerControlQ7 back_phase;
  TextControlQ7 status;
  IntegerControlQ7 skip;
  IntegerControlQ7 repeat;
  IntegerControlQ7 flicker;
  FloatControlQ7 front_gain;
  FloatControlQ7 front_red;
  FloatControlQ7 front_green;
  FloatControlQ7 front_blue;
  ButtonControlQ7 reset_front_button;
  CheckboxControlQ7 neg_front;
  FloatControlQ7 back_gain;
  FloatControlQ7 back_red;
  FloatControlQ7 back_green;
  FloatControlQ7 back_blue;
  ButtonControlQ7 reset_back_button;
  CheckboxControlQ7 neg_back;
};

// One output frame of the table: the clip (0 front, 1 back) and the frame
// of each clip it names.
struct StrobeEntry {
  int clip = 0, front = 0, back = 0;
};

class Strobe : public PluginQ7, public StrobeInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  void prepare_frame() override;

  void update_mode_enables(double t);
  void rebuild_intercut();
  void rebuild_repeat_flicker();
  void reset_front(double t);
  void reset_back(double t);
  void build_intercut();
  void build_repeat_flicker();
  void render_frame();
  void grade_rows(int first, int last);

  // The entry of output frame i: the construction entry (front frame 0)
  // outside what the last build wrote.
  StrobeEntry entry(long i) const;

  std::vector<StrobeEntry> table;
  bool built = false;

 private:
  float gain_[3] = {1, 1, 1};
  bool negate_ = false;
};
