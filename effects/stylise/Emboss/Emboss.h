// Emboss: a 3 x 3 relief kernel lit from one direction, shown on mid-grey or
// added to the picture, in colour or in grey.
//
// Direction c of the kernel lies at c x 45 degrees, counter-clockwise on
// screen from the right-hand neighbour, as the angle handle turns. Rows
// count upward from the bottom of the picture, so direction c is the
// neighbour (x + dx, y + dy):
//   0 (x+1, y)   right          4 (x-1, y)   left
//   1 (x+1, y+1) upper right    5 (x-1, y-1) lower left
//   2 (x, y+1)   above          6 (x, y-1)   below
//   3 (x-1, y+1) upper left     7 (x+1, y-1) lower right
#pragma once

#include "framework/node.h"

struct EmbossInfo {
  ImageInput input[1];
  ImageOutput output;
  AngleOverlayQ7 angle_handle;
  AngleControlQ7 angle;
  FloatControlQ7 depth;
  ListControlQ7 style;
};

class Emboss : public PluginQ7, public EmbossInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  // The eight weights for an angle in degrees, a strength (1 at Depth 10 on
  // a frame 720 wide) and the input's pixel-aspect factors.
  static void kernel_for(double angle, double strength, double aspect_x, double aspect_y, int k[8]);

  void emboss_rows(int first, int last);

 private:
  int k_[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};
