// RemGrain2: grain removed by an edge-preserving blur, per colour channel,
// over the whole frame or inside a rectangle set with two crosshairs. Each
// processed channel is blurred and mixed back with the unblurred picture in
// proportion to a softened edge map, so edges stay sharp while flat areas
// lose their grain. "Mix" keeps the chosen channels as colours;
// "Exclusive" shows one channel, processed, as a grey picture.
#pragma once

#include "framework/node.h"

struct RemGrain2Info {
  ImageInput input[1];
  ImageOutput output;
  CrosshairOverlayQ7 corner1;
  CrosshairOverlayQ7 corner2;
  ListControlQ7 mode;  // Mix, Exclusive
  CheckboxControlQ7 mix_r;
  CheckboxControlQ7 mix_g;
  CheckboxControlQ7 mix_b;
  CheckboxControlQ7 exclusive_r;
  CheckboxControlQ7 exclusive_g;
  CheckboxControlQ7 exclusive_b;
  FloatControlQ7 red_blur;
  FloatControlQ7 green_blur;
  FloatControlQ7 blue_blur;
  FloatControlQ7 red_sharp;
  FloatControlQ7 green_sharp;
  FloatControlQ7 blue_sharp;
  CheckboxControlQ7 roi_box;
  PositionControlQ7 pos1;
  PositionControlQ7 pos2;
};

// The processed rectangle: columns [x0, x1) and rows [y0, y1), at least
// one of each, inside the frame.
struct GrainRegion {
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};
// From the two corners (fractions of the frame), or the whole frame.
GrainRegion grain_region(bool roi, double x_a, double y_a, double x_b, double y_b, int width, int height);

class RemGrain2 : public PluginQ7, public RemGrain2Info, public OverlayQ7 {
 public:
  void prepare_frame() override;
  void process_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  // The check boxes of the other mode unavailable; the blur and sharpness
  // of channels the current mode leaves out hidden.
  void update_channel_enables();
};
