// DFlicker: removes brightness flicker frame by frame. It measures the mean
// HSV value (and saturation) of input A inside a region and shifts every
// pixel's value (and saturation) by the difference between that mean and a
// target, so the region keeps one mean on every frame. A button takes the
// next frame's measurement as the target; an optional matte (input B's
// red) limits the measurement and the correction.
#pragma once

#include <atomic>

#include "framework/node.h"

// The region's box. Its height control is a fraction of the frame width,
// like the region it shows; with `square` the box is Width by Width and only
// its width can be dragged.
class DFlickerRegionOverlayQ7 : public RectangleOverlayQ7 {
 public:
  void apply(int action, float x, float y) override;
  // Sets the box from the controls' values for a w x h viewer.
  void place(double cx, double cy, double width_fraction, double height_fraction, bool square_region, int w, int h);

  bool square_region = false;
  float height_per_width = 1;  // frame height / frame width
};

struct DFlickerInfo {
  ImageInput input[2];  // picture, matte
  ImageOutput output;
  CrosshairOverlayQ7 centre_handle;
  DFlickerRegionOverlayQ7 region_handle;
  ButtonControlQ7 current_value;
  FloatControlQ7 luminance;
  CheckboxControlQ7 use_saturation;
  FloatControlQ7 saturation;
  CheckboxControlQ7 eval_matte, match_scales;
  PositionControlQ7 centre;
  SizeControlQ7 region_width, region_height;
  FloatControlQ7 trim_low, trim_high;
  CheckboxControlQ7 use_matte, invert;
};

class DFlicker : public PluginQ7, public DFlickerInfo, public OverlayQ7 {
 public:
  void prepare_frame() override;
  void process_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  // The button: the next frame rendered serves it.
  void request_sample() { sample_requested = 1; }
  void update_invert_enables();
  void update_saturation_enables();
  void update_height_enables();

  // The region of a W x H frame: columns x0..x1 - 1, rows y0..y1 - 1.
  struct Region {
    int x0, x1, y0, y1;
  };
  static Region region(int W, int H, double cx, double cy, double width, double height, bool square);

  std::atomic<int> sample_requested{0};
  // The last measurement (0..32767 scale) and the number of pixels in it.
  float mean_value = 0, mean_saturation = 0;
  long long counted = 0;

 private:
  void measure_region();
  void correct_rows(int first, int last);
  Region region_ = {};
  float target_value_ = 0, target_saturation_ = 0;
};
