// ColourCopy: the chroma of input 1's red, green and blue, each from its own
// frame (the current one plus the channel's slip) and each movable across
// the picture, on the luma of input 2.
#pragma once

#include "framework/node.h"

struct ColourCopyInfo {
  ImageInput input[2];  // colour clip, luma and alpha
  ImageOutput output;
  CrosshairOverlayQ7 red_handle;
  CrosshairOverlayQ7 green_handle;
  CrosshairOverlayQ7 blue_handle;
  CrosshairOverlayQ7 white_handle;
  FloatControlQ7 boost;
  FloatControlQ7 red_boost;
  FloatControlQ7 green_boost;
  FloatControlQ7 blue_boost;
  IntegerControlQ7 red_slip;
  IntegerControlQ7 green_slip;
  IntegerControlQ7 blue_slip;
  CheckboxControlQ7 split_rgb;
  PositionControlQ7 rgb_centre;
  PositionControlQ7 red_centre;
  PositionControlQ7 green_centre;
  PositionControlQ7 blue_centre;
};

class ColourCopy : public PluginQ7, public ColourCopyInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  void prepare_frame() override;
  // The fetched and the assembled frames, and the host image each frame is
  // fetched into (8 bytes a pixel each).
  double frame_memory(int width, int height) override { return (double)width * height * 24; }
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_centre_enables();
  // False, with one line and input A passed through, when a frame cannot
  // be fetched.
  bool assemble_channels(RgbaImage* fetch, RgbaImage* assembled);
  void copy_channel_rows(const RgbaImage* from, RgbaImage* to, int channel);
  void chroma_rows(const RgbaImage* assembled, int first, int last);

 private:
  // The frame a slip reads: time + slip, not before the input start.
  double slip_frame(int slip) const;
  // Fetches the frame of `slip` into *dest; false, with one line and
  // input A passed through, when it could not be fetched.
  bool fetch_slipped(int slip, RgbaImage** dest);

  float chroma_gain_ = 1, gain_[3] = {1, 1, 1};
  int dx_[3] = {0, 0, 0}, dy_[3] = {0, 0, 0};
};
