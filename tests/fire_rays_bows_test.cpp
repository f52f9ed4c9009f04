// Checks the six fire, ray, glint and bow plug-ins share, one row per
// setting: a fresh node renders alike twice and on 1 or 15 threads (with
// settings whose work crosses rows), the output alpha is the input the
// effect takes it from, the named lists are not forwarded, and tiny frames
// and values far outside the panel render.
#include <gtest/gtest.h>

#include "family_checks.h"

const PluginDescriptor& zephrons_descriptor_Candle();
const PluginDescriptor& zephrons_descriptor_FireBall();
const PluginDescriptor& zephrons_descriptor_SimpleRays();
const PluginDescriptor& zephrons_descriptor_Beams();
const PluginDescriptor& zephrons_descriptor_Stars();
const PluginDescriptor& zephrons_descriptor_Rainbow();

namespace {

struct LightRow {
  FamilyRow row;
  int alpha_input;  // the input whose alpha the output keeps
};

std::ostream& operator<<(std::ostream& os, const LightRow& r) { return os << r.row.label; }

FamilyRow light_row(const char* label, const PluginDescriptor& (*d)(), std::vector<std::pair<std::string, double>> named,
                    std::vector<std::string> lists, int inputs = 2) {
  FamilyRow r{label, d, {}, std::move(lists)};
  r.named = std::move(named);
  r.inputs = inputs;
  r.time = 9;
  return r;
}

std::vector<LightRow> light_rows() {
  using Named = std::vector<std::pair<std::string, double>>;
  std::vector<LightRow> rows;
  auto add = [&](FamilyRow r, int alpha) { rows.push_back({std::move(r), alpha}); };

  FamilyRow candle = light_row("CandleInTheWind", zephrons_descriptor_Candle,
                               Named{{"Wind", 1}, {"Wind Speed", 80}, {"Wind Source_X", 0.9}, {"Use Matte", 1}}, {});
  candle.presets = {"Demos: %s"};
  candle.out_of_range = {{{"Width", 1e9}}, {{"Offset_X", -1e12}, {"Top", 1e9}}, {{"Convection", 1e30}},
                         {{"Wind", 1}, {"Wind Speed", 1e12}}, {{"Seed", -1e12}}};
  add(candle, 0);

  FamilyRow ball = light_row("FireBallFlared", zephrons_descriptor_FireBall,
                             Named{{"Flares", 25}, {"Flare Size", 30}, {"Radius", 0.6}, {"Tail_X", 0.1}}, {"TMode: %s"});
  ball.out_of_range = {{{"Flares", 1e12}}, {{"Radius", 1e9}}, {{"Flare Size", -1e9}}, {{"Seed", 1e12}}};
  add(ball, 0);

  const std::vector<std::string> ray_lists = {"BeamType: %s", "ColType: %s"};
  FamilyRow radial = light_row("SimpleRaysRadialBlurred", zephrons_descriptor_SimpleRays,
                               Named{{"Brightness", 80}, {"Blur", 2}, {"Radial Sun_X", 0.3}}, ray_lists, 4);
  radial.out_of_range = {{{"Blur", 1e9}}, {{"Density", -1e12}}, {{"Brightness", 1e30}}, {{"Bright Dist", 1e9}}};
  add(radial, 1);
  add(light_row("SimpleRaysParallelSegment", zephrons_descriptor_SimpleRays,
                Named{{"Parallel", 1}, {"BeamType: %s", 2}, {"Brightness", 120}, {"Light 2_Y", 0.2}}, ray_lists, 4),
      1);
  FamilyRow divergent = light_row("SimpleRaysDivergentColoured", zephrons_descriptor_SimpleRays,
                                  Named{{"Divergent", 1}, {"Brightness", 150}, {"Use Atm", 1}}, ray_lists, 4);
  divergent.out_of_range = {{{"Divergent", 1}, {"Bright Frac", 1e9}}, {{"Divergent", 1}, {"End 2_X", 1e12}}};
  add(divergent, 1);

  const std::vector<std::string> beam_lists = {"DispType: %s", "Edge Detaili", "Atmospheric.", "...Movement",
                                               "Beam Type: %s", "Colour Sourc: %s"};
  FamilyRow beams = light_row("BeamsSegmentAtmosphere", zephrons_descriptor_Beams,
                              Named{{"Light Bright", 30}, {"Trim", 0}, {"RGB Blur", 10}}, beam_lists, 3);
  beams.settings = {{14, 60}};  // the atmosphere amount (the first "Atmosphere D" is its frequency)
  beams.out_of_range = {{{"Trim", 1e12}}, {{"Atmosphere D", 1e-30}}, {{"Light Bright", 1e30}},
                        {{"RGB Blur", 1e9}}, {{"Edge Contras", -1e9}}};
  add(beams, 1);
  add(light_row("BeamsSplitLightCircle", zephrons_descriptor_Beams,
                Named{{"Split RGB Bl", 1}, {"Beam Type: %s", 2}, {"Dim Distance", 2}, {"Light Bright", 50}}, beam_lists,
                3),
      1);

  FamilyRow stars = light_row("StarsLargeRandomised", zephrons_descriptor_Stars,
                              Named{{"Size", 60}, {"Distribution", 2}, {"Randomise", 1}, {"Low Light", 20}, {"Angle", 37}},
                              {"Colour: %s", "Mode: %s"});
  stars.time = 0;  // the table position stays where it starts
  stars.presets = {"High Light", "Low Light"};
  stars.out_of_range = {{{"Size", 1e9}}, {{"Intensity", 1e30}}, {{"Distribution", -1e9}}, {{"X Offset", 1e12}}};
  add(stars, 0);

  FamilyRow bows = light_row("RainbowWidenedHermite", zephrons_descriptor_Rainbow,
                             Named{{"WidenBowBy", 150}, {"Atmosphere", 1}, {"Fade: %s", 3}, {"Vignette", 60}},
                             {"Fade: %s"});
  bows.out_of_range = {{{"Bow count", 1e12}}, {{"Prim Width", -1e9}}, {{"DelAng", 1e12}}, {{"Radius", 1e-30}}};
  add(bows, 0);
  return rows;
}

::testing::AssertionResult alpha_from(const LightRow& r) {
  EffectHarness h(r.row.descriptor(), family_checks::kWidth, family_checks::kHeight);
  for (int i = 0; i < r.row.inputs; ++i) fill_noise(h.input(i), 101 + 17 * i);
  family_checks::apply_settings(h, r.row);
  if (h.render(r.row.time) != 1) return ::testing::AssertionFailure() << "frame refused";
  for (int y = 0; y < family_checks::kHeight; ++y)
    for (int x = 0; x < family_checks::kWidth; ++x)
      if (h.output().px(x, y)[3] != h.input(r.alpha_input).px(x, y)[3])
        return ::testing::AssertionFailure() << "alpha at (" << x << ", " << y << ") is not input "
                                             << r.alpha_input << "'s";
  return ::testing::AssertionSuccess();
}

class LightFamilyTest : public ::testing::TestWithParam<LightRow> {};

TEST_P(LightFamilyTest, OneAndFifteenThreadsRenderAlikeAndTwiceAlike) {
  EXPECT_TRUE(family_checks::same_on_one_and_fifteen_threads(GetParam().row));
}
TEST_P(LightFamilyTest, OutputAlphaIsTheEffectsInput) { EXPECT_TRUE(alpha_from(GetParam())); }
TEST_P(LightFamilyTest, OnlyTheNamedControlsAreNotForwarded) {
  EXPECT_TRUE(family_checks::forwards_all_but(GetParam().row));
}
TEST_P(LightFamilyTest, TinyFramesRender) { EXPECT_TRUE(family_checks::tiny_frames_render(GetParam().row)); }
TEST_P(LightFamilyTest, ValuesOutsideThePanelRangesStillRender) {
  EXPECT_TRUE(family_checks::out_of_range_renders(GetParam().row));
}

INSTANTIATE_TEST_SUITE_P(Rows, LightFamilyTest, ::testing::ValuesIn(light_rows()),
                         [](const ::testing::TestParamInfo<LightRow>& i) { return std::string(i.param.row.label); });

}  // namespace

namespace {

using family_checks::HandleDrag;

// Handle drags through fxhost. Viewer (X, Y) reaches the overlay as (X +
// 0.5, H - Y - 0.5).
// - Candle 200 x 200: the top handle at (100, 100 + 0.3 x 200) = (100,
//   160), dragged to y 180: Top = (180 - 100) / 200 = 0.4.
// - FireBall 200 x 100: the origin (100, 50) dragged to (50, 75).
// - SimpleRays 200 x 200, Parallel: light 1 (80, 140), light 2 (120, 140),
//   the bright handle 10 pixels across at (100, 130), dragged to (100, 120),
//   20 from the midpoint: Bright Dist = 2 x 20 / 200.
// - Rainbow 200 x 200, "DelAng" 45: the start handle halfway out at 0
//   degrees, (120, 100), dragged to (100, 130), straight up: 90 degrees.
HANDLE_DRAGS(Light,
             HandleDrag{"CandleTop", "Zephrons.Candle", 200, 200, {},
                        "press 99.5 39.5; drag 99.5 19.5; release 99.5 19.5", {{4, 0.4}}},
             HandleDrag{"FireBallOrigin", "Zephrons.FireBall", 200, 100, {},
                        "press 99.5 49.5; drag 49.5 24.5; release 49.5 24.5", {{0, 0.25}, {1, 0.75}}},
             HandleDrag{"SimpleRaysBrightDistance", "Zephrons.SimpleRays", 200, 200, {"--set", "Parallel=1"},
                        "press 99.5 69.5; drag 99.5 79.5; release 99.5 79.5", {{6, 0.2}}},
             HandleDrag{"RainbowStartAngle", "Zephrons.Rainbow", 200, 200, {"--set", "DelAng=45"},
                        "press 119.5 99.5; drag 99.5 69.5; release 99.5 69.5", {{12, 90}}});

}  // namespace
