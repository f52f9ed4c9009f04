// Feedback: the picture nested inside itself as a chain of ever smaller
// copies converging on a centre point, as video feedback gives.
#pragma once

#include <vector>

#include "framework/node.h"
#include "imagelib/image_pyramid.h"

// The velocity handle: a point on the last-column edge of the first copy;
// dragging it sets "Velocity". active_handle is 1 while it is grabbed.
class FeedbackOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;

  float cx = 0.5f, cy = 0.5f;  // anchor
  float v = 0.4f;              // velocity fraction
  float handle_x = -1, handle_y = -1;  // viewer pixels; -1 before it is drawn
  FloatControlQ7* wrapper = nullptr;
};

struct FeedbackInfo {
  ImageInput input[2];
  ImageOutput output;
  CrosshairOverlayQ7 centre_handle;
  FeedbackOverlayQ7 velocity_handle;
  PositionControlQ7 centre;
  FloatControlQ7 velocity;
  FloatControlQ7 opacity;
  CheckboxControlQ7 flip;
  CheckboxControlQ7 reverse;
  CheckboxControlQ7 use_matte;
  CheckboxControlQ7 invert_matte;
};

// One nested copy: its size and first column and row in the output.
struct FeedbackLevel {
  int width, height, left, top;
  bool mirrored;
};

class Feedback : public PluginQ7, public FeedbackInfo, public OverlayQ7 {
 public:
  void prepare_frame() override { update_matte_enables(); }
  void process_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_matte_enables();
  void draw_levels(int first_row, int last_row);

  // The nested copies of a W x H frame for anchor (cx, cy) and velocity
  // fraction v, outermost first; at most 99.
  static std::vector<FeedbackLevel> nest_levels(int W, int H, float cx, float cy, float v);

 private:
  std::vector<FeedbackLevel> levels_;
  PyramidSampler pyramid_;
  float opacity_ = 1;
};
