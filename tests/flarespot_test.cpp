// FlareSpot: lens files, the built-in lenses and their expansion, the
// ghost colours and falloff, and frames that add up past 32 bits.
#include <gtest/gtest.h>
#include <locale.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "FlareSpot/FlareSpot.h"
#include "FlareSpot/lens_tables.h"
#include "effect_harness.h"
#include "host_pixels.h"
#include "warning_lines.h"

const PluginDescriptor& zephrons_descriptor_FlareSpot();

namespace {

const char* const kOpenFailed = "Lens file OPEN failed! using a standard lens......\n";
const char* const kReadFailed = "Lens file READ failed! using a standard lens......\n";

struct TempDir {
  TempDir() {
    char d[] = "/tmp/flarespot_test.XXXXXX";
    path = ::mkdtemp(d) ? d : "";
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string write(const std::string& name, const std::string& text) const {
    const std::string p = path + "/" + name;
    std::ofstream(p) << text;
    return p;
  }
  std::string path;
};

TEST(LensFiles, ReadCountedTriplesAndRescale) {
  TempDir dir;
  std::string sixty = "60";
  for (int i = 0; i < 60; ++i) sixty += " " + std::to_string(50 - i) + " " + std::to_string(i) + " 1";
  struct Case {
    const char* what;
    std::string text;
    int result, count;
    std::vector<std::vector<float>> surfaces;  // z, R, s after rescaling
  } cases[] = {
      // f = 2 / (10 - -10) = 0.1 about 0.
      {"two surfaces", "2\n10 20 1\n-10 -20 0.5\n", kLensRead, 2, {{1, 2, 1}, {-1, -2, 0.5f}}},
      // 50 of the 60 triples: z 50 .. 1, f = 2 / 49 about 25.5, R 49 -> 2.
      {"a count of 60", sixty, kLensRead, 50, {{1, 0, 1}}},
      {"a count of 0 reads one triple, which cannot be rescaled", "0 5 1 1", kLensReadFailed, 1, {}},
      {"fewer numbers than announced", "3 1 2 3 4 5 6", kLensReadFailed, 3, {}},
      {"a number that is not one", "2 1 nan 1 -1 2 1", kLensReadFailed, 2, {}},
      {"a comma is not a decimal point", "2 1,5 2 1 -1 2 1", kLensReadFailed, 2, {}},
  };
  for (const Case& c : cases) {
    auto* table = new LensTable;
    int kept = 7;
    EXPECT_EQ(read_lens_file(dir.write("lens.txt", c.text).c_str(), table, &kept), c.result) << c.what;
    EXPECT_EQ(kept, c.count) << c.what;
    if (c.result == kLensRead) {
      ASSERT_EQ(table->count, c.count) << c.what;
      for (size_t i = 0; i < c.surfaces.size(); ++i) {
        EXPECT_NEAR(table->surfaces[i].z, c.surfaces[i][0], 1e-6) << c.what << " surface " << i;
        EXPECT_NEAR(table->surfaces[i].R, c.surfaces[i][1], 1e-6) << c.what << " surface " << i;
        EXPECT_EQ(table->surfaces[i].s, c.surfaces[i][2]) << c.what << " surface " << i;
      }
    }
    delete table;
  }
  // The sixty: the last surface read lies at -1 with R 49 x 2 / 49.
  auto* table = new LensTable;
  int kept = 0;
  ASSERT_EQ(read_lens_file(dir.write("lens.txt", sixty).c_str(), table, &kept), kLensRead);
  EXPECT_NEAR(table->surfaces[49].z, -1, 1e-6);
  EXPECT_NEAR(table->surfaces[49].R, 2, 1e-5);
  // No count at all: the last one stays.
  kept = 2;
  EXPECT_EQ(read_lens_file(dir.write("lens.txt", "x 1 2 3").c_str(), table, &kept), kLensReadFailed);
  EXPECT_EQ(kept, 2);
  EXPECT_EQ(read_lens_file((dir.path + "/missing.txt").c_str(), table, &kept), kLensOpenFailed);
  delete table;
}

TEST(LensFiles, ReadInTheCNotationWhateverTheProcessLocale) {
  // A locale that writes 0,5: built here when the machine has none.
  TempDir dir;
  const char* chosen = setlocale(LC_NUMERIC, "de_DE.UTF-8");
  if (!chosen && std::system(("localedef -i de_DE -f UTF-8 '" + dir.path + "/de_DE.UTF-8' >/dev/null 2>&1").c_str()) ==
                     0) {
    setenv("LOCPATH", dir.path.c_str(), 1);
    chosen = setlocale(LC_NUMERIC, "de_DE.UTF-8");
  }
  if (!chosen) GTEST_SKIP() << "no locale with a decimal comma";
  ASSERT_STREQ(localeconv()->decimal_point, ",");
  auto* table = new LensTable;
  int kept = 0;
  const int result = read_lens_file(dir.write("lens.txt", "2 10.5 20 0.5 -10.5 -20 0.25").c_str(), table, &kept);
  EXPECT_STREQ(localeconv()->decimal_point, ",") << "the process locale is left alone";
  setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  ASSERT_EQ(result, kLensRead);
  EXPECT_EQ(table->surfaces[0].s, 0.5f);
  EXPECT_EQ(table->surfaces[1].s, 0.25f);
  EXPECT_NEAR(table->surfaces[0].R, 20 * (2 / 21.0f), 1e-5);
  delete table;
}

TEST(Lenses, BuiltInTablesAndTheirExpansion) {
  EffectHarness h(zephrons_descriptor_FlareSpot(), 8, 8);
  auto* fx = static_cast<FlareSpot*>(h.node()->effect);
  struct Case {
    int choice, extra, count;
  } cases[] = {{1, 0, 12}, {2, 0, 10}, {3, 0, 12}, {4, 0, 8}, {4, 1, 15}, {4, 10, 78}, {1, 10, 122}};
  for (const Case& c : cases) {
    fx->generator_state = 557;
    EXPECT_EQ(fx->get_lens(c.choice, c.extra)->count, c.count) << c.choice << " + " << c.extra;
  }
  // Tele-Elmar rescaled by 2 / 26.5 about 5.75: surface 1 (R 22, z 19) to
  // (1.660377, 1), surface 2 (R 0, z 15.5) to (0, 0.735849); the surface
  // between them is their mean with spot scale (1 + 1) / 2 x 1857 / 32768,
  // 1857 the first rand15 of 557.
  fx->generator_state = 557;
  const LensTable* t = fx->get_lens(4, 1);
  EXPECT_NEAR(t->surfaces[0].R, 1.660377, 1e-6);
  EXPECT_FLOAT_EQ(t->surfaces[0].z, 1);
  EXPECT_NEAR(t->surfaces[1].R, 0.830189, 1e-6);
  EXPECT_NEAR(t->surfaces[1].z, 0.867925, 1e-6);
  EXPECT_FLOAT_EQ(t->surfaces[1].s, 1857 / 32768.0f);
  EXPECT_NEAR(t->surfaces[2].z, 0.735849, 1e-6);
  EXPECT_FLOAT_EQ(t->surfaces[14].z, -1);
  // The same state gives the same inserted surfaces.
  std::vector<float> first;
  for (int i = 0; i < t->count; ++i) first.push_back(t->surfaces[i].s);
  fx->generator_state = 557;
  t = fx->get_lens(4, 1);
  for (int i = 0; i < t->count; ++i) EXPECT_EQ(t->surfaces[i].s, first[i]) << i;
}

TEST(Lenses, TheShippedLensFilesAreTheBuiltInLenses) {
  const char* names[] = {"Angulon 21mm", "Summicron 35mm", "Summilux 50mm", "Tele-Elmar 135mm"};
  for (int i = 0; i < 4; ++i) {
    auto* table = new LensTable;
    int kept = 0;
    const std::string path = std::string(ZEPHRONS_SOURCE_DIR) + "/effects/light/FlareSpot/lenses/" + names[i] + ".txt";
    ASSERT_EQ(read_lens_file(path.c_str(), table, &kept), kLensRead) << names[i];
    const LensTable& built = builtin_lens(i);
    ASSERT_EQ(table->count, built.count) << names[i];
    for (int k = 0; k < built.count; ++k) {
      EXPECT_EQ(table->surfaces[k].z, built.surfaces[k].z) << names[i] << " " << k;
      EXPECT_EQ(table->surfaces[k].R, built.surfaces[k].R) << names[i] << " " << k;
      EXPECT_EQ(table->surfaces[k].s, built.surfaces[k].s) << names[i] << " " << k;
    }
    delete table;
  }
  // And "User Defined" with the file draws what the list entry draws.
  auto frame = [](int list, const std::string& file) {
    auto h = std::make_unique<EffectHarness>(zephrons_descriptor_FlareSpot(), 48, 36);
    fill_noise(h->input(0), 3);
    h->set_number("More Element", 2);
    h->set_number("Lens: %s", list);
    if (!file.empty()) static_cast<CText*>(h->control("Lens File"))->set_text(file.c_str(), file.size());
    EXPECT_EQ(h->render(), 1);
    return std::vector<unsigned short>(h->output().img->data, h->output().img->data + 48 * 36 * 4);
  };
  WarningLines warnings;
  const std::string tele = std::string(ZEPHRONS_SOURCE_DIR) + "/effects/light/FlareSpot/lenses/Tele-Elmar 135mm.txt";
  EXPECT_EQ(frame(4, tele), frame(3, ""));
  EXPECT_TRUE(warnings.lines.empty());
}

TEST(Lenses, FailuresWarnAndTurnTheListToTheFirstLens) {
  TempDir dir;
  const std::string good = dir.write("good.txt", "2 10 20 1 -10 -20 0.5");
  // A path of 1030 characters whose first 1023 name the good file: cut
  // short it would open; whole it names nothing.
  std::string padded = std::string(1023 - good.size(), '/') + good;
  const std::string too_long = padded + "garbage";
  struct Case {
    const char* what;
    std::string file;
    const char* warning;
  } cases[] = {
      {"a missing file", dir.path + "/missing.txt", kOpenFailed},
      {"a short file", dir.write("short.txt", "4 1 2 3"), kReadFailed},
      {"one surface", dir.write("one.txt", "1 1 2 3"), kReadFailed},
      {"a path too long for the buffer", too_long, kOpenFailed},
      {"a good file", good, nullptr},
      {"the good file through many slashes", padded, nullptr},
  };
  for (const Case& c : cases) {
    WarningLines warnings;
    EffectHarness h(zephrons_descriptor_FlareSpot(), 24, 16);
    fill_noise(h.input(0), 5);
    h.set_number("Lens: %s", 4);
    static_cast<CText*>(h.control("Lens File"))->set_text(c.file.c_str(), c.file.size());
    ASSERT_EQ(h.render(), 1) << c.what;
    if (c.warning) {
      ASSERT_EQ(warnings.lines.size(), 1u) << c.what;
      EXPECT_EQ(warnings.lines[0], c.warning) << c.what;
      EXPECT_EQ(static_cast<COption*>(h.control("Lens: %s"))->index(), 0) << c.what << ": saved as Angulon 21mm";
    } else {
      EXPECT_TRUE(warnings.lines.empty()) << c.what;
      EXPECT_EQ(static_cast<COption*>(h.control("Lens: %s"))->index(), 4) << c.what;
    }
  }
}

TEST(Lenses, ShortNamesAreLookedForInTheHomesLensFolder) {
  TempDir dir;
  ASSERT_EQ(std::system(("mkdir -p '" + dir.path + "/AS/Data'").c_str()), 0);
  dir.write("AS/Data/mine.txt", "2 10 20 1 -10 -20 0.5");
  const char* old = std::getenv("Q7_HOME_DIR");
  const std::string kept = old ? old : "";
  setenv("Q7_HOME_DIR", dir.path.c_str(), 1);
  {
    WarningLines warnings;
    EffectHarness h(zephrons_descriptor_FlareSpot(), 24, 16);
    auto* fx = static_cast<FlareSpot*>(h.node()->effect);
    EXPECT_EQ(std::string(fx->lens_directory), dir.path + "/AS/Data/");
    h.set_number("Lens: %s", 4);
    static_cast<CText*>(h.control("Lens File"))->set_text("mine", 4);
    ASSERT_EQ(h.render(), 1);
    EXPECT_TRUE(warnings.lines.empty());
    // Two letters are a name too, not a drive.
    static_cast<CText*>(h.control("Lens File"))->set_text("C:", 2);
    ASSERT_EQ(h.render(), 1);
    EXPECT_EQ(warnings.lines.size(), 1u) << "no " << dir.path << "/AS/Data/C:.txt";
  }
  if (old)
    setenv("Q7_HOME_DIR", kept.c_str(), 1);
  else
    unsetenv("Q7_HOME_DIR");
}

void stuck_on_open(int) {
  const char text[] = "the lens file open is still waiting after 10 s\n";
  (void)!::write(2, text, sizeof text - 1);
  ::_exit(1);
}

TEST(Lenses, APipeOrALinkToOneIsRefusedWithoutWaiting) {
  // A pipe nobody writes to would hold a plain open for ever: it and a link
  // to it are refused like a missing file, by short name and by full path.
  TempDir dir;
  const std::string lenses = dir.path + "/AS/Data/";
  ASSERT_EQ(std::system(("mkdir -p '" + lenses + "'").c_str()), 0);
  ASSERT_EQ(::mkfifo((lenses + "pipe.txt").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((lenses + "pipe.txt").c_str(), (lenses + "link.txt").c_str()), 0);
  const char* old = std::getenv("Q7_HOME_DIR");
  const std::string kept = old ? old : "";
  setenv("Q7_HOME_DIR", dir.path.c_str(), 1);
  const auto previous = ::signal(SIGALRM, stuck_on_open);
  ::alarm(10);
  for (const std::string& name : {std::string("pipe"), std::string("link"), lenses + "link.txt"}) {
    WarningLines warnings;
    EffectHarness h(zephrons_descriptor_FlareSpot(), 24, 16);
    h.set_number("Lens: %s", 4);
    static_cast<CText*>(h.control("Lens File"))->set_text(name.c_str(), name.size());
    ASSERT_EQ(h.render(), 1) << name;
    ASSERT_EQ(warnings.lines.size(), 1u) << name;
    EXPECT_EQ(warnings.lines[0], kOpenFailed) << name;
    EXPECT_EQ(static_cast<COption*>(h.control("Lens: %s"))->index(), 0) << name;
  }
  ::alarm(0);
  ::signal(SIGALRM, previous);
  if (old)
    setenv("Q7_HOME_DIR", kept.c_str(), 1);
  else
    unsetenv("Q7_HOME_DIR");
}

TEST(FlareSpotGhosts, ALensOfHugeRadiiAndSpotScalesAddsNothing) {
  // The file reads and rescales (f = 2 about 0.5): surfaces at z 1, 0, -1
  // with R 2e38, -2e38, 2e-38 and spot scales 3e38, -3e38, 0. The first two
  // throw ghosts some 1e37 frame widths across, whose gain r_src / r_ghost
  // truncates every colour to 0; the third is a sphere of radius 2e-38 at
  // z -1, which the central ray misses (by default it meets z -1 at (-0.8,
  // -0.8)) or, straight down the axis from the centre, meets at one point:
  // with a spot scale of 0 every outline ray meets it there too, a ghost of
  // no area. The frame is the input, at any size and source radius.
  TempDir dir;
  const std::string lens = dir.write("huge.txt", "3\n1 1e38 3e38\n0.5 -1e38 -3e38\n0 1e-38 0\n");
  struct Case {
    int width, height;
    double radius, max_scale, start, end;
  } cases[] = {{4, 3, 10, 124.4, 0.9, 0.1},  {24, 16, 10, 124.4, 0.9, 0.1}, {160, 90, 2, 1, 0.9, 0.1},
               {1000, 8, 2, 1, 0.9, 0.1},    {64, 48, 2, 1, 0.5, 0.5},      {64, 48, 10, 124.4, 0.5, 0.5},
               {720, 576, 2, 1, 0.5, 0.5}};
  for (const Case& c : cases) {
    WarningLines warnings;
    EffectHarness h(zephrons_descriptor_FlareSpot(), c.width, c.height);
    fill_noise(h.input(0), 17);
    h.set_number("Lens: %s", 4);
    static_cast<CText*>(h.control("Lens File"))->set_text(lens.c_str(), lens.size());
    h.set_number("Radius", c.radius);
    h.set_number("Max Scale", c.max_scale);
    for (const char* p : {"Start_X", "Start_Y"}) h.set_number(p, c.start);
    for (const char* p : {"End_X", "End_Y"}) h.set_number(p, c.end);
    ASSERT_EQ(h.render(), 1) << c.width << "x" << c.height;
    EXPECT_TRUE(warnings.lines.empty()) << c.width << "x" << c.height;
    EXPECT_TRUE(same_pixels(h.output(), h.input(0))) << c.width << "x" << c.height;
  }
}

TEST(FlareSpotGhosts, HuesOfTheSurfaces) {
  // Without the override (trunc((i mod 10) 33.15 + 25 i) AND 255) x 128;
  // with it a blend from start to end in integers.
  struct Case {
    int i, n;
    bool over;
    int start, end, hue;
  } cases[] = {{0, 12, false, 0, 0, 0},         {1, 12, false, 0, 0, 7424},     {2, 12, false, 0, 0, 14848},
               {11, 12, false, 0, 0, 6656},    {2, 5, true, 1000, 5000, 3000}, {1, 4, true, 5000, 1000, 3667},
               {0, 1, true, 1234, 9999, 1234}};
  for (const Case& c : cases)
    EXPECT_EQ(flarespot_hue(c.i, c.n, c.over, c.start, c.end), c.hue) << c.i << " of " << c.n;
}

TEST(FlareSpotGhosts, FalloffAndItsLimitAtTheSourceSize) {
  struct Case {
    double D, delta, r_src, r_ghost, F;
  } cases[] = {
      {3, 1, 2, 6, 0.25}, {8, 1, 2, 6, 1.5}, {1, 2, 2, 6, 0},  // (D delta - r_src) / (r_ghost - r_src)
      {4, 1, 5, 5, 0},    {5, 1, 5, 5, 0},   {6, 1, 5, 5, 1},  // the ghost the size of the source
      {0, 1, 0, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(flarespot_falloff(c.D, c.delta, c.r_src, c.r_ghost), c.F) << c.D;
}

TEST(FlareSpotGhosts, AGhostOutsideTheFrameAddsNothing) {
  EffectHarness h(zephrons_descriptor_FlareSpot(), 40, 30);
  fill_noise(h.input(0), 12);
  h.set_number("Start_X", 5);
  h.set_number("Start_Y", 5);
  h.set_number("End_X", 5);
  h.set_number("End_Y", 4.9);
  ASSERT_EQ(h.render(), 1);
  EXPECT_TRUE(same_pixels(h.output(), h.input(0)));
}

TEST(FlareSpotGhosts, FiveHundredFortyBrightGhostsAddUpPast32Bits) {
  // 50 flat surfaces, ten inserted in every gap, straight down the axis:
  // 540 ghosts about one centre, ghost i of radius (1 - i / 539) s_i times
  // the source's (r_src = 0.2 x 512 = 102.4 samples), so none is larger and
  // each has gain 10 x 1 x 2 = 20 on a nearly white colour (every channel
  // at least 0.95 x 32767 x 20 > 600000), filled three times. With Defocus
  // 100 the shade is full (F <= 0) from D = r_src / 10 on; a pixel whose
  // four samples lie at 0.10 to 0.13 r_src gathers 12 x 600000 from every
  // ghost reaching past 0.13 r_src: more than 2^31, which must read white.
  TempDir dir;
  std::string text = "50";
  for (int i = 0; i < 50; ++i) text += " " + std::to_string(1 - 2 * i / 49.0) + " 0 1";
  const std::string lens = dir.write("flat.txt", text);
  constexpr int kSize = 512;
  constexpr double kSource = 0.2 * kSize;
  EffectHarness h(zephrons_descriptor_FlareSpot(), kSize, kSize);
  fill15(h.input(0), 0, 0, 0, 32767);
  h.set_number("Lens: %s", 4);
  static_cast<CText*>(h.control("Lens File"))->set_text(lens.c_str(), lens.size());
  h.set_number("More Element", 10);
  for (const char* p : {"Start_X", "Start_Y", "End_X", "End_Y"}) h.set_number(p, 0.5);
  h.set_number("Radius", 200);
  h.set_number("Max Scale", 10);
  h.set_number("Min Scale", 200);
  h.set_number("Brightness", 100);
  h.set_number("Saturation", 5);
  h.set_number("Defocus", 100);

  // The ghosts that reach past 0.13 r_src (the first may be its exact size,
  // where the shade steps: it is not counted).
  auto* fx = static_cast<FlareSpot*>(h.node()->effect);
  h.node()->fetch_all();
  fx->generator_state = 557;
  const LensTable* t = fx->get_lens(5, 10);
  ASSERT_EQ(t->count, 540);
  int reaching = 0;
  for (int i = 1; i < t->count; ++i) reaching += (1 - i / 539.0) * t->surfaces[i].s > 0.13 * 1.001;
  ASSERT_GT(reaching * 12.0 * 600000, 2147483648.0) << reaching << " ghosts reach";

  ASSERT_EQ(h.render(), 1);
  int checked = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      bool ring = true;
      for (int s = 0; s < 4; ++s) {
        const double D = std::hypot(2 * x + (s & 1) - kSize, 2 * y + (s >> 1) - kSize) / kSource;
        ring = ring && D >= 0.1 && D <= 0.13;
      }
      if (!ring) continue;
      ++checked;
      for (int c = 0; c < 3; ++c) EXPECT_EQ(out15(h, x, y, c), 32767) << x << "," << y << " channel " << c;
    }
  EXPECT_GT(checked, 20);
}

}  // namespace
