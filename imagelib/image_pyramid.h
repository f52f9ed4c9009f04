// Area sampling through a mip-map of successively halved copies of an image
// (trilinear between the two levels whose pixel size matches the
// rectangle). Coordinates are level-0 pixels with pixel centres at whole
// numbers; results are RgbaPixel values in the usual sample order.
#pragma once

#include <cstdint>

#include "framework/rgba_image.h"

constexpr int kPyramidMaxLevels = 20;

// Inside the pyramid a pixel holds the four samples in reverse order
// (pyramid sample 0 is alpha); the samplers turn them back.
struct ImagePyramid {
  int width;
  int height;
  // L, the index of the last reduced level: trunc(log10(min side) x 3.321928).
  int level_count;
  uint16_t* level_pixels[kPyramidMaxLevels];
  int level_width[kPyramidMaxLevels];
  int level_height[kPyramidMaxLevels];
  // Level-0 position to level position, per axis: level 0 exactly 1, level i
  // (level side - 1) / image side.
  float level_scale_x[kPyramidMaxLevels];
  float level_scale_y[kPyramidMaxLevels];
  uint16_t* base_pixels;
  // The one block that levels 1..L share (null when L = 0).
  uint16_t* reduced_pixels;
};

// Null when a block cannot be allocated, for an empty size, or when the
// size exceeds the image.
ImagePyramid* build_image_pyramid(const RgbaImage* image, int width, int height);
void free_image_pyramid(ImagePyramid* pyramid);

// Edge modes: 0 clamp into the image, 2 wrap (period width - 1, height - 1),
// any other value fill with the sampler fill colour.
// Rectangles of no area in wrap mode read the wrapped point itself.
void sample_pyramid_area(RgbaPixel* out, const ImagePyramid* pyramid, float x0, float y0, float x1, float y1,
                         int edge_mode);
// The sampler proper for a rectangle inside the image. A negative area is
// worked out from the rectangle.
void sample_pyramid_area_inner(RgbaPixel* out, const ImagePyramid* pyramid, float x0, float y0, float x1, float y1,
                               float area);
// Sample k is computed only when fk is non-zero, else it is 0.
void sample_pyramid_area_masked(RgbaPixel* out, const ImagePyramid* pyramid, float x0, float y0, float x1, float y1,
                                int edge_mode, int f0, int f1, int f2, int f3);
void sample_pyramid_area_masked_inner(RgbaPixel* out, const ImagePyramid* pyramid, float x0, float y0, float x1,
                                      float y1, float area, int f0, int f1, int f2, int f3);

// Process-wide fill colour of edge mode 1 (0, 0, 0, 0 at load); each value
// is limited to 0..65535. Call before row workers start.
void set_sampler_fill_colour(int c0, int c1, int c2, int c3);

// One frame's pyramid: build from the source, sample from any number of row
// workers, release (or let the destructor do it).
class PyramidSampler {
 public:
  PyramidSampler() = default;
  ~PyramidSampler() { release(); }
  PyramidSampler(const PyramidSampler&) = delete;
  PyramidSampler& operator=(const PyramidSampler&) = delete;

  // Replaces the current pyramid; false (and no pyramid) when out of memory.
  bool build(const RgbaImage* image);
  void release();
  const ImagePyramid* pyramid() const { return pyramid_; }

  void sample(RgbaPixel* out, float x0, float y0, float x1, float y1, int edge_mode) const {
    sample_pyramid_area(out, pyramid_, x0, y0, x1, y1, edge_mode);
  }
  void sample_masked(RgbaPixel* out, float x0, float y0, float x1, float y1, int edge_mode, int f0, int f1, int f2,
                     int f3) const {
    sample_pyramid_area_masked(out, pyramid_, x0, y0, x1, y1, edge_mode, f0, f1, f2, f3);
  }

 private:
  ImagePyramid* pyramid_ = nullptr;
};
