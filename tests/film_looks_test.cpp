// The film tools through their nodes: AddGrain and its blob kernel, Burn,
// Vignette, LightLeak, EdgeLeak, RemGrain and RemGrain2.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "effects/film/AddGrain/AddGrain.h"
#include "effects/film/Vignette/Vignette.h"
#include "effects/film/blob_kernel.h"
#include "family_checks.h"
#include "film_frames.h"
#include "fxhost_run.h"
#include "host_pixels.h"
#include "imagelib/recursive_gaussian.h"

const PluginDescriptor& zephrons_descriptor_AddGrain();
const PluginDescriptor& zephrons_descriptor_Burn();
const PluginDescriptor& zephrons_descriptor_Vignette();
const PluginDescriptor& zephrons_descriptor_LightLeak();
const PluginDescriptor& zephrons_descriptor_EdgeLeak();
const PluginDescriptor& zephrons_descriptor_RemGrain();
const PluginDescriptor& zephrons_descriptor_RemGrain2();

namespace {

using namespace film_frames;

// ---------------------------------------------------------------- AddGrain

TEST(BlobKernel, RadiusThree) {
  // 255 exp(-(dx^2 + dy^2) / 2): the centre 255, an edge middle
  // 255 e^-4.5 = 2.83, a corner 255 e^-9 = 0.03, a neighbour 255 e^-0.5 =
  // 154.7.
  int side = 0, sum = 0;
  int* k = make_blob_kernel(3, &side, &sum);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(side, 7);
  EXPECT_EQ(k[3 * 7 + 3], 255);
  for (int i : {3, 3 * 7, 3 * 7 + 6, 6 * 7 + 3}) EXPECT_EQ(k[i], 2) << i;
  EXPECT_EQ(k[0], 0);
  EXPECT_EQ(k[3 * 7 + 4], 154);
  std::free(k);
  side = sum = -1;
  EXPECT_EQ(make_blob_kernel(0, &side, &sum), nullptr);
  EXPECT_EQ(side, -1);
  EXPECT_EQ(sum, -1);
}

TEST(AddGrain, GrainRadiusFollowsTheWidth) {
  // trunc(size x width / 720 + 0.5).
  struct Case {
    int size, width, radius;
  } cases[] = {{1, 720, 1}, {1, 1440, 2}, {1, 1080, 2}, {1, 100, 0}, {3, 400, 2}, {25, 1920, 67}, {0, 720, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(add_grain_radius(c.size, 720.0f / (float)c.width), c.radius) << c.size << " at " << c.width;
  EXPECT_EQ(add_grain_radius(5, 0), 1);
}

// Of the horizontally adjacent pixels that both changed, the share whose
// changes have the same sign: about a half for grain drawn pixel by
// pixel, clearly more for blobs that cover several pixels.
double same_sign_share(EffectHarness& h) {
  int pairs = 0, alike = 0;
  for (int y = 0; y < h.output().img->height; ++y)
    for (int x = 1; x < h.output().img->width; ++x) {
      const int a = v15(h.output(), x - 1, y, 1) - v15(h.input(0), x - 1, y, 1);
      const int b = v15(h.output(), x, y, 1) - v15(h.input(0), x, y, 1);
      if (a == 0 || b == 0) continue;
      ++pairs;
      alike += (a > 0) == (b > 0);
    }
  return pairs ? (double)alike / pairs : 0;
}

TEST(AddGrain, GrainSizeOneIsPixelGrainAt720AndBlobsAt1440) {
  struct Case {
    int width;
    bool blobs;
  } cases[] = {{720, false}, {1440, true}};
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_AddGrain(), c.width, 12);
    fill15(h.input(0), 16000, 16000, 16000, 32767);
    ASSERT_EQ(h.render(0), 1);
    const double share = same_sign_share(h);
    if (c.blobs) {
      EXPECT_GT(share, 0.56) << c.width;
    } else {
      EXPECT_NEAR(share, 0.5, 0.03) << c.width;
    }
  }
}

TEST(AddGrain, SizeZeroAndZeroStrengthsKeepThePicture) {
  struct Case {
    const char* what;
    Settings set;
    int channels;  // compared
  } cases[] = {
      {"GrainSize 0", {{"GrainSize", 0}, {"Red", 50}}, 4},
      {"strengths 0, pixel grain", {{"Red", 0}, {"Green", 0}, {"Blue", 0}, {"Monochrome G", 0}}, 3},
      // 25 x 96 / 720 = 3.3: blobs of radius 3.
      {"strengths 0, blobs", {{"Red", 0}, {"Green", 0}, {"Blue", 0}, {"GrainSize", 25}}, 3},
  };
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_AddGrain(), 96, 30);
    fill_noise(h.input(0), 4);
    set_all(h, c.set);
    ASSERT_EQ(h.render(2), 1) << c.what;
    EXPECT_TRUE(output_is(h, unchanged, c.channels)) << c.what;
  }
}

TEST(AddGrain, MonochromeGrainMovesTheThreeChannelsAlike) {
  struct Case {
    Settings set;
    bool alike;
  } cases[] = {
      {{}, true},
      {{{"GrainSize", 25}}, true},
      {{{"Monochrome G", 0}}, false},
      {{{"Monochrome G", 0}, {"GrainSize", 25}}, false},
  };
  for (const Case& c : cases) {
    // Mid grey and small strengths: nothing reaches the ends of the range.
    EffectHarness h(zephrons_descriptor_AddGrain(), 96, 30);
    fill15(h.input(0), 16000, 16000, 16000, 32767);
    set_all(h, c.set);
    ASSERT_EQ(h.render(0), 1);
    int moved = 0, unlike = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 96; ++x) {
        const int d[3] = {v15(h.output(), x, y, 0) - 16000, v15(h.output(), x, y, 1) - 16000,
                          v15(h.output(), x, y, 2) - 16000};
        moved += d[0] != 0;
        unlike += d[0] != d[1] || d[1] != d[2];
      }
    EXPECT_GT(moved, 96 * 30 / 2);
    EXPECT_EQ(unlike == 0, c.alike) << unlike;
  }
}

TEST(AddGrain, LuminanceBiasSparesWhite) {
  // (32767 - 32767)^2 >> 15 = 0: white takes no grain, on either path;
  // without the bias the grain darkens some of it.
  for (int size : {1, 25}) {
    for (bool bias : {true, false}) {
      EffectHarness h(zephrons_descriptor_AddGrain(), 96, 30);
      fill15(h.input(0), 32767, 32767, 32767, 32767);
      set_all(h, {{"GrainSize", size}, {"Luminance Bi", bias ? 1 : 0}, {"Red", 20}, {"Green", 20}, {"Blue", 20}});
      ASSERT_EQ(h.render(0), 1);
      int darker = 0;
      for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 96; ++x) darker += v15(h.output(), x, y, 0) < 32767;
      EXPECT_EQ(darker == 0, bias) << "size " << size << ", " << darker << " darker";
    }
  }
}

TEST(AddGrain, FreshNodesGiveTheSameFrameOnAnyThreadCount) {
  // 50 rows: sixteen bands of 3 rows and one of 5. Radius 25 x 61 / 720 =
  // 2.1, 5 x 5 blobs a row apart reaching into the next bands; full
  // strengths and the bias, so the order the blobs add in shows.
  const Settings paths[] = {
      {{"Monochrome G", 0}},
      {{"GrainSize", 25}, {"Luminance Bi", 1}, {"Red", 100}, {"Green", 60}, {"Monochrome G", 0}},
  };
  for (const Settings& s : paths) {
    std::vector<unsigned short> first;
    for (int threads : {1, 3, 15}) {
      ThreadsGuard guard(threads);
      EffectHarness h(zephrons_descriptor_AddGrain(), 61, 50);
      fill_noise(h.input(0), 21);
      set_all(h, s);
      ASSERT_EQ(h.render(3), 1);
      ASSERT_EQ(h.render(4), 1);
      const std::vector<unsigned short> got = pixels_of(h.output());
      if (first.empty()) first = got;
      EXPECT_TRUE(got == first) << threads << " threads";
    }
  }
}

// ---------------------------------------------------------------- Burn

const Settings kBurnOn = {{"Burn", 1}};

TEST(Burn, TheBurnFreezesTheFrameTwoBeforeItsStart) {
  // "Burn Starts" 10: frame 8 is kept; frames 9 to 20 burn it, whatever
  // the input does; from 21 the frame is burnt out.
  EffectHarness a(zephrons_descriptor_Burn(), 64, 40), b(zephrons_descriptor_Burn(), 64, 40);
  fill_noise(a.input(0), 5);
  fill_noise(b.input(0), 5);
  set_all(a, kBurnOn);
  set_all(b, kBurnOn);
  std::vector<unsigned short> frame8;
  for (int f = 0; f <= 20; ++f) {
    if (f == 9) fill_noise(b.input(0), 77);
    ASSERT_EQ(a.render(f), 1);
    ASSERT_EQ(b.render(f), 1);
    if (f <= 8) {
      EXPECT_TRUE(output_is(a, unchanged)) << "frame " << f;
      if (f == 8) frame8 = colours_of(a.output());
      continue;
    }
    // The alpha is each input's own.
    EXPECT_TRUE(colours_of(a.output()) == colours_of(b.output())) << "frame " << f;
    EXPECT_FALSE(colours_of(a.output()) == frame8) << "frame " << f;
  }
}

TEST(Burn, BurntOutFramesAreFlat) {
  struct Case {
    int to;  // 0-based "Burn: %s"
    int value;
  } cases[] = {{0, 0}, {1, 32767}};
  for (const Case& c : cases)
    for (double t : {21.0, 22.0, 500.0}) {
      EffectHarness h(zephrons_descriptor_Burn(), 30, 20);
      fill_noise(h.input(0), 8);
      set_all(h, kBurnOn);
      h.set_option("Burn: %s", c.to);
      ASSERT_EQ(h.render(t), 1);
      EXPECT_TRUE(output_is(h, [&](const int* in, int ch) { return ch == 3 ? in[3] : c.value; })) << t;
    }
}

TEST(Burn, TheFirstBurningFrameOfATinyFrameKeepsThePicture) {
  // Frame 9: progress 0.1, blob radii under 2 x (W x 0.1 x 0.25) pixels
  // around the middle. A frame one pixel wide or high has no pixel to warp:
  // away from the blobs it is the kept frame.
  struct Case {
    int w, h;
    int x0, x1;  // columns compared
  } cases[] = {{1, 1, 0, 0}, {1, 20, 0, 0}, {40, 1, 0, 12}, {40, 1, 28, 39}, {2, 1, 0, 1}};
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_Burn(), c.w, c.h);
    fill15(h.input(0), 20000, 12000, 4000, 32767);
    set_all(h, kBurnOn);
    ASSERT_EQ(h.render(8), 1);
    ASSERT_EQ(h.render(9), 1);
    EXPECT_TRUE(region_is(h.output(), c.x0, 0, c.x1, c.h - 1,
                          [](int, int, int ch) { return ch == 0 ? 20000 : ch == 1 ? 12000 : 4000; }))
        << c.w << "x" << c.h;
  }
}

TEST(Burn, AFarmsLaterRangeEqualsThoseFramesOfTheWholeRender) {
  // Input frames that differ (fresh grain on each), so a replay that read
  // the wrong frame would show.
  fxhost_run::Scratch dir;
  const std::string size = "48x32";
  fxhost_run::Result r =
      fxhost_run::run(dir, {"render", "Zephrons.AddGrain", "-i", ZEPHRONS_SOURCE_DIR "/tests/data/coffee.png",
                            "--size", size, "--frames", "0-20", "-o", dir / "in.####.png", "--set", "Red=30"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> burn = {"render", "Zephrons.Burn", "-i", dir / "in.####.png", "--set", "Burn=1",
                                         "--set", "Direction=Top Right", "--set", "Burn Duratio=8"};
  std::vector<std::string> whole = burn, part = burn;
  whole.insert(whole.end(), {"--frames", "0-20", "-o", dir / "whole.####.png"});
  part.insert(part.end(), {"--frames", "14-20", "-o", dir / "part.####.png"});
  r = fxhost_run::run(dir, whole);
  ASSERT_EQ(r.status, 0) << r.err;
  r = fxhost_run::run(dir, part);
  ASSERT_EQ(r.status, 0) << r.err;
  for (int f = 14; f <= 20; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "%04d.png", f);
    const std::string a = fxhost_run::read_all(dir / ("whole." + std::string(name)));
    ASSERT_FALSE(a.empty()) << f;
    EXPECT_TRUE(a == fxhost_run::read_all(dir / ("part." + std::string(name)))) << "frame " << f;
  }
}

// ---------------------------------------------------------------- Vignette

// 200 x 120, centre (100, 60); "Width" 0.5: the shape's size is 50 pixels.
constexpr int kVw = 200, kVh = 120;

double distance_from_centre(int x, int y) { return std::hypot(x - 100.0, y - 60.0); }

TEST(Vignette, WorkedAmounts) {
  // Frame 200 wide, centre (100, 60), "Width" and "Height" 0.5: a shape of
  // 50 pixels; a frame of size r is 0.5 r by 0.5 r either side.
  struct Case {
    const char* what;
    int shape;
    double go, end, bevel, x, y, want;
  } cases[] = {
      // (72.5 - 70) / (75 - 70) = 0.5: (3 - 1) 0.25.
      {"circle mid-ramp", kVignetteCircle, 1.4, 1.5, 0.14, 172.5, 60, 0.5},
      // Go = End: 0 up to the outline, 1 beyond.
      {"circle on the outline", kVignetteCircle, 1.4, 1.4, 0.14, 170, 60, 0},
      {"circle past it", kVignetteCircle, 1.4, 1.4, 0.14, 170.5, 60, 1},
      {"ellipse on the outline", kVignetteEllipse, 1.4, 1.4, 0.14, 170, 60, 0},
      {"ellipse past it", kVignetteEllipse, 1.4, 1.4, 0.14, 100, 130.5, 1},
      // Go 0: linear from the centre to End 1.6, 80 pixels.
      {"ellipse Go 0, centre", kVignetteEllipse, 0, 1.6, 0.14, 100, 60, 0},
      {"ellipse Go 0, half way", kVignetteEllipse, 0, 1.6, 0.14, 140, 60, 0.5},
      {"ellipse Go 0, End 0", kVignetteEllipse, 0, 0, 0.14, 101, 60, 1},
      {"frame on the outline", kVignetteFrame, 1.4, 1.4, 0.14, 170, 60, 0},
      {"frame past it", kVignetteFrame, 1.4, 1.4, 0.14, 170.5, 60, 1},
      // Go 0: the side band from the centre to 70 pixels, 35 in: 0.5.
      {"frame Go 0, side band", kVignetteFrame, 0, 1.4, 0.14, 135, 60, 0.5},
      // Bevel 0, Go 1 and End 2: inner and outer half sizes 50 and 100.
      // (80, 60) from the centre lies in the side band's corner triangle:
      // (80 - 50) / 50 = 0.6, (3 - 1.2) 0.36; (60, 80) in the top one.
      {"mitred corner, side", kVignetteFrame, 1, 2, 0, 180, 120, 0.648},
      {"mitred corner, top", kVignetteFrame, 1, 2, 0, 160, 140, 0.648},
      // Go beyond End: 1 - 0.6 = 0.4, (3 - 0.8) 0.16.
      {"mitred corner inverted", kVignetteFrame, 2, 1, 0, 180, 120, 0.352},
  };
  for (const Case& c : cases) {
    VignettePlan p;
    p.shape = c.shape;
    p.cx = 100;
    p.cy = 60;
    p.w = 200;
    p.width = p.height = 0.5;
    p.go = c.go;
    p.end = c.end;
    p.bevel = c.bevel;
    const double v = vignette_amount(p, c.x, c.y);
    EXPECT_NEAR(v, c.want, 1e-9) << c.what;
  }
}

TEST(Vignette, DefaultCircleRampsFrom70To75Pixels) {
  // Go 1.4 and End 1.5 of 50: clear within 70 pixels (16384 x 32767 >> 15
  // = 16383), black beyond 75.
  EffectHarness h(zephrons_descriptor_Vignette(), kVw, kVh);
  fill15(h.input(0), 16384, 16384, 16384, 32767);
  ASSERT_EQ(h.render(0), 1);
  int ramp = 0;
  for (int y = 0; y < kVh; ++y)
    for (int x = 0; x < kVw; ++x) {
      const double d = distance_from_centre(x, y);
      const int v = v15(h.output(), x, y, 0);
      if (d <= 70) {
        ASSERT_EQ(v, 16383) << x << " " << y;
      } else if (d > 75) {
        ASSERT_EQ(v, 0) << x << " " << y;
      } else {
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 16383);
        ramp += v > 0 && v < 16383;
      }
    }
  EXPECT_GT(ramp, 100);
}

TEST(Vignette, GoBeyondEndDarkensTheCentreOfEveryShape) {
  for (int shape = 0; shape < 3; ++shape)
    for (bool inverted : {false, true}) {
      EffectHarness h(zephrons_descriptor_Vignette(), kVw, kVh);
      fill15(h.input(0), 16384, 16384, 16384, 32767);
      h.set_option("Shape: %s", shape);
      set_all(h, {{"Vignette Go", inverted ? 1.5 : 1.4}, {"Vignette End", inverted ? 1.4 : 1.5}, {"Height", 0.4}});
      ASSERT_EQ(h.render(0), 1);
      EXPECT_EQ(v15(h.output(), 100, 60, 0), inverted ? 0 : 16383) << shape;
      EXPECT_EQ(v15(h.output(), 0, 0, 0), inverted ? 16383 : 0) << shape;
    }
}

TEST(Vignette, RotatingTheEllipseAQuarterTurnSwapsItsSizes) {
  std::vector<unsigned short> frames[2];
  const Settings cases[2] = {{{"Width", 0.5}, {"Height", 0.25}, {"Rotate", 90}},
                             {{"Width", 0.25}, {"Height", 0.5}, {"Rotate", 0}}};
  for (int k = 0; k < 2; ++k) {
    EffectHarness h(zephrons_descriptor_Vignette(), kVw, kVh);
    fill15(h.input(0), 16384, 16384, 16384, 32767);
    h.set_option("Shape: %s", 1);
    set_all(h, cases[k]);
    ASSERT_EQ(h.render(0), 1);
    frames[k] = pixels_of(h.output());
  }
  int differ = 0;
  for (size_t i = 0; i < frames[0].size(); ++i) {
    ASSERT_LE(std::abs((int)frames[0][i] - (int)frames[1][i]), 2) << i;
    differ += frames[0][i] != frames[1][i];
  }
  EXPECT_LT(differ, 10);
  // The shape is upright: clear 40 pixels above the centre, dark 40 beside.
  EXPECT_EQ(frames[0][((size_t)100 * kVw + 100) * 4] >> 1, 16383);
  EXPECT_EQ(frames[0][((size_t)60 * kVw + 140) * 4] >> 1, 0);
}

TEST(Vignette, ZeroWidthRampsAndGoZeroAreWellDefined) {
  struct Case {
    const char* what;
    int shape;
    Settings set;
    int x, y, want;
  } cases[] = {
      // Go = End = 1.4: a hard edge at 70 pixels, the outline itself clear.
      {"circle at the outline", 0, {{"Vignette Go", 1.4}}, 170, 60, 16383},
      {"circle past the outline", 0, {{"Vignette Go", 1.4}}, 171, 60, 0},
      {"ellipse at the outline", 1, {{"Vignette Go", 1.4}, {"Height", 0.5}}, 170, 60, 16383},
      {"ellipse past the outline", 1, {{"Vignette Go", 1.4}, {"Height", 0.5}}, 171, 60, 0},
      {"frame inside", 2, {{"Vignette Go", 1.4}, {"Height", 0.5}}, 169, 60, 16383},
      {"frame outside", 2, {{"Vignette Go", 1.4}, {"Height", 0.5}}, 171, 60, 0},
      // Go 0 on the ellipse: a linear ramp from the centre out to End 1.6
      // (80 pixels); half way, 40 pixels out, k = 16383 leaves 16384 of
      // 32767: 16384 x 16384 >> 15 = 8192.
      {"ellipse Go 0, centre", 1, {{"Vignette Go", 0}, {"Vignette End", 1.6}, {"Height", 0.5}}, 100, 60, 16383},
      {"ellipse Go 0, half way", 1, {{"Vignette Go", 0}, {"Vignette End", 1.6}, {"Height", 0.5}}, 140, 60, 8192},
      {"everything 0, centre", 1, {{"Vignette Go", 0}, {"Vignette End", 0}}, 100, 60, 16383},
      {"everything 0, beside", 1, {{"Vignette Go", 0}, {"Vignette End", 0}}, 101, 60, 0},
  };
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_Vignette(), kVw, kVh);
    fill15(h.input(0), 16384, 16384, 16384, 32767);
    h.set_option("Shape: %s", c.shape);
    h.set_number("Vignette End", 1.4);
    set_all(h, c.set);
    ASSERT_EQ(h.render(0), 1);
    EXPECT_EQ(v15(h.output(), c.x, c.y, 0), c.want) << c.what;
  }
  // Go = End on the frame: only the two values.
  EffectHarness h(zephrons_descriptor_Vignette(), kVw, kVh);
  fill15(h.input(0), 16384, 16384, 16384, 32767);
  h.set_option("Shape: %s", 2);
  set_all(h, {{"Vignette Go", 0.8}, {"Vignette End", 0.8}, {"Bevel", 50}});
  ASSERT_EQ(h.render(0), 1);
  for (int y = 0; y < kVh; ++y)
    for (int x = 0; x < kVw; ++x) {
      const int v = v15(h.output(), x, y, 0);
      ASSERT_TRUE(v == 0 || v == 16383) << x << " " << y << ": " << v;
    }
}

using family_checks::HandleDrag;

// Viewer pixel (X, Y) reaches the overlay as (X + 0.5, H - Y - 0.5); the
// frames are 200 x 120, centre (100, 60), the shape 50 pixels.
HANDLE_DRAGS(FilmLooks,
             // Circle: handle 2 (Go) at 170, dragged to 160: Go 60 / 50;
             // handle 1 (Width) at 150 to 140: Width 0.5 x 40 / 50.
             HandleDrag{"VignetteGoAndWidth",
                        "Zephrons.Vignette",
                        200,
                        120,
                        {},
                        "press 169.5 59.5; drag 159.5 59.5; release 159.5 59.5; "
                        "press 149.5 59.5; drag 139.5 59.5; release 139.5 59.5",
                        {{0, 1.2}, {7, 0.4}}},
             // Ellipse turned 315 degrees, as wide as high: its corner
             // handle, straight below the centre at (100, 10), has nothing
             // to measure the drag along; the drag leaves both sizes.
             HandleDrag{"VignetteEllipseCornerEdgeOn",
                        "Zephrons.Vignette",
                        200,
                        120,
                        {"--set", "Shape=Ellipse", "--set", "Rotate=315"},
                        "press 99.5 109.5; drag 129.5 109.5; release 129.5 109.5",
                        {{7, 0.5}, {8, 0.5}}},
             // EdgeLeak: red at 100, dragged to 150: "Red X" 0.75; then
             // the entry-edge handle 20 pixels right moves all three.
             HandleDrag{"EdgeLeakReaches",
                        "Zephrons.EdgeLeak",
                        200,
                        120,
                        {},
                        "press 99.5 59.5; drag 149.5 59.5; release 149.5 59.5; "
                        "press 0.5 59.5; drag 20.5 59.5; release 20.5 59.5",
                        {{5, 0.85}, {6, 0.5}, {7, 0.4}}});

// ---------------------------------------------------------------- LightLeak

TEST(LightLeak, NoSizeOrNoStrengthKeepsThePicture) {
  const Settings cases[] = {{{"Pattern Size", 0}}, {{"Fog", 0}, {"Thickness", 0}}};
  for (const Settings& s : cases) {
    EffectHarness h(zephrons_descriptor_LightLeak(), 80, 60);
    fill_noise(h.input(0), 3);
    set_all(h, s);
    ASSERT_EQ(h.render(4), 1);
    EXPECT_TRUE(output_is(h, unchanged));
  }
}

TEST(LightLeak, APatternIsOneLayoutOnEveryFrame) {
  auto frame = [](Settings s, double t) {
    EffectHarness h(zephrons_descriptor_LightLeak(), 80, 60);
    fill15(h.input(0), 6000, 6000, 6000, 32767);
    set_all(h, s);
    EXPECT_EQ(h.render(t), 1);
    return pixels_of(h.output());
  };
  const std::vector<unsigned short> first = frame({}, 0);
  EXPECT_FALSE(first == frame({{"Pattern Size", 0}}, 0)) << "the leak shows";
  EXPECT_TRUE(first == frame({}, 7));
  EXPECT_TRUE(first == frame({}, 123456));
  EXPECT_FALSE(first == frame({{"Light Patter", 651}}, 0));
  // The wobble moves with the frame, and a negative frame reads the table
  // as the frame 2^18 later does.
  const Settings wobble = {{"Add Randomne", 1}};
  EXPECT_FALSE(frame(wobble, 3) == frame(wobble, 4));
  EXPECT_TRUE(frame(wobble, -5) == frame(wobble, 262139));
}

// ---------------------------------------------------------------- EdgeLeak

TEST(EdgeLeak, StraightRedBandOnBlack) {
  // Wobbliness 0: the edge sits at 0.5 on every row. Red Soft 20: full up
  // to 0.4 of the width, a smoothstep to nothing at 0.5. On black the luma
  // is 0: red gains only the fog, 0.2 x 32767 = 6553.
  struct Case {
    int dir;  // 0-based "Dir: %s"
    int full_from, full_to, none_from, none_to;
  } cases[] = {{0, 0, 79, 100, 199}, {1, 100, 199, 0, 79}};
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_EdgeLeak(), 200, 30);
    fill15(h.input(0), 0, 0, 0, 32767);
    set_all(h, {{"Wobbliness", 0}, {"Yellow X", -1}, {"White X", -1}, {"Red X", 0.5}, {"Red Soft", 20}});
    h.set_option("Dir: %s", c.dir);
    ASSERT_EQ(h.render(0), 1);
    EXPECT_TRUE(region_is(h.output(), c.full_from, 0, c.full_to, 29, [](int, int, int ch) { return ch ? 0 : 6553; }))
        << c.dir;
    EXPECT_TRUE(region_is(h.output(), c.none_from, 0, c.none_to, 29, [](int, int, int) { return 0; })) << c.dir;
  }
}

TEST(EdgeLeak, AFrameOf4200RowsHasAnEdgeOnEveryRow) {
  EffectHarness h(zephrons_descriptor_EdgeLeak(), 10, 4200);
  fill15(h.input(0), 0, 0, 0, 32767);
  set_all(h, {{"Wobbliness", 0}, {"Yellow X", -1}, {"White X", -1}});
  ASSERT_EQ(h.render(0), 1);
  EXPECT_TRUE(region_is(h.output(), 0, 0, 3, 4199, [](int, int, int ch) { return ch ? 0 : 6553; }));
}

// ---------------------------------------------------------------- RemGrain

TEST(RemGrain, TheWeakestChannelIsRebuiltAndAFlatSampleSmoothsNothing) {
  // The left half flat, the right half noise; the sample (x 12..28) lies
  // in the flat half, so its variance and the smoothing limit are 0.
  struct Case {
    int r, g, b;
    int rebuilt;  // -1: none
  } cases[] = {{2, 1, 0, 2}, {2, 0, 1, 1}, {3, 3, 3, 0}, {0, 0, 0, -1}};
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_RemGrain(), 80, 40);
    fill_noise(h.input(0), 9);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) set15(h.input(0), x, y, 20000, 16000, 12000, 32767);
    set_all(h, {{"Red Dominanc", c.r}, {"Green Domina", c.g}, {"Blue Dominan", c.b}, {"Centre_X", 0.25},
              {"Scale X", 0.2}});
    ASSERT_EQ(h.render(0), 1);
    int changed = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 80; ++x)
        for (int ch = 0; ch < 4; ++ch) {
          const int in = v15(h.input(0), x, y, ch), out = v15(h.output(), x, y, ch);
          if (ch != c.rebuilt || x < 38) {
            ASSERT_EQ(out, in) << c.r << c.g << c.b << " at " << x << " " << y << " channel " << ch;
          } else {
            changed += out != in;
          }
        }
    if (c.rebuilt >= 0) {
      EXPECT_GT(changed, 200) << c.r << c.g << c.b;
    }
  }
}

TEST(RemGrain, KeepingStatisticsBeforeAnyWereMeasuredRebuildsRed) {
  // From construction the kept statistics are red, a weight sum of 1 and a
  // limit of 0: red is rebuilt and nothing smoothed.
  EffectHarness h(zephrons_descriptor_RemGrain(), 40, 30);
  fill_noise(h.input(0), 12);
  h.set_bool("Use Througho", true);
  ASSERT_EQ(h.render(0), 1);
  int changed = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      for (int c = 1; c < 4; ++c) ASSERT_EQ(v15(h.output(), x, y, c), v15(h.input(0), x, y, c));
      changed += v15(h.output(), x, y, 0) != v15(h.input(0), x, y, 0);
    }
  EXPECT_GT(changed, 100);
}

// ---------------------------------------------------------------- RemGrain2

TEST(RemGrain2, NoSharpnessIsTheBlurredChannel) {
  // "Red Sharp" 0: k = 0, red = 32767 x (red blurred by amount 5 x 0.25)
  // >> 15 over the whole frame.
  constexpr int W = 40, H = 30;
  EffectHarness h(zephrons_descriptor_RemGrain2(), W, H);
  fill_noise(h.input(0), 2);
  h.set_number("Red Sharp", 0);
  ASSERT_EQ(h.render(0), 1);
  RgbaImage in(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      in.at(x, y) = {(uint16_t)v15(h.input(0), x, y, 0), (uint16_t)v15(h.input(0), x, y, 1),
                     (uint16_t)v15(h.input(0), x, y, 2), (uint16_t)v15(h.input(0), x, y, 3)};
  recursive_gaussian_blur_channel(&in, 1.25f, nullptr, 2, 0, 0);
  EXPECT_TRUE(region_is(h.output(), 0, 0, W - 1, H - 1, [&](int x, int y, int ch) {
    return ch == 0 ? (32767 * in.at(x, y).r) >> 15 : v15(h.output(), x, y, ch);
  }));
}

TEST(RemGrain2, MixWithRedAloneLeavesGreenAndBlueAtZero) {
  EffectHarness h(zephrons_descriptor_RemGrain2(), 40, 30);
  fill_noise(h.input(0), 6);
  set_all(h, {{"ROI box", 1}});
  CWidget* mix_g = h.node()->control(2);
  CWidget* mix_b = h.node()->control(3);
  for (CWidget* w : {mix_g, mix_b}) {
    ControlValue v;
    w->set_static(v);
    h.node()->notify_control_changed(w, 1, 0);
  }
  ASSERT_EQ(h.render(0), 1);
  int red = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      ASSERT_EQ(v15(h.output(), x, y, 1), 0);
      ASSERT_EQ(v15(h.output(), x, y, 2), 0);
      red += v15(h.output(), x, y, 0) > 0;
    }
  EXPECT_GT(red, 40 * 30 / 2);
}

TEST(RemGrain2, CornersOnOneColumnMakeARegionOneColumnWide) {
  EffectHarness h(zephrons_descriptor_RemGrain2(), 40, 30);
  fill_noise(h.input(0), 13);
  set_all(h, {{"ROI box", 1}, {"Pos1_X", 0.5}, {"Pos2_X", 0.5}, {"Pos1_Y", 0.2}, {"Pos2_Y", 0.8}});
  ASSERT_EQ(h.render(0), 1);
  // Rows trunc(0.2 x 30) = 6 to 23 of column 20.
  int changed = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      for (int c = 0; c < 3; ++c) {
        const bool inside = x == 20 && y >= 6 && y < 24;
        if (!inside) {
          ASSERT_EQ(v15(h.output(), x, y, c), v15(h.input(0), x, y, c)) << x << " " << y;
        } else {
          changed += v15(h.output(), x, y, c) != v15(h.input(0), x, y, c);
        }
      }
  EXPECT_GT(changed, 18);
}

// ---------------------------------------------------------------- the family table

std::vector<FamilyRow> film_look_rows() {
  FamilyRow add_grain{"AddGrain", zephrons_descriptor_AddGrain, {}, {}, 0, false};
  add_grain.deterministic = false;  // the gaussian stream runs on
  add_grain.out_of_range = {{{"GrainSize", 1e9}}, {{"Red", 1e12}, {"Green", -1e12}, {"Luminance Bi", 1}}};
  FamilyRow add_blobs = add_grain;
  add_blobs.label = "AddGrainBlobs";
  add_blobs.named = {{"GrainSize", 25}, {"Luminance Bi", 1}};
  add_blobs.out_of_range = {{{"GrainSize", 25}, {"Red", 1e12}, {"Monochrome G", 0}}};
  // A burning frame: each render replays the burn from frame 8.
  FamilyRow burn{"Burn", zephrons_descriptor_Burn, {}, {"Direction: %s", "Burn: %s"}, 0, false};
  burn.named = {{"Burn", 1}};
  burn.time = 12;
  burn.out_of_range = {{{"Burn Duratio", 1e9}}, {{"Burn Starts", -1e12}}, {{"Burn Starts", 1e12}, {"Lift", 1e9}}};
  FamilyRow vignette{"Vignette", zephrons_descriptor_Vignette, {}, {"Shape: %s"}, 0, false};
  vignette.out_of_range = {{{"Vignette Go", -1e9}, {"Vignette End", 1e9}},
                           {{"Width", 0}, {"Height", -5}},
                           {{"Density", 1e9}, {"Centre_X", 1e12}}};
  FamilyRow frame = vignette;
  frame.label = "VignetteFrame";
  frame.named = {{"Shape: %s", 2}, {"Bevel", 40}};
  frame.out_of_range = {{{"Shape: %s", 2}, {"Bevel", 1e9}}, {{"Shape: %s", 2}, {"Vignette End", 0}, {"Height", 1e9}}};
  FamilyRow leak{"LightLeak", zephrons_descriptor_LightLeak, {}, {}, 0, false};
  leak.named = {{"Add Randomne", 1}};
  leak.time = 3;
  leak.out_of_range = {{{"Light Spots", 1e9}, {"Pattern Size", 1e9}},
                       {{"Light Patter", -5}},
                       {{"Add Randomne", 1}, {"Size Wobble", 1e12}, {"Spot Wobble", -1e12}}};
  FamilyRow edge{"EdgeLeak", zephrons_descriptor_EdgeLeak, {}, {"Dir: %s"}, 0, false};
  edge.deterministic = false;  // the edge walk runs on
  edge.out_of_range = {{{"Red X", 1e12}, {"Wobbliness", 1e12}}, {{"Yellow Soft", -1e9}, {"Thickness", 1e9}}};
  FamilyRow remgrain{"RemGrain", zephrons_descriptor_RemGrain, {}, {}, 0, true};
  remgrain.out_of_range = {{{"Red Dominanc", 1e9}}, {{"Scale X", -1e9}, {"Centre_X", 1e12}}};
  FamilyRow remgrain2{"RemGrain2", zephrons_descriptor_RemGrain2, {}, {"RGB: %s"}, 0, false};
  remgrain2.named = {{"ROI box", 1}};
  remgrain2.out_of_range = {{{"Red Blur", 1e9}, {"Red Sharp", 1e9}},
                            {{"ROI box", 1}, {"Pos1_X", 1e12}, {"Pos2_Y", -1e12}}};
  FamilyRow exclusive = remgrain2;
  exclusive.label = "RemGrain2Exclusive";
  exclusive.named = {{"RGB: %s", 1}};
  return {add_grain, add_blobs, burn, vignette, frame, leak, edge, remgrain, remgrain2, exclusive};
}

FAMILY_CHECKS(FilmLooks, film_look_rows());
FAMILY_EXTRA_CHECKS(FilmLooks)

}  // namespace
