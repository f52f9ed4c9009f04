// Tabulated reconstruction kernels (1/512-pixel steps) and two-pass image
// rescaling.
#pragma once

#include "framework/rgba_image.h"

class ResampleFilter {
 public:
  // Optional dispatcher for resize passes: must run worker over parts of
  // lines 0..count-1.
  typedef void (*PassWorker)(ResampleFilter* filter, int first, int last);
  typedef void (*RowRunner)(void* context, PassWorker worker, int count, ResampleFilter* filter);

  ResampleFilter();
  virtual ~ResampleFilter() = default;
  ResampleFilter(const ResampleFilter&) = delete;
  ResampleFilter& operator=(const ResampleFilter&) = delete;

  void reset_filter();
  // 1 Nearest, 2 Bilinear (tent), 3 Keys a=-0.5, 4 Keys a=-1, 5 B-spline,
  // 6 Lanczos-2, anything else tent.
  void set_filter_type(int type);
  // Rescales all of src into all of dst (already made at the wanted size).
  // 0 when the temporary image cannot be made (dst unchanged).
  int resize_image(const RgbaImage* src, RgbaImage* dst);

  int current_type = -1;
  double kernel_table[1537];
  int kernel_table_fixed[1537];
  int kernel_support = 1;
  int precision_mode = 2;
  RowRunner row_runner = nullptr;
  void* row_runner_context = nullptr;

  // State of the running pass.
  const RgbaImage* pass_src = nullptr;
  RgbaImage* pass_dst = nullptr;
  int pass_out_len = 0, pass_in_len = 0;
  double pass_ratio = 0;
  int pass_support = 0;

  void make_tent_kernel();
  void make_cubic_kernel(double a);
  void make_bspline_kernel();
  void make_lanczos2_kernel();

 private:
  void run_resize_pass(PassWorker worker, int count);
  static void resample_rows_up(ResampleFilter* f, int first, int last);
  static void resample_rows_down(ResampleFilter* f, int first, int last);
  static void resample_columns_up(ResampleFilter* f, int first, int last);
  static void resample_columns_down(ResampleFilter* f, int first, int last);
  static void copy_whole_image(ResampleFilter* f, int first, int last);
};
