// One area sample through the pyramid for the warps that read a box per
// output pixel: coordinates guarded, each sample held to 32767; and the
// repeat of the inner columns into the first and last, and of the last
// inner row into the last.
#pragma once

#include <algorithm>

#include "value_limits.h"
#include "imagelib/image_pyramid.h"

inline RgbaPixel capped_area_sample(const ImagePyramid* pyramid, float x0, float y0, float x1, float y1,
                                    int edge_mode) {
  RgbaPixel p;
  sample_pyramid_area(&p, pyramid, finite_sample_coordinate(x0), finite_sample_coordinate(y0),
                      finite_sample_coordinate(x1), finite_sample_coordinate(y1), edge_mode);
  p.r = std::min<uint16_t>(p.r, 32767);
  p.g = std::min<uint16_t>(p.g, 32767);
  p.b = std::min<uint16_t>(p.b, 32767);
  p.a = std::min<uint16_t>(p.a, 32767);
  return p;
}

// The columns a row samples: 1..W - 2, whose edges repeat_edge_columns
// then fills; a row under three pixels has no inner column and samples
// every column.
struct SampledColumns {
  int first, last;
};
inline SampledColumns sampled_columns(int width) {
  return width >= 3 ? SampledColumns{1, width - 2} : SampledColumns{0, width - 1};
}

// Column 0 takes column 1 and column W - 1 takes W - 2 (rows of at least
// three pixels).
inline void repeat_edge_columns(RgbaPixel* row, int width) {
  if (width < 3) return;
  row[0] = row[1];
  row[width - 1] = row[width - 2];
}

// Row H - 1 := row H - 2 (images of at least two rows).
inline void copy_last_footprint_row(RgbaImage* dst) {
  if (dst->height < 2) return;
  const RgbaPixel* src = dst->row(dst->height - 2);
  std::copy(src, src + dst->width, dst->row(dst->height - 1));
}
