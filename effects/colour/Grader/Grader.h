// Grader: a graduated filter. Along a straight ramp from a full-strength
// line (Start) to a zero-strength line (End), down the rows or along the
// columns, it darkens the picture or pulls it towards a colour; the picture
// can first be tinted by its own luminance. Start and End are percentages
// of the frame height counted from row 0, the picture's bottom (of the
// width from the left edge along the columns).
#pragma once

#include "framework/node.h"
#include "framework/overlay_line_pair.h"

// Start (parts 1, 2) and End (parts 3, 4), each with a handle at both ends.
using GraderOverlayQ7 = LinePairOverlayQ7;

struct GraderInfo {
  ImageInput input[1];
  ImageOutput output;
  GraderOverlayQ7 lines_handle;
  FloatControlQ7 start, end;
  ListControlQ7 direction;  // 1 along the rows, 2 along the columns
  FloatControlQ7 density;
  CheckboxControlQ7 linear_grade, colour_grade;
  ColourControlQ7 grade_colour;
  CheckboxControlQ7 pre_tint;
  ColourControlQ7 tint_colour;
};

class Grader : public PluginQ7, public GraderInfo, public OverlayQ7 {
 public:
  void prepare_frame() override;
  void process_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override { lines_handle.mouse(action, x, y); }
  // The grade colour is available only with Colour Grade, the tint colour
  // only with Pre-Tint.
  void update_colour_enables();
  void update_tint_enables();

  // The ramp's weight (0..1) at position p between the Start position s
  // and the End position t.
  static float ramp_weight(float p, float s, float t, bool linear);

 private:
  void tint_rows(int first, int last);
  void grade_rows(int first, int last);
  // Per frame.
  int direction_ = 1;
  float start_ = 0, end_ = 0, density_ = 1;
  bool linear_ = false;
  int grade_[3] = {0, 0, 0}, grade_luma_ = 0, tint_[3] = {32767, 32767, 32767};
  RgbaImage* source_ = nullptr;
};
