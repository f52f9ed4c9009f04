// QuickCrop: crops the picture by four edge amounts and fills what lies
// outside the window with a colour, duplicated edge pixels, mirrored
// picture, or a second picture (input B, which also gives the alpha).
//
// Row numbers grow upwards: Top crops the rows with the highest numbers,
// Bottom those with the lowest.
#pragma once

#include "framework/node.h"

// Four edge handles: 1 Top, 2 Bottom, 3 Left, 4 Right, each valued as its
// control (the amount cropped at that edge).
class CropOverlayQ7 : public ValueHandlesOverlayQ7 {
 public:
  float value_at(int part, float x, float y) const override;
};

struct QuickCropInfo {
  ImageInput input[2];  // picture, background
  ImageOutput output;
  CropOverlayQ7 crop_handle;
  SizeControlQ7 top, bottom, left, right;
  ListControlQ7 fill;  // 1 Colour, 2 Dup, 3 Wrap, 4 Background
  ColourControlQ7 colour;
};

class QuickCrop : public PluginQ7, public QuickCropInfo, public OverlayQ7 {
 public:
  void prepare_frame() override { update_fill_enables(); }
  void process_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override { crop_handle.mouse(action, x, y); }
  // The colour is available only for the Colour fill.
  void update_fill_enables();

  // The crop window of a W x H frame at the given amounts: rows yB < r <
  // yT stay, columns from the margins xl, xr (fills) or xL, xR (Background).
  struct Window {
    int yT, yB, xl, xr, xL, xR;
  };
  static Window window(int W, int H, float top, float bottom, float left, float right);

 private:
  void fill_rows(int first, int last);
  void background_rows(int first, int last);
  Window w_ = {};
  int fill_ = 1;
};
