#include "Clean.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Counts of one channel: 65536 fine bins (the sample) over 256 coarse bins
// (the sample >> 8), with the range of bins used since the last clear. The
// last median found is kept as a coarse bin and a fine bin inside it, each
// with the count of values below it, so that the next search (the window has
// moved by one column) starts from there.
struct Histogram {
  uint32_t fine[65536];
  uint32_t coarse[256];
  int fine_lo, fine_hi, coarse_lo, coarse_hi;
  int median_coarse, median_fine;
  uint32_t below_coarse, below_fine;  // values under median_coarse * 256, under median_fine

  void reset_range() {
    fine_lo = 65536;
    fine_hi = -1;
    coarse_lo = 256;
    coarse_hi = -1;
    median_coarse = median_fine = 0;
    below_coarse = below_fine = 0;
  }
  // Only the bins in use are cleared.
  void clear() {
    if (fine_hi >= fine_lo) std::memset(fine + fine_lo, 0, sizeof(uint32_t) * (size_t)(fine_hi - fine_lo + 1));
    if (coarse_hi >= coarse_lo)
      std::memset(coarse + coarse_lo, 0, sizeof(uint32_t) * (size_t)(coarse_hi - coarse_lo + 1));
    reset_range();
  }
  void add(int v) {
    ++fine[v];
    const int c = v >> 8;
    ++coarse[c];
    if (v < fine_lo) fine_lo = v;
    if (v > fine_hi) fine_hi = v;
    if (c < coarse_lo) coarse_lo = c;
    if (c > coarse_hi) coarse_hi = c;
    if (c < median_coarse) ++below_coarse;
    if (v < median_fine) ++below_fine;
  }
  void remove(int v) {
    --fine[v];
    --coarse[v >> 8];
    if ((v >> 8) < median_coarse) --below_coarse;
    if (v < median_fine) --below_fine;
  }
  // The first value at which the running count exceeds k (the upper middle
  // value for an even count); k must be below the count. First the coarse
  // bin whose running count passes k, then the fine bin inside it.
  int median(uint32_t k) {
    int c = median_coarse;
    uint32_t bc = below_coarse;
    while (bc > k) bc -= coarse[--c];
    while (bc + coarse[c] <= k) bc += coarse[c++];
    median_coarse = c;
    below_coarse = bc;
    int m = median_fine;
    uint32_t b = below_fine;
    if ((m >> 8) != c) {
      m = c << 8;
      b = bc;
    }
    while (b > k) b -= fine[--m];
    while (b + fine[m] <= k) b += fine[m++];
    median_fine = m;
    below_fine = b;
    return m;
  }
};

}  // namespace

void Clean::median_rows(int first, int last) {
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  const int W = in->width, H = in->height;
  const float to_pixels = 1.0f / in->scale_720;
  int w = (int)((float)horizontal.value * to_pixels);
  int h = (int)((float)vertical.value * to_pixels);
  // Frames narrower than 720 pixels can truncate a size to 0: keep at least
  // one pixel so that the window is never empty.
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  if (w <= 1 && h <= 1) {
    for (int y = first; y <= last; ++y) std::memcpy(out->rows[y], in->rows[y], (size_t)W * 8);
    return;
  }
  const int channels = alpha_flag ? 4 : 3;
  Histogram* hist = (Histogram*)std::calloc(4, sizeof(Histogram));
  if (!hist) {
    msgwarn("Clean: not enough memory for the histograms.");
    for (int y = first; y <= last; ++y) std::memcpy(out->rows[y], in->rows[y], (size_t)W * 8);
    return;
  }
  for (int c = 0; c < 4; ++c) hist[c].reset_range();
  const int hw = w / 2, hh = h / 2;

  for (int y = first; y <= last; ++y) {
    if (check_abort()) break;
    for (int c = 0; c < channels; ++c) hist[c].clear();
    const int y0 = y - hh < 0 ? 0 : y - hh;
    const int y1 = y - hh + h - 1 > H - 1 ? H - 1 : y - hh + h - 1;
    const int rows_in = y1 - y0 + 1;
    uint32_t count = 0;
    auto add_column = [&](int x) {
      for (int yy = y0; yy <= y1; ++yy) {
        const unsigned short* p = in->rows[yy] + 4 * x;
        for (int c = 0; c < channels; ++c) hist[c].add(p[c]);
      }
      count += rows_in;
    };
    auto remove_column = [&](int x) {
      for (int yy = y0; yy <= y1; ++yy) {
        const unsigned short* p = in->rows[yy] + 4 * x;
        for (int c = 0; c < channels; ++c) hist[c].remove(p[c]);
      }
      count -= rows_in;
    };
    auto write = [&](int x) {
      unsigned short* d = out->rows[y] + 4 * x;
      const uint32_t k = count / 2;
      for (int c = 0; c < channels; ++c) d[c] = count ? (unsigned short)hist[c].median(k) : 0;
      if (channels == 3) d[3] = 0;
    };

    for (int x = -hw; x <= -hw + w - 1; ++x)
      if (x >= 0 && x < W) add_column(x);
    write(0);
    for (int x = 1; x < W; ++x) {
      const int leaving = x - hw - 1, entering = x - hw + w - 1;
      if (leaving >= 0 && leaving < W) remove_column(leaving);
      if (entering >= 0 && entering < W) add_column(entering);
      write(x);
    }
  }
  std::free(hist);
}

void Clean::process_frame() {
  if (check_abort()) return;
  run_rows(this, &Clean::median_rows, input[0].image->height);
  if (!alpha_flag) output.image->copy_alpha_from(input[0].image);
}

static std::vector<ControlSpec> clean_controls() {
  return {
      numeric<&CleanInfo::horizontal>("Horizontal R", 2, 1, 120, 1, 0, 0),
      numeric<&CleanInfo::vertical>("Vertical Rad", 2, 1, 120, 1, 0, 1),
      label("Clean", 4, 0),
  };
}

ZEPHRONS_EFFECT(Clean, CleanInfo, "1b38a0cd-1c11-4d67-9c1b-be73af0b1ea2", 1, clean_controls, nullptr)
