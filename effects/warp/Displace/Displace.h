// Displace: moves every pixel by an amount read from a map (red drives the
// horizontal, green the vertical shift; mid level leaves it in place) and
// reads the picture back over a small square footprint.
#pragma once

#include "framework/node.h"
#include "imagelib/image_pyramid.h"

struct DisplaceInfo {
  ImageInput input[2];  // picture, map
  ImageOutput output;
  FloatControlQ7 displace_x;
  FloatControlQ7 displace_y;
  FloatControlQ7 soften;
  ListControlQ7 edge_mode;
  FloatControlQ7 map_offset;
  FloatControlQ7 map_scale;
  CheckboxControlQ7 invert;
  CheckboxControlQ7 view_map;
};

class Displace : public PluginQ7, public DisplaceInfo, public OverlayQ7 {
 public:
  void process_frame() override;

  void decode_displace_map(int first, int last);
  void show_displace_map(int first, int last);
  void displace_rows(int first, int last);

 private:
  // Per frame.
  float dx_ = 0, dy_ = 0, soft_ = 0, offset_ = 0, scale_ = 1;
  int edge_ = 0;
  float* map_x_ = nullptr;
  float* map_y_ = nullptr;
  ImagePyramid* pyramid_ = nullptr;
};
