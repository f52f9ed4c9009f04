// Moire: printing through a halftone screen. A threshold cell built from a
// spot shape, frequency, angle and printer resolution is tiled over the
// frame; inside a region each pixel of the paper is weighted by input A's
// brightness against the cell's level there, or set hard on or off.
#pragma once

#include <cstdint>

#include "framework/node.h"
#include "framework/warn_once.h"

// A square halftone cell turned by the screen angle: its sides run t pixels
// across and r down, and it tiles the frame as bricks of width r + t.
struct ScreenCell {
  int64_t N;      // entries, r^2 + t^2
  int r, t;       // legs of the turned side
  int u;          // brick width r + t
  bool r_leg;     // r >= t
  int64_t offset; // where the brick's second part starts
  uint16_t* levels;  // N thresholds 0..32766
};

// What a cell is built from.
struct ScreenParams {
  int screen;          // 0 Dots, 1 Lines, 2 Sine, 3 Wedge, 4 Rects, 5 Scratch
  float fs;            // frequency scaled to the frame, (720 / W) x Frequency
  float angle;         // degrees
  float printer_res;
};

// Cells of this many entries or more are refused.
constexpr int64_t kScreenCellCap = 67108864;

// Sorts entry numbers by value, ascending (equal values in the order this
// sort leaves them).
void sort_by_spot_value(int* order, int64_t n, const float* values);
// -1, 0 or 1 as a is below, equal to or above b.
int compare_spot_values(float a, float b);
void free_screen_cell(ScreenCell* cell);

struct MoireInfo {
  ImageInput input[3];
  ImageOutput output;
  CrosshairOverlayQ7 centre_handle;
  RectangleOverlayQ7 roi_handle;
  ListControlQ7 screen;
  FloatControlQ7 frequency;
  AngleControlQ7 angle;
  CheckboxControlQ7 crunchy;
  FloatControlQ7 printer_res;
  FloatControlQ7 boost;
  CheckboxControlQ7 match_scales;
  PositionControlQ7 centre;
  SizeControlQ7 scale_x;
  SizeControlQ7 scale_y;
  CheckboxControlQ7 split_rgba;
  AngleControlQ7 red_angle;
  AngleControlQ7 green_angle;
  AngleControlQ7 blue_angle;
  AngleControlQ7 alpha_angle;
  ListControlQ7 paper;
  ColourControlQ7 flat_colour;
  FloatControlQ7 blend;
  CheckboxControlQ7 use_matte;
  CheckboxControlQ7 invert_matte;
};

class Moire : public PluginQ7, public MoireInfo, public OverlayQ7 {
 public:
  ~Moire() override;
  void prepare_frame() override;
  void process_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_scale_enables();
  void update_split_enables();
  void update_paper_enables();
  void update_matte_enables();

  // A new cell, or null when it has no extent, would reach the cap (the
  // entry count then goes to *refused) or memory is short.
  static ScreenCell* build_screen_cell(const ScreenParams& p, int64_t* refused = nullptr);
  // The level index of frame column x, row y.
  static int64_t cell_index(const ScreenCell& cell, int x, int y);
  // The spot value of entry (column, row) of a cell with legs r and t, in
  // quadrant q.
  static float cell_spot(int screen, int r, int t, int column, int row, int quadrant);
  static float spot_value(int screen, float a, float b);
  // Entry j's column and row in the cell.
  static void cell_entry(const ScreenCell& cell, int64_t j, int* column, int* row);

  void screen_rows(int first, int last);
  void screen_channel_rows(int channel, int first, int last);
  void blend_matte(int first, int last);

 private:
  bool build_cached(float angle_used);

  ScreenCell* cell_ = nullptr;
  bool built_ = false;
  int last_screen_ = -1;
  float last_fs_ = 0, last_angle_ = 0, last_res_ = 0;
  bool last_split_ = false;
  RgbaImage* saved_paper_ = nullptr;
  int top_ = 0, bottom_ = -1, left_ = 0, right_ = 0;
  float boost_ = 1;
  WarnOnce warning_;
};
