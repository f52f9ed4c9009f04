// Sharpen, Clean, DBlur and RackDefocus outputs pinned by hash over a table
// of sizes, settings, alpha modes and thread counts; the frame road's
// conversions pinned the same way. The hashes were taken from the plain
// scalar kernels these effects started with, so any faster kernel must give
// the same pixels. Set ZEPHRONS_PRINT_HASHES=1 to print the table's hashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "blur/line_kernel/line_kernel.h"
#include "blur/vector_level.h"
#include "effect_harness.h"
#include "host_pixels.h"
#include "framework/plugin.h"

// Renders the blur effects through a test harness on generated pictures and compares a hash of the
// output with a recorded one. Each table serves two tests: check_table builds a new harness for
// every render and varies the threads and the vector level, while check_sequence keeps one harness
// across cases of equal size, so state left by an earlier frame shows up. DBlur lines along rows
// and columns are also measured against a plain reference sum, with a tolerance of one. The
// pictures must stay reproducible: changing fill_picture or its seeds changes the hashes.
const PluginDescriptor& zephrons_descriptor_Sharpen();
const PluginDescriptor& zephrons_descriptor_Clean();
const PluginDescriptor& zephrons_descriptor_DBlur();
const PluginDescriptor& zephrons_descriptor_RackDefocus();
const PluginDescriptor& zephrons_descriptor_VGaussian();

namespace {

// A picture with flat areas, soft ramps, hard edges, full-scale extremes
// and noise, different in every channel.
void fill_picture(HostImage& img, uint32_t seed) {
  const int w = img.img->width, h = img.img->height, ch = img.img->channels;
  // Unsigned arithmetic wraps by definition, so a seed gives the same noise on every run.
  uint32_t s = seed * 2654435761u + 12345u;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // One step per pixel in row order, so the noise at a pixel depends on the width as well as
      // on the seed.
      s = s * 1664525u + 1013904223u;
      // The low bits of a generator with a power-of-two modulus repeat after short periods, so the
      // noise is taken from the upper half.
      const unsigned noise = s >> 16;
      unsigned short* p = img.px(x, y);
      // The left third is full scale, then the ramp takes over at its own height: at width 61 red
      // falls from 65535 to 21845 at x = 20 and climbs back to 65535 in the last column. The inner
      // test avoids a division by zero at width 1, where the pixel gets 0.
      p[0] = (unsigned short)(x < w / 3 ? 65535 : (x * 65535) / (w > 1 ? w - 1 : 1));
      // A checkerboard of cells 5 wide and 4 high: bright cells hold 60000 to 64095 and dark ones
      // 0 to 1023, so the values fit 16 bits.
      p[1] = (unsigned short)(((x / 5 + y / 4) & 1) ? 60000 + (noise & 4095) : (noise & 1023));
      // Noise in the upper rows, then a diagonal ramp that drops back to 0 at 65536. With one row
      // h / 2 is 0, so only the ramp is left.
      p[2] = (unsigned short)(y < h / 2 ? noise : (unsigned)((x * 977 + y * 331) % 65536));
      // A three-channel pixel has no fourth sample to write.
      if (ch == 4) p[3] = (unsigned short)((x * 613 + y * 7919 + (noise & 255)) % 65536);
    }
}

struct Setting {
  const char* name;
  double value;
};

struct Case {
  // A function pointer, so the table holds no descriptor itself; it is fetched when a harness is
  // built.
  const PluginDescriptor& (*effect)();
  int width, height, channels;
  // Only the controls that differ from their defaults; render_hash sets these and leaves the
  // others as the node has them.
  std::vector<Setting> settings;
  bool alpha;
  // Must not be 0, which render_hash returns for a failed render.
  uint64_t hash;
  const char* note;
};

// One render of a case on `threads` threads; the output's hash.
uint64_t render_hash(const Case& c, int threads, EffectHarness* reuse = nullptr) {
  // Comes before the harness, so building, rendering and destroying an own harness all happen
  // under this thread count.
  ThreadsGuard g(threads);
  std::unique_ptr<EffectHarness> own;
  EffectHarness* h = reuse;
  if (!h) {
    own.reset(new EffectHarness(c.effect(), c.width, c.height, c.channels));
    h = own.get();
  }
  // Both inputs are refilled on each call, so a reused harness starts from the same pixels as a
  // new one. The seeds change only the noise; red, which uses none, is equal in both inputs.
  fill_picture(h->input(0), 7);
  fill_picture(h->input(1), 11);
  for (const Setting& s : c.settings) h->set_number(s.name, s.value);
  // Written on every render, true or false, so one case's alpha mode can't carry over to the next
  // in a sequence.
  h->node()->effect->alpha_flag = c.alpha;
  // No recorded hash is 0, so a failed render shows up as a mismatch in the tables.
  if (h->render(0) != 1) return 0;
  const _image_str* o = h->output().img;
  // The cast comes first so that the whole product is computed as size_t.
  return fnv1a(o->data, (size_t)o->width * o->height * o->channels);
}

// Tries the control types in turn, since each keeps its own `def`. A control of another type, or a
// null pointer, gives 0.
double default_of(const CWidget* w) {
  if (const CNumeric* n = dynamic_cast<const CNumeric*>(w)) return n->def;
  if (const CBoolean* b = dynamic_cast<const CBoolean*>(w)) return b->def;
  if (const COption* o = dynamic_cast<const COption*>(w)) return o->def;
  return 0;
}

// Only the variable's presence counts: an empty value or 0 turns printing on too.
bool printing() { return std::getenv("ZEPHRONS_PRINT_HASHES") != nullptr; }

// Lowers the program-wide vector limit for one scope. The destructor writes 1 and not the earlier
// value, so these scopes must not be nested: the inner one's end would lift the outer one's limit.
struct VectorLimit {
  explicit VectorLimit(int level) { blur_vector_limit() = level; }
  ~VectorLimit() { blur_vector_limit() = 1; }
};

// Each case on 1, 4 and 15 threads, and with every vector level the
// processor allows down to the plain loops.
void check_table(const std::vector<Case>& cases) {
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The single-threaded result is the reference for the renders below. A change in the pixels
    // then fails once against the table, while a dependence on threads or vector level is reported
    // separately.
    const uint64_t first = render_hash(c, 1);
    // Printed in the form of the table's literals, before the comparison, so the value appears
    // whether or not it matches.
    if (printing()) std::printf("case %zu (%s): 0x%016llxull\n", i, c.note, (unsigned long long)first);
    EXPECT_EQ(first, c.hash) << "case " << i << " (" << c.note << ") on one thread";
    // No harness is passed, so each thread count starts from a fresh node and keeps nothing from
    // the render before.
    for (int threads : {4, 15}) EXPECT_EQ(render_hash(c, threads), first) << "case " << i << " on " << threads;
    for (int level : {0, -1}) {
      // Lives for one pass of the loop, so the limit is back at 1 before the next case renders.
      VectorLimit limit(level);
      EXPECT_EQ(render_hash(c, 4), first) << "case " << i << " (" << c.note << ") at vector level " << level;
    }
  }
}

// Every case again, one after another on the same node: whatever an effect
// keeps between frames must follow the controls.
void check_sequence(const std::vector<Case>& cases) {
  std::unique_ptr<EffectHarness> h;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Frame size and channel count are fixed when a harness is built, so a change in either needs
    // a new one. Sharpen's first six cases share one node, and the 9x6 case starts another. The
    // effect is not compared, so a table must hold cases of a single effect.
    if (!h || c.width != h->output().img->width || c.height != h->output().img->height ||
        c.channels != h->output().img->channels)
      h.reset(new EffectHarness(c.effect(), c.width, c.height, c.channels));
    // Settings the previous case changed go back to their defaults first.
    if (i > 0)
      for (const Setting& s : cases[i - 1].settings) {
        // Looking back one case is enough: each step resets what its predecessor set, so before a
        // render only the current case's controls are away from their defaults.
        bool again = false;
        // Names are compared as text, since equal literals need not share an address.
        for (const Setting& t : c.settings) again = again || std::strcmp(s.name, t.name) == 0;
        // A control the new case sets as well is skipped, because render_hash overwrites it. Going
        // from Sharpen's radius 10 case to the three-pass case resets Strength but not Radius.
        if (!again) {
          h->set_number(s.name, default_of(h->control(s.name)));
        }
      }
    // Compared with the hash recorded for a fresh node, so anything left over from an earlier case
    // counts as a failure.
    EXPECT_EQ(render_hash(c, 15, h.get()), c.hash) << "case " << i << " (" << c.note << ") in a sequence";
  }
}

// ---------------------------------------------------------------- Sharpen

const std::vector<Case>& sharpen_cases() {
  // Built on the first call and then shared by reference between the two tests below.
  static const std::vector<Case> cases = {
      {zephrons_descriptor_Sharpen, 61, 37, 4, {}, false, 0xc7467398d64a69f9ull, "defaults"},
      {zephrons_descriptor_Sharpen, 61, 37, 4, {{"Radius", 2}}, false, 0xd931e20dad1b50c9ull, "radius 2"},
      {zephrons_descriptor_Sharpen, 61, 37, 4, {{"Radius", 10}, {"Strength", 37.5}}, false, 0xe427c9fd15f577bbull, "radius 10"},
      {zephrons_descriptor_Sharpen, 61, 37, 4, {{"Radius", 7}, {"Iterations", 3}}, true, 0x8b7763171b178be0ull, "three passes, alpha"},
      {zephrons_descriptor_Sharpen, 61, 37, 4, {{"Radius", 5}, {"Strength", 100}}, true, 0x9a4cfe03a61bdc9full, "strength 100"},
      {zephrons_descriptor_Sharpen, 61, 37, 4, {{"Strength", 0}}, false, 0xdc20b2c1c1fc1a6eull, "strength 0"},
      {zephrons_descriptor_Sharpen, 9, 6, 4, {{"Radius", 10}}, false, 0x0483a5feef27a976ull, "kernel wider than the frame"},
      {zephrons_descriptor_Sharpen, 1, 1, 4, {{"Radius", 4}}, false, 0x4493dba1db978c79ull, "one pixel"},
      {zephrons_descriptor_Sharpen, 203, 29, 3, {{"Radius", 6}, {"Strength", 12.34}}, false, 0xedd1834dc1b6cbc2ull, "RGB frame"},
  };
  return cases;
}

TEST(SharpenOutputs, MatchTheRecordedHashes) { check_table(sharpen_cases()); }
TEST(SharpenOutputs, FollowTheControlsFrameAfterFrame) { check_sequence(sharpen_cases()); }

// ---------------------------------------------------------------- Clean

const std::vector<Case>& clean_cases() {
  // 720 / width pixels per control step.
  static const std::vector<Case> cases = {
      {zephrons_descriptor_Clean, 72, 40, 4, {}, false, 0x3573fdff1fcedbaeull, "defaults, 20x20"},
      {zephrons_descriptor_Clean, 720, 24, 4, {{"Horizontal R", 3}, {"Vertical Rad", 3}}, false, 0x9e27c73c446dcab8ull, "3x3"},
      {zephrons_descriptor_Clean, 720, 24, 4, {{"Horizontal R", 5}, {"Vertical Rad", 5}}, true, 0x2b762610d4bee48eull, "5x5 alpha"},
      {zephrons_descriptor_Clean, 720, 24, 4, {{"Horizontal R", 4}, {"Vertical Rad", 6}}, false, 0x755c509deb56030eull, "even 4x6"},
      {zephrons_descriptor_Clean, 720, 24, 4, {{"Horizontal R", 1}, {"Vertical Rad", 7}}, false, 0x2a594427b33ff767ull, "1x7"},
      {zephrons_descriptor_Clean, 720, 24, 4, {{"Horizontal R", 9}, {"Vertical Rad", 2}}, false, 0x45c0fa55ecee7d4dull, "9x2"},
      {zephrons_descriptor_Clean, 360, 50, 4, {{"Horizontal R", 42}, {"Vertical Rad", 42}}, false, 0xee3c0b1729bd22fcull, "21x21"},
      {zephrons_descriptor_Clean, 360, 50, 4, {{"Horizontal R", 120}, {"Vertical Rad", 31}}, true, 0xe112513ce4c7bec6ull, "60x15"},
      {zephrons_descriptor_Clean, 720, 24, 4, {{"Horizontal R", 1}, {"Vertical Rad", 1}}, false, 0xc1da4e158a5bb0e9ull, "1x1"},
      {zephrons_descriptor_Clean, 720, 23, 4, {{"Horizontal R", 2}, {"Vertical Rad", 4}}, false, 0x5f533559e7ee0080ull, "2x4"},
      {zephrons_descriptor_Clean, 720, 23, 4, {{"Horizontal R", 5}, {"Vertical Rad", 1}}, true, 0xe0b7209667373872ull, "5x1 alpha"},
      {zephrons_descriptor_Clean, 720, 23, 4, {{"Horizontal R", 1}, {"Vertical Rad", 3}}, false, 0x711d62c465400b6aull, "1x3"},
      {zephrons_descriptor_Clean, 721, 23, 4, {{"Horizontal R", 4}, {"Vertical Rad", 5}}, true, 0xf1426d2e49d7033eull, "4x5 alpha"},
      {zephrons_descriptor_Clean, 723, 9, 3, {{"Horizontal R", 3}, {"Vertical Rad", 2}}, false, 0xdd3db06c0d97fcabull, "3x2 RGB"},
      {zephrons_descriptor_Clean, 6, 3, 4, {{"Horizontal R", 5}, {"Vertical Rad", 5}}, false, 0x02e9d491755a84b3ull,
       "5x5 wider than the frame"},
      {zephrons_descriptor_Clean, 13, 5, 3, {{"Horizontal R", 120}, {"Vertical Rad", 120}}, false, 0xf837f54b9796a8faull,
       "window past every edge, RGB"},
  };
  return cases;
}

// The notes give window sizes in pixels, which depend on the frame width: on a frame 360 wide, 42
// steps are noted as 21 pixels and 31 steps as 15.
TEST(CleanOutputs, MatchTheRecordedHashes) { check_table(clean_cases()); }
TEST(CleanOutputs, FollowTheControlsFrameAfterFrame) { check_sequence(clean_cases()); }

// ---------------------------------------------------------------- DBlur

const std::vector<Case>& dblur_cases() {
  // Size 0.3 and Size 0 share one hash: 97 x 0.3 x 0.01 is about 0.29 of a pixel, and so short a
  // line gives the same output as no line.
  static const std::vector<Case> cases = {
      {zephrons_descriptor_DBlur, 97, 41, 4, {{"Angle", 45}, {"Size", 25}}, false, 0x66f9d17f7c3cf458ull, "45 degrees"},
      {zephrons_descriptor_DBlur, 97, 41, 4, {{"Angle", 17}, {"Size", 60}, {"Centre", 0}}, true, 0x92a02a2984848599ull,
       "17 degrees from the pixel, alpha"},
      {zephrons_descriptor_DBlur, 97, 41, 4, {{"Angle", 180}, {"Size", 12.5}, {"Centre", 0}}, false, 0x9f14b915191adc1bull,
       "180 degrees from the pixel"},
      {zephrons_descriptor_DBlur, 97, 41, 4, {{"Angle", 301}, {"Size", 0.3}}, false, 0x9f959fe489241fbfull, "short"},
      {zephrons_descriptor_DBlur, 97, 41, 4, {{"Size", 0}}, false, 0x9f959fe489241fbfull, "size 0"},
      {zephrons_descriptor_DBlur, 3, 2, 4, {{"Angle", 30}, {"Size", 100}}, false, 0xd430c661d6bd6b1dull, "tiny frame"},
  };
  return cases;
}

TEST(DBlurOutputs, MatchTheRecordedHashes) { check_table(dblur_cases()); }
TEST(DBlurOutputs, FollowTheControlsFrameAfterFrame) { check_sequence(dblur_cases()); }

// The tap-by-tap single-precision sums the effect started with, clamped
// coordinates, rounded by adding 0.5.
std::unique_ptr<RgbaImage> tap_sums(const RgbaImage& src, double size, float angle, bool centred, bool alpha) {
  const int w = src.width, h = src.height;
  // The size is a percentage of the frame width, whatever the angle: 10 on a frame 97 wide is 9.7
  // pixels.
  const float length = (float)(w * size * 0.01);
  const float a = aspect_corrected_angle(angle, 1.0f);
  // At least 1, so a one-pixel image doesn't divide by zero below. For 97x41 the extent is 96, and
  // a 9.7 pixel line becomes a fraction of about 0.101.
  const int extent = std::max(std::max(w - 1, h - 1), 1);
  const float fraction = length / extent;
  // The kernel is written into the caller's array, so the space it needs is asked for first with
  // the same arguments. Only the first `count` taps are read afterwards.
  const int room = line_kernel_room(fraction, a, extent, centred);
  std::vector<KernelTap> taps((size_t)room);
  int count = 0;
  make_line_kernel(fraction, a, extent, centred, &count, taps.data(), room);
  std::unique_ptr<RgbaImage> out(new RgbaImage(w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float sum[4] = {0, 0, 0, 0};
      for (int t = 0; t < count; ++t) {
        // A tap outside the frame reads the nearest edge pixel, so the edges are repeated outward.
        const int sx = std::min(std::max(x + taps[t].dx, 0), w - 1), sy = std::min(std::max(y + taps[t].dy, 0), h - 1);
        for (int c = 0; c < 4; ++c) sum[c] += taps[t].weight * src.rows[sy][4 * sx + c];
      }
      // The half is added in a wider type because a float sum could round up again: 0.49999997 +
      // 0.5 becomes 1 in single precision and would give 1 instead of 0.
      for (int c = 0; c < 4; ++c) out->rows[y][4 * x + c] = (unsigned short)(long)((long double)sum[c] + 0.5L);
      // With alpha off, the sum just stored is replaced by the source's own alpha.
      if (!alpha) out->rows[y][4 * x + 3] = src.rows[y][4 * x + 3];
    }
  return out;
}

// Lines along rows and columns are summed as runs of equal weight: exact
// sums, so a channel may round 1 away from the single-precision sums. The
// long lines' coverage weights scatter by a few units in the last place
// (dozens of runs if only equal weights joined). Every vector level and
// thread count gives the same pixels.
TEST(DBlurOutputs, LinesAlongRowsAndColumnsStayWithinOneOfTheTapSums) {
  struct Line {
    int w, h, channels;
    double size, angle;
    bool centred, alpha;
  };
  const Line lines[] = {
      {97, 41, 4, 10, 0, true, false},    {97, 41, 4, 33.3, 90, true, false},  {97, 41, 4, 200, 270, true, true},
      {150, 9, 3, 7.77, 0, true, false},  {97, 41, 4, 12.5, 180, false, true}, {64, 80, 4, 61, 90, false, false},
      {64, 80, 4, 25, 270, false, false}, {5, 3, 4, 100, 0, false, true},      {1000, 5, 4, 20, 0, true, false},
      {1000, 5, 4, 23.45, 180, false, true}, {240, 150, 4, 40.02, 90, true, false},
      {240, 150, 4, 30.01, 270, false, true},
  };
  // The first run, on one thread at level 1, is the one measured against the reference; the order
  // matters, because the later runs are compared with it.
  const struct {
    int threads, level;
  } runs[] = {{1, 1}, {15, 1}, {4, 0}, {4, -1}};
  for (const Line& l : lines) {
    std::unique_ptr<RgbaImage> first;
    for (const auto& run : runs) {
      ThreadsGuard g(run.threads);
      VectorLimit limit(run.level);
      // A new harness for each run, so an equal result can't come from something kept by the run
      // before.
      EffectHarness h(zephrons_descriptor_DBlur(), l.w, l.h, l.channels);
      fill_picture(h.input(0), 5);
      h.set_number("Size", l.size);
      h.set_number("Angle", l.angle);
      h.set_bool("Centre", l.centred);
      h.node()->effect->alpha_flag = l.alpha;
      ASSERT_EQ(h.render(0), 1);
      // The converted image has four samples per pixel even for a three-channel frame, which is
      // why the loops below use 4 * l.w.
      std::unique_ptr<RgbaImage> got(image_from_host(h.output().img, nullptr));
      const std::string what = std::to_string(l.w) + "x" + std::to_string(l.h) + " size " + std::to_string(l.size) +
                               " angle " + std::to_string(l.angle) + " threads " + std::to_string(run.threads) +
                               " level " + std::to_string(run.level);
      // Later runs must match the first sample for sample; the tolerance of one applies only
      // between the first run and the reference.
      if (first) {
        for (int y = 0; y < l.h; ++y)
          ASSERT_TRUE(std::equal(got->rows[y], got->rows[y] + 4 * l.w, first->rows[y])) << what << " row " << y;
        continue;
      }
      // The input goes through the same conversion as the output, so the reference sums and the
      // result are on the same scale.
      std::unique_ptr<RgbaImage> in(image_from_host(h.input(0).img, nullptr));
      std::unique_ptr<RgbaImage> ref = tap_sums(*in, l.size, (float)l.angle, l.centred, l.alpha);
      int worst = 0;
      // Alpha is included: with the alpha mode off, the reference holds the source's alpha there.
      for (int y = 0; y < l.h; ++y)
        for (int i = 0; i < 4 * l.w; ++i) worst = std::max(worst, std::abs((int)got->rows[y][i] - (int)ref->rows[y][i]));
      EXPECT_LE(worst, 1) << what;
      // Kept only after the comparison, since the move leaves `got` empty.
      first = std::move(got);
    }
  }
}

// ---------------------------------------------------------------- RackDefocus

const std::vector<Case>& rack_cases() {
  // "Shape: %s" is the control's literal name and is looked up as it stands, not used as a format.
  static const std::vector<Case> cases = {
      {zephrons_descriptor_RackDefocus, 90, 50, 4, {}, false, 0x6ab88d5318b1adddull, "defaults"},
      {zephrons_descriptor_RackDefocus, 90, 50, 4, {{"Radius X", 0.3}}, false, 0xc705c91577389fc0ull, "largest circle"},
      {zephrons_descriptor_RackDefocus, 90, 50, 4, {{"Shape: %s", 1}, {"Radius Y", 0.08}, {"Rotation", 30}}, true,
       0x2970cbdeba73afceull, "ellipse, alpha"},
      {zephrons_descriptor_RackDefocus, 90, 50, 4, {{"Shape: %s", 2}, {"Sides", 5}, {"Radius X", 0.1}}, false, 0x490eff2104e6258aull,
       "pentagon"},
      {zephrons_descriptor_RackDefocus, 90, 50, 4,
       {{"Shape: %s", 2}, {"Match Radii", 0}, {"Radius Y", 0.05}, {"Bright Empha", 100}}, false, 0xcf3e9328027f31a1ull,
       "stretched hexagon, full emphasis"},
      {zephrons_descriptor_RackDefocus, 90, 50, 4, {{"Shape: %s", 3}}, false, 0x4c007b50a560ad98ull, "image aperture"},
      {zephrons_descriptor_RackDefocus, 90, 50, 4, {{"Extreme Prec", 1}, {"Radius X", 0.05}}, false, 0x5aabfbca0be9f6aeull,
       "double precision"},
      {zephrons_descriptor_RackDefocus, 90, 50, 4, {{"Bright Empha", 1}}, false, 0x1634ea6ce6b9a973ull, "least emphasis"},
      {zephrons_descriptor_RackDefocus, 130, 33, 3, {{"Radius X", 0.07}}, false, 0xad58d11e5129766dull, "RGB, other size"},
      {zephrons_descriptor_RackDefocus, 5, 3, 4, {{"Radius X", 0.3}}, false, 0xba2cc11d7cf323f9ull, "tiny frame"},
  };
  return cases;
}

TEST(RackDefocusOutputs, MatchTheRecordedHashes) { check_table(rack_cases()); }
// The stretched hexagon follows the pentagon and doesn't name Sides, so it matches only if the 5
// is set back to the default first.
TEST(RackDefocusOutputs, FollowTheControlsFrameAfterFrame) { check_sequence(rack_cases()); }

// ---------------------------------------------------------------- frame road

// VGaussian with the colour blur off passes its input through the road.
TEST(FrameRoadOutputs, MatchTheRecordedHashes) {
  // Input and output have their own sizes and channel counts, so a road can convert between them,
  // as from 50x30 to 37x19 or from three channels to four.
  struct Road {
    int in_w, in_h, in_channels, out_w, out_h, out_channels;
    bool bottom_up;
    uint64_t hash;
  };
  const Road roads[] = {
      {37, 19, 4, 37, 19, 4, false, 0x00682dc2e45b02baull}, {37, 19, 3, 37, 19, 3, false, 0xc033fb8d2a935459ull},
      {37, 19, 4, 37, 19, 3, true, 0x679caa8669f64c0dull},  {37, 19, 3, 37, 19, 4, false, 0xd3597101dc67349full},
      {50, 30, 4, 37, 19, 4, false, 0x2706fadd09580a6full}, {1, 1, 4, 1, 1, 4, false, 0xfd4b81c968eeb530ull},
  };
  for (size_t i = 0; i < sizeof roads / sizeof roads[0]; ++i) {
    const Road& r = roads[i];
    uint64_t first = 0;
    // One thread must come first: its first frame sets `first`, which all later renders are
    // compared with.
    for (int threads : {1, 15}) {
      ThreadsGuard g(threads);
      // The harness is built to the output's format; its input is replaced below by one in the
      // road's input format.
      EffectHarness h(zephrons_descriptor_VGaussian(), r.out_w, r.out_h, r.out_channels);
      std::unique_ptr<HostImage> in(new HostImage(r.in_w, r.in_h, r.in_channels));
      fill_picture(*in, 3);
      // Only the flag changes, after the fill: the samples stay where they are and the row order
      // they stand for is reversed.
      if (r.bottom_up) in->img->flags |= IMG_BOTTOM_UP;
      h.set_input(0, std::move(in));
      h.set_bool("Blur RGB", false);
      // Two frames: whatever the road keeps between them must not leak.
      for (int frame = 0; frame < 2; ++frame) {
        ASSERT_EQ(h.render(frame), 1);
        const _image_str* o = h.output().img;
        const uint64_t v = fnv1a(o->data, (size_t)o->width * o->height * o->channels);
        if (threads == 1 && frame == 0) {
          first = v;
          if (printing()) std::printf("road %zu: 0x%016llxull\n", i, (unsigned long long)v);
          EXPECT_EQ(v, r.hash) << "road " << i;
        } else {
          EXPECT_EQ(v, first) << "road " << i << " frame " << frame << " threads " << threads;
        }
      }
    }
  }
}

}  // namespace
