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

  // Also makes the affine matrix the identity with order 1.
  void reset_filter();
  // 1 Nearest, 2 Bilinear (tent), 3 Keys a=-0.5, 4 Keys a=-1, 5 B-spline,
  // 6 Lanczos-2, anything else tent.
  void set_filter_type(int type);
  // Rescales all of src into all of dst (already made at the wanted size).
  // 0 when the temporary image cannot be made (dst unchanged).
  int resize_image(const RgbaImage* src, RgbaImage* dst);
  // The same rescale of a src_w x src_h image to dst_w x dst_h, the same
  // samples, made a row at a time with a few lines and neither image nor
  // the temporary one, for the window of the output given: columns x0..x1
  // of rows y0..y1 (inclusive; the whole output, or any part of it, each
  // sample as the whole rescale makes it). source(context, y, first, last,
  // row) fills row[0 .. last - first] with pixels first..last of source row
  // y, the columns the window reads (the same for every row), rows asked
  // for in ascending order, each at most once; sink(context, y, x0, x1,
  // row) takes output row y's pixels x0..x1 (row[0] is x0), y ascending,
  // each once. Only reads the filter, so calls for other windows may run on
  // other threads at the same time; leaves the pass state alone. 0 when the
  // window is not inside the output or its lines cannot be allocated
  // (nothing given to the sink).
  struct OutputWindow {
    int x0, y0, x1, y1;
  };
  typedef void (*RowSource)(void* context, int y, int first, int last, RgbaPixel* row);
  typedef void (*RowSink)(void* context, int y, int x0, int x1, const RgbaPixel* row);
  int resize_rows(int src_w, int src_h, int dst_w, int dst_h, const OutputWindow& window, RowSource source,
                  RowSink sink, void* context) const;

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

  // ---- point sampling (point_sampling.cpp). Positions are source pixels
  // with pixel centres at whole numbers; each writes *out and returns it.
  // The samplers only read the filter: any number of threads may sample
  // through one filter while nobody changes its type or tables.
  //
  // A point sample by current_type when both footprint radii (source
  // pixels) are at most 1 (or NaN), else a tent-weighted footprint mean.
  RgbaPixel sample_filtered(RgbaPixel* out, const RgbaImage* src, double x, double y, double scale_x,
                            double scale_y) const;
  // 1 nearest, 2 bilinear, 3..6 the 4 x 4 table kernel (each in the form
  // precision_mode picks: 1 float, else fixed); other types give zeros.
  RgbaPixel sample_unscaled(RgbaPixel* out, const RgbaImage* src, double x, double y) const;
  // 2..6 the footprint mean, other types the nearest pixel.
  RgbaPixel sample_scaled(RgbaPixel* out, const RgbaImage* src, double x, double y, double scale_x,
                          double scale_y) const;
  // Zeros outside the image.
  RgbaPixel sample_nearest(RgbaPixel* out, const RgbaImage* src, double x, double y) const;
  // Neighbours outside the image count as zero.
  RgbaPixel sample_bilinear_fixed(RgbaPixel* out, const RgbaImage* src, double x, double y) const;
  RgbaPixel sample_bilinear_float(RgbaPixel* out, const RgbaImage* src, double x, double y) const;
  // Weights from kernel_table_fixed (13-bit) or kernel_table; clamped.
  RgbaPixel sample_kernel4_fixed(RgbaPixel* out, const RgbaImage* src, double x, double y) const;
  RgbaPixel sample_kernel4_float(RgbaPixel* out, const RgbaImage* src, double x, double y) const;
  // Radii clamped to 1..15 for the weights; the bounds come from the radii
  // as given. Normalised inside the image, fading to zero across an edge.
  RgbaPixel sample_footprint(RgbaPixel* out, const RgbaImage* src, double x, double y, double scale_x,
                             double scale_y) const;

  // ---- shortcuts (footprint_inside.cpp): the same pixels as the samplers
  // above, faster where the whole footprint lies inside the image.
  //
  // sample_footprint for a footprint inside the image, with the column
  // weights worked out once per sample; false (nothing written) where it
  // does not apply: the caller then uses sample_footprint.
  bool sample_footprint_inside(RgbaPixel* out, const RgbaImage* src, double x, double y, double scale_x,
                               double scale_y) const;
  // sample_filtered, taking the shortcut where it applies.
  RgbaPixel sample_filtered_quick(RgbaPixel* out, const RgbaImage* src, double x, double y, double scale_x,
                                  double scale_y) const;

  // ---- affine map (affine_transform.cpp). A matrix is six numbers
  // (m00, m10, m01, m11, m02, m12): x' = m00 x + m01 y + m02,
  // y' = m10 x + m11 y + m12.
  //
  // Each step sets step_matrix and composes it into matrix: order 1 makes
  // the step act first (M := M x S), order 2 last (M := S x M).
  void translate(double tx, double ty);
  void scale(double sx, double sy);
  // Counter-clockwise in y-up coordinates: x' = cos x - sin y,
  // y' = sin x + cos y.
  void rotate(double degrees);
  void compose();
  // Map mode 2 takes the matrix itself as the output-to-input map; any other
  // mode its inverse (the identity when |det| < 1e-6).
  void prepare_inverse(int map_mode);
  // Input pixels per output pixel along the output's x and y under the
  // output-to-input map.
  void footprint_scales(double* su, double* sv) const;
  // Output rows first..last: every pixel samples `in` where the
  // output-to-input map sends it, through sample_scaled when the map
  // stretches more than one input pixel per output pixel along x or y,
  // else sample_unscaled. Only reads the filter.
  void transform_rows(const RgbaImage* in, RgbaImage* out, int first, int last) const;

  double step_matrix[6] = {1, 0, 0, 1, 0, 0};
  double product[6] = {1, 0, 0, 1, 0, 0};
  double matrix[6] = {1, 0, 0, 1, 0, 0};
  int order = 1;
  double inverse[6] = {1, 0, 0, 1, 0, 0};
  double inverse_divisor = 1;
  // Whether transform_rows may take its vector shortcut (same pixels) where
  // the processor has one.
  bool vector_samples = true;

 private:
  void run_resize_pass(PassWorker worker, int count);
  static void resample_rows_up(ResampleFilter* f, int first, int last);
  static void resample_rows_down(ResampleFilter* f, int first, int last);
  static void resample_columns_up(ResampleFilter* f, int first, int last);
  static void resample_columns_down(ResampleFilter* f, int first, int last);
  static void copy_whole_image(ResampleFilter* f, int first, int last);
};
