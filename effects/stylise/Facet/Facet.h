// Facet: a mode filter. Each output pixel takes, per channel, the most
// frequent of 64 levels in a rectangular window around it.
#pragma once

#include "framework/node.h"
#include "framework/warn_once.h"

struct FacetInfo {
  ImageInput input[1];
  ImageOutput output;
  IntegerControlQ7 x_radius;
  IntegerControlQ7 y_radius;
};

// The window of pixel (x, y): columns x - half_x .. x - half_x + width - 1
// and rows y - half_y .. y - half_y + height - 1, cut at the frame.
struct FacetWindow {
  long long width = 1, height = 1, half_x = 1, half_y = 1;
};

class Facet : public PluginQ7, public FacetInfo, public OverlayQ7 {
 public:
  void process_frame() override;

  // The window for the radii (for a frame 720 wide) on the input.
  static FacetWindow window_for(int x_radius, int y_radius, const RgbaImage& in);
  // Output rows first..last of the mode filter over `channels` channels (3
  // or 4; the others copied), the window's histogram carried from pixel to
  // pixel. False, with nothing written, when its buffers cannot be had.
  static bool mode_rows(const FacetWindow& w, int channels, const RgbaImage& in, RgbaImage& out, int first, int last);

 private:
  WarnOnce warning_;
};
