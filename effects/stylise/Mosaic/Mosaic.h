// Mosaic: square blocks of the picture replaced by their average, over the
// whole frame, where a matte allows, or inside a square region.
#pragma once

#include "framework/node.h"

// The region's size handle: one point on the right side of the square.
class RegionOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;

  float handle_x = -1, handle_y = -1;  // viewer pixels, set when drawn
  float centre_x = 0.5f;                // region centre, fraction of the width
  int extent = 0;                       // what a drag writes
  FloatControlQ7* wrapper = nullptr;
};

struct MosaicInfo {
  ImageInput input[2];
  ImageOutput output;
  CrosshairOverlayQ7 centre_handle;
  RegionOverlayQ7 region_handle;
  ListControlQ7 roi;
  PositionControlQ7 position;
  FloatControlQ7 block_size;
  FloatControlQ7 region_extent;
  CheckboxControlQ7 invert_matte;
};

class Mosaic : public PluginQ7, public MosaicInfo, public OverlayQ7 {
 public:
  void prepare_frame() override { update_roi_enables(); }
  void process_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_roi_enables();
  // The blocks of the frame's mode whose rows lie in first_row..last_row
  // (All and Matte; Region covers its own rows).
  void average_blocks(int first_row, int last_row);

 private:
  void average_block(int x0, int y0);
  // Block rows of the region, from `first` to `last` counted from its top.
  void average_region_rows(int first, int last);

  int W_ = 0, H_ = 0;
  int B_ = 0, R_ = 0, cx_ = 0, cy_ = 0;
  int nx_ = 1, ny_ = 1, hx_ = 1, hy_ = 1;
  int region_x0_ = 0, region_x1_ = 0, region_y0_ = 0, region_y1_ = 0;
};
