// Film stocks: a camera negative and a print stock read from text files of
// D-LogE curves, and the lookup tables built from them.
//
// Negative file (white-space separated, '.' as the decimal mark):
//   three log-exposure offsets of the density curves (red, green, blue),
//   a point count N, N lines "logE red green blue" (log exposures ascending),
//   three log-exposure offsets of the grain curves, a point count M and M
//   lines "logE red green blue" of grain. Nothing after the last line is read.
// Print file: three log-exposure offsets, N and N lines of densities.
//
// The negative maps each 15-bit input code value to a density and a grain
// amplitude per layer; the print maps a negative density to an output code
// value through the printer lights and the display gamma.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "framework/random.h"

namespace filmstock {

constexpr int kNegativeTableSize = 32768;  // one entry per 15-bit code value
constexpr int kPrintTableSize = 65535;
constexpr int kOutputScale = 32768;  // output tables hold 0 .. kOutputScale - 1
constexpr int kNoiseSize = 32768;    // a power of two
constexpr int kMaxCurvePoints = 100000;
constexpr size_t kMessageSize = 512;

// Catmull-Rom through (xs[i], ys[i]), xs ascending, n >= 1, uniform
// parameter per segment, in single precision. Outside the knots the end
// values hold; the segment ends are extended by reflection (2 y0 - y1).
float interpolate_curve(const float* xs, const float* ys, int n, float x);

// Log exposure of table entry k of `size`: the code value linearised by the
// gamma, offset by 0.001, relative to 18 % grey, shifted by the exposure in
// stops.
double negative_log_exposure(int k, int size, double gamma, double exposure);

struct StockCurve {
  int count = 0;
  std::vector<float> log_exposure;
  std::vector<float> value[3];  // red, green, blue
};

struct NegativeSettings {
  float input_gamma = 2.2f;
  float exposure = 0;                 // stops
  float grain_amount[3] = {0, 0, 0};  // percent ("Red Grain Sc" ...)
  float grain_blur[3] = {0, 0, 0};    // gaussian sigmas
};

struct NegativeStock {
  std::string path;
  float input_gamma = 0;
  int table_size = kNegativeTableSize;
  float exposure = 0;
  float density_offset[3] = {0, 0, 0};
  StockCurve density;
  float grain_offset[3] = {0, 0, 0};
  StockCurve grain;
  std::vector<float> density_table[3];
  std::vector<float> grain_table[3];
  std::vector<float> noise;  // standard normal deviates
  int noise_size = kNoiseSize;
  float lowest_density = 0, highest_density = 0;
  float grain_scale[3] = {0, 0, 0};  // amounts x 0.001
  float grain_blur[3] = {0, 0, 0};
  float first_log_exposure = 0, last_log_exposure = 0;
};

struct PrintSettings {
  float output_gamma = 2.2f;
  float light[3] = {25, 25, 25};  // cyan, magenta, yellow printer lights
  bool view_negative = false;
};

struct PrintStock {
  std::string path;
  float output_gamma = 0;
  int table_size = kPrintTableSize;
  float negative_lowest = 0, negative_highest = 0, negative_span = 0;
  // The negative's density at its first and last table entry, per channel,
  // and last minus first.
  float first[3] = {0, 0, 0}, last[3] = {0, 0, 0}, range[3] = {0, 0, 0};
  int output_scale = kOutputScale;
  float light[3] = {25, 25, 25};
  float offset[3] = {0, 0, 0};
  StockCurve curve;
  std::vector<int> output_table[3];
};

// Reads a negative stock and builds its tables and its noise table (deviates
// of `gauss` drawn with a seed of -1, which restarts its source). Null when
// the file cannot be opened (with the warning "Cannot open camera negative
// data: <path>" on standard error, in `message` and through the host) or
// cannot be read: a count below 1 or above kMaxCurvePoints, falling log
// exposures, a value that is missing, not a number or not finite.
std::unique_ptr<NegativeStock> read_negative_stock(const char* path, const NegativeSettings& settings,
                                                   GaussRandom& gauss, char* message);
// New settings for a record read before: its density and grain tables,
// lowest and highest density and first and last log exposure are rebuilt.
void update_negative_tables(NegativeStock* stock, const NegativeSettings& settings);

// Reads a print stock and builds its output tables against `negative`.
// Without a negative: "ERROR: setup_printfilm(): Input negative data was
// NULL." and null, before the file is opened. Open and read failures as for
// the negative ("Cannot open print film data: <path>").
std::unique_ptr<PrintStock> setup_printfilm(const char* path, const PrintSettings& settings,
                                            const NegativeStock* negative, char* message);
// New settings or a new negative for a print read before.
void update_print_tables(PrintStock* print, const PrintSettings& settings, const NegativeStock& negative);

// The output table entry for density d of channel c: the entry the
// scaled density falls on, clamped to the table; entry 0 when the negative's
// density range is 0.
inline int print_entry(const PrintStock& p, int c, float d) {
  if (!(p.range[c] != 0)) return 0;
  const float f = (float)p.table_size * (d - p.first[c]) / p.range[c];
  if (!(f > 0)) return 0;
  if (f >= (float)(p.table_size - 1)) return p.table_size - 1;
  return (int)f;
}

}  // namespace filmstock
