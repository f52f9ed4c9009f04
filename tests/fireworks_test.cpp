// Fireworks: the streak worked out by hand, the idle node, launches and
// pending pre-rolls, child counts by frame width, the follow switches,
// presets, enable rules, faults of zero lives and sparks at rest, and
// repeatability across thread counts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "host_pixels.h"
#include "simulation_frames.h"
#include "particles/Fireworks/Fireworks.h"

// Tests the effect at two levels. The drawing functions are called directly on small cleared
// images and compared with values worked out by hand, while the other tests build an EffectHarness
// node, set controls by their panel label and usually render a run of frames. Pressing an action
// only leaves a request pending; the next render carries it out, so settings and presses come
// before the render that should show them. The simulation lives in the node and moves on with each
// render, so results depend on how many renders came before. effect_of reaches into the node for
// the live count, pending requests and control values that pixels cannot show.
const PluginDescriptor& zephrons_descriptor_Fireworks();

namespace {

// The cast is unchecked, so the harness must have been built from the Fireworks descriptor. The
// pointer belongs to the node and must not be used after the harness is gone.
Fireworks* effect_of(EffectHarness& h) { return static_cast<Fireworks*>(h.node()->effect); }

// Alpha is cleared along with the colours because streaks add to what is already there and the
// tests read alpha back as well.
RgbaImage black(int w, int h) {
  RgbaImage img(w, h);
  img.fill(0, 0, 0, 0);
  return img;
}

// One stage-1 emitter (Blast launch) and nothing else.
void one_emitter(EffectHarness& h, int style0, double start) {
  // set_option takes a 0-based index while the effect stores the choice from 1, so index 1 here is
  // launch mode 2 in the preset table further down. The same holds for style0.
  h.set_option("Launch Mode: %s", 1);  // Blast
  // With no rockets and stages 2 and 3 empty, the live count is exactly the one emitter until the
  // clock passes start. Callers that need other bursts must set them after this function, or these
  // zeros overwrite them.
  h.set_number("Quantity", 0);
  h.set_number("Bursts1", 1);  // round(1 +- 0.1) = 1
  h.set_number("Bursts2", 0);
  h.set_number("Bursts3", 0);
  h.set_option("StageStyle1: %s", style0);
  h.set_number("Fx1 Start", start);
}

// Walks the live list and stops at the first particle whose position or velocity is NaN or
// infinite. An empty list counts as finite, so a true result does not show that anything was
// launched.
bool all_finite(Fireworks* e) {
  for (const FireworksParticle* p = e->system->pool.live_list; p; p = p->next)
    if (!std::isfinite(p->x) || !std::isfinite(p->y) || !std::isfinite(p->vx) || !std::isfinite(p->vy))
      return false;
  return true;
}

}  // namespace

TEST(FireworksDraw, StreakRampsToItsHeadAndSplitsAcrossTheMinorAxis) {
  // (0, 0) to (4, 0): Z = 32767 / 4, I_i = trunc(i x 8191.75); the line
  // runs through the pixel centres, so nothing goes to the row above.
  RgbaImage img = black(6, 3);
  // The last two arguments are the first and last row to draw, both inclusive: 0 and 2 cover the
  // whole three-row image.
  draw_firework_streak(&img, 6, 0, 0, 4, 0, 32767, 0, 16384, 32767, 0, 2);
  const int want[5] = {0, 8191, 16383, 24575, 32767};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(img.at(i, 0).r, want[i]) << i;
    EXPECT_EQ(img.at(i, 0).g, 0);
    // Blue follows the same ramp scaled by its own level and truncated: at i = 1, 8191 x 16384 /
    // 32767 gives 4095.
    EXPECT_EQ(img.at(i, 0).b, want[i] * 16384 / 32767) << i;
    EXPECT_EQ(img.at(i, 0).a, want[i]) << i;
    EXPECT_EQ(img.at(i, 1).r, 0) << i;
  }
  // (0, 0) to (2, 1): at i = 1, I = 16383, f = 2 / (2 sqrt 5), S = 14653:
  // O = 7326 to (1, 1), N = 9056 to (1, 0); the head (2, 1) gets 32767.
  RgbaImage diag = black(3, 3);
  draw_firework_streak(&diag, 3, 0, 0, 2, 1, 32767, 32767, 32767, 32767, 0, 2);
  EXPECT_EQ(diag.at(0, 0).r, 0);
  // The two pixels of this step share its 16383: 9056 + 7326 = 16382, with one unit lost to
  // truncation.
  EXPECT_EQ(diag.at(1, 0).r, 9056);
  EXPECT_EQ(diag.at(1, 1).r, 7326);
  EXPECT_EQ(diag.at(2, 1).r, 32767);
  EXPECT_EQ(diag.at(2, 0).r, 0);
  // A band draws only the steps whose pixel is in its rows, neighbours
  // included: rows 1..2 get the head but not (1, 1), whose step is on row 0.
  RgbaImage band = black(3, 3);
  draw_firework_streak(&band, 3, 0, 0, 2, 1, 32767, 32767, 32767, 32767, 1, 2);
  EXPECT_EQ(band.at(1, 0).r, 0);
  EXPECT_EQ(band.at(1, 1).r, 0);
  EXPECT_EQ(band.at(2, 1).r, 32767);
  // Additive: a second streak saturates at 32767.
  draw_firework_streak(&img, 6, 0, 0, 4, 0, 32767, 0, 0, 32767, 0, 2);
  // The image still holds the first streak. At i = 3 the sum 24575 + 24575 = 49150 is over the
  // limit and clamps to 32767; at i = 1, 8191 + 8191 = 16382 fits and shows plain addition.
  EXPECT_EQ(img.at(3, 0).r, 32767);
  EXPECT_EQ(img.at(1, 0).r, 16382);
}

// A spark carries two lives, and either one at zero or below must suppress it. The other is kept
// at 50 so that each pass tests a single cause, and colour, intensity and a path along row 1 from
// x = 1 to 4 are all set so that nothing else explains an empty row.
TEST(FireworksDraw, SparkWithoutLifeIsNotDrawn) {
  for (int life : {0, -3}) {
    for (int second : {0, 1}) {
      FireworksParticle p{};
      p.prev_x = 1;
      p.prev_y = 1;
      p.x = 4;
      p.y = 1;
      p.tail_scale = 1;
      p.begin_r = p.begin_g = p.begin_b = p.end_r = p.end_g = p.end_b = 32767;
      p.intensity = 32767;
      p.mode = kSpark;
      p.life = second ? 50 : life;
      p.life2 = second ? life : 50;
      RgbaImage img = black(6, 3);
      draw_firework_spark(&img, p, 1.0f, 0, 2);
      for (int x = 0; x < 6; ++x) EXPECT_EQ(img.at(x, 1).a, 0) << life << " " << second << " " << x;
    }
  }
}

TEST(Fireworks, IdleUntilALaunchAndThePreRollWaitsForIt) {
  EffectHarness h(zephrons_descriptor_Fireworks(), 160, 120);
  fill_noise(h.input(0), 7);
  // A pre-roll request alone launches nothing: it has to survive these three frames, which pass
  // the input through unchanged, and be used up by the first render that also has a launch.
  h.press("Do PreRoll");
  for (int f = 0; f < 3; ++f) {
    ASSERT_EQ(h.render(f), 1);
    EXPECT_TRUE(same_pixels(h.output(), h.input(0))) << "frame " << f;
    EXPECT_EQ(effect_of(h)->live_count(), 0);
  }
  EXPECT_TRUE(effect_of(h)->preroll_requested.pending());
  h.press("Make Firewor");
  ASSERT_EQ(h.render(3), 1);
  EXPECT_FALSE(effect_of(h)->preroll_requested.pending());
  // The same as a node that got "Make+PreRoll" before the same frame.
  EffectHarness g(zephrons_descriptor_Fireworks(), 160, 120);
  fill_noise(g.input(0), 7);
  // The second node idles through the same three frames, so both nodes have taken the same number
  // of steps when they launch at frame 3.
  for (int f = 0; f < 3; ++f) ASSERT_EQ(g.render(f), 1);
  g.press("Make+PreRoll");
  ASSERT_EQ(g.render(3), 1);
  // Guards the comparison below: two nodes that both drew nothing would also match. With a
  // pre-roll the launch frame already shows streaks, unlike a plain launch.
  EXPECT_FALSE(same_pixels(g.output(), g.input(0)));
  EXPECT_EQ(effect_of(g)->live_count(), effect_of(h)->live_count());
  EXPECT_EQ(frame_samples(g.output()), frame_samples(h.output()));
}

TEST(Fireworks, LaunchFrameShowsOnlyNewbornsThenStreaks) {
  // Newborn rockets have no motion yet: the launch frame is the input; the
  // next frame draws them.
  EffectHarness h(zephrons_descriptor_Fireworks(), 160, 120);
  fill_noise(h.input(0), 8);
  // No bursts in any stage, so whatever is alive comes from the rockets of "Quantity", left at its
  // default.
  h.set_number("Bursts1", 0);
  h.set_number("Bursts2", 0);
  h.set_number("Bursts3", 0);
  h.press("Make Firewor");
  ASSERT_EQ(h.render(0), 1);
  EXPECT_GT(effect_of(h)->live_count(), 0);
  EXPECT_TRUE(same_pixels(h.output(), h.input(0)));
  ASSERT_EQ(h.render(1), 1);
  EXPECT_FALSE(same_pixels(h.output(), h.input(0)));
}

TEST(Fireworks, SamePresetTwiceAtTheSameTimeGivesTheSameFrames) {
  for (const char* demo : {"Bang", "Ball Spray&Sparkle"}) {
    SCOPED_TRACE(demo);
    EffectHarness h(zephrons_descriptor_Fireworks(), 200, 120);
    fill_noise(h.input(0), 1);
    std::vector<std::vector<unsigned short>> first;
    for (int run = 0; run < 2; ++run) {
      // Choosing the preset again requests a new launch even though the option already has that
      // value. The second run starts on a node that has already simulated four frames, so equal
      // output shows that the launch leaves nothing of the old run behind.
      h.set_option("Demos: %s", option_index(h, "Demos: %s", demo));
      for (int f = 10; f < 14; ++f) {
        ASSERT_EQ(h.render(f), 1);
        if (run == 0)
          first.push_back(frame_samples(h.output()));
        else
          EXPECT_EQ(frame_samples(h.output()), first[f - 10]) << "frame " << f;
      }
    }
    // The same time once more without a preset is one more step.
    ASSERT_EQ(h.render(13), 1);
    // Time 13 was the last frame rendered and is stored as first[3]. Rendering it again moves the
    // simulation on instead of repeating the picture, because steps follow renders and not the
    // time passed in.
    EXPECT_NE(frame_samples(h.output()), first[3]);
  }
}

TEST(Fireworks, FlowerThrowsEightHundredSparksPerQuantityAt720) {
  // child count = trunc(trunc(800 Q1) / s), s = 720 / W.
  const struct {
    int width;
    double quantity1;
    // Wider frames throw more sparks: at 1920, s = 0.375 and 800 / 0.375 = 2133.3, cut to 2133; at
    // 360, s = 2 and 400 remain. Height plays no part in the formula, so 40 rows keep the test
    // cheap.
    long sparks;
  } cases[] = {{720, 1, 800}, {1920, 1, 2133}, {360, 1, 400}, {720, 0.5, 400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    EffectHarness h(zephrons_descriptor_Fireworks(), c.width, 40);
    one_emitter(h, 0, 3);
    h.set_number("Quantity1", c.quantity1);
    h.press("Make Firewor");
    // The clock passes 3 at the fourth step.
    for (int f = 0; f < 3; ++f) ASSERT_EQ(h.render(f), 1);
    EXPECT_EQ(effect_of(h)->live_count(), 1);
    ASSERT_EQ(h.render(3), 1);
    // The emitter stays alive on the frame it throws its sparks, hence the extra 1.
    EXPECT_EQ(effect_of(h)->live_count(), 1 + c.sparks);
  }
}

// Follow Fx1 survives a launch only if stage 1 starts no later than stage 2, and Follow Fx2
// likewise for stages 2 and 3. Equal starts count as in order: 45 and 45 keep the switch, 50 and
// 45 clear it, and 70 against 65 clears the second one.
TEST(Fireworks, LaunchTurnsOffAFollowSwitchWhoseStageStartsLater) {
  const struct {
    double start1, start2, start3;
    bool follow1, follow2;
  } cases[] = {
      {50, 45, 65, false, true}, {40, 45, 65, true, true}, {45, 45, 65, true, true}, {40, 70, 65, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start1) + " " + std::to_string(c.start2));
    EffectHarness h(zephrons_descriptor_Fireworks(), 64, 48);
    h.set_bool("Follow Fx1", true);
    h.set_bool("Follow Fx2", true);
    h.set_number("Fx1 Start", c.start1);
    h.set_number("Fx2 Start", c.start2);
    h.set_number("Fx3 Start", c.start3);
    ASSERT_EQ(h.render(0), 1);
    EXPECT_TRUE(effect_of(h)->follow1.value);  // only a launch checks
    h.press("Make Firewor");
    ASSERT_EQ(h.render(1), 1);
    EXPECT_EQ(effect_of(h)->follow1.value, c.follow1);
    EXPECT_EQ(effect_of(h)->follow2.value, c.follow2);
    // The control looked up by its label must show the new state too, not just the effect's own
    // member.
    EXPECT_EQ(static_cast<CBoolean*>(h.control("Follow Fx1"))->value(), c.follow1);
  }
}

TEST(Fireworks, FaultCasesStayFinite) {
  // A rosette thrown at burst speed 0 rests; followers of stage 2 with no
  // stage-2 emitters of its own; Damp Squib's zero lives.
  struct Case {
    const char* what;
    int style0;
    double blast1, bursts2;
    bool follow1, damp;
  };
  const Case cases[] = {
      {"rosette at rest", 2, 0.0, 0, false, false},
      {"follow with Bursts2 0", 0, 1.0, 0, true, false},
      {"damp squib", 0, 1.0, 12, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EffectHarness h(zephrons_descriptor_Fireworks(), 180, 100);
    fill_noise(h.input(0), 3);
    // Must come before the settings below: it zeroes Bursts2 and Bursts3, which some of the cases
    // then raise again.
    one_emitter(h, c.style0, 3);
    h.set_number("Quantity1", 0.1);
    h.set_number("Blast1", c.blast1);
    h.set_number("Bursts2", c.bursts2);
    h.set_number("Bursts3", c.follow1 ? 3 : 0);
    h.set_number("Fx2 Start", 8);
    h.set_number("Fx3 Start", 12);
    h.set_number("Lifetime1", 20);
    h.set_bool("Follow Fx1", c.follow1);
    h.set_bool("Damp Squib", c.damp);
    if (c.blast1 == 0) {
      // Height on Centre: no gravity, so the thrown sparks stay at rest.
      h.set_number("Height_X", 0.5);
      h.set_number("Height_Y", 0.1);
    }
    h.press("Make Firewor");
    // 25 frames run past all three stage starts, 3, 8 and 12. Checking after every frame stops at
    // the first one that yields a non-finite value, before it spreads further.
    for (int f = 0; f < 25; ++f) {
      ASSERT_EQ(h.render(f), 1);
      ASSERT_TRUE(all_finite(effect_of(h))) << "frame " << f;
    }
  }
}

TEST(Fireworks, OneAndFifteenThreadsGiveTheSameFrames) {
  for (const char* demo : {"Screamer", "Ball Rosette"}) {
    SCOPED_TRACE(demo);
    expect_same_frames_on_1_and_15_threads(zephrons_descriptor_Fireworks(), 220, 140, 12, [&](EffectHarness& h) {
      fill_noise(h.input(0), 2);
      h.set_option("Demos: %s", option_index(h, "Demos: %s", demo));
      // Set after the preset because choosing a preset switches Damp Squib off.
      h.set_bool("Damp Squib", true);
    });
  }
}

// The enable rules act as soon as the option is set, without a render. Indices 2 and 3 are the
// arch and ball modes, stored as 3 and 4, and each frees only its own controls. The live count of
// 0 shows that changing the mode does not launch.
TEST(Fireworks, LaunchModeEnables) {
  const struct {
    int mode0;
    bool arch_disabled, ball_disabled;
  } cases[] = {{0, true, true}, {1, true, true}, {2, false, true}, {3, true, false}};
  for (const auto& c : cases) {
    EffectHarness h(zephrons_descriptor_Fireworks(), 32, 32);
    h.set_option("Launch Mode: %s", c.mode0);
    Fireworks* e = effect_of(h);
    EXPECT_EQ(e->arch_extent.disabled, c.arch_disabled) << c.mode0;
    EXPECT_EQ(e->ball_scale1.disabled, c.ball_disabled) << c.mode0;
    EXPECT_EQ(e->ball_scale3.disabled, c.ball_disabled) << c.mode0;
    EXPECT_EQ(e->live_count(), 0);
  }
}

TEST(Fireworks, GreyedLaunchCopiesCarryThePanelLabelAndOlderSavesLoad) {
  EffectHarness h(zephrons_descriptor_Fireworks(), 32, 32);
  // The indices count controls from 0, and the failure message adds 1. A saved file has one line
  // per control under the same index, which is why saved.lines[i] is used below.
  for (int i : {1, 4, 7}) EXPECT_EQ(h.node()->control(i)->name(), "Make Firewor") << "#" << i + 1;
  h.set_number("Quantity", 123);
  RegV saved;
  ASSERT_TRUE(h.node()->reg_save(saved));
  // Saves made while the copies were labelled "Make Fireworks": the panel
  // shows both labels alike, and the file loads.
  for (int i : {4, 7}) {
    // The trailing space closes the label, so the check would not accept a line that already had
    // the longer one. Spaces inside a label are saved as %20.
    const std::string now = std::to_string(i) + " action Make%20Firewor ";
    ASSERT_EQ(saved.lines[i].rfind(now, 0), 0u) << saved.lines[i];
    saved.lines[i] = std::to_string(i) + " action Make%20Fireworks -";
  }
  EffectHarness g(zephrons_descriptor_Fireworks(), 32, 32);
  ASSERT_TRUE(g.node()->reg_load(saved)) << g.node()->reg_error;
  // The value read back shows that the whole save was applied and not merely accepted despite the
  // changed labels.
  EXPECT_EQ(g.control("Quantity")->static_value().v[0], 123);
}

TEST(FireworksPresets, EachSetsItsValues) {
  const struct {
    const char* name;
    int launch_mode, style1;
    double bursts1, bursts2, bursts3, apex, start1;
  } cases[] = {
      // style1 0 and start1 777: the preset leaves stage 1 but "Bursts1".
      {"Arch Flower", 3, 1, 40, 0, 0, 46, 35},     {"Arch Rosette", 3, 3, 200, 0, 0, 35, 48},
      {"Arch Sparkle", 3, 4, 500, 0, 0, 40, 10},   {"Arch Spray", 3, 2, 200, 0, 0, 40, 48},
      {"Arch Spray&Sparkle", 3, 2, 50, 200, 0, 35, 48},
      {"Ball Flower", 4, 1, 40, 0, 0, 46, 35},     {"Ball Rosette", 4, 2, 200, 0, 0, 46, 48},
      {"Ball Sparkle", 4, 3, 200, 0, 0, 46, 48},   {"Ball Spray", 4, 4, 200, 0, 0, 46, 48},
      {"Ball Spray&Sparkle", 4, 4, 200, 24, 34, 35, 48},
      {"Rocket1", 1, 1, 8, 12, 50, 30, 35},        {"Rocket2", 1, 2, 20, 100, 100, 150, 1},
      {"Rocket3", 1, 1, 50, 50, 50, 35, 60},       {"Rocket4", 1, 0, 0, 0, 1, 24, 777},
      {"Rocket5", 1, 1, 30, 25, 38, 30, 10},       {"Chrysthanemum", 2, 3, 3, 6, 4, 50, 12},
      {"Screamer", 2, 2, 50, 30, 20, 100, 48},     {"Bang", 2, 1, 3, 6, 4, 100, 12},
      {"Crystal", 2, 1, 12, 12, 120, 30, 35},      {"Twirly", 2, 3, 12, 12, 12, 20, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EffectHarness h(zephrons_descriptor_Fireworks(), 32, 32);
    // These three are set before the preset so that its effect can be told apart from what was
    // there. Start 777 and style index 1, stored as 2, must survive where the table says stage 1
    // is left alone, as for Rocket4, while Damp Squib must be cleared every time.
    h.set_number("Fx1 Start", 777);
    h.set_option("StageStyle1: %s", 1);
    h.set_bool("Damp Squib", true);
    h.set_option("Demos: %s", option_index(h, "Demos: %s", c.name));
    Fireworks* e = effect_of(h);
    EXPECT_EQ(e->launch_mode.value, c.launch_mode);
    EXPECT_EQ(e->style1.value, c.style1 ? c.style1 : 2);
    EXPECT_DOUBLE_EQ(e->bursts1.value, c.bursts1);
    EXPECT_DOUBLE_EQ(e->bursts2.value, c.bursts2);
    EXPECT_DOUBLE_EQ(e->bursts3.value, c.bursts3);
    EXPECT_DOUBLE_EQ(e->frames_to_apex.value, c.apex);
    EXPECT_DOUBLE_EQ(e->start1.value, c.start1);
    EXPECT_EQ(e->seed.value, 647);
    EXPECT_FALSE(e->damp_squib.value);
    // Nothing has been rendered yet, so both requests made by the preset are still waiting.
    EXPECT_TRUE(e->make_requested.pending());
    EXPECT_TRUE(e->preroll_requested.pending());
  }
}

TEST(Fireworks, ValuesOutsideTheirRangesStillRender) {
  const struct {
    const char* name;
    double value;
  } cases[] = {
      {"FramesToApex", 0},   {"FramesToApex", -5}, {"Lifetime", -10},   {"Lifetime1", 0},
      {"Position Var", -1},  {"Centre_X", 1e30},   {"Height_Y", -1e30}, {"LaunchSwirlA", 1e30},
      {"Blast1", 1e9},       {"TailScale1", 1e9},  {"Intensity", -50},  {"Condensation", NAN},
      {"PreRoll", -5},       {"Quantity1", -3},    {"ArchExtent", 1e9}, {"BallScale1", -1e9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
    EffectHarness h(zephrons_descriptor_Fireworks(), 48, 32);
    fill_noise(h.input(0), 4);
    h.set_number("Quantity", 5);
    h.set_number("Quantity1", 0.05);
    h.set_number("Fx1 Start", 2);
    // Comes last so that the value under test wins over the small defaults above, as with
    // Quantity1 at -3. Those defaults keep the particle count low.
    h.set_number(c.name, c.value);
    // The combined action makes the render use the pre-roll length too, so the negative "PreRoll"
    // case is really exercised. Only a successful render is required here, not finite particles or
    // particular pixels.
    h.press("Make+PreRoll");
    for (int f = 0; f < 6; ++f) ASSERT_EQ(h.render(f), 1);
  }
}
