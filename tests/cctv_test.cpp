// CCTV: the quadrants and their order, held cameras and "Force Update",
// resolution, scan lines, the rolling bar and the split lines, the timecode
// forms, captions in the bitmap font, and the radio rule of the "Show"
// switches.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "fxhost_run.h"
#include "host_pixels.h"
#include "image_io.h"
#include "tv/CCTV/CCTV.h"

const PluginDescriptor& zephrons_descriptor_CCTV();

namespace {

// Host controls (0-based creation order) reached by number: their labels
// repeat or are cut.
constexpr int kForceUpdate = 19;
constexpr int kShow = 20;        // + camera (0-based)
constexpr int kHoldFrames = 24;  // + camera
constexpr int kHoldOffset = 28;  // + camera
constexpr int kCaption = 63;     // + camera
constexpr int kTimecode = 72;    // + camera

void set_index(EffectHarness& h, int index, double v, bool notify = true) {
  CWidget* w = h.node()->control(index);
  ControlValue cv;
  cv.v[0] = v;
  w->set_static(cv);
  if (notify) h.node()->notify_control_changed(w, 2, 0);
}

void set_text(EffectHarness& h, int index, const std::string& text) {
  CWidget* w = h.node()->control(index);
  ControlValue cv;
  cv.text = text;
  w->set_static(cv);
  h.node()->notify_control_changed(w, 2, 0);
}

// The monitor leaves the held picture as it is: no block, grade, scan line
// or split line.
void neutral_monitor(EffectHarness& h, bool four_way) {
  h.set_option("DispMode: %s", four_way ? 1 : 0);
  h.set_option("Resolution: %s", 0);
  h.set_number("Brightness", 100);
  h.set_number("Saturation", 100);
  h.set_bool("Scan Lines", false);
  h.set_number("Border Width", 0);
}

// A flat 15-bit grey in every camera input that is connected.
void fill_grey(HostImage& img, int v) { fill15(img, v, v, v, 32767); }

// ---------------------------------------------------------------- snow

TEST(CctvSnow, SnowSamplesStayFifteenBitThroughTheSoftening) {
  // Black cameras, 1-way, "Snow Brig" 100: the tables hold trunc(N(0, 1) x
  // 11468.45) (blue x 9830.1), which the snow rows clamp to 0..32767: about
  // half the samples are 0 (the negative half) and those beyond 2.86
  // deviations (32767 / 11468.45; about 0.2 %, some 43 of 20000) are 32767.
  // Softened, the snow image is blurred in all four channels, so none of
  // them may hold more than 15 bits.
  const int W = 200, H = 100;
  struct Case {
    const char* what;
    int shown;  // 0-based
    bool bw;
    double soft;
  } cases[] = {
      {"camera 4, soft 2", 3, false, 2},
      {"camera 1, soft 2", 0, false, 2},
      {"camera 3, black and white, soft 1", 2, true, 1},
      {"camera 4, not softened", 3, false, 0},
  };
  static const char* const kSnow[4] = {"C1 Snow", "C2 Snow", "C3 Snow", "C4 Snow"};
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_CCTV(), W, H);
    neutral_monitor(h, false);
    for (int n = 0; n < 4; ++n) fill_grey(h.input(n), 0);
    if (c.bw) {
      h.set_bool("Colour Monit", false);
      h.set_bool("BW Monitor", true);
    }
    set_index(h, kShow + c.shown, 1);
    h.set_bool(kSnow[c.shown], true);
    h.set_number(std::string(kSnow[c.shown]) + " Soft", c.soft);
    h.set_number(std::string(kSnow[c.shown]) + " Brig", 100);
    for (int t = 0; t < 2; ++t) ASSERT_EQ(h.render(t), 1) << c.what;
    ASSERT_NE(h.node()->control(kShow + c.shown)->current().v[0], 0) << c.what;
    const RgbaImage* S = static_cast<CCTV*>(h.node()->effect)->snow_image();
    ASSERT_TRUE(S) << c.what;
    int zeros = 0, full = 0, over = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const RgbaPixel& p = S->row(y)[x];
        over += (p.r > 32767) + (p.g > 32767) + (p.b > 32767) + (p.a > 32767);
        zeros += p.r == 0;
        full += p.r == 32767;
      }
    EXPECT_EQ(over, 0) << c.what;
    if (c.soft == 0) {
      EXPECT_NEAR(zeros, W * H / 2, W * H / 20) << c.what;
      EXPECT_GT(full, 10) << c.what;
      EXPECT_LT(full, 100) << c.what;
      // On black cameras the monitor shows the snow itself.
      for (int y = 0; y < H; y += 7)
        for (int x = 0; x < W; x += 3) ASSERT_EQ(out15(h, x, y, 0), S->row(y)[x].r) << c.what;
    }
  }
}

// ---------------------------------------------------------------- quadrants

TEST(CctvQuadrants, EveryQuadrantIsCameraOneDecimatedWhenItIsTheOnlyInput) {
  for (int size : {0, 1}) {
    const int W = size ? 41 : 40, H = size ? 31 : 30;  // odd sizes too
    EffectHarness h(zephrons_descriptor_CCTV(), W, H);
    fill_noise(h.input(0), 31);
    for (int i = 1; i < 4; ++i) h.drop_input(i);
    neutral_monitor(h, true);
    ASSERT_EQ(h.render(0), 1);
    const int hw = W / 2, hh = H / 2;
    const int corner[4][2] = {{0, hh}, {hw, hh}, {hw, 0}, {0, 0}};
    for (int n = 0; n < 4; ++n) {
      const int x0 = corner[n][0], y0 = corner[n][1];
      const int x1 = n == 0 || n == 3 ? hw : W, y1 = n < 2 ? H : hh;
      EXPECT_TRUE(region_is(h.output(), x0, y0, x1 - 1, y1 - 1, [&](int x, int y, int c) {
        return v15(h.input(0), 2 * (x - x0), 2 * (y - y0), c);
      })) << "camera " << n + 1 << " at " << W << " x " << H;
    }
  }
}

TEST(CctvQuadrants, CameraOneIsTopLeftInTheFile) {
  fxhost_run::Scratch dir;
  const int grey[4] = {4000, 12000, 20000, 28000};
  std::vector<std::string> args = {"render", "CCTV", "--size", "64x48", "-o", dir / "out.png", "--set",
                                   "Resolution: %s=Highest Res", "--set", "Brightness=100", "--set", "Saturation=100",
                                   "--set", "Scan Lines=0", "--set", "Border Width=0"};
  for (int n = 0; n < 4; ++n) {
    HostImage img(64, 48);
    fill_grey(img, grey[n]);
    std::string err;
    const std::string name = dir / ("cam" + std::to_string(n + 1) + ".png");
    ASSERT_TRUE(image_write(name, img.img, &err)) << err;
    args.insert(args.end(), {"-i", name});
  }
  const fxhost_run::Result r = fxhost_run::run(dir, args);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string err;
  _image_str* out = image_read(dir / "out.png", &err);
  ASSERT_TRUE(out) << err;
  // The file's top rows are the last host rows: camera 1 top left, 2 top
  // right, 3 bottom right, 4 bottom left.
  auto grey_at = [&](int x, int file_row) {
    return out->data[((size_t)(47 - file_row) * 64 + x) * out->channels] >> 1;
  };
  EXPECT_EQ(grey_at(5, 5), grey[0]);
  EXPECT_EQ(grey_at(60, 5), grey[1]);
  EXPECT_EQ(grey_at(60, 40), grey[2]);
  EXPECT_EQ(grey_at(5, 40), grey[3]);
  img_delete(out);
}

// ---------------------------------------------------------------- holds

TEST(CctvHold, CamerasTakeTheirFramesOnTheirHoldAndForceUpdateRestartsIt) {
  // Camera 1 every frame, camera 2 every 5th, camera 3 only when refreshed;
  // "Force Update" pressed before frame 8 (the last frame rendered is 7).
  const int W = 24, H = 16;
  EffectHarness h(zephrons_descriptor_CCTV(), W, H);
  neutral_monitor(h, true);
  set_index(h, kHoldFrames + 1, 5);
  set_index(h, kHoldOffset + 1, 0);
  set_index(h, kHoldFrames + 2, 100);
  h.drop_input(3);
  auto value = [](int camera, int t) { return 1000 * (camera + 1) + 100 * t; };
  // The frame each camera shows on frames 0 .. 17.
  const int camera2[18] = {0, 0, 0, 0, 0, 5, 5, 5, 8, 8, 8, 8, 12, 12, 12, 12, 12, 17};
  for (int t = 0; t < 18; ++t) {
    for (int n = 0; n < 3; ++n) fill_grey(h.input(n), value(n, t));
    if (t == 8) h.node()->notify_control_changed(h.node()->control(kForceUpdate), 1, 0);
    ASSERT_EQ(h.render(t), 1);
    EXPECT_EQ(v15(h.output(), 2, H - 2, 0), value(0, t)) << "camera 1, frame " << t;
    EXPECT_EQ(v15(h.output(), W - 2, H - 2, 0), value(1, camera2[t])) << "camera 2, frame " << t;
    EXPECT_EQ(v15(h.output(), W - 2, 2, 0), value(2, t < 8 ? 0 : 8)) << "camera 3, frame " << t;
  }
}

TEST(CctvHold, TheFirstForceUpdateByItsIndexRefreshesAHeldCameraFromTheCommandLine) {
  // 1-way, camera 1 held for 100 frames over a sequence whose frame k is a
  // flat grey of 1000 + 1000 k: frames 0 to 7 keep frame 0; "Force Update"
  // (#20, one of three buttons of that label) pressed just before frame 8
  // takes frame 8, and the hold restarts from frame 7, so frame 9 keeps it.
  fxhost_run::Scratch dir;
  for (int k = 0; k < 10; ++k) {
    HostImage img(16, 12);
    fill_grey(img, 1000 + 1000 * k);
    char name[32];
    std::snprintf(name, sizeof name, "cam.%04d.png", k);
    std::string err;
    ASSERT_TRUE(image_write(dir / name, img.img, &err)) << err;
  }
  const fxhost_run::Result r = fxhost_run::run(
      dir, {"render", "CCTV", "-i", dir / "cam.####.png", "--frames", "0-9", "--press", "#20@8", "-o",
            dir / "out.####.png", "--set", "DispMode: %s=1-way", "--set", "Resolution: %s=Highest Res", "--set",
            "Brightness=100", "--set", "Saturation=100", "--set", "Scan Lines=0", "--set", "C1 Hold Fram=100"});
  ASSERT_EQ(r.status, 0) << r.err;
  const int want[10] = {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 9000, 9000};
  for (int t = 0; t < 10; ++t) {
    char name[32];
    std::snprintf(name, sizeof name, "out.%04d.png", t);
    std::string err;
    _image_str* out = image_read(dir / name, &err);
    ASSERT_TRUE(out) << err;
    EXPECT_EQ(out->data[0] >> 1, want[t]) << "frame " << t;
    img_delete(out);
  }
}

TEST(CctvHold, AHoldOfNoFramesLoadedFromASavedNodeTakesEveryFrame) {
  // 4-way and 1-way, and a frame rate of 0 for the timecodes.
  for (bool four : {true, false}) {
    EffectHarness h(zephrons_descriptor_CCTV(), 24, 16);
    neutral_monitor(h, four);
    set_index(h, kHoldFrames, 0, false);
    set_index(h, kHoldFrames + 1, 0, false);
    set_index(h, kHoldOffset + 1, 3, false);
    h.set_bool("TimeCode (hh", true);
    h.set_number("fps", 0, false);
    for (int t = 0; t < 4; ++t) {
      for (int n = 0; n < 4; ++n) fill_grey(h.input(n), 2000 + 1000 * t + 100 * n);
      ASSERT_EQ(h.render(t), 1);
      // Camera 2 in 4-way (top right), camera 1 in 1-way.
      const int x = four ? 22 : 1, y = four ? 14 : 1;
      EXPECT_EQ(v15(h.output(), x, y, 0), 2000 + 1000 * t + (four ? 100 : 0)) << four << " frame " << t;
    }
  }
}

// ---------------------------------------------------------------- monitor

TEST(CctvMonitor, BlocksScanLinesRollingBarAndSplitLinesOnAFullHeightFrame) {
  const int W = 40, H = 576;
  struct Case {
    const char* what;
    std::function<void(EffectHarness&)> set;
    double time;
    bool noise, four_way;
    // From the input sample at (x, y); -1: below it. Null: the block test.
    std::function<int(int x, int y, int in)> want;
  } cases[] = {
      {"Lowest Res: blocks of 8 by 8 from row and column 0",
       [](EffectHarness& h) { h.set_option("Resolution: %s", 5); }, 0, true, false, nullptr},
      // Period trunc(0.7 x 576 / 100) = 4, factors frac(y / 4) + 1/4 + 0.2.
      {"Scan Width 0.7", [](EffectHarness& h) { h.set_bool("Scan Lines", true); }, 0, false, false,
       [](int, int y, int) {
         const int v[4] = {4500, 7000, 9500, 12000};
         return v[y % 4];
       }},
      // The bar: 86 rows, centre 576 - trunc(15 t + 57); rows strictly within
      // 43 of it are darkened.
      {"Roll on frame 0", [](EffectHarness& h) { h.set_bool("Roll", true); }, 0, false, false,
       [](int, int y, int in) { return y > 519 - 43 && y < 519 + 43 ? -1 : in; }},
      {"Roll on frame 1", [](EffectHarness& h) { h.set_bool("Roll", true); }, 1, false, false,
       [](int, int y, int in) { return y > 504 - 43 && y < 504 + 43 ? -1 : in; }},
      // Border Width 1.2: e = trunc(576 x 1.2 x 0.005) = 3.
      {"split lines 6 wide", [](EffectHarness& h) { h.set_number("Border Width", 1.2); }, 0, false, true,
       [](int x, int y, int in) { return (y >= 285 && y <= 290) || (x >= 17 && x <= 22) ? 0 : in; }},
  };
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_CCTV(), W, H);
    if (c.noise)
      fill_noise(h.input(0), 41);
    else
      fill_grey(h.input(0), 10000);
    neutral_monitor(h, c.four_way);
    // In 4-way one flat input fills the four quadrants alike.
    for (int i = 1; i < 4; ++i) h.drop_input(i);
    c.set(h);
    ASSERT_EQ(h.render(c.time), 1) << c.what;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const int in = v15(h.input(0), x, y, 0), got = v15(h.output(), x, y, 0);
        if (!c.want) {
          ASSERT_EQ(got, v15(h.input(0), x / 8 * 8, y / 8 * 8, 0)) << c.what << " (" << x << ", " << y << ")";
          continue;
        }
        const int want = c.want(x, y, in);
        if (want < 0)
          ASSERT_LT(got, in) << c.what << " row " << y;
        else
          ASSERT_EQ(got, want) << c.what << " (" << x << ", " << y << ")";
      }
  }
}

// ---------------------------------------------------------------- timecode

TEST(CctvTimecode, FormsCarriesAndFieldsOfAnySize) {
  struct Case {
    const char* text;
    double time;
    int fps, form;
    const char* want;
  } cases[] = {
      {"11:11:11:11", 0, 25, 1, "11:11 am"},
      {"11:11:11:11", 0, 25, 2, "11:11"},
      {"11:11:11:11", 0, 25, 3, "11:11:11"},
      {"11:11:11:11", 0, 25, 4, "11:11:11:11"},
      {"18:59:59:20", 5, 25, 1, " 7:00 pm"},
      {"18:59:59:20", 5, 25, 4, "19:00:00:00"},
      {"23:59:59:24", 1, 25, 1, "00:00 am"},
      {"22:30:00:00", 0, 25, 1, "10:30 pm"},
      {"12:00", 0, 25, 4, "12:00:00:00"},
      {"12:00", 0, 25, 1, " 0:00 pm"},
      {"", 3, 25, 4, "00:00:00:03"},
      // 90 frames at a rate of 0, taken as 1: 90 seconds.
      {"0:0:0:0", 90, 0, 4, "00:01:30:00"},
      // A negative field is printed whole, then cut.
      {"1:2:3:-999999999", 0, 25, 4, "01:02:03:-9"},
      // Hours beyond an int are held at 2147483647 = 24 x 89478485 + 7.
      {"99999999999999:0:0:0", 0, 25, 4, "07:00:00:00"},
      // 2147483657 frames: 85899346 s + 7 f; 1431655 min + 46 s; 23860 h +
      // 55 min; 23860 mod 24 = 4.
      {"0:0:0:2147483647", 10, 25, 4, "04:55:46:07"},
      {"-5:00", 0, 25, 1, "-5:00 am"},
  };
  for (const Case& c : cases) {
    char out[12];
    std::memset(out, 'x', sizeof out);
    cctv_format_timecode(out, c.text, c.time, c.fps, c.form);
    EXPECT_STREQ(out, c.want) << c.text << " at " << c.time << ", form " << c.form;
  }
}

// ---------------------------------------------------------------- captions

// A 1-way neutral monitor with captions on, camera 1 a flat grey.
void caption_setup(EffectHarness& h, const std::string& caption, double scale, double blend) {
  neutral_monitor(h, false);
  fill_grey(h.input(0), 20000);
  h.set_bool("Add Text", true);
  h.set_number("Text Scale", scale);
  h.set_number("Text Blend", blend);
  h.set_number("Text Positio_Y", 0.1);
  set_text(h, kCaption, caption);
}

TEST(CctvCaptions, ACaptionDarkensItsBoxOfTenByThirteenPixelsPerCharacterAt720) {
  // Text place (0.1, 0.1): column trunc(0.1 W), rows from trunc(0.1 H) + 1.
  struct Case {
    int width;
    const char* caption;
    double scale, blend;
    int box_w, box_h, inside;
  } cases[] = {
      {720, " ", 1, 50, 10, 13, 10000},
      {1440, " ", 1, 50, 20, 26, 10000},
      {720, "   ", 1, 50, 30, 13, 10000},
      {720, " ", 2, 50, 20, 26, 10000},
      {720, " ", 1, 1, 10, 13, 0},  // a blend of at most 1: an opaque box
      {720, "", 1, 50, 0, 0, 0},
      // Captions are cut at 64 characters.
      {720, "                                                                      ", 1, 50, 640, 13, 10000},
  };
  const int H = 60;
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_CCTV(), c.width, H);
    caption_setup(h, c.caption, c.scale, c.blend);
    ASSERT_EQ(h.render(0), 1);
    const int x0 = c.width / 10, y0 = 7;
    EXPECT_TRUE(region_is(h.output(), 0, 0, c.width - 1, H - 1, [&](int x, int y, int) {
      const bool in_box = x >= x0 && x < x0 + c.box_w && y >= y0 && y < y0 + c.box_h;
      return in_box ? c.inside : 20000;
    })) << c.width << " '" << c.caption << "' scale " << c.scale << " blend " << c.blend;
  }
}

TEST(CctvCaptions, ACaptionPastTheLeftEdgeIsCut) {
  // Five blanks from column trunc(-0.05 x 720) = -36: columns 0 to 13.
  EffectHarness h(zephrons_descriptor_CCTV(), 720, 40);
  caption_setup(h, "     ", 1, 50);
  h.set_number("Text Positio_X", -0.05, false);
  ASSERT_EQ(h.render(0), 1);
  // Rows 5 to 17 (y = trunc(0.1 x 40) = 4); the rows below keep their picture.
  EXPECT_TRUE(region_is(h.output(), 0, 0, 719, 39, [](int x, int y, int) {
    return x <= 13 && y >= 5 && y <= 17 ? 10000 : 20000;
  }));
}

TEST(CctvCaptions, TheFontDrawsTheGlyphsUprightBottomRowFirst) {
  // Rows 0 to 12 from the bottom, bit 7 the left pixel.
  struct Glyph {
    char ch;
    unsigned rows[13];
  } glyphs[] = {
      {' ', {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {'1', {0x00, 0x00, 0x7e, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x78, 0x38, 0x18}},
      {'A', {0x00, 0x00, 0xc3, 0xc3, 0xc3, 0xc3, 0xff, 0xc3, 0xc3, 0xc3, 0x66, 0x3c, 0x18}},
      {'g', {0x7e, 0xc3, 0x03, 0x03, 0x7f, 0xc3, 0xc3, 0xc3, 0x7e, 0x00, 0x00, 0x00, 0x00}},
      {'j', {0x38, 0x6c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x00, 0x00, 0x0c, 0x00}},
  };
  // An opaque box at W 720: white text, black around it, softened a little
  // ("Text Scale" 1), so lit pixels stay above half and unlit ones below.
  EffectHarness h(zephrons_descriptor_CCTV(), 720, 40);
  caption_setup(h, " 1Agj", 1, 1);
  ASSERT_EQ(h.render(0), 1);
  for (int k = 0; k < 5; ++k)
    for (int r = 0; r < 13; ++r)
      for (int b = 7; b >= 0; --b) {
        const bool lit = glyphs[k].rows[r] >> b & 1;
        const int x = 72 + 10 * k + 1 + (7 - b), y = 5 + r;
        EXPECT_EQ(v15(h.output(), x, y, 0) > 16383, lit) << "'" << glyphs[k].ch << "' row " << r << " bit " << b;
      }
}

// ---------------------------------------------------------------- handles

TEST(CctvHandles, TheCaptionHandleFollowsTheMouseInBothLayouts) {
  // 400 x 400, "Text Positio" (0.1, 0.02): the white handle is drawn at
  // (20, 4) in 4-way (camera 4's caption) and at (40, 8) in 1-way. Pressed
  // there (viewer rows count from the top) and dragged to output pixel
  // (60.5, 44.5), it places the caption under the mouse: 60.5 / 200 and
  // 44.5 / 200 in 4-way, where the handle works over half the picture, and
  // 60.5 / 400, 44.5 / 400 in 1-way. Redraws and hovers come between.
  struct Case {
    const char* layout;
    const char* press;
    double x, y;
  } cases[] = {{"4-way", "20 395", 0.3025, 0.2225}, {"1-way", "40 391", 0.15125, 0.11125}};
  for (const Case& c : cases) {
    fxhost_run::Scratch dir;
    const std::string script = std::string("hover ") + c.press + "; hover " + c.press + "; press " + c.press +
                               "; drag 60 355; hover 60 355; release 60 355; hover 60 355";
    const fxhost_run::Result r = fxhost_run::run(
        dir, {"render", "CCTV", "--size", "400x400", "--set", std::string("DispMode: %s=") + c.layout, "--set",
              "Add Text=1", "--set", "TimeCode (hh=1", "--mouse", script, "--overlay", dir / "overlay.png", "-o",
              dir / "out.png", "--save", dir / "node.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string saved = fxhost_run::read_all(dir / "node.txt");
    auto value_of = [&](const std::string& label) {
      const size_t at = saved.find(" " + label + " ");
      return at == std::string::npos ? -1.0 : std::stod(saved.substr(at + label.size() + 2));
    };
    EXPECT_NEAR(value_of("Text%20Positio_X"), c.x, 1e-6) << c.layout;
    EXPECT_NEAR(value_of("Text%20Positio_Y"), c.y, 1e-6) << c.layout;
    // The timecode handle, not under the mouse, stays.
    EXPECT_NEAR(value_of("TimeCode%20Pos_X"), 0.7, 1e-9) << c.layout;
  }
}

// ---------------------------------------------------------------- panel

TEST(CctvPanel, OneCameraIsShownAtATimeIn1Way) {
  EffectHarness h(zephrons_descriptor_CCTV(), 16, 12);
  h.set_option("DispMode: %s", 0);
  auto shown = [&](int n) { return h.node()->control(kShow + n)->current().v[0] != 0; };
  EXPECT_TRUE(h.node()->control(kShow + 2)->is_enabled());
  EXPECT_FALSE(h.control("Border Width")->is_enabled());
  set_index(h, kShow + 2, 1);
  EXPECT_FALSE(shown(0));
  EXPECT_FALSE(shown(1));
  EXPECT_TRUE(shown(2));
  EXPECT_FALSE(shown(3));
  // Camera 3's controls are free, the others' greyed.
  EXPECT_TRUE(h.node()->control(kHoldFrames + 2)->is_enabled());
  EXPECT_FALSE(h.node()->control(kHoldFrames)->is_enabled());
  EXPECT_FALSE(h.node()->control(kHoldOffset + 3)->is_enabled());
  // Switching the only one off switches it on again.
  set_index(h, kShow + 2, 0);
  EXPECT_TRUE(shown(2));
  // The next change of a "Show" switch is the user's again: no mark left over.
  set_index(h, kShow + 1, 1);
  EXPECT_TRUE(shown(1));
  EXPECT_FALSE(shown(2));
  // Back in 4-way every camera's controls are free and the switches greyed.
  h.set_option("DispMode: %s", 1);
  for (int n = 0; n < 4; ++n) {
    EXPECT_TRUE(h.node()->control(kHoldFrames + n)->is_enabled()) << n;
    EXPECT_FALSE(h.node()->control(kShow + n)->is_enabled()) << n;
  }
}

TEST(CctvPanel, ANodeLoadedWithNoCameraShownShowsCameraOne) {
  EffectHarness h(zephrons_descriptor_CCTV(), 16, 12);
  neutral_monitor(h, false);
  for (int n = 0; n < 4; ++n) {
    set_index(h, kShow + n, 0, false);
    fill_grey(h.input(n), 3000 + 5000 * n);
  }
  ASSERT_EQ(h.render(0), 1);
  EXPECT_TRUE(every_pixel_is(h.output(), host16(3000), host16(3000), host16(3000), host16(32767)));
  EXPECT_NE(h.node()->control(kShow)->current().v[0], 0);
}

TEST(CctvPanel, LoadedValuesBeyondTheirRangesRender) {
  // Captions of 200 characters (64 are drawn), oversized timecodes, a huge
  // text scale, places far off the frame, huge blurs and rows.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, double>> numbers;
  } cases[] = {
      {"text scale 1000 at the origin", {{"Text Scale", 1000}, {"Text Positio_X", 0}, {"Text Positio_Y", 0}}},
      {"places far away", {{"Text Positio_X", -1e30}, {"Text Positio_Y", 1e30}, {"TimeCode Pos_X", 1e300}}},
      {"blurs and snow", {{"C1 Blur", 1e6}, {"C2 Snow Soft", 1e9}, {"C2 Snow", 1}, {"C2 Snow Brig", 1e12}}},
      {"monitor", {{"Scan Width", 1e12}, {"Roll", 1}, {"Roll Width", -1e12}, {"Roll Speed", 1e15}, {"Border Width", 1e12}}},
      {"grades", {{"Brightness", 1e30}, {"Lift", -1e30}, {"Saturation", -5}, {"Red", 1e40}}},
  };
  for (const Case& c : cases) {
    EffectHarness h(zephrons_descriptor_CCTV(), 40, 30);
    fill_noise(h.input(0), 51);
    h.set_bool("Add Text", true);
    h.set_bool("TimeCode (hh", true);
    h.set_option("TimeCode: %s", 3);
    set_text(h, kCaption, std::string(200, 'W'));
    set_text(h, kTimecode, "-2147483648:99999999999:-7:2147483647");
    for (const auto& kv : c.numbers) h.set_number(kv.first, kv.second, false);
    for (int t = 0; t < 2; ++t) ASSERT_EQ(h.render(t), 1) << c.what;
  }
}

}  // namespace
