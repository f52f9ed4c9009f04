// Smear: a blur whose box size follows, pixel by pixel, the brightness of a
// map clip. Source and map can each be shifted across the frame.
#pragma once

#include "framework/node.h"
#include "imagelib/image_pyramid.h"

struct SmearInfo {
  ImageInput input[2];  // source, map
  ImageOutput output;
  CrosshairOverlayQ7 image_shift_handle;
  CrosshairOverlayQ7 map_shift_handle;
  FloatControlQ7 smear;
  ListControlQ7 edge_mode;
  PositionControlQ7 map_shift;
  PositionControlQ7 image_shift;
  FloatControlQ7 map_offset;
  FloatControlQ7 map_scale;
  CheckboxControlQ7 invert;
  CheckboxControlQ7 view_map;
};

class Smear : public PluginQ7, public SmearInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  // The `length` elements `stride` apart from `from`, shifted by `shift`
  // places (linear between neighbours; a positive shift moves the content
  // toward the end), into the elements laid out alike from `start` (another
  // line). Places with no source take the fill value; with edge_repeat the
  // fill is the first element (shift >= 0) or the last.
  static void shift_floats(const float* from, float* start, int length, int stride, float shift, float fill,
                           bool edge_repeat);
  static void shift_pixels(const RgbaPixel* from, RgbaPixel* start, int length, int stride, float shift,
                           const uint16_t fill[4], bool edge_repeat);

  void shift_image(RgbaImage* row_shifted, RgbaImage* shifted);
  void make_map(float* map, float* scratch_field);
  void show_map(const float* map);
  void smear_rows(int first, int last);

 private:
  // Per frame.
  float radius_ = 0;
  const float* map_ = nullptr;
  const ImagePyramid* pyramid_ = nullptr;
};
