// Flock: births fill the flock to its size, a restart replays the first
// flock, the steering's priorities and the matte stop worked out by hand,
// the panel's availability, the presets, the wireframe mode, boids
// textured from an input B of another size and repeatability across thread
// counts.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "flock/Flock/Flock.h"
#include "image_io.h"
#include "test_picture.h"
#include "host_pixels.h"
#include "simulation_frames.h"

const PluginDescriptor& zephrons_descriptor_Flock();

namespace {

Flock* effect_of(EffectHarness& h) { return static_cast<Flock*>(h.node()->effect); }

std::vector<Boid> boids(EffectHarness& h) {
  std::vector<Boid> v;
  for (const Boid* b = effect_of(h)->system->pool.live_list; b; b = b->next) v.push_back(*b);
  return v;
}

void render_mode(EffectHarness& h) { h.set_option("Render Mode: %s", 0); }

TEST(Flock, BirthsFillTheFlockAndNeverRemoveBoids) {
  for (int n : {1, 20, 1500}) {  // 1500 needs a second block of records
    SCOPED_TRACE(n);
    EffectHarness h(zephrons_descriptor_Flock(), 64, 48);
    fill_noise(h.input(0), 1);
    h.set_number("Flock Size", n);
    ASSERT_EQ(h.render(0), 1);
    EXPECT_EQ(effect_of(h)->live_count(), n);
    EXPECT_EQ((long)boids(h).size(), n);
    h.set_number("Flock Size", 1);
    ASSERT_EQ(h.render(1), 1);
    EXPECT_EQ(effect_of(h)->live_count(), n);
    h.set_number("Flock Size", n + 7);
    ASSERT_EQ(h.render(2), 1);
    EXPECT_EQ(effect_of(h)->live_count(), n + 7);
    EXPECT_EQ((long)boids(h).size(), n + 7);
  }
}

TEST(Flock, RestartReplaysTheFirstFlock) {
  EffectHarness h(zephrons_descriptor_Flock(), 120, 80);
  fill_noise(h.input(0), 2);
  h.press("Simple Food ");
  h.set_bool("Avoid Others", true);
  std::vector<std::vector<unsigned short>> first;
  std::vector<std::vector<Boid>> first_boids;
  for (int f = 0; f < 6; ++f) {
    ASSERT_EQ(h.render(f), 1);
    first.push_back(frame_samples(h.output()));
    first_boids.push_back(boids(h));
  }
  EXPECT_NE(first[0], first[5]);
  h.press("Restart");
  for (int f = 0; f < 6; ++f) {
    ASSERT_EQ(h.render(f + 10), 1);  // the frame time plays no part
    EXPECT_EQ(frame_samples(h.output()), first[f]) << "frame " << f;
    const std::vector<Boid> now = boids(h);
    ASSERT_EQ(now.size(), first_boids[f].size());
    for (size_t i = 0; i < now.size(); ++i) {
      EXPECT_EQ(now[i].x, first_boids[f][i].x);
      EXPECT_EQ(now[i].y, first_boids[f][i].y);
      EXPECT_EQ(now[i].red, first_boids[f][i].red);
    }
  }
}

// One boid at (0.5, 0.5) at rest with all its factors 1, after the first
// frame; the next step steers and moves it.
Boid* lone_boid(EffectHarness& h) {
  h.set_number("Flock Size", 1);
  h.set_number("Random Sizes", 0);
  EXPECT_EQ(h.render(0), 1);
  Boid* b = effect_of(h)->system->pool.live_list;
  b->x = b->y = 0.5f;
  b->vx = b->vy = 0;
  b->speed_factor = b->accel_factor = b->space_factor = 1;
  return b;
}

TEST(Flock, SteeringStopsAtTheFirstRuleThatFillsTheBudget) {
  // Acceleration 3.5 gives a budget of 0.0035 a step. Food at (0.2, 0.15):
  // d = (-0.3, -0.35), r = 0.46098, space 0.075, t = 5.1464, weight 26.49:
  // capped to 0.0035 along d / r. A predator at (0.55, 0.5) within its
  // radius 0.18 pushes ((0.18 - 0.05) / 0.18)^2 = 0.5216 along -x: capped
  // to 0.0035 there, so the food is never looked at.
  const struct {
    bool predator;
    float vx, vy;
  } cases[] = {
      {false, -0.0035f * 0.3f / 0.460977f, -0.0035f * 0.35f / 0.460977f},
      {true, -0.0035f, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.predator);
    EffectHarness h(zephrons_descriptor_Flock(), 100, 100);
    fill_noise(h.input(0), 3);
    h.set_bool("Avoid Predat", c.predator);
    h.set_number("Predator_X", 0.55);
    h.set_number("Predator_Y", 0.5);
    Boid* b = lone_boid(h);
    ASSERT_EQ(h.render(1), 1);
    // The cap scales by 1 - (|A| - cap) / |A| in single precision, which
    // keeps about four digits of a pull this much over the budget.
    EXPECT_NEAR(b->vx, c.vx, 1e-6);
    EXPECT_NEAR(b->vy, c.vy, 1e-6);
    EXPECT_NEAR(b->x - 0.5f, b->vx, 1e-7);
    EXPECT_NEAR(b->y - 0.5f, b->vy, 1e-7);
    EXPECT_EQ(b->prev_x, 0.5f);
    // The heading is the unit velocity.
    EXPECT_NEAR(std::hypot(b->heading_x, b->heading_y), 1.0, 1e-6);
  }
}

TEST(Flock, AMoveOntoTheAvoidanceMatteStopsTheBoid) {
  // Columns 0..50 are black: a boid at x 0.52 moving at -0.02 is pushed
  // back by at most 0.0035 and would end at 0.5035, pixel 50.
  EffectHarness h(zephrons_descriptor_Flock(), 100, 20);
  h.input(0).fill(65535, 65535, 65535, 65535);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x <= 50; ++x) {
      unsigned short* p = h.input(0).px(x, y);
      p[0] = p[1] = p[2] = 0;
    }
  h.set_bool("Hunt Food", false);
  h.set_bool("Use Avoid Ma", true);
  Boid* b = lone_boid(h);
  b->x = 0.52f;
  b->vx = -0.02f;
  ASSERT_EQ(h.render(1), 1);
  EXPECT_EQ(b->x, 0.52f);
  EXPECT_EQ(b->y, 0.5f);
  EXPECT_EQ(b->vx, 0.0f);
  EXPECT_EQ(b->vy, 0.0f);
  // At rest it sees no obstacle and stays.
  ASSERT_EQ(h.render(2), 1);
  EXPECT_EQ(b->x, 0.52f);
}

std::set<std::string> unavailable(EffectHarness& h) {
  std::set<std::string> names;
  for (int i = 0; i < h.node()->num_controls(); ++i)
    if (!h.node()->control(i)->is_enabled()) names.insert(h.node()->control(i)->name());
  return names;
}

TEST(Flock, AvailabilityOfTheControls) {
  EffectHarness h(zephrons_descriptor_Flock(), 40, 30);
  EXPECT_EQ(unavailable(h), (std::set<std::string>{"Texturing Cy", "Random Start", "Frames in Cy"}));
  ASSERT_EQ(h.render(0), 1);
  const std::set<std::string> after_first = {"Invert Birth", "Shape Height", "Star Sharpne", "Texturing Cy",
                                             "Random Start", "Frames in Cy", "Predator_X",   "Predator_Y",
                                             "Fear of Pred", "Avoid Forwar", "Avoid Sides",  "Personal Spa",
                                             "Flock Groupi"};
  EXPECT_EQ(unavailable(h), after_first);
  // Cols with Matte offers "Texturing Cy"; switching it on offers its two.
  h.set_option("Shape: %s", 6);
  EXPECT_TRUE(h.control("Texturing Cy")->is_enabled());
  EXPECT_FALSE(h.control("Random Start")->is_enabled());
  h.set_bool("Texturing Cy", true);
  EXPECT_TRUE(h.control("Random Start")->is_enabled());
  EXPECT_TRUE(h.control("Frames in Cy")->is_enabled());
  h.set_option("Shape: %s", 4);
  ASSERT_EQ(h.render(1), 1);
  for (const char* n : {"Texturing Cy", "Random Start", "Frames in Cy"}) EXPECT_FALSE(h.control(n)->is_enabled());
  EXPECT_TRUE(h.control("Star Sharpne")->is_enabled());
  EXPECT_TRUE(h.control("Shape Height")->is_enabled());
}

TEST(Flock, WireframeLeavesInputA) {
  EffectHarness h(zephrons_descriptor_Flock(), 90, 60);
  fill_noise(h.input(0), 4);
  h.set_number("Flock Size", 50);
  const std::vector<unsigned short> a = frame_samples(h.input(0));
  for (int f = 0; f < 5; ++f) {
    ASSERT_EQ(h.render(f), 1);
    EXPECT_EQ(frame_samples(h.output()), a);
  }
  EXPECT_EQ(effect_of(h)->live_count(), 50);
  render_mode(h);
  ASSERT_EQ(h.render(5), 1);
  EXPECT_NE(frame_samples(h.output()), a);
}

TEST(Flock, Presets) {
  EffectHarness h(zephrons_descriptor_Flock(), 80, 60);
  fill_noise(h.input(0), 5);
  h.set_bool("Add Personal", true);  // a box keeps its state through the preset
  ASSERT_EQ(h.render(0), 1);
  h.press("Simple Food ");
  h.press("Simple Food ");
  Flock* e = effect_of(h);
  // The values as written, Seed above its range included.
  const struct {
    const char* name;
    double value;
  } numbers[] = {{"Seed", 1650},          {"Flock Size", 40},  {"Birth Radius", 0.25},
                 {"Shape Width", 50},     {"Random Sizes", 100}, {"Random Colou", 50}, {"Acceleration", 10},
                 {"Personal Spa", 20},    {"Flock Groupi", 20},  {"Avoid Forwar", 5},  {"Avoid Sides", 10}};
  for (const auto& n : numbers)
    EXPECT_DOUBLE_EQ(static_cast<CNumeric*>(h.control(n.name))->value(), n.value) << n.name;
  EXPECT_EQ(e->seed.value, 1650);
  EXPECT_EQ(e->preroll.value, 40);
  EXPECT_EQ(e->shape.value, kShapeFiveStar + 1);
  EXPECT_EQ(e->render_mode.value, kRenderModeRender);
  EXPECT_EQ(e->shape_colour.r, 32640);
  EXPECT_FALSE(e->avoid_others.value);
  EXPECT_TRUE(e->add_personal.value);
  EXPECT_TRUE(e->restart_requested.pending());
  ASSERT_EQ(h.render(1), 1);
  EXPECT_FALSE(e->restart_requested.pending());
  EXPECT_EQ(e->live_count(), 40);
  EXPECT_TRUE(h.control("Star Sharpne")->is_enabled());

  const struct {
    const char* box;
    CheckboxControlQ7 FlockInfo::*sw;
  } adds[] = {{"Add Predator", &FlockInfo::avoid_predator},
              {"Add Living R", &FlockInfo::living_rotation},
              {"Add Personal", &FlockInfo::avoid_others},
              {"Add Flock Ce", &FlockInfo::flock_gather},
              {"Add Match Ve", &FlockInfo::match_velocity}};
  for (const auto& a : adds) {
    SCOPED_TRACE(a.box);
    for (bool on : {true, false}) {
      h.set_bool(a.box, on);
      EXPECT_EQ((e->*a.sw).value, on);
      EXPECT_TRUE(e->restart_requested.pending());
      ASSERT_EQ(h.render(2), 1);
    }
  }
}

TEST(Flock, TexturedBoidsHaveAnInputBOfAnotherSizeRescaledOnce) {
  // B is a 48 x 27 still; the frame is 96 x 54. Every textured boid fetches
  // B at the frame's size; the host rescales the still once and keeps it.
  char dir[] = "/tmp/flock_test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/b.png";
  std::string err;
  {
    HostImage b(48, 27);
    make_test_picture(b.img);
    ASSERT_TRUE(image_write(path, b.img, &err)) << err;
  }
  std::unique_ptr<ImageClip> clip = ImageClip::open(path, &err);
  unlink(path.c_str());
  rmdir(dir);
  ASSERT_TRUE(clip) << err;
  EffectHarness h(zephrons_descriptor_Flock(), 96, 54);
  fill_noise(h.input(0), 3);
  h.node()->host_set_input(1, clip.get());
  h.set_number("Flock Size", 20);
  h.set_option("Shape: %s", 6);  // Cols with Matte
  h.set_bool("Texturing Cy", true);
  render_mode(h);
  for (int f = 0; f < 3; ++f) ASSERT_EQ(h.render(f), 1);
  EXPECT_FALSE(same_pixels(h.output(), h.input(0)));  // the boids were drawn
  EXPECT_EQ(clip->rescales(), 1);
}

TEST(Flock, OneAndFifteenThreadsGiveTheSameFrames) {
  const struct {
    int shape;  // 0-based
    bool texturing;
  } cases[] = {{0, false}, {5, false}, {1, false}, {6, true}, {7, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    expect_same_frames_on_1_and_15_threads(zephrons_descriptor_Flock(), 96, 64, 8, [&](EffectHarness& h) {
      fill_noise(h.input(0), 6);
      fill_noise(h.input(1), 7);
      h.press("Simple Food ");
      h.set_number("Flock Size", 90);
      h.set_bool("Avoid Others", true);
      h.set_bool("Match Veloci", true);
      h.set_option("Shape: %s", c.shape);
      h.set_bool("Texturing Cy", c.texturing);
    });
  }
}

}  // namespace
