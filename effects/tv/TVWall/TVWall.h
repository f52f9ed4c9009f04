// TVWall: one or two clips on a wall of up to 10 by 10 television screens
// over a background (input C or a flat colour). Each screen shows its clip
// shrunk to the screen, or the part of one picture spread over the wall
// that lies under it; a pattern picks clip 1 or 2 per screen, each screen
// can run a set number of frames after the one before it, and a glossy
// highlight can light the screens.
#pragma once

#include <memory>
#include <vector>

#include "framework/node.h"

struct TVWallInfo {
  ImageInput input[3];  // clip 1, clip 2, background
  ImageOutput output;
  CrosshairOverlayQ7 light_handle;

  CheckboxControlQ7 match_scales;
  IntegerControlQ7 screens_x;
  IntegerControlQ7 screens_y;
  FloatControlQ7 gaps;  // "Percentage G"
  CheckboxControlQ7 balance_gaps;
  IntegerControlQ7 slip1;
  IntegerControlQ7 slip2;
  CheckboxControlQ7 split_clip;
  ListControlQ7 pattern;
  IntegerControlQ7 offset1;
  IntegerControlQ7 offset2;
  CheckboxControlQ7 flat_colour;
  ColourControlQ7 back_colour;
  CheckboxControlQ7 use_light;
  ColourControlQ7 light_colour;
  PositionControlQ7 light_position;
  FloatControlQ7 light_distance;
  FloatControlQ7 brightness;
  FloatControlQ7 gloss;
};

// The wall's geometry for a W x H output: sx by sy screens (each 1 to 10),
// gaps taking `gaps` percent of the picture (across divided by the pixel
// aspect a0 with `balance`), sx + 1 gaps across and sy + 1 down.
struct TvWallLayout {
  int sx = 1, sy = 1, width = 0, height = 0;
  double gx = 0, gy = 0;   // half gaps, fractions of the width and height
  double L = 1, Hs = 1;    // screen shares
  double M = 0, I = 0;     // half pitches in pixels
  double centre_x(int j) const { return width * gx + M * (2 * j + 1); }
  double centre_y(int i) const { return height * gy + I * (2 * i + 1); }
};
TvWallLayout tv_wall_layout(int sx, int sy, int width, int height, double a0, double gaps, bool balance);

class TVWall : public PluginQ7, public TVWallInfo, public OverlayQ7 {
 public:
  void prepare_frame() override;
  // Each clip's frame and screen picture (8 bytes a pixel each), the
  // coverage (2), and the host image another frame of a clip is fetched
  // into (8).
  double frame_memory(int width, int height) override { return (double)width * height * (4 * 8 + 2 + 8); }
  void process_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_screens_enables();
  void update_back_colour_enables();
  void update_light_enables();

  // The screens' counts as the wall uses them (1 to 10; rows follow the
  // columns with "Match Scales").
  int columns() const;
  int rows() const;

  // The source shrunk about the centre by L across and Hs down into a black
  // image of the same size, each target pixel the box average of the source
  // pixels that land on it; `coverage` (W x H) becomes 32767 where the
  // shrunk picture lies, else 0.
  static void shrink_clip(const RgbaImage* source, RgbaImage* target, double L, double Hs,
                          std::vector<uint16_t>* coverage);
  static void shrink_coverage(int width, int height, double L, double Hs, std::vector<uint16_t>* coverage);

  // One screen of the wall centred at (cx, cy), drawn from its picture.
  struct Screen {
    double cx = 0, cy = 0;
    const RgbaImage* picture = nullptr;
  };
  void draw_screen(const Screen& s, const TvWallLayout& wall, int first, int last);

 private:
  std::unique_ptr<RgbaImage> frame_[2], picture_[2];
  std::vector<uint16_t> coverage_;
  // The shrunk picture's bounds (inclusive), the same for both clips.
  int x0_ = 0, x1_ = 0, y0_ = 0, y1_ = 0;
};
