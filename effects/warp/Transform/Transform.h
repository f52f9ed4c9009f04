// Transform: scale about the picture centre, turn, and move the picture
// with a 2-D affine map, resampled with a chosen reconstruction filter.
// Scaling and turning act in square-pixel space; the map can be read as
// input-to-output (inverted per frame) or straight as output-to-input.
#pragma once

#include "framework/node.h"
#include "imagelib/resample_filter.h"

// The picture's centre point; dragging it sets Translate (fractions of the
// frame, 0 with the picture centred).
class TranslateOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;
  void bind(OverlayQ7* overlay, int* grabbed, PositionControlQ7* translate);

  PositionControlQ7* wrapper = nullptr;
  float new_x = 0, new_y = 0;
  float point_x = 0, point_y = 0;  // overlay pixels
};

// The turned box of the picture's scale: point 1 a corner (both scales),
// 2 the right middle (ScaleX), 3 the middle of the lower edge (ScaleY).
// Points 1 and 3 take part only while the scales are not matched.
class ScaleOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;
  void bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* scale_x, FloatControlQ7* scale_y);

  FloatControlQ7* wrapper_x = nullptr;
  FloatControlQ7* wrapper_y = nullptr;
  float new_scale_x = 1, new_scale_y = 1;
  float centre_x = 0, centre_y = 0;  // overlay pixels
  float rotate = 0;                  // degrees
  int match_scales = 1;
  float point_x[3] = {0, 0, 0}, point_y[3] = {0, 0, 0};
};

struct TransformInfo {
  ImageInput input[1];
  ImageOutput output;
  TranslateOverlayQ7 translate_handle;
  AngleOverlayQ7 rotate_handle;
  ScaleOverlayQ7 scale_handle;
  FloatControlQ7 shear_x;
  FloatControlQ7 shear_y;
  ListControlQ7 order_choice;
  PositionControlQ7 translate;
  AngleControlQ7 rotate;
  ListControlQ7 filter_choice;
  ListControlQ7 map_choice;
  CheckboxControlQ7 alpha_only;
  CheckboxControlQ7 match_scales;
  SizeControlQ7 scale_x;
  SizeControlQ7 scale_y;
  FloatControlQ7 blend;
};

class Transform : public PluginQ7, public TransformInfo, public OverlayQ7 {
 public:
  Transform() = default;
  Transform(const Transform&) = delete;
  Transform& operator=(const Transform&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_scale_enables();
  void transform_rows(int first, int last);

  ResampleFilter filter;
  float blend_fraction = 0;
};
