// Cumulo: restart and pre-roll, the birth matte, wireframe, threads, the
// constraint and the puff cap, the sprite planes and the presets; both
// Cumulo and Aurora2 with numbers out of range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "host_pixels.h"
#include "sky/Cumulo/Cumulo.h"

const PluginDescriptor& zephrons_descriptor_Cumulo();
const PluginDescriptor& zephrons_descriptor_Aurora2();

namespace {

Cumulo* effect_of(EffectHarness& h) { return static_cast<Cumulo*>(h.node()->effect); }

// The k-th control (0-based) with this panel name: the four sections repeat
// "Restart", "Restart+PreR", "PreRoll" and "Mode: %s", and "PreRoll" also
// names the count.
CWidget* nth_control(EffectHarness& h, const std::string& name, int k) {
  for (int i = 0; i < h.node()->num_controls(); ++i)
    if (h.node()->control(i)->name() == name && k-- == 0) return h.node()->control(i);
  ADD_FAILURE() << "no control " << name;
  return nullptr;
}

void set_nth(EffectHarness& h, const std::string& name, int k, double v) {
  CWidget* w = nth_control(h, name, k);
  ControlValue cv;
  cv.v[0] = v;
  w->set_static(cv);
  h.node()->notify_control_changed(w, 1, h.node()->current_time());
}

void press_nth(EffectHarness& h, const std::string& name, int k) {
  h.node()->notify_control_changed(nth_control(h, name, k), 1, h.node()->current_time());
}

std::unique_ptr<HostImage> copy_of(HostImage& img) {
  std::unique_ptr<HostImage> c(new HostImage(img.img->width, img.img->height));
  std::memcpy(c->img->data, img.img->data, (size_t)img.img->width * img.img->height * 8);
  return c;
}

// A busy setup whose puffs never share a depth: a birth disc of some size
// and a z drift.
void busy_setup(EffectHarness& h) {
  fill_noise(h.input(0), 21);
  set_nth(h, "Mode: %s", 0, 0);  // Render
  h.set_number("Quantity", 6);
  h.set_number("Continuity", 100);
  h.set_number("Lifetime", 9);
  h.set_number("Birth_X", 0.5);
  h.set_number("Birth_Y", 0.5);
  h.set_number("Birth Radius", 0.6);
  h.set_number("Z Speed", 7);
  h.set_bool("Use Swirling", true);
  h.set_bool("Use Gravity", true);
  h.set_bool("Perspective", true);
  h.set_number("Camera Dista", 60);
  h.set_bool("Use Light", true);
  h.set_bool("Use Textured", true);
  h.set_bool("Use Fading", true);
}

TEST(CumuloRestart, PreRollGivesTheSameFrameAsRenderingTheFramesBefore) {
  const int N = 14;
  EffectHarness seq(zephrons_descriptor_Cumulo(), 64, 40);
  busy_setup(seq);
  press_nth(seq, "Restart", 2);  // any section's button
  for (int f = 0; f < N; ++f) ASSERT_EQ(seq.render(f), 1);

  EffectHarness pre(zephrons_descriptor_Cumulo(), 64, 40);
  busy_setup(pre);
  for (int f = 0; f < 5; ++f) ASSERT_EQ(pre.render(f), 1);  // history that the restart clears
  set_nth(pre, "PreRoll", 1, N - 1);                         // the count
  press_nth(pre, "Restart+PreR", 3);
  ASSERT_EQ(pre.render(N - 1), 1);

  EXPECT_GT(effect_of(pre)->system->pool.live_count, 20);
  EXPECT_EQ(effect_of(pre)->system->pool.live_count, effect_of(seq)->system->pool.live_count);
  EXPECT_TRUE(same_pixels(seq.output(), pre.output()));
  EXPECT_FALSE(same_pixels(seq.output(), seq.input(0)));  // puffs were drawn

  // The request was carried out once: the next frame steps once more.
  ASSERT_EQ(seq.render(N), 1);
  ASSERT_EQ(pre.render(N), 1);
  EXPECT_TRUE(same_pixels(seq.output(), pre.output()));
}

TEST(CumuloBirthMatte, ABlackMatteBearsNothingAndSaysSoEveryStep) {
  std::vector<std::string> warnings;
  host_set_warning_sink([](const char* t, void* u) { static_cast<std::vector<std::string>*>(u)->push_back(t); },
                        &warnings);
  EffectHarness h(zephrons_descriptor_Cumulo(), 48, 32);
  fill_noise(h.input(0), 4);
  h.input(1).fill(0, 0, 0);
  set_nth(h, "Mode: %s", 0, 0);
  h.set_number("Continuity", 100);
  h.set_bool("Use Birth Ma", true);
  for (int f = 0; f < 3; ++f) {
    ASSERT_EQ(h.render(f), 1);
    EXPECT_EQ(effect_of(h)->system->pool.live_count, 0);
  }
  host_set_warning_sink(nullptr, nullptr);
  const std::vector<std::string> want = {
      "Tried many times to create a particle", "Probability of success too low to continue - check matte",
      "Tried many times to create a particle", "Probability of success too low to continue - check matte",
      "Tried many times to create a particle", "Probability of success too low to continue - check matte"};
  EXPECT_EQ(warnings, want);
  EXPECT_TRUE(same_pixels(h.output(), h.input(0)));
}

TEST(CumuloWireframe, WireframeOutputIsInputA) {
  EffectHarness h(zephrons_descriptor_Cumulo(), 48, 32);
  busy_setup(h);
  set_nth(h, "Mode: %s", 2, 1);  // Wireframe, from the third section
  for (int f = 0; f < 4; ++f) ASSERT_EQ(h.render(f), 1);
  EXPECT_GT(effect_of(h)->system->pool.live_count, 0);
  EXPECT_TRUE(same_pixels(h.output(), h.input(0)));
  // All four Mode copies follow the one changed.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(static_cast<COption*>(nth_control(h, "Mode: %s", k))->index(), 1) << k;
}

TEST(CumuloPanel, LightSwitchRulesTheLookControlsButNotFluffiness) {
  EffectHarness h(zephrons_descriptor_Cumulo(), 16, 8);
  Cumulo* c = effect_of(h);
  ASSERT_EQ(h.render(0), 1);
  EXPECT_TRUE(c->density.disabled);
  EXPECT_TRUE(c->brightness.disabled);
  EXPECT_TRUE(c->contrast.disabled);
  EXPECT_TRUE(c->light_source.disabled);
  EXPECT_FALSE(c->fluffiness.disabled);
  h.set_bool("Use Light", true);
  EXPECT_FALSE(c->density.disabled);
  EXPECT_FALSE(c->light_source.disabled);
  h.set_bool("Use Wind", false);
  EXPECT_TRUE(c->wind_speed.disabled);
  EXPECT_TRUE(c->wind_target.disabled);
}

TEST(CumuloThreads, OneAndFifteenThreadsGiveTheSameSequence) {
  std::vector<std::unique_ptr<HostImage>> frames[2];
  const int threads[2] = {1, 15};
  for (int k = 0; k < 2; ++k) {
    ThreadsGuard guard(threads[k]);
    EffectHarness h(zephrons_descriptor_Cumulo(), 120, 70);
    busy_setup(h);
    h.set_number("Cloud Size", 30);
    for (int f = 0; f < 6; ++f) {
      ASSERT_EQ(h.render(f), 1);
      frames[k].push_back(copy_of(h.output()));
    }
  }
  for (int f = 0; f < 6; ++f) EXPECT_TRUE(same_pixels(*frames[0][f], *frames[1][f])) << "frame " << f;
}

// Birth Radius 0 and Constraint A 0 make the cone of no width: the
// constraint must leave the puffs alone rather than poison them with NaN.
TEST(CumuloConstraint, AConeOfNoWidthMovesNothingAndStaysFinite) {
  EffectHarness h(zephrons_descriptor_Cumulo(), 48, 32);
  fill_noise(h.input(0), 9);
  set_nth(h, "Mode: %s", 0, 0);
  h.set_number("Continuity", 100);
  h.set_number("Birth Radius", 0);
  h.set_bool("Use Constrai", true);
  h.set_number("Constraint A", 0);
  h.set_bool("Use Wind", false);      // the axis stays, the puffs do not run along it
  h.set_bool("Use Swirling", true);   // they wander off it
  h.set_number("Swirl Magnit", 50);
  h.set_number("Swirl to Max", 1);
  for (int f = 0; f < 8; ++f) ASSERT_EQ(h.render(f), 1);
  const PuffSystem* s = effect_of(h)->system;
  ASSERT_GT(s->pool.live_count, 0);
  int off_axis = 0;
  for (const Puff* p = s->pool.live_list; p; p = p->next) {
    ASSERT_TRUE(std::isfinite(p->nx) && std::isfinite(p->ny) && std::isfinite(p->vx) && std::isfinite(p->vy));
    off_axis += p->ny != s->birth_y;
  }
  EXPECT_GT(off_axis, 0);
}

TEST(CumuloCap, ThePuffCountStopsAtTheCapWithOneWarning) {
  std::vector<std::string> warnings;
  host_set_warning_sink([](const char* t, void* u) { static_cast<std::vector<std::string>*>(u)->push_back(t); },
                        &warnings);
  EffectHarness h(zephrons_descriptor_Cumulo(), 16, 16);  // Wireframe: nothing drawn
  h.set_number("Quantity", 5000);
  h.set_number("Continuity", 100);
  h.set_number("Lifetime", 5000);
  const int frames = kMaxPuffs / 4500 + 3;  // at least 4500 births a frame
  for (int f = 0; f < frames; ++f) ASSERT_EQ(h.render(f), 1);
  host_set_warning_sink(nullptr, nullptr);
  EXPECT_EQ(effect_of(h)->system->pool.live_count, kMaxPuffs);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("200000 puffs"), std::string::npos);
}

struct CellCase {
  int dx, dy;
  int density;  // floor(sin(t pi / 2)^1.2 x 257), t = max(0, (2 - d) / 2)
  float light;  // (N . L + 1) / 2, N the sphere normal with dz = trunc(sqrt(9 - dx^2 - dy^2))
};

// Default look: fluffiness 1.2, contrast 1 (k = 1), brightness offset 0,
// light direction (0.5 - 0.5, 0 - 0.4, 0.3) / 0.5 = (0, -0.8, 0.6). Radius
// 2: n = 2, a 5 x 5 sprite lit as a sphere of radius 3.
TEST(CumuloSprites, DensityAndLightPlanesOfARadiusTwoPuff) {
  EffectHarness h(zephrons_descriptor_Cumulo(), 32, 32);
  ASSERT_EQ(h.render(0), 1);  // the parameters of the defaults
  PuffSprite* sp = effect_of(h)->build_puff_sprite(2.0f, 1, 1);
  ASSERT_NE(sp, nullptr);
  ASSERT_EQ(sp->width, 5);
  ASSERT_EQ(sp->height, 5);
  const CellCase cases[] = {
      {0, 0, 257, 0.8f},         // N = (0, 0, 1)
      {1, 0, 169, 0.76833f},     // t 0.5: 0.70711^1.2 = 0.65975; N = (1, 0, 2) / 2.23607
      {0, 1, 169, 0.58944f},     // N = (0, 1, 2) / 2.23607, dot 0.17889
      {0, -1, 169, 0.94721f},    // dot 0.89443
      {1, 1, 97, 0.58165f},      // t 0.29289: 0.44404^1.2 = 0.37747; N = (1, 1, 2) / 2.44949
      {-1, -1, 97, 0.90825f},    // dot 0.81650
      {0, 2, 0, 0.42929f},       // on the rim: density 0; N = (0, 2, 2) / 2.82843
      {2, 2, 0, 0.33333f},       // dz = 1, N = (2, 2, 1) / 3, dot -1/3
  };
  for (const CellCase& k : cases) {
    const int i = (k.dy + 2) * 5 + k.dx + 2;
    EXPECT_EQ(sp->density[i], k.density) << k.dx << ", " << k.dy;
    EXPECT_NEAR(sp->light[i], k.light, 2e-5) << k.dx << ", " << k.dy;
  }
  free_puff_sprite(sp);
}

struct DemoCase {
  const char* name;
  int preroll;
  double quantity, continuity;
  bool perspective, birth_matte, fading;
};

// A preset writes its values and asks for a restart, so the next frame
// holds only the puffs born in it; it leaves Mode alone.
TEST(CumuloPresets, EachPresetSetsItsValuesAndRestarts) {
  const DemoCase cases[] = {
      {"Drift", 400, 5, 4, false, false, false},      {"Contraints", 40, 6, 25, false, false, true},
      {"Simple 3D", 40, 12, 25, true, false, true},   {"Bombard", 120, 2.25, 25, true, false, true},
      {"Sunset", 40, 5, 25, true, false, true},       {"Sky Writing", 1, 8, 100, false, false, true},
      {"Billow", 10, 5, 50, false, true, false},
  };
  for (int k = 0; k < 7; ++k) {
    const DemoCase& d = cases[k];
    EffectHarness h(zephrons_descriptor_Cumulo(), 64, 40);
    fill_noise(h.input(0), 13);
    set_nth(h, "Mode: %s", 0, 0);
    h.set_number("Continuity", 100);
    for (int f = 0; f < 6; ++f) ASSERT_EQ(h.render(f), 1);
    ASSERT_GT(effect_of(h)->system->pool.live_count, 60) << d.name;
    h.set_option("Demos: %s", k);
    ASSERT_EQ(h.render(6), 1);
    Cumulo* c = effect_of(h);
    EXPECT_LE(c->system->pool.live_count, (int)(d.quantity + d.continuity * 0.1 + 0.5)) << d.name;
    EXPECT_EQ(c->preroll_count.value, d.preroll) << d.name;
    EXPECT_DOUBLE_EQ(c->quantity.value, d.quantity) << d.name;
    EXPECT_DOUBLE_EQ(c->continuity.value, d.continuity) << d.name;
    EXPECT_EQ(c->perspective.value, d.perspective) << d.name;
    EXPECT_EQ(c->use_birth_matte.value, d.birth_matte) << d.name;
    EXPECT_EQ(c->use_fading.value, d.fading) << d.name;
    EXPECT_TRUE(c->use_light.value) << d.name;
    EXPECT_EQ(c->seed.value, 1650) << d.name;  // above the control's maximum, as written
    EXPECT_EQ(c->mode1.value, CUMULO_RENDER) << d.name;
  }
}

struct RobustCase {
  const PluginDescriptor& (*descriptor)();
  void (*setup)(EffectHarness& h);
  bool restart;  // after each control, so that a flood of puffs does not last
};

// Every number far outside its range, one at a time, still renders, also
// on a frame one pixel wide. Aurora2 is here too: the sweep is the same.
TEST(SkyPuffsAndCurtains, OutOfRangeNumbersRender) {
  const RobustCase cases[] = {
      {zephrons_descriptor_Cumulo, busy_setup, true},
      {zephrons_descriptor_Aurora2,
       [](EffectHarness& h) {
         fill_noise(h.input(0), 8);
         h.set_option("Drawing Mode: %s", 1);
         h.set_bool("Use Light", true);
         h.set_bool("Use Matte", true);
       },
       false},
  };
  for (const RobustCase& c : cases)
    for (const int* wh : {(const int[2]){24, 8}, (const int[2]){1, 5}}) {
      EffectHarness h(c.descriptor(), wh[0], wh[1]);
      c.setup(h);
      for (int i = 0; i < h.node()->num_controls(); ++i) {
        CWidget* w = h.node()->control(i);
        if (w->kind() != CK_NUMERIC) continue;
        const ControlValue keep = w->current();
        for (double v : {1e9, -1e9}) {
          ControlValue cv;
          cv.v[0] = v;
          w->set_static(cv);  // by widget: some labels are shared
          h.node()->notify_control_changed(w, 1, 0);
          ASSERT_EQ(h.render(3), 1) << w->name() << " = " << v << " at " << wh[0] << "x" << wh[1];
        }
        w->set_static(keep);
        h.node()->notify_control_changed(w, 1, 0);
        if (c.restart) press_nth(h, "Restart", 0);
      }
    }
}

}  // namespace
