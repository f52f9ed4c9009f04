// Drops: water drops on a lens. A matte (input C) marks the drops; every
// drop shows a window of the scene (input A) turned by half a turn, laid
// over a background plate (input B), with the scene's own brightness
// showing through in three bands.
#pragma once

#include <cstdint>

#include "framework/node.h"
#include "imagelib/image_pyramid.h"
#include "run_smoothing.h"

struct DropsInfo {
  ImageInput input[3];  // scene, background, drop matte
  ImageOutput output;
  TextControlQ7 global_caption;
  FloatControlQ7 reflection_size;
  CheckboxControlQ7 composite;
  FloatControlQ7 brightness;
  TextControlQ7 highlight_caption;
  FloatControlQ7 highlight_threshold;
  FloatControlQ7 highlight_level;
  TextControlQ7 shadow_caption;
  FloatControlQ7 shadow_threshold;
  FloatControlQ7 shadow_level;
  FloatControlQ7 drop_detail;
  CheckboxControlQ7 chromatic;
  FloatControlQ7 aberration;
};

// One frame's runs and source positions, W x H entries each.
struct DropPlanes {
  int* run_width = nullptr;
  int* run_height = nullptr;
  float* centre_x = nullptr;
  float* centre_y = nullptr;
  int* source_x = nullptr;
  int* source_y = nullptr;
  ImagePyramid* pyramid = nullptr;
  int width = 0, height = 0;
  // Frame values.
  float reflection = 1;  // d
  int composite = 1;
  float aberration = 0;
  float brightness = 1;
  float highlight_level = 0.5f, shadow_level = 0.2f, detail_level = 0;
  float highlight_threshold = 1, shadow_threshold = 1;
};

class Drops : public PluginQ7, public DropsInfo, public OverlayQ7 {
 public:
  void process_frame() override;
  void prepare_frame() override;
  // The six run and centre planes (24 bytes a pixel), the smoothing's marks
  // (8), the image pyramid (its base and the reduced levels, 8 + 8 / 3) and
  // the smoothing's segments (16 bytes each, up to one a pixel).
  double frame_memory(int width, int height) override { return (double)width * height * (24 + 8 + 8 + 8.0 / 3 + 16); }
  void draw() override { overlay_draw_hook(); }

  void update_aberration_enables();

  // Runs and source positions over the processors; the centres are
  // smoothed on the calling thread, in scan order.
  void measure_drop_runs();
  void smooth_drop_centres(int col, int row);
  void drop_relative_position(int col, int row, float* u, float* v) const;
  void drop_source_window(int ci, int cj, int* x0, int* y0, int* x1, int* y1) const;
  void drop_footprint(int col, int row, float* x0, float* y0, float* x1, float* y1) const;
  void render_drop_rows(int first, int last);

  bool is_drop(int col, int row) const {
    const RgbaPixel& m = input[2].image->at(col, row);
    return m.r > 640 || m.g > 640 || m.b > 640;
  }

  DropPlanes planes;
  // Smooth by writing every entry of a run, one by one: the reference that
  // tests compare the run planes against.
  bool literal_smoothing = false;

 private:
  RunPlane run_x_, run_y_;
  bool allocate_planes(int W, int H);
  void free_planes();
};
