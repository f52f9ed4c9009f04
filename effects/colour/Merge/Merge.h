// Merge: trails behind moving picture content. Every frame is combined with
// the effect's own previous output (optionally blurred) in one of six ways;
// the trail lives between frame calls, so frames must come in order.
#pragma once

#include "framework/node.h"

struct MergeInfo {
  ImageInput input[1];
  ImageOutput output;
  CheckboxControlQ7 trail_box;
  CheckboxControlQ7 merge_box;
  CheckboxControlQ7 add_box;
  CheckboxControlQ7 average_box;
  CheckboxControlQ7 mix_over_box;
  CheckboxControlQ7 mix_under_box;
  FloatControlQ7 blurring;
  FloatControlQ7 trail;
  CheckboxControlQ7 rgb_split;
  FloatControlQ7 red_trail;
  FloatControlQ7 green_trail;
  FloatControlQ7 blue_trail;
  ButtonControlQ7 restart;
};

enum MergeMode { kMergeMerge = 1, kMergeAdd = 2, kMergeTrail = 3, kMergeAverage = 4, kMergeMixOver = 5, kMergeMixUnder = 6 };

class Merge : public PluginQ7, public MergeInfo, public OverlayQ7 {
 public:
  ~Merge() override;
  void process_frame() override;
  void prepare_frame() override;

  void update_trail_enables();
  void update_split_enables();
  void request_restart() { restart_flag = true; }
  void merge_rows(int first, int last);

  RgbaImage* previous = nullptr;
  RgbaImage* working = nullptr;
  bool restart_flag = true;
  // No box has been on yet: the trail.
  int mode = kMergeTrail;

 private:
  int width_ = 0, height_ = 0, scale_ = 0;
  float T_ = 0, red_ = 0, green_ = 0, blue_ = 0;
  bool split_ = false;
};
