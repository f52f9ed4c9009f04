// Merge, TimeSlice, Strobe and ColourCopy; fxhost's time origin and clip
// cache for clips read many frames at a time.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "fxhost_run.h"
#include "generated_clip.h"
#include "host_pixels.h"
#include "image_io.h"

// Renders four frame-mixing plug-ins on synthetic clips whose grey level tells the frame number,
// so one output sample shows which input frame was read. Most tests drive a node in-process: a
// GeneratedClip supplies frames by number, render_clips renders at a time, and out15 reads a
// 15-bit sample back. The time origin is checked by running fxhost on numbered PNG sequences, and
// the clip cache by counting decodes. Merge builds each frame on the one before, so its tests
// depend on render order; the other three must give the same frame in whatever order frames are
// rendered, which the closing tests check along with thread counts and tiny sizes.
const PluginDescriptor& zephrons_descriptor_Merge();
const PluginDescriptor& zephrons_descriptor_TimeSlice();
const PluginDescriptor& zephrons_descriptor_Strobe();
const PluginDescriptor& zephrons_descriptor_ColourCopy();

namespace {

// Frame k flat grey 100 k (plus `lift`), alpha 30000.
GeneratedClip grey_clip(int length, int lift = 0) {
  // With the longest clip used here, 300 frames, the top level is 29900, still inside the 15-bit
  // range, so no two frames share a level. The lift shifts a whole clip so that two clips can be
  // told apart by level.
  return GeneratedClip(length, [lift](int k, _image_str* img) { fill15(img, 100 * k + lift, 100 * k + lift, 100 * k + lift, 30000); });
}

// ---------------------------------------------------------------- Merge

TEST(Merge, RestartFramesReturnTheInputWithItsAlpha) {
  constexpr int W = 24, H = 16;
  EffectHarness h(zephrons_descriptor_Merge(), W, H);
  fill_noise(h.input(0), 7);
  ASSERT_EQ(h.render(0), 1);
  EXPECT_TRUE(same_pixels(h.output(), h.input(0))) << "the first frame";
  // New noise for each render makes the comparison meaningful: an output equal to the current
  // input cannot be a leftover of the previous frame.
  fill_noise(h.input(0), 8);
  ASSERT_EQ(h.render(1), 1);
  EXPECT_FALSE(same_pixels(h.output(), h.input(0))) << "a trail frame";
  h.press("Restart");
  fill_noise(h.input(0), 9);
  ASSERT_EQ(h.render(2), 1);
  EXPECT_TRUE(same_pixels(h.output(), h.input(0))) << "after Restart";
  // Puts the node back to accumulating after the restart, so that the match below is owed to the
  // new size and not to the Restart press.
  ASSERT_EQ(h.render(3), 1);
  // Another output size.
  HostImage in(W + 8, H), out(W + 8, H);
  fill_noise(in, 10);
  // The harness keeps its own fixed-size images, so the node is told the new output size and
  // called directly with larger ones. A trail kept at the old width could not be blended with this
  // frame.
  h.node()->host_set_output(W + 8, H, 4, 1.0);
  _image_str* inputs[4] = {in.img, nullptr, nullptr, nullptr};
  ASSERT_EQ(h.node()->process_image(4, inputs, out.img), 1);
  EXPECT_TRUE(same_pixels(out, in)) << "after a change of size";
}

TEST(Merge, TrailAtOneHundredLosesALevelAFrame) {
  EffectHarness h(zephrons_descriptor_Merge(), 8, 8);
  // Two controls are named "Trail", so the amount is fetched by its index. The kind check that
  // follows stops the test if the control order changes and index 7 becomes something else.
  CWidget* amount = h.node()->control(7);  // the second "Trail": the amount
  ASSERT_EQ(amount->kind(), CK_NUMERIC);
  ControlValue v;
  v.v[0] = 100;
  amount->set_static(v);
  // The value was set on the widget itself, so the node is notified of the change explicitly.
  h.node()->notify_control_changed(amount, 1, 0);
  // Frame 0 seeds the trail with 1000. The later inputs are 20000, so any share of them let in
  // would lift the result far above 999 and 998; only the loss of one level per frame remains.
  const int want[] = {1000, 999, 998};
  for (int t = 0; t < 3; ++t) {
    h.input(0).fill(host16(t == 0 ? 1000 : 20000), host16(t == 0 ? 1000 : 20000), host16(t == 0 ? 1000 : 20000),
                    host16(32767));
    ASSERT_EQ(h.render(t), 1);
    EXPECT_EQ(out15(h, 3, 3, 0), want[t]) << "frame " << t;
    EXPECT_EQ(out15(h, 3, 3, 2), want[t]) << "frame " << t;
  }
}

TEST(Merge, OfTwoModeBoxesTheLaterWins) {
  // Frame 0 sets the trail p; frame 1 blends input i into it.
  const int p = 8000, i = 24000;
  const int N = i;  // a grey input's luma is its value
  // Each expected value is the formula of the box named second. With p = 8000 and i = 24000, Mix
  // Under gives (24000 x 8000 + 8767 x 24000) >> 15 = 12280, Average gives 16000, and Add gives
  // 32000, which stays below 32767 so no clamp hides the sum.
  struct Case {
    const char* first;
    const char* second;
    int want;
  } cases[] = {
      {"Mix Over", "Mix Under", (N * p + (32767 - N) * i) >> 15},
      {"Add", "Average", (p + i) / 2},
      {"Trail", "Add", p + i},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " and " + c.second);
    EffectHarness h(zephrons_descriptor_Merge(), 8, 8);
    // Trail is switched off first so that just the two boxes of the case are on. The third case
    // turns it on again as its first box.
    h.set_bool("Trail", false);
    h.set_bool(c.first, true);
    h.set_bool(c.second, true);
    h.input(0).fill(host16(p), host16(p), host16(p), host16(32767));
    // This render has no earlier frame to blend with, so it stores p unchanged whatever the mode.
    ASSERT_EQ(h.render(0), 1);
    h.input(0).fill(host16(i), host16(i), host16(i), host16(32767));
    ASSERT_EQ(h.render(1), 1);
    EXPECT_EQ(out15(h, 2, 5, 1), c.want);
  }
}

// ---------------------------------------------------------------- TimeSlice

// Slice k of 24 rows (rows 24 k .. 24 k + 23 from the bottom) shows, in its
// first half, frame 176 + k for k < 24, then 199 and 198 as the window
// turns back.
TEST(TimeSlice, DefaultsAtFrameHundredOfThreeHundred) {
  GeneratedClip clip = grey_clip(300);
  EffectHarness h(zephrons_descriptor_TimeSlice(), 720, 720);
  ASSERT_EQ(render_clips(h, {&clip}, 100), 1);
  auto shown = [&](int k) { return 176 + k; };
  // Slice 5, for example, starts at row 120 and shows frame 181, level 18100. Slices 24 and 25
  // prove the turn: the window runs back through 199 and 198 instead of jumping to 176.
  for (int k = 0; k < 26; ++k) {
    const int frame = k < 24 ? shown(k) : (k == 24 ? 199 : 198);
    for (int row : {24 * k, 24 * k + 11})
      for (int x : {0, 359, 719}) EXPECT_NEAR(out15(h, x, row, 0), 100 * frame, 1) << "slice " << k << " row " << row;
  }
  CWidget* w = h.control("Status");
  ASSERT_NE(w, nullptr);
  // The status counts frames from 1, so frames 176 to 199 read as 177 to 200. The 720 rows in
  // slices of 24 make the 30.
  EXPECT_EQ(w->static_value().text, "First:177\tLast:200\tSlices:30.00");
}

// Every frame past the clip's end is its last: at the largest frame number
// each slice's frame plus the base passes the int range before it is
// lowered, and must still come out as frame 9 of ten.
TEST(TimeSlice, TheLastFrameNumbersShowTheClipsLastFrame) {
  std::vector<std::vector<unsigned short>> outputs;
  // The second time is the largest 32-bit int, so adding any positive slice offset to it in int
  // arithmetic would overflow. The first lies 647 below it.
  for (double t : {2147483000.0, 2147483647.0}) {
    SCOPED_TRACE(t);
    // A new clip for each time keeps its list of reads to this one render.
    GeneratedClip clip = grey_clip(10);
    EffectHarness h(zephrons_descriptor_TimeSlice(), 48, 48);
    ASSERT_EQ(render_clips(h, {&clip}, t), 1);
    for (int f : clip.reads) EXPECT_EQ(f, 9);
    for (int row = 0; row < 48; ++row)
      for (int x : {0, 47}) {
        EXPECT_NEAR(out15(h, x, row, 0), 900, 1) << "row " << row;
        EXPECT_EQ(out15(h, x, row, 3), 30000) << "row " << row;
      }
    EXPECT_EQ(h.control("Status")->static_value().text, "First:10\tLast:10\tSlices:24.00");
    const _image_str* o = h.output().img;
    outputs.emplace_back(o->data, o->data + (size_t)o->width * o->height * o->channels);
  }
  // The loop samples two columns only; this compares whole frames, so both times must agree at
  // every pixel.
  EXPECT_EQ(outputs[0], outputs[1]);
}

// Writes frames first .. first + 299 of the grey clip at 720 x 24 as PNGs.
void write_grey_sequence(const fxhost_run::Scratch& dir, const std::string& stem, int first) {
  HostImage img(720, 24);
  std::string err;
  for (int k = 0; k < 300; ++k) {
    // The level follows k and not the number in the file name, so sequences written with different
    // first numbers hold the same pictures in the same order.
    fill15(img.img, 100 * k, 100 * k, 100 * k);
    char name[64];
    std::snprintf(name, sizeof name, "%s.%04d.png", stem.c_str(), first + k);
    ASSERT_TRUE(image_write(dir / name, img.img, &err)) << err;
  }
}

TEST(TimeSlice, AClipNumberedFromAThousandAndOneWithItsTimeOrigin) {
  fxhost_run::Scratch dir;
  write_grey_sequence(dir, "zero", 0);
  write_grey_sequence(dir, "late", 1001);
  const fxhost_run::Result a =
      fxhost_run::run(dir, {"render", "TimeSlice", "-i", dir / "zero.####.png", "--frames", "100", "-o", dir / "a.png"});
  ASSERT_EQ(a.status, 0) << a.err;
  // Frame 1101 less the origin 1001 is clip frame 100, the frame rendered from the sequence
  // numbered from zero, so the two output files must match byte for byte.
  const fxhost_run::Result b = fxhost_run::run(dir, {"render", "TimeSlice", "-i", dir / "late.####.png", "--time-origin",
                                                     "1001", "--frames", "1101", "-o", dir / "b.png"});
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(b.err.find("note:"), std::string::npos) << b.err;
  EXPECT_EQ(fxhost_run::read_all(dir / "a.png"), fxhost_run::read_all(dir / "b.png"));
  // Without it every slice reads before the clip's start: noted once.
  const fxhost_run::Result c =
      fxhost_run::run(dir, {"render", "TimeSlice", "-i", dir / "late.####.png", "--frames", "1101-1102", "-o", dir / "c.png"});
  ASSERT_EQ(c.status, 0) << c.err;
  // Two frames are rendered here, so a single line shows that the note comes once per run and not
  // once per frame or per slice.
  EXPECT_EQ(fxhost_run::count_lines(c.err), 1) << c.err;
  EXPECT_NE(c.err.find("note: the plug-in read frame"), std::string::npos) << c.err;
  EXPECT_NE(c.err.find("--time-origin"), std::string::npos) << c.err;
  EXPECT_NE(fxhost_run::read_all(dir / "a.png"), fxhost_run::read_all(dir / "c.png"));
}

TEST(ClipCache, ASlitScanRunDecodesEachFileAboutOnce) {
  // 24 frames read for one output frame, 22 of them again for the next.
  fxhost_run::Scratch dir;
  HostImage img(64, 36);
  std::string err;
  for (int k = 0; k < 40; ++k) {
    fill15(img.img, 100 * k, 0, 0);
    char name[32];
    std::snprintf(name, sizeof name, "s.%04d.png", k);
    ASSERT_TRUE(image_write(dir / name, img.img, &err)) << err;
  }
  auto clip = ImageClip::open(dir / "s.%04d.png", &err);
  ASSERT_TRUE(clip) << err;
  HostImage frame(64, 36);
  // Output frame n reads frames 2n to 2n + 23: 96 reads in all over 30 different files. Without a
  // cache that holds the whole window, the overlap would be decoded again for each output frame.
  for (int out = 0; out < 4; ++out)
    for (int f = 2 * out; f < 2 * out + 24; ++f) ASSERT_TRUE(clip->read_frame(f, frame.img));
  EXPECT_EQ(clip->decodes(), 29);  // frames 0 .. 29 once each, frame 0 read by open()
}

// ---------------------------------------------------------------- Strobe

// Front frame k grey 100 k, back frame k grey 100 k + 50.
struct StrobeClips {
  // The back clip's lift of 50 is half a frame step, so a level names both clip and frame: 550 is
  // back frame 5, 600 is front frame 6.
  GeneratedClip front = grey_clip(40), back = grey_clip(40, 50);
};

int strobe_value(EffectHarness& h, StrobeClips& c, int t) {
  // EXPECT is used because ASSERT cannot return from a function that yields a value. One pixel is
  // enough, as the frames are flat.
  EXPECT_EQ(render_clips(h, {&c.front, &c.back}, t), 1);
  return out15(h, 1, 1, 0);
}

TEST(Strobe, IntercutAndRepeatFlickerTables) {
  StrobeClips c;
  {
    EffectHarness h(zephrons_descriptor_Strobe(), 4, 4);
    const int want[] = {0, 100, 200, 300, 400, 550, 600, 700};  // front 0..4, back 5, front 6, 7
    for (int t = 0; t < 8; ++t) EXPECT_EQ(strobe_value(h, c, t), want[t]) << "Intercut frame " << t;
  }
  std::vector<int> repeat_one;
  for (int repeat : {1, 2}) {
    // A new node for each setting, so nothing the Repeat 1 pass built can carry over into the
    // Repeat 2 pass.
    EffectHarness h(zephrons_descriptor_Strobe(), 4, 4);
    h.set_option("Mode: %s", 1);
    h.set_number("Repeat", repeat);
    std::vector<int> got;
    for (int t = 0; t < 8; ++t) got.push_back(strobe_value(h, c, t));
    if (repeat == 1) {
      // Each pair of output frames shows the front and then the back of one source frame, and the
      // source moves on by 5 per pair. Output 5 is the second of pair 2, hence back frame 10,
      // level 1050.
      const std::vector<int> want = {0, 50, 500, 550, 1000, 1050, 1500, 1550};  // front 0, back 0, front 5, ...
      EXPECT_EQ(got, want);
      repeat_one = got;
    } else {
      EXPECT_EQ(got, repeat_one) << "Repeat 2 makes one pair per step too";
    }
  }
}

TEST(Strobe, NegFrontWithGainTwoTurnsRedTwentyThousandIntoZero) {
  // The levels fix the order of work: gain, hold at 32767, then negate. Green goes 10000, 20000,
  // 12767. Alpha is at full scale, so a negated alpha would show up as 0.
  GeneratedClip front(4, [](int, _image_str* img) { fill15(img, 20000, 10000, 1000, 32767); });
  EffectHarness h(zephrons_descriptor_Strobe(), 4, 4);
  h.set_number("Front Gain", 2);
  h.set_bool("NegFront", true);
  ASSERT_EQ(render_clips(h, {&front}, 1), 1);
  EXPECT_EQ(out15(h, 2, 2, 0), 0);                // 40000 held at 32767, negated
  EXPECT_EQ(out15(h, 2, 2, 1), 32767 - 20000);
  EXPECT_EQ(out15(h, 2, 2, 2), 32767 - 2000);
  EXPECT_EQ(out15(h, 2, 2, 3), 32767) << "alpha is not graded";
}

TEST(Strobe, AStillAndTimesPastTheTableReadFrontFrameZero) {
  GeneratedClip still = grey_clip(1, 700);
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode ? "Repeat+Flicker" : "Intercut");
    EffectHarness h(zephrons_descriptor_Strobe(), 4, 4);
    h.set_option("Mode: %s", mode);
    // Time 5 is where the Intercut table above turns to the back clip; with no second input given,
    // the still must show there too.
    for (int t : {0, 1, 5, 9000}) {
      ASSERT_EQ(render_clips(h, {&still}, t), 1);
      EXPECT_EQ(out15(h, 0, 0, 0), 700) << "frame " << t;
    }
  }
  // A 12-frame clip: Intercut writes frames 0 .. 11; frame 20 is past them.
  StrobeClips c;
  // The lift of 3 sets front frame 0 apart from a black result and from back frame 0 at 50.
  // Holding the last frame instead would give 1103.
  GeneratedClip front12 = grey_clip(12, 3);
  EffectHarness h(zephrons_descriptor_Strobe(), 4, 4);
  ASSERT_EQ(render_clips(h, {&front12, &c.back}, 20), 1);
  EXPECT_EQ(out15(h, 0, 0, 0), 3) << "front frame 0";
}

// ---------------------------------------------------------------- ColourCopy

TEST(ColourCopy, SlipsZeroReproduceTheInputWithinALevel) {
  constexpr int W = 32, H = 20;
  HostImage picture(W, H);
  fill_noise(picture, 21);
  // A fully saturated pixel is put into the noise because its result is known exactly: the trip
  // through luma and chroma costs red one level, 32767 to 32766.
  set15(picture, 5, 5, 32767, 0, 0, 32767);
  GeneratedClip clip(3, [&](int, _image_str* img) {
    std::copy(picture.img->data, picture.img->data + (size_t)W * H * 4, img->data);
  });
  EffectHarness h(zephrons_descriptor_ColourCopy(), W, H);
  ASSERT_EQ(render_clips(h, {&clip}, 1), 1);
  EXPECT_EQ(out15(h, 5, 5, 0), 32766) << "pure red";
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 4; ++c)
        ASSERT_NEAR(out15(h, x, y, c), picture.px(x, y)[c] >> 1, c == 3 ? 0 : 1) << x << "," << y << " channel " << c;
}

TEST(ColourCopy, RedSlipFiveTakesRedChromaFromFiveFramesOn) {
  // Frame k: red 2000 k, green and blue 8000. At frame 2 with "Red Slip" 5
  // the colour is (14000, 8000, 8000) on frame 2's luma: the same as a
  // still of that colour over frame 2 as input 2.
  GeneratedClip clip(20, [](int k, _image_str* img) { fill15(img, 2000 * k, 8000, 8000); });
  EffectHarness slipped(zephrons_descriptor_ColourCopy(), 8, 8);
  slipped.set_number("Red Slip", 5);
  ASSERT_EQ(render_clips(slipped, {&clip}, 2), 1);
  GeneratedClip colour(20, [](int, _image_str* img) { fill15(img, 14000, 8000, 8000); });
  GeneratedClip luma(20, [](int, _image_str* img) { fill15(img, 4000, 8000, 8000); });
  // The expected colour comes from the plug-in itself, fed the slipped colour and the luma as two
  // separate inputs, so the test needs no copy of its conversion arithmetic.
  EffectHarness plain(zephrons_descriptor_ColourCopy(), 8, 8);
  ASSERT_EQ(render_clips(plain, {&colour, &luma}, 2), 1);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(out15(slipped, 4, 4, c), out15(plain, 4, 4, c)) << "channel " << c;
  // Guards against both renders ignoring the colour source: 4000 is the red of frame 2 without a
  // slip.
  EXPECT_NE(out15(slipped, 4, 4, 0), 4000);
}

TEST(ColourCopy, BoostZeroGivesInputTwosLumaInGrey) {
  // Y = 0.3 x 10000 + 0.59 x 20000 + 0.11 x 30000 = 18100.
  GeneratedClip colour(3, [](int, _image_str* img) { fill15(img, 30000, 500, 9000); });
  // Only this clip has alpha 12345, so the alpha check below can tell which input it came from.
  // The colour clip's levels are far from 18100, so leftover chroma would show.
  GeneratedClip luma(3, [](int, _image_str* img) { fill15(img, 10000, 20000, 30000, 12345); });
  EffectHarness h(zephrons_descriptor_ColourCopy(), 8, 8);
  h.set_number("Boost", 0);
  ASSERT_EQ(render_clips(h, {&colour, &luma}, 1), 1);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(out15(h, 3, 3, c), 18100, 1) << "channel " << c;
  EXPECT_EQ(out15(h, 3, 3, 3), 12345) << "input 2's alpha";
}

// ---------------------------------------------------------------- orders, threads, sizes

struct OrderRow {
  const char* label;
  const PluginDescriptor& (*descriptor)();
  // Applied in list order through set_number, so option and tick-box controls are given as numbers
  // too.
  std::vector<std::pair<std::string, double>> settings;
};

// A frame whose every pixel tells the frame and place apart.
void varied_frame(int k, _image_str* img) {
  for (int y = 0; y < img->height; ++y)
    for (int x = 0; x < img->width; ++x) {
      unsigned short* p = img->data + ((size_t)y * img->width + x) * img->channels;
      // The remainder keeps samples within 15 bits while each frame shifts the pattern: at x = 10,
      // frame 20 gives 7000 + 38000 = 45000, which wraps to 12232. Alpha falls by 100 a frame and
      // needs no wrap for the 30 frames used.
      p[0] = host16((x * 700 + k * 1900) % 32768);
      p[1] = host16((y * 900 + k * 300) % 32768);
      p[2] = host16((x * y * 37 + k * 5000) % 32768);
      if (img->channels == 4) p[3] = host16(30000 - k * 100);
    }
}

std::vector<OrderRow> order_rows() {
  return {
      {"TimeSlice", zephrons_descriptor_TimeSlice, {{"SliceLines", 200}, {"BlendSharp", 1}, {"LinearOffset", 30}}},
      {"Strobe", zephrons_descriptor_Strobe, {{"Front Gain", 1.5}}},
      {"StrobeRepeat", zephrons_descriptor_Strobe, {{"Mode: %s", 1}, {"Flicker", 2}, {"NegBack", 1}}},
      {"ColourCopy", zephrons_descriptor_ColourCopy, {{"Red Slip", 3}, {"Blue Slip", -2}, {"Split RGB", 1}}},
  };
}

std::vector<std::vector<unsigned short>> render_order(const OrderRow& row, const std::vector<int>& frames, int w, int h) {
  // One clip and one node serve the whole list, so anything a node remembers from an earlier frame
  // can affect the next. That is what makes the comparison of orders a real test.
  GeneratedClip clip(30, varied_frame);
  EffectHarness hh(row.descriptor(), w, h);
  for (const auto& s : row.settings) hh.set_number(s.first, s.second);
  std::vector<std::vector<unsigned short>> out;
  for (int t : frames) {
    EXPECT_EQ(render_clips(hh, {&clip}, t), 1);
    const unsigned short* d = hh.output().img->data;
    out.emplace_back(d, d + (size_t)w * h * 4);
  }
  return out;
}

TEST(TimeEffects, BackwardsEqualsForwardsAndOneThreadFifteen) {
  const std::vector<int> forward = {0, 1, 2, 3, 4, 5, 6, 7, 8}, backward = {8, 7, 6, 5, 4, 3, 2, 1, 0};
  for (const OrderRow& row : order_rows()) {
    SCOPED_TRACE(row.label);
    std::vector<std::vector<unsigned short>> one;
    {
      // The inner block ends this guard before the fifteen-thread one is made, so the two settings
      // never overlap.
      ThreadsGuard guard(1);
      one = render_order(row, forward, 61, 43);
    }
    ThreadsGuard guard(15);
    const auto fwd = render_order(row, forward, 61, 43), back = render_order(row, backward, 61, 43);
    for (size_t i = 0; i < forward.size(); ++i) {
      // The backward list is mirrored: forward entry 0 is frame 0, which the backward run rendered
      // last, at index 8.
      EXPECT_EQ(fwd[i], back[forward.size() - 1 - i]) << "frame " << forward[i];
      EXPECT_EQ(fwd[i], one[i]) << "frame " << forward[i] << " on 1 and 15 threads";
    }
  }
}

TEST(TimeEffects, TinyFramesRender) {
  std::vector<OrderRow> rows = order_rows();
  // Merge is added here and not in order_rows because its trail depends on the frames rendered
  // before, so backwards and forwards would rightly differ.
  rows.push_back({"Merge", zephrons_descriptor_Merge, {{"Blurring", 3}}});
  rows.push_back({"MergeSplit", zephrons_descriptor_Merge, {{"RGB Split Tr", 1}}});
  for (const OrderRow& row : rows)
    for (const auto& size : {std::make_pair(1, 1), std::make_pair(2, 3), std::make_pair(8, 8)}) {
      SCOPED_TRACE(std::string(row.label) + " " + std::to_string(size.first) + "x" + std::to_string(size.second));
      // The final 1 steps back in time after frame 2. The returned frames are dropped, since the
      // check that each render succeeds is inside render_order.
      render_order(row, {0, 1, 2, 1}, size.first, size.second);
    }
}

}  // namespace
