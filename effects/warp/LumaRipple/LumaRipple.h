// LumaRipple: concentric brightness ripples about a centre, travelling with
// the frame time; no pixel moves, each channel's level is modulated.
#pragma once

#include "framework/node.h"

struct LumaRippleInfo {
  ImageInput input[2];  // source, matte
  ImageOutput output;
  CrosshairOverlayQ7 centre_handle;
  FloatControlQ7 speed;
  FloatControlQ7 frequency;
  FloatControlQ7 intensity;
  CheckboxControlQ7 linear;
  PositionControlQ7 center;
  FloatControlQ7 blend;
  CheckboxControlQ7 use_matte;
  CheckboxControlQ7 invert_matte;
};

class LumaRipple : public PluginQ7, public LumaRippleInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_matte_enables();
  void luma_ripple_rows(int first, int last);

 private:
  // Per frame.
  float aspect_ = 1, freq_ = 0, q_ = 1, cx_ = 0, cy_ = 0, phase_ = 0;
};
