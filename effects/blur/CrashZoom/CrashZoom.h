// CrashZoom: zoom blur towards (or away from) a centre, outside a clear
// circle, along Bresenham lines on a sub-pixel grid.
#pragma once

#include "framework/node.h"

struct CrashZoomInfo {
  ImageInput input[1];
  ImageOutput output;
  CrosshairOverlayQ7 centre_handle;
  CircleOverlayQ7 radius_handle;
  PositionControlQ7 centre;
  SizeControlQ7 clear_radius;
  FloatControlQ7 speed;
  ListControlQ7 sample;
};

class CrashZoom : public PluginQ7, public CrashZoomInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void zoom_rows(int first, int last);
  void zoom_pixel(int column, int row);

 private:
  int w_ = 0, h_ = 0;
  float pixel_aspect_ = 1, aspect_y_ = 1;
  float clear_ = 0, cx_ = 0, cy_ = 0, amount_ = 0;
  int steps_ = 1, shift_ = 0;
};
