// The memory budget of a frame: the refusal line, the node's refusal before
// anything is allocated, and the transitions' estimates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effect_harness.h"
#include "framework/frame_memory.h"
#include "host_pixels.h"
#include "warning_lines.h"

const PluginDescriptor& zephrons_descriptor_StripSlideSW();
const PluginDescriptor& zephrons_descriptor_PageTurnSW();
const PluginDescriptor& zephrons_descriptor_Puddle();
const PluginDescriptor& zephrons_descriptor_Puddle3D();
const PluginDescriptor& zephrons_descriptor_Ripple3D();
const PluginDescriptor& zephrons_descriptor_Plip();
const PluginDescriptor& zephrons_descriptor_Glass();
const PluginDescriptor& zephrons_descriptor_Pool();
const PluginDescriptor& zephrons_descriptor_Pool3D();
const PluginDescriptor& zephrons_descriptor_Ripple();
const PluginDescriptor& zephrons_descriptor_RackDefocus();
const PluginDescriptor& zephrons_descriptor_Cumulo();
const PluginDescriptor& zephrons_descriptor_Hair();
const PluginDescriptor& zephrons_descriptor_Movie();
const PluginDescriptor& zephrons_descriptor_PatchTex();

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// 64 bytes a pixel: 4 GB holds 67108864 pixels, an 8192x8192 frame.
double sixty_four_a_pixel(int w, int h) { return (double)w * h * 64; }

TEST(FrameMemory, RefusalNamesTheNeedAndTheLargestFrameOfItsShape) {
  const struct {
    int w, h;
    const char* line;  // "" when the frame fits
  } cases[] = {
      {8192, 8192, ""},
      {1920, 1080, ""},
      // 8 GB; 11585 wide the frame is 5792 high (67100320 pixels), 11586
      // by 5793 passes 67108864.
      {16384, 8192,
       "Wide: a 16384x8192 frame needs 8.0 GB; frames up to 67100320 pixels render; the input passes through."},
      // 8192 wide the frame is 8192 x 8192 / 8193 = 8191 high.
      {8193, 8192,
       "Wide: an 8193x8192 frame needs 4.0 GB; frames up to 67100672 pixels render; the input passes through."},
      // Along the longer side: 10269 by 7000 x 10269 / 11000 = 6534 is
      // 67097646 pixels; 10270 by 6535 (67114450) passes 67108864.
      {7000, 11000,
       "Wide: a 7000x11000 frame needs 4.6 GB; frames up to 67097646 pixels render; the input passes through."},
      {11000, 7000,
       "Wide: an 11000x7000 frame needs 4.6 GB; frames up to 67097646 pixels render; the input passes through."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    EXPECT_EQ(frame_memory_refusal("Wide", c.w, c.h, kFrameMemoryBudget, sixty_four_a_pixel), c.line);
  }
}

// An effect that states a need of 256 MB a pixel: 16 pixels pass 4 GB.
struct HungryInfo {
  ImageInput input[1];
  ImageOutput output;
};
struct Hungry : PluginQ7, HungryInfo, OverlayQ7 {
  static Hungry* last;
  bool rendered = false;
  double per_pixel = 256 * kMiB;
  void process_frame() override {
    rendered = true;
    output.image->copy_from(*input[0].image);
  }
  double frame_memory(int w, int h) override { return (double)w * h * per_pixel; }
};
Hungry* Hungry::last = nullptr;

const PluginDescriptor& hungry_descriptor() {
  static const PluginDescriptor d = {
      "00000000-0000-0000-0000-00000000000a", "Zephrons.Hungry", "Hungry", 1, 1, nullptr, 0,
      []() -> PluginQ7* { return Hungry::last = new Hungry; },
      [](PluginQ7* e) -> void* { return static_cast<HungryInfo*>(static_cast<Hungry*>(e)); },
      [](PluginQ7* e) -> OverlayQ7* { return static_cast<OverlayQ7*>(static_cast<Hungry*>(e)); },
      [](void* i, int k) -> ImageInput* { return &static_cast<HungryInfo*>(i)->input[k]; },
      [](void* i) -> ImageOutput* { return &static_cast<HungryInfo*>(i)->output; }, nullptr};
  return d;
}

// Input 1 x 2, top row (40000, 1, 65535, 2), bottom row (7, 8, 9, 10). The
// frame road halves and widens: v -> (v >> 1) << 1 | v >> 15, so 40000 ->
// 40001, 1 -> 0, 7 -> 6, 9 -> 8; an RGB input's alpha is 65535.
TEST(FrameMemory, AFrameOverTheBudgetIsRefusedBeforeTheEffectAndPassesTheInput) {
  const struct {
    int channels;
    bool bottom_up;
    unsigned short top[4], bottom[4];  // the output's rows as the host gets them back
  } cases[] = {
      {4, false, {40001, 0, 65535, 2}, {6, 8, 8, 10}},
      {4, true, {6, 8, 8, 10}, {40001, 0, 65535, 2}},
      {3, false, {40001, 0, 65535, 65535}, {6, 8, 8, 65535}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, bottom-up " << c.bottom_up);
    EffectHarness h(hungry_descriptor(), 4, 4);
    auto input = std::make_unique<HostImage>(1, 2, c.channels);
    const unsigned short rows[2][4] = {{40000, 1, 65535, 2}, {7, 8, 9, 10}};
    for (int y = 0; y < 2; ++y)
      for (int k = 0; k < c.channels; ++k) input->px(0, y)[k] = rows[y][k];
    input->img->flags = c.bottom_up ? IMG_BOTTOM_UP : 0;
    h.set_input(0, std::move(input));
    HostImage out(1, 2, 4);
    out.img->flags = IMG_BOTTOM_UP;
    _image_str* in[4] = {h.input(0).img, nullptr, nullptr, nullptr};
    // 2 pixels of 256 MB are within the budget; the effect renders. The
    // host may hold what the estimate leaves: 4096 MiB less the program's
    // 256, the effect's 512 and 2 pixels x 8 bytes x 4 images.
    {
      WarningLines w;
      ASSERT_EQ(h.node()->process_image(0, in, out.img), 1);
      EXPECT_TRUE(Hungry::last->rendered);
      EXPECT_TRUE(w.lines.empty());
      EXPECT_EQ(h.node()->refused_frames, 0);
      EXPECT_EQ(h.node()->memory_to_spare, 3328 * kMiB - 64);
    }
    // At 2.5 GB a pixel they are not: nothing reaches the effect.
    Hungry::last->rendered = false;
    Hungry::last->per_pixel = 2560 * kMiB;
    for (int k = 0; k < 4; ++k) out.px(0, 0)[k] = out.px(0, 1)[k] = 12345;
    out.img->flags = IMG_BOTTOM_UP;
    WarningLines w;
    ASSERT_EQ(h.node()->process_image(0, in, out.img), 1);
    EXPECT_FALSE(Hungry::last->rendered);
    // The host is told: it writes the frame and reports the refusal.
    EXPECT_EQ(h.node()->refused_frames, 1);
    EXPECT_EQ(h.node()->memory_to_spare, -1280 * kMiB - 64);
    ASSERT_EQ(w.lines.size(), 1u);
    // One pixel (2.5 GB and the program's 0.25) fits; two (5.25 GB and the
    // images' few bytes) do not.
    EXPECT_EQ(w.lines[0], "Hungry: a 1x2 frame needs 5.3 GB; frames up to 1 pixels render; the input passes through.");
    EXPECT_EQ(out.img->flags & IMG_BOTTOM_UP, 0);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(out.px(0, 0)[k], c.top[k]) << k;
      EXPECT_EQ(out.px(0, 1)[k], c.bottom[k]) << k;
    }
  }
}

// Input A of another size than the output passes through rescaled as the
// frame road rescales it (the cubic filter, a = -0.5, each pass rounded),
// written straight into the output's rows. Taller, output row k samples A
// at k x (5 - 1) / (3 - 1) = 2 k with the kernel stretched 2 times: taps
// 2k - 3 .. 2k + 3 (the outer ones weigh 0), weights -0.0625, 0, 0.5625, 1,
// 0.5625, 0, -0.0625 (sum 2), A's ends repeated past them. With 15-bit
// samples 1000, 2000, 4000, 8000, 16000:
//   row 0: (1.5 x 1000 + 0.5625 x 2000 - 0.0625 x 8000) / 2 = 1062.5 -> 1063
//   row 1: (-62.5 + 1125 + 4000 + 4500 - 1000) / 2 = 4281.25 -> 4281
//   row 2: (-125 + 4500 + 1.5 x 16000) / 2 = 14187.5 -> 14188
// and on the host v << 1 | v >> 14: 2126, 8562, 28376. An RGB input gets
// alpha 32767 (65535); a 1 x 2 input made 1 x 3 is its two rows and
// their mean in between (weights -0.0625, 0.5625, 0.5625, -0.0625).
TEST(FrameMemory, ARefusedFrameGetsInputARescaledToItsSize) {
  const struct {
    const char* what;
    int in_w, in_h, channels, out_w, out_h;
    bool bottom_up;
    std::vector<unsigned short> in;   // A's red samples, buffer order
    std::vector<unsigned short> out;  // the output's red, top-down
  } cases[] = {
      {"made shorter", 1, 5, 4, 1, 3, false, {2000, 4000, 8000, 16000, 32000}, {2126, 8562, 28376}},
      {"bottom-up", 1, 5, 4, 1, 3, true, {32000, 16000, 8000, 4000, 2000}, {2126, 8562, 28376}},
      {"made narrower, RGB", 5, 1, 3, 3, 1, false, {2000, 4000, 8000, 16000, 32000}, {2126, 8562, 28376}},
      {"made taller", 1, 2, 4, 1, 3, false, {2000, 6000}, {2000, 4000, 6000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EffectHarness h(hungry_descriptor(), 4, 4);
    Hungry::last->per_pixel = 2560 * kMiB;
    auto input = std::make_unique<HostImage>(c.in_w, c.in_h, c.channels);
    for (int i = 0; i < c.in_w * c.in_h; ++i) {
      unsigned short* p = input->img->data + (size_t)i * c.channels;
      p[0] = c.in[i];
      p[1] = p[2] = 600;
      if (c.channels == 4) p[3] = 65535;
    }
    input->img->flags = c.bottom_up ? IMG_BOTTOM_UP : 0;
    h.set_input(0, std::move(input));
    HostImage out(c.out_w, c.out_h, 4);
    out.fill(12345, 12345, 12345, 12345);
    _image_str* in[4] = {h.input(0).img, nullptr, nullptr, nullptr};
    WarningLines w;
    ASSERT_EQ(h.node()->process_image(0, in, out.img), 1);
    EXPECT_FALSE(Hungry::last->rendered);
    EXPECT_EQ(w.lines.size(), 1u);
    for (int i = 0; i < c.out_w * c.out_h; ++i) {
      const unsigned short* p = out.img->data + (size_t)i * 4;
      EXPECT_EQ(p[0], c.out[i]) << i;
      EXPECT_EQ(p[1], 600) << i;  // 300 wherever it is sampled, the weights summing to 1
      EXPECT_EQ(p[3], 65535) << i;
    }
  }
  // A larger frame, rescaled along both sides: the frame road's samples.
  EffectHarness h(hungry_descriptor(), 37, 23);
  Hungry::last->per_pixel = 2560 * kMiB;
  fill_noise(h.input(0), 17);
  HostImage out(61, 9), expected(61, 9);
  std::unique_ptr<RgbaImage> rescaled(image_from_host(h.input(0).img, out.img));
  ASSERT_TRUE(rescaled);
  ASSERT_EQ(image_to_host(rescaled.get(), expected.img), 1);
  _image_str* in[4] = {h.input(0).img, nullptr, nullptr, nullptr};
  WarningLines w;
  ASSERT_EQ(h.node()->process_image(0, in, out.img), 1);
  EXPECT_TRUE(same_pixels(out, expected));
}

TEST(FrameMemory, TheRoadCountsTheProgramTheHostsImagesAndEverySlot) {
  // The program's 256 MB, and 8192 x 8192 x 8 bytes is 512 MB an image.
  EXPECT_DOUBLE_EQ(frame_road_memory(8192, 8192, 1, 2) / kMiB, 256 + 512.0 * (2 + 1 + 2));
  EXPECT_DOUBLE_EQ(frame_road_memory(8192, 8192, 2, 2) / kMiB, 256 + 512.0 * (4 + 1 + 2));
  EXPECT_DOUBLE_EQ(frame_road_memory(333, 211, 1, 1), 256 * kMiB + 333.0 * 211 * 8 * 4);
}

// Images of 8 bytes a pixel: the GL buffer, its colour and depth buffers
// (2.5 images), each texture filled and copied by the GL (2 textures of a
// power-of-two size each), the sums of several samples (2 images), the
// second field (1) and the GL's copy of a clip background (2).
TEST(FrameMemory, TransitionsStateTheirBuffersAndTheGLs) {
  const double image = 512 * kMiB;  // 8192 x 8192
  const struct {
    const char* what;
    const PluginDescriptor& (*descriptor)();
    int samples0, frame_mode0, background0;  // 0-based option indices
    int w, h;
    double bytes;
  } cases[] = {
      {"one sample", zephrons_descriptor_StripSlideSW, 0, 0, 0, 8192, 8192, image * (2.5 + 2)},
      {"four samples", zephrons_descriptor_StripSlideSW, 3, 0, 0, 8192, 8192, image * (2.5 + 2 + 2)},
      {"fields over a clip", zephrons_descriptor_StripSlideSW, 9, 1, 2, 8192, 8192, image * (2.5 + 2 + 2 + 1 + 2)},
      {"a page's two textures", zephrons_descriptor_PageTurnSW, 0, 0, 0, 8192, 8192, image * (2.5 + 4)},
      // Textures of 512 x 256.
      {"an odd size", zephrons_descriptor_StripSlideSW, 0, 0, 0, 333, 211, 333.0 * 211 * 8 * 2.5 + 512 * 256 * 8 * 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EffectHarness h(c.descriptor(), 2, 2);
    h.set_option("Samples: %s", c.samples0);
    h.set_option("Frame Mode: %s", c.frame_mode0);
    h.set_option("Background: %s", c.background0);
    h.node()->fetch_all();
    EXPECT_DOUBLE_EQ(h.node()->effect->frame_memory(c.w, c.h), c.bytes);
  }
}

TEST(FrameMemory, WaterEffectsStateTheirSurfaceAndRefuseAnEightKFrame) {
  const double image = 512 * kMiB;  // 8192 x 8192 at 8 bytes a pixel
  // Four float planes two images, the pyramid 1 1/3.
  const double surface = image * (2 + 1 + 1.0 / 3);
  const struct {
    const PluginDescriptor& (*descriptor)();
    const char* check_box;  // flipped for `other`
    double bytes, other;    // at 8192 x 8192
  } cases[] = {
      // Ripple heights half an image; the height map as the output: they
      // alone.
      {zephrons_descriptor_Puddle, "Output Map", surface + image * 0.5, image * 0.5},
      {zephrons_descriptor_Puddle3D, "Output Map", surface + image * 0.5, image * 0.5},
      // A wave plane on the perspective, else 8192 + 8192 floats.
      {zephrons_descriptor_Ripple3D, "Use Perspect", surface + image * 0.5, surface + 16384.0 * 4},
      {zephrons_descriptor_Plip, nullptr, surface, surface},
      {zephrons_descriptor_Glass, nullptr, surface, surface},
      {zephrons_descriptor_Pool, nullptr, surface, surface},
      {zephrons_descriptor_Pool3D, nullptr, surface, surface},
      {zephrons_descriptor_Ripple, nullptr, surface + 16384.0 * 4, surface},
  };
  for (const auto& c : cases) {
    EffectHarness h(c.descriptor(), 2, 2);
    SCOPED_TRACE(c.descriptor().effect_name);
    h.node()->fetch_all();
    PluginQ7* effect = h.node()->effect;
    EXPECT_DOUBLE_EQ(effect->frame_memory(8192, 8192), c.bytes);
    // One input and two slots: 256 MB and 5 images of the road and 3.83 of
    // its own; a 4096 frame with both inputs fits.
    EXPECT_GT(frame_road_memory(8192, 8192, 1, 2) + effect->frame_memory(8192, 8192), kFrameMemoryBudget);
    EXPECT_LT(frame_road_memory(4096, 4096, 2, 2) + effect->frame_memory(4096, 4096), kFrameMemoryBudget);
    if (!c.check_box) continue;
    h.set_bool(c.check_box, std::string(c.check_box) == "Output Map");
    h.node()->fetch_all();
    EXPECT_DOUBLE_EQ(effect->frame_memory(8192, 8192), c.other);
  }
}

// A frame whose padded transform grid passes the engine's 8192 is refused
// before anything is made, however little memory it needs: one line, and
// the input passes through. The margin is ceil(Radius X x width / 2) + 1:
// at 0.03, 7951 wide needs 7951 + 2 x 121 = 8193 (7950: 8192, the largest);
// at 0.3, 6300 wide ceil(945.00006) + 1 = 947 on a side, 8194 (6299: 945,
// 8191).
TEST(FrameMemory, RackDefocusPassesAFramePastItsGridThrough) {
  const struct {
    int w;
    double radius_x;
    const char* line;
  } cases[] = {
      {7951, 0.03,
       "RackDefocus: a 7951x1 frame is larger than it can render; frames up to 7950 pixels render; the input passes "
       "through."},
      {6300, 0.3,
       "RackDefocus: a 6300x1 frame is larger than it can render; frames up to 6299 pixels render; the input passes "
       "through."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.w);
    EffectHarness h(zephrons_descriptor_RackDefocus(), c.w, 1);
    h.set_number("Radius X", c.radius_x);
    fill_noise(h.input(0), 3);
    HostImage out(c.w, 1);
    _image_str* in[4] = {h.input(0).img, nullptr, nullptr, nullptr};
    WarningLines w;
    ASSERT_EQ(h.node()->process_image(0, in, out.img), 1);
    ASSERT_EQ(w.lines.size(), 1u);
    EXPECT_EQ(w.lines[0], c.line);
    // Halved to 15 bits and widened back.
    for (int x = 0; x < c.w; ++x)
      for (int k = 0; k < 4; ++k) {
        const unsigned v = h.input(0).px(x, 0)[k];
        ASSERT_EQ(out.px(x, 0)[k], (v & ~1u) | v >> 15) << x;
      }
  }
}

// Cumulo's sprites, one per size k = 0..160 of radius k x width / 1600 and
// 2 ceil(radius) + 1 cells a side, 8 bytes a cell. 16000 wide the radii are
// 10 k: 3 x 3 cells for k = 0, else 20 k + 1 a side, so
// 8 x (9 + 400 x 1378160 + 40 x 12880 + 160) = 4414234952 bytes; with the
// road's 256 MiB + 16000 x 8 x 5 = 269075456 it is 4683310408 (4.36 GiB).
// Rendered, the one band of a row draws through a shifted copy of the
// largest sprite (3201 cells, two more a side) and a plane of 4 bytes a
// cell: 3203^2 x 8 + 3203 x 3201 x 4 = 123084884 more (4.48 GiB). One row
// high, 15272 wide needs 4294902856 bytes and 15273 4295609392, past
// 4 GiB (4294967296); rendered, 15063 and 15064 wide.
TEST(FrameMemory, CumuloCountsItsPuffSprites) {
  const struct {
    bool render;
    const char* line;
  } cases[] = {
      {false, "Cumulo: a 16000x1 frame needs 4.4 GB; frames up to 15272 pixels render; the input passes through."},
      {true, "Cumulo: a 16000x1 frame needs 4.5 GB; frames up to 15063 pixels render; the input passes through."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.render ? "Render" : "Wireframe");
    EffectHarness h(zephrons_descriptor_Cumulo(), 16000, 1);
    if (c.render) h.set_option("Mode: %s", 0);
    h.node()->fetch_all();
    EXPECT_DOUBLE_EQ(h.node()->effect->frame_memory(16000, 1), 4414234952.0 + (c.render ? 123084884.0 : 0));
    fill_noise(h.input(0), 8);
    HostImage out(16000, 1);
    _image_str* in[4] = {h.input(0).img, nullptr, nullptr, nullptr};
    WarningLines w;
    ASSERT_EQ(h.node()->process_image(0, in, out.img), 1);
    ASSERT_EQ(w.lines.size(), 1u);
    EXPECT_EQ(w.lines[0], c.line);
  }
}

// The hair's strand at "Hair Size" 150, 32768 wide: trunc(32768 x 150 x
// 0.0015) = 7372 columns by trunc(32768 x 150 x 0.01) = 49152 rows. Its
// largest turn is at 45 degrees, a quarter turn (a 7372 x 49152 copy) and
// 45 left to shear the copy's 7372 rows of 49152: sides
// trunc(49152 sin 45 + 7372 cos 45 + 1) = 39969 and
// trunc(7372 tan 22.5 + 49152 + 1) = 52206, two planes of 52206 x 39969.
// With the strand: 2 x 2086621614 + 2 x 362348544 = 4897940316 bytes, which
// the estimate covers (Movie adds its working image).
TEST(FrameMemory, HairAndMovieCountTheStrandAtItsLargestTurn) {
  for (const bool movie : {false, true}) {
    EffectHarness h(movie ? zephrons_descriptor_Movie() : zephrons_descriptor_Hair(), 2, 2);
    SCOPED_TRACE(movie ? "Movie" : "Hair");
    h.set_number("Hair Size", 150);
    h.node()->fetch_all();
    const double image = movie ? 32768.0 * 8 : 0;
    const double strand = h.node()->effect->frame_memory(32768, 1) - image;
    EXPECT_GE(strand, 4897940316.0);
    EXPECT_LE(strand, 4897940316.0 * 1.01);
    h.set_number("Hair Visible", 0);
    h.node()->fetch_all();
    EXPECT_EQ(h.node()->effect->frame_memory(32768, 1), image);
  }
}

// PatchTex's sizes are fractions of the width, the heights too. 16384 x 1
// at the defaults: blocks trunc(0.05 x 16384) = 819 square, the sample
// trunc(0.07 x 16384) = 1146 square, overlaps trunc(819 / 4) = 204; the
// canvas (16384 + 819 + 1146) x (1 + 819 + 1146). At 8 bytes a pixel
// 8 x (1146^2 + 819^2 + 18349 x 1966) = 304465688; the candidates of a
// 20-pixel grid over 327 x 327 places, 17 x 17 of 16 bytes, twice: 9248;
// the cut costs 819 x 204 doubles: 1336608. Normalised, the sample's grey
// copy and its blur's copy add 16 x 1146^2 = 21013056.
TEST(FrameMemory, PatchTexCountsItsCanvasAndSample) {
  EffectHarness h(zephrons_descriptor_PatchTex(), 2, 2);
  h.node()->fetch_all();
  EXPECT_DOUBLE_EQ(h.node()->effect->frame_memory(16384, 1), 304465688.0 + 9248 + 1336608);
  h.set_bool("Normalise Sa", true);
  h.node()->fetch_all();
  EXPECT_DOUBLE_EQ(h.node()->effect->frame_memory(16384, 1), 304465688.0 + 9248 + 1336608 + 21013056);
}

}  // namespace
