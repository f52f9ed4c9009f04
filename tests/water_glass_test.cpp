// Glass, Lattice, Drops and RainDrops driven through the node: a family
// table first, then each effect's own cases with values worked out from
// the formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "effect_harness.h"
#include "host_pixels.h"
#include "warning_lines.h"
#include "water/Drops/Drops.h"

const PluginDescriptor& zephrons_descriptor_Glass();
const PluginDescriptor& zephrons_descriptor_Lattice();
const PluginDescriptor& zephrons_descriptor_Drops();
const PluginDescriptor& zephrons_descriptor_RainDrops();

namespace {

typedef std::vector<std::pair<const char*, double>> Settings;

void apply(EffectHarness& h, const Settings& s) {
  for (const auto& kv : s) h.set_number(kv.first, kv.second);
}

// Host control `index` (0-based), for labels that two controls share.
void set_index(EffectHarness& h, int index, double v) {
  CWidget* w = h.node()->control(index);
  ControlValue cv;
  cv.v[0] = v;
  w->set_static(cv);
  h.node()->notify_control_changed(w, 1, 0);
}

std::vector<unsigned short> pixels_of(HostImage& img) {
  return std::vector<unsigned short>(img.img->data,
                                     img.img->data + (size_t)img.img->width * img.img->height * img.img->channels);
}

// ---------------------------------------------------------------- family

struct GlassCase {
  const char* name;
  const PluginDescriptor& (*descriptor)();
  Settings setup;         // makes the effect do visible work
  int alpha_input;        // the input whose alpha the output carries
  bool stateless;         // a second render of a frame gives the same pixels
  bool keeps_flat;        // a flat picture (all inputs one colour) stays flat
  std::vector<const char*> unforwarded;  // changes not passed to the host
  const char* forwarded;                 // a control whose change is
  Settings extremes;                     // values far outside the ranges
};

std::ostream& operator<<(std::ostream& os, const GlassCase& c) { return os << c.name; }

const std::vector<GlassCase>& glass_cases() {
  static const std::vector<GlassCase> cases = {
      {"Glass",
       zephrons_descriptor_Glass,
       {{"WhiteHeight", 60}, {"Light Active", 1}, {"ChromaticAb", 3}, {"Smoothing", 2}},
       1,
       true,
       true,
       {"ImageFill: %s"},
       "Index",
       {{"Index", 0}, {"Smoothing", 1e9}, {"Gloss", -50}, {"ChromaticAb", 1e6}, {"LightZ", -1e9}}},
      {"Lattice",
       zephrons_descriptor_Lattice,
       {{"CellShape: %s", 3}, {"Light Active", 1}, {"Cell Angle", 30}, {"CellSize", 0.3}},
       0,
       true,
       true,
       {"Edge: %s", "CellShape: %s"},
       "CellSize",
       {{"CellSize", 0}, {"Cell Count X", 1e9}, {"CellShape: %s", 40}, {"CellSize", 1e-12}, {"Index", -3}}},
      {"Drops",
       zephrons_descriptor_Drops,
       {{"Chromatic", 1}, {"Highlight Th", 40}},
       0,
       true,
       false,
       {"Global", "Hightlight", "Shadow"},
       "Brightness",
       {{"Reflection S", -1e9}, {"Aberration", 1e12}, {"Brightness", 1e9}}},
      {"RainDrops",
       zephrons_descriptor_RainDrops,
       {{"Demos: %s", 3}},
       0,
       false,
       false,
       {"Restart+PreR", "Advance"},
       "Seed",
       {{"Lump Rad", 1e9}, {"Fade Out", 1e9}, {"Distortion", 1e9}, {"Initial Velo", 1e30}, {"SwirlAmp", 1e30},
        {"Gloss", -5}, {"Seed", 1e12}}},
  };
  return cases;
}

class GlassFamily : public ::testing::TestWithParam<GlassCase> {};

TEST_P(GlassFamily, OutputAlphaIsTheRefractedInputsAlpha) {
  const GlassCase& c = GetParam();
  EffectHarness h(c.descriptor(), 40, 30);
  for (int i = 0; i < 3; ++i) fill_noise(h.input(i), 17 + 31 * i);
  apply(h, c.setup);
  ASSERT_EQ(h.render(2), 1);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      ASSERT_EQ(h.output().px(x, y)[3], h.input(c.alpha_input).px(x, y)[3]) << "(" << x << ", " << y << ")";
}

TEST_P(GlassFamily, FramesAreTheSameOnOneAndFifteenThreads) {
  const GlassCase& c = GetParam();
  std::vector<unsigned short> frames[2];
  const int threads[2] = {1, 15};
  for (int k = 0; k < 2; ++k) {
    ThreadsGuard g(threads[k]);
    EffectHarness h(c.descriptor(), 44, 13);  // fewer rows than bands, and than threads
    for (int i = 0; i < 3; ++i) fill_noise(h.input(i), 5 + i);
    apply(h, c.setup);
    for (int t = 1; t <= 3; ++t) {
      ASSERT_EQ(h.render(t), 1);
      const std::vector<unsigned short> p = pixels_of(h.output());
      frames[k].insert(frames[k].end(), p.begin(), p.end());
    }
  }
  EXPECT_TRUE(frames[0] == frames[1]);
}

TEST_P(GlassFamily, StatelessEffectsRenderAFrameTwiceAlike) {
  const GlassCase& c = GetParam();
  if (!c.stateless) GTEST_SKIP() << "steps once per rendered frame";
  EffectHarness h(c.descriptor(), 40, 30);
  for (int i = 0; i < 3; ++i) fill_noise(h.input(i), 3 + i);
  apply(h, c.setup);
  ASSERT_EQ(h.render(4), 1);
  const std::vector<unsigned short> first = pixels_of(h.output());
  ASSERT_EQ(h.render(4), 1);
  EXPECT_TRUE(first == pixels_of(h.output()));
}

TEST_P(GlassFamily, FlatPictureStaysFlat) {
  const GlassCase& c = GetParam();
  if (!c.keeps_flat) GTEST_SKIP();
  EffectHarness h(c.descriptor(), 40, 30);
  for (int i = 0; i < 3; ++i) fill15(h.input(i), 20000, 9000, 31000, 12345);
  apply(h, c.setup);
  h.set_number("Light Active", 0);
  ASSERT_EQ(h.render(), 1);
  EXPECT_TRUE(every_pixel_is(h.output(), host16(20000), host16(9000), host16(31000), host16(12345)));
}

TEST_P(GlassFamily, OptionListsAndButtonsAreNotForwardedOtherControlsAre) {
  const GlassCase& c = GetParam();
  EffectHarness h(c.descriptor(), 16, 12);
  for (const char* name : c.unforwarded) {
    const int before = h.node()->forwarded_changes;
    h.press(name);
    EXPECT_EQ(h.node()->forwarded_changes, before) << name;
  }
  const int before = h.node()->forwarded_changes;
  h.set_number(c.forwarded, 3);
  EXPECT_EQ(h.node()->forwarded_changes, before + 1) << c.forwarded;
}

TEST_P(GlassFamily, ValuesOutsideThePanelRangesStillRender) {
  const GlassCase& c = GetParam();
  EffectHarness h(c.descriptor(), 24, 18);
  for (int i = 0; i < 3; ++i) fill_noise(h.input(i), 40 + i);
  apply(h, c.setup);
  apply(h, c.extremes);
  for (int t = 0; t < 2; ++t) EXPECT_EQ(h.render(t), 1);
}

INSTANTIATE_TEST_SUITE_P(Effects, GlassFamily, ::testing::ValuesIn(glass_cases()),
                         [](const ::testing::TestParamInfo<GlassCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- Glass

// B with every sample a multiple of 4, so that 2 x 2 means are whole.
void fill_quads(HostImage& img) {
  for (int y = 0; y < img.img->height; ++y)
    for (int x = 0; x < img.img->width; ++x)
      set15(img, x, y, 4 * ((x * 37 + y * 91) % 8000), 4 * ((x * 11 + y * 5) % 8000), 4 * ((x * x + 3 * y) % 8000),
            4 * ((x + 7 * y * y) % 8000));
}

// The mean of B over the 2 x 2 block with top right corner (x, y).
int quad_mean(HostImage& b, int x, int y, int c) {
  return ((b.px(x - 1, y - 1)[c] >> 1) + (b.px(x, y - 1)[c] >> 1) + (b.px(x - 1, y)[c] >> 1) + (b.px(x, y)[c] >> 1)) /
         4;
}

struct AtRestCase {
  const char* what;
  bool noisy_heights;
  Settings settings;
};

std::ostream& operator<<(std::ostream& os, const AtRestCase& c) { return os << c.what; }

class GlassAtRest : public ::testing::TestWithParam<AtRestCase> {};

// With no displacement pixel (x, y) averages B over the unit box from
// (x - 1, y - 1) to (x, y); columns 0 and W - 1 repeat their neighbours and
// the last row repeats the one below it.
TEST_P(GlassAtRest, EachPixelIsTheMeanOfTheBoxBelowAndLeftOfIt) {
  const AtRestCase& c = GetParam();
  const int W = 20, H = 14;
  EffectHarness h(zephrons_descriptor_Glass(), W, H);
  if (c.noisy_heights)
    fill_noise(h.input(0), 8);
  else
    fill15(h.input(0), 9000, 9000, 9000, 32767);
  fill_quads(h.input(1));
  apply(h, c.settings);
  ASSERT_EQ(h.render(), 1);
  // Boxes that reach the frame's first or last row or column meet the
  // sampler's border clamp; the rest are exact means.
  for (int y = 1; y <= H - 3; ++y)
    for (int x = 1; x <= W - 3; ++x)
      for (int ch = 0; ch < 3; ++ch)
        ASSERT_EQ(out15(h, x, y, ch), quad_mean(h.input(1), x, y, ch))
            << c.what << " (" << x << ", " << y << ") channel " << ch;
  for (int y = 0; y < H; ++y)
    for (int ch = 0; ch < 3; ++ch) {
      ASSERT_EQ(h.output().px(0, y)[ch], h.output().px(1, y)[ch]) << y;
      ASSERT_EQ(h.output().px(W - 1, y)[ch], h.output().px(W - 2, y)[ch]) << y;
    }
  for (int x = 0; x < W; ++x)
    for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(h.output().px(x, H - 1)[ch], h.output().px(x, H - 2)[ch]) << x;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlassAtRest,
    ::testing::Values(AtRestCase{"uniform heights", false, {}},
                      AtRestCase{"index 1 over varied heights", true, {{"Index", 1}, {"WhiteHeight", 90}}},
                      AtRestCase{"light on at brightness 0 is unlit", false,
                                 {{"Light Active", 1}, {"Brightness", 0}, {"Back Bright", 50}}},
                      AtRestCase{"black height equal to white height", true,
                                 {{"BlackHeight", 30}, {"WhiteHeight", 30}}}),
    [](const ::testing::TestParamInfo<AtRestCase>& i) { return std::to_string(i.index); });

// Flat glass lit from straight above a pixel: the normal is (0, 0, 1), so
// the highlight is pow((z + 1) / |l|, gloss) x brightness with l from the
// pixel to the light.
TEST(Glass, FlatGlassHighlightFollowsTheLightVector) {
  const int W = 44, H = 30;
  EffectHarness h(zephrons_descriptor_Glass(), W, H);
  fill15(h.input(0), 12000, 12000, 12000, 32767);
  fill15(h.input(1), 8000, 2000, 30000, 32767);
  apply(h, {{"Light Active", 1}, {"Brightness", 10}, {"Gloss", 1}, {"Back Bright", 50}, {"Light_X", 10.0 / 44},
            {"Light_Y", 10.0 / 30}, {"LightZ", 11.0 / 44}});
  ASSERT_EQ(h.render(), 1);
  // Pixel (13, 14): l = (-3, -4, 12), |l| = 13, specular 12 / 13 x 0.1.
  const double spec = 12.0 / 13.0 * 0.1;
  EXPECT_EQ(out15(h, 13, 14, 0), (int)(32767 * spec + 8000 * 0.5));  // 3024.6 + 4000
  EXPECT_EQ(out15(h, 13, 14, 1), (int)(32767 * spec + 2000 * 0.5));
  EXPECT_EQ(out15(h, 13, 14, 2), (int)(32767 * spec + 30000 * 0.5));
  // Right under the light: 3276.7 + 4000.
  EXPECT_EQ(out15(h, 10, 10, 0), 7276);
}

// Glass rising to the right faces left: a light on the left lights it, one
// on the right does not.
TEST(Glass, TheSlopeFacingTheLightCatchesTheHighlight) {
  const int W = 40, H = 20;
  int lit[2];
  const double light_x[2] = {-4.0, 5.0};
  for (int k = 0; k < 2; ++k) {
    EffectHarness h(zephrons_descriptor_Glass(), W, H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) set15(h.input(0), x, y, x * 800, x * 800, x * 800, 32767);
    fill15(h.input(1), 10000, 10000, 10000, 32767);
    apply(h, {{"Index", 1}, {"WhiteHeight", 100}, {"BlackHeight", 0}, {"Light Active", 1}, {"Gloss", 2},
              {"Light_X", light_x[k]}, {"Light_Y", 0.5}, {"LightZ", 0.05}});
    ASSERT_EQ(h.render(), 1);
    lit[k] = out15(h, 20, 10, 0);
  }
  EXPECT_GT(lit[0], lit[1] + 1000) << "light on the left " << lit[0] << ", on the right " << lit[1];
}

// ---------------------------------------------------------------- Lattice

int map_at(EffectHarness& h, int x, int y) { return out15(h, x, y, 0); }

TEST(Lattice, ShowMapDrawsDomesThatPeakAtTheCellCentreAndLeaveGapsBlack) {
  const int W = 64, H = 64;
  EffectHarness h(zephrons_descriptor_Lattice(), W, H);
  fill_noise(h.input(0), 2);
  // One square cell of radius 0.5 x 0.2 x 64 = 6.4 centred on (32, 32).
  apply(h, {{"ShowMap", 1}, {"CellShape: %s", 1}, {"Cell Count X", 1}, {"Cell Count Y", 1}, {"CellSize", 0.5}});
  ASSERT_EQ(h.render(), 1);
  EXPECT_EQ(map_at(h, 32, 32), 32767);
  // Three pixels off: sin((1 - 3 / 6.4) pi / 2) = 0.740951 -> 24278.7.
  EXPECT_EQ(map_at(h, 35, 32), 24278);
  EXPECT_EQ(map_at(h, 32, 29), 24278);
  // Four off in both axes, near the corner: d = 5.657 -> 5943.5.
  EXPECT_EQ(map_at(h, 36, 36), 5943);
  // Beyond the corner (36.53, 36.53) nothing is drawn.
  EXPECT_EQ(map_at(h, 37, 37), 0);
  EXPECT_EQ(map_at(h, 5, 5), 0);
  for (int y = 0; y < H; y += 7)
    for (int x = 0; x < W; x += 5) {
      EXPECT_EQ(out15(h, x, y, 1), map_at(h, x, y));
      EXPECT_EQ(out15(h, x, y, 2), map_at(h, x, y));
      EXPECT_EQ(h.output().px(x, y)[3], h.input(0).px(x, y)[3]);
    }

  // Four octagons around the frame centre leave it in the gap between them.
  apply(h, {{"CellShape: %s", 4}, {"Cell Count X", 2}, {"Cell Count Y", 2}});
  ASSERT_EQ(h.render(), 1);
  EXPECT_EQ(map_at(h, 32, 32), 0);
  // Octagon centres at 32 -+ 6.4 cos 22.5 = 26.09 and 37.91.
  EXPECT_GT(map_at(h, 26, 26), 30000);
  EXPECT_GT(map_at(h, 37, 37), 30000);
}

TEST(Lattice, CellCurveZeroMakesFlatCells) {
  EffectHarness h(zephrons_descriptor_Lattice(), 80, 60);
  fill_noise(h.input(0), 2);
  apply(h, {{"ShowMap", 1}, {"CellCurve", 0}, {"CellShape: %s", 3}, {"CellSize", 0.3}});
  ASSERT_EQ(h.render(), 1);
  int covered = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x) {
      const int v = map_at(h, x, y);
      ASSERT_TRUE(v == 0 || v == 32767) << "(" << x << ", " << y << ") is " << v;
      covered += v == 32767;
    }
  EXPECT_GT(covered, 80 * 60 / 2);
}

// Columns of cells along a row: the peaks of the column-wise maximum.
int column_peaks(EffectHarness& h, int W, int H) {
  std::vector<int> top(W, 0);
  for (int x = 0; x < W; ++x)
    for (int y = 0; y < H; ++y) top[x] = std::max(top[x], map_at(h, x, y));
  std::vector<int> runs;  // plateaus merged
  for (int x = 0; x < W; ++x)
    if (runs.empty() || runs.back() != top[x]) runs.push_back(top[x]);
  int peaks = 0;
  for (size_t i = 1; i + 1 < runs.size(); ++i) peaks += runs[i] > runs[i - 1] && runs[i] > runs[i + 1];
  return peaks;
}

TEST(Lattice, ElevenColumnsOfSquaresButTenOfOctagons) {
  const int W = 400, H = 100;
  EffectHarness h(zephrons_descriptor_Lattice(), W, H);
  fill_noise(h.input(0), 2);
  apply(h, {{"ShowMap", 1}, {"CellCurve", 4}, {"Cell Count X", 11}, {"Cell Count Y", 2}});
  h.set_number("CellShape: %s", 1);
  ASSERT_EQ(h.render(), 1);
  EXPECT_EQ(column_peaks(h, W, H), 11);
  h.set_number("CellShape: %s", 4);
  ASSERT_EQ(h.render(), 1);
  EXPECT_EQ(column_peaks(h, W, H), 10);
}

// The glass takes its slopes over W - 1 and H - 1 pixels: a frame one pixel
// wide or high shows the picture under the glass as it is (Glass's input B,
// Lattice's input A), with one line, and counts as refused; 2 x 2 has the
// glass.
TEST(GlassSurface, FramesOnePixelWideOrHighPassThePictureThroughWithOneLine) {
  const struct {
    const PluginDescriptor& (*descriptor)();
    const char* name;
    int picture;  // the input under the glass
  } effects[] = {{zephrons_descriptor_Glass, "Glass", 1}, {zephrons_descriptor_Lattice, "Lattice", 0}};
  const int sizes[][2] = {{1, 9}, {9, 1}, {1, 1}, {2, 2}};
  for (const auto& e : effects)
    for (const auto& s : sizes) {
      const std::string size = std::to_string(s[0]) + "x" + std::to_string(s[1]);
      SCOPED_TRACE(std::string(e.name) + " " + size);
      const bool refused = s[0] < 2 || s[1] < 2;
      EffectHarness h(e.descriptor(), s[0], s[1]);
      fill_noise(h.input(0), 3);
      fill_noise(h.input(1), 4);
      WarningLines warnings;
      ASSERT_EQ(h.render(), 1);
      EXPECT_EQ(h.node()->refused_frames, refused ? 1 : 0);
      if (!refused) {
        EXPECT_TRUE(warnings.lines.empty());
        continue;
      }
      EXPECT_EQ(warnings.lines, std::vector<std::string>{std::string(e.name) + ": the " + size +
                                                         " frame is too small for the glass, which needs 2 pixels "
                                                         "each way; the picture is passed through."});
      EXPECT_TRUE(pixels_of(h.output()) == pixels_of(h.input(e.picture)));
    }
}

// ---------------------------------------------------------------- Drops

class DropsFrame : public ::testing::Test {
 protected:
  static constexpr int W = 30, H = 20;
  DropsFrame() : h(zephrons_descriptor_Drops(), W, H) {
    fill_noise(h.input(0), 71);
    fill_noise(h.input(1), 72);
  }
  EffectHarness h;
};

TEST_F(DropsFrame, ABlackMatteShowsThePlateWithCompositeOnAndBlackWithItOff) {
  fill15(h.input(2), 640, 640, 640, 32767);  // not above 640: no drop
  ASSERT_EQ(h.render(), 1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      for (int c = 0; c < 3; ++c) ASSERT_EQ(h.output().px(x, y)[c], h.input(1).px(x, y)[c]);
      ASSERT_EQ(h.output().px(x, y)[3], h.input(0).px(x, y)[3]);
    }
  h.set_number("Composite", 0);
  ASSERT_EQ(h.render(), 1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      for (int c = 0; c < 3; ++c) ASSERT_EQ(h.output().px(x, y)[c], 0);
      ASSERT_EQ(h.output().px(x, y)[3], h.input(0).px(x, y)[3]);
    }
}

// A white matte makes the whole frame one drop centred on (15, 10); with
// Reflection S 0 its window shrinks to that centre, so every pixel shows
// the scene pixel there, whatever the plate holds.
TEST_F(DropsFrame, AWhiteMatteAtReflectionZeroShowsTheDropsCentrePixelAlone) {
  fill15(h.input(2), 32767, 32767, 32767, 32767);
  h.set_number("Reflection S", 0);
  ASSERT_EQ(h.render(), 1);
  const unsigned short* centre = h.input(0).px(15, 10);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(h.output().px(x, y)[c], centre[c]) << x << ", " << y;
  // A grey matte blends it with the plate: (m c + (32767 - m) b) / 32767.
  fill15(h.input(2), 20000, 20000, 20000, 32767);
  ASSERT_EQ(h.render(), 1);
  for (int c = 0; c < 3; ++c) {
    const long cc = centre[c] >> 1, b = h.input(1).px(4, 7)[c] >> 1;
    EXPECT_EQ(out15(h, 4, 7, c), (20000 * cc + 12767 * b) / 32767);
  }
}

// At Reflection S 100 the drop shows the whole frame turned by half a turn:
// a ramp rising to the right falls to the right inside it.
TEST_F(DropsFrame, AFullReflectionTurnsTheSceneHalfAround) {
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) set15(h.input(0), x, y, x * 1000, y * 1500, 5000, 32767);
  fill15(h.input(2), 32767, 32767, 32767, 32767);
  ASSERT_EQ(h.render(), 1);
  for (int x = 3; x + 3 < W; x += 3) EXPECT_GT(out15(h, x, 10, 0), out15(h, x + 3, 10, 0)) << x;
  for (int y = 3; y + 3 < H; y += 3) EXPECT_GT(out15(h, 15, y, 1), out15(h, 15, y + 3, 1)) << y;
}

// The run planes give the centres that writing every entry of a run gives,
// on mattes from sparse specks to one frame-wide drop with holes.
TEST(Drops, RunPlanesSmoothLikeWritingEveryEntry) {
  const int W = 61, H = 43;
  for (int density = 0; density < 6; ++density) {
    std::vector<unsigned short> frames[2];
    for (int literal = 0; literal < 2; ++literal) {
      EffectHarness h(zephrons_descriptor_Drops(), W, H);
      fill_noise(h.input(0), 5);
      fill_noise(h.input(1), 6);
      uint32_t seed = 99 + density;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          seed = seed * 1664525u + 1013904223u;
          // density 0: one pixel in 2 is a drop ... 5: all but one in 64.
          const bool hole = (seed >> 20) % (2u << density) == 0;
          const bool drop = density == 0 ? (seed >> 12 & 1) != 0 : !hole;
          const int v = drop ? 20000 + (int)(seed >> 24) * 40 : 0;
          set15(h.input(2), x, y, v, v, v, 32767);
        }
      static_cast<Drops*>(h.node()->effect)->literal_smoothing = literal != 0;
      ASSERT_EQ(h.render(), 1);
      frames[literal] = pixels_of(h.output());
    }
    EXPECT_TRUE(frames[0] == frames[1]) << "density " << density;
  }
}

// ---------------------------------------------------------------- RainDrops

// Host control indices of the controls that share a label.
constexpr int kGravityAmount = 16;
constexpr int kSteamBrightness = 47;

// Drops that run from their first move, fast.
void running_drops(EffectHarness& h) {
  fill_noise(h.input(0), 3);
  h.set_number("Dribble Chan", 100);
  set_index(h, kGravityAmount, 20);
}

TEST(RainDrops, NoDropsWithDistortOffIsBlack) {
  EffectHarness h(zephrons_descriptor_RainDrops(), 40, 30);
  fill_noise(h.input(0), 9);
  apply(h, {{"Drops", 0}, {"Drop Varianc", 0}});
  for (int t = 0; t < 3; ++t) {
    ASSERT_EQ(h.render(t), 1);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        for (int c = 0; c < 3; ++c) ASSERT_EQ(h.output().px(x, y)[c], 0);
        ASSERT_EQ(h.output().px(x, y)[3], h.input(0).px(x, y)[3]);
      }
  }
}

// No drop has run, so the wipe map is 0 and the output is the steam image
// through ((e x 32767) >> 15). With the steam brightness at 0 the blur
// drops out: m = trunc(Lift x 327.67) and the steam is
// ((c (32768 - u)) >> 15) + ((u m) >> 15), u = trunc(Mix x 327.67).
TEST(RainDrops, SteamyGlassWithoutDropsIsTheLiftMixedIntoThePicture) {
  struct Case {
    double lift, mix;
    int want[3];
  };
  // Lift 10, Mix 50: m = 3276, u = 16383, e = (c 16385 >> 15) + 1637.
  //   c = 20000: e = 10000 + 1637 = 11637 -> 11636.
  //   c = 6000:  e = 3000 + 1637 = 4637 -> 4636.
  //   c = 30000: e = 15000 + 1637 = 16637 -> 16636.
  // Lift 50, Mix 100: m = 16383, u = 32767, e = (c >> 15) + 16382 = 16382 -> 16381.
  // Lift 0, Mix 0: e = c -> c - 1.
  const Case cases[] = {{10, 50, {11636, 4636, 16636}}, {50, 100, {16381, 16381, 16381}},
                        {0, 0, {19999, 5999, 29999}}};
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_RainDrops(), 40, 30);
    fill15(h.input(0), 20000, 6000, 30000, 32767);
    apply(h, {{"Drops", 0}, {"Drop Varianc", 0}, {"Steamy Glass", 1}, {"Lift", c.lift}, {"Mix", c.mix}});
    set_index(h, kSteamBrightness, 0);
    ASSERT_EQ(h.render(), 1);
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_EQ(out15(h, 20, 15, ch), c.want[ch]) << "lift " << c.lift << " mix " << c.mix << " channel " << ch;
      EXPECT_EQ(out15(h, 0, 29, ch), c.want[ch]) << "lift " << c.lift << " mix " << c.mix << " channel " << ch;
    }
  }
}

// Choosing a preset writes its values into the panel; the glass restarts at
// the next frame.
TEST(RainDrops, ThePresetListWritesThePresetsValues) {
  EffectHarness h(zephrons_descriptor_RainDrops(), 30, 20);
  h.set_number("Demos: %s", 5);  // "Steamy"
  const struct {
    int index;
    double value;
  } want[] = {{5, 1},      // PreRoll
              {7, 18},     // Inter Frames
              {8, 100},    // Drops
              {16, 16.85}, // Gravity
              {21, 0},     // Friction check box
              {35, 1},     // Distort
              {36, 1.05},  // Distortion
              {39, 1.39},  // Light_X
              {40, -0.67}, // Light_Y
              {44, 1},     // Steamy Glass
              {45, 77},    // Blurring
              {47, 83},    // steam brightness
              {48, 98}};   // Mix
  for (const auto& w : want)
    EXPECT_NEAR(h.node()->control(w.index)->current().v[0], w.value, 1e-9) << w.index;
  // Another choice, "Light Shower", only differs where its row does.
  h.set_number("Demos: %s", 1);
  EXPECT_NEAR(h.node()->control(7)->current().v[0], 10, 1e-9);
  EXPECT_NEAR(h.node()->control(44)->current().v[0], 0, 1e-9);
}

std::vector<unsigned short> render_sequence(EffectHarness& h, const std::vector<double>& times) {
  std::vector<unsigned short> all;
  for (double t : times) {
    EXPECT_EQ(h.render(t), 1);
    const std::vector<unsigned short> p = pixels_of(h.output());
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

// Beyond their panel ranges the controls that set a frame step's work could
// keep a frame running for hours: the frame passes the picture through with
// a warning instead, and the simulation waits.
TEST(RainDrops, WorkBeyondThePanelRangesIsRefusedWithAWarning) {
  const std::pair<const char*, double> cases[] = {{"Inter Frames", 1e9}, {"PreRoll", 1e9},  {"Flow Scale S", 1e-9},
                                                  {"Drops", 1e9},        {"Drop Varianc", -1}, {"Lifetime", 1e12},
                                                  {"Lifetime Var", 1e12}};
  for (const auto& c : cases) {
    EffectHarness h(zephrons_descriptor_RainDrops(), 24, 18);
    fill_noise(h.input(0), 4);
    h.set_number(c.first, c.second);
    std::string warnings;
    host_set_warning_sink([](const char* t, void* u) { *static_cast<std::string*>(u) += t; }, &warnings);
    const int rendered = h.render(1);
    host_set_warning_sink(nullptr, nullptr);
    EXPECT_EQ(rendered, 1) << c.first;
    EXPECT_NE(warnings.find(c.first), std::string::npos) << c.first << ": " << warnings;
    EXPECT_TRUE(pixels_of(h.output()) == pixels_of(h.input(0))) << c.first;
  }
}

TEST(RainDrops, TwoFreshNodesGivenTheSameFramesRenderTheSame) {
  std::vector<unsigned short> runs[2];
  for (auto& run : runs) {
    EffectHarness h(zephrons_descriptor_RainDrops(), 60, 40);
    fill_noise(h.input(0), 12);
    apply(h, {{"Demos: %s", 4}});  // Heavy Runny: many drops, running
    run = render_sequence(h, {1, 2, 3, 7, 8});
  }
  EXPECT_TRUE(runs[0] == runs[1]);
}

TEST(RainDrops, RenderingAFrameTwiceAdvancesTheSimulationTwice) {
  EffectHarness once(zephrons_descriptor_RainDrops(), 50, 40);
  EffectHarness twice(zephrons_descriptor_RainDrops(), 50, 40);
  running_drops(once);
  running_drops(twice);
  const std::vector<unsigned short> a = render_sequence(once, {5});
  const std::vector<unsigned short> b = render_sequence(twice, {5, 5});
  const std::vector<unsigned short> first(b.begin(), b.begin() + a.size());
  const std::vector<unsigned short> second(b.begin() + a.size(), b.end());
  EXPECT_TRUE(a == first);
  EXPECT_FALSE(second == first);
  // Frame 5 again equals what a third node gets from the same two renders.
  EffectHarness again(zephrons_descriptor_RainDrops(), 50, 40);
  running_drops(again);
  EXPECT_TRUE(render_sequence(again, {5, 5}) == b);
}

TEST(RainDrops, RestartEmptiesTheGlassAtTheNextFrame) {
  EffectHarness h(zephrons_descriptor_RainDrops(), 50, 40);
  running_drops(h);
  const std::vector<unsigned short> fresh = render_sequence(h, {1});
  render_sequence(h, {2, 3, 4});
  h.press("Restart+PreR");
  // Restart also pre-rolls: frame 1 after a restart is frame 1 of a fresh
  // node that was restarted before its first frame.
  const std::vector<unsigned short> restarted = render_sequence(h, {1});
  EffectHarness other(zephrons_descriptor_RainDrops(), 50, 40);
  running_drops(other);
  other.press("Restart+PreR");
  EXPECT_TRUE(render_sequence(other, {1}) == restarted);
  EXPECT_FALSE(fresh == restarted);  // the fresh node did not pre-roll
}

// The glass takes its slopes over W - 1 and H - 1 pixels and renders
// columns 1 to W - 2: with Distort on, a frame one pixel high or under three
// pixels wide is input A, with one line, and counts as refused (it was the
// grey drop map, without a word: black on a fresh node); 3 x 2 has the glass.
TEST(RainDrops, GlassOnAFrameOnePixelWideOrHighPassesInputAThrough) {
  const struct {
    int w, h;
    bool refused;
  } cases[] = {{1, 1, true}, {1, 30, true}, {40, 1, true}, {2, 2, true},
               {2, 3, true}, {2, 64, true}, {3, 2, false}, {64, 2, false}};
  for (const auto& c : cases) {
    EffectHarness h(zephrons_descriptor_RainDrops(), c.w, c.h);
    running_drops(h);
    apply(h, {{"Distort", 1}, {"Distortion", 2}});
    std::vector<std::string> warnings;
    host_set_warning_sink([](const char* t, void* u) { static_cast<std::vector<std::string>*>(u)->push_back(t); },
                          &warnings);
    const int rendered = h.render(1);
    host_set_warning_sink(nullptr, nullptr);
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    ASSERT_EQ(rendered, 1) << size;
    EXPECT_EQ(h.node()->refused_frames, c.refused ? 1 : 0) << size;
    if (c.refused) {
      ASSERT_EQ(warnings.size(), 1u) << size;
      EXPECT_EQ(warnings[0], "RainDrops: the " + size +
                                 " frame is too small for the glass, which needs 3 pixels across and 2 down; input "
                                 "A is passed through.");
      EXPECT_TRUE(pixels_of(h.output()) == pixels_of(h.input(0))) << size;
    } else {
      EXPECT_TRUE(warnings.empty()) << size << ": " << warnings[0];
      // The glass shows the picture through the drops, not the drop map.
      const std::vector<unsigned short> out = pixels_of(h.output());
      bool coloured = false;
      for (size_t i = 0; i < out.size() && !coloured; i += 4) coloured = out[i] || out[i + 1] || out[i + 2];
      EXPECT_TRUE(coloured) << size;
    }
  }
}

}  // namespace
