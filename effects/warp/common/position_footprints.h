// Area sampling through two position planes (the source x and y of every
// output pixel, row-major, output size), and the background blends of the
// warps that sample that way.
#pragma once

#include "framework/plugin.h"
#include "framework/rgba_image.h"
#include "framework/row_split.h"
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
// W >= 3 and H >= 2. The last row is copy_last_footprint_row's, once every
// band is done.
void sample_position_footprints(const ImagePyramid* pyramid, const PositionPlanes& planes, int edge_mode,
                                bool red_only, RgbaImage* dst, int first, int last);

// A white field (32767 in all four samples) with a black border of
// `border` pixels when border > 0.
void fill_reveal_mask(RgbaImage* mask, int border);

// How a footprint warp ends: over a background through a weight image that
// is warped like the source, or not at all.
struct FootprintBlend {
  const RgbaImage* matte = nullptr;  // its red weights the warp (Use Matte), or
  int reveal_border = -1;            // >= 0: the reveal mask with that border
  bool invert = false;               // the matte's weight inverted
  int raise_above = 16383;           // weights above this count one more
  const RgbaImage* background = nullptr;
};

// Over `background` through `matte` when there is one (inverted or not),
// else through the reveal mask with `border` when `reveal`, else no blend.
inline FootprintBlend footprint_blend(const RgbaImage* background, const RgbaImage* matte, bool invert, bool reveal,
                                      int border, int raise_above) {
  FootprintBlend b;
  b.background = background;
  b.raise_above = raise_above;
  if (matte) {
    b.matte = matte;
    b.invert = invert;
  } else if (reveal) {
    b.reveal_border = border < 0 ? 0 : border;
  }
  return b;
}

// The whole warp: `map` fills the planes (rows first..last, over all
// processors), the source (input A's image) is sampled through them into
// out with the edge mode, then blended as `blend` says. A frame under 3
// pixels wide or 2 high, which has no inner pixel to sample, or one whose
// planes or source pyramid cannot be made, passes the source through (a
// warning naming `effect`, a refused frame); without memory for the blend
// the warp stays unblended.
void render_footprint_warp(const char* effect, const ImageInput& source, RgbaImage* out, int edge_mode,
                           const FootprintBlend& blend, PositionPlanes& planes, RowRangeFn map, void* map_context);

// Rows first..last of out: with t = the red sample of weight (32767 - it
// when inverted), raised by one when above `raise_above`, R, G and B become
// (out t + background (32768 - t)) >> 15. Alpha is left alone.
void blend_over_background(RgbaImage* out, const RgbaImage* weight, const RgbaImage* background, bool invert,
                           int raise_above, int first, int last);
