// The four-armed glint a star filter puts on a highlight: a bright centre,
// two thin arms and a soft core, as 15-bit samples, turned by any angle
// with three shears and squeezed for non-square pixels.
#pragma once

#include <memory>

struct GlintKernel {
  std::unique_ptr<unsigned short[]> samples;
  int width = 0, height = 0;
  bool valid() const { return samples != nullptr && width > 0 && height > 0; }
  unsigned short at(int x, int y) const { return samples[(size_t)y * width + x]; }
};

// An N x N glint of arm length s pixels, turned by `angle` degrees (when
// above 1e-10 in size) and, for a pixel aspect c other than 1, resampled to
// trunc(width / c) columns. False (and no kernel) when memory runs short.
bool make_glint_kernel(int N, float s, double angle, double c, GlintKernel* out);

// The kernel turned by `angle` degrees: quarter turns, then three shears of
// the rest. Positive angles turn the +x axis toward row 0; a residual angle
// of 0 still adds one zero column and one zero row at the far ends.
bool rotate_glint_by_shears(GlintKernel* k, double angle);

// Destination sample i (m of them, every dst_stride) is the source (n
// samples, every src_stride) linearly interpolated at i - offset; outside
// the source counts 0; truncated.
void glint_shift_line(const unsigned short* src, int n, int src_stride, unsigned short* dst, int m, int dst_stride,
                      double offset);

// Area-weighted resampling of n samples onto m.
void glint_resample_line(const unsigned short* src, int n, int src_stride, unsigned short* dst, int m,
                         int dst_stride);
