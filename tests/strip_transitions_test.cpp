// The strip transitions and the off-screen GL engine under them: pixels
// through the real software GL, call sequences through a recording table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "fxhost_run.h"
#include "host_pixels.h"
#include "warning_lines.h"
#include "transitions/StripSlideSW/StripSlideSW.h"
#include "transitions/StripTurnSW/StripTurnSW.h"
#include "transitions/swengine/sw_gl.h"

const PluginDescriptor& zephrons_descriptor_StripSlideSW();
const PluginDescriptor& zephrons_descriptor_StripTurnSW();

namespace {

struct Plugin {
  const char* name;
  const PluginDescriptor& (*descriptor)();
  const char* progress;
  const char* vary;
};
const Plugin kSlide = {"StripSlideSW", zephrons_descriptor_StripSlideSW, "Slide", "Vary slide"};
const Plugin kTurn = {"StripTurnSW", zephrons_descriptor_StripTurnSW, "Turn", "Vary turn"};

// One sample; the lit surface passes the texture unchanged (white ambient
// material under a white ambient light, with the model's own ambient, clamps
// at 1; no diffuse or specular part).
void neutral(EffectHarness& h) {
  h.set_option("Samples: %s", 0);
  h.set_colour("Surface Ambi", 1, 1, 1, 1);
  h.set_colour("Light Ambien", 1, 1, 1, 1);
  h.set_colour("Surface Diff", 0, 0, 0, 1);
  h.set_colour("Surface Spec", 0, 0, 0, 1);
}

std::unique_ptr<EffectHarness> neutral_harness(const Plugin& p, int w, int h) {
  std::unique_ptr<EffectHarness> e(new EffectHarness(p.descriptor(), w, h));
  neutral(*e);
  fill_noise(e->input(0), 11);
  fill_noise(e->input(1), 29);
  return e;
}

// Success when output row y equals row y + shift of `src` in all four
// channels, for rows first..last.
::testing::AssertionResult rows_match(HostImage& out, HostImage& src, int first, int last, int shift) {
  for (int y = first; y <= last; ++y)
    for (int x = 0; x < out.img->width; ++x)
      for (int c = 0; c < 4; ++c)
        if (out.px(x, y)[c] != src.px(x, y + shift)[c])
          return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") channel " << c << " is "
                                               << out.px(x, y)[c] << ", source row " << y + shift << " has "
                                               << src.px(x, y + shift)[c];
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult rows_are(HostImage& out, int first, int last, int r, int g, int b, int a) {
  const int want[4] = {r, g, b, a};
  for (int y = first; y <= last; ++y)
    for (int x = 0; x < out.img->width; ++x)
      for (int c = 0; c < 4; ++c)
        if (v15(out, x, y, c) != want[c])
          return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") channel " << c << " is "
                                               << v15(out, x, y, c) << ", not " << want[c];
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------- pixels

TEST(StripTransitions, AtRestBothGiveClipAExactlyAtEveryPerspective) {
  for (const Plugin* p : {&kSlide, &kTurn})
    for (double perspective : {1.0, 12.0, 20.0}) {
      SCOPED_TRACE(std::string(p->name) + " perspective " + std::to_string(perspective));
      auto h = neutral_harness(*p, 720, 576);
      h->set_number("Perspective", perspective);
      ASSERT_EQ(h->render(0), 1);
      EXPECT_TRUE(same_pixels(h->output(), h->input(0)));
    }
}

TEST(StripTransitions, HalfwayToBottomShowsTheUpperHalfOfAOverEachBackground) {
  // Every strip moves by -0.5 frame heights: rows 0-287 show A's rows
  // 288-575, the rest is background.
  struct Row {
    int mode;  // 0 colour (white), 1 transparent, 2 clip
    const char* label;
  };
  for (const Row& r : {Row{1, "transparent"}, Row{0, "white colour"}, Row{2, "clip B"}}) {
    SCOPED_TRACE(r.label);
    auto h = neutral_harness(kSlide, 720, 576);
    h->set_option("Direction: %s", 1);
    h->set_number("Vary slide", 0);
    h->set_number("Slide", 0.5);
    h->set_option("Background: %s", r.mode);
    h->set_colour("Background", 1, 1, 1, 1);
    ASSERT_EQ(h->render(0), 1);
    EXPECT_TRUE(rows_match(h->output(), h->input(0), 0, 287, 288));
    if (r.mode == 1) {
      EXPECT_TRUE(rows_are(h->output(), 288, 575, 0, 0, 0, 0));
    } else if (r.mode == 0) {
      EXPECT_TRUE(rows_are(h->output(), 288, 575, 32767, 32767, 32767, 32767));
    } else {
      EXPECT_TRUE(rows_match(h->output(), h->input(1), 288, 575, 0));
    }
  }
}

TEST(StripTransitions, SamplesAverageCoverageAtTheFramesFirstEdges) {
  // The offsets shift the picture right and up by 0..1 pixel: column 0 is
  // covered by half the samples, row 0 by half, pixel (0, 0) by a quarter.
  // A = 12345 is texel 24690, white is 65535: (2 x 24690 + 2 x 65535 + 2) / 4
  // = 45113, halved 22556; (24690 + 3 x 65535 + 2) / 4 = 55324, halved 27662.
  for (int samples_index0 : {3, 9}) {  // "4", "16"
    SCOPED_TRACE(samples_index0 == 3 ? "4 samples" : "16 samples");
    auto h = neutral_harness(kSlide, 720, 576);
    h->set_option("Samples: %s", samples_index0);
    h->set_colour("Background", 1, 1, 1, 1);
    fill15(h->input(0), 12345, 12345, 12345, 32767);
    ASSERT_EQ(h->render(0), 1);
    HostImage& out = h->output();
    EXPECT_TRUE(region_is(out, 1, 1, 719, 575, [](int, int, int) { return 12345; }));
    EXPECT_TRUE(region_is(out, 0, 1, 0, 575, [](int, int, int) { return 22556; }));
    EXPECT_TRUE(region_is(out, 1, 0, 719, 0, [](int, int, int) { return 22556; }));
    EXPECT_TRUE(region_is(out, 0, 0, 0, 0, [](int, int, int) { return 27662; }));
    for (int y = 0; y < 576; y += 5)
      for (int x = 0; x < 720; x += 7) ASSERT_EQ(v15(out, x, y, 3), 32767) << x << ", " << y;
  }
}

TEST(StripTransitions, StripsTurnedPastOrOntoEdgeOnLeaveTheBackground) {
  // Turn 1.2 with vary 0.1: every angle lies in 97.2..118.8 degrees, no strip
  // is drawn. Turn 1 exactly, about the frame's centre line: every strip lies
  // in a plane through the eye and covers no pixel.
  struct Row {
    double turn, vary;
  };
  for (const Row& r : {Row{1.2, 0.1}, Row{1.0, 0.0}}) {
    SCOPED_TRACE("turn " + std::to_string(r.turn));
    auto h = neutral_harness(kTurn, 720, 576);
    h->set_number("Turn", r.turn);
    h->set_number("Vary turn", r.vary);
    h->set_colour("Background", 1, 1, 1, 1);
    ASSERT_EQ(h->render(0), 1);
    EXPECT_TRUE(every_pixel_is(h->output(), 65535, 65535, 65535, 65535));
  }
}

TEST(StripTransitions, ShininessPastTheGLsLimitRendersAsTheLimit) {
  // The GL refuses an exponent above 128 and would keep its 0: a flat
  // highlight over every lit strip instead of the sharpest one.
  auto render = [](double shininess) {
    std::unique_ptr<EffectHarness> h(new EffectHarness(kTurn.descriptor(), 96, 64));
    fill_noise(h->input(0), 7);
    h->set_option("Samples: %s", 0);
    h->set_number("Turn", 0.3);
    h->set_colour("Surface Spec", 1, 1, 1, 1);
    h->set_number("Surface Shin", shininess);
    EXPECT_EQ(h->render(0), 1);
    return h;
  };
  auto at_limit = render(128), past = render(200), duller = render(20);
  EXPECT_TRUE(same_pixels(past->output(), at_limit->output()));
  EXPECT_FALSE(same_pixels(duller->output(), at_limit->output()));
}

TEST(StripTransitions, FieldsRenderHalfAFrameLaterIntoTheOtherRows) {
  // "Slide" keyed 0 at frame 0 and 1 at frame 2: frame 1 is 0.5, half a frame
  // later 0.75.
  const int W = 180, H = 144;
  auto still = [&](double slide) {
    auto h = neutral_harness(kSlide, W, H);
    h->set_number("Slide", slide);
    EXPECT_EQ(h->render(1), 1);
    return h;
  };
  auto at_half = still(0.5), at_three_quarters = still(0.75);
  struct Row {
    int mode_index0;
    const char* label;
    bool even_rows_first;
  };
  for (const Row& r : {Row{2, "NTSC or PAL rev.", true}, Row{1, "PAL or NTSC rev.", false}}) {
    SCOPED_TRACE(r.label);
    auto h = neutral_harness(kSlide, W, H);
    CWidget* slide = h->control("Slide");
    ControlValue v;
    v.v[0] = 0;
    slide->set_key(0, v);
    v.v[0] = 1;
    slide->set_key(2, v);
    h->set_option("Frame Mode: %s", r.mode_index0);
    ASSERT_EQ(h->render(1), 1);
    for (int y = 0; y < H; ++y) {
      EffectHarness& want = ((y % 2 == 0) == r.even_rows_first) ? *at_half : *at_three_quarters;
      ASSERT_TRUE(rows_match(h->output(), want.output(), y, y, 0)) << "row " << y;
    }
  }
}

TEST(StripTransitions, OneAndFifteenThreadsGiveTheSameFrames) {
  // Settings whose strips and edges cross rows everywhere: turned and slid
  // strips of different widths, four samples, fields.
  fxhost_run::Scratch dir;
  struct Row {
    const char* plugin;
    std::vector<std::string> sets;
  };
  const Row rows[] = {
      {"StripTurnSW",
       {"Turn=0.55", "Vary turn=0.4", "Strips=7", "Direction: %s=Vert Y", "Surface Spec=0.6,0.6,0.6", "Light_X=0.2"}},
      {"StripSlideSW",
       {"Slide=0.3", "Vary slide=0.8", "Strips=13", "Direction: %s=To Left", "Frame Mode: %s=2", "Perspective=3"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.plugin);
    std::string frames[2];
    for (int k = 0; k < 2; ++k) {
      const std::string threads = k == 0 ? "1" : "15";
      std::vector<std::string> args = {"render", r.plugin, "--size", "360x288", "--threads", threads, "-o",
                                       dir / ("out" + threads + ".png")};
      for (const std::string& s : r.sets) {
        args.push_back("--set");
        args.push_back(s);
      }
      const fxhost_run::Result res = fxhost_run::run(dir, args);
      ASSERT_EQ(res.status, 0) << res.err;
      frames[k] = fxhost_run::read_all(dir / ("out" + threads + ".png"));
    }
    EXPECT_FALSE(frames[0].empty());
    EXPECT_TRUE(frames[0] == frames[1]);
  }
}

TEST(StripTransitions, AOnePixelFrameRenders) {
  for (const Plugin* p : {&kSlide, &kTurn}) {
    SCOPED_TRACE(p->name);
    auto h = neutral_harness(*p, 1, 1);
    set15(h->input(0), 0, 0, 100, 2000, 30000, 32767);
    ASSERT_EQ(h->render(0), 1);
    EXPECT_TRUE(same_pixels(h->output(), h->input(0)));
  }
}

TEST(StripTransitions, TheHostsContextIsCurrentAgainAfterAFrame) {
  unsigned short host_buffer[4 * 4 * 4] = {0};
  OSMesaContext host = OSMesaCreateContextExt(OSMESA_RGBA, 0, 0, 0, nullptr);
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(OSMesaMakeCurrent(host, host_buffer, GL_UNSIGNED_SHORT, 4, 4));
  auto h = neutral_harness(kTurn, 16, 8);
  EXPECT_EQ(h->render(0), 1);
  EXPECT_EQ(OSMesaGetCurrentContext(), host);
  GLint w = 0, ht = 0, format = 0;
  void* buffer = nullptr;
  EXPECT_TRUE(OSMesaGetColorBuffer(host, &w, &ht, &format, &buffer));
  EXPECT_EQ(buffer, (void*)host_buffer);
  EXPECT_EQ(w, 4);
  OSMesaMakeCurrent(nullptr, nullptr, 0, 0, 0);
  OSMesaDestroyContext(host);
}

// ---------------------------------------------------------------- recording table

struct Primitive {
  GLenum mode;
  int vertices;
};

// What the engine asked of the GL, and how the fake answers.
struct Recording {
  std::vector<Primitive> primitives;
  std::vector<std::pair<int, int>> texture_sizes;
  int open_vertices = -1;
  GLenum open_mode = 0;
  // The k-th bind of a context (1-based) and every later one fail; 0 never.
  int fail_bind_from = 0;
  int binds = 0;
  bool fail_create = false;
  GLint max_texture = 16384;
  OSMesaContext current = nullptr;
  unsigned short* bound = nullptr;
  int bound_w = 0, bound_h = 0;
  // Allocations of this many bytes fail (0: none), and those of at least
  // fail_from bytes.
  size_t fail_bytes = 0;
  size_t fail_from = 0;
  // The GL runs out of memory binding a frame (more than one pixel), or
  // copying a texture; or binds the frame without its buffers (the fresh
  // context's viewport 0 x 0).
  bool out_of_memory_at_bind = false, out_of_memory_at_texture = false, no_buffers_at_bind = false;
  GLenum error = GL_NO_ERROR;
  GLint viewport[2] = {0, 0};
};
Recording rec;
int fake_context;

SWTransitionGL recording_table() {
  SWTransitionGL t;
  t.CreateContextExt = [](GLenum, GLint, GLint, GLint, OSMesaContext) -> OSMesaContext {
    return rec.fail_create ? nullptr : reinterpret_cast<OSMesaContext>(&fake_context);
  };
  t.MakeCurrent = [](OSMesaContext c, void* buffer, GLenum, GLsizei w, GLsizei h) -> GLboolean {
    if (c && rec.fail_bind_from > 0 && ++rec.binds >= rec.fail_bind_from) return GL_FALSE;
    rec.current = c;
    rec.bound = static_cast<unsigned short*>(buffer);
    rec.bound_w = w;
    rec.bound_h = h;
    const bool frame = c && (long)w * h > 1;
    if (frame && rec.out_of_memory_at_bind) rec.error = GL_OUT_OF_MEMORY;
    rec.viewport[0] = frame && rec.no_buffers_at_bind ? 0 : w;
    rec.viewport[1] = frame && rec.no_buffers_at_bind ? 0 : h;
    return GL_TRUE;
  };
  t.GetError = []() {
    const GLenum e = rec.error;
    rec.error = GL_NO_ERROR;
    return e;
  };
  t.DestroyContext = [](OSMesaContext) {};
  t.GetCurrentContext = []() { return rec.current; };
  t.GetIntegervOSMesa = [](GLint, GLint* v) { *v = 0; };
  t.GetColorBuffer = [](OSMesaContext, GLint*, GLint*, GLint*, void**) -> GLboolean { return GL_FALSE; };
  t.PixelStore = [](auto...) {};
  t.GetIntegerv = [](GLenum what, GLint* v) {
    if (what == GL_MAX_TEXTURE_SIZE) v[0] = rec.max_texture;
    if (what == GL_MAX_VIEWPORT_DIMS) v[0] = v[1] = 16384;
    if (what == GL_VIEWPORT) v[0] = 0, v[1] = 0, v[2] = rec.viewport[0], v[3] = rec.viewport[1];
  };
  t.Begin = [](GLenum mode) {
    rec.open_mode = mode;
    rec.open_vertices = 0;
  };
  t.Vertex3f = [](GLfloat, GLfloat, GLfloat) { ++rec.open_vertices; };
  t.End = []() { rec.primitives.push_back({rec.open_mode, rec.open_vertices}); };
  t.TexImage2D = [](GLenum, GLint, GLint, GLsizei w, GLsizei h, GLint, GLenum, GLenum, const GLvoid*) {
    rec.texture_sizes.push_back({w, h});
    if (rec.out_of_memory_at_texture) rec.error = GL_OUT_OF_MEMORY;
  };
  // A frame "drawn": 1000 everywhere once halved.
  t.Finish = []() {
    if (rec.bound && rec.bound_w > 1)
      for (size_t i = 0; i < (size_t)rec.bound_w * rec.bound_h * 4; ++i) rec.bound[i] = 2000;
  };
  t.Viewport = [](auto...) {};
  t.DepthFunc = [](auto...) {};
  t.DepthMask = [](auto...) {};
  t.ClearDepth = [](auto...) {};
  t.Clear = [](auto...) {};
  t.ClearAccum = [](auto...) {};
  t.Accum = [](auto...) {};
  t.ShadeModel = [](auto...) {};
  t.MatrixMode = [](auto...) {};
  t.LoadIdentity = []() {};
  t.Ortho = [](auto...) {};
  t.Frustum = [](auto...) {};
  t.Translatef = [](auto...) {};
  t.Rotatef = [](auto...) {};
  t.Scalef = [](auto...) {};
  t.PushMatrix = []() {};
  t.PopMatrix = []() {};
  t.Enable = [](auto...) {};
  t.Disable = [](auto...) {};
  t.CullFace = [](auto...) {};
  t.Color3f = [](auto...) {};
  t.Color4f = [](auto...) {};
  t.Normal3f = [](auto...) {};
  t.TexCoord2f = [](auto...) {};
  t.RasterPos4f = [](auto...) {};
  t.PixelTransferi = [](auto...) {};
  t.DrawPixels = [](auto...) {};
  t.TexParameterf = [](auto...) {};
  t.TexEnvf = [](auto...) {};
  t.LightModeli = [](auto...) {};
  t.LightModelf = [](auto...) {};
  t.Lightfv = [](auto...) {};
  t.Materialfv = [](auto...) {};
  t.Flush = []() {};
  return t;
}

// Frames render through the recording table (and its allocator) while one
// lives.
struct RecordingGL {
  RecordingGL() {
    rec = Recording();
    table = recording_table();
    sw_gl_install(&table);
    sw_frame_allocator_install([](size_t bytes) -> void* {
      return bytes == rec.fail_bytes || (rec.fail_from && bytes >= rec.fail_from) ? nullptr : std::malloc(bytes);
    });
  }
  ~RecordingGL() {
    sw_gl_install(nullptr);
    sw_frame_allocator_install(nullptr);
  }
  SWTransitionGL table;
};

int strips_drawn(const Plugin& p) {
  int n = 0;
  for (const Primitive& q : rec.primitives)
    if (q.mode == GL_QUADS) n += &p == &kSlide ? q.vertices / 4 : 1;
  return n;
}

TEST(StripTransitions, AnOddStripCountDrawsOneStripMore) {
  for (const Plugin* p : {&kSlide, &kTurn})
    for (int strips : {3, 100}) {
      SCOPED_TRACE(std::string(p->name) + " strips " + std::to_string(strips));
      RecordingGL gl;
      auto h = neutral_harness(*p, 32, 16);
      h->set_number("Strips", strips);
      ASSERT_EQ(h->render(0), 1);
      EXPECT_EQ(strips_drawn(*p), strips == 3 ? 4 : 100);
    }
}

TEST(StripTransitions, TextureSidesArePowersOfTwoFromTwo) {
  struct Row {
    int w, h, tw, th;
  };
  for (const Row& r : {Row{720, 576, 1024, 1024}, Row{1, 1, 2, 2}, Row{1025, 3, 2048, 4}}) {
    RecordingGL gl;
    auto h = neutral_harness(kSlide, r.w, r.h);
    ASSERT_EQ(h->render(0), 1);
    ASSERT_FALSE(rec.texture_sizes.empty());
    EXPECT_EQ(rec.texture_sizes[0], std::make_pair(r.tw, r.th)) << r.w << "x" << r.h;
  }
}

TEST(StripTransitions, EveryFailurePassesInputAThroughWithOneLine) {
  struct Row {
    const char* what;
    int frame_mode_index0;
    void (*cause)();
    const char* line;
  };
  // 60 x 30 frames: the field image and the GL buffer take 60 x 30 x 8
  // bytes, the 64 x 32 texture 64 x 32 x 8; the room the GL takes of its
  // own beside them (its buffers, vertex buffer and threads' stacks) comes
  // to more than 1 MiB.
  const char* const memory =
      "Not enough memory for the off-screen GL to render the 60x30 frame; input A is passed through.";
  const char* const context =
      "The off-screen GL could not make a context for the 60x30 frame; input A is passed through.";
  const Row rows[] = {
      {"no context", 0, [] { rec.fail_create = true; }, context},
      {"the one-pixel bind fails", 0, [] { rec.fail_bind_from = 1; }, context},
      {"the frame's bind fails", 1, [] { rec.fail_bind_from = 2; },
       "The off-screen GL could not draw into the 60x30 frame; input A is passed through."},
      {"no field image", 2, [] { rec.fail_bytes = 60 * 30 * 8; }, memory},
      {"no texture", 0, [] { rec.fail_bytes = 64 * 32 * 8; }, memory},
      // "Samples" 4 by default: the 32-bit sums, 60 x 30 x 16 bytes.
      {"no sums", 0, [] { rec.fail_bytes = 60 * 30 * 16; }, memory},
      {"no room for the GL's own", 0, [] { rec.fail_from = 1 << 20; }, memory},
      {"the GL runs out binding the frame", 0, [] { rec.out_of_memory_at_bind = true; }, memory},
      {"the GL binds the frame without its buffers", 0, [] { rec.no_buffers_at_bind = true; }, memory},
      {"the GL runs out copying the texture", 0, [] { rec.out_of_memory_at_texture = true; }, memory},
  };
  const int W = 60, H = 30;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    RecordingGL gl;
    r.cause();
    EffectHarness h(kSlide.descriptor(), W, H);
    h.set_option("Frame Mode: %s", r.frame_mode_index0);
    fill_noise(h.input(0), 7);
    // The output as the host hands it over, holding other pixels.
    HostImage out(W, H);
    fill_noise(out, 5);
    WarningLines warnings;
    _image_str* in[4] = {h.input(0).img, h.input(1).img, nullptr, nullptr};
    h.node()->host_set_time(0);
    ASSERT_EQ(h.node()->process_image(0, in, out.img), 1);
    EXPECT_TRUE(same_pixels(out, h.input(0)));
    EXPECT_EQ(warnings.lines, std::vector<std::string>{r.line});
    EXPECT_EQ(h.node()->refused_frames, 1);
  }
  // The same fake draws when nothing fails: 2000 halved.
  RecordingGL gl;
  EffectHarness h(kSlide.descriptor(), 60, H);
  h.set_option("Frame Mode: %s", 1);
  ASSERT_EQ(h.render(0), 1);
  EXPECT_TRUE(every_pixel_is(h.output(), host16(1000), host16(1000), host16(1000), host16(1000)));
  EXPECT_EQ(h.node()->refused_frames, 0);
}

// A frame past the GL's limits is refused before the frame road makes any
// image, though a 16385 x 1 frame needs little memory: input A (7 x 3 here)
// passes through at the output's size as the frame road rescales it, with
// the GL's warning, and nothing reaches the GL.
TEST(StripTransitions, AFramePastTheGLsLimitsPassesInputAThrough) {
  for (const bool wide : {true, false}) {
    const int W = wide ? 16385 : 1, H = wide ? 1 : 16385;
    SCOPED_TRACE(wide ? "16385x1" : "1x16385");
    RecordingGL gl;
    EffectHarness h(kSlide.descriptor(), 7, 3);
    fill_noise(h.input(0), 41);
    fill_noise(h.input(1), 43);
    HostImage out(W, H);
    fill_noise(out, 5);
    HostImage expected(W, H);
    std::unique_ptr<RgbaImage> rescaled(image_from_host(h.input(0).img, out.img));
    ASSERT_TRUE(rescaled);
    ASSERT_EQ(image_to_host(rescaled.get(), expected.img), 1);
    WarningLines warnings;
    _image_str* in[4] = {h.input(0).img, h.input(1).img, nullptr, nullptr};
    h.node()->host_set_time(0);
    ASSERT_EQ(h.node()->process_image(0, in, out.img), 1);
    EXPECT_TRUE(same_pixels(out, expected));
    ASSERT_EQ(warnings.lines.size(), 1u);
    EXPECT_EQ(warnings.lines[0], std::string("The off-screen GL renders at most 16384x16384 pixels: the ") +
                                     (wide ? "16385x1" : "1x16385") + " frame is left as it came.");
    EXPECT_TRUE(rec.primitives.empty());
    EXPECT_TRUE(rec.texture_sizes.empty());
  }
}

// ---------------------------------------------------------------- panel and handles

TEST(StripTransitions, BackgroundColourIsAvailableOnlyForColour) {
  EffectHarness h(kSlide.descriptor(), 8, 8);
  CWidget* colour = h.control("Background");
  const int forwarded = h.node()->forwarded_changes;
  struct Row {
    int index0;
    bool enabled;
  };
  for (const Row& r : {Row{1, false}, Row{0, true}, Row{2, false}, Row{0, true}}) {
    h.set_option("Background: %s", r.index0);
    EXPECT_EQ(colour->is_enabled(), r.enabled) << "choice " << r.index0 + 1 << " by the change";
  }
  EXPECT_EQ(h.node()->forwarded_changes, forwarded);
  for (const Row& r : {Row{2, false}, Row{0, true}, Row{1, false}}) {
    h.set_option("Background: %s", r.index0, false);
    h.node()->effect->prepare_frame();
    EXPECT_EQ(colour->is_enabled(), r.enabled) << "choice " << r.index0 + 1 << " at the next frame";
  }
  h.set_number("Slide", 0.25);
  EXPECT_EQ(h.node()->forwarded_changes, forwarded + 1);
}

TEST(StripTransitions, DraggingAHandleToAQuarterOfTheWidthToTheRightSlides075) {
  // "To Right" puts handle 1 at (W, H) for "Slide" 0 (viewer pixel (719, 0));
  // dragged to x = 180 = 0.25 W, "Slide" = 1 - 0.25.
  fxhost_run::Scratch dir;
  const fxhost_run::Result r =
      fxhost_run::run(dir, {"render", "StripSlideSW", "--size", "720x576", "--set", "Direction: %s=To Right", "--mouse",
                            "press 719 0; drag 179.5 300; release 179.5 300", "--save", dir / "node.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string saved = fxhost_run::read_all(dir / "node.txt");
  EXPECT_NE(saved.find("\n3 numeric Slide 0.75\n"), std::string::npos) << saved;
}

}  // namespace
