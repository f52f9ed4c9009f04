// TimeSlice: a slit-scan. Each band of rows (a slice) shows another frame
// of the input, chosen by its index and a repeating window of frames;
// neighbouring slices cross-fade with a shaped weight.
#pragma once

#include <string>
#include <vector>

#include "framework/node.h"

struct TimeSliceInfo {
  ImageInput input[1];
  ImageOutput output;
  IntegerControlQ7 frame_window;
  IntegerControlQ7 window_offset;
  IntegerControlQ7 slice_lines;
  FloatControlQ7 blend_sharp;
  ListControlQ7 direction;
  ListControlQ7 mode;
  TextControlQ7 status;
  CheckboxControlQ7 hold_start;
  IntegerControlQ7 multiple_offset;
  IntegerControlQ7 linear_offset;
  IntegerControlQ7 sticky_slice;
};

// 0 below 0, 1 above 1, else the two halves of (2x)^power.
long double slice_blend_curve(long double x, long double power);

struct SlicePlan {
  int width = 0, height = 0;
  int t = 0, n = 1, s = 0;
  int L = 1;
  int F = 24, O = -24;
  float power = 100;
  bool up = true, cycle = true, hold_start = false;
  int M = 1, Lo = 0, sticky = 999;
  // Per row: the first frame, its weight and the second frame.
  std::vector<int> a, b;
  std::vector<float> w;
  int first = 0, last = 0;
};

class TimeSlice : public PluginQ7, public TimeSliceInfo, public OverlayQ7 {
 public:
  void process_frame() override;

  // False when the frame was passed through.
  bool run_slices();
  void plan_slices(SlicePlan& plan) const;
  // Blends the slices into the output; the warning of a frame that cannot
  // be blended (no buffer, or a frame that could not be fetched: each
  // counted in `failures`), else "".
  std::string render_slices(const SlicePlan& plan);

  int failures = 0;
};
