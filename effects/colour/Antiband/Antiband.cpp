/*
 * Hides banding by one of two per-pixel treatments that share the same two random tables.
 * process_frame refills table_ and offsets_ from a seed made of the frame time, and only then
 * starts the row workers, which just read them. The tables swap roles: noise_rows adds table_
 * values and uses offsets_ as starting positions in that table, while shuffle_rows moves pixels by
 * offsets_ and uses table_ to choose where each row starts in that list. One seed runs through
 * both fills, so their order is part of the pattern.
 */
#include "Antiband.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "framework/enable_rules.h"
#include "framework/random.h"

void Antiband::update_mode_enables() {
  const bool noise = index_at(mode) == 1;
  amplitude.set_disabled(!noise);
  luminance_only.set_disabled(!noise);
  area_size.set_disabled(noise);
  tolerance.set_disabled(noise);
}

void Antiband::process_frame() {
  keep_in_range(amplitude);
  keep_in_range(area_size);
  keep_in_range(tolerance);
  RgbaImage* out = output.image;
  const RgbaImage* a = input[0].image;
  // The generator restarts from the frame number on every frame; each node
  // draws from its own.
  MinimalStandardRandom generator;
  const double t = -time;
  // Frame 100 gives seed -100, and a time of zero or below gives 0. The negated comparison also
  // sends NaN to the lower limit, so the cast stays in range.
  int seed = !(t > -2147483647.0) ? -2147483647 : (t >= 0 ? 0 : (int)t);
  if (mode.value == 2) {
    area_ = area_size.value;
    tolerance_ = (int)tolerance.value;
    for (float& v : table_) v = (float)(generator.uniform(&seed) * 256.0);
    // With area 5 and draws from 0 to 1, truncation toward zero gives shifts of -2 to 2, the same
    // reach as the window half-width area_ / 2 in shuffle_rows.
    for (int& o : offsets_) o = (int)((generator.uniform(&seed) - 0.5) * area_);
    // Each band restarts its row counter: fixed bands keep the pattern
    // whatever the processor count.
    run_fixed_bands(out->height, [this](int first, int last) { shuffle_rows(first, last); });
  } else {
    const double amp = amplitude.value;
    // The last factor is 1/219, one studio luma step, so amplitude 1 with draws from 0 to 1 moves
    // luma by at most one step either way.
    for (float& v : table_) v = (float)((generator.uniform(&seed) - 0.5) * amp * 2 * 0.0045662100456621);
    // These become indices into table_, so the factor must match kTableSize.
    for (int& o : offsets_) o = (int)(generator.uniform(&seed) * 523.0);
    run_rows(this, &Antiband::noise_rows, out->height);
  }
  // Shuffling moves alpha along with colour, so the input alpha is put back afterwards when
  // alpha_flag is off.
  if (!alpha_flag) out->copy_alpha_from(a);
}

namespace {

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The studio-range arithmetic, in the precision T.
template <class T>
struct StudioRange {
  // Takes samples of 0 to 255; the scale is 219/255 for luma and 224/255 for chroma, and the added
  // half turns the later truncation into rounding for positive values.
  static T luma(T r, T g, T b) { return (T(0.299L) * r + T(0.587L) * g + T(0.114L) * b) * T(0.8588235294117647L) + T(0.5L); }
  static T cb(T r, T g, T b) { return (T(0.4997L) * b - T(0.1686L) * r - T(0.3311L) * g) * T(0.8784313725490196L) + T(0.5L); }
  static T cr(T r, T g, T b) { return (T(0.4998L) * r - T(0.4185L) * g - T(0.0813L) * b) * T(0.8784313725490196L) + T(0.5L); }
  static T red(T y, T cb, T cr) { return (y + T(1.402581L) * cr + T(0.00006L) * cb) * 255 + T(0.5L); }
  static T green(T y, T cb, T cr) { return (y - T(0.34437L) * cb - T(0.714407L) * cr) * 255 + T(0.5L); }
  static T blue(T y, T cb, T cr) { return (y + T(1.77304L) * cb - T(0.00013L) * cr) * 255 + T(0.5L); }
};

// trunc(F(args)) in extended precision. Double precision comes within
// 1e-12 of it for these magnitudes, so its truncation is the same unless it
// lies within 1e-9 of an integer; only then is the extended value formed.
template <long double (*Exact)(long double, long double, long double),
          double (*Approx)(double, double, double)>
int trunc_extended(double a, double b, double c) {
  const double v = Approx(a, b, c);
  const double f = std::fabs(v - (double)(long long)v);
  // 41.3 is settled here as 41; a value such as 42 - 1e-12 is too close to call and goes to Exact.
  if (f > 1e-9 && f < 1 - 1e-9) return (int)v;
  return (int)Exact(a, b, c);
}

using X = StudioRange<long double>;
using D = StudioRange<double>;

}  // namespace

void Antiband::noise_rows(int first, int last) {
  const RgbaImage* a = input[0].image;
  RgbaImage* out = output.image;
  const int w = out->width;
  const bool luma_only = luminance_only.value;
  // Normalised luma and chroma of each quantised level.
  float luma_level[220], chroma_level[225];
  for (int i = 0; i < 220; ++i) luma_level[i] = (float)(i * (1.0L / 219));
  for (int i = 0; i < 225; ++i) chroma_level[i] = (float)((i + 16 - 128) * 0.004464285714285714L);
  // Clamping comes before the shift because noise can push a level below 0 or above 255, and a
  // negative one would wrap in the unsigned cast.
  auto back = [](int v) { return (uint16_t)(clamp_int(v, 0, 255) << 7); };
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    // The start depends on y alone, so the noise is the same however the rows are split among
    // workers.
    int k = offsets_[y & 255];
    auto next = [&]() {
      const float v = table_[k];
      if (++k > kTableSize - 1) k = 0;
      return v;
    };
    const RgbaPixel* s = a->row(y);
    RgbaPixel* d = out->row(y);
    for (int x = 0; x < w; ++x) {
      const double r = s[x].r >> 7, g = s[x].g >> 7, b = s[x].b >> 7;
      // Grey 128 gives 110 here and level 110/219, which comes back as 128 when no noise is added.
      const int yq = clamp_int(trunc_extended<X::luma, D::luma>(r, g, b) + 16, 16, 235) - 16;
      const int cb = clamp_int(trunc_extended<X::cb, D::cb>(r, g, b) + 128, 16, 240);
      const int cr = clamp_int(trunc_extended<X::cr, D::cr>(r, g, b) + 128, 16, 240);
      float yf = luma_level[yq], cbf = chroma_level[cb - 16], crf = chroma_level[cr - 16];
      yf += next();
      if (!luma_only) {
        cbf += next();
        crf += next();
      }
      d[x].r = back(trunc_extended<X::red, D::red>(yf, cbf, crf));
      d[x].g = back(trunc_extended<X::green, D::green>(yf, cbf, crf));
      d[x].b = back(trunc_extended<X::blue, D::blue>(yf, cbf, crf));
      d[x].a = s[x].a;
    }
  }
}

void Antiband::shuffle_rows(int first, int last) {
  const RgbaImage* a = input[0].image;
  RgbaImage* out = output.image;
  const int W = out->width, H = out->height, b = area_ / 2;
  const bool with_alpha = alpha_flag;
  // The smallest and largest 8-bit sample of every pixel of the rows the
  // band's windows reach, taken over each window's columns.
  const int y0 = std::max(first - b, 0), y1 = std::min(last + b, H - 1);
  // One extra row after the n window results serves as scratch for the current row's per-pixel
  // extremes.
  const size_t n = (size_t)W * (y1 - y0 + 1);
  std::unique_ptr<unsigned char[]> low(new (std::nothrow) unsigned char[n + W]);
  std::unique_ptr<unsigned char[]> high(new (std::nothrow) unsigned char[n + W]);
  if (!low || !high) {
    refuse_frame(input[0], "Antiband: not enough memory to shuffle; rows pass unchanged.");
    for (int y = first; y <= last; ++y) std::copy(a->row(y), a->row(y) + W, out->row(y));
    return;
  }
  unsigned char* pixel_low = low.get() + n;
  unsigned char* pixel_high = high.get() + n;
  for (int y = y0; y <= y1; ++y) {
    const RgbaPixel* s = a->row(y);
    for (int x = 0; x < W; ++x) {
      int lo = std::min({s[x].r, s[x].g, s[x].b}) >> 7, hi = std::max({s[x].r, s[x].g, s[x].b}) >> 7;
      if (with_alpha) {
        lo = std::min(lo, s[x].a >> 7);
        hi = std::max(hi, s[x].a >> 7);
      }
      pixel_low[x] = (unsigned char)lo;
      pixel_high[x] = (unsigned char)hi;
    }
    unsigned char* row_low = low.get() + (size_t)(y - y0) * W;
    unsigned char* row_high = high.get() + (size_t)(y - y0) * W;
    // The window extremes are built in two passes, across here and down the rows later, which
    // costs about 2 * area_ steps per pixel rather than its square.
    for (int x = 0; x < W; ++x) {
      const int c0 = std::max(x - b, 0), c1 = std::min(x + b, W - 1);
      unsigned char lo = 255, hi = 0;
      for (int c = c0; c <= c1; ++c) {
        lo = std::min(lo, pixel_low[c]);
        hi = std::max(hi, pixel_high[c]);
      }
      row_low[x] = lo;
      row_high[x] = hi;
    }
  }
  int j = 0;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    unsigned k = (unsigned)(int)table_[j];
    if (++j > kTableSize - 1) j = 0;
    const int r0 = std::max(y - b, 0) - y0, r1 = std::min(y + b, H - 1) - y0;
    RgbaPixel* d = out->row(y);
    for (int x = 0; x < W; ++x) {
      unsigned char lo = 255, hi = 0;
      for (int r = r0; r <= r1; ++r) {
        lo = std::min(lo, low[(size_t)r * W + x]);
        hi = std::max(hi, high[(size_t)r * W + x]);
      }
      int sx = x, sy = y;
      // The strict test means that tolerance 0, or a fraction cut to 0, moves nothing.
      if (hi - lo < tolerance_) {
        sx = std::min(std::max(x + offsets_[k & 255], 0), W - 1);
        sy = std::min(std::max(y + offsets_[(k + 1) & 255], 0), H - 1);
        // Only moved pixels use up a pair of offsets, so a row's pattern depends on the flat
        // pixels before it.
        k += 2;
      }
      d[x] = a->at(sx, sy);
    }
  }
}

static std::vector<ControlSpec> antiband_controls() {
  using I = AntibandInfo;
  return {
      option<&I::mode>("Mode: %s", "Noise,Shuffle", 0, 0, 0).on_change(run_rule<&Antiband::update_mode_enables>),
      numeric<&I::amplitude>("Amplitude", 1, 0, 5, 0.01, 1, 0),
      checkbox<&I::luminance_only>("Luminance On", false, 1, 1),
      numeric<&I::area_size>("Area Size", 5, 3, 17, 1, 2, 0),
      numeric<&I::tolerance>("Tolerance", 5, 0, 255, 0.01, 2, 1),
      label("Antiband", 4, 0),
  };
}

ZEPHRONS_EFFECT(Antiband, AntibandInfo, "e624897c-5f8c-4fd9-94c3-a48e86ebd024", 1, antiband_controls, nullptr)
