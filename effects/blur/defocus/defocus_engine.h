// Aperture-shaped defocus over the power-of-two FFT. The engine rasterises
// an aperture into a grey kernel image, transforms it once, and convolves
// the luma and two colour-difference planes of a source record with it in
// padded power-of-two grids (alpha optional). Every pixel step is a stage of
// independent rows or columns that the caller's runner spreads over
// processors; without a runner a stage runs on the calling thread.
//
// Failures: false plus a numbered reason (get_error), see DefocusError.
#pragma once

#include <atomic>
#include <cstdint>

#include "imagelib/image_record.h"

enum DefocusError {
  DEFOCUS_OK = 0,
  DEFOCUS_GRID_SIZE = 1,        // a grid dimension is not a power of two 2..8192
  DEFOCUS_NO_MEMORY = 2,        // an allocation failed
  DEFOCUS_SOURCE_SIZE = 3,      // the source's size differs from the kernel's
  DEFOCUS_NOT_READY = 4,        // no kernel or no source (line filter: no taps or line source)
  DEFOCUS_OUTPUT_MISMATCH = 5,  // output width, height or sample type differs from the source's
  DEFOCUS_FLOAT_RECORD = 6,     // 32-bit float records are not supported here
  DEFOCUS_CHANNELS = 7,         // fewer than three channels, or a mask without R, G and B
  DEFOCUS_EDGE_MODE = 8,        // edge mode other than 1 or 2
};

enum { DEFOCUS_EDGE_BLACK = 1, DEFOCUS_EDGE_REPEAT = 2 };
enum { DEFOCUS_KERNEL_ELLIPSE = 1, DEFOCUS_KERNEL_POLYGON = 2, DEFOCUS_KERNEL_BAR = 3, DEFOCUS_KERNEL_CENTRED_BAR = 4 };

// A stage worker over the inclusive range first..last; `engine` is the
// DefocusEngine.
typedef void (*DefocusWorker)(void* engine, int first, int last);
// Must call worker(engine, first, last) for ranges that together cover
// 0..count-1 exactly once, on any threads, and return when all are done.
typedef void (*DefocusRunner)(void* context, DefocusWorker worker, int count, void* engine);
// Non-zero asks running workers to stop.
typedef int (*DefocusAbortCheck)(void* context);

// A convex polygon in kernel pixel coordinates (x right, y down).
constexpr int kKernelPolygonMax = 50;
struct PolygonRecord {
  int count;
  float points[kKernelPolygonMax][2];
};

class DefocusEngine {
 public:
  DefocusEngine();
  explicit DefocusEngine(int precision);  // 1 single, 2 double
  virtual ~DefocusEngine();
  DefocusEngine(const DefocusEngine&) = delete;
  DefocusEngine& operator=(const DefocusEngine&) = delete;

  // Configuration.
  bool set_edge_mode(int mode);
  bool set_row_runner(void* context, DefocusRunner runner);
  bool set_abort_check(void* context, DefocusAbortCheck check);
  bool set_pixel_aspect(float aspect_x, float aspect_y);
  void set_highlight_emphasis(float amount);  // clamped to 0..500
  void set_emphasise_alpha(bool on);
  int get_error() const { return error; }

  // Aperture kernels: the kernel image is a one-channel 8-bit record of
  // pixel coverage; both builders end with prepare_kernel.
  bool make_shape_kernel(int width, int height, int kind, float radius_x, float radius_y, float rotation, int sides);
  bool make_image_kernel(const ImageRecord* aperture, int centre_x, int centre_y, float inner_radius, float falloff);
  bool prepare_kernel(ImageRecord* kernel_image, int margin);

  // Source and rendering (the source must have the kernel's size).
  bool set_source(ImageRecord* image);
  bool render(ImageRecord* output, int channel_mask);
  bool render_channels(ImageRecord* output, int channel_mask);

  // Separable line filter through the real FFT.
  bool set_line_taps(const float* taps, int count);
  bool make_line_taps(int kind, float size, float parameter);
  bool set_line_source(ImageRecord* image);
  bool filter_lines(ImageRecord* output, int channel_mask, int passes);

  // Square 2-D transforms and the signed frequency of each slot.
  bool fft_size_log2(int n, int* log2);
  bool frequency_pair(int i, int j, float* fi, float* fj) const;
  bool forward_fft_2d(int n, const float* in, float* out);
  bool inverse_fft_2d(int n, float* spectrum, float* out);

  // Coverage rasterisation of the aperture polygons.
  static void fill_polygon_coverage(ImageRecord* kernel_image, const PolygonRecord* polygon);
  static float kernel_pixel_coverage(const PolygonRecord* polygon, int x, int y);
  static int next_power_of_two(int n);

  // Fields.
  ImageRecord* kernel = nullptr;
  ImageRecord* source = nullptr;
  void* kernel_spectrum = nullptr;
  void* work = nullptr;
  void* planes[3] = {nullptr, nullptr, nullptr};
  int width = -1, height = -1;
  int grid_width = -1, grid_height = -1;
  int x_offset = -1, y_offset = -1;
  int margin = -1;
  void* stage_grid = nullptr;
  bool stage_normalise = false;
  const ImageRecord* stage_image = nullptr;
  int stage_edge_mode = 0;
  float emphasis = 0;
  bool emphasise_alpha = false;
  const ImageRecord* line_source = nullptr;
  ImageRecord* line_copy = nullptr;
  int line_width = 0, line_height = 0;
  int line_grid_width = 0, line_grid_height = 0;
  float* line_taps = nullptr;
  int line_tap_count = -1;
  const ImageRecord* line_row_source = nullptr;
  ImageRecord* line_row_target = nullptr;
  const ImageRecord* line_column_source = nullptr;
  ImageRecord* line_column_target = nullptr;
  ImageRecord* stage_output = nullptr;
  int stage_channel = 0;
  int stage_row_offset = 0, stage_column_offset = 0, stage_border_row = 0;
  bool stage_rows_copied = false;
  int edge_mode = DEFOCUS_EDGE_REPEAT;
  ImageRecord* kernel_record = nullptr;
  int error = 0;
  void* runner_context = nullptr;
  DefocusRunner runner = nullptr;
  void* abort_context = nullptr;
  DefocusAbortCheck abort_check = nullptr;
  float aspect_x = 1.0f, aspect_y = 1.0f;
  int* frequency_table = nullptr;
  int frequency_table_size = 0;
  int precision = 1;

  // Stage plumbing, used by the workers.
  bool run_stage(DefocusWorker worker, int count);
  bool aborted() const { return abort_check && abort_check(abort_context) != 0; }
  void fail_stage(int code);

 private:
  template <class T>
  bool prepare_kernel_t(ImageRecord* k, int m);
  template <class T>
  bool render_t(ImageRecord* out, int mask);
  template <class T>
  bool render_channels_t(ImageRecord* out, int mask);
  template <class T>
  bool transform_stages(void* grid, bool with_product, bool image_rows);
  // Not ready: DEFOCUS_NOT_READY; an output without data or not of the
  // width, height and sample type of `like`: DEFOCUS_OUTPUT_MISMATCH.
  bool check_output(bool ready, const ImageRecord* like, const ImageRecord* out);
  bool use_kernel_record(int w, int h);
  void free_grids();
  bool set_2d_grid(int n);

  std::atomic<int> stage_error_{0};
};
