// FilmStyle: the stock files and their tables, the film pipeline through
// the node, the shutter and the 2:3 pulldown, and the shipped stocks.
#include <gtest/gtest.h>
#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "film/FilmStyle/FilmStyle.h"
#include "film/FilmStyle/film_stock.h"
#include "fxhost_run.h"
#include "generated_clip.h"
#include "host_pixels.h"
#include "warning_lines.h"

const PluginDescriptor& zephrons_descriptor_FilmStyle();

namespace {

using namespace filmstock;

// Host control indexes of the two file paths and of shared labels.
constexpr int kNegativePath = 3, kPrintPath = 5, kGreenGrain = 27, kGreenGrainBlur = 30;

// Density (L + 3) / 2 in every layer, grain curve 1: a line through the
// whole table range (L from -2.255 to 0.745).
const char* const kLinearNegative =
    "0 0 0\n2\n-3 0 0 0\n1 2 2 2\n"
    "0 0 0\n2\n-3 1 1 1\n1 1 1 1\n";
const char* const kLinearPrint = "0 0 0\n2\n-4 0 0 0\n4 3 3 3\n";

const std::string kShippedFolder = std::string(ZEPHRONS_SOURCE_DIR) + "/effects/film/FilmStyle/data/";

struct Folder {
  fxhost_run::Scratch dir;
  std::string write(const std::string& name, const std::string& text) const {
    fxhost_run::write_all(dir / name, text);
    return dir / name;
  }
};

void set_text(EffectHarness& h, int index, const std::string& text) {
  CWidget* w = h.node()->control(index);
  ControlValue v;
  v.text = text;
  w->set_static(v);
  h.node()->notify_control_changed(w, 1, 0);
}
std::string text_of(EffectHarness& h, int index) { return h.node()->control(index)->static_value().text; }

void use_stocks(EffectHarness& h, const std::string& negative, const std::string& print) {
  set_text(h, kNegativePath, negative);
  set_text(h, kPrintPath, print);
}

FilmStyle* effect_of(EffectHarness& h) { return static_cast<FilmStyle*>(h.node()->effect); }

std::vector<unsigned short> pixels_of(HostImage& img) {
  return std::vector<unsigned short>(img.img->data, img.img->data + (size_t)img.img->width * img.img->height * 4);
}

// ---------------------------------------------------------------- curves and tables

TEST(FilmStock, CatmullRomThroughTheKnots) {
  const float xs[3] = {0, 1, 2}, ys[3] = {0, 1, 4};
  // Segment 0: p0 = 2 * 0 - 1 = -1, p1 0, p2 1, p3 4: a 1, b -1, c 1;
  // segment 1: p0 0, p1 1, p2 4, p3 = 2 * 4 - 1 = 7: a -1, b 2, c 2.
  struct Case {
    float x, want;
  } cases[] = {{0.5f, 0.375f}, {1.5f, 2.375f}, {0, 0}, {1, 1}, {2, 4}, {-1, 0}, {3, 4}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(interpolate_curve(xs, ys, 3, c.x), c.want) << "x " << c.x;
  // Evenly spaced knots on y = 1 + 2 x give the line.
  const float lx[4] = {0, 0.5f, 1, 1.5f}, ly[4] = {1, 2, 3, 4};
  for (float x : {0.1f, 0.3f, 0.75f, 1.2f, 1.45f}) EXPECT_NEAR(interpolate_curve(lx, ly, 4, x), 1 + 2 * x, 1e-6) << x;
  // One knot: its value everywhere.
  EXPECT_EQ(interpolate_curve(lx, ly, 1, 7), 1);
}

TEST(FilmStock, LogExposureAxisAndExposureShift) {
  Folder f;
  // The line D = (L + 3) / 2 from L = -4 to 2, and the same line ending at 1.
  const std::string path = f.write("neg.dat", "0 0 0\n2\n-4 -0.5 -0.5 -0.5\n2 2.5 2.5 2.5\n0 0 0\n1\n0 1 1 1\n");
  const std::string short_path = f.write("short.dat", kLinearNegative);
  TripleLcgRandom lcg3;
  GaussRandom gauss(&lcg3);
  char message[kMessageSize];
  // L(0) = log10(0.001 x 5.5556) = -2.2552725, L(32767) = log10(1.001 x
  // 5.5556) = 0.7451616, whatever the gamma; a stop is 0.30103.
  for (float gamma : {2.2f, 1.7f, 1.0f, 0.1f, 10.0f}) {
    for (float stops : {0.0f, 1.0f}) {
      NegativeSettings s;
      s.input_gamma = gamma;
      s.exposure = stops;
      std::unique_ptr<NegativeStock> n = read_negative_stock(path.c_str(), s, gauss, message);
      ASSERT_TRUE(n);
      EXPECT_NEAR(n->first_log_exposure, -2.2552725 + 0.30103 * stops, 1e-6) << gamma;
      EXPECT_NEAR(n->last_log_exposure, 0.7451616 + 0.30103 * stops, 1e-6) << gamma;
      // On the line D = (L + 3) / 2 the table moves by 0.30103 / 2 a stop.
      EXPECT_NEAR(n->density_table[1][0], (-2.2552725 + 0.30103 * stops + 3) / 2, 1e-6);
      EXPECT_NEAR(n->density_table[2][32767], (0.7451616 + 0.30103 * stops + 3) / 2, 1e-6);
    }
  }
  // Beyond the last knot (L = 1.046 > 1) the last density holds.
  NegativeSettings s;
  s.exposure = 1;
  std::unique_ptr<NegativeStock> n = read_negative_stock(short_path.c_str(), s, gauss, message);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->density_table[0][32767], 2);
  EXPECT_NEAR(n->density_table[0][0], (-2.2552725 + 0.30103 + 3) / 2, 1e-6);
}

// ---------------------------------------------------------------- the node

// Input 1 as the only input; a fresh node over the fixture stocks.
struct FilmHarness {
  FilmHarness(int w, int h, const std::string& negative, const std::string& print)
      : harness(zephrons_descriptor_FilmStyle(), w, h) {
    harness.drop_input(1);
    use_stocks(harness, negative, print);
  }
  EffectHarness harness;
};

TEST(FilmStyleNode, ViewNegativeShowsTheTransmissionNormalised) {
  Folder f;
  FilmHarness fh(3, 1, f.write("neg.dat", kLinearNegative), f.write("print.dat", kLinearPrint));
  EffectHarness& h = fh.harness;
  h.set_option("Input Gamma : %s", 3);  // Linear
  h.set_option("Output Gamma: %s", 3);
  h.set_bool("View Negativ", true);
  set15(h.input(0), 0, 0, 0, 0, 0, 32767);
  set15(h.input(0), 1, 0, 8192, 8192, 8192, 32767);
  set15(h.input(0), 2, 0, 32767, 32767, 32767, 32767);
  ASSERT_EQ(h.render(0), 1);
  // Linear input: D = (log10((x + 0.001) / 0.18) + 3) / 2, the shown value
  // 10^-D normalised over codes 0 .. 32767: proportional to 1 / sqrt(x +
  // 0.001), so x = 8192 / 32767 gives (1.995985 - 0.999500) / (31.622777 -
  // 0.999500) x 32767 = 1066.2.
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(out15(h, 0, 0, c), 32767) << c;
    EXPECT_NEAR(out15(h, 1, 0, c), 1066, 1) << c;
    EXPECT_EQ(out15(h, 2, 0, c), 0) << c;
  }
}

TEST(FilmStyleNode, FlatStocksGiveOneValue) {
  // Density 1 at every exposure: a range of 0, every pixel on entry 0.
  // Print density 0.5 everywhere: all display values equal, every entry
  // trunc(10^-0.5 x 32767) = 10361 under a linear output gamma.
  Folder f;
  FilmHarness fh(5, 4, f.write("neg.dat", "0 0 0\n2\n-3 1 1 1\n1 1 1 1\n0 0 0\n1\n0 1 1 1\n"),
                 f.write("print.dat", "0 0 0\n1\n0 0.5 0.5 0.5\n"));
  EffectHarness& h = fh.harness;
  h.set_option("Output Gamma: %s", 3);
  fill_noise(h.input(0), 5);
  ASSERT_EQ(h.render(0), 1);
  EXPECT_TRUE(region_is(h.output(), 0, 0, 4, 3, [](int, int, int) { return 10361; }));
}

// The shared warning lines of a load that failed.
std::vector<std::string> failed_load(const std::string& first, bool negative_read) {
  std::vector<std::string> w;
  if (!first.empty()) w.push_back(first);
  if (!negative_read) {
    w.push_back("ERROR: setup_printfilm(): Input negative data was NULL.\n");
    w.push_back("Failed to read or use film negative data.");
  }
  w.push_back("Failed to read or use film print film data.");
  w.push_back("Error in setup, errorCode = 2\n");
  return w;
}

TEST(FilmStyleNode, BrokenStocksShowInputOneAndWarnEveryFrame) {
  Folder f;
  const std::string good_neg = f.write("good_neg.dat", kLinearNegative);
  const std::string good_print = f.write("good_print.dat", kLinearPrint);
  const std::string missing = f.dir / "missing.dat";
  const std::string folder = f.dir.path() + "/";
  const std::string long_path = "/" + std::string(600, 'x');
  struct Case {
    const char* label;
    std::string negative, print;
    std::vector<std::string> warnings;
  } cases[] = {
      {"truncated", f.write("a.dat", "0 0 0\n2\n-3 0 0 0\n1 2 2 2\n0 0 0\n2\n-3 1 1 1\n"), good_print,
       failed_load("", false)},
      {"comma decimals", f.write("b.dat", "0 0 0\n2\n-3 0 0 0\n1 2,5 2 2\n0 0 0\n2\n-3 1 1 1\n1 1 1 1\n"), good_print,
       failed_load("", false)},
      {"N = 0", f.write("c.dat", "0 0 0\n0\n0 0 0\n2\n-3 1 1 1\n1 1 1 1\n"), good_print, failed_load("", false)},
      {"M beyond 100000", f.write("d.dat", "0 0 0\n2\n-3 0 0 0\n1 2 2 2\n0 0 0\n100001\n-3 1 1 1\n1 1 1 1\n"),
       good_print, failed_load("", false)},
      {"falling log exposures", f.write("e.dat", "0 0 0\n2\n1 0 0 0\n-3 2 2 2\n0 0 0\n2\n-3 1 1 1\n1 1 1 1\n"),
       good_print, failed_load("", false)},
      {"not a number", f.write("g.dat", "0 0 0\n2\n-3 nan 0 0\n1 2 2 2\n0 0 0\n2\n-3 1 1 1\n1 1 1 1\n"), good_print,
       failed_load("", false)},
      {"missing negative", missing, good_print, failed_load("Cannot open camera negative data: " + missing + "\n", false)},
      {"negative a folder", folder, good_print, failed_load("Cannot open camera negative data: " + folder + "\n", false)},
      {"long missing path", long_path, good_print,
       failed_load(("Cannot open camera negative data: " + long_path + "\n").substr(0, kMessageSize - 1), false)},
      {"print with commas", good_neg, f.write("h.dat", "0 0 0\n2\n-4 0 0 0\n4 3,0 3 3\n"), failed_load("", true)},
      {"missing print", good_neg, missing, failed_load("Cannot open print film data: " + missing + "\n", true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FilmHarness fh(6, 5, c.negative, c.print);
    EffectHarness& h = fh.harness;
    fill_noise(h.input(0), 3);
    for (int frame = 0; frame < 2; ++frame) {
      WarningLines w;
      ASSERT_EQ(h.render(frame), 1);
      EXPECT_TRUE(same_pixels(h.output(), h.input(0))) << "frame " << frame;
      EXPECT_EQ(w.lines, c.warnings) << "frame " << frame;
    }
    EXPECT_FALSE(effect_of(h)->negative && effect_of(h)->print);
  }
}

// A thread locale whose decimal mark is a comma (made in `dir` when the
// machine has none) while the process's is "C"; null when none can be had.
locale_t comma_thread_locale(const fxhost_run::Scratch& dir) {
  const char* chosen = setlocale(LC_NUMERIC, "de_DE.UTF-8");
  if (!chosen && std::system(("localedef -i de_DE -f UTF-8 '" + dir.path() + "/de_DE.UTF-8' >/dev/null 2>&1").c_str()) ==
                     0) {
    setenv("LOCPATH", dir.path().c_str(), 1);
    chosen = setlocale(LC_NUMERIC, "de_DE.UTF-8");
  }
  locale_t l = chosen ? duplocale(LC_GLOBAL_LOCALE) : (locale_t)0;
  setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  return l;
}

TEST(FilmStyleNode, StocksReadWithAPointInAThreadOfAnyLocale) {
  Folder f;
  const locale_t comma = comma_thread_locale(f.dir);
  if (!comma) GTEST_SKIP() << "no locale with a decimal comma";
  const std::string neg = f.write("neg.dat", "0 0 0\n2\n-3.0 0.0 0.0 0.0\n1.0 2.0 2.0 2.0\n0 0 0\n2\n-3 1 1 1\n1 1 1 1\n");
  const std::string commas = f.write("commas.dat", "0 0 0\n2\n-3,0 0 0 0\n1,0 2 2 2\n0 0 0\n2\n-3 1 1 1\n1 1 1 1\n");
  const std::string print = f.write("print.dat", kLinearPrint);
  // The calling thread reads numbers with commas: the reader takes a locale
  // of its own for the file rather than switching the process's.
  const locale_t before = uselocale(comma);
  ASSERT_STREQ(localeconv()->decimal_point, ",");
  bool read_point = false, read_comma = false;
  {
    FilmHarness fh(4, 4, neg, print);
    WarningLines w;
    fh.harness.render(0);
    read_point = effect_of(fh.harness)->print != nullptr;
  }
  {
    FilmHarness fh(4, 4, commas, print);
    WarningLines w;
    fh.harness.render(0);
    read_comma = effect_of(fh.harness)->negative != nullptr;
  }
  const std::string mark = localeconv()->decimal_point;
  uselocale(before);
  freelocale(comma);
  EXPECT_TRUE(read_point);
  EXPECT_FALSE(read_comma);
  EXPECT_EQ(mark, ",") << "the thread's locale is left alone";
}

// Frame k of a clip: flat grey 1000 (k + 1), alpha 20000.
GeneratedClip grey_clip(int length) {
  return GeneratedClip(length, [](int k, _image_str* img) { fill15(img, 1000 * (k + 1), 1000 * (k + 1), 1000 * (k + 1), 20000); });
}

TEST(FilmStyleNode, IgnoreStockWithoutGrainAndTheShutter) {
  Folder f;
  const std::string neg = f.write("neg.dat", kLinearNegative), print = f.write("print.dat", kLinearPrint);
  struct Case {
    const char* label;
    const char* preset;   // a shutter button, or null
    double t1;            // "T - 1 %" set afterwards when not negative
    int frame, want;      // -1: the frame itself, exactly
    int tolerance;
  } cases[] = {
      {"no shutter", nullptr, -1, 3, -1, 0},
      // Every earlier frame is frame 0: the frame itself up to truncation.
      {"Short Evens at frame 0", "Short Evens", -1, 0, 1000, 1},
      {"T - 1 alone", nullptr, 100, 4, 5000, 1},
      // (5000 + 25 (5000 + 4000 + 3000 + 2000)) / 101 = 3514.85.
      {"Short Evens at frame 4", "Short Evens", -1, 4, 3514, 0},
      // (3000 + 10 (3000 + 2000 + 5 x 1000)) / 71 = 1450.7: frames before 0 are 0.
      {"Long Evens at frame 2", "Long Evens", -1, 2, 1450, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GeneratedClip clip = grey_clip(8);
    FilmHarness fh(9, 6, neg, print);
    EffectHarness& h = fh.harness;
    h.set_bool("Ignore Stock", true);
    if (c.preset) h.press(c.preset);
    if (c.t1 >= 0) h.set_number("T - 1 %", c.t1);
    ASSERT_EQ(render_clips(h, {&clip}, c.frame), 1);
    if (c.want < 0) {
      EXPECT_TRUE(same_pixels(h.output(), h.input(0)));
    } else {
      EXPECT_TRUE(region_is(h.output(), 0, 0, 8, 5, [&](int, int, int) { return c.want; }, c.tolerance));
      EXPECT_EQ(v15(h.output(), 4, 4, 3), 20000) << "input 1's alpha";
    }
  }
}

TEST(FilmStyleNode, SplitViews) {
  constexpr int W = 12, H = 9;
  Folder f;
  const std::string neg = f.write("neg.dat", kLinearNegative), print = f.write("print.dat", kLinearPrint);
  // The full result first, then each split over it: 0 result, 1 input 1,
  // 2 the reference (input 2).
  EffectHarness h(zephrons_descriptor_FilmStyle(), W, H);
  use_stocks(h, neg, print);
  fill15(h.input(0), 9000, 12000, 15000, 32767);
  fill15(h.input(1), 30000, 100, 100, 32767);
  ASSERT_EQ(h.render(0), 1);
  const int result = v15(h.output(), 0, 0, 0);
  ASSERT_NE(result, 9000);
  ASSERT_NE(result, 30000);
  const int value[3] = {result, 9000, 30000};
  struct Case {
    int mode, dir;  // 1-based items of "Result" and "Dir"
    std::function<int(int p, int E)> source;
  } cases[] = {
      {2, 1, [](int p, int E) { return p <= E / 2 ? 0 : 1; }},
      {2, 2, [](int p, int E) { return p <= E / 2 ? 1 : 0; }},
      {3, 3, [](int p, int E) { return p <= E / 2 ? 0 : 2; }},
      {3, 4, [](int p, int E) { return p <= E / 2 ? 2 : 0; }},
      {4, 1, [](int p, int E) { return p < E / 3 ? 2 : p > 2 * (E / 3) ? 1 : 0; }},
      {4, 4, [](int p, int E) { return p < E / 3 ? 1 : p > 2 * (E / 3) ? 2 : 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("Result " + std::to_string(c.mode) + " Dir " + std::to_string(c.dir));
    h.set_option("Result: %s", c.mode - 1);
    h.set_option("Dir: %s", c.dir - 1);
    ASSERT_EQ(h.render(0), 1);
    const bool rows = c.dir >= 3;
    EXPECT_TRUE(region_is(h.output(), 0, 0, W - 1, H - 1, [&](int x, int y, int ch) {
      return ch == 0 ? value[c.source(rows ? y : x, rows ? H : W)] : v15(h.output(), x, y, ch);
    }));
  }
}

TEST(FilmStyleNode, GrainIndexRunsInThreesAndRestarts) {
  // "Ignore Stock" with a grain blur of 0.02 (a single tap): each sample
  // gains noise[d] x amount x 0.001 x 32767 of its own entry d, red at d,
  // green at d + 1. One row, all pixels (1000, 2000, 30000): the index
  // starts at the low 15 bits of B^3 + G^2 + offset + R (beyond a signed
  // int) and steps by 3; once it reaches 32768 it restarts at the low 15
  // bits of R + G^2 + B^3.
  constexpr int W = 9000;
  Folder f;
  FilmHarness fh(W, 1, f.write("neg.dat", kLinearNegative), f.write("print.dat", kLinearPrint));
  EffectHarness& h = fh.harness;
  h.set_bool("Ignore Stock", true);
  h.set_number("Red Grain Sc", 10);
  h.set_number_at(kGreenGrain, 10);
  h.set_number_at(kGreenGrainBlur, 0.02);
  fill15(h.input(0), 1000, 2000, 30000, 32767);
  ASSERT_EQ(h.render(3), 1);
  // The stock's deviates: a fresh generator restarted with -1.
  TripleLcgRandom lcg3;
  GaussRandom gauss(&lcg3);
  std::vector<float> noise(32768);
  int seed = -1;
  for (float& v : noise) v = gauss.next(&seed);
  // The grain offset of frame 3: the first uniform of seed -3, times 4095.
  MinimalStandardRandom u;
  int frame_seed = -3;
  const uint32_t offset = (uint32_t)(u.uniform(&frame_seed) * 4095.0f);
  const uint64_t R = 1000, G = 2000, B = 30000;
  const uint32_t start = (uint32_t)((B * B * B + G * G + offset + R) % 4294967296ull) & 32767;
  const uint32_t again = (uint32_t)((R + G * G + B * B * B) % 4294967296ull) & 32767;
  const int wrap = (int)((32768 - start + 2) / 3);  // the first pixel whose index would pass the table
  auto index_of = [&](int x) { return x < wrap ? start + 3 * x : again + 3 * (x - wrap); };
  for (int x : {0, 1, 2, wrap - 1, wrap, wrap + 1, W - 1}) {
    const uint32_t d = index_of(x);
    const int red = (int)(1000 + noise[d] * 0.01f * 32767.0f);
    const int green = (int)(2000 + noise[(d + 1) & 32767] * 0.01f * 32767.0f);
    EXPECT_NEAR(out15(h, x, 0, 0), std::min(std::max(red, 0), 32767), 1) << "pixel " << x << ", index " << d;
    EXPECT_NEAR(out15(h, x, 0, 1), std::min(std::max(green, 0), 32767), 1) << "pixel " << x << ", index " << d;
  }
}

// ---------------------------------------------------------------- panel

TEST(FilmStyleNode, StockButtonsAndShutterWeights) {
  EffectHarness h(zephrons_descriptor_FilmStyle(), 4, 4);
  h.press("Kodak sfx200");
  const std::string neg = text_of(h, kNegativePath);
  EXPECT_EQ(neg.substr(neg.size() - 21), "kodak_sfx200t_neg.dat");
  EXPECT_EQ(neg.substr(0, neg.size() - 21), effect_of(h)->data_folder);
  EXPECT_EQ(text_of(h, kPrintPath), "");
  h.press("Kodak 5386");
  EXPECT_EQ(text_of(h, kNegativePath), neg) << "the print button leaves the negative alone";
  EXPECT_EQ(text_of(h, kPrintPath), effect_of(h)->data_folder + "kodak_5386_print.dat");
  EXPECT_TRUE(effect_of(h)->load_request);

  auto weights = [&] {
    std::vector<double> w;
    for (int k = 1; k <= 7; ++k)
      w.push_back(static_cast<CNumeric*>(h.control("T - " + std::to_string(k) + " %"))->value());
    return w;
  };
  h.press("Short Linear");
  const std::vector<double> start = {100, 75, 50, 25, 0, 0, 0};
  EXPECT_EQ(weights(), start);
  h.press("Reverse Curr");
  EXPECT_EQ(weights(), (std::vector<double>{0, 0, 0, 25, 50, 75, 100}));
  h.press("Reverse Curr");
  EXPECT_EQ(weights(), start);
  h.press("Zero");
  EXPECT_EQ(weights(), std::vector<double>(7, 0.0));
}

TEST(FilmStyleNode, ControlsFollowTheirOptions) {
  // The option changed (label, 0-based item) and the availability it gives.
  struct Case {
    const char* option;
    int item;
    std::vector<std::pair<const char*, bool>> enabled;
  } cases[] = {
      {nullptr, 0,
       {{"User Input G", false}, {"User Output ", false}, {"Dir: %s", false}, {"First Torn N", false},
        {"Field: %s", false}, {"Find First T", false}, {"Blend Fields", false}, {"Display: %s", false},
        {"Funky Preset", false}}},
      {"Input Gamma : %s", 4, {{"User Input G", true}, {"User Output ", false}}},
      {"Output Gamma: %s", 4, {{"User Output ", true}, {"User Input G", false}}},
      {"Result: %s", 1, {{"Dir: %s", true}}},
      {"Video System: %s", 3, {{"Blend Fields", true}, {"First Torn N", false}, {"Field: %s", false}, {"Find First T", false}}},
      {"Video System: %s", 0, {{"Blend Fields", true}, {"First Torn N", true}, {"Field: %s", true}, {"Find First T", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option ? c.option : "a new node");
    EffectHarness h(zephrons_descriptor_FilmStyle(), 4, 4);
    if (c.option) h.set_option(c.option, c.item);
    for (const auto& e : c.enabled) EXPECT_EQ(h.control(e.first)->is_enabled(), e.second) << e.first;
  }
}

TEST(FilmStyleNode, ShippedStocksThroughTheHost) {
  fxhost_run::Scratch dir;
  const std::string picture = std::string(ZEPHRONS_SOURCE_DIR) + "/tests/data/chelsea.png";
  const fxhost_run::Result shot = fxhost_run::run(
      dir, {"render", "Zephrons.FilmStyle", "-i", picture, "--size", "96x64", "--press", "Kodak 5245", "--press",
            "Kodak 5386", "-o", dir / "film.png"});
  EXPECT_EQ(shot.status, 0) << shot.err;
  EXPECT_EQ(shot.err.find("Cannot open"), std::string::npos) << shot.err;
  EXPECT_EQ(shot.err.find("Error in setup"), std::string::npos) << shot.err;
  // A new node's paths complete to the Data folder beside the plug-in,
  // which holds no stock of that name: the frame passes input A through, a
  // refused frame.
  const fxhost_run::Result bare =
      fxhost_run::run(dir, {"render", "Zephrons.FilmStyle", "-i", picture, "--size", "96x64", "-o", dir / "bare.png"});
  EXPECT_EQ(bare.status, 1) << bare.err;
  EXPECT_NE(bare.err.find("Error in setup, errorCode = 2"), std::string::npos) << bare.err;
  EXPECT_NE(bare.err.find("Cannot open camera negative data: " + std::string(ZEPHRONS_BUILD_DIR) + "/plugins/Data/\n"),
            std::string::npos)
      << bare.err;
  EXPECT_NE(fxhost_run::read_all(dir / "film.png"), fxhost_run::read_all(dir / "bare.png"));
}

// ---------------------------------------------------------------- the shipped stocks

const char* const kShippedNegatives[] = {"kodak_5245_neg.dat", "kodak_5246_neg.dat", "kodak_5248_neg.dat",
                                         "kodak_5274_neg.dat", "kodak_5277_neg.dat", "kodak_5279_neg.dat",
                                         "kodak_5298_neg.dat", "kodak_sfx200t_neg.dat"};

TEST(FilmStyleStocks, EveryNegativeLayerHasAStraightPartOfGammaHalfToSevenTenths) {
  // The gamma of a layer's straight part is its density curve's steepest
  // slope, density over log exposure between neighbouring points.
  TripleLcgRandom lcg3;
  GaussRandom gauss(&lcg3);
  char message[kMessageSize];
  for (const char* negative : kShippedNegatives) {
    SCOPED_TRACE(negative);
    const std::string path = kShippedFolder + negative;
    std::unique_ptr<NegativeStock> n = read_negative_stock(path.c_str(), NegativeSettings(), gauss, message);
    ASSERT_TRUE(n);
    const std::vector<float>& x = n->density.log_exposure;
    for (int c = 0; c < 3; ++c) {
      const std::vector<float>& d = n->density.value[c];
      double gamma = 0;
      for (int i = 1; i < n->density.count; ++i)
        gamma = std::max(gamma, ((double)d[i] - d[i - 1]) / ((double)x[i] - x[i - 1]));
      EXPECT_GE(gamma, 0.5) << "layer " << c;
      EXPECT_LE(gamma, 0.7) << "layer " << c;
    }
  }
}

TEST(FilmStyleStocks, GreyRampRisesAndEighteenPercentPrintsNeutral) {
  // Codes 0, 128, ... 32767, then 18 % grey under the video gamma:
  // 0.18^(1 / 2.2) x 32767 = 15029.
  constexpr int kSteps = 257, W = kSteps + 1;
  EffectHarness h(zephrons_descriptor_FilmStyle(), W, 1);
  for (int i = 0; i < kSteps; ++i) {
    const int v = std::min(128 * i, 32767);
    set15(h.input(0), i, 0, v, v, v, 32767);
  }
  set15(h.input(0), kSteps, 0, 15029, 15029, 15029, 32767);
  for (const char* negative : kShippedNegatives) {
    SCOPED_TRACE(negative);
    use_stocks(h, kShippedFolder + negative, kShippedFolder + "kodak_5386_print.dat");
    WarningLines w;
    ASSERT_EQ(h.render(0), 1);
    EXPECT_TRUE(w.lines.empty()) << w.lines[0];
    for (int c = 0; c < 3; ++c) {
      for (int i = 1; i < kSteps; ++i) ASSERT_GE(out15(h, i, 0, c), out15(h, i - 1, 0, c)) << "step " << i;
      EXPECT_GT(out15(h, kSteps - 1, 0, c) - out15(h, 0, 0, c), 30000) << "channel " << c;
    }
    const int r = out15(h, kSteps, 0, 0), g = out15(h, kSteps, 0, 1), b = out15(h, kSteps, 0, 2);
    const int most = std::max({r, g, b}), least = std::min({r, g, b});
    EXPECT_LE(most - least, most / 100) << r << " " << g << " " << b;
  }
}

TEST(FilmStyleStocks, GrainedFramesOnAnyThreadCount) {
  struct Case {
    const char* label;
    bool ignore_stock;
    double blur;
  } cases[] = {{"stock grain", false, 0}, {"blurred grain", false, 1.5}, {"plain grain", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<unsigned short> first;
    for (int threads : {1, 3, 15}) {
      ThreadsGuard guard(threads);
      EffectHarness h(zephrons_descriptor_FilmStyle(), 61, 47);
      h.drop_input(1);
      use_stocks(h, kShippedFolder + "kodak_5279_neg.dat", kShippedFolder + "kodak_5386_print.dat");
      h.set_bool("Ignore Stock", c.ignore_stock);
      h.set_number("Red Grain Sc", 30);
      h.set_number_at(kGreenGrain, 20);
      h.set_number("Blue Grain S", 40);
      h.set_number("Red Grain Bl", c.blur);
      fill_pattern(h.input(0));
      ASSERT_EQ(h.render(2), 1);
      if (first.empty()) {
        first = pixels_of(h.output());
        EXPECT_NE(first, pixels_of(h.input(0)));
      } else {
        EXPECT_EQ(pixels_of(h.output()), first) << threads << " threads";
      }
    }
  }
}

TEST(FilmStyleStocks, SavedValuesBeyondTheRangesRenderAsTheirEnds) {
  // A saved node or preset may hold any number: each renders as the end of
  // its control's range (a grain sigma of 1e300 asked for a kernel of that
  // radius; a first torn position of 1e9 a cadence that does not exist).
  struct Case {
    const char* control;
    double value, end;
    const char* option;  // a list set first, to its 0-based entry
    int entry;
  } cases[] = {
      {"Red Grain Bl", 1e300, 10, nullptr, 0},      {"Red Grain Sc", 1e300, 100, nullptr, 0},
      {"Red Pre Blur", 1e300, 10, nullptr, 0},      {"Adjust Expos", -1e300, -11, nullptr, 0},
      {"Printer Cyan", 1e300, 100, nullptr, 0},     {"Post Sharpen", 1e300, 3, nullptr, 0},
      {"User Input G", -1e300, 0.1, "Input Gamma : %s", 4}, {"T - 2 %", 1e300, 100, nullptr, 0},
      {"First Torn N", 1e9, 5, "Video System: %s", 0},
  };
  auto render_with = [](const Case& c, double v) {
    std::unique_ptr<EffectHarness> h(new EffectHarness(zephrons_descriptor_FilmStyle(), 40, 30));
    h->drop_input(1);
    use_stocks(*h, kShippedFolder + "kodak_5279_neg.dat", kShippedFolder + "kodak_5386_print.dat");
    h->set_number("Blue Grain S", 20);
    if (c.option) h->set_option(c.option, c.entry);
    h->set_number(c.control, v);
    fill_pattern(h->input(0));
    WarningLines w;
    EXPECT_EQ(h->render(2), 1);
    EXPECT_TRUE(w.lines.empty()) << w.lines[0];
    return h;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.control << " " << c.value);
    std::unique_ptr<EffectHarness> saved = render_with(c, c.value), end = render_with(c, c.end);
    EXPECT_TRUE(same_pixels(saved->output(), end->output()));
  }
}

// ---------------------------------------------------------------- fields and pulldown

TEST(FilmStylePulldown, BlendingAlternateRowsGivesTheirMean) {
  RgbaImage src(5, 6), dst(5, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 5; ++x) {
      const uint16_t v = y % 2 ? 32766 : 0;
      src.at(x, y) = RgbaPixel{v, v, v, v};
    }
  filmstyle::blend_fields(&src, &dst);
  for (int y = 0; y < 6; ++y)
    for (int c = 0; c < 4; ++c) EXPECT_EQ((&dst.at(2, y).r)[c], 16383) << "row " << y;
  // Combing: 3 pairs x 5 columns x 32766.
  EXPECT_FLOAT_EQ(filmstyle::field_comb_measure(&src), 15 * 32766.0f);
  EXPECT_FLOAT_EQ(filmstyle::field_comb_measure(&dst), 0);
}

// Frame k: film frame `even[k]` on even rows and `odd[k]` on odd rows, each
// film frame j a flat grey of its own.
GeneratedClip torn_clip(std::vector<int> even, std::vector<int> odd) {
  const int n = (int)even.size();
  return GeneratedClip(n, [even, odd](int k, _image_str* img) {
    for (int y = 0; y < img->height; ++y) {
      const int v = 2000 + 3000 * (y % 2 ? odd[k] : even[k]);
      for (int x = 0; x < img->width; ++x) {
        unsigned short* p = img->data + ((size_t)y * img->width + x) * img->channels;
        p[0] = p[1] = p[2] = host16(v);
        p[3] = host16(32767);
      }
    }
  });
}

// Ten frames, torn at `a` and `b` (the later film frame on their odd rows).
GeneratedClip clip_torn_at(int a, int b) {
  std::vector<int> even(10), odd(10);
  for (int k = 0; k < 10; ++k) even[k] = odd[k] = k;
  odd[a] = a + 1;
  odd[b] = b + 1;
  return torn_clip(even, odd);
}

TEST(FilmStylePulldown, FindFirstTornFromFramesFiveToNine) {
  Folder f;
  const std::string neg = f.write("neg.dat", kLinearNegative), print = f.write("print.dat", kLinearPrint);
  struct Case {
    int a, b, want;
    bool warned;
  } cases[] = {{5, 6, 1, false}, {6, 7, 2, false}, {7, 8, 3, false}, {8, 9, 4, false}, {5, 9, 5, false},
               {-1, -1, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + ", " + std::to_string(c.b));
    GeneratedClip clip = c.a < 0 ? grey_clip(10) : clip_torn_at(c.a, c.b);
    FilmHarness fh(8, 6, neg, print);
    EffectHarness& h = fh.harness;
    h.set_option("Video System: %s", 0);
    h.set_number("First Torn N", 5);
    h.press("Find First T");
    WarningLines w;
    ASSERT_EQ(render_clips(h, {&clip}, 0), 1);
    EXPECT_EQ(static_cast<CNumeric*>(h.control("First Torn N"))->value(), c.want);
    const std::vector<std::string> warning = {"Failed to automatically find NTSC 2:3 sequence."};
    EXPECT_EQ(w.lines, c.warned ? warning : std::vector<std::string>());
    for (int k = 5; k <= 9; ++k)
      EXPECT_NE(std::find(clip.reads.begin(), clip.reads.end(), k), clip.reads.end()) << "frame " << k << " read";
  }
}

TEST(FilmStylePulldown, TwoThreeRoundTrip) {
  // Film frames 0 .. 7 as 2:3 video: frames 2, 3, 7 and 8 torn, each with the
  // next film frame on its even rows. Rebuilt, they are whole; torn again
  // in order, they come back as they were.
  const std::vector<int> even = {0, 1, 2, 3, 3, 4, 5, 6, 7, 7}, odd = {0, 1, 1, 2, 3, 4, 5, 5, 6, 7};
  Folder f;
  const std::string neg = f.write("neg.dat", kLinearNegative), print = f.write("print.dat", kLinearPrint);
  auto make_node = [&](std::unique_ptr<FilmHarness>& fh) {
    fh.reset(new FilmHarness(7, 6, neg, print));
    fh->harness.set_bool("Ignore Stock", true);
    fh->harness.set_option("Video System: %s", 0);
  };
  std::unique_ptr<FilmHarness> fh;
  make_node(fh);
  EffectHarness& h = fh->harness;
  h.press("Find First T");
  GeneratedClip clip = torn_clip(even, odd);
  HostImage want(7, 6);
  for (int k = 0; k < 10; ++k) {
    ASSERT_EQ(render_clips(h, {&clip}, k), 1);
    if (k == 0) {
      EXPECT_EQ(static_cast<CNumeric*>(h.control("First Torn N"))->value(), 3);
    }
    clip.read_frame(k, want.img);
    EXPECT_TRUE(same_pixels(h.output(), want)) << "frame " << k;
  }
  // Out of order (each after a frame other than the one before it), a torn
  // frame comes out as its whole film frame.
  for (int k : {8, 3, 7, 2}) {
    ASSERT_EQ(render_clips(h, {&clip}, k), 1);
    EXPECT_TRUE(region_is(h.output(), 0, 0, 6, 5, [&](int, int, int) { return 2000 + 3000 * even[k]; })) << k;
  }
  // A fresh node's first frame, torn and in order, has no earlier render to
  // take a field from: it stays whole.
  GeneratedClip early = torn_clip({1, 2, 2, 3, 4}, {0, 1, 2, 3, 4});
  std::unique_ptr<FilmHarness> fresh;
  make_node(fresh);
  fresh->harness.set_number("First Torn N", 1);
  ASSERT_EQ(render_clips(fresh->harness, {&early}, 0), 1);
  EXPECT_TRUE(region_is(fresh->harness.output(), 0, 0, 6, 5, [&](int, int, int) { return 5000; }));
}

}  // namespace
