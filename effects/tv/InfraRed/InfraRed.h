// InfraRed: the look of infrared film. Each pixel reads one channel of the
// picture, the one that is locally strongest (decided on a softened copy),
// and passes that value through three editable curves, one per output
// channel; "BW" turns the result grey. Four demo presets, buttons that
// invert or flip a curve, and the curves' points dragged on screen.
#pragma once

#include <cstdint>

#include "framework/node.h"
#include "effects/tv/six_point_curve.h"

constexpr int kInfraRedTableSize = 4096;

struct InfraRedInfo {
  ImageInput input[2];
  ImageOutput output;
  CrosshairOverlayQ7 handles[18];  // Red1..Red6, Green1..Green6, Blue1..Blue6

  ListControlQ7 demos;
  CheckboxControlQ7 soften;
  FloatControlQ7 softening;
  FloatControlQ7 blend;  // greyed; no part of the picture
  CheckboxControlQ7 bw;
  PositionControlQ7 points[18];
  ButtonControlQ7 invert_red, invert_green, invert_blue;
  ButtonControlQ7 flip_red, flip_green, flip_blue;
};

// The channel a pixel of the softened picture chooses: 0 red, 1 green, 2
// blue; red wherever the greatest value is shared.
inline int infrared_channel(int r, int g, int b) {
  if (g > r && g > b) return 1;
  if (b > g && b > r) return 2;
  return 0;
}

class InfraRed : public PluginQ7, public InfraRedInfo, public OverlayQ7 {
 public:
  InfraRed();
  void prepare_frame() override;
  void process_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  // The curve of channel c (0 red, 1 green, 2 blue).
  SixPointCurve curve(int c);
  // "Softening" only while "Soften" is on.
  void update_soften_enables();
  void load_demo(double time);

  int frame_width = 0, frame_height = 0;
  uint16_t tables[3][kInfraRedTableSize];
};
