// Plane: the four-corner pin. A projective map between the unit square and
// the quad of the four corner controls warps the source into the quad (or,
// with "Re-Map", the inside of the quad over the whole frame). Every output
// pixel samples the footprint of its mapped cell with a reconstruction
// filter or the image pyramid.
#pragma once

#include "framework/node.h"
#include "imagelib/image_pyramid.h"
#include "imagelib/projective_map.h"
#include "imagelib/resample_filter.h"

// Corner positions, fractions of the frame, y up.
struct QuadCorners {
  float tl_x, tl_y, bl_x, bl_y, tr_x, tr_y, br_x, br_y;
};

// Where the diagonals top left - bottom right and bottom left - top right
// cross. A quad whose diagonals do not give one point (a corner on top of
// another, diagonals parallel) gives the mean of its corners.
void quad_centre(const QuadCorners& q, float* cx, float* cy);

class PositionControlQ7;

// The corner pin's handle: part 1 the centre (moves the whole quad), parts 2
// to 5 the corners top left, bottom left, top right, bottom right.
class PTranslateOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;
  void bind(OverlayQ7* overlay, int* grabbed, PositionControlQ7* top_left, PositionControlQ7* bottom_left,
            PositionControlQ7* top_right, PositionControlQ7* bottom_right);

  PositionControlQ7* corner_wrapper[4] = {nullptr, nullptr, nullptr, nullptr};
  float centre_x = 0.5f, centre_y = 0.5f;
  QuadCorners corners = {0, 1, 0, 0, 1, 1, 1, 0};
  // Overlay pixels: centre, top left, bottom left, top right, bottom right.
  float part_x[5] = {0, 0, 0, 0, 0};
  float part_y[5] = {0, 0, 0, 0, 0};

 private:
  void write_corner(int k, float x, float y);
};

struct PlaneInfo {
  ImageInput input[2];  // the source, the matte
  ImageOutput output;
  PTranslateOverlayQ7 handle;
  PositionControlQ7 top_left;
  PositionControlQ7 bottom_left;
  PositionControlQ7 top_right;
  PositionControlQ7 bottom_right;
  ListControlQ7 filter_choice;
  CheckboxControlQ7 remap;
  FloatControlQ7 blend;
  CheckboxControlQ7 use_matte;
  CheckboxControlQ7 invert_matte;
};

class Plane : public PluginQ7, public PlaneInfo, public OverlayQ7 {
 public:
  Plane() = default;
  ~Plane() override;
  Plane(const Plane&) = delete;
  Plane& operator=(const Plane&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_matte_enables();

  // Row workers: grid vertices, then output pixels.
  void map_grid_rows(int first, int last);
  void sample_rows(int first, int last);

  int frame_width = 0, frame_height = 0;
  ProjectiveMap square_to_quad;
  ProjectiveMap quad_to_square;
  ResampleFilter filter;
  int filter_mode = 1;  // 1..5, 7 for the pyramid

  // Per frame.
  double blend_amount = 0;
  const RgbaImage* source = nullptr;
  // (width + 1) x (height + 1) source positions of the cell corners.
  float* grid_x = nullptr;
  float* grid_y = nullptr;
  ImagePyramid* pyramid = nullptr;

 private:
  bool fit_maps();
  // The warp into the output; false when memory ran out for it (input A
  // has then passed through).
  bool warp();
};
