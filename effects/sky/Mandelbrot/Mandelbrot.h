// Mandelbrot: the Mandelbrot set or a Julia set by escape time, coloured
// from a small table; optional 2x anti-aliasing, a blend with input A
// (plain or through input B as a matte), and a context view of the whole
// set with the current zoom window drawn on the overlay.
#pragma once

#include <cstdint>

#include "framework/node.h"

// The view handle: centre, right-edge and lower-edge handles of the zoom
// window (only the centre in the context view).
class BrotOverlayQ7 : public OverlayControlQ7 {
 public:
  void mouse(int action, float x, float y) override;
  void apply(int action, float x, float y) override;

  PositionControlQ7* centre = nullptr;
  SizeControlQ7* scale_x = nullptr;
  SizeControlQ7* scale_y = nullptr;
  double bx = 0, by = 0;    // centre at the start of the drag
  double sbx = 1, sby = 1;  // view scales at the start of the drag
  int context = 0;
  double dx = 0, dy = 0;  // centre offset, half frames
  double mx = 1, my = 1;  // zoom factors of the drag
  int match = 1;
  float part_x[3] = {0, 0, 0}, part_y[3] = {0, 0, 0};
};

struct MandelbrotInfo {
  ImageInput input[2];  // picture for blend and alpha, matte
  ImageOutput output;
  BrotOverlayQ7 view_handle;
  ListControlQ7 mode;
  CheckboxControlQ7 context_view;
  PositionControlQ7 centre;
  CheckboxControlQ7 match_scales;
  SizeControlQ7 scale_x;
  SizeControlQ7 scale_y;
  IntegerControlQ7 iterations;
  ListControlQ7 colouring;
  CheckboxControlQ7 anti_alias;
  PositionControlQ7 julia;
  FloatControlQ7 blend;
  CheckboxControlQ7 alpha_only;
  CheckboxControlQ7 use_matte;
  CheckboxControlQ7 invert_matte;
};

// Escape count of z0 under z -> z^2 + k: 0 when |z0|^2 >= 4, n when the
// n-th step leaves the disc of radius 2, N when no step of N does.
inline int escape_count(double x, double y, double kx, double ky, int N) {
  int n = 0;
  double xx = x * x, yy = y * y;
  if (xx + yy < 4.0) {
    while (n < N) {
      y = 2 * x * y + ky;
      x = xx - yy + kx;
      xx = x * x;
      yy = y * y;
      ++n;
      if (!(xx + yy < 4.0)) break;
    }
  }
  return n;
}

// Whether c lies well inside the main cardioid or the period-2 bulb, where
// the orbit settles on an attracting fixed point or 2-cycle (multiplier
// below 0.96 in size) and never escapes: such points count N without
// iterating.
bool deep_in_mandelbrot_set(double x, double y);

// The Mandelbrot count of c = (x, y): escape_count(c, c, N), skipping the
// iterations where the orbit is known to stay bounded.
inline int mandelbrot_count(double x, double y, int N) {
  return deep_in_mandelbrot_set(x, y) ? N : escape_count(x, y, x, y, N);
}

// Entries 0..N of the colouring (1..8) as R, G, B, alpha; the caller
// delete[]s it. Null when it cannot be allocated.
uint16_t* make_brot_colours(int colouring, int N);

class Mandelbrot : public PluginQ7, public MandelbrotInfo, public OverlayQ7 {
 public:
  Mandelbrot() = default;
  ~Mandelbrot() override;
  Mandelbrot(const Mandelbrot&) = delete;
  Mandelbrot& operator=(const Mandelbrot&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  void update_mode_enables();
  void reset_view_handle();
  void update_scale_enables();
  void update_matte_enables();

  // Row workers.
  void escape_rows(int first, int last);   // render rows
  void average_rows(int first, int last);  // output rows
  void blend_rows(int first, int last);    // output rows

  // The stored context-view picture and its key.
  RgbaImage* context_picture = nullptr;
  int key_width = 0, key_height = 0, key_iterations = 0, key_colouring = 0, key_mode = 0;
  double key_kx = 0, key_ky = 0;

 private:
  bool context_key_matches(int w, int h) const;

  // Per frame.
  RgbaImage* target_ = nullptr;
  RgbaImage* supersampled_ = nullptr;
  const uint16_t* colours_ = nullptr;
  int N_ = 1;
  double cx_ = 0, cy_ = 0, sx_ = 1, sy_ = 1, kx_ = 0, ky_ = 0;
  bool julia_ = false;
  float blend_ = 0;
};
