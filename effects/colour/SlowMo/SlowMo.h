// SlowMo: retimes a clip with motion-compensated in-between frames. Each
// output frame maps to a source position n + t (a fixed slow-down or an
// animated position); frame n is carried the fraction t along the motion
// from n to n + 1.
#pragma once

#include "framework/node.h"
#include "motion/motion_estimator.h"

struct SlowMoInfo {
  ImageInput input[3];  // motion, bright region, frames retimed
  ImageOutput output;
  CrosshairOverlayQ7 centre_handle;
  RectangleOverlayQ7 region_handle;
  CheckboxControlQ7 process;
  FloatControlQ7 l_thresh;
  ListControlQ7 type;
  FloatControlQ7 vari_speed;
  IntegerControlQ7 times_longer;
  CheckboxControlQ7 display_motion;
  CheckboxControlQ7 auto_bound;
  FloatControlQ7 ab_thresh;
  SizeControlQ7 x_scale;
  SizeControlQ7 y_scale;
  PositionControlQ7 centre;
};

class SlowMo : public PluginQ7, public SlowMoInfo, public OverlayQ7 {
 public:
  SlowMo();
  ~SlowMo() override;
  void process_frame() override;
  void prepare_frame() override;
  // The motion buffers and the host image other frames are fetched into (8
  // bytes a pixel).
  double frame_memory(int width, int height) override {
    return motion_buffer_bytes(width, height, workspace.image_count) + (double)width * height * 8;
  }
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_type_enables(double t);
  void update_bound_enables(double t);
  void update_process_enables(double t);

  // Source frame and fraction of output time T (Fixed or VariSpeed).
  void source_position(double T, int* n, double* t);

  MotionWorkspace workspace;
  MotionField* field = nullptr;

 private:
  // The bright box of frames f, f + 1 of input B into the region controls
  // (set at time `when`); returns the values set.
  void region_from_bright_box(int f, double when, double* cx, double* cy, double* xs, double* ys);

  int last_source_ = 0;
  bool process_last_ = false, display_last_ = false, bound_last_ = false;
};
