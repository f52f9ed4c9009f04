// The page, shard, spiral, melt, tile, fan and concertina transitions
// through the real software GL, on the neutral fixture (one sample, a white
// ambient-only surface under a white ambient light, which passes the
// texture unchanged) unless a case says otherwise; and all ten transitions
// when the GL cannot give a frame what it needs.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "effect_harness.h"
#include "fxhost_run.h"
#include "host_pixels.h"
#include "transitions/swengine/sw_gl.h"
#include "warning_lines.h"

#include "failing_allocator.h"

const PluginDescriptor& zephrons_descriptor_PageTurnSW();
const PluginDescriptor& zephrons_descriptor_FourTurnSW();
const PluginDescriptor& zephrons_descriptor_ShatterTurnSW();
const PluginDescriptor& zephrons_descriptor_SpiralTurnSW();
const PluginDescriptor& zephrons_descriptor_MeltSlideSW();
const PluginDescriptor& zephrons_descriptor_TileTurnSW();
const PluginDescriptor& zephrons_descriptor_FanFoldSW();
const PluginDescriptor& zephrons_descriptor_ConcertinaSW();
const PluginDescriptor& zephrons_descriptor_StripTurnSW();
const PluginDescriptor& zephrons_descriptor_StripSlideSW();

namespace {

// A control setting: a number, or an option's 0-based index when `option`.
struct Set {
  const char* name;
  double value;
  bool option = false;
};
Set opt(const char* name, int index0) { return {name, (double)index0, true}; }

void apply(EffectHarness& h, const std::vector<Set>& sets) {
  for (const Set& s : sets) {
    if (s.option)
      h.set_option(s.name, (int)s.value);
    else
      h.set_number(s.name, s.value);
  }
}

// The neutral fixture over noise clips A, B and C; "Clip" background, so
// any pixel the geometry misses shows B (or C for the pages).
std::unique_ptr<EffectHarness> neutral(const PluginDescriptor& d, int w, int h, const std::vector<Set>& sets) {
  std::unique_ptr<EffectHarness> e(new EffectHarness(d, w, h));
  const char* samples = "Samples: %s";
  for (int i = 0; i < d.num_controls; ++i)
    if (std::strcmp(d.controls[i].name, "Ghosts: %s") == 0) samples = "Ghosts: %s";
  e->set_option(samples, 0);
  e->set_colour("Surface Ambi", 1, 1, 1, 1);
  e->set_colour("Light Ambien", 1, 1, 1, 1);
  e->set_colour("Surface Diff", 0, 0, 0, 1);
  e->set_colour("Surface Spec", 0, 0, 0, 1);
  e->set_option("Background: %s", 2);
  fill_noise(e->input(0), 11);
  fill_noise(e->input(1), 29);
  fill_noise(e->input(2), 47);
  apply(*e, sets);
  return e;
}

// Success when the images agree; else counts the pixels that differ and
// names the first.
::testing::AssertionResult same_frame(HostImage& got, HostImage& want) {
  long differ = 0;
  int fx = -1, fy = -1;
  for (int y = 0; y < got.img->height; ++y)
    for (int x = 0; x < got.img->width; ++x)
      if (std::memcmp(got.px(x, y), want.px(x, y), 8) != 0 && differ++ == 0) fx = x, fy = y;
  if (differ == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differ << " pixels differ, the first (" << fx << ", " << fy << ")";
}

struct ClipACase {
  const char* label;
  const PluginDescriptor& (*plugin)();
  std::vector<Set> sets;
};

TEST(GLTransitions, TheNeutralFixtureGivesClipABitForBit) {
  const ClipACase cases[] = {
      {"page from the bottom right", zephrons_descriptor_PageTurnSW, {opt("Corner: %s", 0), {"Turn", 1}}},
      {"page from the top right", zephrons_descriptor_PageTurnSW, {opt("Corner: %s", 1), {"Turn", 1}}},
      {"page from the bottom left", zephrons_descriptor_PageTurnSW, {opt("Corner: %s", 2), {"Turn", 1}}},
      {"page from the top left", zephrons_descriptor_PageTurnSW, {opt("Corner: %s", 3), {"Turn", 1}}},
      // The quarters lie on the far plane and reassemble A.
      {"four quarters", zephrons_descriptor_FourTurnSW, {{"Turn", 1}}},
      // The outer ring's chords clear the frame's corners whatever the seed.
      {"shards seed 1", zephrons_descriptor_ShatterTurnSW, {{"Seed", 1}}},
      {"shards seed 2", zephrons_descriptor_ShatterTurnSW, {{"Seed", 2}}},
      {"shards seed 3", zephrons_descriptor_ShatterTurnSW, {{"Seed", 3}}},
      {"shards seed 4", zephrons_descriptor_ShatterTurnSW, {{"Seed", 4}}},
      {"shards seed 5", zephrons_descriptor_ShatterTurnSW, {{"Seed", 5}}},
      {"tiles at rest", zephrons_descriptor_TileTurnSW, {{"Turn", 0}}},
      // Each turn's inner edge is the previous turn's outer edge exactly.
      {"spiral 0.1 thick", zephrons_descriptor_SpiralTurnSW, {{"Thickness", 0.1}}},
      {"spiral 0.01 thick", zephrons_descriptor_SpiralTurnSW, {{"Thickness", 0.01}}},
      {"melt to bottom, whole", zephrons_descriptor_MeltSlideSW, {opt("Direction: %s", 0), {"Turn", 1}}},
      {"melt to top, whole", zephrons_descriptor_MeltSlideSW, {opt("Direction: %s", 1), {"Turn", 0}}},
      {"concertina to left, open", zephrons_descriptor_ConcertinaSW, {opt("Direction: %s", 0), {"Turn", 1}}},
  };
  struct Size {
    int w, h;
  };
  for (const Size& s : {Size{720, 576}, Size{1920, 1080}})
    for (const ClipACase& c : cases) {
      SCOPED_TRACE(std::string(c.label) + " at " + std::to_string(s.w) + "x" + std::to_string(s.h));
      auto h = neutral(c.plugin(), s.w, s.h, c.sets);
      ASSERT_EQ(h->render(0), 1);
      EXPECT_TRUE(same_frame(h->output(), h->input(0)));
    }
}

TEST(GLTransitions, AnOpenFanGivesClipAButForItsTransparentBorder) {
  // The first column and the last row are the fan texture's border; every
  // other pixel is A's, to the top corners too.
  for (int strips : {2, 10, 100})
    for (int w : {720, 1920}) {
      const int ht = w == 720 ? 576 : 1080;
      SCOPED_TRACE(std::to_string(strips) + " strips at " + std::to_string(w));
      auto h = neutral(zephrons_descriptor_FanFoldSW(), w, ht, {opt("Direction: %s", 0), {"Turn", 1}, {"Strips", (double)strips}});
      ASSERT_EQ(h->render(0), 1);
      HostImage& out = h->output();
      HostImage& a = h->input(0);
      long wrong = 0;
      for (int y = 0; y < ht; ++y)
        for (int x = 0; x < w; ++x) {
          const bool border = x == 0 || y == ht - 1;
          for (int c = 0; c < 4; ++c) wrong += out.px(x, y)[c] != (border ? 0 : a.px(x, y)[c]);
        }
      EXPECT_EQ(wrong, 0);
    }
}

// Under the default lights (black surface ambient, a white diffuse light at
// the frame's centre) only surfaces facing the viewer show.
std::unique_ptr<EffectHarness> lit_fan(int w, int h, int direction, double turn, int strips) {
  std::unique_ptr<EffectHarness> e(new EffectHarness(zephrons_descriptor_FanFoldSW(), w, h));
  e->set_option("Samples: %s", 0);
  e->set_option("Background: %s", 2);
  fill_noise(e->input(0), 11);
  fill_noise(e->input(1), 29);
  apply(*e, {opt("Direction: %s", direction), {"Turn", turn}, {"Strips", (double)strips}});
  return e;
}

TEST(GLTransitions, AFanOpenToTheLeftIsLitAsOneOpenToTheRight) {
  // "To Left" at "Turn" 0 is open: its strip k lies where strip n - k of
  // "To Right" at "Turn" 1 does, corners in the same counter-clockwise
  // order, so both face the light alike and give the same frame.
  struct Row {
    int w, h, strips;
  };
  for (const Row& r : {Row{200, 120, 2}, Row{200, 120, 10}, Row{320, 180, 30}}) {
    SCOPED_TRACE(std::to_string(r.strips) + " strips at " + std::to_string(r.w));
    auto right = lit_fan(r.w, r.h, 0, 1, r.strips);
    auto left = lit_fan(r.w, r.h, 1, 0, r.strips);
    ASSERT_EQ(right->render(0), 1);
    ASSERT_EQ(left->render(0), 1);
    // Flat shading lights each strip at a corner; the two fans' corners
    // differ in the last bit, which moves a few pixels by one.
    HostImage& want = right->output();
    EXPECT_TRUE(region_is(
        left->output(), 0, 0, r.w - 1, r.h - 1, [&](int x, int y, int c) { return v15(want, x, y, c); }, 1));
  }
}

TEST(GLTransitions, EveryStripOfAFoldingFanFacesTheViewer) {
  // An opaque grey clip on a transparent background: wherever the fan
  // covers the frame the default light falls on its front, so no covered
  // pixel is black, in either direction, open or partly closed.
  struct Row {
    int direction;
    double turn;
  };
  for (const Row& r : {Row{0, 0.25}, Row{0, 0.5}, Row{1, 0}, Row{1, 0.5}, Row{1, 0.75}}) {
    SCOPED_TRACE("direction " + std::to_string(r.direction) + " turn " + std::to_string(r.turn));
    auto h = lit_fan(200, 120, r.direction, r.turn, 10);
    h->set_option("Background: %s", 1);
    h->input(0).fill(40000, 40000, 40000);
    ASSERT_EQ(h->render(0), 1);
    long covered = 0, black = 0;
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 200; ++x) {
        const unsigned short* p = h->output().px(x, y);
        if (p[3] == 0) continue;
        ++covered;
        black += p[0] == 0 && p[1] == 0 && p[2] == 0;
      }
    EXPECT_GT(covered, 200 * 120 / 10);
    EXPECT_EQ(black, 0);
  }
}

// Frame memory whose bytes are not zero, as reused memory is.
void* dirty_alloc(size_t bytes) {
  void* p = std::malloc(bytes);
  if (p) std::memset(p, 0x5a, bytes);
  return p;
}

TEST(GLTransitions, AShrunkenFanImageLeavesTransparencyBeyondIt) {
  // "Image Scale" 0.5 maps scene row y to image row 2y about the pivot on
  // row 0: from row 144 on the image row is 289 or more, past the image,
  // where the texture holds transparent black whatever the memory held
  // before.
  sw_frame_allocator_install(dirty_alloc);
  auto h = neutral(zephrons_descriptor_FanFoldSW(), 360, 288, {{"Turn", 1}, {"Image Scale", 0.5}});
  const int rendered = h->render(0);
  sw_frame_allocator_install(nullptr);
  ASSERT_EQ(rendered, 1);
  HostImage& out = h->output();
  long wrong = 0;
  for (int y = 144; y < 288; ++y)
    for (int x = 0; x < 360; ++x)
      for (int c = 0; c < 4; ++c) wrong += out.px(x, y)[c] != 0;
  EXPECT_EQ(wrong, 0);
}

void* zero_alloc(size_t bytes) { return std::calloc(1, bytes); }

TEST(GLTransitions, TexelsPastTheImageNeverReachTheFrame) {
  // Turned tiles sample a hair past the image's edges (and, the texture
  // repeating, the texture's far side): the frame is the same whatever the
  // frame memory held.
  struct Row {
    const char* label;
    const PluginDescriptor& (*plugin)();
    std::vector<Set> sets;
  };
  const Row rows[] = {
      {"tiles", zephrons_descriptor_TileTurnSW, {{"Turn", 0.4}, {"Vary turn", 0}, {"Y tiles", 6}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    std::unique_ptr<EffectHarness> frames[2];
    for (int k = 0; k < 2; ++k) {
      sw_frame_allocator_install(k == 0 ? zero_alloc : dirty_alloc);
      frames[k] = neutral(r.plugin(), 200, 120, r.sets);
      const int rendered = frames[k]->render(0);
      sw_frame_allocator_install(nullptr);
      ASSERT_EQ(rendered, 1);
    }
    EXPECT_TRUE(same_frame(frames[0]->output(), frames[1]->output()));
  }
}

TEST(GLTransitions, OnlyTheBackgroundShowsOnceEverythingHasGone) {
  // Spiral at "Turn" 1: the whole band at or behind the eye. Tiles at 1.2
  // with no variation: all at 108 degrees, past the quarter turn.
  const ClipACase cases[] = {
      {"spiral at 1", zephrons_descriptor_SpiralTurnSW, {{"Turn", 1}}},
      {"tiles at 1.2", zephrons_descriptor_TileTurnSW, {{"Turn", 1.2}, {"Vary turn", 0}}},
  };
  for (const ClipACase& c : cases) {
    SCOPED_TRACE(c.label);
    auto h = neutral(c.plugin(), 360, 288, c.sets);
    h->set_option("Background: %s", 0);
    h->set_colour("Background", 1, 1, 1, 1);
    ASSERT_EQ(h->render(0), 1);
    EXPECT_TRUE(every_pixel_is(h->output(), 65535, 65535, 65535, 65535));
  }
}

TEST(GLTransitions, ShardsThatNeitherFlyNorTurnStayAsClipA) {
  // "Speed" 0 gives no flight, "Rot Speed" 0 no tumble, at any "Turn".
  auto h = neutral(zephrons_descriptor_ShatterTurnSW(), 720, 576, {{"Speed", 0}, {"Rot Speed", 0}, {"Turn", 5}});
  ASSERT_EQ(h->render(0), 1);
  EXPECT_TRUE(same_frame(h->output(), h->input(0)));
}

TEST(GLTransitions, AHundredByAHundredShardsRender) {
  // 10,000 of the table's 10,201 records, flying and culled.
  auto h = neutral(zephrons_descriptor_ShatterTurnSW(), 160, 120,
                   {{"Angle Div", 100}, {"Radius Div", 100}, {"Ang Random", 0.95}, {"Rad Random", 0.95}, {"Turn", 0.3}});
  ASSERT_EQ(h->render(0), 1);
  EXPECT_FALSE(same_frame(h->output(), h->input(0)));
}

TEST(GLTransitions, AMeltWithoutNoiseHasEveryEdgeAtTheProgress) {
  // "Detail" 0.01 at 720 wide: a noise limit of 0.036, below the first
  // octave, so every offset is the same. At "Turn" 1/3 every column of A is
  // squeezed into rows 0..191: row r samples A's row (r + 0.5) x 3, the
  // middle of row 3r + 1; the rest is background.
  auto h = neutral(zephrons_descriptor_MeltSlideSW(), 720, 576, {{"Detail", 0.01}, {"Turn", 1.0 / 3}});
  ASSERT_EQ(h->render(0), 1);
  HostImage& out = h->output();
  long wrong = 0;
  for (int y = 0; y < 576; ++y)
    for (int x = 0; x < 720; ++x) {
      const unsigned short* want = y < 192 ? h->input(0).px(x, 3 * y + 1) : h->input(1).px(x, y);
      wrong += std::memcmp(out.px(x, y), want, 8) != 0;
    }
  EXPECT_EQ(wrong, 0);
}

TEST(GLTransitions, MeltsOfFramesPastEightThousandPixelsRender) {
  // One strip per column (or row): more strips than an 8,192-entry table.
  struct Row {
    int w, h, direction;
    double turn;
  };
  for (const Row& r : {Row{8200, 2, 0, 1.0}, Row{2, 8200, 2, 1.0}, Row{8200, 2, 1, 0.0}}) {
    SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
    auto h = neutral(zephrons_descriptor_MeltSlideSW(), r.w, r.h, {opt("Direction: %s", r.direction), {"Turn", r.turn}});
    ASSERT_EQ(h->render(0), 1);
    EXPECT_TRUE(same_frame(h->output(), h->input(0)));
  }
}

TEST(GLTransitions, OddCountsAreRaisedToEven) {
  // An odd count draws as the even count above it, and differently from the
  // next even one.
  struct Row {
    const char* label;
    const PluginDescriptor& (*plugin)();
    const char* count;
    std::vector<Set> sets;
  };
  const Row rows[] = {
      {"fan strips", zephrons_descriptor_FanFoldSW, "Strips", {{"Turn", 0.6}}},
      {"concertina strips", zephrons_descriptor_ConcertinaSW, "Strips", {{"Turn", 0.6}}},
      // Tiles turning about y show their columns, about x their rows.
      {"x tiles", zephrons_descriptor_TileTurnSW, "X tiles", {{"Turn", 0.4}, {"Vary turn", 0}, opt("Direction: %s", 1)}},
      {"y tiles", zephrons_descriptor_TileTurnSW, "Y tiles", {{"Turn", 0.4}, {"Vary turn", 0}, opt("Direction: %s", 0)}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    std::unique_ptr<EffectHarness> frames[3];
    const int counts[3] = {5, 6, 8};
    for (int i = 0; i < 3; ++i) {
      frames[i] = neutral(r.plugin(), 200, 120, r.sets);
      frames[i]->set_number(r.count, counts[i]);
      ASSERT_EQ(frames[i]->render(0), 1);
    }
    EXPECT_TRUE(same_frame(frames[0]->output(), frames[1]->output()));
    EXPECT_FALSE(same_frame(frames[1]->output(), frames[2]->output()));
  }
}

TEST(GLTransitions, TwoNodesRenderingAtOnceGiveTheFramesEachGivesAlone) {
  // Each node's random sequence is its own: two nodes of one plug-in with
  // other seeds, rendering together on two host threads.
  struct Row {
    const char* label;
    const PluginDescriptor& (*plugin)();
    std::vector<Set> first, second;
  };
  const Row rows[] = {
      {"shards", zephrons_descriptor_ShatterTurnSW, {{"Turn", 0.3}, {"Seed", 2}}, {{"Turn", 0.2}, {"Seed", 9}}},
      {"tiles", zephrons_descriptor_TileTurnSW, {{"Turn", 0.7}, {"Seed", 3}}, {{"Turn", 0.7}, {"Seed", 4}}},
      {"melt", zephrons_descriptor_MeltSlideSW, {{"Turn", 0.5}, opt("Ghosts: %s", 3)},
       {{"Turn", 0.4}, {"Seed", 6}, opt("Ghosts: %s", 2)}},
      {"strips", zephrons_descriptor_StripTurnSW, {{"Turn", 0.4}, {"Vary turn", 0.9}}, {{"Turn", 0.6}, {"Seed", 5}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    auto make = [&](const std::vector<Set>& sets) {
      auto h = neutral(r.plugin(), 160, 120, sets);
      h->set_colour("Surface Diff", 1, 1, 1, 1);  // lit by the tumble
      return h;
    };
    auto alone_a = make(r.first), alone_b = make(r.second);
    ASSERT_EQ(alone_a->render(0), 1);
    ASSERT_EQ(alone_b->render(0), 1);
    auto a = make(r.first), b = make(r.second);
    int bad_a = 0, bad_b = 0;
    std::thread ta([&] {
      for (int i = 0; i < 6; ++i) bad_a += a->render(0) != 1 || !same_frame(a->output(), alone_a->output());
    });
    std::thread tb([&] {
      for (int i = 0; i < 6; ++i) bad_b += b->render(0) != 1 || !same_frame(b->output(), alone_b->output());
    });
    ta.join();
    tb.join();
    EXPECT_EQ(bad_a, 0);
    EXPECT_EQ(bad_b, 0);
  }
}

// ---------------------------------------------------------------- frames the GL cannot render

// The ten transitions half-way, on the neutral fixture, with the label of
// their progress.
struct Transition {
  const char* name;
  const PluginDescriptor& (*plugin)();
  const char* progress;
};
const Transition kAllTen[] = {
    {"PageTurnSW", zephrons_descriptor_PageTurnSW, "Turn"},
    {"FourTurnSW", zephrons_descriptor_FourTurnSW, "Turn"},
    {"ShatterTurnSW", zephrons_descriptor_ShatterTurnSW, "Turn"},
    {"SpiralTurnSW", zephrons_descriptor_SpiralTurnSW, "Turn"},
    {"MeltSlideSW", zephrons_descriptor_MeltSlideSW, "Turn"},
    {"TileTurnSW", zephrons_descriptor_TileTurnSW, "Turn"},
    {"FanFoldSW", zephrons_descriptor_FanFoldSW, "Turn"},
    {"ConcertinaSW", zephrons_descriptor_ConcertinaSW, "Turn"},
    {"StripTurnSW", zephrons_descriptor_StripTurnSW, "Turn"},
    {"StripSlideSW", zephrons_descriptor_StripSlideSW, "Slide"},
};

std::unique_ptr<EffectHarness> half_way(const Transition& t, int w, int h) {
  return neutral(t.plugin(), w, h, {{t.progress, 0.5}});
}

// Success when a frame is input A passed through, one line said and the
// frame counted as refused.
::testing::AssertionResult passed_through(EffectHarness& h, const WarningLines& said, const std::string& line) {
  if (said.lines != std::vector<std::string>{line})
    return ::testing::AssertionFailure() << said.lines.size() << " lines, the first \""
                                         << (said.lines.empty() ? "" : said.lines[0]) << "\"";
  if (h.node()->refused_frames != 1)
    return ::testing::AssertionFailure() << h.node()->refused_frames << " frames counted as refused";
  return same_frame(h.output(), h.input(0));
}

// The library's table, but for a context or a frame's target the GL cannot
// give.
const SWTransitionGL* g_library = nullptr;
SWTransitionGL failing_table(bool no_context) {
  g_library = sw_gl();
  SWTransitionGL t = *g_library;
  if (no_context) {
    t.CreateContextExt = [](GLenum, GLint, GLint, GLint, OSMesaContext) -> OSMesaContext { return nullptr; };
  } else {
    // The one-pixel target the limits are read on binds; a frame's does not.
    t.MakeCurrent = [](OSMesaContext c, void* buffer, GLenum type, GLsizei w, GLsizei h) -> GLboolean {
      if (c && (long)w * h > 1) return GL_FALSE;
      return g_library->MakeCurrent(c, buffer, type, w, h);
    };
  }
  return t;
}

TEST(GLTransitions, AFrameTheGLHasNoContextOrTargetForIsInputAPassedThrough) {
  struct Cause {
    const char* what;
    bool no_context;
    const char* line;
  };
  const Cause causes[] = {
      {"no context", true,
       "The off-screen GL could not make a context for the 96x64 frame; input A is passed through."},
      {"no target", false, "The off-screen GL could not draw into the 96x64 frame; input A is passed through."},
  };
  for (const Transition& t : kAllTen) {
    auto alone = half_way(t, 96, 64);
    ASSERT_EQ(alone->render(0), 1) << t.name;
    ASSERT_FALSE(same_frame(alone->output(), alone->input(0))) << t.name;
    for (const Cause& c : causes) {
      SCOPED_TRACE(std::string(t.name) + ", " + c.what);
      auto h = half_way(t, 96, 64);
      {
        const SWTransitionGL table = failing_table(c.no_context);
        sw_gl_install(&table);
        WarningLines said;
        const int status = h->render(0);
        sw_gl_install(nullptr);
        ASSERT_EQ(status, 1);
        EXPECT_TRUE(passed_through(*h, said, c.line));
      }
      // The GL whole again: the next frame renders as on a node that never
      // failed.
      WarningLines said;
      ASSERT_EQ(h->render(0), 1);
      EXPECT_TRUE(said.lines.empty());
      EXPECT_EQ(h->node()->refused_frames, 1);
      EXPECT_TRUE(same_frame(h->output(), alone->output()));
    }
  }
}

#ifdef FAILING_ALLOCATOR
// The engine's own blocks, never failed: only the GL library's fail.
void* engine_block(size_t bytes) { return __libc_malloc(bytes); }

TEST(GLTransitions, AFrameTheGLRunsOutOfMemoryForIsInputAPassedThrough) {
  // 1000 x 600 frames under a colour background: the GL's colour buffer
  // takes 1000 x 600 x 8 bytes (4.8 MB), its depth buffer 600 rows of 4032
  // bytes (2.4 MB) and its copy of the 1024 x 1024 texture 8 MiB; its other
  // blocks are below 2 MiB. Where none of its buffers can be had it binds
  // the frame without them and says nothing; without the texture it says it
  // ran out.
  struct Cause {
    const char* what;
    size_t fail_from;
  };
  const Cause causes[] = {
      {"no frame buffers", 2u << 20},
      {"no texture", 8u << 20},
  };
  const char* const line =
      "Not enough memory for the off-screen GL to render the 1000x600 frame; input A is passed through.";
  for (const Cause& c : causes)
    for (const Transition& t : kAllTen) {
      SCOPED_TRACE(std::string(t.name) + ", " + c.what);
      auto h = half_way(t, 1000, 600);
      h->set_option("Background: %s", 0);
      h->set_colour("Background", 0.25, 0.5, 0.75, 1);
      // Once with room: the frame road's images are made, and the frame as
      // it renders.
      ASSERT_EQ(h->render(0), 1);
      HostImage rendered(1000, 600);
      std::memcpy(rendered.img->data, h->output().img->data, (size_t)1000 * 600 * 8);
      ASSERT_FALSE(same_frame(rendered, h->input(0)));
      {
        sw_frame_allocator_install(engine_block);
        WarningLines said;
        g_fail_from.store(c.fail_from);
        const int status = h->render(0);
        g_fail_from.store(0);
        sw_frame_allocator_install(nullptr);
        ASSERT_EQ(status, 1);
        EXPECT_TRUE(passed_through(*h, said, line));
      }
      WarningLines said;
      ASSERT_EQ(h->render(0), 1);
      EXPECT_TRUE(said.lines.empty());
      EXPECT_TRUE(same_frame(h->output(), rendered));
    }
}

TEST(GLTransitions, ShardsWithoutTheirTableAreInputAPassedThrough) {
  // The node's table of 10,201 shard records (408 KB) cannot be had when
  // the node is made; the frame road's images, made then too, are small.
  g_fail_from.store(400000);
  auto h = half_way(kAllTen[2], 96, 64);
  g_fail_from.store(0);
  WarningLines said;
  ASSERT_EQ(h->render(0), 1);
  EXPECT_TRUE(
      passed_through(*h, said, "ShatterTurnSW: not enough memory for the shard table; input A is passed through."));
}
#endif

// ---------------------------------------------------------------- handles

TEST(GLTransitions, DraggingAHandleSetsItsControl) {
  // 720 x 576 viewer pixels (origin top left); sent as (X + 0.5, 575.5 - Y).
  struct Row {
    const char* plugin;
    std::vector<std::string> sets;
    const char* mouse;
    const char* control;
    double want;
  };
  const Row rows[] = {
      // Corner 1, "Turn" 0.5, "Skew" 10: handle 3 at (486.96, 576). Dragged
      // to 0.2 H right of handle 1 (x = 360): atan2(0.2 H, H) = 11.3099 deg.
      {"PageTurnSW", {"Turn=0.5", "Skew=10"}, "press 487 0; drag 474.7 300; release 474.7 300", "Skew", 11.3099},
      // Handle 1 of the fold at (360, 0) for "Turn" 0.5; dragged to x = 540.
      {"FourTurnSW", {"Turn=0.5", "Skew=0"}, "press 360 575; drag 539.5 575; release 539.5 575", "Turn", 0.75},
      // The shards' line at x = 0; handle 2 at (0, 576) dragged to x = 360.
      {"ShatterTurnSW", {}, "press 0 0; drag 359.5 200; release 359.5 200", "Turn", 0.5},
      // "To Right": handle 1 at (720, 576) for "Turn" 1; dragged to x = 180.
      {"MeltSlideSW", {"Direction: %s=To Right"}, "press 719 0; drag 179.5 100; release 179.5 100", "Turn", 0.25},
      // "To Bottom": a horizontal line at y = 576, handle 1 at (0, 576);
      // dragged to y = 144.
      {"ConcertinaSW", {"Direction: %s=To Bottom"}, "press 0 0; drag 360 431.5; release 360 431.5", "Turn", 0.25},
      // The fan's ray for "Turn" 1 ends at (72, 0); dragged to 45 degrees.
      {"FanFoldSW", {}, "press 72 575; drag 459.5 475.5; release 459.5 475.5", "Turn", 0.25},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.plugin);
    fxhost_run::Scratch dir;
    std::vector<std::string> args = {"render", r.plugin, "--size", "720x576", "--mouse", r.mouse, "-o", dir / "out.png",
                                     "--overlay", dir / "overlay.png", "--save", dir / "node.txt"};
    for (const std::string& s : r.sets) {
      args.push_back("--set");
      args.push_back(s);
    }
    const fxhost_run::Result res = fxhost_run::run(dir, args);
    ASSERT_EQ(res.status, 0) << res.err;
    const std::string saved = fxhost_run::read_all(dir / "node.txt");
    const std::string key = std::string(" numeric ") + r.control + " ";
    const size_t at = saved.find(key);
    ASSERT_NE(at, std::string::npos) << saved;
    EXPECT_NEAR(std::atof(saved.c_str() + at + key.size()), r.want, 0.001) << saved;
  }
}

}  // namespace
