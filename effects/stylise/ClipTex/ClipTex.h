// ClipTex: the picture covered with a grid of small tiles shrunk from other
// clips, each blended with the picture by one of fourteen modes; the grid
// is wobbled by a fixed random offset per tile over an optional even layer.
#pragma once

#include <memory>
#include <vector>

#include "framework/node.h"

struct ClipTexInfo {
  ImageInput input[5];  // A, B, C, D and a second copy of A
  ImageOutput output;
  SizeControlQ7 texture_size;
  ListControlQ7 mode;
  FloatControlQ7 wobble;
  IntegerControlQ7 trim;
  CheckboxControlQ7 fill_in;
  CheckboxControlQ7 background_c;
  ColourControlQ7 back_colour;
};

class ClipTex : public PluginQ7, public ClipTexInfo, public OverlayQ7 {
 public:
  ClipTex();
  void prepare_frame() override;
  void process_frame() override;

  void update_background_enables();
  void update_fill_enables();

  // One channel of mode m (1..14; others as 13) from the output O, the tile
  // T and the tile's colour S, clamped to 0..32767.
  static int blend_channel(int m, int O, int T, int S);

 private:
  void stamp_pass(bool wobbled, int first_row, int last_row);
  void stamp_tile(const RgbaImage& tile, int cx, int cy, int first_row, int last_row);

  std::vector<float> table_;
  std::unique_ptr<RgbaImage> tiles_[4];
  int tw_ = 4, th_ = 4;
};
