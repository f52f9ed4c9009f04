// Wave: a synthetic wave height field (circles about a centre, or bands)
// displaces the picture along its slopes and is lit from a direction.
#pragma once

#include <cstdint>

#include "framework/node.h"

struct WaveInfo {
  ImageInput input[1];
  ImageOutput output;
  CrosshairOverlayQ7 centre_handle;
  FloatControlQ7 offset;
  FloatControlQ7 frequency;
  FloatControlQ7 amplitude;
  CheckboxControlQ7 linear;
  FloatControlQ7 displace;
  IntegerControlQ7 pre_defocus;
  ListControlQ7 mode;
  PositionControlQ7 centre;
  ListControlQ7 render;
  ListControlQ7 wave;
  FloatControlQ7 wave_reducer;
  FloatControlQ7 amp_wobble;
  FloatControlQ7 shape;
  FloatControlQ7 freq_wobble;
  AngleControlQ7 light_dir;
  AngleControlQ7 light_elevat;
  IntegerControlQ7 contrast;
  FloatControlQ7 attenuate;
  FloatControlQ7 dim;
};

// Pseudo-random value in [0, 1) of an integer.
double wave_hash(int n);
// Wave profiles of a phase p (a period is two units), with shape b,
// frequency wobble c and amplitude wobble a.
double wave_rectangular(double p, double b, double c, double a);
double wave_triangular(double p, double b, double c, double a);
double wave_sinusoidal(double p, double b, double c, double a);
// Mean of the source around (x, y) within r (0..6) under the diamond
// weights, edges repeated; r = 0 gives the pixel itself.
void defocus_sample(RgbaPixel* out, const RgbaImage* src, int x, int y, int W, int H, int r);

class Wave : public PluginQ7, public WaveInfo, public OverlayQ7 {
 public:
  enum { kCircle = 0, kVertical = 1, kHorizontal = 2 };
  enum { kRgbDomain = 0, kIntensity = 1 };
  enum { kCosine = 0, kRectangular = 1, kTriangular = 2, kSinusoidal = 3 };

  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_wave_enables();

  void wave_height_rows(int first, int last);
  void wave_render_rows(int first, int last);
  void shade_rows(int first_pixel, int count);

  float wave_height(float d) const;
  // Slopes and shade of pixel (x, y) from the height field.
  void shade_pixel(int x, int y, float* gx, float* gy, float* sh) const;

  // Frame parameters.
  int W = 0, H = 0;
  float asp = 1, s = 1;
  int cx = 0, cy = 0;
  float D2 = 1, F = 1, A = 1, O = 0, R = 200, b = 0, c = 0, a = 0;
  double Ld = 0, Le = 0;
  float Dm = 255;
  int kc = 10, r = 1;
  float disp = 0, att = 1;
  bool lin = true;
  int mode_v = kCircle, render_v = kRgbDomain, wave_v = kCosine;
  float Lx = 0, Ly = 0, Lz = 0, depth = 1;
  // Fields, W x H each.
  float* height_f = nullptr;
  float* shade_f = nullptr;
  float* slope_x = nullptr;
  float* slope_y = nullptr;
};
