// Area sampling through two position planes (the source x and y of every
// output pixel, row-major, output size), and the background blends of the
// warps that sample that way.
#pragma once

#include "framework/rgba_image.h"
#include "imagelib/image_pyramid.h"

struct PositionPlanes {
  float* x = nullptr;
  float* y = nullptr;
  int width = 0, height = 0;

  // Both planes (uncleared); false and none when either cannot be made.
  bool allocate(int w, int h);
  void release();
  ~PositionPlanes() { release(); }
};

// Rows first..last of dst, except the image's last row: pixel (i, a) with
// 1 <= i <= W - 2 is the pyramid's mean over the box whose x runs over the
// plane x of cells (i - 1, a), (i, a), (i - 1, a + 1), (i, a + 1) plus 0.5
// and whose y runs over the plane y of (i, a), (i + 1, a), (i, a + 1),
// (i + 1, a + 1) minus 0.5; then column 0 repeats column 1 and column W - 1
// column W - 2. red_only samples channel 0 alone (the others are 0). Needs
// W >= 3 and H >= 2.
void sample_position_footprints(const ImagePyramid* pyramid, const PositionPlanes& planes, int edge_mode,
                                bool red_only, RgbaImage* dst, int first, int last);
// Row H - 1 := row H - 2, once every band is done.
void copy_last_footprint_row(RgbaImage* dst);

// A white field (32767 in all four samples) with a black border of
// `border` pixels when border > 0.
void fill_reveal_mask(RgbaImage* mask, int border);

// Rows first..last of out: with t = the red sample of weight (32767 - it
// when inverted), raised by one when above `raise_above`, R, G and B become
// (out t + background (32768 - t)) >> 15. Alpha is left alone.
void blend_over_background(RgbaImage* out, const RgbaImage* weight, const RgbaImage* background, bool invert,
                           int raise_above, int first, int last);
