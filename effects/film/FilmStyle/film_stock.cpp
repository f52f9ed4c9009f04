/*
 * Parses text files of film curves and turns them into lookup tables, first for a negative, then
 * for a print. Reading fills a stock's offsets and curves; the update functions then sample those
 * curves into tables, so new settings need no second reading. The print tables are built over the
 * density range of one particular negative, whose tables must therefore be up to date first. When
 * the negative changes, the print has to be updated after it.
 */
#include "film_stock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "framework/data_files.h"
#include "framework/row_split.h"
#include "fxnode.h"

namespace filmstock {

namespace {

// Print density constants of the red, green and blue layers.
constexpr float kLayerConstant[3] = {0.8f, 1.2f, 1.6f};
constexpr double kStop = 0.30103;          // log10(2)
constexpr double kLightPoint = 0.14285714285714285;  // seven points a stop

// The warning of a stock that cannot be used: standard error, the effect's
// message buffer and the host.
void stock_warning(char* message, const char* format, const char* path) {
  // The format must hold exactly one %s, which takes the path. A path too long for the message
  // buffer is cut off by snprintf, while standard error gets it whole.
  std::fprintf(stderr, format, path);
  std::snprintf(message, kMessageSize, format, path);
  msgwarn(message);
}

// Numbers of a stock file, read in the C locale.
class StockReader {
 public:
  explicit StockReader(FILE* f) : f_(f) {}
  bool reals(float* out, int n) {
    // fscanf also accepts words such as "nan" and "inf" as numbers, so the finite test is needed
    // to keep them out of the tables.
    for (int i = 0; i < n; ++i)
      if (std::fscanf(f_, "%f", &out[i]) != 1 || !std::isfinite(out[i])) return false;
    return true;
  }
  bool count(int* out) {
    long v = 0;
    // The limits are checked before the caller sizes its vectors, so a damaged count cannot ask
    // for a huge allocation.
    if (std::fscanf(f_, "%ld", &v) != 1 || v < 1 || v > kMaxCurvePoints) return false;
    *out = (int)v;
    return true;
  }
  // A count and its groups of four; log exposures may not fall.
  bool curve(StockCurve* c) {
    if (!count(&c->count)) return false;
    c->log_exposure.resize((size_t)c->count);
    for (std::vector<float>& v : c->value) v.resize((size_t)c->count);
    for (int i = 0; i < c->count; ++i) {
      float g[4];
      if (!reals(g, 4)) return false;
      // Equal neighbours pass, so a curve may contain a segment of zero width; interpolate_curve
      // handles that case itself.
      if (i > 0 && g[0] < c->log_exposure[(size_t)i - 1]) return false;
      c->log_exposure[(size_t)i] = g[0];
      for (int k = 0; k < 3; ++k) c->value[k][(size_t)i] = g[k + 1];
    }
    return true;
  }

 private:
  FILE* f_;
};

float curve_at(const StockCurve& c, int channel, float x) {
  return interpolate_curve(c.log_exposure.data(), c.value[channel].data(), c.count, x);
}

}  // namespace

float interpolate_curve(const float* xs, const float* ys, int n, float x) {
  if (n < 1) return 0;
  // Written as a negated comparison so that a NaN x also ends here, with the first value. With n =
  // 1 this test and the next catch every x, so the code below has at least two knots.
  if (!(x > xs[0])) return ys[0];
  if (!(x < xs[n - 1])) return ys[n - 1];
  // The first segment i with x <= xs[i + 1].
  const int i = (int)(std::lower_bound(xs + 1, xs + n, x) - xs) - 1;
  const float p1 = ys[i], p2 = ys[i + 1];
  // The curve runs from p1 to p2, and p0 and p3 only set the slopes there. At either end of the
  // curve the absent neighbour is mirrored: end values 1 and 3 give 2 * 1 - 3 = -1 before them.
  const float p0 = i == 0 ? 2 * ys[0] - ys[1] : ys[i - 1];
  const float p3 = i == n - 2 ? 2 * p2 - p1 : ys[i + 2];
  const float dx = xs[i + 1] - xs[i];
  // Guards the division below against knots that coincide or nearly do.
  if (!(dx > 0.000001f)) return p1;
  const float t = (x - xs[i]) / dx;
  const float a = 0.5f * p3 + 1.5f * p1 - 0.5f * p0 - 1.5f * p2;
  const float b = p0 - 2.5f * p1 + 2 * p2 - 0.5f * p3;
  const float c = 0.5f * p2 - 0.5f * p0;
  return ((a * t + b) * t + c) * t + p1;
}

double negative_log_exposure(int k, int size, double gamma, double exposure) {
  // The 0.001 keeps the logarithm finite at code 0. With a positive gamma and no exposure shift,
  // entry 0 gives log10(0.00556), about -2.255, and the last entry log10(5.561), about 0.745. Each
  // stop of exposure adds 0.30103 to both.
  const double code = (double)k / (double)(size - 1);
  return exposure * kStop + std::log10((std::pow(code, gamma) + 0.001) * 5.555555555555555);
}

namespace {

// Opens and reads a stock file with read(reader, stock); the file is closed
// before the tables are made.
template <class Stock, class Read>
std::unique_ptr<Stock> read_stock(const char* path, const char* cannot_open, char* message, Read read) {
  FILE* f = open_regular_file(path);
  if (!f) {
    stock_warning(message, cannot_open, path ? path : "");
    return nullptr;
  }
  std::unique_ptr<Stock> s;
  bool ok = false;
  // Running out of memory is caught here so that the file is still closed below. A file that opens
  // but cannot be read gives null without a warning; only the failed open writes to the message.
  try {
    s.reset(new Stock);
    s->path = path;
    // Must exist before the first number is read, since fscanf takes its decimal mark from the
    // locale.
    CNumericLocale c_locale;
    StockReader in(f);
    ok = read(in, *s);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  std::fclose(f);
  if (!ok) s.reset();
  return s;
}

}  // namespace

std::unique_ptr<NegativeStock> read_negative_stock(const char* path, const NegativeSettings& settings,
                                                   GaussRandom& gauss, char* message) {
  auto read = [](StockReader& in, NegativeStock& n) {
    // The order is that of the file, and && stops at the first part that fails.
    return in.reals(n.density_offset, 3) && in.curve(&n.density) && in.reals(n.grain_offset, 3) && in.curve(&n.grain);
  };
  std::unique_ptr<NegativeStock> s =
      read_stock<NegativeStock>(path, "Cannot open camera negative data: %s\n", message, read);
  if (!s) return nullptr;
  try {
    // The tables get their size once, here; update_negative_tables writes into them by index and
    // never resizes. The noise is filled here too, so it stays the same when only the settings
    // change.
    s->noise.resize((size_t)s->noise_size);
    for (int c = 0; c < 3; ++c) {
      s->density_table[c].resize((size_t)s->table_size);
      s->grain_table[c].resize((size_t)s->table_size);
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  int seed = -1;
  for (float& v : s->noise) v = gauss.next(&seed);
  update_negative_tables(s.get(), settings);
  return s;
}

void update_negative_tables(NegativeStock* s, const NegativeSettings& settings) {
  // Stored before the loop because the table code reads gamma, exposure and grain scale back from
  // the record.
  s->input_gamma = settings.input_gamma;
  s->exposure = settings.exposure;
  for (int c = 0; c < 3; ++c) {
    s->grain_scale[c] = settings.grain_amount[c] * 0.001f;
    s->grain_blur[c] = settings.grain_blur[c];
  }
  const int T = s->table_size;
  // Each k writes only its own entries, so the ranges can run in parallel.
  run_rows_fn(T, [&](int first, int last) {
    for (int k = first; k <= last; ++k) {
      const float L = (float)negative_log_exposure(k, T, s->input_gamma, s->exposure);
      for (int c = 0; c < 3; ++c) {
        s->density_table[c][(size_t)k] = curve_at(s->density, c, L + s->density_offset[c]);
        s->grain_table[c][(size_t)k] = curve_at(s->grain, c, L + s->grain_offset[c]) * s->grain_scale[c];
      }
    }
  });
  // Taken from the end entries of the three layers, not searched for, which relies on density
  // rising with exposure.
  s->lowest_density = std::min({s->density_table[0][0], s->density_table[1][0], s->density_table[2][0]});
  const size_t e = (size_t)T - 1;
  s->highest_density = std::max({s->density_table[0][e], s->density_table[1][e], s->density_table[2][e]});
  s->first_log_exposure = (float)negative_log_exposure(0, T, s->input_gamma, s->exposure);
  s->last_log_exposure = (float)negative_log_exposure(T - 1, T, s->input_gamma, s->exposure);
}

std::unique_ptr<PrintStock> setup_printfilm(const char* path, const PrintSettings& settings,
                                            const NegativeStock* negative, char* message) {
  if (!negative) {
    const char* text = "ERROR: setup_printfilm(): Input negative data was NULL.\n";
    std::fputs(text, stderr);
    std::snprintf(message, kMessageSize, "%s", text);
    msgwarn(message);
    return nullptr;
  }
  auto read = [](StockReader& in, PrintStock& print) { return in.reals(print.offset, 3) && in.curve(&print.curve); };
  std::unique_ptr<PrintStock> p = read_stock<PrintStock>(path, "Cannot open print film data: %s\n", message, read);
  if (!p) return nullptr;
  try {
    for (std::vector<int>& t : p->output_table) t.resize((size_t)p->table_size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  update_print_tables(p.get(), settings, *negative);
  return p;
}

void update_print_tables(PrintStock* p, const PrintSettings& settings, const NegativeStock& n) {
  p->output_gamma = settings.output_gamma;
  for (int c = 0; c < 3; ++c) p->light[c] = settings.light[c];
  p->negative_lowest = n.lowest_density;
  p->negative_highest = n.highest_density;
  p->negative_span = n.highest_density - n.lowest_density;
  const size_t e = (size_t)n.table_size - 1;
  // print_entry uses the same first and range to turn a density into an index, so these must
  // describe the negative the tables are built for.
  for (int c = 0; c < 3; ++c) {
    p->first[c] = n.density_table[c][0];
    p->last[c] = n.density_table[c][e];
    p->range[c] = p->last[c] - p->first[c];
  }
  const int T2 = p->table_size;
  std::vector<float> shown((size_t)3 * T2);
  const float inverse_gamma = 1.0f / p->output_gamma;
  run_rows_fn(T2, [&](int first, int last) {
    for (int c = 0; c < 3; ++c) {
      // A light of 25 is neutral. Seven points make a stop: 32 gives 7 / 7 * 0.30103, which
      // doubles the print exposure.
      const float lift = (float)((p->light[c] - 25) * kLightPoint * kStop);
      for (int i = first; i <= last; ++i) {
        const float D = p->first[c] + (float)i * p->range[c] / (float)(T2 - 1);
        // D is subtracted because a denser negative lets less light reach the print. Viewing the
        // negative skips the print curve and the lights, but the display gamma still applies.
        const float E = settings.view_negative
                            ? D
                            : curve_at(p->curve, c, lift + (p->offset[c] - D) + kLayerConstant[c]);
        shown[(size_t)c * T2 + i] = std::pow(std::pow(10.0f, -E), inverse_gamma);
      }
    }
  });
  // One minimum and maximum serve all three channels, so scaling to the full output range keeps
  // the balance between them.
  float lo = shown[0], hi = shown[0];
  for (float v : shown) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  const float top = (float)(p->output_scale - 1);
  // A fraction of the output range as an entry, NaN as 0.
  auto entry = [top](float x) { return !(x > 0) ? 0 : x >= top ? (int)top : (int)x; };
  const float span = hi - lo;
  for (int c = 0; c < 3; ++c) {
    int* out = p->output_table[c].data();
    const float* v = &shown[(size_t)c * T2];
    if (!(span > 0)) {
      // Flat: every entry the one display value there is.
      std::fill(out, out + T2, entry(lo * top));
      continue;
    }
    for (int i = 0; i < T2; ++i) out[i] = entry((v[i] - lo) / span * top);
  }
}

}  // namespace filmstock
