// What a restored node holds: every numeric value within its control's
// bound (the panel range, or the wider one a row names for what presets,
// demos and handles write past the panel), values inside the range exactly
// as saved; and what those bounds keep out of the effects.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "effect_harness.h"
#include "host_pixels.h"
#include "simulation_frames.h"

#define DESCRIPTOR(E) const PluginDescriptor& zephrons_descriptor_##E();
DESCRIPTOR(ShatterTurnSW)
DESCRIPTOR(BitsFly)
DESCRIPTOR(Flock)
DESCRIPTOR(Snow)
DESCRIPTOR(InfraRed)
DESCRIPTOR(Merge)
DESCRIPTOR(Strobe)
DESCRIPTOR(SlowMo)
DESCRIPTOR(MoBlur)
DESCRIPTOR(Swipe)
DESCRIPTOR(LightLeak)
DESCRIPTOR(ColourCopy)
DESCRIPTOR(TimeSlice)
DESCRIPTOR(Clouds)
DESCRIPTOR(Bombard)
DESCRIPTOR(PixFly)
DESCRIPTOR(Ripple3D)
DESCRIPTOR(Rainbow)
#undef DESCRIPTOR

namespace {

// The host control index of a label (the first that has it).
int index_of(NodeQ7* node, const std::string& name) {
  for (int i = 0; i < node->num_controls(); ++i)
    if (node->control(i)->name() == name) return i;
  return -1;
}

// The node's save with one control's value text replaced (and keys added).
RegV saved_with(NodeQ7* node, const std::string& name, const std::string& value) {
  RegV saved;
  node->reg_save(saved);
  const int i = index_of(node, name);
  EXPECT_GE(i, 0) << name;
  if (i < 0) return saved;
  std::string& line = saved.lines[(size_t)i];
  size_t at = 0;
  for (int field = 0; field < 3; ++field) at = line.find(' ', at) + 1;
  line = line.substr(0, at) + value;
  return saved;
}

double number(NodeQ7* node, const std::string& name) {
  return static_cast<CNumeric*>(node->control(index_of(node, name)))->value();
}

TEST(RestoreBounds, EveryValueRestoresWithinItsControlsBound) {
  struct Case {
    const PluginDescriptor& (*effect)();
    const char* control;
    const char* saved;
    double restored;
  } cases[] = {
      // Panel range 0..1.
      {zephrons_descriptor_ShatterTurnSW, "Min Speed", "1e300", 1},
      {zephrons_descriptor_ShatterTurnSW, "Min Speed", "2147483648", 1},
      {zephrons_descriptor_ShatterTurnSW, "Min Speed", "-1e300", 0},
      {zephrons_descriptor_ShatterTurnSW, "Min Speed", "4.9406564584124654e-324", 4.9406564584124654e-324},
      {zephrons_descriptor_ShatterTurnSW, "Min Speed", "0.30000000000000004", 0.30000000000000004},
      // Seeds: the panel's 1..999, any value an integer control reads.
      {zephrons_descriptor_BitsFly, "Seed", "9999", 9999},
      {zephrons_descriptor_BitsFly, "Seed", "1e300", 2147483647},
      {zephrons_descriptor_BitsFly, "Seed", "-1e300", -2147483647},
      // A wedge of 0..180 on the panel that a handle opens to 360.
      {zephrons_descriptor_Snow, "Glint Zone", "360", 360},
      {zephrons_descriptor_Snow, "Glint Zone", "361", 360},
      {zephrons_descriptor_Snow, "Glint Zone", "-0.5", 0},
      // Positions of 0..1 on the panel, within the band of +-1000.
      {zephrons_descriptor_InfraRed, "Red5_Y", "1.25", 1.25},
      {zephrons_descriptor_InfraRed, "Red5_Y", "1e300", 1000},
      {zephrons_descriptor_InfraRed, "Red5_X", "-1000.5", -1000},
      // Wave handles: 100 x the pointer in quarter frames.
      {zephrons_descriptor_Ripple3D, "X Wave Heigh", "-1e300", -400000},
      {zephrons_descriptor_Ripple3D, "X Wave Heigh", "-250", -250},
      // A fade the arc handles open past the panel's 180, up to twice round.
      {zephrons_descriptor_Rainbow, "DelAng", "700", 700},
      {zephrons_descriptor_Rainbow, "DelAng", "1e300", 720},
  };
  for (const Case& c : cases) {
    EffectHarness h(c.effect(), 16, 16);
    RegV saved = saved_with(h.node(), c.control, c.saved);
    EffectHarness fresh(c.effect(), 16, 16);
    ASSERT_TRUE(fresh.node()->reg_load(saved)) << fresh.node()->reg_error;
    EXPECT_EQ(number(fresh.node(), c.control), c.restored) << c.effect().effect_name << " " << c.control << " " << c.saved;
  }
}

// Keys are held like the static value, and the evaluation between them
// runs over the held values: halfway between 1 and 0 at time 5.
TEST(RestoreBounds, KeysAreHeldLikeTheStaticValue) {
  EffectHarness h(zephrons_descriptor_ShatterTurnSW(), 16, 16);
  RegV saved = saved_with(h.node(), "Min Speed", "7 @0=1e300 @10=-3");
  EffectHarness fresh(zephrons_descriptor_ShatterTurnSW(), 16, 16);
  ASSERT_TRUE(fresh.node()->reg_load(saved)) << fresh.node()->reg_error;
  CWidget* w = fresh.control("Min Speed");
  EXPECT_EQ(w->static_value().v[0], 1);
  ASSERT_EQ(w->keys().size(), 2u);
  EXPECT_EQ(w->keys().at(0).v[0], 1);
  EXPECT_EQ(w->keys().at(10).v[0], 0);
  EXPECT_EQ(w->value_at(5).v[0], 0.5);
  // The save writes back what the node holds.
  RegV again;
  fresh.node()->reg_save(again);
  const std::string line = again.lines[(size_t)index_of(fresh.node(), "Min Speed")];
  EXPECT_NE(line.find(" 1 @0=1 @10=0"), std::string::npos) << line;
}

// A value that cannot be read refuses the whole save, as before: the node
// keeps its defaults.
TEST(RestoreBounds, AnUnreadableValueRefusesTheSave) {
  for (const char* value : {"nan", "inf", "-inf", "1e400"}) {
    EffectHarness h(zephrons_descriptor_ShatterTurnSW(), 16, 16);
    RegV saved = saved_with(h.node(), "Min Speed", value);
    EffectHarness fresh(zephrons_descriptor_ShatterTurnSW(), 16, 16);
    EXPECT_FALSE(fresh.node()->reg_load(saved)) << value;
    EXPECT_NE(fresh.node()->reg_error.find("bad value"), std::string::npos) << fresh.node()->reg_error;
    EXPECT_EQ(number(fresh.node(), "Min Speed"), 0.5) << value;
  }
}

// What the demos and presets write past the panel survives a save and a
// restore.
TEST(RestoreBounds, PresetsAndDemosLoadBackAsTheyStand) {
  struct Case {
    const PluginDescriptor& (*effect)();
    const char* list;    // a list set to `entry` (0-based), or null
    int entry;
    const char* button;  // else a button pressed
    const char* control;
    double value;        // what the preset writes and the restore keeps
  } cases[] = {
      {zephrons_descriptor_BitsFly, "Demos: %s", 1, nullptr, "Seed", 9999},
      {zephrons_descriptor_Flock, nullptr, 0, "Simple Food ", "Seed", 1650},
      {zephrons_descriptor_InfraRed, "Demos: %s", 2, nullptr, "Red5_Y", 1.25},  // Landscape3
      {zephrons_descriptor_InfraRed, "Demos: %s", 2, nullptr, "Green5_Y", 1.05},
  };
  for (const Case& c : cases) {
    EffectHarness h(c.effect(), 16, 16);
    if (c.list)
      h.set_option(c.list, c.entry);
    else
      h.press(c.button);
    ASSERT_EQ(number(h.node(), c.control), c.value) << c.effect().effect_name;
    RegV saved;
    h.node()->reg_save(saved);
    EffectHarness back(c.effect(), 16, 16);
    ASSERT_TRUE(back.node()->reg_load(saved)) << back.node()->reg_error;
    EXPECT_EQ(number(back.node(), c.control), c.value) << c.effect().effect_name << " " << c.control;
  }
}

// Saved values that reached conversions which do not fit: each restores as
// its range's end and renders as that end does.
TEST(RestoreBounds, HostileSavesRenderAsTheRangeEnd) {
  struct Case {
    const PluginDescriptor& (*effect)();
    const char* control;
    const char* saved;
    const char* end;
    const char* box;  // a check box turned on first (null: none)
  } cases[] = {
      {zephrons_descriptor_Merge, "Blue Trail", "1e300", "100", "RGB Split Tr"},
      {zephrons_descriptor_Strobe, "Front Blue G", "1e300", "100", nullptr},
      {zephrons_descriptor_SlowMo, "AB Thresh", "1e300", "100", nullptr},
      {zephrons_descriptor_MoBlur, "AB Thresh", "-1e300", "0.1", nullptr},
      {zephrons_descriptor_Swipe, "Slip End Cli", "1e300", "1000", nullptr},
      {zephrons_descriptor_LightLeak, "Spot Wobble", "1e300", "100", nullptr},
      {zephrons_descriptor_ColourCopy, "Boost", "1e300", "1000", nullptr},
      {zephrons_descriptor_TimeSlice, "BlendSharp", "-1e300", "1", nullptr},
      {zephrons_descriptor_Clouds, "Light Depth ", "-1e300", "0", "Lit Clouds"},
      {zephrons_descriptor_Bombard, "Attraction S", "1e300", "1", "Use Attracto"},
      {zephrons_descriptor_PixFly, "TMFullRangeF", "4.9406564584124654e-324", "1", nullptr},
  };
  WarningLog quiet;
  for (const Case& c : cases) {
    const std::string what = std::string(c.effect().effect_name) + " " + c.control + " " + c.saved;
    auto render = [&](const char* value, std::unique_ptr<EffectHarness>* out) {
      out->reset(new EffectHarness(c.effect(), 24, 16));
      EffectHarness& h = **out;
      for (int i = 0; i < 2; ++i) fill_noise(h.input(i), 3 + i);
      if (c.box) h.set_bool(c.box, true);
      RegV saved = saved_with(h.node(), c.control, value);
      ASSERT_TRUE(h.node()->reg_load(saved)) << what << ": " << h.node()->reg_error;
      ASSERT_EQ(h.render(0), 1) << what;
      ASSERT_EQ(h.render(1), 1) << what;
    };
    std::unique_ptr<EffectHarness> hostile, end;
    render(c.saved, &hostile);
    render(c.end, &end);
    EXPECT_TRUE(same_pixels(hostile->output(), end->output())) << what;
  }
}

// Min Speed past what the speed draw can reach (Speed 0.5 draws 0.5..1.5,
// Speed x Min Speed = 2): the shards' draw still ends. Only the panel can
// write it here, so the test sets it straight on the host control.
TEST(ShatterTurnSW, ASpeedFloorBeyondTheDrawStillRenders) {
  std::signal(SIGALRM, [](int) {
    static const char kLine[] = "ShatterTurnSW: the shard draw did not end\n";
    (void)!::write(2, kLine, sizeof kLine - 1);
    std::_Exit(1);
  });
  ::alarm(120);
  EffectHarness h(zephrons_descriptor_ShatterTurnSW(), 32, 18);
  for (int i = 0; i < 2; ++i) fill_noise(h.input(i), 9 + i);
  h.set_number("Speed", 0.5);
  h.set_number("Min Speed", 4);
  h.set_number("Turn", 0.5);
  EXPECT_EQ(h.render(0), 1);
  ::alarm(0);
}

}  // namespace
