// Jitter: moves the whole picture, or each colour channel, by a whole-pixel
// random offset around a settable centre on every rendered frame.
#pragma once

#include "framework/node.h"

struct JitterInfo {
  ImageInput input[1];
  ImageOutput output;
  CrosshairOverlayQ7 red_centre_handle;
  CrosshairOverlayQ7 green_centre_handle;
  CrosshairOverlayQ7 blue_centre_handle;
  CrosshairOverlayQ7 global_centre_handle;
  // Colour holders of the frame outlines only.
  RectangleOverlayQ7 red_outline;
  RectangleOverlayQ7 blue_outline;
  RectangleOverlayQ7 green_outline;
  RectangleOverlayQ7 global_outline;
  CheckboxControlQ7 split_rgb;
  CheckboxControlQ7 use_global;
  IntegerControlQ7 seed;
  FloatControlQ7 rand_all_x;
  FloatControlQ7 rand_all_y;
  PositionControlQ7 cent_all;
  FloatControlQ7 rand_r_x;
  FloatControlQ7 rand_r_y;
  FloatControlQ7 rand_g_x;
  FloatControlQ7 rand_g_y;
  FloatControlQ7 rand_b_x;
  FloatControlQ7 rand_b_y;
  PositionControlQ7 cent_r;
  PositionControlQ7 cent_g;
  PositionControlQ7 cent_b;
  SizeControlQ7 necessary_bu;  // never read
};

class Jitter : public PluginQ7, public JitterInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_split_enables();
  void update_global_enables();
  void jitter_rows(int first, int last);

  // Offsets of R, G, B in pixels: output (x, y) reads (x + ox, y + oy).
  int offset_x[3] = {0, 0, 0};
  int offset_y[3] = {0, 0, 0};

 private:
  void set_global_disabled(bool d);
};
