// What Lighten and Darken share: pixels on one side of a brightness cut-off
// take the per-channel maximum (Lighten) or minimum (Darken) of a window
// around them, so highlights or shadows spread; the others, and black
// pixels, pass unchanged.
#pragma once

#include <vector>

#include "framework/node.h"

enum class SpreadKind { Lighten, Darken };

struct SpreadPlan {
  SpreadKind kind = SpreadKind::Lighten;
  // The window of pixel (x, y): rows y - offset .. y - offset + rows - 1
  // and columns x - offset .. x - offset + columns - 1, cut at the frame.
  int rows = 1, columns = 1, offset = 1;
  int threshold = 0;        // luma at or above it (Lighten), at or below it (Darken)
  bool with_alpha = false;  // alpha spreads too; otherwise it is the input's
};

// Output rows first..last from the input (same size), each changed pixel
// scanning its whole window.
void spread_rows_scan(const SpreadPlan& p, const RgbaImage& in, RgbaImage& out, int first, int last);
// The same pixels from the extremum over the window's rows, then over its
// columns. False, with nothing written, when its row buffers cannot be had.
bool spread_rows_separable(const SpreadPlan& p, const RgbaImage& in, RgbaImage& out, int first, int last);

// The window and cut-off of a frame: Size (for a frame 720 wide), CutOff in
// percent, the input and the pixel-aspect factors that shape the window.
SpreadPlan spread_plan(SpreadKind kind, int size, double cutoff, const RgbaImage& in, double aspect_x,
                       double aspect_y, bool with_alpha);
// Renders the frame: every row, then input A's alpha unless it spreads.
void spread_frame(const SpreadPlan& p, const RgbaImage& in, RgbaImage& out);

// The parameter block both effects share.
struct SpreadInfo {
  ImageInput input[1];
  ImageOutput output;
  IntegerControlQ7 size;
  FloatControlQ7 cutoff;
};

// The control table; the cut-off's default and the label differ.
std::vector<ControlSpec> spread_controls(double cutoff_default, const char* label_text);
