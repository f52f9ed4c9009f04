// Texture: fractal gradient noise on a plane, turned into a value by gain
// and shift, run along a spline of key colours picked by a digit sequence,
// and shaped per channel by a contrast curve between its darkest and
// brightest key. Shown as it is, mixed with input A under input B's
// luminance, or laid over input A by its own alpha.
#pragma once

#include "framework/node.h"
#include "imagelib/gradient_noise.h"

struct TextureInfo {
  ImageInput input[2];  // picture, matte
  ImageOutput output;
  CrosshairOverlayQ7 origin_handle;
  RectangleOverlayQ7 scale_handle;
  ListControlQ7 demos1;
  ListControlQ7 demos2;
  PositionControlQ7 offset;
  SizeControlQ7 offset_z;
  CheckboxControlQ7 match_scales;
  SizeControlQ7 x_scale;
  SizeControlQ7 y_scale;
  FloatControlQ7 max_detail;
  FloatControlQ7 min_detail;
  FloatControlQ7 gain;
  FloatControlQ7 shift;
  TextControlQ7 seq;
  FloatControlQ7 profile;
  ColourControlQ7 colour1, colour2, colour3, colour4, colour5, colour6, colour7;
  CheckboxControlQ7 use_texture;
  CheckboxControlQ7 invert_texture;
  CheckboxControlQ7 use_matte;
  CheckboxControlQ7 invert_matte;
};

// The colour keys (R, G, B and luminance, 0..1) and the contrast curve.
struct TextureKeys {
  int width = 0, height = 0;
  int n = 0;
  float* key[4] = {nullptr, nullptr, nullptr, nullptr};  // R, G, B, L
  int curve_size = 16384;
  float* curve = nullptr;
  float min[4] = {0, 0, 0, 0}, max[4] = {0, 0, 0, 0}, mid[4] = {0, 0, 0, 0};

  void release_keys();
  void release_curve();
};

// Keys from the digits of `seq` ('1'..'7' name the colours, '0' the first,
// '8' and '9' the seventh; other characters skipped); three digits or
// fewer give the seven colours in order. colours holds 7 x (R, G, B),
// 0..32767. False when memory runs out (no keys).
bool build_colour_keys(TextureKeys* k, const char* seq, const unsigned short colours[7][3]);
// Perlin's gain curve of gain clamp(profile x 0.48 + 0.5, 0.02, 0.98) over
// curve_size entries; false (no curve) when memory runs out.
bool build_profile_curve(TextureKeys* k, float profile);
// Exponent of that curve: ln(1 - g) / ln(0.5).
float profile_exponent(float profile);
// Uniform Catmull-Rom through the keys from the second (u = 0) to the last
// but one (u near 1); 0 for fewer than four keys.
float key_spline_value(float u, int n, const float* p);
// One channel through the curve, 0..32767: the spline value's place between
// the channel's smallest and largest key picks the curve entry; a channel
// of equal keys is that key.
int shape_channel(const TextureKeys& k, int channel, float s);

class Texture : public PluginQ7, public TextureInfo, public OverlayQ7 {
 public:
  Texture() = default;
  ~Texture() override;
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_scale_enables();
  void update_texture_enables();
  void update_matte_enables();
  void apply_demos1_preset();
  void apply_demos2_preset();

  void render_texture_rows(int first, int last);
  void matte_mix_rows(int first, int last);
  void texture_over_rows(int first, int last);

  // Colour 1 to Colour 7.
  ColourControlQ7* colour(int i);

  int frame_width = 0, frame_height = 0;
  TextureKeys keys;
  GradientNoise noise;
};
