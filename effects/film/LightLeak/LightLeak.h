// LightLeak: light leaking into the camera fogs the film in a cluster of
// soft spots, each nested rings running from red at the outside through
// yellow to white at the core. The leak is added partly as fog and partly
// in proportion to the picture's brightness ("Thickness"), or taken away
// ("Negative"). "Light Patter" fixes the layout; "Add Randomne" moves and
// sizes the spots from frame to frame.
#pragma once

#include "framework/node.h"

constexpr int kLeakPatternSize = 262144;

struct LightLeakInfo {
  ImageInput input[1];
  ImageOutput output;
  CrosshairOverlayQ7 core_handle;
  FloatControlQ7 red_spread;
  FloatControlQ7 yellow_spread;
  FloatControlQ7 white_spread;
  FloatControlQ7 fog;
  CheckboxControlQ7 negative;
  FloatControlQ7 red_soft;
  FloatControlQ7 yellow_soft;
  FloatControlQ7 white_soft;
  FloatControlQ7 thickness;
  IntegerControlQ7 light_pattern;
  FloatControlQ7 pattern_size;
  FloatControlQ7 size_variation;
  FloatControlQ7 grouping;
  IntegerControlQ7 light_spots;
  PositionControlQ7 core;
  CheckboxControlQ7 add_randomness;
  FloatControlQ7 size_wobble;
  FloatControlQ7 spot_wobble;
};

class LightLeak : public PluginQ7, public LightLeakInfo, public OverlayQ7 {
 public:
  LightLeak();
  ~LightLeak() override;
  void prepare_frame() override;
  void process_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  // "Size Wobble" and "Spot Wobble" only while "Add Randomne" is on.
  void update_randomness_enables();

  // The pattern table, drawn from the pattern number (kept while the
  // number holds: a table depends on it alone).
  float* pattern;
  int pattern_seed = 0;
  bool pattern_made = false;
};
