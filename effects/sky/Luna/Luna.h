// Luna: the Moon from a built-in picture, lit to a phase (from the
// "Phase" control or a typed date) with a soft terminator at any angle,
// with glow, a halo ring, colouring and smoothing, over the input or a sky
// colour.
#pragma once

#include "framework/node.h"
#include "imagelib/image_pyramid.h"
#include "moon_image.h"

struct LunaInfo {
  ImageInput input[1];
  ImageOutput output;
  CrosshairOverlayQ7 centre_handle;
  CircleOverlayQ7 moon_handle;
  CircleOverlayQ7 ring_handle;
  ListControlQ7 demos;
  PositionControlQ7 centre;
  CheckboxControlQ7 use_sky;
  ColourControlQ7 sky_colour;
  SizeControlQ7 moon_radius;
  FloatControlQ7 dark;
  FloatControlQ7 phase;
  FloatControlQ7 phase_soft;
  AngleControlQ7 phase_angle;
  CheckboxControlQ7 phase_black;
  TextControlQ7 date_format;
  TextControlQ7 date;
  TextControlQ7 date_spare;
  ButtonControlQ7 set_date;
  SizeControlQ7 smooth;
  CheckboxControlQ7 do_glow;
  FloatControlQ7 glow_rad;
  FloatControlQ7 glow_bright;
  CheckboxControlQ7 do_ring;
  SizeControlQ7 ring_rad;
  FloatControlQ7 ring_size;
  FloatControlQ7 ring_bright;
  CheckboxControlQ7 split_ring;
  ColourControlQ7 ring_colour;
  CheckboxControlQ7 colour_moon;
  CheckboxControlQ7 bw_moon;
  CheckboxControlQ7 tint_moon;
  FloatControlQ7 lift;
  FloatControlQ7 brightness;
  FloatControlQ7 blend;
  ColourControlQ7 moon_colour;
  FloatControlQ7 moon_red;
  FloatControlQ7 moon_green;
  FloatControlQ7 moon_blue;
  FloatControlQ7 saturation;
  FloatControlQ7 tint_red;
  FloatControlQ7 tint_green;
  FloatControlQ7 tint_blue;
  CheckboxControlQ7 daylight;
};

class Luna : public PluginQ7, public LunaInfo, public OverlayQ7 {
 public:
  Luna() = default;
  ~Luna() override;
  Luna(const Luna&) = delete;
  Luna& operator=(const Luna&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_sky_enables();
  void update_glow_enables(double time);
  void update_ring_enables(double time);
  void update_colour_mode_enables(double time);
  void set_phase_from_date();
  void apply_preset(double time);

  // Row workers.
  void place_rows(int first, int last);
  void phase_rows(int first, int last);
  void mask_rows(int first, int last);
  void mask_apply_rows(int first, int last);
  void colour_rows(int first, int last);
  void glow_add_rows(int first, int last);
  void ring_rows(int first, int last);
  void composite_rows(int first, int last);

  // The grey picture the pyramid is built from (600 x 600, stored top row
  // first); the built-in Moon unless replaced before the first frame.
  const unsigned char* moon_bytes = kMoonImage;
  ImagePyramid* moon_pyramid = nullptr;

 private:
  bool build_moon_pyramid();

  // Per frame.
  int W_ = 0, H_ = 0;
  double A_ = 1, r_ = 0, cx_ = 0, cy_ = 0, dark_ = 1, p_ = 0, soft_ = 0, angle_ = 0, C_ = 1;
  float glow_gain_ = 0, add_gain_ = 0;
  double ring_base_ = 0, ring_spread_ = 0;
  float ring_rgb_[3] = {1, 1, 1};
  double rho_[7] = {0, 0, 0, 0, 0, 0, 0};
  float bright_ = 1, lift_ = 0, sat_ = 1, gains_[3] = {1, 1, 1};
  int mode_ = 0;
  bool use_sky_ = false;
  int sky_[3] = {0, 0, 0};
  RgbaImage* work_ = nullptr;
  RgbaImage* mask_ = nullptr;
  const RgbaImage* add_source_ = nullptr;
  RgbaImage* ring_ = nullptr;
};
