// FastF: a video tape played in fast forward: every row torn sideways by its
// own random amount, with ragged bars of noise and black sweeping the frame.
// One draw of the effect's own stream per rendered frame, so a frame
// rendered twice tears differently.
#pragma once

#include "framework/node.h"
#include "framework/random.h"

struct FastFInfo {
  ImageInput input[1];
  ImageOutput output;
  CheckboxControlQ7 monochrome;
  CheckboxControlQ7 add_bars;
  IntegerControlQ7 ff_speed;
  FloatControlQ7 ff_smear;
};

class FastF : public PluginQ7, public FastFInfo, public OverlayQ7 {
 public:
  FastF();
  void process_frame() override;

  const float* noise;
  // Carries on from the noise table's fill.
  MinimalStandardRandom rng;
  int seed = -1;
};
