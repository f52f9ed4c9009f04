// Shaky: moves, spins and zooms the frame about a centre, with motion blur
// along the centre's movement since the previously rendered frame.
#pragma once

#include "framework/node.h"
#include "imagelib/image_pyramid.h"

struct KernelTap;

struct ShakyInfo {
  ImageInput input[1];
  ImageOutput output;
  CrosshairOverlayQ7 centre_handle;
  AngleOverlayQ7 spin_handle;
  RectangleOverlayQ7 zoom_handle;
  AngleControlQ7 spin;
  PositionControlQ7 centre;
  CheckboxControlQ7 match_zooms;
  SizeControlQ7 zoom_x;
  SizeControlQ7 zoom_y;
  ListControlQ7 wrap_mode;
  FloatControlQ7 blur_scale;
  FloatControlQ7 blend;
  CheckboxControlQ7 process;
};

class Shaky : public PluginQ7, public ShakyInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_zoom_enables();

  void map_rows(int first, int last);
  void sample_rows(int first, int last);
  void blur_rows(int first, int last);
  void blend_rows(int first, int last);

  // Movement state of the previously processed frame.
  bool first_frame = true;
  double prev_x = 0, prev_y = 0, prev_spin = 0;

 private:
  // Per frame.
  double cx_ = 0, cy_ = 0, zx_ = 1, zy_ = 1;
  int edge_ = 1;
  float* map_x_ = nullptr;
  float* map_y_ = nullptr;
  const ImagePyramid* pyramid_ = nullptr;
  RgbaImage* transformed_ = nullptr;
  const KernelTap* taps_ = nullptr;
  int tap_count_ = 0;
  int blend_k_ = 0;
};
