// Separable line filter of the defocus engine: every row and/or column of
// a record convolved with a symmetric kernel through the real FFT.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "defocus_engine.h"
#include "power_of_two_fft.h"

namespace {

constexpr float kPiF = 3.14159265f;

// The limit at 0 is given directly, since the quotient would be 0/0.
float sinc(float t) { return t == 0.0f ? 1.0f : std::sin(kPiF * t) / (kPiF * t); }

// Slot of natural sample m in the pair layout of the real transform.
inline int pair_slot(int m, int n) { return m < n / 2 ? 2 * m : 2 * (m - n / 2) + 1; }

// k counts samples, not pixels: callers add the channel and multiply by the channel count
// themselves.
inline double read_at(const ImageRecord* im, size_t k) {
  switch (im->sample_type) {
    case SAMPLE_U8: return static_cast<const uint8_t*>(im->data)[k];
    case SAMPLE_U16: return static_cast<const uint16_t*>(im->data)[k];
    case SAMPLE_U32: return static_cast<const uint32_t*>(im->data)[k];
    default: return static_cast<const float*>(im->data)[k];
  }
}

// Clamps before converting, because casting an out-of-range float to an integer is undefined.
// Fractions are cut off, not rounded: 99.9 is stored as 99.
inline void write_at(ImageRecord* im, size_t k, float v) {
  switch (im->sample_type) {
    case SAMPLE_U8: static_cast<uint8_t*>(im->data)[k] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : (int)v); break;
    case SAMPLE_U16: static_cast<uint16_t*>(im->data)[k] = (uint16_t)(v < 0 ? 0 : v > 65535 ? 65535 : (int)v); break;
    case SAMPLE_U32: {
      // Compared as double because float cannot hold 4294967295; it would round up to 2^32, one
      // past the range.
      const double d = v;
      static_cast<uint32_t*>(im->data)[k] = (uint32_t)(d < 0 ? 0.0 : d > 4294967295.0 ? 4294967295.0 : d);
      break;
    }
    default: static_cast<float*>(im->data)[k] = v; break;
  }
}

// The kernel's spectrum for transform length n, scaled for the inverse.
void make_line_spectrum(const DefocusEngine* e, float* spectrum, int n) {
  // Tap 0 goes to sample 0 and tap i to both i and n - i, which wraps the mirrored half round the
  // end and keeps the result unshifted. Taps {2, 1} with n = 8 put 2 at sample 0 and 1 at samples
  // 1 and 7; divided by the sum 4 they become 0.5, 0.25 and 0.25.
  for (int m = 0; m < n; ++m) spectrum[m] = 0.0f;
  spectrum[pair_slot(0, n)] = e->line_taps[0];
  for (int i = 1; i < e->line_tap_count && i <= n / 2; ++i) {
    spectrum[pair_slot(i, n)] = e->line_taps[i];
    spectrum[pair_slot(n - i, n)] = e->line_taps[i];
  }
  double sum = 0;
  for (int m = 0; m < n; ++m) sum += spectrum[m];
  // Taps whose sum is zero or negative are used as given, without normalising.
  if (sum > 0)
    for (int m = 0; m < n; ++m) spectrum[m] = (float)(spectrum[m] / sum);
  real_fft_forward(spectrum, n);
  // Scaling the spectrum once here saves scaling each filtered line after its inverse.
  real_fft_scale(spectrum, n);
}

// Filters `count` samples starting at element `start`, `stride` elements
// apart, from src into dst (same layout).
void filter_line(const DefocusEngine* e, const ImageRecord* src, ImageRecord* dst, size_t start, size_t stride,
                 int count, float* line, const float* spectrum, int n) {
  // Centres the line in the transform. A line of 100 samples with 10 taps needs 120, so n is 128
  // and o is 14; the padding on either side is then longer than the kernel's reach and keeps the
  // circular convolution from mixing the two ends.
  const int o = (n - count) / 2;
  const bool repeat = e->edge_mode == DEFOCUS_EDGE_REPEAT;
  const float first = (float)read_at(src, start);
  const float last = (float)read_at(src, start + stride * (size_t)(count - 1));
  for (int m = 0; m < o; ++m) line[pair_slot(m, n)] = repeat ? first : 0.0f;
  for (int i = 0; i < count; ++i) line[pair_slot(o + i, n)] = (float)read_at(src, start + stride * (size_t)i);
  for (int m = o + count; m < n; ++m) line[pair_slot(m, n)] = repeat ? last : 0.0f;
  real_fft_forward(line, n);
  real_fft_multiply(line, spectrum, n);
  real_fft_inverse(line, n);
  // Writing starts after the whole line has been read, so src and dst may be the same record.
  for (int i = 0; i < count; ++i) write_at(dst, start + stride * (size_t)i, line[pair_slot(o + i, n)]);
}

template <bool Rows>
void filter_line_worker(void* ep, int first, int last) {
  DefocusEngine* e = static_cast<DefocusEngine*>(ep);
  const int n = Rows ? e->line_grid_width : e->line_grid_height;
  // Buffers and spectrum belong to this call, so ranges running on different threads share no
  // scratch memory.
  float* line = static_cast<float*>(alloc_page_aligned((int64_t)n * (int64_t)sizeof(float), -1));
  float* spectrum = static_cast<float*>(alloc_page_aligned((int64_t)n * (int64_t)sizeof(float), -1));
  if (!line || !spectrum) {
    free_page_aligned(line);
    free_page_aligned(spectrum);
    e->fail_stage(DEFOCUS_NO_MEMORY);
    return;
  }
  make_line_spectrum(e, spectrum, n);
  const ImageRecord* src = Rows ? e->line_row_source : e->line_column_source;
  ImageRecord* dst = Rows ? e->line_row_target : e->line_column_target;
  const int w = e->line_width, h = e->line_height;
  const int channels = std::min<int>(src->channels, dst->channels);
  for (int k = first; k <= last; ++k) {
    if (e->aborted()) break;
    for (int c = 0; c < channels && c < 32; ++c) {
      // During a line filter stage_channel holds the channel mask, one bit per channel, not a
      // channel number.
      if (!(e->stage_channel & (1 << c))) continue;
      if (Rows)
        filter_line(e, src, dst, (size_t)k * w * src->channels + c, src->channels, w, line, spectrum, n);
      else
        filter_line(e, src, dst, (size_t)k * src->channels + c, (size_t)w * src->channels, h, line, spectrum, n);
    }
  }
  free_page_aligned(line);
  free_page_aligned(spectrum);
}

}  // namespace

// Keeps its own copy of the taps: the centre first, then one side of the symmetric kernel. The old
// taps are freed first, so `taps` must not point at them, and after a failure filter_lines refuses
// to run until new taps are set.
bool DefocusEngine::set_line_taps(const float* taps, int count) {
  free_page_aligned(line_taps);
  line_taps = nullptr;
  line_tap_count = -1;
  if (!taps || count < 1) {
    error = DEFOCUS_NOT_READY;
    return false;
  }
  line_taps = static_cast<float*>(alloc_page_aligned((int64_t)count * (int64_t)sizeof(float), -1));
  if (!line_taps) {
    error = DEFOCUS_NO_MEMORY;
    return false;
  }
  std::memcpy(line_taps, taps, sizeof(float) * (size_t)count);
  line_tap_count = count;
  return true;
}

// Samples one half of a symmetric curve, tap 0 being its centre; make_line_spectrum mirrors and
// normalises it. Kinds: 1 box, 2 tent, 3 Gaussian, 4 cubic convolution, 5 cubic B-spline, 6 sinc
// under a raised cosine, 9 Lanczos with two lobes.
bool DefocusEngine::make_line_taps(int kind, float s, float parameter) {
  float minimum;
  switch (kind) {
    case 1: minimum = 1.0f; break;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 9: minimum = 0.01f; break;
    default: return false;
  }
  // The lower limit also keeps the divisions by s and sigma away from zero.
  if (s < minimum) s = minimum;
  if (s > 8192.0f) s = 8192.0f;  // longer kernels cannot fit any transform
  // Box and tent end at distance s, the others are sampled out to 2s. For s = 2.5 the tent has 3
  // taps, 1, 0.6 and 0.2, and a Gaussian has 7.
  const int count = (kind == 1 || kind == 2) ? (int)s + 1 : 2 * (int)std::ceil(s) + 1;
  float* taps = static_cast<float*>(std::malloc(sizeof(float) * (size_t)count));
  if (!taps) return false;
  // Used by kind 4 alone; a parameter of 0 selects the usual -0.75.
  const float a = parameter == 0.0f ? -0.75f : parameter;
  const float sigma = s / 3.0f;
  for (int i = 0; i < count; ++i) {
    const float t = (float)i / s;
    float v = 0;
    switch (kind) {
      case 1: v = (float)i < s ? 1.0f : 0.0f; break;
      case 2: v = std::max(1.0f - t, 0.0f); break;
      case 3: v = std::exp(-(float)(i * i) / (2.0f * sigma * sigma)); break;
      case 4:
        if (t < 1)
          v = ((a + 2) * t - (a + 3)) * t * t + 1;
        else if (t < 2)
          v = ((t - 5) * a * t + 8 * a) * t - 4 * a;
        break;
      case 5:
        if (t < 1)
          v = ((3 * t - 6) * t * t + 4) * 0.16666667f;
        else if (t < 2)
          v = (((6 - t) * t - 12) * t + 8) * 0.16666667f;
        break;
      case 6:
        if (t < 2) v = sinc(t) * (std::cos(kPiF * t / 4) + 1) / 2;
        break;
      case 9:
        if (t < 2) v = sinc(t) * sinc(t / 2);
        break;
    }
    taps[i] = v;
  }
  const bool ok = set_line_taps(taps, count);
  std::free(taps);
  return ok;
}

// Call this after set_line_taps: the grid sizes come from the tap count held now, and a longer
// kernel set later could reach past the padding. `image` is not taken over and must stay alive
// until filter_lines is done.
bool DefocusEngine::set_line_source(ImageRecord* image) {
  line_source = nullptr;
  if (!image || !image->data) {
    error = DEFOCUS_NOT_READY;
    return false;
  }
  const int taps = line_tap_count > 0 ? line_tap_count : 0;
  const int64_t pw = (int64_t)image->width + 2 * (int64_t)taps, ph = (int64_t)image->height + 2 * (int64_t)taps;
  // Sizes past 8192 are replaced by 16384, which the check below refuses; this also keeps the
  // 64-bit sum from being cut down to int.
  const int gw = pw > 8192 ? 16384 : next_power_of_two((int)pw);
  const int gh = ph > 8192 ? 16384 : next_power_of_two((int)ph);
  if (gw < 2 || gw > 8192 || gh < 2 || gh > 8192) {
    error = DEFOCUS_GRID_SIZE;
    return false;
  }
  destroy_image_record(line_copy);
  // The copy is the intermediate record between the row and the column pass, so the source itself
  // is not altered by it.
  line_copy = duplicate_image_record(image);
  if (!line_copy) {
    error = DEFOCUS_NO_MEMORY;
    return false;
  }
  line_source = image;
  line_width = image->width;
  line_height = image->height;
  line_grid_width = gw;
  line_grid_height = gh;
  return true;
}

// Bit 1 of `passes` filters rows, bit 2 columns. With 3 the data goes from the source through
// line_copy to `out`; a single pass goes straight to `out`, and 0 writes nothing.
bool DefocusEngine::filter_lines(ImageRecord* out, int mask, int passes) {
  if (!check_output(line_taps && line_tap_count >= 1 && line_source, line_source, out)) return false;
  error = 0;
  stage_channel = mask;
  if (passes & 1) {
    line_row_source = line_source;
    line_row_target = (passes & 2) ? line_copy : out;
    if (!run_stage(&filter_line_worker<true>, line_height)) return false;
  }
  if (passes & 2) {
    // run_stage has to finish the rows before this starts, as each column reads results from all
    // of them.
    line_column_source = (passes & 1) ? line_copy : line_source;
    line_column_target = out;
    if (!run_stage(&filter_line_worker<false>, line_width)) return false;
  }
  return true;
}
