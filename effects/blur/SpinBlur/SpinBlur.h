// SpinBlur: blur along circles about a centre. The picture is unwrapped
// into a polar image (one row per pixel of radius, one column per angle);
// running sums along each polar row give every output pixel the mean over
// its arc in constant time.
#pragma once

#include <cstdint>

#include "framework/node.h"
#include "imagelib/resample_filter.h"

struct SpinBlurInfo {
  ImageInput input[2];  // the picture, the matte
  ImageOutput output;
  CrosshairOverlayQ7 centre_handle;
  CircleOverlayQ7 outer_handle;
  CircleOverlayQ7 inner_handle;
  AngleOverlayQ7 speed_handle;
  PositionControlQ7 centre;
  SizeControlQ7 inner_radius;
  SizeControlQ7 outer_radius;
  SizeControlQ7 soft_radius;
  AngleControlQ7 speed;
  ListControlQ7 blur_style;
  FloatControlQ7 skippy;
  FloatControlQ7 twirl;
  CheckboxControlQ7 edge_duplica;
  IntegerControlQ7 trim;
  CheckboxControlQ7 try_nicks;
  CheckboxControlQ7 with_sample;
  FloatControlQ7 ffx;
  FloatControlQ7 ffy;
  ListControlQ7 wrap_back;
  FloatControlQ7 blend;
  CheckboxControlQ7 use_matte;
  CheckboxControlQ7 invert_matte;
};

class SpinBlur : public PluginQ7, public SpinBlurInfo, public OverlayQ7 {
 public:
  SpinBlur();
  ~SpinBlur() override;
  SpinBlur(const SpinBlur&) = delete;
  SpinBlur& operator=(const SpinBlur&) = delete;

  void process_frame() override;
  void prepare_frame() override;
  void draw() override;
  void mouse(int action, float x, float y) override;

  // Panel rules, each reading its controls at time -1.
  void update_style_enables();
  void update_trim_enables();
  void update_matte_enables();

  // Row workers.
  void unwrap_rows(int first, int last);      // polar rows
  void accumulate_rows(int first, int last);  // polar rows
  void spin_rows(int first, int last);        // output rows
  void direct_spin_rows(int first, int last); // output rows, sampling the input along each arc
  void show_polar_rows(int first, int last);  // output rows
  void show_sums_rows(int first, int last);   // polar rows
  void resample_rows(int first, int last);    // output rows

  // Mean of one channel of a polar row over the arc from `start` (in angle
  // samples) by `span` radians, either way round.
  double arc_mean(const int64_t* sums, int row, double start, float span) const;

  static constexpr int kTableSize = 32000;
  // Largest polar grid, in samples per frame pixel; beyond it the input
  // passes through with a warning.
  static constexpr double kMaxPolarPerPixel = 8;
  float* sin_table = nullptr;
  float* cos_table = nullptr;
  ResampleFilter filter;

  // Per frame.
  float inner_px = 0, outer_px = 0, soft_in = 0, soft_out = 0;
  float centre_x_px = 0, centre_y_px = 0;
  float speed_value = 0, amount = 0;
  float aspect_x = 1, aspect_y = 1;
  float largest_radius = 0;
  float angle_count_f = 0;
  int angle_count = 0;
  float angle_step = 0;
  int radius_count = 0;
  bool matte_on = false, matte_inverted = false;
  RgbaImage* polar = nullptr;
  int64_t* running_sums[4] = {nullptr, nullptr, nullptr, nullptr};

 private:
  // A position along a polar row: whole turns, the sample it falls in and
  // the fraction of that sample.
  struct ArcPoint {
    long long turns;
    int sample;
    double frac;
  };
  ArcPoint arc_point(double position) const;
  // The running sum of one polar row up to a position.
  double cumulative(const int64_t* row, const ArcPoint& a) const;
  // Where polar sample (j, r) reads the input: the filtered position and the
  // pixel it falls in.
  void polar_position(int j, int r, float* x, float* y, int* ix, int* iy) const;
  float matte_weight(int x, int y, bool* flag) const;
  bool make_sums();
  void free_sums();
};
