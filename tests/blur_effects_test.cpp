// VGaussian, Defocus, Clean, Smudge and SpinBlur driven through the node.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "blur/SpinBlur/SpinBlur.h"
#include "effect_harness.h"
#include "failing_allocator.h"
#include "host_pixels.h"
#include "imagelib/kernel_blur.h"
#include "imagelib/recursive_gaussian.h"
#include "warning_lines.h"

// Checks five blur and clean-up effects by rendering small synthetic frames and comparing the
// 16-bit output with a prediction. A test builds a harness from an effect's descriptor, fills
// input 0, sets or keys controls, renders a frame and then reads the output or the enabled state
// of the panel controls. Expected pictures come from the input itself after the trip through 15
// bits, from the blur kernels called by hand on the internal image, or from a plain sort. Pixel
// aspect, thread count and the allocation threshold live outside the harness, so tests that change
// them put them back. One SpinBlur test skips the node and fills the effect's fields directly.
const PluginDescriptor& zephrons_descriptor_VGaussian();
const PluginDescriptor& zephrons_descriptor_Defocus();
const PluginDescriptor& zephrons_descriptor_Clean();
const PluginDescriptor& zephrons_descriptor_Smudge();
const PluginDescriptor& zephrons_descriptor_SpinBlur();

namespace {

// Sets the pixel aspect for one scope. The destructor does the resetting because a failed ASSERT
// returns from the test at once, and the next test would otherwise inherit the aspect. It goes
// back to 1.0 and not to the earlier value, so guards must not be nested.
struct AspectGuard {
  explicit AspectGuard(double a) { host_set_pixel_aspect(a); }
  ~AspectGuard() { host_set_pixel_aspect(1.0); }
};

// A host sample after the trip to 15 bits and back.
unsigned short round_trip(unsigned short v) { return (unsigned short)(((v >> 1) << 1) | (v >> 15)); }

// Output equals the input after the 15-bit round trip.
::testing::AssertionResult returns_input(EffectHarness& h) {
  // Alpha is compared as well as colour. The trip is not the identity: values from 32768 up gain a
  // low bit (40000 gives 40001) and odd values below that lose theirs (9001 gives 9000), so the
  // raw input cannot serve as the expectation.
  const int w = h.output().img->width, ht = h.output().img->height;
  for (int y = 0; y < ht; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c)
        if (h.output().px(x, y)[c] != round_trip(h.input(0).px(x, y)[c]))
          return ::testing::AssertionFailure() << "differs at " << x << "," << y << " channel " << c;
  return ::testing::AssertionSuccess();
}

// Output equals an internal image computed by hand from the input.
::testing::AssertionResult equals_image(EffectHarness& h, const RgbaImage& ref) {
  // The reference goes through image_to_host before comparing, so both sides carry the same
  // widening to 16 bits and the match can be exact. It must have the size of the output, because
  // samples are compared by a single running index.
  HostImage expect(ref.width, ref.height);
  image_to_host(&ref, expect.img);
  const size_t n = (size_t)ref.width * ref.height * 4;
  for (size_t i = 0; i < n; ++i)
    if (expect.img->data[i] != h.output().img->data[i])
      return ::testing::AssertionFailure() << "differs at sample " << i << ": " << h.output().img->data[i]
                                           << " instead of " << expect.img->data[i];
  return ::testing::AssertionSuccess();
}

// Pixels at least `margin_lo` from the left/bottom and `margin_hi` from the
// right/top ends equal `v` in R, G and B.
::testing::AssertionResult flat_inside(EffectHarness& h, unsigned short v, int margin_lo, int margin_hi) {
  // The value is compared as given, so a caller passes a level that has already made the round
  // trip. Margins that together reach the width or height leave nothing to check, and the result
  // is then a success.
  const int w = h.output().img->width, ht = h.output().img->height;
  for (int y = margin_lo; y < ht - margin_hi; ++y)
    for (int x = margin_lo; x < w - margin_hi; ++x)
      for (int c = 0; c < 3; ++c)
        if (h.output().px(x, y)[c] != v)
          return ::testing::AssertionFailure() << h.output().px(x, y)[c] << " at " << x << "," << y;
  return ::testing::AssertionSuccess();
}

// Reads the state as it stands, without rendering, so a test can tell what a control change alone
// does to the panel from what a render does.
bool enabled(EffectHarness& h, const char* name) { return h.control(name)->is_enabled(); }

// Writes only the first component, which is enough for the boxes, options and numbers used here: a
// box is keyed as 0 or 1 and an option by its index.
void key(EffectHarness& h, const char* name, double t, double v) {
  ControlValue cv;
  cv.v[0] = v;
  h.control(name)->set_key(t, cv);
}

// The caller owns the converted image. References start from this and not from the host samples,
// so that they lose the same low bit as the picture the effect works on.
std::unique_ptr<RgbaImage> internal_input(EffectHarness& h) {
  return std::unique_ptr<RgbaImage>(image_from_host(h.input(0).img, nullptr));
}

// ---------------------------------------------------------------- VGaussian

TEST(VGaussian, BothBoxesOffReturnsTheInput) {
  EffectHarness h(zephrons_descriptor_VGaussian(), 40, 30);
  fill_pattern(h.input(0));
  // Only the colour box needs switching off, since the alpha box is off by default.
  h.set_bool("Blur RGB", false);
  ASSERT_EQ(h.render(0), 1);
  EXPECT_TRUE(returns_input(h));
}

// The frame is 720 wide and only 24 high, which shows that the vertical size is a percentage of
// the width too: 60 percent gives 432, far more than the height. Aspect 2 doubles that to 864 and
// leaves the horizontal 28.8 alone.
TEST(VGaussian, DefaultsAreTwoPassesOfWidthPercentagesAndOnlyTheVerticalFollowsTheAspect) {
  // 720 wide: RGB X 4 -> 28.8, RGB Y 60 -> 432 (times the pixel aspect).
  for (double aspect : {1.0, 2.0}) {
    AspectGuard g(aspect);
    EffectHarness h(zephrons_descriptor_VGaussian(), 720, 24);
    fill_pattern(h.input(0));
    ASSERT_EQ(h.render(0), 1);
    auto in = internal_input(h);
    RgbaImage work(720, 24), ref(720, 24);
    // The fourth argument picks the direction, 0 along rows and 1 along columns. The column pass
    // reads the result of the row pass, and the reference has to keep that order because the
    // comparison has no tolerance.
    recursive_gaussian_blur(&work, 28.8f, in.get(), 0, 0);
    recursive_gaussian_blur(&ref, (float)(432 * aspect), &work, 1, 0);
    // With the alpha box off the effect hands back the input's alpha, so the blurred alpha of the
    // reference is replaced before comparing.
    ref.copy_alpha_from(in.get());
    EXPECT_TRUE(equals_image(h, ref)) << "aspect " << aspect;
  }
}

TEST(VGaussian, FlatImageStaysFlatAwayFromTheDarkenedLineStarts) {
  EffectHarness h(zephrons_descriptor_VGaussian(), 200, 120);
  h.input(0).fill(40000, 40000, 40000, 65535);
  h.set_number("RGB X", 1);  // amount 2, sigma 0.55
  h.set_number("RGB Y", 1);
  ASSERT_EQ(h.render(0), 1);
  // The level is checked on columns 10 to 179 and rows 10 to 99. It is 40001 there, since 40000
  // lies in the upper half of the range and gains the low bit.
  EXPECT_TRUE(flat_inside(h, round_trip(40000), 10, 20));
  EXPECT_LT(h.output().px(0, 60)[0], 40000) << "line starts come out darker";
  EXPECT_LT(h.output().px(100, 0)[1], 40000);
}

TEST(VGaussian, SizesAreGreyedByTheBoxes) {
  EffectHarness h(zephrons_descriptor_VGaussian(), 16, 16);
  // Straight after construction.
  for (const char* n : {"Blur RGB", "Blur Alpha", "Sync Alpha t", "Alpha X", "Alpha Y"}) EXPECT_FALSE(enabled(h, n)) << n;
  EXPECT_TRUE(enabled(h, "RGB X"));
  ASSERT_EQ(h.render(0), 1);
  EXPECT_FALSE(enabled(h, "Sync Alpha t"));
  EXPECT_FALSE(enabled(h, "Alpha X"));
  EXPECT_TRUE(enabled(h, "RGB Y"));

  h.set_bool("Blur Alpha", true);
  EXPECT_TRUE(enabled(h, "Sync Alpha t"));
  EXPECT_TRUE(enabled(h, "Alpha X"));
  EXPECT_TRUE(enabled(h, "Alpha Y"));
  // Synced alpha takes its sizes from the colour controls, so its own sizes have no effect and go
  // grey.
  h.set_bool("Sync Alpha t", true);
  EXPECT_FALSE(enabled(h, "Alpha X"));
  EXPECT_FALSE(enabled(h, "Alpha Y"));
  // The colour sizes are needed while either the colour blur or a synced alpha blur uses them.
  // Here the second reason alone keeps them enabled, and removing the sync two lines on greys
  // them.
  h.set_bool("Blur RGB", false);
  EXPECT_TRUE(enabled(h, "RGB X")) << "alpha synced to the colour sizes";
  h.set_bool("Sync Alpha t", false);
  EXPECT_FALSE(enabled(h, "RGB X"));
  EXPECT_FALSE(enabled(h, "RGB Y"));
  EXPECT_FALSE(enabled(h, "Blur RGB")) << "never made available again";
}

TEST(VGaussian, AnimatedBoxesGreyTheSizesByTheirValuesAtTheFrame) {
  // The rules read the boxes at time -1, the host's current time: the frame
  // being rendered.
  EffectHarness h(zephrons_descriptor_VGaussian(), 30, 20);
  fill_pattern(h.input(0));
  key(h, "Blur RGB", 0, 1);
  key(h, "Blur RGB", 10, 0);
  ASSERT_EQ(h.render(10), 1);
  EXPECT_TRUE(returns_input(h)) << "at frame 10 the colour blur is off";
  EXPECT_FALSE(enabled(h, "RGB X"));
  // Frame 5 lies halfway between the keys 1 and 0 and must still count as on, both for the picture
  // and for the panel. Rendering an earlier frame after a later one also shows that the rules are
  // worked out again at each render.
  ASSERT_EQ(h.render(5), 1);
  EXPECT_FALSE(returns_input(h));
  EXPECT_TRUE(enabled(h, "RGB X"));

  key(h, "Blur Alpha", 0, 0);
  key(h, "Blur Alpha", 10, 1);
  // At frame 10 the colour box is off and the alpha box on without sync, so the alpha sizes are
  // open and the colour sizes grey. Frame 2 is close to the alpha key of 0 and has to count as
  // off.
  ASSERT_EQ(h.render(10), 1);
  EXPECT_TRUE(enabled(h, "Sync Alpha t"));
  EXPECT_TRUE(enabled(h, "Alpha X"));
  EXPECT_FALSE(enabled(h, "RGB Y"));
  ASSERT_EQ(h.render(2), 1);
  EXPECT_FALSE(enabled(h, "Sync Alpha t"));
  EXPECT_FALSE(enabled(h, "Alpha X"));
}

// ---------------------------------------------------------------- Defocus

TEST(Defocus, ExactWithRadiusZeroReturnsTheInput) {
  EffectHarness h(zephrons_descriptor_Defocus(), 40, 30);
  fill_pattern(h.input(0));
  // Option 1 is Exact and option 0, the default, is Constant.
  h.set_option("Mode: %s", 1);
  h.set_number("Radius", 0);
  ASSERT_EQ(h.render(0), 1);
  EXPECT_TRUE(returns_input(h));
}

TEST(Defocus, ConstantIsARowThenAColumnPassOfWidthPercentages) {
  AspectGuard g(1.5);
  EffectHarness h(zephrons_descriptor_Defocus(), 64, 40);
  fill_pattern(h.input(0));
  h.set_number("Radius", 5);  // 3.2 across, 4.8 down
  ASSERT_EQ(h.render(0), 1);
  auto in = internal_input(h);
  RgbaImage work(64, 40), ref(64, 40);
  recursive_gaussian_blur(&work, 3.2f, in.get(), 0, 0);
  recursive_gaussian_blur(&ref, 4.8f, &work, 1, 0);
  ref.copy_alpha_from(in.get());
  EXPECT_TRUE(equals_image(h, ref));

  // The same harness renders again with the radius kept, so the single pass still has to use the
  // 4.8 that includes the aspect. It reads the untouched input, not the row pass from before.
  h.set_option("Direction: %s", 2);  // vertical only
  ASSERT_EQ(h.render(0), 1);
  RgbaImage vert(64, 40);
  recursive_gaussian_blur(&vert, 4.8f, in.get(), 1, 0);
  vert.copy_alpha_from(in.get());
  EXPECT_TRUE(equals_image(h, vert));
}

TEST(Defocus, FlatStaysFlatWithRepeatedEdgesAndDarkensAtTheBorderWithout) {
  EffectHarness h(zephrons_descriptor_Defocus(), 80, 50);
  h.input(0).fill(30000, 30000, 30000, 65535);
  h.set_option("Mode: %s", 1);
  h.set_number("Radius", 4);
  h.set_bool("Dup Edges", true);
  ASSERT_EQ(h.render(0), 1);
  // No margin at all: with repeated edges even the corner pixels must keep the level. The value
  // 30000 is even and below 32768, so it survives the round trip unchanged and can be compared
  // directly.
  EXPECT_TRUE(flat_inside(h, 30000, 0, 0));
  h.set_bool("Dup Edges", false);
  ASSERT_EQ(h.render(0), 1);
  // The radius of 4 percent is 3.2 pixels here, so a border of 10 pixels is left out on each side,
  // where samples beyond the frame pull the result down.
  EXPECT_TRUE(flat_inside(h, 30000, 10, 10));
  EXPECT_LT(h.output().px(0, 25)[0], 30000);
  // Constant: flat away from the darkened line starts.
  h.set_option("Mode: %s", 0);
  h.set_number("Radius", 2);  // amount 1.6: values stay just under the level for a dozen samples
  ASSERT_EQ(h.render(0), 1);
  EXPECT_TRUE(flat_inside(h, 30000, 16, 16));
  EXPECT_LT(h.output().px(0, 25)[0], 30000);
}

TEST(Defocus, DupEdgesIsGreyedWhileTheModeIsConstant) {
  EffectHarness h(zephrons_descriptor_Defocus(), 16, 16);
  fill_pattern(h.input(0));
  ASSERT_EQ(h.render(0), 1);
  EXPECT_FALSE(enabled(h, "Dup Edges"));
  // The panel reacts to the option change itself; no render takes place between these checks.
  h.set_option("Mode: %s", 1);
  EXPECT_TRUE(enabled(h, "Dup Edges"));
  h.set_option("Mode: %s", 0);
  EXPECT_FALSE(enabled(h, "Dup Edges"));

  // Keyed Exact from frame 10: the panel follows frame 0, the frame its time.
  h.set_number("Radius", 0);
  key(h, "Mode: %s", 0, 0);
  key(h, "Mode: %s", 10, 1);
  // Panel and picture part here: the frame takes Exact from the key at 10, while Dup Edges stays
  // grey because the panel reads Constant from the key at 0. VGaussian's rules differ and follow
  // the rendered frame.
  ASSERT_EQ(h.render(10), 1);
  EXPECT_TRUE(returns_input(h)) << "Exact with radius 0 at frame 10";
  EXPECT_FALSE(enabled(h, "Dup Edges"));
}

// ---------------------------------------------------------------- Clean

TEST(Clean, UnitSizesOnA720FrameReturnTheInput) {
  // Sizes are scaled by width / 720 and truncated. At 720 a size of 1 is one pixel; at 300 it is
  // 0.42, which truncates to 0 and is raised to 1. Both widths therefore give a 1 x 1 window,
  // whose middle value is the pixel itself.
  for (int width : {720, 300}) {
    EffectHarness h(zephrons_descriptor_Clean(), width, 12);
    fill_pattern(h.input(0));
    h.set_number("Horizontal R", 1);
    h.set_number("Vertical Rad", 1);
    ASSERT_EQ(h.render(0), 1);
    EXPECT_TRUE(returns_input(h)) << width;
  }
}

TEST(Clean, NarrowFrameKeepsAWindowOfAtLeastOnePixel) {
  // 300 wide: Horizontal 2 truncates to 0 pixels, Vertical 120 to 50.
  EffectHarness h(zephrons_descriptor_Clean(), 300, 80);
  h.input(0).fill(20000, 30000, 40000, 65535);
  // One bright red sample stands in a flat frame. The window is one column of 50 rows, clipped at
  // the top and bottom to no fewer than 25, so a single outlier can never be the middle value.
  h.input(0).px(100, 40)[0] = 65535;
  h.set_number("Vertical Rad", 120);
  ASSERT_EQ(h.render(0), 1);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 300; ++x) {
      ASSERT_EQ(h.output().px(x, y)[0], 20000) << x << "," << y;
      ASSERT_EQ(h.output().px(x, y)[2], round_trip(40000)) << x << "," << y;
    }
}

// A pair has its upper middle at sorted index 1, the larger value. Along the row the red result
// starts 1000, 9000, 9000, 5000, 5000, 100 and then 1000 at column 6, where the left neighbour is
// 100.
TEST(Clean, EvenWindowTakesTheUpperMiddleWithTheExtraColumnBefore) {
  // 720 wide, sizes 2 x 1: the window is columns x - 1 .. x of the row, so
  // each output is the larger of the pixel and its left neighbour; column 0
  // sees itself only.
  EffectHarness h(zephrons_descriptor_Clean(), 720, 3);
  const unsigned short v[6] = {1000, 9000, 3000, 5000, 100, 100};
  // Each channel is a multiple of the same pattern, so the larger pixel is the same one in every
  // channel while a mix-up of channels would show. The largest product is 9000 x 4 = 36000, which
  // fits in 16 bits.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 720; ++x)
      for (int c = 0; c < 4; ++c) h.input(0).px(x, y)[c] = (unsigned short)(v[x % 6] * (c + 1));
  h.set_number("Vertical Rad", 1);
  ASSERT_EQ(h.render(0), 1);
  for (int x = 0; x < 720; ++x) {
    const unsigned short want = x == 0 ? v[0] : std::max(v[x % 6], v[(x - 1) % 6]);
    for (int c = 0; c < 3; ++c) ASSERT_EQ(h.output().px(x, 1)[c], round_trip((unsigned short)(want * (c + 1)))) << x;
    ASSERT_EQ(h.output().px(x, 1)[3], round_trip((unsigned short)(v[x % 6] * 4))) << "alpha comes from the input";
  }
}

// The three bright green samples make up fewer than half of any five-wide window that holds them:
// two of five in a single row, three of ten or more over several rows. The middle value is
// therefore the flat level everywhere.
TEST(Clean, SpeckVanishesFlatStaysFlatOnAnyThreadCount) {
  std::vector<unsigned short> results[2];
  int k = 0;
  for (int threads : {1, 7}) {
    ThreadsGuard g(threads);
    EffectHarness h(zephrons_descriptor_Clean(), 1920, 40);  // size 2 -> 5 pixels
    h.input(0).fill(10000, 20000, 30000, 65535);
    h.input(0).px(500, 20)[1] = 65535;
    h.input(0).px(501, 20)[1] = 65535;
    h.input(0).px(500, 21)[1] = 65535;
    ASSERT_EQ(h.render(0), 1);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 1920; ++x) ASSERT_EQ(h.output().px(x, y)[1], 20000) << x << "," << y;
    // The whole frame is copied, alpha included, because the harness and its output go away at the
    // end of each pass of the loop.
    results[k++].assign(h.output().img->data, h.output().img->data + 1920 * 40 * 4);
  }
  EXPECT_EQ(results[0], results[1]);
}

// A brute-force reference: each window is gathered, sorted and indexed at half its count. This
// pins down which middle is taken and how windows are clipped at the borders, whatever method the
// effect uses inside.
TEST(Clean, EqualsTheUpperMiddleOfEachWindowSorted) {
  // 720 wide: sizes are pixels. Noise with hard steps, windows odd and even.
  const int W = 720, H = 14;
  EffectHarness h(zephrons_descriptor_Clean(), W, H);
  uint32_t seed = 12345;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      unsigned short* p = h.input(0).px(x, y);
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1664525u + 1013904223u;
        // Bands of 50 columns alternate between a low and a high base, and the top ten bits of the
        // generator add 0 to 1023. The highest value is 51023, so nothing wraps in 16 bits. The
        // fixed seed makes a failure repeatable.
        p[c] = (unsigned short)(((x / 50) % 2 ? 50000 : 2000) + (seed >> 22));
      }
      p[3] = 65535;
    }
  const int sizes[][2] = {{4, 3}, {5, 2}, {1, 7}, {9, 9}};
  for (const auto& sz : sizes) {
    h.set_number("Horizontal R", sz[0]);
    h.set_number("Vertical Rad", sz[1]);
    ASSERT_EQ(h.render(0), 1);
    auto in = internal_input(h);
    // Halving rounds down, so an even size reaches one further before the pixel than after it:
    // width 4 covers x - 2 to x + 1, width 3 covers x - 1 to x + 1.
    const int w = sz[0], ht = sz[1], hw = w / 2, hh = ht / 2;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        for (int c = 0; c < 3; ++c) {
          // Samples outside the frame are dropped, not repeated, so the middle index follows the
          // clipped count. At (0, 0) a 4 x 3 window keeps 2 x 2 = 4 samples and takes index 2. The
          // pixel itself is inside every window, so the list is never empty.
          std::vector<int> v;
          for (int yy = y - hh; yy < y - hh + ht; ++yy)
            for (int xx = x - hw; xx < x - hw + w; ++xx)
              if (xx >= 0 && xx < W && yy >= 0 && yy < H) v.push_back((&in->at(xx, yy).r)[c]);
          std::sort(v.begin(), v.end());
          const unsigned short want = (unsigned short)v[v.size() / 2];
          // The sorted values are internal 15-bit ones. Shifting left by one and applying the
          // round trip gives the host form: 32767 becomes 65534 and then 65535.
          ASSERT_EQ(h.output().px(x, y)[c], round_trip((unsigned short)(want << 1)))
              << sz[0] << "x" << sz[1] << " at " << x << "," << y << " channel " << c;
        }
  }
}

#ifdef FAILING_ALLOCATOR
// A row worker that cannot have its buffers never ends the host: the frame
// is input A with one line and counts as refused, on one thread or several.
// Every worker's blocks of `fail_from` bytes or more fail while the frame
// renders (the images, the workers and their counts made before): with a
// 120 x 120 window that is each band's columns (720 x 2 samples per band
// row, at least 690 KiB) but not the histograms (about 132 KiB); with 5 x 5
// the selection networks' sorted rows (23 KiB).
TEST(Clean, WorkersShortOfMemoryPassTheFrameOnAnyThreadCount) {
  // Each threshold is set so that one particular block fails: 256 KiB lies between the histograms
  // and the columns of the large window, and 16 KiB lies just under the sorted rows of the small
  // one. A change in buffer sizes can move a block across its threshold and needs these numbers
  // worked out again.
  const struct {
    int size;
    size_t fail_from;
    const char* line;
  } cases[] = {{120, 256u << 10, "Clean: not enough memory for the histograms."},
               {5, 16u << 10, "Clean: not enough memory for the sorted rows."}};
  for (const auto& c : cases)
    for (int threads : {1, 4}) {
      SCOPED_TRACE(testing::Message() << "size " << c.size << ", " << threads << " threads");
      ThreadsGuard g(threads);
      EffectHarness h(zephrons_descriptor_Clean(), 720, 1440);
      fill_pattern(h.input(0));
      h.set_number("Horizontal R", c.size);
      h.set_number("Vertical Rad", c.size);
      // Once with room: the images and the workers are made.
      ASSERT_EQ(h.render(0), 1);
      EXPECT_FALSE(returns_input(h));
      // Starts collecting after the good render, so the list holds only what the failing frame
      // reports. It must be exactly one line even with four threads.
      WarningLines warnings;
      g_fail_from.store(c.fail_from);
      // The result is stored and the threshold cleared before any assertion runs. An ASSERT placed
      // in between could return with allocations still failing for the tests that follow.
      const int rendered = h.render(0);
      g_fail_from.store(0);
      ASSERT_EQ(rendered, 1);
      EXPECT_EQ(warnings.lines, std::vector<std::string>{c.line});
      EXPECT_EQ(h.node()->refused_frames, 1);
      EXPECT_TRUE(returns_input(h));
    }
}
#endif

// ---------------------------------------------------------------- Smudge

TEST(Smudge, AllBoxesOffReturnsTheInput) {
  // Mode 1 works in hue, saturation and value. It must still return the input exactly when no box
  // is on, although the flat-image test allows its colour round trip a tolerance of 8.
  for (int mode : {0, 1}) {
    EffectHarness h(zephrons_descriptor_Smudge(), 40, 30);
    fill_pattern(h.input(0));
    h.set_option("Blur: %s", mode);
    for (const char* n : {"Blur Red", "Blur Green", "Blur Blue", "Blur Hue", "Blur Saturat", "Blur Value",
                          "Blur Alpha"})
      h.set_bool(n, false);
    ASSERT_EQ(h.render(0), 1);
    EXPECT_TRUE(returns_input(h)) << "mode " << mode;
  }
}

// Three different directions and sizes in one render expose a channel that uses another channel's
// settings. The vertical sizes include the aspect of 2; green runs only across, so its 1.5 does
// not.
TEST(Smudge, EachChannelHasItsOwnSizeAndDirection) {
  AspectGuard g(2.0);
  EffectHarness h(zephrons_descriptor_Smudge(), 50, 40);
  fill_pattern(h.input(0));
  h.set_option("DirectionG: %s", 1);  // horizontal
  h.set_option("DirectionB: %s", 2);  // vertical
  ASSERT_EQ(h.render(0), 1);
  // Red both ways by 0.5 across and 1.0 down (aspect 2), green 1.5 across,
  // blue 10 down; alpha is restored.
  auto in = internal_input(h);
  RgbaImage a(50, 40), b(50, 40);
  a.copy_from(*in);
  // The fifth argument is the channel, 0 for red. Red goes down first and then across, the
  // opposite order to the row and column passes of Defocus, and the exact comparison depends on
  // it.
  recursive_gaussian_blur_channel(&b, 1.0f, &a, 1, 0, 1);
  recursive_gaussian_blur_channel(&a, 0.5f, &b, 0, 0, 1);
  recursive_gaussian_blur_channel(&b, 1.5f, &a, 0, 1, 1);
  a.copy_from(b);
  recursive_gaussian_blur_channel(&b, 10.0f, &a, 1, 2, 1);
  b.copy_alpha_from(in.get());
  EXPECT_TRUE(equals_image(h, b));
}

TEST(Smudge, FlatImageStaysFlatInsideInBothModes) {
  for (int mode : {0, 1}) {
    EffectHarness h(zephrons_descriptor_Smudge(), 160, 100);
    h.input(0).fill(36000, 20000, 8000, 65535);
    h.set_option("Blur: %s", mode);
    for (const char* n : {"Red Radius", "Green Radius", "Blue Radius", "Hue Radius", "Saturation R", "Value Radius"})
      h.set_number(n, 1);
    ASSERT_EQ(h.render(0), 1);
    // Flatness is measured against the middle pixel and not against the fill, which keeps it apart
    // from the question whether the colour is right. In HSV mode the conversion may shift a colour
    // slightly but has to shift every pixel alike.
    const unsigned short* mid = h.output().px(80, 50);
    for (int y = 20; y < 80; ++y)
      for (int x = 20; x < 140; ++x)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(h.output().px(x, y)[c], mid[c]) << mode << " " << x << "," << y;
    if (mode == 0) {
      EXPECT_EQ(mid[0], round_trip(36000));
    }
    EXPECT_NEAR(mid[1], 20000, 8) << "HSV round trip keeps the colour";
  }
}

TEST(Smudge, ModeAndBoxesGreyTheirSizesAndDirections) {
  EffectHarness h(zephrons_descriptor_Smudge(), 16, 16);
  fill_pattern(h.input(0));
  ASSERT_EQ(h.render(0), 1);
  for (const char* n : {"Blur Red", "Red Radius", "DirectionB: %s", "Alpha Radius", "DirectionA: %s"})
    EXPECT_TRUE(enabled(h, n)) << n;
  // Blur Alpha is grey yet still on, so Alpha Radius stays open. Its value still governs the
  // controls below it, as the last check here shows by switching it off.
  for (const char* n : {"Blur Hue", "Value Radius", "DirectionS: %s", "Blur Alpha"}) EXPECT_FALSE(enabled(h, n)) << n;

  // The mode opens one set of three channels and closes the other, boxes included, while a box
  // greys only its own size and direction and never itself.
  h.set_option("Blur: %s", 1);
  for (const char* n : {"Blur Hue", "Hue Radius", "DirectionV: %s"}) EXPECT_TRUE(enabled(h, n)) << n;
  for (const char* n : {"Blur Green", "Green Radius", "DirectionR: %s"}) EXPECT_FALSE(enabled(h, n)) << n;
  h.set_bool("Blur Saturat", false);
  EXPECT_FALSE(enabled(h, "Saturation R"));
  EXPECT_FALSE(enabled(h, "DirectionS: %s"));
  EXPECT_TRUE(enabled(h, "Blur Saturat"));
  h.set_bool("Blur Alpha", false);
  EXPECT_FALSE(enabled(h, "Alpha Radius"));
}

TEST(Smudge, AnimatedBoxGreysByItsValueBeforeTheFrameWhileTheFrameUsesItsOwnTime) {
  EffectHarness h(zephrons_descriptor_Smudge(), 30, 20);
  fill_pattern(h.input(0));
  for (const char* n : {"Blur Green", "Blur Blue", "Blur Alpha"}) h.set_bool(n, false);
  key(h, "Blur Red", 0, 1);
  key(h, "Blur Red", 10, 0);
  // Green, blue and alpha are off, so red alone decides. The frame takes red from the key at 10
  // and comes back unchanged, while the panel still sees the 1 keyed at 0.
  ASSERT_EQ(h.render(10), 1);
  EXPECT_TRUE(returns_input(h)) << "every box is off at frame 10";
  EXPECT_TRUE(enabled(h, "Red Radius")) << "the rules read the box at times -1 and 0";
  EXPECT_FALSE(enabled(h, "Green Radius"));
}

// ---------------------------------------------------------------- SpinBlur

TEST(SpinBlur, SpeedZeroReturnsTheInput) {
  EffectHarness h(zephrons_descriptor_SpinBlur(), 48, 32);
  fill_pattern(h.input(0));
  h.set_number("Speed", 0);
  ASSERT_EQ(h.render(0), 1);
  EXPECT_TRUE(returns_input(h));
}

// The polar grid has about 2 pi R / Skippy x R samples, R the distance from
// the centre to the farthest corner: past 8 times the frame input A passes
// through, and the line says why. About the middle of a frame one or two
// pixels across R = 32.00 and 32.02 on a side of 64, 40 x 32 samples (more
// than 512 and 1024); 3 x 64 holds them (1536). A centre at (3.5, -2) of a
// 48 x 32 frame lies at (168, -64), sqrt(168^2 + 96^2) = 193.49 from corner
// (0, 32): 243 x 193 samples, where the middle would need 36 x 28.
TEST(SpinBlur, APolarGridPastEightTimesTheFrameSaysWhyAndPassesInputAThrough) {
  // The wording depends on whether moving the centre would help. The narrow frames fail even about
  // their middle, so the line blames the shape; the 48 x 32 frame allows 12288 samples and needs
  // 46899 only because of its distant centre, so the line blames that.
  const struct {
    int w, h;
    double cx, cy;
    const char* line;  // null: rendered
  } cases[] = {
      {1, 64, 0.5, 0.5,
       "SpinBlur: the 1x64 frame is too long and narrow for the polar image, which would be 40 x 32 samples, more "
       "than 8 times the frame, even about its middle; input A is passed through."},
      {64, 1, 0.5, 0.5,
       "SpinBlur: the 64x1 frame is too long and narrow for the polar image, which would be 40 x 32 samples, more "
       "than 8 times the frame, even about its middle; input A is passed through."},
      {2, 64, 0.5, 0.5,
       "SpinBlur: the 2x64 frame is too long and narrow for the polar image, which would be 40 x 32 samples, more "
       "than 8 times the frame, even about its middle; input A is passed through."},
      {3, 64, 0.5, 0.5, nullptr},
      {48, 32, 3.5, -2,
       "SpinBlur: the polar image would be 243 x 193 samples, more than 8 times the 48x32 frame: the centre is too "
       "far out; input A is passed through."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " about (" << c.cx << ", " << c.cy << ")");
    EffectHarness h(zephrons_descriptor_SpinBlur(), c.w, c.h);
    fill_pattern(h.input(0));
    h.set_number("Centre_X", c.cx);
    h.set_number("Centre_Y", c.cy);
    WarningLines warnings;
    ASSERT_EQ(h.render(0), 1);
    // A refused frame still renders with result 1. It shows in the warning, the count and the
    // unchanged picture, so all three are checked, and a case that fits must leave no trace in the
    // first two.
    if (c.line) {
      EXPECT_EQ(warnings.lines, std::vector<std::string>{c.line});
      EXPECT_EQ(h.node()->refused_frames, 1);
      EXPECT_TRUE(returns_input(h));
    } else {
      EXPECT_TRUE(warnings.lines.empty());
      EXPECT_EQ(h.node()->refused_frames, 0);
    }
  }
}

// No margin and no tolerance: the polar image and the way back must reproduce a constant exactly
// at every pixel, borders included. 30000 and 12000 survive the round trip as they are, 50000
// comes back as 50001.
TEST(SpinBlur, FlatImageStaysFlatInEveryStyleAlsoWithWidePixels) {
  for (double aspect : {1.0, 2.0})
    for (int style = 0; style < 4; ++style) {
      AspectGuard g(aspect);
      EffectHarness h(zephrons_descriptor_SpinBlur(), 64, 40);
      h.input(0).fill(30000, 12000, 50000, 65535);
      h.set_option("Blur Style: %s", style);
      h.set_number("Speed", 90);
      h.set_number("Centre_X", 0.9);  // the far corner decides the grid
      h.set_number("Centre_Y", 0.1);
      ASSERT_EQ(h.render(0), 1);
      for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 64; ++x) {
          const unsigned short* p = h.output().px(x, y);
          ASSERT_TRUE(p[0] == 30000 && p[1] == 12000 && p[2] == round_trip(50000))
              << "aspect " << aspect << " style " << style << " at " << x << "," << y << ": " << p[0];
        }
    }
}

TEST(SpinBlur, FadeLeavesTheCentreAndTheOutsideAndSwappedRadiiAgree) {
  EffectHarness h(zephrons_descriptor_SpinBlur(), 80, 80);
  fill_pattern(h.input(0));
  h.set_option("Blur Style: %s", 1);
  // Without a soft edge the ring ends sharply, which allows an exact check on both sides of it.
  // The default radii 0.1 and 0.4 correspond to 4 and 16 pixels on this frame.
  h.set_number("Soft Radius", 0);
  h.set_number("Speed", 120);
  ASSERT_EQ(h.render(0), 1);  // ring from 4 to 16 pixels about (40, 40)
  int changed = 0;
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 80; ++x) {
      const double d = std::hypot(x - 40.0, y - 40.0);
      bool same = true;
      for (int c = 0; c < 3; ++c) same = same && h.output().px(x, y)[c] == round_trip(h.input(0).px(x, y)[c]);
      if (d <= 4 || d >= 16) {
        ASSERT_TRUE(same) << x << "," << y;
      }
      // One pixel is left out on either side of the ring's edges. About 628 pixels lie between 5
      // and 15, so more than 300 changed ones means that roughly half of them or more were
      // blurred.
      if (d > 5 && d < 15 && !same) ++changed;
    }
  EXPECT_GT(changed, 300);
  // Copied because the next render writes into the same output. With the two radii exchanged, the
  // picture must match sample for sample.
  std::vector<unsigned short> first(h.output().img->data, h.output().img->data + 80 * 80 * 4);
  h.set_number("Inner Radius", 0.4);
  h.set_number("Outer Radius", 0.1);
  ASSERT_EQ(h.render(0), 1);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), h.output().img->data));
}

TEST(SpinBlur, DirectSamplingBlursOnlyTheRing) {
  // Try Nicks off samples the input along each arc; every style acts as Fade.
  EffectHarness h(zephrons_descriptor_SpinBlur(), 80, 80);
  fill_pattern(h.input(0));
  h.set_bool("Try Nicks", false);
  // Blur Style stays at its default, Linear, which has no ring of its own; the ring checked below
  // therefore shows that the style is ignored in this mode.
  h.set_number("Speed", 90);
  ASSERT_EQ(h.render(0), 1);  // ring from 4 to 16 pixels about (40, 40)
  int changed = 0;
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 80; ++x) {
      const double d = std::hypot(x - 40.0, y - 40.0);
      const bool same = h.output().px(x, y)[0] == round_trip(h.input(0).px(x, y)[0]);
      if (d <= 4 || d >= 16) {
        ASSERT_TRUE(same) << x << "," << y;
      }
      changed += !same;
    }
  EXPECT_GT(changed, 300);
}

// Input 1 is the matte, black on the left half and white on the right. Left pixels must come back
// exactly, also those beside the boundary, while more than 500 of the 1200 on the right have to
// change. Inverting swaps the roles, and the right half is then the one left alone.
TEST(SpinBlur, BlackMatteLeavesPixelsAndWhiteMatteBlurs) {
  EffectHarness h(zephrons_descriptor_SpinBlur(), 60, 40);
  fill_pattern(h.input(0));
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      unsigned short v = x < 30 ? 0 : 65535;
      h.input(1).px(x, y)[0] = h.input(1).px(x, y)[1] = h.input(1).px(x, y)[2] = v;
    }
  h.set_bool("Use Matte", true);
  h.set_number("Speed", 90);
  ASSERT_EQ(h.render(0), 1);
  int blurred = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      const bool same = h.output().px(x, y)[0] == round_trip(h.input(0).px(x, y)[0]);
      if (x < 30) {
        ASSERT_TRUE(same) << x << "," << y;
      }
      blurred += !same;
    }
  EXPECT_GT(blurred, 500);
  h.set_bool("Invert Matte", true);
  ASSERT_EQ(h.render(0), 1);
  for (int y = 0; y < 40; ++y)
    for (int x = 30; x < 60; ++x) ASSERT_EQ(h.output().px(x, y)[0], round_trip(h.input(0).px(x, y)[0]));
}

// Neither 71 nor 45 is a multiple of 7, so an even split among seven threads is impossible and
// uneven shares get tested. The negative speed covers arcs that run backwards.
TEST(SpinBlur, SameResultOnAnyThreadCount) {
  std::vector<unsigned short> results[2];
  int k = 0;
  for (int threads : {1, 7}) {
    ThreadsGuard g(threads);
    EffectHarness h(zephrons_descriptor_SpinBlur(), 71, 45);
    fill_pattern(h.input(0));
    h.set_option("Blur Style: %s", 3);
    h.set_number("Speed", -150);
    ASSERT_EQ(h.render(0), 1);
    results[k++].assign(h.output().img->data, h.output().img->data + 71 * 45 * 4);
  }
  EXPECT_EQ(results[0], results[1]);
}

TEST(SpinBlur, RunningSumsHoldRowsBeyondThirtyTwoBits) {
  // 70,000 samples of 32767 on a polar row total 2.29e9.
  SpinBlur fx;
  fx.angle_count = 70000;
  fx.angle_count_f = 70000;
  fx.radius_count = 2;
  fx.angle_step = (float)(6.283185307179586 / 70000);
  fx.polar = new RgbaImage(70000, 2);
  fx.polar->fill(32767, 32767, 32767, 32767);
  // The total of 2,293,690,000 exceeds the signed 32-bit limit of 2,147,483,647, hence the 64-bit
  // sums. Each channel holds both rows one after the other, 2 x 70000 entries.
  std::vector<int64_t> sums[3];
  for (int c = 0; c < 3; ++c) {
    sums[c].resize(140000);
    fx.running_sums[c] = sums[c].data();
  }
  // Both bounds are inclusive. The ends of the two rows, at 69999 and 139999, must show the same
  // total, which proves that the sum starts afresh on each row.
  fx.accumulate_rows(0, 1);
  EXPECT_EQ(sums[1][69999], 32767LL * 70000);
  EXPECT_EQ(sums[2][139999], 32767LL * 70000);
  // An arc of 0.01 radians covers about 111 samples at this angle step. From 69990.5 it passes the
  // end of the row, and the negative one from 5 passes the start, so the mean has to be joined
  // from both ends of the row.
  EXPECT_NEAR(fx.arc_mean(sums[1].data(), 1, 69990.5, 0.01f), 32767, 1e-6) << "across the wrap";
  EXPECT_NEAR(fx.arc_mean(sums[0].data(), 0, 5, -0.01f), 32767, 1e-6) << "backwards across the start";
  // The vectors own the sums and are destroyed before the effect, which was declared first.
  // Clearing the pointers keeps it from being left with freed memory, and the polar image made
  // above is released here for the same reason.
  for (auto& s : fx.running_sums) s = nullptr;
  delete fx.polar;
  fx.polar = nullptr;
}

TEST(SpinBlur, PanelRulesFollowStyleTrimAndMatte) {
  EffectHarness h(zephrons_descriptor_SpinBlur(), 16, 16);
  for (const char* n : {"Try Nicks", "With Sample", "FFX", "FFY", "Wrap Back: %s", "Blend"})
    EXPECT_FALSE(enabled(h, n)) << n;
  ASSERT_EQ(h.render(0), 1);
  for (const char* n : {"Inner Radius", "Outer Radius", "Soft Radius", "Twirl", "Invert Matte"})
    EXPECT_FALSE(enabled(h, n)) << n;
  EXPECT_TRUE(enabled(h, "Trim"));
  // Fade opens the radii, style 3 opens Twirl instead, and Linear opens neither. Trim depends on
  // Edge Duplica and Invert Matte on Use Matte, independently of the style.
  h.set_option("Blur Style: %s", 1);
  EXPECT_TRUE(enabled(h, "Soft Radius"));
  EXPECT_FALSE(enabled(h, "Twirl"));
  h.set_option("Blur Style: %s", 3);
  EXPECT_FALSE(enabled(h, "Inner Radius"));
  EXPECT_TRUE(enabled(h, "Twirl"));
  h.set_bool("Edge Duplica", false);
  EXPECT_FALSE(enabled(h, "Trim"));
  h.set_bool("Use Matte", true);
  EXPECT_TRUE(enabled(h, "Invert Matte"));

  // Keyed from Linear to Fade: the rules read the frame being rendered.
  key(h, "Blur Style: %s", 0, 0);
  key(h, "Blur Style: %s", 10, 1);
  ASSERT_EQ(h.render(10), 1);
  EXPECT_TRUE(enabled(h, "Outer Radius"));
  // Frame 3 is nearer to the Linear key and must count as Linear, so the radii opened at frame 10
  // are greyed again by an earlier frame.
  ASSERT_EQ(h.render(3), 1);
  EXPECT_FALSE(enabled(h, "Outer Radius"));
}

TEST(SpinBlur, HandlesDrawOverTheFrameAndTheCentreDrags) {
  EffectHarness h(zephrons_descriptor_SpinBlur(), 200, 100);
  // Fade is chosen because it is the style in which the inner and outer radius are in use, and
  // their handles are checked after drawing.
  h.set_option("Blur Style: %s", 1);
  NodeQ7* node = h.node();
  node->draw_overlay(nullptr);
  auto* fx = static_cast<SpinBlur*>(node->effect);
  EXPECT_EQ(fx->inner_handle.size_x, 0.1f);
  EXPECT_EQ(fx->outer_handle.circle, 1);
  OverlayEvent e;
  // The drag starts on the centre, which is (0.5, 0.5) of a 200 x 100 frame, so the event takes
  // hold of that handle. Releasing at (150, 30) gives 150 / 200 = 0.75 and 30 / 100 = 0.3.
  e.x = 100;
  e.y = 50;
  node->overlay_mouse(nullptr, 0, &e);
  e.x = 150;
  e.y = 30;
  e.pressure = 1;
  node->overlay_mouse(nullptr, 1, &e);
  e.pressure = 0;
  node->overlay_mouse(nullptr, 2, &e);
  EXPECT_NEAR(fx->centre.x, 0.75, 1e-6);
  EXPECT_NEAR(fx->centre.y, 0.3, 1e-6);
}

}  // namespace
