// Two spread wedges, each bound to one angle control, with a handle at
// each arm end: handles 1 and 2 open the first wedge, 3 and 4 the second.
// The effect's overlay draws the wedges (draw_wedge) and hides one by
// moving its handles out of reach (hide_wedge).
#pragma once

#include "framework/controls.h"
#include "framework/overlay.h"

class SnowOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;
  void bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* first_angle, FloatControlQ7* second_angle);

  // Draws wedge w (0 or 1) dashed from its source towards its target with
  // half its angle on each side, in frame pixels, and stores the arm ends.
  void draw_wedge(int w);
  void hide_wedge(int w);

  struct Wedge {
    float angle = 0;  // opening, degrees
    float source_x = 0, source_y = 0, target_x = 0, target_y = 0;  // frame fractions
  } wedge[2];
  float handle_x[4] = {-10000, -10000, -10000, -10000};  // pixels
  float handle_y[4] = {-10000, -10000, -10000, -10000};
  FloatControlQ7* wrapper[2] = {nullptr, nullptr};

  // Twice the angle between (pointer - source) and (target - source), in
  // degrees: 0..360.
  static float opening_towards(float source_x, float source_y, float target_x, float target_y, float x, float y);
};

// Rain's two wedges are the same handle.
using RainOverlayQ7 = SnowOverlayQ7;
