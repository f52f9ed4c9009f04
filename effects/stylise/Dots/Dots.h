// Dots: the picture as a grid of round halftone dots, each sized by its
// cell's brightness, over a paper colour or picture; the grid can be
// disturbed by animated noise and the dots scaled by a matte.
#pragma once

#include <vector>

#include "framework/node.h"
#include "framework/random.h"
#include "imagelib/gradient_noise.h"

struct DotsInfo {
  ImageInput input[4];
  ImageOutput output;
  IntegerControlQ7 dots;
  FloatControlQ7 scale_dots;
  CheckboxControlQ7 invert_inten;
  CheckboxControlQ7 use_matte;
  CheckboxControlQ7 invert_matte;
  ListControlQ7 dot_source;
  ListControlQ7 paper;
  ColourControlQ7 dot_colour;
  ColourControlQ7 paper_colour;
  ListControlQ7 form;
  FloatControlQ7 turbulence;
  IntegerControlQ7 seed;
  FloatControlQ7 frequency1;
  FloatControlQ7 frequency2;
  FloatControlQ7 speed_x;
  FloatControlQ7 speed_y;
  FloatControlQ7 speed_z;
  FloatControlQ7 blend;
};

class Dots : public PluginQ7, public DotsInfo, public OverlayQ7 {
 public:
  Dots();
  void prepare_frame() override;
  void process_frame() override;

  void update_matte_enables();
  void update_dot_colour_enables();
  void update_paper_enables();
  void update_form_enables();

  void build_disturb_map();
  void render_dots();
  // Mean R, G, B of input A over a box (corners in any order).
  void box_average(float xa, float ya, float xb, float yb, int rgb[3]) const;
  // The mean of the 2 x 2 pixels at and after (x, y).
  static RgbaPixel sample_2x2(const RgbaImage* img, float x, float y);
  void draw_dot(float a, float b, float r, const RgbaPixel& colour);

 private:
  void fill_paper();

  MinimalStandardRandom random_;
  GradientNoise noise_;
  std::vector<float> disturb_;
  int W_ = 0, H_ = 0;
  float cw_ = 0, ch_ = 0, ax_ = 1, ay_ = 1;
  int margin_ = 0;
  float f_lo_ = 0, f_hi_ = 0, x0_ = 0, y0_ = 0, z0_ = 0;
};
