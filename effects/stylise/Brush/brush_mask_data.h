// Brush's built-in masks (tools/make_brush_masks.py writes the cells):
// width x height cells of 0..255, rows bottom first.
#pragma once

struct BrushMaskData {
  const char* name;
  int width, height;
  const unsigned char* cells;
};

// In the order the effect adds them: water, oil, splodge, chalk, pastel,
// pencil, stipple, cubes, splat, felt_tip.
constexpr int kBrushMaskCount = 10;
extern const BrushMaskData kBrushMaskData[kBrushMaskCount];
