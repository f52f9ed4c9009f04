// Rainbow: one to ten concentric bows over input A, each coloured across
// its width through the visible spectrum (a table made once with the
// colour science), every second one reversed and each further one dimmer;
// limited to an arc with soft ends, widened toward one side, masked by an
// atmosphere (input B's red), with the sky beyond the bows darkened.
#pragma once

#include <memory>

#include "framework/node.h"
#include "imagelib/colour_science.h"

// Handles: 1 the primary bow's width, 2 and 3 the start and end angles, 4
// and 5 the fade widths at the two ends.
class RainbowOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;

  float handle_x[5] = {}, handle_y[5] = {};
  // Copies of the guide values (pixels and degrees), refreshed by each draw.
  float cx = 0, cy = 0, r = 0, start = 0, end = 0, fade = 0;
  float value = 0;
  FloatControlQ7* prim_width = nullptr;
  FloatControlQ7* start_angle = nullptr;
  FloatControlQ7* end_angle = nullptr;
  FloatControlQ7* fade_angle = nullptr;
};

struct RainbowInfo {
  ImageInput input[2];  // picture, atmosphere
  ImageOutput output;
  CrosshairOverlayQ7 centre_handle;
  CircleOverlayQ7 radius_handle;
  RainbowOverlayQ7 bow_handles;
  IntegerControlQ7 bow_count;
  PositionControlQ7 centre;
  SizeControlQ7 radius, prim_width;
  FloatControlQ7 width_scale, gap_scale;
  ListControlQ7 fade;
  CheckboxControlQ7 atmosphere;
  FloatControlQ7 vignette, brightness, density;
  AngleControlQ7 start_angle, end_angle, fade_angle;
  FloatControlQ7 drop_off, widen;
};

class Rainbow : public PluginQ7, public RainbowInfo, public OverlayQ7, public CLRQ7 {
 public:
  Rainbow();
  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;
  void update_fade_enables();

  static constexpr int kTableSize = 16384;
  // R, G, B and the largest of them per entry, violet to red.
  std::unique_ptr<float[]> spectrum;

 private:
  void paint_rows(int first, int last);

  // Per frame.
  int W_ = 0, H_ = 0, bows_ = 1;
  float cx_ = 0, cy_ = 0, aspect_ = 1, widen_ = 0, vignette_ = 0, d_ = 0, b0_ = 0, p0_ = 0;
  float a0_ = 0, a1_ = 0, D_ = 0;
  bool arc_ = false, hermite_ = false, atmosphere_ = false;
  float inner_[10] = {}, outer_[10] = {};
};
