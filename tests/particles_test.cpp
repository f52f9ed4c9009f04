// Particles: the drawing primitives and the layer composite worked out by
// hand, the population's steady state, bands, requests and presets, and
// repeatability across nodes and thread counts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "simulation/layer_composite.h"
#include "host_pixels.h"
#include "overlay_events.h"
#include "particles/Particles/Particles.h"
#include "particles/Particles/particle_draw.h"
#include "simulation/simulation.h"
#include "simulation_frames.h"

// Tests the particle effect from its pixel arithmetic up to whole rendered frames. The lower tests
// call the drawing, compositing and simulation helpers directly and compare exact integers. The
// effect tests build an EffectHarness from this descriptor, set controls by name, render frame
// after frame and then look at the output pixels or at the live population. Each render advances
// the population by one step, so the order and number of render calls are part of what is
// expected. Requests from the panel are only noted when made and take effect in the next render.
const PluginDescriptor& zephrons_descriptor_Particles();

namespace {

// The cast is unchecked, so the harness must have been built from the Particles descriptor.
Particles* effect_of(EffectHarness& h) { return static_cast<Particles*>(h.node()->effect); }

// Compares all four channels exactly, with no tolerance, because the expected values are worked
// out in the same integer arithmetic. The coordinates are printed since callers run this over many
// pixels.
void expect_pixel(const RgbaImage& img, int x, int y, RgbaPixel want) {
  const RgbaPixel& p = img.at(x, y);
  EXPECT_EQ(p.r, want.r) << x << "," << y;
  EXPECT_EQ(p.g, want.g) << x << "," << y;
  EXPECT_EQ(p.b, want.b) << x << "," << y;
  EXPECT_EQ(p.a, want.a) << x << "," << y;
}

// ---------------------------------------------------------------- primitives

TEST(ParticleDraw, PointBlend) {
  // (old (32768 - w) + value w) >> 15, alpha towards 32767; w = density,
  // plus 1 above 16384.
  const struct {
    // Worked for density 20000: w = 20001 and red is (1000 x 12767 + 32767 x 20001) >> 15 = 20390.
    // At 16384 the extra 1 is not added yet. Without it a density of 32767 could never cover the
    // old pixel fully.
    int density;
    RgbaPixel want;
  } cases[] = {
      {0, {1000, 2000, 3000, 0}},
      {100, {1096, 1993, 3040, 99}},
      {16384, {16883, 1000, 9692, 16383}},
      {20000, {20390, 779, 11169, 20000}},
      {32767, {32767, 0, 16384, 32767}},  // w = 32768 covers fully
  };
  for (const auto& c : cases) {
    RgbaImage img = filled_image(3, 3, {1000, 2000, 3000, 0});
    // The last two arguments are the worker's first and last row, both included.
    blend_point(&img, 1, 1, 32767, 0, 16384, c.density, 0, 2);
    expect_pixel(img, 1, 1, c.want);
    expect_pixel(img, 0, 1, {1000, 2000, 3000, 0});
  }
  // Outside the columns, or outside the worker's rows: nothing.
  RgbaImage img = filled_image(3, 3, {1, 2, 3, 4});
  // One column past the right edge, then one before the left. The third call is inside the image
  // but on row 2, while the worker owns only rows 0 and 1.
  blend_point(&img, 3, 1, 32767, 32767, 32767, 32767, 0, 2);
  blend_point(&img, -1, 1, 32767, 32767, 32767, 32767, 0, 2);
  blend_point(&img, 1, 2, 32767, 32767, 32767, 32767, 0, 1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) expect_pixel(img, x, y, {1, 2, 3, 4});
}

TEST(ParticleDraw, StreakGrowsTowardsItsHead) {
  const RgbaPixel black = {0, 0, 0, 0};
  // Horizontal, tail (0, 0) to head (4, 0): I_i = trunc(i x 32767 x 8192)
  // >> 15 = 0, 8191, 16383, 24575, 32767; the tail pixel keeps its value.
  RgbaImage img = filled_image(6, 3, black);
  blend_streak(&img, 0, 0, 4, 0, 32767, 32767, 32767, 32767, 0, 2);
  // Each value is one below its intensity because the blend shifts down: 8191 x 32767 >> 15 =
  // 8190. Streaks do not get the extra 1 that points get above 16384, so a full head ends at 32766
  // rather than 32767.
  const int want[5] = {0, 8190, 16382, 24574, 32766};
  for (int i = 0; i < 5; ++i) expect_pixel(img, i, 0, {(uint16_t)want[i], (uint16_t)want[i], (uint16_t)want[i], (uint16_t)want[i]});
  expect_pixel(img, 5, 0, black);
  expect_pixel(img, 2, 1, black);
  // (0, 0) to (2, 1): at pixel 1 the error is 2, p = trunc(2 / (2 sqrt 5) x
  // 32768) = 14654 of I = 16383 goes to the pixel above: 9056 on (1, 0), 7326
  // on (1, 1); the head (2, 1) gets the full 32767.
  RgbaImage diag = filled_image(3, 3, black);
  // Only red is drawn, which leaves green and blue at 0 and shows that colour and alpha are
  // blended with the same weight.
  blend_streak(&diag, 0, 0, 2, 1, 32767, 0, 0, 32767, 0, 2);
  expect_pixel(diag, 0, 0, black);
  expect_pixel(diag, 1, 0, {9055, 0, 0, 9055});
  expect_pixel(diag, 1, 1, {7325, 0, 0, 7325});
  expect_pixel(diag, 2, 1, {32766, 0, 0, 32766});
  expect_pixel(diag, 2, 0, black);
  // A streak whose head is its tail (every newborn) draws nothing.
  RgbaImage still = filled_image(3, 3, {5, 6, 7, 8});
  blend_streak(&still, 1, 1, 1, 1, 32767, 32767, 32767, 32767, 0, 2);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) expect_pixel(still, x, y, {5, 6, 7, 8});
}

TEST(ParticleDraw, WeightSpriteStamp) {
  // 3 x 3 weights: 32768 in the middle, 16384 elsewhere; w = (density x cell)
  // >> 15 = 10000 and 5000; white over black gives 9999 and 4999.
  uint32_t cells[9];
  // The cells are weights here, not colours, and 32768 stands for a full weight of one. The middle
  // cell therefore passes the density on unchanged and the others halve it.
  for (uint32_t& c : cells) c = 16384;
  cells[4] = 32768;
  Sprite sprite{3, 3, cells};
  const RgbaPixel black = {0, 0, 0, 0};
  const struct {
    // The sprite is centred on x, y, so a 3 x 3 stamp at (2, 2) covers columns and rows 1 to 3.
    int x, y, first_row, last_row;
    std::vector<std::pair<int, int>> lit_middle, lit_edge;
  } cases[] = {
      {2, 2, 0, 4, {{2, 2}}, {{1, 1}, {3, 3}, {1, 3}, {2, 1}}},
      {0, 0, 0, 4, {{0, 0}}, {{1, 1}, {0, 1}, {1, 0}}},  // clipped at the corner
      {2, 2, 2, 2, {{2, 2}}, {{1, 2}, {3, 2}}},           // the worker's row only
  };
  for (const auto& c : cases) {
    RgbaImage img = filled_image(5, 5, black);
    stamp_weight_sprite(&img, c.x, c.y, 32767, 32767, 32767, 10000, &sprite, c.first_row, c.last_row);
    // The lists name only some of the edge pixels. Counting the lit ones catches a stray or
    // missing pixel elsewhere.
    int lit = 0;
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x) lit += img.at(x, y).a != 0;
    for (auto p : c.lit_middle) expect_pixel(img, p.first, p.second, {9999, 9999, 9999, 9999});
    for (auto p : c.lit_edge) expect_pixel(img, p.first, p.second, {4999, 4999, 4999, 4999});
    // A single row cuts the stamp to 3 pixels. At the corner only the middle cell and those to its
    // right and below remain, which makes 4, and otherwise all 9 land.
    const int want_lit = c.first_row == c.last_row ? 3 : (c.x == 0 ? 4 : 9);
    EXPECT_EQ(lit, want_lit);
  }
}

TEST(ParticleDraw, ImageSpritePunchBackAddsTheCellColour) {
  // A white cell (255 x 128 = 32640 per channel) with density 0: the cell's
  // luminance weight is 0, so the pixel keeps all of itself and gains the
  // full colour: 1000 + 32640 clamps to 32767.
  uint32_t cell = 0xffffff;
  // The sprite only points at the cell, so the local variable has to outlive both stamps.
  Sprite sprite{1, 1, &cell};
  RgbaImage img = filled_image(1, 1, {1000, 0, 0, 0});
  stamp_image_sprite(&img, 0, 0, 0, &sprite, kImagePunchBack, 0, 0);
  expect_pixel(img, 0, 0, {32767, 32640, 32640, 32767});
  // Stamp at density 16384: a = 16384, colour weight a: (1000 x 16384 +
  // 16384 x 32640) >> 15 = 16820.
  RgbaImage img2 = filled_image(1, 1, {1000, 0, 0, 0});
  stamp_image_sprite(&img2, 0, 0, 16384, &sprite, kImageStamp, 0, 0);
  // Green and blue start at 0 and get only the sprite's share, 16384 x 32640 >> 15 = 16320. Red
  // keeps 500 of its own on top of that.
  expect_pixel(img2, 0, 0, {16820, 16320, 16320, 16383});
}

TEST(ParticleDraw, DensityByFadeAndCondensation) {
  // Colour (32767, 16384, 0): L = (8 x 16384 + 5 x 32767) >> 4 = 18431;
  // alpha 20000, age 50 of 100.
  ParticlesRecord p = {};
  p.red = 32767;
  p.green = 16384;
  p.alpha = 20000;
  p.age = 50;
  p.lifetime = p.extinction = 100;
  const struct {
    int fade;
    // A condensation of 1 leaves the density as it is. At 0 the density follows a quarter sine
    // over the particle's age. The product with age is truncated before the sine is applied: 9215
    // x 0.70710 gives 6515, whereas 9215.5 would give 6516.
    float condensation;
    int density;
  } cases[] = {
      {kFadeColourDensity, 1.0f, 9215},  // 18431 x 50 / 100
      {kFadeColour, 1.0f, 18431},
      {kFadeDensity, 1.0f, 10000},  // 50 x 20000 / 100
      // Condensation 0: sin(0.5 x 1.57078) = 0.70710 of it.
      {kFadeColour, 0.0f, 13032},
      {kFadeColourDensity, 0.0f, 6515},
  };
  for (const auto& c : cases) {
    int r, g, b, d;
    particle_colour_and_density(p, c.fade, c.condensation, &r, &g, &b, &d);
    EXPECT_EQ(d, c.density) << c.fade << " " << c.condensation;
    // The colour itself must come back unchanged in all the modes; fading acts through the density
    // alone.
    EXPECT_EQ(r, 32767);
    EXPECT_EQ(g, 16384);
  }
  // A newborn with condensation 0 draws nothing.
  p.age = 0;
  int r, g, b, d;
  particle_colour_and_density(p, kFadeColour, 0.0f, &r, &g, &b, &d);
  EXPECT_EQ(d, 0);
}

TEST(LayerComposite, PremultipliedOver) {
  // layer + background x (32767 - layer alpha) / 32767, integer division,
  // clamped at 32767.
  const struct {
    // Worked for the third case: the background share is 16383 / 32767. Blue is 10 + 1000 x 16383
    // / 32767 = 10 + 499 = 509, and red would reach 46383 and is clamped. Alpha is composited by
    // the same rule as the colours.
    RgbaPixel layer, background, want;
  } cases[] = {
      {{100, 200, 300, 32767}, {1000, 1000, 1000, 1000}, {100, 200, 300, 32767}},  // opaque layer replaces
      {{500, 0, 0, 0}, {1000, 2000, 3000, 4000}, {1500, 2000, 3000, 4000}},       // clear layer adds its colour
      {{30000, 0, 10, 16384}, {32767, 32767, 1000, 32767}, {32767, 16383, 509, 32767}},  // clamped, not wrapped
  };
  for (const auto& c : cases) {
    RgbaImage layer = filled_image(2, 2, c.layer), background = filled_image(2, 2, c.background), out = filled_image(2, 2, {});
    composite_layer_over(&out, &layer, &background, 2, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) expect_pixel(out, x, y, c.want);
  }
}

TEST(Simulation, BirthsStopAtTheRecordLimit) {
  // Shared by the calls below and not cleared in between. It must stay false while the request
  // fits and turn true at the first cut.
  bool warned = false;
  EXPECT_EQ(limit_births(10, 500, &warned, "Test"), 500);
  EXPECT_FALSE(warned);
  EXPECT_EQ(limit_births(kParticleRecordLimit - 20, 500, &warned, "Test"), 20);
  EXPECT_TRUE(warned);
  EXPECT_EQ(limit_births(kParticleRecordLimit, 500, &warned, "Test"), 0);
  // A population already above the limit must give 0 births, not the negative remainder of -5.
  EXPECT_EQ(limit_births(kParticleRecordLimit + 5, 500, &warned, "Test"), 0);
}

TEST(Simulation, FrameTableSeed) {
  const struct {
    // The seed is -10 x (seed + time + 1), so 127 at 2.5 gives -1305. Times of 1e12 lead far
    // outside the int range, where a plain conversion from double is undefined, so the result has
    // to stop at the nearest int limit.
    double seed, time;
    int want;
  } cases[] = {
      {127, 0, -1280}, {127, 2.5, -1305}, {0, -1, 0}, {5, -10, 40},  // below -(seed + 1): positive
      {999, 1e12, INT32_MIN}, {0, -1e12, INT32_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(frame_table_seed(c.seed, c.time), c.want) << c.seed << " " << c.time;
}

TEST(Simulation, BandTasksRunEachBandOnce) {
  // One thread runs the bands in turn. With 3 or 15 threads the 16 bands cannot be shared out
  // evenly, which is where a band could be skipped or run twice.
  for (int threads : {1, 3, 15}) {
    ThreadsGuard guard(threads);
    std::vector<int> runs(kFixedBands, 0);
    // Each task increments only its own element, so the vector needs no lock.
    run_band_tasks(kFixedBands, [&](int b) { ++runs[b]; });
    for (int b = 0; b < kFixedBands; ++b) EXPECT_EQ(runs[b], 1) << threads << " threads, band " << b;
  }
}

// ---------------------------------------------------------------- the effect

// Births of exactly 10 a step that live 5 steps.
void steady_stream(EffectHarness& h) {
  // Both variations are zero so that counts can be compared exactly. Flow Scale S stays at 100
  // because it divides the lifetime: at 500 the same setting would last a fifth as many steps.
  h.set_number("Particles pe", 10);
  h.set_number("Quantity Var", 0);
  h.set_number("Lifetime", 5);
  h.set_number("Lifetime Var", 0);
  h.set_number("Flow Scale S", 100);
}

TEST(Particles, SteadyStreamKeepsFortyAlive) {
  // At 720 wide (s = 1) ten are born a step and each dies at the motion of
  // its fifth step: after every step four steps' births live.
  EffectHarness h(zephrons_descriptor_Particles(), 720, 60);
  steady_stream(h);
  // From the fifth frame on, ten births are balanced by the ten particles that die in the same
  // step, so the count stays at 40.
  const long want[] = {10, 20, 30, 40, 40, 40, 40};
  for (int f = 0; f < 7; ++f) {
    ASSERT_EQ(h.render(f), 1);
    EXPECT_EQ(effect_of(h)->live_count(), want[f]) << "frame " << f;
  }
}

TEST(Particles, FewerBirthsThanBandsGoToTheLastBandEvenOnAShortFrame) {
  // 8 rows, fewer than the 16 bands: bands come from the task, not from rows.
  EffectHarness h(zephrons_descriptor_Particles(), 720, 8);
  steady_stream(h);
  ASSERT_EQ(h.render(0), 1);
  Particles* e = effect_of(h);
  // Stops one short of the end, since the last band is checked separately.
  for (int b = 0; b + 1 < kFixedBands; ++b) EXPECT_EQ(e->system->bands[b].lists.pool.live_count, 0) << b;
  EXPECT_EQ(e->system->bands[kFixedBands - 1].lists.pool.live_count, 10);
}

TEST(Particles, NoBirthsGivesInputABitForBit) {
  EffectHarness h(zephrons_descriptor_Particles(), 97, 61);
  // Noise rather than a flat colour, so that a shifted, blended or rounded pixel would show up in
  // the exact comparison.
  fill_noise(h.input(0), 3);
  h.set_number("Particles pe", 0);
  for (int f = 0; f < 3; ++f) {
    ASSERT_EQ(h.render(f), 1);
    EXPECT_TRUE(same_pixels(h.output(), h.input(0))) << "frame " << f;
  }
  EXPECT_EQ(effect_of(h)->live_count(), 0);
}

TEST(Particles, BirthLoopEndsWhenNoLifetimeReachesOne) {
  // Lifetime 1 at Flow Scale 500: trunc(0.2 + 0.5) = 0 for every pass.
  EffectHarness h(zephrons_descriptor_Particles(), 200, 100);
  // Both settings are needed: with a lifetime variation some births could still reach one step.
  h.set_number("Lifetime", 1);
  h.set_number("Lifetime Var", 0);
  h.set_number("Flow Scale S", 500);
  // The request is large and can never be met. A loop that waited for this many successful births
  // would not return, so the render finishing is part of the test.
  h.set_number("Particles pe", 10000);
  ASSERT_EQ(h.render(0), 1);
  EXPECT_EQ(effect_of(h)->live_count(), 0);
}

TEST(Particles, SameControlsAndFramesGiveTheSameImagesInFreshNodes) {
  for (int look : {2, 4}) {  // 0-based: Streak, Star
    SCOPED_TRACE(look);
    std::vector<std::vector<unsigned short>> first;
    for (int node = 0; node < 2; ++node) {
      EffectHarness h(zephrons_descriptor_Particles(), 160, 100);
      // The same noise seed in both nodes, so that a difference can only come from the effect.
      fill_noise(h.input(0), 11);
      h.set_option("Particle: %s", look);
      h.set_number("Lump Rad", 6);
      for (int f = 0; f < 6; ++f) {
        ASSERT_EQ(h.render(f), 1);
        // The first node only records its frames; the second is compared with them.
        if (node == 0)
          first.push_back(frame_samples(h.output()));
        else
          EXPECT_EQ(frame_samples(h.output()), first[f]) << "frame " << f;
      }
      if (node == 1) {
        // The same time again is one more step, not a repeat.
        ASSERT_EQ(h.render(5), 1);
        EXPECT_NE(frame_samples(h.output()), first[5]);
      }
    }
  }
}

TEST(Particles, OneAndFifteenThreadsGiveTheSameFrames) {
  const struct {
    const char* demo;
    int look;  // 0-based, or -1 for the demo's own
  } cases[] = {{"Candy Floss", -1}, {"Soft Smoke", 1}, {"Smoke+Wind", -1}, {"Candy Floss", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.demo) + " " + std::to_string(c.look));
    // The setup runs for a fresh effect at each thread count, so it has to be repeatable: a fixed
    // noise seed and the same controls in the same order.
    expect_same_frames_on_1_and_15_threads(zephrons_descriptor_Particles(), 240, 150, 12, [&](EffectHarness& h) {
      fill_noise(h.input(0), 2);
      COption* demos = static_cast<COption*>(h.control("Demos: %s"));
      // The search stops only at a match, so each demo in the table has to be spelled exactly as
      // the control lists it.
      int index = 0;
      while (demos->choices[index] != c.demo) ++index;
      h.set_option("Demos: %s", index);
      // Set after the demo, because a demo can choose its own look and would overwrite this one.
      if (c.look >= 0) h.set_option("Particle: %s", c.look);
    });
  }
}

TEST(Particles, PanelRequestsWaitForTheNextFrame) {
  EffectHarness h(zephrons_descriptor_Particles(), 720, 60);
  steady_stream(h);
  for (int f = 0; f < 4; ++f) ASSERT_EQ(h.render(f), 1);
  Particles* e = effect_of(h);
  ASSERT_EQ(e->live_count(), 40);
  // A preset and a kill change nothing until the next frame, which starts
  // from an empty population and makes its own births.
  h.set_option("Demos: %s", 7);  // "Tunnel": trunc((r - 1) 10 + 60.5), 50..60 a step; 1000 steps
  EXPECT_EQ(e->live_count(), 40);
  ASSERT_EQ(h.render(4), 1);
  EXPECT_GE(e->live_count(), 50);
  EXPECT_LE(e->live_count(), 60);
  for (int f = 5; f < 8; ++f) ASSERT_EQ(h.render(f), 1);
  // Frames 4 to 7 make four steps of 50 to 60 births, and with a lifetime of 1000 steps none has
  // died yet, which gives 200 to 240.
  const long before = e->live_count();
  EXPECT_GT(before, 200);
  h.press("Kill All Par");
  // The press alone must leave the population untouched; only the render after it empties the
  // bands.
  EXPECT_EQ(e->live_count(), before);
  ASSERT_EQ(h.render(8), 1);
  // At most one step's births, so everything from the earlier frames is gone.
  EXPECT_LE(e->live_count(), 60);
  // Restart with pre-roll: emptied, then 10 undrawn steps, then this one.
  h.set_number("PreRoll", 10);
  CWidget* restart = nullptr;
  for (int i = 0; i < h.node()->num_controls(); ++i)
    if (h.node()->control(i)->name() == "Restart+PreR") restart = h.node()->control(i);
  ASSERT_NE(restart, nullptr);
  static_cast<CAction*>(restart)->press();
  ASSERT_EQ(h.render(9), 1);
  // Ten pre-roll steps and the drawn one make 11 steps, so 550 to 660 particles.
  EXPECT_GE(e->live_count(), 11 * 50);
  EXPECT_LE(e->live_count(), 11 * 60);
}

TEST(Particles, SinkWithoutAHoleLeavesAParticleAtItsCentreFinite) {
  EffectHarness h(zephrons_descriptor_Particles(), 720, 60);
  steady_stream(h);
  h.set_bool("Sink", true);
  // With no hole, nothing removes a particle that reaches the centre, so the motion has to cope
  // with a distance of zero.
  h.set_number("Hole Radius", 0);
  h.set_number("Sink Radius", 0.5);
  ASSERT_EQ(h.render(0), 1);
  Particles* e = effect_of(h);
  // The ten births of the first frame are fewer than the bands, so they are all in the last one.
  ParticlesBand& band = e->system->bands[kFixedBands - 1];
  ASSERT_NE(band.lists.pool.live_list, nullptr);
  ParticlesRecord* p = band.lists.pool.live_list;
  // Puts the particle exactly on the sink, where a direction found by dividing by the distance
  // would be 0 / 0.
  p->x = e->system->params.sink_x;
  p->y = e->system->params.sink_y;
  // Moves this band directly instead of rendering, so no new births are added and the record stays
  // the one placed above.
  e->move_band(kFixedBands - 1);
  EXPECT_TRUE(std::isfinite(p->vx) && std::isfinite(p->vy) && std::isfinite(p->x) && std::isfinite(p->y));
}

TEST(Particles, WindSpreadWedgeFollowsItsEnd) {
  const int W = 400, H = 200;
  EffectHarness h(zephrons_descriptor_Particles(), W, H);
  h.set_bool("Wind", true);  // source (0.2, 0.4), target (0.8, 0.4), spread 10
  Particles* e = effect_of(h);
  // The overlay is drawn once before the handle's end is read, and the press is then aimed exactly
  // at that end.
  h.node()->draw_overlay(nullptr);
  OverlayEvent press = overlay_event(e->spread_handle.end_x[0], e->spread_handle.end_y[0], 0);
  h.node()->overlay_mouse(nullptr, 0, &press);
  // Onto the line from source to target: no spread (never NaN); at right
  // angles to it: 180 degrees.
  const struct {
    // The source is at (80, 80) and the target at (320, 80). The spread is twice the angle between
    // the wind's axis and the line from source to mouse: dragging to (130, 130) is 45 degrees off
    // the axis and gives 90.
    float x, y, spread;
  } drags[] = {{0.8f * W, 0.4f * H, 0}, {0.2f * W, 0.4f * H + 50, 180}, {0.2f * W + 50, 0.4f * H + 50, 90}};
  for (const auto& d : drags) {
    OverlayEvent drag = overlay_event(d.x, d.y, 1);
    h.node()->overlay_mouse(nullptr, 1, &drag);
    EXPECT_NEAR(e->wind_spread.value, d.spread, 1e-3) << d.x << "," << d.y;
  }
  // Released far from the last drag position. The spread must stay at 90, so letting go ends the
  // drag without reading the mouse again.
  OverlayEvent release = overlay_event(0, 0, 0);
  h.node()->overlay_mouse(nullptr, 2, &release);
  // Reads the value through the control, while the loop read the effect's own copy, so the two
  // have to agree after the release.
  EXPECT_NEAR(static_cast<CNumeric*>(h.control("Wind Spread"))->value(), 90, 1e-3);
  EXPECT_EQ(e->spread_handle.active_handle, 0);
}

TEST(Particles, ValuesOutsideTheirRangesStillRender) {
  const struct {
    // Values far beyond what the panel would offer: zero and negative scales, sizes that overflow
    // an int when converted, and NaN. The test asks only that each render succeeds, not what it
    // draws.
    const char* name;
    double value;
  } cases[] = {
      {"Flow Scale S", 0},       {"Flow Scale S", -50},     {"Flow Scale S", 1e9},   {"Lifetime", -3},
      {"Lifetime", 1e12},        {"Position_X", 1e30},      {"Position_Y", -1e30},   {"Velocity Sca", 1e30},
      {"Lump Rad", 1e6},         {"Sink Strengt", 1e30},    {"Grav Angle", NAN},     {"Streak Scale", 1e9},
      {"Position Var", -1},      {"Wind Speed", 1e20},    {"SwirlAmp", 1e30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
    EffectHarness h(zephrons_descriptor_Particles(), 64, 40);
    fill_noise(h.input(0), 4);
    // Sink and wind are switched on so that extreme values for their controls, and positions
    // thrown far away, really pass through the motion code.
    h.set_bool("Sink", true);
    h.set_bool("Wind", true);
    h.set_number("PreRoll", 5);
    h.set_number(c.name, c.value);
    // All six looks run on one population, since each has its own drawing path for the same
    // extreme positions and sizes.
    for (int look = 0; look < 6; ++look) {
      h.set_option("Particle: %s", look);
      ASSERT_EQ(h.render(look), 1);
    }
    // Restarts with the bad value in place, so it also goes through the five undrawn pre-roll
    // steps.
    h.press("Restart+PreR");
    ASSERT_EQ(h.render(6), 1);
  }
}

// ---------------------------------------------------------------- presets

TEST(ParticlesPresets, EachEntrySetsItsValues) {
  struct Check {
    // Must match one of the names in the value list built further down.
    const char* what;
    double want;
  };
  const struct {
    const char* list;
    int index;  // 0-based
    std::vector<Check> checks;
  } cases[] = {
      {"Tutorials: %s", 0, {{"rate", 50}, {"streak", 200}, {"gravity_on", 0}}},
      {"Tutorials: %s", 1, {{"gravity", 0.8}, {"gravity_angle", 270}, {"swirl_on", 0}}},
      {"Tutorials: %s", 2, {{"friction_on", 1}, {"friction", 0.1}}},
      {"Tutorials: %s", 3, {{"swirl_density", 12}, {"swirl_ramp", 25}}},
      {"Tutorials: %s", 4, {{"wind_x", -0.1}, {"wind_speed", 12}, {"multi", 0}}},
      {"Tutorials: %s", 5, {{"multi", 1}, {"wind_x", 0.5}, {"target_y", 0.4}}},
      {"Tutorials: %s", 6, {{"position_x", -0.1}, {"rebound", 60}, {"gravity_angle", 123}}},
      {"Tutorials: %s", 7, {{"sink_y", 0.3}, {"sink_swirl", 0.85}, {"swirl_amplitude", 3.8}}},
      {"Tutorials: %s", 8, {{"lifetime", 500}, {"sink_radius", 0.587}, {"strength_ratio", 0.01}}},
      {"Tutorials: %s", 9, {{"direction", 15}, {"friction", 0.014}, {"gravity_on", 0}}},
      {"Tutorials: %s", 10, {{"rate", 2000}, {"turbulence_mode", 1}, {"flow", 200}}},
      {"Tutorials: %s", 11, {{"turbulence_mode", 2}, {"direction_magnitude", 100}, {"flow", 50}}},
      {"Tutorials: %s", 12, {{"turbulence_mode", 3}, {"gravity", 0.5}, {"velocity", 200}}},
      {"Demos: %s", 0, {{"position_x", 0.814}, {"colour_var", 35}, {"sink_radius", 1.14}}},
      {"Demos: %s", 1, {{"velocity", 800}, {"velocity_scale", 140}, {"colour_r", 24448}}},
      {"Demos: %s", 2, {{"velocity", 2000}, {"gravity", 5}, {"mono", 8}}},
      {"Demos: %s", 3, {{"motion", 1}, {"velocity", 777}, {"swirl_ramp", 1000}}},  // keeps "Initial Velo"
      {"Demos: %s", 4, {{"look", 1}, {"rate", 500}, {"mono", 7}}},
      {"Demos: %s", 5, {{"lump", 9}, {"gravity_angle", 90}, {"swirl_ramp", 252}}},
      {"Demos: %s", 6, {{"wind_x", 0.936}, {"wind_spread", 58}, {"swirl_density", 11.63}}},
      {"Demos: %s", 7, {{"sink_strength", -10.56}, {"hole", 0}, {"lifetime", 1000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " " + std::to_string(c.index));
    // A fresh effect for each entry, so that a value left by an earlier preset cannot pass for one
    // set by this entry.
    EffectHarness h(zephrons_descriptor_Particles(), 64, 32);
    // Markers for controls that a preset should leave alone: the fourth demo must keep the
    // velocity 777 and the seventh tutorial the angle 123.
    h.set_number("Initial Velo", 777);
    h.set_number("Grav Angle", 123);
    h.set_option(c.list, c.index);
    Particles* e = effect_of(h);
    // Built after the preset is chosen, because the values are copied here and would not follow
    // later changes.
    const std::vector<std::pair<std::string, double>> values = {
        {"rate", e->rate.value},
        {"streak", e->streak_scale.value},
        {"gravity_on", e->gravity_on.value},
        {"gravity", e->gravity.value},
        {"gravity_angle", e->gravity_angle.value},
        {"swirl_on", e->swirl_on.value},
        {"friction_on", e->friction_on.value},
        {"friction", e->friction.value},
        {"swirl_density", e->swirl_density.value},
        {"swirl_amplitude", e->swirl_amplitude.value},
        {"swirl_ramp", e->swirl_ramp.value},
        {"wind_x", e->wind.x},
        {"target_y", e->wind_target.y},
        {"wind_speed", e->wind_speed.value},
        {"wind_spread", e->wind_spread.value},
        {"multi", e->multi_direction.value},
        {"position_x", e->position.x},
        {"rebound", e->rebound.value},
        {"sink_y", e->sink.y},
        {"sink_radius", e->sink_radius.value},
        {"sink_swirl", e->sink_swirl.value},
        {"sink_strength", e->sink_strength.value},
        {"strength_ratio", e->strength_ratio.value},
        {"hole", e->hole_radius.value},
        {"lifetime", e->lifetime.value},
        {"direction", e->velocity_dir.value},
        {"turbulence_mode", e->turbulence_mode.value},
        {"direction_magnitude", e->direction_magnitude.value},
        {"flow", e->flow_magnitude.value},
        {"velocity", e->initial_velocity.value},
        {"velocity_scale", e->velocity_scale.value},
        {"colour_var", e->colour_var.value},
        {"colour_r", e->initial_colour.r},
        {"mono", e->mono_var.value},
        {"motion", e->motion.value},
        {"look", e->look.value},
        {"lump", e->lump_radius.value},
    };
    for (const Check& k : c.checks) {
      expect_named_value(values, k.what, k.want);
    }
    // Every preset asks the next frame to start afresh.
    EXPECT_TRUE(e->kill_requested.pending());
  }
}

}  // namespace
