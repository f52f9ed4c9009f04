// Emitter handle: a wedge from a source towards a target whose two end
// points the user drags to set the spread angle.
#pragma once

#include "framework/overlay.h"

class FloatControlQ7;

class EmitterOverlay : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;
  void bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* spread_wrapper);

  float spread = 0;                 // degrees
  float source_x = 0, source_y = 0;  // fractions of the output size
  float target_x = 0, target_y = 0;
  float end_x[2] = {0, 0}, end_y[2] = {0, 0};  // wedge ends as drawn, pixels
  FloatControlQ7* wrapper = nullptr;
  CNumeric* control = nullptr;
};

// Draws the two wedge lines from the source (pixels) at -/+ the half angle
// around the source-to-target direction, each as long as that distance, and
// stores their ends in slots slot_a and slot_b (0 or 1) of the handle.
void draw_spread_wedge(OverlayQ7* overlay, EmitterOverlay* handle, float source_x, float source_y, float target_x,
                       float target_y, float half_angle_degrees, int slot_a, int slot_b, bool dashed);
