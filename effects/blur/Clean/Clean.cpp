#include "Clean.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "median_network.h"
#include "vector_level.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

// Window of w x h pixels; pixel x takes columns x - w / 2 .. x - w / 2 + w - 1,
// and rows likewise, clipped to the image.
struct Window {
  int w, h, hw, hh;
  int channels;
};

// Sample count / 2 of the sorted samples of one clipped window, each channel;
// the source's alpha when only the colours are filtered.
void median_pixel(const RgbaImage* in, const Window& win, int x, int y, unsigned short* d, unsigned short* scratch) {
  const int x0 = std::max(x - win.hw, 0), x1 = std::min(x - win.hw + win.w - 1, in->width - 1);
  const int y0 = std::max(y - win.hh, 0), y1 = std::min(y - win.hh + win.h - 1, in->height - 1);
  const int count = (x1 - x0 + 1) * (y1 - y0 + 1);
  for (int c = 0; c < win.channels; ++c) {
    int n = 0;
    for (int yy = y0; yy <= y1; ++yy) {
      const unsigned short* p = in->rows[yy] + c;
      for (int xx = x0; xx <= x1; ++xx) scratch[n++] = p[4 * xx];
    }
    std::nth_element(scratch, scratch + count / 2, scratch + count);
    d[c] = scratch[count / 2];
  }
  if (win.channels == 3) d[3] = in->rows[y][4 * x + 3];
}

// ---------------------------------------------------------------- small windows

#if defined(__x86_64__) && defined(__GNUC__)
// Two pixels per vector. SSE2 has only signed 16-bit minima: samples are
// biased by 32768 on the way in and out.
struct Sse2Ops {
  typedef __m128i V;
  static constexpr int pixels = 2;
  static V min(V a, V b) { return _mm_min_epi16(a, b); }
  static V max(V a, V b) { return _mm_max_epi16(a, b); }
  static V load(const unsigned short* p) {
    return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi16((short)0x8000));
  }
  // Biased samples kept between steps.
  static V load_raw(const unsigned short* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store_raw(unsigned short* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static unsigned short raw(unsigned short v) { return (unsigned short)(v ^ 0x8000); }
  static V keep_mask(bool alpha) { return alpha ? _mm_set1_epi16(-1) : _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1); }
  // The median where keep is set, the source pixel elsewhere (alpha).
  static void store(unsigned short* d, V m, const unsigned short* source, V keep) {
    const V s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
    m = _mm_xor_si128(m, _mm_set1_epi16((short)0x8000));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(_mm_and_si128(keep, m), _mm_andnot_si128(keep, s)));
  }
};
namespace sse2 {
#include "median_steps.inc"
}

#pragma GCC push_options
#pragma GCC target("avx2")
// Four pixels per vector.
struct Avx2Ops {
  typedef __m256i V;
  static constexpr int pixels = 4;
  static V min(V a, V b) { return _mm256_min_epu16(a, b); }
  static V max(V a, V b) { return _mm256_max_epu16(a, b); }
  static V load(const unsigned short* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static V load_raw(const unsigned short* p) { return load(p); }
  static void store_raw(unsigned short* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static unsigned short raw(unsigned short v) { return v; }
  static V keep_mask(bool alpha) {
    return alpha ? _mm256_set1_epi16(-1)
                 : _mm256_set_epi16(0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1);
  }
  static void store(unsigned short* d, V m, const unsigned short* source, V keep) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_blendv_epi8(load(source), m, keep));
  }
};
namespace avx2 {
#include "median_steps.inc"
}
#pragma GCC pop_options
#endif

template <int W, int H>
bool small_window_rows(const RgbaImage* in, RgbaImage* out, const Window& win, int first, int last) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (!blur_use_plain()) {
    if (blur_use_avx2()) return avx2::network_rows<Avx2Ops, W, H>(in, out, win, first, last);
    return sse2::network_rows<Sse2Ops, W, H>(in, out, win, first, last);
  }
#endif
  unsigned short scratch[W * H];
  for (int y = first; y <= last; ++y)
    for (int x = 0; x < in->width; ++x) median_pixel(in, win, x, y, out->rows[y] + 4 * x, scratch);
  return true;
}

constexpr int kNetworkSide = 5;  // windows up to 5 x 5 go through networks
// False when the worker's buffers cannot be had.
typedef bool (*RowsFn)(const RgbaImage*, RgbaImage*, const Window&, int, int);

template <int... I>
constexpr std::array<RowsFn, sizeof...(I)> network_table(std::integer_sequence<int, I...>) {
  return {{&small_window_rows<I % kNetworkSide + 1, I / kNetworkSide + 1>...}};
}
constexpr std::array<RowsFn, kNetworkSide * kNetworkSide> kNetworks =
    network_table(std::make_integer_sequence<int, kNetworkSide * kNetworkSide>());

// ---------------------------------------------------------------- large windows

// Counts of one channel: 65536 fine bins (the sample) over 256 coarse bins
// (the sample >> 8). The last median found is kept as a coarse bin and a
// fine bin inside it, each with the count of values below it, so that the
// next search (the window has moved by one pixel) starts from there.
template <class Count>
struct Histogram {
  Count fine[65536];
  Count coarse[256];
  int median_coarse, median_fine;
  uint32_t below_coarse, below_fine;  // values under median_coarse * 256, under median_fine

  void clear() {
    std::memset(fine, 0, sizeof fine);
    std::memset(coarse, 0, sizeof coarse);
    median_coarse = median_fine = 0;
    below_coarse = below_fine = 0;
  }
  void add(int v) {
    ++fine[v];
    ++coarse[v >> 8];
    below_coarse += (v >> 8) < median_coarse;
    below_fine += v < median_fine;
  }
  void remove(int v) {
    --fine[v];
    --coarse[v >> 8];
    below_coarse -= (v >> 8) < median_coarse;
    below_fine -= v < median_fine;
  }
  // remove(a[i]) and add(b[i]) for every i, with the state in registers.
  void swap_values(const unsigned short* a, const unsigned short* b, int n) {
    Count* f = fine;
    Count* g = coarse;
    const int mf = median_fine, mc = median_coarse;
    int32_t bf = (int32_t)below_fine, bc = (int32_t)below_coarse;
    for (int i = 0; i < n; ++i) {
      const int u = a[i], v = b[i];
      --f[u];
      ++f[v];
      --g[u >> 8];
      ++g[v >> 8];
      bf += (v < mf) - (u < mf);
      bc += ((v >> 8) < mc) - ((u >> 8) < mc);
    }
    below_fine = (uint32_t)bf;
    below_coarse = (uint32_t)bc;
  }
  // The first value at which the running count exceeds k (k below the
  // count): first the coarse bin whose running count passes k, then the fine
  // bin inside it.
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

// Rows first..last, one channel at a time, the window snaking along the
// rows (right, one down, left, one down...), so it is filled only once.
// False, with no row written, when the histograms or the band's columns
// cannot be had.
template <class Count>
bool histogram_rows(const RgbaImage* in, RgbaImage* out, const Window& win, int first, int last) {
  const int W = in->width, H = in->height;
  const int band0 = std::max(first - win.hh, 0), band1 = std::min(last - win.hh + win.h - 1, H - 1);
  const int band_rows = band1 - band0 + 1;
  const size_t column_samples = (size_t)band_rows * W;
  Histogram<Count>* hist = (Histogram<Count>*)std::malloc(sizeof(Histogram<Count>));
  std::unique_ptr<unsigned short[]> columns(hist ? new (std::nothrow) unsigned short[column_samples]() : nullptr);
  if (!hist || !columns) {
    std::free(hist);
    return false;
  }
  for (int c = 0; c < win.channels; ++c) {
    hist->clear();
    int x = 0, y = first;
    auto clip_x = [&](int& a, int& b) {
      a = std::max(x - win.hw, 0);
      b = std::min(x - win.hw + win.w - 1, W - 1);
    };
    auto clip_y = [&](int& a, int& b) {
      a = std::max(y - win.hh, 0);
      b = std::min(y - win.hh + win.h - 1, H - 1);
    };
    // The band's samples of this channel column by column, so that a
    // column entering or leaving the window is read in one run.
    for (int r0 = 0; r0 < band_rows; r0 += 32) {
      const int r1 = std::min(r0 + 32, band_rows);
      for (int x = 0; x < W; ++x) {
        unsigned short* t = &columns[(size_t)x * band_rows];
        for (int r = r0; r < r1; ++r) t[r] = in->rows[band0 + r][4 * x + c];
      }
    }
    auto column = [&](int col, bool add) {
      if (col < 0 || col >= W) return;
      int y0, y1;
      clip_y(y0, y1);
      const unsigned short* t = &columns[(size_t)col * band_rows + (y0 - band0)];
      const int n = y1 - y0 + 1;
      if (add)
        for (int i = 0; i < n; ++i) hist->add(t[i]);
      else
        for (int i = 0; i < n; ++i) hist->remove(t[i]);
    };
    // One column out of the window and one in; equal samples cancel.
    auto swap_columns = [&](int out, int in_col) {
      if (out < 0 || out >= W || in_col < 0 || in_col >= W) {
        column(out, false);
        column(in_col, true);
        return;
      }
      int y0, y1;
      clip_y(y0, y1);
      const unsigned short* a = &columns[(size_t)out * band_rows + (y0 - band0)];
      const unsigned short* b = &columns[(size_t)in_col * band_rows + (y0 - band0)];
      hist->swap_values(a, b, y1 - y0 + 1);
    };
    auto row = [&](int r, bool add) {
      if (r < 0 || r >= H) return;
      int x0, x1;
      clip_x(x0, x1);
      const unsigned short* p = in->rows[r] + c;
      for (int xx = x0; xx <= x1; ++xx) {
        if (add)
          hist->add(p[4 * xx]);
        else
          hist->remove(p[4 * xx]);
      }
    };
    auto write = [&]() {
      int x0, x1, y0, y1;
      clip_x(x0, x1);
      clip_y(y0, y1);
      const uint32_t count = (uint32_t)((x1 - x0 + 1) * (y1 - y0 + 1));
      out->rows[y][4 * x + c] = (unsigned short)hist->median(count / 2);
    };
    for (int r = y - win.hh; r <= y - win.hh + win.h - 1; ++r) row(r, true);
    for (;;) {
      if (check_abort()) break;
      const bool rightwards = ((y - first) & 1) == 0;
      for (;;) {
        write();
        if (rightwards ? x == W - 1 : x == 0) break;
        if (rightwards) {
          swap_columns(x - win.hw, x - win.hw + win.w);
          ++x;
        } else {
          swap_columns(x - win.hw + win.w - 1, x - 1 - win.hw);
          --x;
        }
      }
      if (y == last) break;
      row(y - win.hh, false);
      row(y - win.hh + win.h, true);
      ++y;
    }
  }
  if (win.channels == 3)
    for (int y = first; y <= last; ++y)
      for (int x = 0; x < W; ++x) out->rows[y][4 * x + 3] = in->rows[y][4 * x + 3];
  std::free(hist);
  return true;
}

}  // namespace

void Clean::median_rows(int first, int last) {
  if (last < first) return;
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  const int W = in->width;
  const float to_pixels = 1.0f / in->scale_720;
  Window win;
  win.w = saturate_int((float)horizontal.value * to_pixels);
  win.h = saturate_int((float)vertical.value * to_pixels);
  // Frames narrower than 720 pixels can truncate a size to 0: keep at least
  // one pixel so that the window is never empty.
  if (win.w < 1) win.w = 1;
  if (win.h < 1) win.h = 1;
  if (win.w <= 1 && win.h <= 1) {
    for (int y = first; y <= last; ++y) std::memcpy(out->rows[y], in->rows[y], (size_t)W * 8);
    return;
  }
  win.hw = win.w / 2;
  win.hh = win.h / 2;
  win.channels = alpha_flag ? 4 : 3;
  // A worker whose buffers cannot be had writes nothing; process_frame
  // then passes the whole frame, whichever workers ran short.
  if (win.w <= kNetworkSide && win.h <= kNetworkSide) {
    if (!kNetworks[(win.h - 1) * kNetworkSide + (win.w - 1)](in, out, win, first, last))
      short_of_memory.store(kShortOfSortedRows);
  } else if (!((int64_t)win.w * win.h <= 65535 ? histogram_rows<uint16_t>(in, out, win, first, last)
                                                : histogram_rows<uint32_t>(in, out, win, first, last))) {
    short_of_memory.store(kShortOfHistograms);
  }
}

void Clean::process_frame() {
  // Saved sizes beyond the ranges read as the nearest ends: the window is
  // then at most the in-range maximum.
  keep_in_range(horizontal);
  keep_in_range(vertical);
  if (check_abort()) return;
  // Every path writes alpha: the median's, or the input's unless the alpha
  // flag is set.
  short_of_memory.store(kNotShort);
  run_rows(this, &Clean::median_rows, input[0].image->height);
  // Every worker takes the same path, so one line says what ran short.
  switch (short_of_memory.load()) {
    case kShortOfHistograms:
      pass_input_through(input[0], output.image, "Clean: not enough memory for the histograms.");
      break;
    case kShortOfSortedRows:
      pass_input_through(input[0], output.image, "Clean: not enough memory for the sorted rows.");
      break;
    default:
      break;
  }
}

static std::vector<ControlSpec> clean_controls() {
  return {
      numeric<&CleanInfo::horizontal>("Horizontal R", 2, 1, 120, 1, 0, 0),
      numeric<&CleanInfo::vertical>("Vertical Rad", 2, 1, 120, 1, 0, 1),
      label("Clean", 4, 0),
  };
}

ZEPHRONS_EFFECT(Clean, CleanInfo, "1b38a0cd-1c11-4d67-9c1b-be73af0b1ea2", 1, clean_controls, nullptr)
