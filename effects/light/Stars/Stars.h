// Stars: four-armed glints on the highlights of input A, as a star filter
// makes them. A grid over a region of interest samples A; wherever a
// sample's luma lies in a brightness band, a glint is stamped, centred on
// the grid point, into a copy of the background, input B. Glints may be
// coloured, twinkle from frame to frame and vary at random in size,
// brightness and angle.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/node.h"
#include "glint_kernel.h"

struct StarsInfo {
  ImageInput input[2];  // highlights, background
  ImageOutput output;
  CrosshairOverlayQ7 centre_handle;
  RectangleOverlayQ7 region_handle;
  SizeControlQ7 x_offset, y_offset;
  FloatControlQ7 size, intensity;
  AngleControlQ7 angle;
  IntegerControlQ7 distribution;
  CheckboxControlQ7 twinkle;
  ListControlQ7 colour_mode;
  ColourControlQ7 star_colour;
  ListControlQ7 blend_mode;
  CheckboxControlQ7 randomise, match_scales;
  PositionControlQ7 centre;
  SizeControlQ7 x_scale, y_scale;
  FloatControlQ7 high_light;
  ColourControlQ7 high_light_colour;
  FloatControlQ7 low_light;
  ColourControlQ7 low_light_colour;
};

class Stars : public PluginQ7, public StarsInfo, public OverlayQ7 {
 public:
  Stars();
  void process_frame() override;
  // A frame it cannot render shows input B, which it lays itself over.
  int passed_input() const override { return 1; }
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_star_colour_enables();
  void update_scale_enables();
  void sync_high_light_colour();
  void sync_low_light_colour();
  void sync_high_light_from_colour();
  void sync_low_light_from_colour();

  // 262144 draws in 0..1 of the effect's own generator from state -1.
  std::unique_ptr<float[]> table;
  // Where the frame's draws start; moves on by the frame time at every
  // render, modulo 2^32.
  uint32_t position = 1;

 private:
  // False when a glint's kernel cannot be had.
  bool place_glints();
  void stamp(const GlintKernel& k, int x, int y, const int colour[3]);

  // Per frame.
  int W_ = 0, H_ = 0, ox_ = 0, oy_ = 0, step_ = 1, low_ = 0, high_ = 0;
  int rx0_ = 0, rx1_ = 0, ry0_ = 0, ry1_ = 0;
  float s_ = 0.01f, gain_ = 0;
  double c_ = 1;
  bool add_ = false;
  GlintKernel kernel_;
  struct StampAdd {
    int r, g, b, luma;
  };
  std::unique_ptr<StampAdd[]> adds_;
};
