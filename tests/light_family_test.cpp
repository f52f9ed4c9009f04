// Checks the eight flare and glow plug-ins share: frames of one pixel a side
// render, one thread and fifteen give the same frames (with settings whose
// work crosses the row bands), a fresh node renders twice alike, values far
// outside the panel ranges render, lists, texts and buttons are not passed
// on to the host, and the handles drag through fxhost.
#include <gtest/gtest.h>

#include "family_checks.h"

// light_rows hands these functions on uncalled, so building the table makes no descriptor. A
// plug-in added to the checks needs its declaration here and a row below.
const PluginDescriptor& zephrons_descriptor_Flare2();
const PluginDescriptor& zephrons_descriptor_Flare();
const PluginDescriptor& zephrons_descriptor_FlareSpot();
const PluginDescriptor& zephrons_descriptor_ZoneStreak();
const PluginDescriptor& zephrons_descriptor_ZoneGlow();
const PluginDescriptor& zephrons_descriptor_EdgeGlow();
const PluginDescriptor& zephrons_descriptor_Glow();
const PluginDescriptor& zephrons_descriptor_Neon();

namespace {

// Builds one row per plug-in, in the order the tests run them. A field that a block does not set
// keeps FamilyRow's default.
std::vector<FamilyRow> light_rows() {
  std::vector<FamilyRow> rows;
  // The reference points into the vector, and a later emplace_back may move the rows. So each
  // block below finishes its row and lets go of the reference before the next add.
  auto add = [&](const char* label, const PluginDescriptor& (*d)()) -> FamilyRow& {
    rows.emplace_back();
    FamilyRow& r = rows.back();
    r.label = label;
    r.descriptor = d;
    // Three is the usual count; the blocks for FlareSpot and Neon put 2 in its place afterwards.
    r.inputs = 3;
    return r;
  };
  {
    // The third presets: a halo of 18 entries, 300 streaks over 18 pixels
    // and ten reflections, on a 61-pixel frame.
    FamilyRow& r = add("Flare2", zephrons_descriptor_Flare2);
    // Controls are found by these exact names, which are cut at twelve characters: "Streak Lengt"
    // and "Colour Sourc: %s" must stay as they are.
    r.named = {{"Halo: %s", 2}, {"Streak: %s", 2}, {"Glow: %s", 1}, {"Reflection: %s", 2}, {"Boost", 3}};
    r.presets = {"Halo: %s", "Streak: %s", "Glow: %s", "Reflection: %s"};
    r.unforwarded = {"Colour From: %s"};
    // Each inner list is a set of its own: the huge "Streak Lengt" comes together with the huge
    // "Streaks", but apart from the tiny "Aperture".
    r.out_of_range = {{{"Aperture", 1e-9}}, {{"Glow Radius", 1e12}}, {{"Streak Lengt", 1e12}, {"Streaks", 1e9}},
                      {{"Source_X", 1e12}, {"Reflections", 1e9}, {"Refl Scale", -1e12}}};
  }
  {
    FamilyRow& r = add("Flare", zephrons_descriptor_Flare);
    r.named = {{"Light Map On", 0}, {"Scale X", 1}, {"Low Light", 60}, {"Reflections", 3}, {"Streaks", 4}};
    r.presets = {"Low Light", "Low", "High Light", "High"};
    // "Match Scales" is 0 in the set that gives the two scales different values, 1e12 and -1e9.
    // "Light Map On" is named again wherever a set needs it at 0.
    r.out_of_range = {{{"Aperture (mm", 1e-12}, {"Light Map On", 0}},
                      {{"Streak Lengt", 1e12}, {"Light Map On", 0}, {"Low Light", 0}},
                      {{"Scale X", 1e12}, {"Centre_X", -1e12}, {"Match Scales", 0}, {"Scale Y", -1e9}}};
  }
  {
    FamilyRow& r = add("FlareSpot", zephrons_descriptor_FlareSpot);
    r.inputs = 2;
    r.named = {{"More Element", 2}, {"Source Sides", 7}, {"Colour Overr", 1}};
    r.unforwarded = {"Lens: %s", "Lens File", "Load"};
    r.out_of_range = {{{"Source Sides", 1e9}, {"More Element", 1e6}}, {{"Radius", 1e30}, {"Start_X", 1e15}},
                      {{"Max Scale", -1e9}, {"Defocus", 0}}};
  }
  {
    FamilyRow& r = add("ZoneStreak", zephrons_descriptor_ZoneStreak);
    r.settings = {{8, 60}};  // the haze density
    r.named = {{"Level", 50}, {"Range", 30}, {"Trim", 0}, {"Number of St", 6}};
    // A new list, text or button of this plug-in belongs here by name, plain names such as
    // "Streaks" included; otherwise the forwarding check takes it for a control that the host must
    // receive.
    r.unforwarded = {"Display: %s", "Colour Sourc: %s", "Intensity", "Atmospheric.", "...Movement", "Streaks"};
    r.out_of_range = {{{"Number of St", 1e9}, {"Streak Lengt", 1e9}}, {{"Atmosphere D", 0}, {"Move X", 1e30}}};
  }
  {
    FamilyRow& r = add("ZoneGlow", zephrons_descriptor_ZoneGlow);
    r.settings = {{8, 60}};
    r.named = {{"Range", 30}, {"Split RGB Bl", 1}};
    r.unforwarded = {"Display: %s", "Colour Sourc: %s", "Intensity", "Atmospheric.", "...Movement"};
    r.out_of_range = {{{"RGB Blur", 1e12}}, {{"Trim", -1e9}, {"Level", 1e9}}};
  }
  {
    FamilyRow& r = add("EdgeGlow", zephrons_descriptor_EdgeGlow);
    // These settings go by number, and the number belongs to the plug-in: the same 60 goes to 8 in
    // the two zone rows and to 9 here.
    r.settings = {{9, 60}};
    r.named = {{"Contrast", 40}, {"Trim", 0}};
    r.unforwarded = {"Display: %s", "Edge Type: %s", "Colour Sourc: %s", "Edges", "Atmospheric.", "...Movement"};
    r.out_of_range = {{{"Blue Blur", 1e12}, {"Split RGB Bl", 1}}, {{"Contrast", -1e9}}};
  }
  {
    FamilyRow& r = add("Glow", zephrons_descriptor_Glow);
    r.named = {{"Type: %s", 2}, {"Style: %s", 1}, {"Radius", 5}};
    // Both lists stand in two fields: named picks an entry for rendering, while this one says that
    // the choice is not passed on to the host.
    r.unforwarded = {"Type: %s", "Style: %s"};
    r.out_of_range = {{{"Radius", 1e12}}, {{"Brightness", 1e12}, {"Core Bias", -1e9}}};
  }
  {
    FamilyRow& r = add("Neon", zephrons_descriptor_Neon);
    r.inputs = 2;
    r.named = {{"Radius", 8}, {"Illumination", 3}};
    // Neon sets no unforwarded names, so its row grants the forwarding check no exceptions.
    r.out_of_range = {{{"Radius", 1e12}}, {{"Bright", 1e12}, {"Boost Tube", 1e12}, {"Override", 1}}};
  }
  return rows;
}

// The fixture holds nothing but its parameter. Five tests over eight rows make 40 runs, each of
// which reads its row through GetParam().
class LightFamilyTest : public ::testing::TestWithParam<FamilyRow> {};

TEST_P(LightFamilyTest, OnePixelWideAndHighFramesRender) {
  EXPECT_TRUE(family_checks::tiny_frames_render(GetParam()));
}
// A difference here means that a pixel depends on how the rows were shared out among the threads,
// so the named settings should keep strokes and blurs that reach over many rows.
TEST_P(LightFamilyTest, OneAndFifteenThreadsRenderAlike) {
  EXPECT_TRUE(family_checks::same_on_one_and_fifteen_threads(GetParam()));
}
TEST_P(LightFamilyTest, FreshNodeRendersTwiceTheSame) { EXPECT_TRUE(family_checks::renders_identically(GetParam())); }
TEST_P(LightFamilyTest, ValuesOutsideThePanelRangesStillRender) {
  EXPECT_TRUE(family_checks::out_of_range_renders(GetParam()));
}
TEST_P(LightFamilyTest, OnlyListsTextsAndButtonsAreNotForwarded) {
  EXPECT_TRUE(family_checks::forwards_all_but(GetParam()));
}

// The label becomes the end of the test's name, as in
// "Rows/LightFamilyTest.FreshNodeRendersTwiceTheSame/Neon". GoogleTest takes only letters, digits
// and underscores there, and no label twice.
INSTANTIATE_TEST_SUITE_P(Rows, LightFamilyTest, ::testing::ValuesIn(light_rows()),
                         [](const ::testing::TestParamInfo<FamilyRow>& i) { return std::string(i.param.label); });

// On a 200 x 100 output: Flare2's source handle at (60, 30), FlareSpot's
// start point at (180, 90), Flare's centre at (40, 30) and its region's
// width edge at (60, 30). Host control indices as saved.
HANDLE_DRAGS(Light,
             (family_checks::HandleDrag{"Flare2Source", "Zephrons.Flare2", 200, 100, {},
                                         "press 60 69; drag 100 49; release 100 49", {{20, 0.5025}, {21, 0.505}}}),
             (family_checks::HandleDrag{"FlareSpotStart", "Zephrons.FlareSpot", 200, 100, {},
                                         "press 180 9; drag 150 29; release 150 29", {{2, 0.7525}, {3, 0.705}}}),
             (family_checks::HandleDrag{"FlareCentre", "Zephrons.Flare", 200, 100, {},
                                         "press 40 69; drag 70 49; release 70 49", {{17, 0.3525}, {18, 0.505}}}),
             (family_checks::HandleDrag{"FlareRegionWidth", "Zephrons.Flare", 200, 100, {},
                                         "press 60 69; drag 80 69; release 80 69",
                                         {{19, 2 * 40.503086301 / 200}, {17, 0.2}}}));

}  // namespace
