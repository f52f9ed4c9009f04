// The passes three glow effects share (ZoneStreak, ZoneGlow, EdgeGlow): a
// luminance zone painted in a chosen colour, a drifting noise haze that
// veils the working image, and the blur, gain and composite chain that
// ends a glow frame. Each effect owns one kit and binds its images to it
// for the length of a frame.
#pragma once

#include "framework/plugin.h"
#include "framework/random.h"
#include "framework/rgba_image.h"
#include "imagelib/gradient_noise.h"

class GlowKit {
 public:
  // ---- parameter rules
  // Haze from the detail and density values, the three moves and the
  // seed, for a frame `width` pixels wide; rebuilds the noise gradients
  // from the seed (the seed state then continues on `generator`).
  void set_haze(double detail, double density, double move_x, double move_y, double move_z, int seed, int width);
  // Zone from "Level", "Range" and "Trim" (percentages), the colour mode
  // (1 single colour, 2 the source, 3 the background, 4 the alternative)
  // and the single colour (15-bit).
  void set_zone(double level, double range, double trim, int width, int mode, int r, int g, int b);

  // ---- the frame
  // Binds the frame's images and makes the working image (w x h, all 0);
  // false when it cannot be made.
  bool begin_frame(const RgbaImage* input_a, const RgbaImage* input_b, const RgbaImage* input_c, RgbaImage* output,
                   int w, int h, bool alpha);
  // Frees the working image.
  void end_frame();
  // A frame the effect cannot make for want of memory: the working image
  // is freed and `output` takes input A (`a`), with "<effect>: not enough
  // memory for <what>; the input is passed through.", counted as refused.
  void pass_through(const ImageInput& a, RgbaImage* output, const char* effect, const char* what);

  // ---- row passes, over inclusive row ranges
  // Input B's pixels whose luminance lies in the zone, painted by the mode;
  // with `inclusive` the bounds belong to the zone.
  void select_zone(int first, int last);
  void atmosphere_haze(int first, int last);
  void alpha_from_luma(int first, int last);
  void scale_glow(int first, int last);
  void add_glow(int first, int last);

  // select_zone then, with a haze, atmosphere_haze, over the whole frame.
  void zone_and_haze(bool inclusive_bounds);
  // The haze alone, when it is on.
  void haze_if_on();
  // The finishing chain: display 1 result, 2 the working image, 3 the glow;
  // widths in pixels (red, green, blue, RGB); fv, fh the vertical and
  // horizontal pixel-aspect factors the blurs are stretched by. False when
  // memory ran out for a blur (the output is then not written).
  bool finish_glow(int display, bool split, const double widths[4], double gain, double fv, double fh);

  // Images of the frame: the working image, inputs A (background), B
  // (source), C (alternative) and the output.
  RgbaImage* work = nullptr;
  const RgbaImage* a = nullptr;
  const RgbaImage* b = nullptr;
  const RgbaImage* c = nullptr;
  RgbaImage* out = nullptr;
  bool with_alpha = false;

  // Zone.
  int level = 0, range = 0, border = 0, mode = 1;
  int colour[3] = {32767, 32767, 32767};
  bool inclusive = true;
  // Haze.
  float noise_scale = 0, amount = 0, offset_x = 0, offset_y = 0, depth = 0;
  GradientNoise noise;
  MinimalStandardRandom generator;
  int seed_state = 0;
  float gain = 1;
};
