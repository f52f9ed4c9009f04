// Watery: the moving caustic light on the floor of shallow water, drawn
// into a layer (Crisp: light packets displaced by a noise field; Graphic:
// bright lines at the zero crossings of fractal noise), optionally on a
// plane in perspective; softened, lit with diffraction-coloured glints, and
// laid over input A, which it may first refract through the surface the
// layer's brightness describes.
#pragma once

#include "framework/node.h"
#include "imagelib/colour_science.h"
#include "imagelib/diffraction_streaks.h"
#include "imagelib/gradient_noise.h"
#include "imagelib/image_pyramid.h"
#include "imagelib/projective_map.h"

struct WateryInfo {
  ImageInput input[2];  // picture, matte
  ImageOutput output;
  CrosshairOverlayQ7 top_left_handle, bottom_left_handle, bottom_right_handle, top_right_handle;
  ListControlQ7 crisp_dark, crisp_light, graphic_dark, graphic_light;
  ColourControlQ7 colour;
  ListControlQ7 style;
  IntegerControlQ7 layers;
  IntegerControlQ7 seed;
  FloatControlQ7 intensity;
  FloatControlQ7 definition;
  FloatControlQ7 drop_off;
  FloatControlQ7 x_motion, y_motion, z_motion;
  FloatControlQ7 frequency1, frequency2;
  FloatControlQ7 swirl, swirl_mag;
  CheckboxControlQ7 soften;
  FloatControlQ7 soften_amount;
  CheckboxControlQ7 use_matte, invert_matte;
  CheckboxControlQ7 distort;
  FloatControlQ7 distortion;
  CheckboxControlQ7 atmospherics;
  FloatControlQ7 background;
  FloatControlQ7 atmosphere_blur;
  FloatControlQ7 brightness;
  CheckboxControlQ7 glints;
  FloatControlQ7 glint_intensity, glint_size, glint_quantity;
  CheckboxControlQ7 perspective;
  FloatControlQ7 fade_end, fade_start;
  PositionControlQ7 top_left, bottom_left, top_right, bottom_right;
};

// Noise frequency of a frequency control value F: 1 / 1.930782^(10 - F / 10).
float watery_frequency(double F);

class Watery : public PluginQ7, public WateryInfo, public OverlayQ7, public CLRQ7 {
 public:
  Watery();
  ~Watery() override;
  Watery(const Watery&) = delete;
  Watery& operator=(const Watery&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_style_enables();
  void update_glint_enables();
  void update_soften_enables();
  void update_matte_enables();
  void update_distort_enables();
  void update_atmospherics_enables();
  void update_perspective_enables();
  void request_reseed() { reseed = 1; }
  void apply_crisp_dark_preset();
  void apply_crisp_light_preset();
  void apply_graphic_dark_preset();
  void apply_graphic_light_preset();

  // Row workers.
  void graphic_rows(int first, int last);
  void glint_rows(int first, int last);
  void glint_add_rows(int first, int last);
  void height_rows(int first, int last);
  void refract_rows(int first, int last);
  void sample_rows(int first, int last);
  void composite_rows(int first, int last);

  // The layer's point for pixel position (u, v) as fractions: the mapped
  // point, its w, and its fade (identity, 1 and 1 without perspective; the
  // identity and w = 1, faded, when the corners gave no map).
  double map_point(double u, double v, double* x, double* y, double* fade) const;

  GradientNoise noise;
  ProjectiveMap* map = nullptr;
  int reseed = 1;
  int angle_table_pending = 1;
  int angle_seed = -1;
  StreakDef angle_table[1000];
  // Glints on `layer`, lit through the sizes and strength of the glint
  // controls; false when the colour ramp cannot be made. A length below one
  // pixel draws none.
  bool glint_layer(RgbaImage* layer);
  // Glints of the last frame (sources counted, zero-colour ones included).
  int glint_count = 0;

 private:
  void crisp_layer();
  void add_glints();
  void refract();

  // Per frame.
  int W_ = 0, H_ = 0;
  float scale_ = 1, f_low_ = 0, f_high_ = 0, intensity_ = 0, definition_ = 0, drop_off_ = 1;
  float z_shift_ = 0, x_shift_ = 0, y_shift_ = 0, swirl_freq_ = 1, swirl_amp_ = 0;
  int colour_[3] = {0, 0, 0};
  bool perspective_ = false, mapped_ = false;
  float fade_low_ = 0, fade_high_ = 0;
  RgbaImage* layer_ = nullptr;
  RgbaImage* atmosphere_ = nullptr;
  // Glints.
  struct GlintSource {
    int x, y, phase_index;
    float r, g, b;
  };
  GlintSource* sources_ = nullptr;
  int source_count_ = 0;
  StreakRamp* ramp_ = nullptr;
  int glint_length_ = 0;
  DiffractionStreaks streaks_;
  // Refraction.
  float* height_ = nullptr;
  float* sample_x_ = nullptr;
  float* sample_y_ = nullptr;
  ImagePyramid* pyramid_ = nullptr;
};
