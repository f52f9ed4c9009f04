// MoBlur: motion blur along the motion estimated from the previous frame to
// the current one; each pixel of the previous frame is deposited as a streak
// of samples along its vector, then normalised and gap-filled.
#pragma once

#include "framework/node.h"
#include "motion/motion_estimator.h"

struct MoBlurInfo {
  ImageInput input[2];  // the clip, the clip whose bright pixels give the region
  ImageOutput output;
  CrosshairOverlayQ7 centre_handle;
  RectangleOverlayQ7 region_handle;
  CheckboxControlQ7 apply_motion;
  IntegerControlQ7 max_steps;
  FloatControlQ7 l_thresh;
  FloatControlQ7 l_scale;
  FloatControlQ7 pre_blur;
  FloatControlQ7 start_weight;
  FloatControlQ7 end_weight;
  CheckboxControlQ7 display_motion;
  CheckboxControlQ7 auto_bound;
  FloatControlQ7 ab_thresh;
  CheckboxControlQ7 auto_key;
  PositionControlQ7 centre;
  CheckboxControlQ7 match_scales;
  SizeControlQ7 x_scale;
  SizeControlQ7 y_scale;
};

class MoBlur : public PluginQ7, public MoBlurInfo, public OverlayQ7 {
 public:
  MoBlur();
  ~MoBlur() override;
  void process_frame() override;
  void prepare_frame() override;
  // The motion buffers and the host image the frame before is fetched into
  // (8 bytes a pixel).
  double frame_memory(int width, int height) override {
    return motion_buffer_bytes(width, height, workspace.image_count) + (double)width * height * 8;
  }
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_scale_enables();
  void update_bound_enables(double t);
  // Streaks of prev along field into the accumulators, then the fill.
  void render_motion_blur(RgbaImage* out, const RgbaImage* prev, const RgbaImage* cur, const MotionField* field,
                          int step_cap, float start, float end, float length_scale);

  MotionWorkspace workspace;
  MotionField* field = nullptr;

 private:
  // The bright box of frames f and f + 1 of input B into the region controls.
  void region_from_bright_box(int f, double length, bool also_keyed, double key_time);

  bool have_frame_ = false;
  int last_frame_ = 0;
  double last_length_ = 1;
  bool motion_last_ = false, display_last_ = false;
};
