// Dripping: the upper part of the picture runs down the frame like wet
// paint. Each column of the running zone is the mean of the source column
// from the top edge down to that row; the zone ends in a smooth, seeded
// line of drips, and above a second line the second input fades in.
//
// Depth u counts rows down from the top edge (internal row H - 1 - u).
#pragma once

#include <cstdint>

#include "framework/node.h"
#include "framework/overlay_line_pair.h"

// Two horizontal lines (Drip Start, Fade Start) with a handle at each end.
using DrippingOverlayQ7 = LinePairOverlayQ7;

struct DrippingInfo {
  ImageInput input[2];  // source, top picture
  ImageOutput output;
  DrippingOverlayQ7 lines_handle;
  IntegerControlQ7 number_of_drips;
  FloatControlQ7 maximum_length;
  IntegerControlQ7 random_seed;
  FloatControlQ7 drip_start;
  FloatControlQ7 fade_start;
  FloatControlQ7 fade_area;
};

// One drip knot: position and the drip's depth on either side.
struct DripKnot {
  int x;
  int left_depth;
  int right_depth;
  int length;
};

class Dripping : public PluginQ7, public DrippingInfo, public OverlayQ7 {
 public:
  Dripping() = default;
  ~Dripping() override;
  Dripping(const Dripping&) = delete;
  Dripping& operator=(const Dripping&) = delete;

  void process_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  // p0 (1 - t)^3 + 3 p1 t (1 - t)^2 + 3 p2 t^2 (1 - t) + p3 t^3
  static float cubic_bezier(float p0, float p1, float p2, float p3, float t);

  void render();
  // Knots and the border line; 0 after an allocation failure.
  int build_drip_border();
  void drip_run_columns(int first, int last);
  void drip_compose_rows(int first, int last);

  // Kept from frame to frame.
  DripKnot* knots = nullptr;
  int knot_count = 0;
  float* border = nullptr;  // drip depth of each column
  int border_width = 0;

 private:
  // Per frame.
  int width_ = 0, height_ = 0, drips_ = 2;
  long long length_range_ = 1;
  double scale_ = 1;
  int fade_length_ = 0, fade_depth_ = 0, drip_depth_ = 0;
  RgbaImage* run_ = nullptr;
};
