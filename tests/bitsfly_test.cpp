// BitsFly: restart frames show input A whole, the tile grid and its growth,
// the motion of the speeds, the demos, the enable rules, the mattes and the
// light, the wind-spread wedge, repeatable frames on any thread count, and
// the guards of the rasteriser (boxes beyond the int range, mappings with
// no answer, frame buffers that cannot be had).
#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "address_space_cap.h"
#include "effect_harness.h"
#include "host_pixels.h"
#include "overlay_events.h"
#include "simulation_frames.h"
#include "transitions/BitsFly/BitsFly.h"

const PluginDescriptor& zephrons_descriptor_BitsFly();

namespace {

// The cast is unchecked, so the harness must have been built from the BitsFly descriptor.
BitsFly* effect_of(EffectHarness& h) { return static_cast<BitsFly*>(h.node()->effect); }

// Host control #n (1-based, as fxhost numbers them): the rotation speeds and
// their variations share labels.
CWidget* numbered(EffectHarness& h, int n) { return h.node()->control(n - 1); }

// Stores the value before sending the change notification, so whatever answers the notification
// already finds the new value.
void set_numbered(EffectHarness& h, int n, double v) {
  CWidget* w = numbered(h, n);
  ControlValue cv;
  cv.v[0] = v;
  w->set_static(cv);
  h.node()->notify_control_changed(w, 1, h.node()->current_time());
}

// Control n must be a CAction, since the cast is unchecked.
void press(EffectHarness& h, int n) { static_cast<CAction*>(numbered(h, n))->press(); }

// Tiles that only slide: no turning, no depth speed.
void flat_tiles(EffectHarness& h) {
  // These are the rotation speeds, set by number because a label would not tell them apart.
  for (int n = 22; n <= 24; ++n) set_numbered(h, n, 0);
  h.set_number("Z Speed", 0);
}

// Walks the size of `a`, so `b` must be at least as large. Alpha has its own check because the
// background frame takes its colour from input B and its alpha from input A.
bool same_rgb(HostImage& a, HostImage& b) {
  for (int y = 0; y < a.img->height; ++y)
    for (int x = 0; x < a.img->width; ++x)
      for (int c = 0; c < 3; ++c)
        if (a.px(x, y)[c] != b.px(x, y)[c]) return false;
  return true;
}

bool same_alpha(HostImage& a, HostImage& b) {
  for (int y = 0; y < a.img->height; ++y)
    for (int x = 0; x < a.img->width; ++x)
      if (a.px(x, y)[3] != b.px(x, y)[3]) return false;
  return true;
}

TEST(BitsFly, RestartFramesShowInputAWhole) {
  EffectHarness h(zephrons_descriptor_BitsFly(), 64, 48);
  fill_noise(h.input(0), 1);
  // Another seed than input A's, so a frame that showed B could not pass for A.
  fill_noise(h.input(1), 2);
  const std::vector<unsigned short> a = frame_samples(h.input(0));
  ASSERT_EQ(h.render(0), 1);
  EXPECT_EQ(frame_samples(h.output()), a) << "a fresh node's first frame";
  for (int f = 1; f <= 3; ++f) {
    ASSERT_EQ(h.render(f), 1);
    EXPECT_NE(frame_samples(h.output()), a) << "frame " << f << ": the tiles fly";
  }
  // The press acts on the next render: frame 4 is input A again, and frame 5 has the tiles flying
  // once more.
  press(h, 3);
  ASSERT_EQ(h.render(4), 1);
  EXPECT_EQ(frame_samples(h.output()), a) << "the frame after a restart";
  ASSERT_EQ(h.render(5), 1);
  EXPECT_NE(frame_samples(h.output()), a);
  // While this is on, each render restarts, so no frame gets away from input A.
  h.set_bool("Restart On P", true);
  for (int f = 6; f <= 8; ++f) {
    ASSERT_EQ(h.render(f), 1);
    EXPECT_EQ(frame_samples(h.output()), a) << "frame " << f << " with every frame restarting";
  }
}

TEST(BitsFly, GridHasACellEdgeNearTheMiddle) {
  EffectHarness h(zephrons_descriptor_BitsFly(), 720, 576);
  fill_noise(h.input(0), 3);
  h.set_number("X Elements", 100);
  h.set_number("Y Elements", 100);
  ASSERT_EQ(h.render(0), 1);
  BitsFly* e = effect_of(h);
  // 720 / 100 = 7 and 576 / 100 = 5; from 360 and 288 down past 0 in
  // steps of 7 and 5: -4 and -2; (720 + 4) / 7 and (576 + 2) / 5 rounded up.
  EXPECT_EQ(e->frame.tw, 7);
  EXPECT_EQ(e->frame.th, 5);
  EXPECT_EQ(e->frame.first_x, -4);
  EXPECT_EQ(e->frame.first_y, -2);
  EXPECT_EQ(e->frame.columns, 104);
  EXPECT_EQ(e->frame.rows, 116);
  // The array runs row by row, so the last record is column 103 of row 115. Its corner is (717,
  // 573), still inside the 720 x 576 frame, so the grid has no column or row to spare.
  const BitsTile& last = e->tile_array()[104 * 116 - 1];
  EXPECT_EQ(last.x0, -4 + 103 * 7);
  EXPECT_EQ(last.y0, -2 + 115 * 5);

  // 720 / 101 is 7 too: the tiles carry on.
  h.set_number("X Elements", 101);
  const std::vector<unsigned short> a = frame_samples(h.input(0));
  // Kept from before the change, so the next frame can be told apart from a restart.
  const float z = e->tile_array()[0].z;
  ASSERT_EQ(h.render(1), 1);
  EXPECT_EQ(e->frame.tw, 7);
  // A moved depth together with a picture unlike input A shows that the tiles took a step. A
  // restart would have shown A whole.
  EXPECT_NE(e->tile_array()[0].z, z);
  EXPECT_NE(frame_samples(h.output()), a);
}

TEST(BitsFly, NarrowFramesTakeOnePixelCellsAndSaveTheCount) {
  EffectHarness h(zephrons_descriptor_BitsFly(), 50, 40);
  h.set_number("X Elements", 100);
  ASSERT_EQ(h.render(0), 1);
  BitsFly* e = effect_of(h);
  // 50 / 100 is 0 in whole numbers, so the cell width is held at one pixel. One-pixel cells from 0
  // then make 50 columns.
  EXPECT_EQ(e->frame.tw, 1);
  EXPECT_EQ(e->frame.columns, 50);
  EXPECT_EQ(e->frame.first_x, 0);
  // The count in use is written back to the control, replacing the 100 that was asked for.
  EXPECT_EQ(h.control("X Elements")->static_value().v[0], 50);
  RegV saved;
  // The corrected count must also survive saving and loading into another node.
  ASSERT_TRUE(h.node()->reg_save(saved));
  EffectHarness g(zephrons_descriptor_BitsFly(), 50, 40);
  ASSERT_TRUE(g.node()->reg_load(saved)) << g.node()->reg_error;
  EXPECT_EQ(g.control("X Elements")->static_value().v[0], 50);
}

TEST(BitsFly, SmallCellsOnSmallFramesGrowTheTileArray) {
  // More tiles than the 14400 records the array starts with.
  const struct {
    int w, h;
    int cell, first, count;  // both axes alike
  } cases[] = {
      // 490 / 100 = 4: from 245 down by 4 to -3, (490 + 3) / 4 rounded up.
      {490, 490, 4, -3, 124},
      // 199 / 100 = 1: one-pixel cells from 0.
      {199, 199, 1, 0, 199},
  };
  // The counts give 124 x 124 = 15376 and 199 x 199 = 39601 tiles, both above the starting size.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.w);
    EffectHarness h(zephrons_descriptor_BitsFly(), c.w, c.h);
    fill_noise(h.input(0), 4);
    h.set_number("X Elements", 100);
    h.set_number("Y Elements", 100);
    h.set_option("Render Quali: %s", 0);
    const std::vector<unsigned short> a = frame_samples(h.input(0));
    ASSERT_EQ(h.render(0), 1);
    EXPECT_EQ(frame_samples(h.output()), a);
    BitsFly* e = effect_of(h);
    ASSERT_EQ(e->frame.columns, c.count);
    ASSERT_EQ(e->frame.rows, c.count);
    EXPECT_EQ(e->frame.tw, c.cell);
    // This index lies past the first 14400 records, so the checks below read the grown part. In
    // the 490 case the tile starts at -3 + 123 x 4 = 489 and ends at 493, just over the frame's
    // edge.
    const BitsTile& last = e->tile_array()[c.count * c.count - 1];
    EXPECT_EQ(last.x0, c.first + (c.count - 1) * c.cell);
    EXPECT_EQ(last.y1, c.first + c.count * c.cell);
    EXPECT_EQ(last.visible, 1);
    // Two flying frames make the effect step and draw the grown array as well as lay it out.
    for (int f = 1; f <= 2; ++f) ASSERT_EQ(h.render(f), 1);
  }
}

TEST(BitsFly, XSpeedMovesEveryTileTwiceItsScaledSpeedAFrame) {
  // vx = (0 + 2) x "X Speed" x W / 720.
  const struct {
    int width;
    float step;
  } cases[] = {{720, 10}, {1440, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    EffectHarness h(zephrons_descriptor_BitsFly(), c.width, 36);
    flat_tiles(h);
    h.set_number("X Speed", 5);
    ASSERT_EQ(h.render(0), 1);
    BitsFly* e = effect_of(h);
    const int n = e->frame.tile_count();
    // The loop below would pass without checking anything if there were no tiles.
    ASSERT_GT(n, 1);
    for (int k = 1; k <= 3; ++k) {
      ASSERT_EQ(h.render(k), 1);
      for (int i = 0; i < n; ++i) {
        const BitsTile& t = e->tile_array()[i];
        // A tile's home is the middle of its grid cell. The distance is measured from there, so it
        // holds for each tile whatever its column.
        const float home_x = (float)t.x0 + (float)e->frame.tw * 0.5f;
        const float home_y = (float)t.y0 + (float)e->frame.th * 0.5f;
        // Homes are multiples of one half and the steps are whole numbers, so the sums are exact
        // in float and equality can be asked for. After three frames at width 1440 a tile is 60
        // pixels from home.
        ASSERT_EQ(t.cx, home_x + c.step * k) << "tile " << i << ", " << k << " frames on";
        ASSERT_EQ(t.cy, home_y) << "tile " << i;
      }
    }
  }
}

TEST(BitsFly, DemosRestartAndWriteTheirTables) {
  const struct {
    const char* name;
    double x_elements, y_elements, z_speed, y_rotation;
    bool repulsion, gravity, swirl, sort;
  } cases[] = {
      {"Explosion", 10, 10, 6, 3, true, false, false, true},
      {"Confetti", 20, 20, 1.27, 5, false, true, true, true},
      {"VenetianV", 10, 1, 0, 4, false, false, false, false},
      {"VenetianH", 1, 22, 0, 0, false, false, false, false},
  };
  // The index doubles as the option number of the demo, so the table must keep the order of the
  // menu.
  for (int entry = 0; entry < 4; ++entry) {
    const auto& c = cases[entry];
    SCOPED_TRACE(c.name);
    EffectHarness h(zephrons_descriptor_BitsFly(), 48, 44);
    fill_noise(h.input(0), 5);
    fill_noise(h.input(1), 6);
    const std::vector<unsigned short> a = frame_samples(h.input(0));
    // The tiles must be away from home first, or the match with input A below would not prove a
    // restart.
    for (int f = 0; f < 3; ++f) ASSERT_EQ(h.render(f), 1);
    ASSERT_NE(frame_samples(h.output()), a);
    h.set_option("Demos: %s", entry);
    ASSERT_EQ(h.render(3), 1);
    EXPECT_EQ(frame_samples(h.output()), a) << "the demo restarts";
    auto value = [&](const char* name) { return h.control(name)->static_value().v[0]; };
    EXPECT_EQ(value("X Elements"), c.x_elements);
    EXPECT_EQ(value("Y Elements"), c.y_elements);
    EXPECT_DOUBLE_EQ(value("Z Speed"), c.z_speed);
    // Read by number, since the rotation speeds share their labels with other controls.
    EXPECT_EQ(numbered(h, 23)->static_value().v[0], c.y_rotation);
    EXPECT_EQ(value("Seed"), 9999);
    EXPECT_EQ(value("Render Quali: %s"), 1) << "Med Quality";
    // The flags in the table turn into 0 or 1 to be compared with the control's number.
    EXPECT_EQ(value("Use Repulsio"), c.repulsion);
    EXPECT_EQ(value("Use Gravity"), c.gravity);
    EXPECT_EQ(value("Use Swirling"), c.swirl);
    EXPECT_EQ(value("Z Sort"), c.sort);
    RegV saved;
    ASSERT_TRUE(h.node()->reg_save(saved));
    EffectHarness g(zephrons_descriptor_BitsFly(), 48, 44);
    ASSERT_TRUE(g.node()->reg_load(saved)) << g.node()->reg_error;
    EXPECT_EQ(g.control("Seed")->static_value().v[0], 9999);
    fill_noise(g.input(0), 5);
    // The loaded node has rendered nothing yet, so its first frame is a restart frame and must
    // show input A with the demo's values in place.
    ASSERT_EQ(g.render(0), 1);
    EXPECT_EQ(frame_samples(g.output()), a);
  }
}

TEST(BitsFly, EnableRules) {
  EffectHarness h(zephrons_descriptor_BitsFly(), 16, 16);
  // These two are unavailable from the start, before a frame has applied the rules, and must still
  // be so after the last render.
  EXPECT_FALSE(numbered(h, 5)->is_enabled()) << "the fourth \"Restart Bits\"";
  EXPECT_FALSE(numbered(h, 13)->is_enabled()) << "\"Restart On P\"";
  // The first frame applies every rule: the groups start switched off.
  ASSERT_EQ(h.render(0), 1);
  // The steps run in order on one node and each builds on the state left by those before it.
  // "Background Z" shows why: it needs both the light and "Lit Backgrou", so it goes off again
  // when only the light is switched off.
  const struct {
    const char* control;
    bool on;
    std::vector<std::pair<const char*, bool>> available;
  } steps[] = {
      {"Use Light", false, {{"Light_X", false}, {"Gloss", false}, {"Lit Backgrou", false}, {"Background Z", false}}},
      {"Use Light",
       true,
       {{"Light_X", true},
        {"Light_Y", true},
        {"LightZ", true},
        {"Light Bright", true},
        {"Gloss", true},
        {"Light Colour", true},
        {"Lit Backgrou", true},
        {"Background Z", false}}},
      {"Lit Backgrou", true, {{"Background Z", true}}},
      {"Use Light", false, {{"Light_Y", false}, {"Lit Backgrou", false}, {"Background Z", false}}},
      {"Use Wind",
       true,
       {{"Wind Source_X", true}, {"Wind Target_Y", true}, {"Wind Speed", true}, {"Wind Spread", true}}},
      {"Use Wind", false, {{"Wind Source_Y", false}, {"Wind Target_X", false}, {"Wind Spread", false}}},
      {"Use Repulsio", true, {{"Repulsion_X", true}, {"Repulsion_Y", true}, {"Rep. Strengt", true}}},
      {"Use Gravity", true, {{"Gravity", true}, {"Gravity Angl", true}}},
      {"Use Attracti", true, {{"Attraction_X", true}, {"Attraction_Y", true}, {"Attr. Streng", true}}},
      {"Use Swirling", true, {{"Swirl Densit", true}, {"Swirl Magnit", true}}},
      {"Use 2D Matte", true, {{"Invert 2D Ma", true}, {"Invert 3D Ma", false}}},
      {"Use 3D Matte", true, {{"Invert 3D Ma", true}}},
      {"Use 2D Matte", false, {{"Invert 2D Ma", false}, {"Invert 3D Ma", true}}},
  };
  for (const auto& s : steps) {
    // No frame is rendered between the steps, so the change of the switch alone must update the
    // controls that depend on it.
    h.set_bool(s.control, s.on);
    for (const auto& a : s.available)
      EXPECT_EQ(h.control(a.first)->is_enabled(), a.second) << s.control << " " << s.on << ": " << a.first;
  }
  // A frame applies them all again: "Background Z" stays unavailable with
  // "Lit Backgrou" on while the light is off.
  ASSERT_EQ(h.render(1), 1);
  EXPECT_FALSE(h.control("Background Z")->is_enabled());
  EXPECT_FALSE(numbered(h, 5)->is_enabled());
  EXPECT_FALSE(numbered(h, 13)->is_enabled());
}

// Input B as a ramp over every level in steps of 4.
void ramp(HostImage& img) {
  const int w = img.img->width;
  // The 128 x 64 frame below has 8192 pixels, and 8192 x 4 = 32768, so the ramp crosses the full
  // range exactly once. Adding the channel shifts each one by a level, so together they cover
  // levels the steps of 4 leave out.
  fill_with(img, [w](int x, int y, int c) { return ((x + y * w) * 4 + c) % 32768; });
}

TEST(BitsFly, MattesAtZeroShowTheBackgroundExactly) {
  // Weight 0 must give the background's own value on every level.
  const struct {
    const char* matte;
    int input;  // the matte's input, black
  } cases[] = {{"Use 3D Matte", 3}, {"Use 2D Matte", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.matte);
    EffectHarness h(zephrons_descriptor_BitsFly(), 128, 64);
    fill_noise(h.input(0), 7);
    ramp(h.input(1));
    // Only the colour is black. The alpha is full, so the matte's weight of 0 has to come from its
    // colour.
    fill15(h.input(c.input), 0, 0, 0, 32767);
    h.set_bool(c.matte, true);
    h.set_option("Render Quali: %s", 0);
    // The restart frame only sets the tiles going. The comparison starts with the frames in which
    // they fly.
    ASSERT_EQ(h.render(0), 1);
    for (int f = 1; f <= 3; ++f) {
      ASSERT_EQ(h.render(f), 1);
      EXPECT_TRUE(same_rgb(h.output(), h.input(1))) << "frame " << f;
      // The alpha comes from input A even where the colour is all background.
      EXPECT_TRUE(same_alpha(h.output(), h.input(0))) << "frame " << f;
    }
  }
}

TEST(BitsFly, RestartFrameThroughAFullThreeDMatteIsOneBelowFullScale) {
  // (l x 0 + 32767 x 32767) >> 15 = 32766.
  EffectHarness h(zephrons_descriptor_BitsFly(), 40, 30);
  fill15(h.input(0), 32767, 32767, 32767, 32767);
  fill_noise(h.input(1), 8);
  // The shift divides by 32768 while full scale is 32767, so a full weight still costs a level:
  // 32767 x 32767 = 1073676289, and that over 32768 is just above 32766.
  fill15(h.input(3), 32767, 32767, 32767, 32767);
  h.set_bool("Use 3D Matte", true);
  ASSERT_EQ(h.render(0), 1);
  EXPECT_TRUE(region_is(h.output(), 0, 0, 39, 29, [](int, int, int) { return 32766; }));
}

TEST(BitsFly, LightStraightAboveThePictureSaturatesIt) {
  // Under the light (360, 288, 0.2 x 720) the plane at -192 faces it head
  // on: f = 1, 1000 + 32767 x 1 x 1 is held to 32767. At (0, 0) f is
  // 336 / 570.5, and f^44 adds nothing.
  EffectHarness h(zephrons_descriptor_BitsFly(), 720, 576);
  fill15(h.input(0), 1000, 1000, 1000, 32767);
  h.set_bool("Use Light", true);
  // The position is a fraction of the frame, so 0.5 and 0.5 put the light over pixel (360, 288).
  h.set_number("Light_X", 0.5);
  h.set_number("Light_Y", 0.5);
  // The light is 144 + 192 = 336 above the plane. From the corner the distance is the root of 360²
  // + 288² + 336², about 570.5, so f is about 0.59 and its 44th power is far too small to add a
  // level.
  ASSERT_EQ(h.render(0), 1);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(out15(h, 360, 288, c), 32767) << c;
    EXPECT_EQ(out15(h, 0, 0, c), 1000) << c;
  }
}

TEST(BitsFly, WedgeEndsSetTheSpreadWithinItsRange) {
  // 200 x 100, wind from (180, 40).
  const struct {
    const char* label;
    float target_x, target_y;  // fractions
    float drag_x, drag_y;      // pixels
    double spread;
  } cases[] = {
      {"along the wind", 0.1f, 0.4f, 100, 40, 0},
      {"at right angles", 0.1f, 0.4f, 180, 100, 180},
      {"behind the source", 0.1f, 0.4f, 250, 40, 180},
      // Rounding carries these dot products of unit vectors past 1 and -1.
      {"along a slanted wind", 0.2f, 0.1f, 110, 25, 0},
      {"behind a slanted wind", 0.2f, 0.1f, 418, 91, 180},
  };
  // In the first three cases the target is (20, 40), so the wind blows straight left. A pointer at
  // right angles already gives the full 180, and one behind the source gives no more. In the
  // slanted cases the target is (40, 10): the wind runs (-140, -30), and the drags lie at half of
  // that and at -1.7 times it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EffectHarness h(zephrons_descriptor_BitsFly(), 200, 100);
    h.set_bool("Use Wind", true);
    h.set_number("Wind Target_X", c.target_x);
    h.set_number("Wind Target_Y", c.target_y);
    h.node()->evaluate_controls(0, false);
    h.node()->draw_overlay(nullptr);
    BitsFly* e = effect_of(h);
    // Read only after the controls are evaluated and the overlay is drawn, so that the ends match
    // the target just set. No frame has to be rendered for this.
    const float ex = e->spread_handle.end_x[0], ey = e->spread_handle.end_y[0];
    OverlayEvent down = overlay_event(ex, ey), drag = overlay_event(c.drag_x, c.drag_y, 1),
                 up = overlay_event(c.drag_x, c.drag_y);
    h.node()->overlay_mouse(nullptr, 0, &down);
    // The press must have grabbed the first end, or the drag below would say nothing about the
    // spread.
    ASSERT_EQ(e->spread_handle.active_handle, 1);
    h.node()->overlay_mouse(nullptr, 1, &drag);
    h.node()->overlay_mouse(nullptr, 2, &up);
    // The control and the effect's own copy of the value must both follow the drag.
    EXPECT_NEAR(static_cast<CNumeric*>(h.control("Wind Spread"))->value(), c.spread, 1e-3);
    EXPECT_NEAR(e->wind_spread.value, c.spread, 1e-3);
  }
  // A spread of 0 lays both ends on the target: the second is grabbed.
  EffectHarness h(zephrons_descriptor_BitsFly(), 200, 100);
  h.set_bool("Use Wind", true);
  h.set_number("Wind Spread", 0);
  h.node()->evaluate_controls(0, false);
  h.node()->draw_overlay(nullptr);
  BitsFly* e = effect_of(h);
  EXPECT_NEAR(e->spread_handle.end_x[0], e->spread_handle.end_x[1], 1e-3);
  OverlayEvent down = overlay_event(e->spread_handle.end_x[0], e->spread_handle.end_y[0]);
  h.node()->overlay_mouse(nullptr, 0, &down);
  EXPECT_EQ(e->spread_handle.active_handle, 2);
}

// 60 frames of one node with a demo, presses and a change of demo.
std::vector<std::vector<unsigned short>> sixty_frames(int threads) {
  // Declared before the harness, so the thread count holds while the node is built and until after
  // it is destroyed.
  ThreadsGuard guard(threads);
  EffectHarness h(zephrons_descriptor_BitsFly(), 96, 64);
  fill_noise(h.input(0), 9);
  fill_noise(h.input(1), 10);
  h.set_option("Demos: %s", 0);
  // Has to come after the demo, whose table writes its own quality into this control.
  h.set_option("Render Quali: %s", 0);
  std::vector<std::vector<unsigned short>> frames;
  for (int f = 0; f < 60; ++f) {
    // A press and a change of demo in mid-run put restarts among the frames compared, not only at
    // the start.
    if (f == 20) press(h, 2);
    if (f == 35) {
      h.set_option("Demos: %s", 1);
      h.set_option("Render Quali: %s", 0);
      h.set_bool("Use Light", true);
    }
    // ASSERT macros return without a value and cannot stand in this function, so a failed render
    // is recorded and the run goes on.
    if (h.render(f) != 1) ADD_FAILURE() << "frame " << f;
    frames.push_back(frame_samples(h.output()));
  }
  return frames;
}

TEST(BitsFly, TwoNodesOnOneAndFifteenThreadsGiveTheSameFrames) {
  const auto one = sixty_frames(1), fifteen = sixty_frames(15);
  // The loop indexes both runs by the length of the first, so the lengths must agree before it
  // starts.
  ASSERT_EQ(one.size(), fifteen.size());
  for (size_t f = 0; f < one.size(); ++f) EXPECT_EQ(one[f], fifteen[f]) << "frame " << f;
}

TEST(BitsFly, RenderingAFrameTwiceStepsTwice) {
  EffectHarness once(zephrons_descriptor_BitsFly(), 48, 32), twice(zephrons_descriptor_BitsFly(), 48, 32);
  for (EffectHarness* h : {&once, &twice}) fill_noise(h->input(0), 11);
  for (double t : {0.0, 1.0, 2.0}) ASSERT_EQ(once.render(t), 1);
  // This node gets times 0 and 1 and then 1 again, against 0, 1 and 2 for the other. Equal third
  // frames show that the motion counts renders and not the time passed in.
  for (double t : {0.0, 1.0}) ASSERT_EQ(twice.render(t), 1);
  // Kept as a copy because the next render overwrites the output. It shows that the picture moved
  // although the time did not.
  const std::vector<unsigned short> second = frame_samples(twice.output());
  ASSERT_EQ(twice.render(1.0), 1);
  EXPECT_EQ(frame_samples(twice.output()), frame_samples(once.output()));
  EXPECT_NE(frame_samples(twice.output()), second);
}

TEST(BitsFly, BoxesAreClippedInFloatingPoint) {
  // Tile centres are never wrapped: a tile may fly beyond the int range.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // `first` and `last` are the band's inclusive limits. The ends are cut to whole pixels and held
  // to the band: 98.5 to 100.2 becomes 98 to 99, and 5 to 17.9 in the band 10 to 20 becomes 10 to
  // 17. NaN is refused.
  const struct {
    float lo, hi;
    int first, last;
    bool kept;
    int a, b;
  } cases[] = {
      {-3e9f, 3e9f, 0, 99, true, 0, 99},  // spans the frame
      {3e9f, 3.1e9f, 0, 99, false, 0, 0},
      {-3.1e9f, -3e9f, 0, 99, false, 0, 0},
      {nan, 5, 0, 99, false, 0, 0},
      {-0.5f, 10.7f, 0, 99, true, 0, 10},  // -0.5 truncates to 0
      {-1.0f, -1.0f, 0, 99, false, 0, 0},
      {98.5f, 100.2f, 0, 99, true, 98, 99},
      {5, 7, 10, 20, false, 0, 0},  // outside the band
      {5, 17.9f, 10, 20, true, 10, 17},
  };
  for (const auto& c : cases) {
    int a = 0, b = 0;
    EXPECT_EQ(bits_clip_span(c.lo, c.hi, c.first, c.last, &a, &b), c.kept) << c.lo << ".." << c.hi;
    // The two results have a meaning only for a span that is kept, so a refused one is judged by
    // the return value alone.
    if (c.kept) {
      EXPECT_EQ(a, c.a) << c.lo << ".." << c.hi;
      EXPECT_EQ(b, c.b) << c.lo << ".." << c.hi;
    }
  }
  // Every tile flown far beyond the int range: the frame is the background,
  // and the wireframe draws without them.
  EffectHarness h(zephrons_descriptor_BitsFly(), 64, 48);
  fill_noise(h.input(0), 12);
  fill_noise(h.input(1), 13);
  flat_tiles(h);
  h.set_option("Render Quali: %s", 0);
  ASSERT_EQ(h.render(0), 1);
  BitsFly* e = effect_of(h);
  // Written straight into the records after the restart frame, so the next render steps on from
  // there. 3e9 is above the largest int, 2147483647.
  for (int i = 0; i < e->frame.tile_count(); ++i) e->tile_array()[i].cx = 3e9f;
  ASSERT_EQ(h.render(1), 1);
  EXPECT_TRUE(same_rgb(h.output(), h.input(1)));
  h.node()->draw_overlay(nullptr);
}

TEST(BitsFly, MappingsWithoutAnAnswerUseThePixelsOwnPlace) {
  // A 10 x 10 cell at (0, 0), its tile flat at the foreground depth -192
  // and moved 10 pixels right: pixel (12, 3) came from (2, 3).
  BitsFrame f;
  f.foreground_depth = -192;
  f.tw = f.th = 10;
  BitsTile t = {};
  t.x0 = 0;
  t.x1 = 10;
  t.y0 = 0;
  t.y1 = 10;
  t.cx = 15;
  t.cy = 5;
  t.z = -192;
  // The corners are those of the moved tile, around its centre (15, 5), while x0 to y1 above
  // remain the cell it came from.
  const float xs[4] = {10, 10, 20, 20}, ys[4] = {10, 0, 0, 10};
  const struct {
    const char* label;
    float scale;           // of the corners' x and y
    float z, depth_max, depth_min;
    float u, v;
  } cases[] = {
      {"flat tile", 1, -192, -192, -192, 2, 3},
      // z' = 5 = a + b: the remap divides by 0.
      {"zero denominator", 1, 5, 2, 3, 12, 3},
      // Corners at 1e30: the plane is not a number.
      {"no plane", 1e30f, -192, -192, -192, 12, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Only x and y are scaled. At 1e30 the largest corner is 2e31, which a float still holds, so
    // the input itself is finite.
    for (int k = 0; k < 4; ++k) t.corner[k] = {xs[k] * c.scale, ys[k] * c.scale, c.z};
    t.depth_max = c.depth_max;
    t.depth_min = c.depth_min;
    const BitsTileMapping m(f, t);
    // No case expects -1, so a result that map() leaves unwritten fails the checks.
    float u = -1, v = -1;
    m.map(12, 3, &u, &v);
    EXPECT_FLOAT_EQ(u, c.u);
    EXPECT_FLOAT_EQ(v, c.v);
  }
}

TEST(BitsFly, OutOfRangeSavedValuesAndTinyFramesRender) {
  const struct {
    const char* control;
    double value;
  } cases[] = {{"X Elements", 0},     {"Y Elements", -7},  {"X Elements", 1e9},   {"Seed", -5},
               {"Foreground Z", 0},   {"Maximum Z", 50},   {"Gloss", 0},          {"X Speed", 1e30},
               {"Z Speed", -1e30},    {"Wind Spread", 1e6}, {"Swirl Densit", 1e9}};
  // Each value gets a node of its own, so one extreme setting cannot hide the effect of another.
  // Only a completed render is asked for, not a certain picture.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    EffectHarness h(zephrons_descriptor_BitsFly(), 24, 18);
    fill_noise(h.input(0), 14);
    // Light, wind and swirl are switched on so that "Gloss", "Wind Spread" and "Swirl Densit" are
    // not merely stored values of groups that are off.
    h.set_bool("Use Light", true);
    h.set_bool("Use Wind", true);
    h.set_bool("Use Swirling", true);
    h.set_option("Render Quali: %s", 0);
    h.set_number(c.control, c.value);
    for (int f = 0; f < 3; ++f) ASSERT_EQ(h.render(f), 1);
    h.node()->draw_overlay(nullptr);
  }
  // And frames of one to three pixels a side, lit, matted, in each quality.
  for (int w = 1; w <= 3; ++w)
    for (int quality = 0; quality < 4; ++quality) {
      SCOPED_TRACE(std::to_string(w) + " wide, quality " + std::to_string(quality));
      // The height falls as the width grows, which gives 1 x 3, 2 x 2 and 3 x 1.
      EffectHarness h(zephrons_descriptor_BitsFly(), w, 4 - w);
      fill_noise(h.input(0), 15);
      h.set_bool("Use Light", true);
      h.set_bool("Lit Backgrou", true);
      h.set_bool("Use 2D Matte", true);
      h.set_bool("Use 3D Matte", true);
      h.set_option("Render Quali: %s", quality);
      for (int f = 0; f < 3; ++f) ASSERT_EQ(h.render(f), 1);
      h.node()->draw_overlay(nullptr);
    }
}

#if !defined(__SANITIZE_ADDRESS__)
// Left out under AddressSanitizer, which reserves a huge address range of its own and does not go
// together with a cap on address space.
TEST(BitsFly, FrameBuffersThatCannotBeHadShowBAndHoldTheTiles) {
  const int W = 1024, H = 1024;
  // Large blocks straight from the system and back to it when freed, so
  // the cap below holds for the frame's own buffers.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  EffectHarness h(zephrons_descriptor_BitsFly(), W, H);
  fill_noise(h.input(0), 15);
  fill_noise(h.input(1), 16);
  flat_tiles(h);
  h.set_number("X Speed", 5);
  // The restart frame is rendered before the cap, so the tile array is laid out and `home` is a
  // real starting place.
  ASSERT_EQ(h.render(0), 1);
  BitsFly* e = effect_of(h);
  const float home = e->tile_array()[0].cx;
  int ok[2] = {0, 0};
  bool b_shown[2] = {false, false};
  {
    WarningLog warnings;
    // The tile layer and its three buffers (20 MiB) cannot be had.
    AddressSpaceCap cap(6u << 20);
    ASSERT_TRUE(cap.set());
    for (int k = 0; k < 2; ++k) {
      // Results are only stored while the cap holds. Reporting a failure allocates memory, so the
      // checks wait until it is lifted.
      ok[k] = h.render(1 + k);
      b_shown[k] = same_rgb(h.output(), h.input(1)) && same_alpha(h.output(), h.input(0));
    }
    cap.lift();
    // Two frames in a row fail, but the log gets a single line.
    EXPECT_EQ(warnings.lines.size(), 1u);
  }
  for (int k = 0; k < 2; ++k) {
    // A frame without its buffers still counts as rendered, with input B as its picture.
    EXPECT_EQ(ok[k], 1);
    EXPECT_TRUE(b_shown[k]) << "frame " << 1 + k;
  }
  EXPECT_EQ(e->tile_array()[0].cx, home) << "the tiles waited";
  ASSERT_EQ(h.render(3), 1);
  // One step from home, not three, since the two frames without buffers did not move the tiles.
  // The step is 2 x 5 x 1024 / 720, about 14.22, which float cannot hold exactly, hence the
  // tolerance.
  EXPECT_NEAR(e->tile_array()[0].cx, home + 2 * 5 * (W / 720.0f), 1e-4);
}
#endif

}  // namespace
