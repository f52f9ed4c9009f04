// Overlay handles and drawing: mouse protocol through a node, drags into the
// host controls, exact GL primitives through a recording table, and one
// drawing into real pixels through an off-screen context.
#include <GL/osmesa.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "effect_harness.h"
#include "framework/node.h"
#include "framework/stroke_font.h"
#include "gl.h"
#include "imagelib/emitter_overlay.h"

// Both are only declared here, so the test program must link the effects that define them.
// ZEPHRONS_EFFECT further down defines the matching zephrons_descriptor_Probe for the local probe.
const PluginDescriptor& zephrons_descriptor_CrashZoom();
const PluginDescriptor& zephrons_descriptor_DBlur();

namespace {

// ---------------------------------------------------------------- recording GL

struct Primitive {
  unsigned mode;
  std::vector<float> v;  // x0, y0, x1, y1, ...
  int antialiasing;      // state when the primitive began
};

// Filled by the rec_ callbacks: rec_begin appends a primitive and rec_vertex adds to the last one,
// so a vertex needs a begin before it. `open` goes up on begin and down on end, and is 0 again
// once each begin has had its end.
struct Recorder {
  std::vector<Primitive> prims;
  std::vector<std::vector<float>> colours;
  int open = 0;
};
// The GL table holds plain functions with no user argument, so the callbacks reach their recorder
// through this pointer. They use it unchecked, so the recording table may be installed only while
// it is set. Two Recordings must not overlap, because the first to end clears it for both.
Recorder* g_rec = nullptr;

// The antialiasing state is sampled here because a later check could not tell whether it was
// switched on before or after the primitive began.
void rec_begin(unsigned mode) {
  g_rec->prims.push_back({mode, {}, host_gl_antialiasing_state()});
  ++g_rec->open;
}
void rec_end() { --g_rec->open; }
void rec_vertex(float x, float y) {
  g_rec->prims.back().v.push_back(x);
  g_rec->prims.back().v.push_back(y);
}
void rec_colour4f(float r, float g, float b, float a) { g_rec->colours.push_back({r, g, b, a}); }
void rec_colour4us(unsigned short, unsigned short, unsigned short, unsigned short) {}
void rec_float(float) {}
void rec_cap(unsigned) {}
void rec_two(unsigned, unsigned) {}

// Filled by position, so the entries must keep the order of HostGL's fields. Several entries share
// a signature, and the compiler would not notice if those were swapped.
const HostGL kRecordingGL = {rec_begin, rec_end,  rec_vertex, rec_colour4us, rec_float, rec_float,
                             rec_cap,   rec_cap,  rec_two,    rec_two,       rec_colour4f};

// The values of GL_LINES and GL_LINE_LOOP. In these tests a line loop is always the square of a
// handle, so counting loops counts drawn handle squares.
constexpr unsigned kLines = 1, kLineLoop = 2;

// Installs the recording table for one test; checks every primitive was
// bracketed by antialiasing on and off.
class Recording {
 public:
  // The host's call counter runs on across tests, so its value is kept here and expect_bracketed
  // compares only the difference.
  Recording() : calls0_(host_gl_antialiasing_calls()) {
    g_rec = &rec;
    host_set_gl(&kRecordingGL);
  }
  ~Recording() {
    // The table goes first, so no callback can be reached once g_rec is null.
    host_set_gl(nullptr);
    g_rec = nullptr;
  }
  // Each primitive must cost exactly two antialiasing calls, one on and one off; a cross of 8
  // lines therefore accounts for 16. The final state must be off, so a missing last call shows as
  // well.
  void expect_bracketed() const {
    EXPECT_EQ(rec.open, 0);
    EXPECT_EQ(host_gl_antialiasing_calls() - calls0_, 2 * (int)rec.prims.size());
    EXPECT_EQ(host_gl_antialiasing_state(), 0);
    for (const Primitive& p : rec.prims) EXPECT_EQ(p.antialiasing, 1);
  }
  int lines() const {
    int n = 0;
    for (const Primitive& p : rec.prims) n += p.mode == kLines;
    return n;
  }
  Recorder rec;

 private:
  int calls0_;
};

// A failed ASSERT leaves only this helper, not the calling test. It is enough to keep the four
// vertex reads below within the vector.
void expect_line(const Primitive& p, float x0, float y0, float x1, float y1, float tol = 1e-4f) {
  ASSERT_EQ(p.mode, kLines);
  ASSERT_EQ(p.v.size(), 4u);
  EXPECT_NEAR(p.v[0], x0, tol);
  EXPECT_NEAR(p.v[1], y0, tol);
  EXPECT_NEAR(p.v[2], x1, tol);
  EXPECT_NEAR(p.v[3], y1, tol);
}

// An overlay with no size: vertices reach GL as given.
struct PlainOverlay : OverlayQ7 {};

// ---------------------------------------------------------------- probe effect

// Crosshair, rectangle and circle handles bound to their own controls; the
// overlay counts the mouse calls it receives.
struct ProbeInfo {
  ImageInput input[1];
  ImageOutput output;
  CrosshairOverlayQ7 cross;
  RectangleOverlayQ7 rect;
  CircleOverlayQ7 ring;
  PositionControlQ7 pos;
  SizeControlQ7 box_w, box_h;
  SizeControlQ7 size_a, size_b;
};

class Probe : public PluginQ7, public ProbeInfo, public OverlayQ7 {
 public:
  // Each handle is loaded from its controls just before it is drawn, and drawing records the part
  // positions that presses are tested against. A control changed by a drag or by set_number
  // therefore moves its handle only at the next draw.
  void draw() override {
    overlay_draw_hook();
    cross.x = (float)pos.x;
    cross.y = (float)pos.y;
    draw_crosshair(&cross);
    rect.x = rect.y = 0.5f;
    rect.box_width = (float)box_w.value;
    rect.box_height = (float)box_h.value;
    draw_rectangle(&rect);
    ring.x = ring.y = 0.5f;
    ring.size_x = (float)size_a.value;
    ring.size_y = (float)size_b.value;
    draw_circle(&ring);
  }
  // Each call goes to all three handles, whether or not it concerns them; a handle decides by its
  // own recorded parts and active_handle. The action is logged first, so the log shows what the
  // node sent, whatever the handles do with it.
  void mouse(int action, float x, float y) override {
    actions.push_back(action);
    cross.mouse(action, x, y);
    rect.mouse(action, x, y);
    ring.mouse(action, x, y);
  }
  std::vector<int> actions;
};

// The defaults fix the geometry the tests press on. At 200 x 100, X 0.25 and Y 0.75 give (50, 75),
// and Box W and Box H of 0.5 give half sizes of 50 and 25, hence the corner part at (150, 25).
// Changing a default moves those points.
std::vector<ControlSpec> probe_controls() {
  return {
      position<&ProbeInfo::pos>("X", "Y", 0.25, 0.75, -1, 2, 0.001, 0, 0),
      numeric<&ProbeInfo::box_w>("Box W", 0.5, 0, 2, 0.001, 0, 2),
      numeric<&ProbeInfo::box_h>("Box H", 0.5, 0, 2, 0.001, 0, 3),
      numeric<&ProbeInfo::size_a>("Size A", 0.2, 0, 2, 0.001, 0, 4),
      numeric<&ProbeInfo::size_b>("Size B", 0.1, 0, 2, 0.001, 0, 5),
  };
}

// The cast holds only because this function is registered together with Probe. All three handles
// share the effect's one handle_grabbed, while each writes to its own controls.
void probe_bind(NodeQ7*, PluginQ7* effect) {
  Probe* e = static_cast<Probe*>(effect);
  e->cross.bind(e, &e->handle_grabbed, &e->pos);
  e->rect.bind(e, &e->handle_grabbed, &e->box_w, &e->box_h);
  e->ring.bind(e, &e->handle_grabbed, &e->size_a, &e->size_b);
}

}  // namespace

// Placed outside the unnamed namespace, which is closed just before it and reopened after, like
// the descriptor declarations at the top.
ZEPHRONS_EFFECT(Probe, ProbeInfo, "00000000-0000-4000-8000-000000000001", 1, probe_controls, probe_bind)

namespace {

OverlayEvent at(float x, float y, float pressure = 0) {
  OverlayEvent e;
  e.x = x;
  e.y = y;
  e.pressure = pressure;
  return e;
}

struct ProbeFixture : ::testing::Test {
  // 200 x 100: the crosshair sits at (50, 75), the rectangle's corner part
  // at (150, 25), its width part at (150, 50), its height part at (100, 25).
  ProbeFixture() : h(zephrons_descriptor_Probe(), 200, 100) {
    node = h.node();
    probe = static_cast<Probe*>(node->effect);
    // The first draw is needed before any press: it records the part positions, and without it
    // there would be nothing at the expected points to hit.
    node->draw_overlay(nullptr);
  }
  // The node's action numbers differ from those the overlay receives. Node action 0 is a press and
  // arrives in Probe::mouse as 1; node action 1 is motion and arrives as 0 when there is no
  // pressure.
  bool press(float x, float y) {
    OverlayEvent e = at(x, y);
    return node->overlay_mouse(nullptr, 0, &e);
  }
  void drag(float x, float y) {
    // The pressure of 1 makes this motion a drag; with the default of 0 the node would pass it on
    // as a hover.
    OverlayEvent e = at(x, y, 1);
    node->overlay_mouse(nullptr, 1, &e);
  }
  void release(float x, float y) {
    OverlayEvent e = at(x, y);
    node->overlay_mouse(nullptr, 2, &e);
  }
  // The cast is unchecked, so `name` must belong to a numeric control. X and Y of the position
  // control are looked up separately, each by its own name.
  double number(const char* name) { return static_cast<CNumeric*>(h.control(name))->value(); }
  EffectHarness h;
  NodeQ7* node;
  Probe* probe;
};

// The hit area is a square, not a circle: (-4.99, 4.99) lies about 7.06 pixels away and still
// grabs, while an offset of exactly 5 on a single axis misses.
TEST_F(ProbeFixture, HitIsStrictlyWithinFivePixelsOnBothAxes) {
  struct Case {
    float dx, dy;
    bool grabs;
  } cases[] = {{5.0f, 0, false}, {4.99f, 0, true}, {-5.0f, 0, false}, {-4.99f, 4.99f, true},
               {0, 5.0f, false}, {0, -4.99f, true}, {4.99f, -5.0f, false}};
  for (const Case& c : cases) {
    // Cleared by hand so that no case depends on how the previous one ended.
    probe->handle_grabbed = 0;
    const bool took = press(50 + c.dx, 75 + c.dy);
    EXPECT_EQ(took, c.grabs) << c.dx << ", " << c.dy;
    EXPECT_EQ(probe->cross.active_handle, c.grabs ? 1 : 0);
    release(0, 0);
  }
  // A zoom of 2 halves the radius.
  probe->zoom = 2;
  // No draw follows the change of zoom, so the part is still recorded at (50, 75). The radius is
  // now 5 / 2 = 2.5, and an offset of exactly 2.5 misses just as 5 did before.
  EXPECT_FALSE(press(52.5f, 75));
  EXPECT_TRUE(press(52.49f, 75));
}

TEST_F(ProbeFixture, PressThatGrabsReturnsTrueWithOneRedrawAndAMissReachesTheOverlayTwice) {
  const int updates = node->overlay_updates;
  EXPECT_TRUE(press(50, 75));
  EXPECT_EQ(node->overlay_updates - updates, 1);
  EXPECT_EQ(probe->actions, std::vector<int>({1}));
  EXPECT_EQ(probe->handle_grabbed, 1);

  probe->actions.clear();
  release(50, 75);
  probe->actions.clear();
  EXPECT_FALSE(press(10, 10));
  // A press that grabs nothing is delivered a second time, so an overlay's mouse method must cope
  // with the same press twice. The grabbing press above arrived once.
  EXPECT_EQ(probe->actions, std::vector<int>({1, 1}));
  EXPECT_EQ(probe->handle_grabbed, 0);
}

TEST_F(ProbeFixture, MotionWithoutPressureIsAHoverAndMovesNothing) {
  EXPECT_TRUE(press(50, 75));
  probe->actions.clear();
  // The crosshair is still held from the press above, yet with no pressure the motion is a hover
  // and the controls keep their values.
  OverlayEvent hover = at(100, 50, 0);
  node->overlay_mouse(nullptr, 1, &hover);
  EXPECT_EQ(probe->actions, std::vector<int>({0}));
  EXPECT_EQ(probe->cross.hover_handle, 0);
  EXPECT_DOUBLE_EQ(number("X"), 0.25);
  EXPECT_DOUBLE_EQ(number("Y"), 0.75);
  OverlayEvent over = at(50, 75, 0);
  node->overlay_mouse(nullptr, 1, &over);
  EXPECT_EQ(probe->cross.hover_handle, 1);
}

TEST_F(ProbeFixture, ReleaseAlwaysInvalidatesAllFrames) {
  const int before = node->invalidations;
  const int updates = node->overlay_updates;
  release(10, 10);  // nothing grabbed, nothing moved
  EXPECT_EQ(node->invalidations - before, 1);
  EXPECT_EQ(node->overlay_updates - updates, 1);
  EXPECT_EQ(probe->actions.back(), MOUSE_RELEASE);
}

TEST_F(ProbeFixture, CrosshairDraggedToTheCentreWritesHalfAndHalf) {
  ASSERT_TRUE(press(50, 75));
  drag(100, 50);
  // The pointer becomes a fraction of the picture: 100 / 200 and 50 / 100. The host control and
  // the effect's own `pos` must both carry the new value.
  EXPECT_DOUBLE_EQ(number("X"), 0.5);
  EXPECT_DOUBLE_EQ(number("Y"), 0.5);
  EXPECT_DOUBLE_EQ(probe->pos.x, 0.5);
  EXPECT_DOUBLE_EQ(probe->pos.y, 0.5);
  const int before = node->invalidations;
  release(100, 50);
  // Two reports (reason 2 invalidates), then the node's own invalidation.
  EXPECT_EQ(node->invalidations - before, 3);
  EXPECT_EQ(probe->cross.active_handle, 0);
  // A later drag without a grabbing press changes nothing.
  drag(20, 20);
  EXPECT_DOUBLE_EQ(number("X"), 0.5);
  EXPECT_DOUBLE_EQ(number("Y"), 0.5);
}

TEST_F(ProbeFixture, RectangleDragsSizesAndReleaseWritesNothing) {
  // Corner part: both sizes from the pointer's offset to the centre (100, 50).
  ASSERT_TRUE(press(150, 25));
  EXPECT_EQ(probe->rect.active_handle, 1);
  // The pointer is now 60 pixels right of the centre and 30 away vertically. Doubled and divided
  // by the picture's width and height, both sizes come to 0.6.
  drag(160, 20);
  EXPECT_NEAR(number("Box W"), 2 * 60.0 / 200, 1e-6);
  EXPECT_NEAR(number("Box H"), 2 * 30.0 / 100, 1e-6);
  // The host value changes behind the handle; the release must not undo it.
  h.set_number("Box W", 0.9, false);
  release(160, 20);
  EXPECT_DOUBLE_EQ(number("Box W"), 0.9);
  // Height part: the distance from the centre, over the height.
  node->draw_overlay(nullptr);  // corner now at (190, 20), height part (100, 20)
  ASSERT_TRUE(press(100, 20));
  EXPECT_EQ(probe->rect.active_handle, 3);
  // The full distance counts here, not just the vertical part: the offset (30, -40) is 50 pixels
  // long, so the height becomes 2 * 50 / 100 = 1. Box W must stay as it was.
  drag(130, 10);
  EXPECT_NEAR(number("Box H"), 2 * 50.0 / 100, 1e-6);
  EXPECT_DOUBLE_EQ(number("Box W"), 0.9);
  release(130, 10);
}

TEST_F(ProbeFixture, SquareRectangleStillGrabsItsUndrawnPart) {
  h.set_number("Box H", 0.2);
  probe->rect.square = 1;
  Recording r;
  node->draw_overlay(nullptr);
  // Crosshair: 4 arms + square; rectangle: 4 sides + 2 squares; ring: full
  // ellipse + 3 squares.
  int loops = 0;
  for (const Primitive& p : r.rec.prims) loops += p.mode == kLineLoop;
  EXPECT_EQ(loops, 1 + 2 + 3);
  // Square: half height from the width (0.5 * 100 / 1 * 0.5 = 25), not from
  // the height (which would put the part at 50 - 10).
  EXPECT_FLOAT_EQ(probe->rect.part_y[2], 25.0f);
  // Part i reports itself as active_handle i + 1, with 0 for none, so index 2 gives 3. The part is
  // still recorded and can be grabbed although no square is drawn for it.
  EXPECT_TRUE(press(probe->rect.part_x[2], probe->rect.part_y[2]));
  EXPECT_EQ(probe->rect.active_handle, 3);
}

TEST_F(ProbeFixture, CircleFlagLeavesOnlyTheZeroDegreePart) {
  probe->ring.circle = 1;
  {
    // The inner scope removes the recording table before the presses below, which need only the
    // recorded parts.
    Recording r;
    node->draw_overlay(nullptr);
    int loops = 0;
    for (const Primitive& p : r.rec.prims) loops += p.mode == kLineLoop;
    EXPECT_EQ(loops, 1 + 3 + 1);
  }
  // Ring centre (100, 50), rx = 0.2 * 200 / 2 = 20, ry = 0.1 * 200 / 2 = 10.
  EXPECT_FLOAT_EQ(probe->ring.part_x[1], 120.0f);
  EXPECT_FLOAT_EQ(probe->ring.part_y[1], 50.0f);
  EXPECT_FLOAT_EQ(probe->ring.part_x[2], 100.0f);
  EXPECT_FLOAT_EQ(probe->ring.part_y[2], 40.0f);
  // The ring's other parts keep their recorded positions but refuse a press, unlike the undrawn
  // part of a square rectangle. No part of another handle lies within 5 pixels of these points, so
  // a grab could only come from the ring.
  EXPECT_FALSE(press(probe->ring.part_x[2], probe->ring.part_y[2]));
  EXPECT_FALSE(press(probe->ring.part_x[0], probe->ring.part_y[0]));
  EXPECT_TRUE(press(120, 50));
  EXPECT_EQ(probe->ring.active_handle, 2);
  drag(100, 80);  // 30 px from the centre: size = 2 * 30 / 200
  EXPECT_NEAR(number("Size A"), 0.3, 1e-6);
  EXPECT_DOUBLE_EQ(number("Size B"), 0.1);
  release(100, 80);
}

TEST(HandleMoves, LineKeepsItsOffsetAndCircleCornerKeepsTheRatio) {
  PlainOverlay ov;
  ov.width = 200;
  ov.height = 100;
  int grabbed = 0;
  LineOverlayQ7 line;
  // attach gives the handle an overlay and a grab flag but no controls, so the results of a drag
  // are read from the handle's own fields.
  line.attach(&ov, &grabbed);
  line.x0 = 0.2f;
  line.y0 = 0.2f;
  line.x1 = 0.6f;
  line.y1 = 0.4f;
  ov.draw_line_handle(&line);  // midpoint (80, 30)
  EXPECT_FLOAT_EQ(line.part_x[0], 80);
  EXPECT_FLOAT_EQ(line.part_y[0], 30);
  line.mouse(MOUSE_PRESS, 80, 30);
  EXPECT_EQ(grabbed, 1);
  // The midpoint moves by 20 pixels on each axis, which is 0.1 of the width and 0.2 of the height.
  // Both ends shift by that same amount, so the line keeps its length and direction.
  line.mouse(MOUSE_DRAG, 100, 50);  // midpoint to (0.5, 0.5)
  EXPECT_NEAR(line.x0, 0.3f, 1e-6);
  EXPECT_NEAR(line.y0, 0.4f, 1e-6);
  EXPECT_NEAR(line.x1, 0.7f, 1e-6);
  EXPECT_NEAR(line.y1, 0.6f, 1e-6);

  CircleOverlayQ7 ring;
  ring.attach(&ov, &grabbed);
  ring.size_x = 0.2f;  // rx 20, ry 10 around (100, 50)
  ring.size_y = 0.1f;
  ov.draw_circle(&ring);
  ring.mouse(MOUSE_PRESS, ring.part_x[0], ring.part_y[0]);
  ASSERT_EQ(ring.active_handle, 1);
  // rx = 30 / cos(-45 degrees): the -45-degree point's x lands under the pointer.
  ring.mouse(MOUSE_DRAG, 130, 0);
  // A radius of 30 / cos 45 degrees is about 42.4 pixels, so size_x is about 0.424. size_y follows
  // at half of it, the ratio of 0.1 to 0.2 before the drag; the pointer's y does not enter.
  EXPECT_NEAR(ring.size_x, 2 * 30 / std::cos(M_PI / 4) / 200, 1e-5);
  EXPECT_NEAR(ring.size_y, ring.size_x * 0.5f, 1e-6);
}

TEST(AngleHandle, DragFollowsThePixelAspect) {
  // This setting belongs to the host and would carry over into later tests, so it is put back to 1
  // at the end. The checks between are EXPECTs, which do not leave the test early.
  host_set_pixel_aspect(2.0);
  EffectHarness h(zephrons_descriptor_DBlur(), 200, 200);
  NodeQ7* node = h.node();
  h.set_number("Angle", 45);
  node->draw_overlay(nullptr);
  // End: origin (100, 100) + (cos 45, sin 45 * 2) * 0.2 * 200.
  const float ex = 100 + 40 * (float)std::cos(M_PI / 4), ey = 100 + 80 * (float)std::sin(M_PI / 4);
  OverlayEvent press = at(ex, ey);
  EXPECT_TRUE(node->overlay_mouse(nullptr, 0, &press));
  // atan2(dy / 2, dx) per quadrant.
  struct Case {
    float x, y;
    double angle;
  } cases[] = {{110, 120, 45}, {90, 120, 135}, {90, 80, 225}, {110, 80, 315}, {130, 100, 0}};
  // For (90, 120) the offset from the origin is (-10, 20); halving y for the aspect gives (-10,
  // 10) and 135 degrees. For (90, 80) atan2 gives -135, which must come out as 225, so angles are
  // reported from 0 upwards.
  for (const Case& c : cases) {
    OverlayEvent e = at(c.x, c.y, 1);
    node->overlay_mouse(nullptr, 1, &e);
    EXPECT_NEAR(static_cast<CNumeric*>(h.control("Angle"))->value(), c.angle, 1e-4) << c.x << ", " << c.y;
  }
  OverlayEvent up = at(130, 100);
  node->overlay_mouse(nullptr, 2, &up);
  host_set_pixel_aspect(1.0);
}

TEST(CrashZoomHandles, DragsMoveTheCentreAndTheClearRadius) {
  EffectHarness h(zephrons_descriptor_CrashZoom(), 400, 200);
  NodeQ7* node = h.node();
  node->draw_overlay(nullptr);
  // Radius part at angle 0: centre (200, 100) + 0.4 * 400 / 2.
  OverlayEvent e = at(280, 100);
  EXPECT_TRUE(node->overlay_mouse(nullptr, 0, &e));
  e = at(200, 150, 1);
  node->overlay_mouse(nullptr, 1, &e);
  // The pointer is straight above or below the centre, 50 pixels away, so the radius follows the
  // distance in any direction and not only along the part's own axis.
  EXPECT_NEAR(static_cast<CNumeric*>(h.control("Clear Radius"))->value(), 2 * 50.0 / 400, 1e-6);
  node->overlay_mouse(nullptr, 2, &e);
  e = at(200, 100);
  EXPECT_TRUE(node->overlay_mouse(nullptr, 0, &e));
  e = at(100, 50, 1);
  node->overlay_mouse(nullptr, 1, &e);
  node->overlay_mouse(nullptr, 2, &e);
  EXPECT_DOUBLE_EQ(static_cast<CNumeric*>(h.control("Centre_X"))->value(), 0.25);
  EXPECT_DOUBLE_EQ(static_cast<CNumeric*>(h.control("Centre_Y"))->value(), 0.25);
}

// ---------------------------------------------------------------- primitives

TEST(OverlayDraw, HandleSquareIsCentredInOverlaySpace) {
  Recording r;
  PlainOverlay ov;
  ov.width = 100;
  ov.height = 50;
  ov.set_colour(65535, 32768, 0, 65535);
  ov.draw_handle(10, 20, true);
  ASSERT_EQ(r.rec.colours.size(), 1u);
  EXPECT_FLOAT_EQ(r.rec.colours[0][0], 1.0f);
  EXPECT_FLOAT_EQ(r.rec.colours[0][1], 32768 * (1.0f / 65535));
  EXPECT_FLOAT_EQ(r.rec.colours[0][2], 0.0f);
  ASSERT_EQ(r.rec.prims.size(), 1u);
  EXPECT_EQ(r.rec.prims[0].mode, kLineLoop);
  // Overlay space has its origin at the picture's centre, so (10, 20) in a 100 x 50 picture
  // becomes (-40, -5). The square reaches 4 units each way, slightly less than the hit radius of
  // 5.
  EXPECT_EQ(r.rec.prims[0].v, std::vector<float>({-44, -9, -36, -9, -36, -1, -44, -1}));
  r.expect_bracketed();
  EXPECT_FLOAT_EQ(ov.handle_radius(), 5.0f);
}

TEST(OverlayDraw, DashedLinesStartWithAGapAndNeverOvershoot) {
  // Each dash is listed by its start and end x. For length 35 the pattern is gap 0 to 10, dash 10
  // to 20, gap 20 to 30, then a dash cut off at 35.
  struct Case {
    float length;
    std::vector<std::vector<float>> dashes;
  } cases[] = {{9.5f, {}}, {20, {{10, 20}}}, {25, {{10, 20}}}, {35, {{10, 20}, {30, 35}}}};
  for (const Case& c : cases) {
    Recording r;
    PlainOverlay ov;
    ov.draw_dashed_line(0, 3, c.length, 3, 10);
    ASSERT_EQ(r.rec.prims.size(), c.dashes.size()) << c.length;
    for (size_t i = 0; i < c.dashes.size(); ++i)
      expect_line(r.rec.prims[i], c.dashes[i][0], 3, c.dashes[i][1], 3);
    r.expect_bracketed();
  }
  Recording r;
  PlainOverlay ov;
  // A line without length has no direction, and a dash length of 0 gives no step to advance by;
  // both must draw nothing.
  ov.draw_dashed_line(5, 5, 5, 5, 10);
  ov.draw_dashed_line(0, 0, 100, 0, 0);
  EXPECT_TRUE(r.rec.prims.empty());
}

TEST(OverlayDraw, EllipseRingsArcsAndDegenerateSizes) {
  // Width 20, segment 4: step 360 / (pi * 20 / 4) = 22.918 degrees, so the
  // points run t = 0 .. 15 steps (343.8 degrees).
  struct Case {
    float w;
    bool dashed;
    float end;
    int lines;
  } cases[] = {{4.9f, false, 360, 0}, {20, false, 360, 15 + 1}, {20, true, 360, 8 + 1}, {20, false, 180, 7}};
  // The 15 steps of a full ring give 15 joins plus a closing line. Dashing keeps every other join
  // beginning with the first, so 8 remain, plus the closing line. An arc to 180 degrees holds 180
  // / 22.918, or 7 whole steps, and is not closed.
  for (const Case& c : cases) {
    Recording r;
    PlainOverlay ov;
    ov.draw_ellipse(50, 40, c.w, 20, 0, c.dashed, 4, 0, c.end);
    EXPECT_EQ((int)r.rec.prims.size(), c.lines) << c.w << " " << c.dashed << " " << c.end;
    r.expect_bracketed();
    if (c.end == 360 && c.lines > 0) {
      // The closing line runs from the point at t = 0 to the last point.
      const double t = 15 * (360.0 / (M_PI * 20 / 4)) * M_PI / 180;
      expect_line(r.rec.prims.back(), 60, 40, 50 + 10 * (float)std::cos(t), 40 + 10 * (float)std::sin(t));
    }
  }
  // Width and height 5: step capped at 36 degrees, ten joins back to the start.
  Recording r;
  PlainOverlay ov;
  ov.draw_ellipse(50, 40, 5, 5, 0, false, 4, 0, 360);
  // Without the cap the step would be 360 / (pi * 5 / 4), about 92 degrees. At 36 degrees the
  // tenth join already ends at the start, so no closing line is added.
  ASSERT_EQ(r.rec.prims.size(), 10u);
  expect_line(r.rec.prims[0], 52.5f, 40, 50 + 2.5f * (float)std::cos(M_PI / 5), 40 + 2.5f * (float)std::sin(M_PI / 5));
  EXPECT_NEAR(r.rec.prims[9].v[2], 52.5f, 1e-4);
  EXPECT_NEAR(r.rec.prims[9].v[3], 40.0f, 1e-4);
  ov.draw_ellipse(50, 40, 20, 20, 0, false, 0, 0, 360);  // no segment length
  EXPECT_EQ(r.rec.prims.size(), 10u);
}

TEST(OverlayDraw, CrossArrowHeadAndBoxFollowZoomAndAspect) {
  PlainOverlay ov;
  {
    Recording r;
    // At zoom 1 the straight arms run from 10 to 25, so zoom 2 halves them to 5 and 12.5. `ov` is
    // shared by the blocks below, so each must set the zoom it relies on.
    ov.zoom = 2;
    ov.draw_cross(0, 0, true);
    ASSERT_EQ(r.rec.prims.size(), 8u);
    expect_line(r.rec.prims[0], 5, 0, 12.5f, 0);
    expect_line(r.rec.prims[3], 0, -5, 0, -12.5f);
    expect_line(r.rec.prims[7], -2.5f, -2.5f, -6.25f, -6.25f);
    r.expect_bracketed();
  }
  {
    Recording r;
    ov.zoom = 1;
    ov.draw_arrow_head(0, 0, -10, 0);  // pointing along 180 degrees
    ASSERT_EQ(r.rec.prims.size(), 2u);
    const float c = 40 * (float)std::cos(20 * M_PI / 180), s = 40 * (float)std::sin(20 * M_PI / 180);
    expect_line(r.rec.prims[0], 0, 0, -c, -s);
    expect_line(r.rec.prims[1], 0, 0, -c, s);
  }
  {
    Recording r;
    ov.aspect_num = 2;
    ov.draw_box(0, 0, 20, 10, 0, false, 0);
    ASSERT_EQ(r.rec.prims.size(), 4u);
    expect_line(r.rec.prims[0], 10, 5, 10, -5);
    expect_line(r.rec.prims[1], 10, -5, -10, -5);
    expect_line(r.rec.prims[3], -10, 5, 10, 5);
    r.expect_bracketed();
  }
  {
    // Guards: no zoom, no direction, no aspect.
    Recording r;
    ov.zoom = 0;
    ov.draw_cross(0, 0, false);
    ov.draw_arrow_head(0, 0, 10, 10);
    ov.zoom = 1;
    ov.draw_arrow_head(3, 3, 3, 3);
    ov.aspect_num = 0;
    ov.draw_box(0, 0, 20, 10, 0, false, 0);
    EXPECT_TRUE(r.rec.prims.empty());
    EXPECT_FLOAT_EQ(ov.handle_radius(), 5.0f);
    // The radius is 5 divided by the zoom, so a zoom of 0 needs its own answer, which is 0.
    ov.zoom = 0;
    EXPECT_FLOAT_EQ(ov.handle_radius(), 0.0f);
  }
}

TEST(OverlayDraw, NothingIsDrawnWithoutATableButPartsAreRecorded) {
  host_set_gl(nullptr);
  const int calls = host_gl_antialiasing_calls();
  EffectHarness h(zephrons_descriptor_CrashZoom(), 400, 200);
  h.node()->draw_overlay(nullptr);
  EXPECT_EQ(host_gl_antialiasing_calls(), calls);
  OverlayEvent e = at(200, 100);
  // The press lands on the centre handle, which shows that drawing recorded its position even
  // though no GL call was made.
  EXPECT_TRUE(h.node()->overlay_mouse(nullptr, 0, &e));
}

// ---------------------------------------------------------------- text

TEST(StrokeFont, TableHoldsTheSimplexGlyphs) {
  // A glyph is found at its character code minus 32. Its first entry counts the points, pen lifts
  // included, and the second is the advance: the 8 of "!" are two for the bar, one lift and five
  // for the dot.
  EXPECT_EQ(STROKE_FONT[0][0], 0);
  EXPECT_EQ(STROKE_FONT[0][1], 16);
  EXPECT_EQ(STROKE_FONT['!' - 32][0], 8);
  EXPECT_EQ(STROKE_FONT['!' - 32][1], 10);
  EXPECT_EQ(STROKE_FONT['A' - 32][0], 8);
  EXPECT_EQ(STROKE_FONT['A' - 32][1], 18);
  // "A": apex (9, 21) to the left foot (1, 0).
  EXPECT_EQ(std::vector<int>(STROKE_FONT['A' - 32] + 2, STROKE_FONT['A' - 32] + 6), std::vector<int>({9, 21, 1, 0}));
}

TEST(StrokeFont, AdvanceIsTheSameWithDrawingOffAndMatchesTheTable) {
  Recording r;
  PlainOverlay ov;
  ov.zoom = 2;
  // The advance scales with the text size but not with the zoom of 2: 44 units * 1.5 = 66.
  EXPECT_FLOAT_EQ(ov.draw_text(0, 0, "A !", 1.5f, 1.5f, false), (18 + 16 + 10) * 1.5f);
  EXPECT_TRUE(r.rec.prims.empty());
  EXPECT_FLOAT_EQ(ov.draw_text(0, 0, "A !", 1.5f, 1.5f, true), (18 + 16 + 10) * 1.5f);
  const std::string s = "Zephrons 5.0";
  int units = 0;
  for (char c : s) units += STROKE_FONT[c - 32][1];
  EXPECT_FLOAT_EQ(ov.draw_text(0, 0, s.c_str(), 2, 1, false), units * 2.0f);
  // Characters outside the table take no room and must not be used as an index, including those
  // that are negative where char is signed. The next check shows that they are skipped without
  // ending the text: 18 + 10 = 28.
  EXPECT_FLOAT_EQ(ov.draw_text(0, 0, "\x80\xff\x7f", 1, 1, true), 0.0f);
  EXPECT_FLOAT_EQ(ov.draw_text(0, 0, "A\x01!", 1, 1, false), 28.0f);
}

TEST(StrokeFont, GlyphStrokesLiftThePenAndLandScaledByZoom) {
  Recording r;
  PlainOverlay ov;
  ov.zoom = 2;
  // "!" after "A": a bar (5, 21)-(5, 7), pen up, then a dot of four strokes.
  ov.draw_text(10, 4, "A!", 2, 3, true);
  // "A" is three strokes.
  ASSERT_EQ(r.rec.prims.size(), 3u + 5u);
  expect_line(r.rec.prims[0], 10 + 9 * 2 / 2.0f, (4 + 21 * 3) / 2.0f, 10 + 1 * 2 / 2.0f, (4 + 0 * 3) / 2.0f);
  // "!" begins after the advance of "A", hence the 18 added to its own x of 5. In x only the
  // offset within the text is divided by the zoom, while in y the start is divided too.
  expect_line(r.rec.prims[3], 10 + (18 + 5) * 2 / 2.0f, (4 + 21 * 3) / 2.0f, 10 + (18 + 5) * 2 / 2.0f,
              (4 + 7 * 3) / 2.0f);
  expect_line(r.rec.prims[4], 10 + 23 * 2 / 2.0f, (4 + 2 * 3) / 2.0f, 10 + 22 * 2 / 2.0f, (4 + 1 * 3) / 2.0f);
  r.expect_bracketed();
}

// ---------------------------------------------------------------- emitter

struct EmitterOverlayFixture : ::testing::Test {
  void SetUp() override {
    ov.width = 200;
    ov.height = 100;
    handle.attach(&ov, &grabbed);
    handle.source_x = 0.25f;  // (50, 50)
    handle.source_y = 0.5f;
    handle.target_x = 0.75f;  // (150, 50)
    handle.target_y = 0.5f;
    handle.spread = 40;
    Recording r;
    // This call records the ends that the tests press on: 100 pixels from the source at 30 degrees
    // either side of the axis, about (136.6, 0) and (136.6, 100). The angle is passed in
    // separately from handle.spread, which stays at 40.
    draw_spread_wedge(&ov, &handle, 50, 50, 150, 50, 30, 0, 1, false);
    ASSERT_EQ(r.rec.prims.size(), 2u);
    const float c = 100 * (float)std::cos(M_PI / 6), s = 100 * (float)std::sin(M_PI / 6);
    expect_line(r.rec.prims[0], 50 - 100, 50 - 50, 50 + c - 100, 50 - s - 50);
    expect_line(r.rec.prims[1], 50 - 100, 50 - 50, 50 + c - 100, 50 + s - 50);
  }
  PlainOverlay ov;
  EmitterOverlay handle;
  int grabbed = 0;
};

TEST_F(EmitterOverlayFixture, DraggingAnEndSetsTwiceTheAngleToTheAxis) {
  handle.mouse(MOUSE_PRESS, handle.end_x[1] + 4.9f, handle.end_y[1]);
  EXPECT_EQ(handle.active_handle, 2);
  EXPECT_EQ(grabbed, 1);
  struct Case {
    float x, y, spread;
  } cases[] = {{120, 50, 0}, {50, 90, 180}, {90, 90, 90}, {50, 50, 180}};
  // At (90, 90) the pointer is 45 degrees off the axis, which gives a spread of 90. The last point
  // is the source itself, where there is no direction; it follows that 90, so its 180 is newly set
  // and not left over.
  for (const Case& c : cases) {
    handle.mouse(MOUSE_DRAG, c.x, c.y);
    EXPECT_NEAR(handle.spread, c.spread, 1e-3) << c.x << ", " << c.y;
  }
  handle.mouse(MOUSE_RELEASE, 50, 50);
  EXPECT_EQ(handle.active_handle, 0);
}

TEST_F(EmitterOverlayFixture, AMissLeavesTheSpread) {
  handle.mouse(MOUSE_PRESS, 10, 10);
  EXPECT_EQ(handle.active_handle, 0);
  EXPECT_EQ(grabbed, 0);
  handle.mouse(MOUSE_DRAG, 90, 90);
  EXPECT_FLOAT_EQ(handle.spread, 40);
}

// ---------------------------------------------------------------- real pixels

TEST(OverlayPixels, HandleAndCrossReachAnOffscreenPicture) {
  const int w = 64, hgt = 64;
  OSMesaContext ctx = OSMesaCreateContextExt(OSMESA_RGBA, 0, 0, 0, nullptr);
  ASSERT_NE(ctx, nullptr);
  std::vector<unsigned char> buf((size_t)w * hgt * 4, 0);
  ASSERT_TRUE(OSMesaMakeCurrent(ctx, buf.data(), GL_UNSIGNED_BYTE, w, hgt));
  auto proc = [](const char* name) { return OSMesaGetProcAddress(name); };
  HostGL gl{};
  gl.Begin = reinterpret_cast<void (*)(unsigned)>(proc("glBegin"));
  gl.End = reinterpret_cast<void (*)()>(proc("glEnd"));
  gl.Vertex2f = reinterpret_cast<void (*)(float, float)>(proc("glVertex2f"));
  gl.Color4us = reinterpret_cast<void (*)(unsigned short, unsigned short, unsigned short, unsigned short)>(
      proc("glColor4us"));
  gl.LineWidth = reinterpret_cast<void (*)(float)>(proc("glLineWidth"));
  gl.PointSize = reinterpret_cast<void (*)(float)>(proc("glPointSize"));
  gl.Enable = reinterpret_cast<void (*)(unsigned)>(proc("glEnable"));
  gl.Disable = reinterpret_cast<void (*)(unsigned)>(proc("glDisable"));
  gl.BlendFunc = reinterpret_cast<void (*)(unsigned, unsigned)>(proc("glBlendFunc"));
  gl.Hint = reinterpret_cast<void (*)(unsigned, unsigned)>(proc("glHint"));
  gl.Color4f = reinterpret_cast<void (*)(float, float, float, float)>(proc("glColor4f"));
  auto ortho = reinterpret_cast<void (*)(double, double, double, double, double, double)>(proc("glOrtho"));
  auto matrix_mode = reinterpret_cast<void (*)(unsigned)>(proc("glMatrixMode"));
  auto identity = reinterpret_cast<void (*)()>(proc("glLoadIdentity"));
  auto viewport = reinterpret_cast<void (*)(int, int, int, int)>(proc("glViewport"));
  auto finish = reinterpret_cast<void (*)()>(proc("glFinish"));
  ASSERT_TRUE(gl.Begin && gl.End && gl.Vertex2f && gl.Enable && gl.Disable && gl.Color4f && ortho && matrix_mode &&
              identity && viewport && finish);
  viewport(0, 0, w, hgt);
  matrix_mode(GL_PROJECTION);
  identity();
  // One overlay unit covers one pixel: -32 falls on the left or bottom edge and 32 on the opposite
  // one, so an overlay point plus 32 is its place in the buffer.
  ortho(-w / 2.0, w / 2.0, -hgt / 2.0, hgt / 2.0, -1, 1);  // overlay space is centred on the picture
  matrix_mode(GL_MODELVIEW);
  identity();

  host_set_gl(&gl);
  PlainOverlay ov;
  ov.width = w;
  ov.height = hgt;
  CrosshairOverlayQ7 cross;
  cross.x = 0.5f;
  cross.y = 0.5f;
  cross.colour[2] = 0;  // yellow
  ov.draw_crosshair(&cross);
  // Drawing has to be complete before the buffer is read. The table is then removed because `gl`
  // is a local and the host must not keep a pointer to it.
  finish();
  host_set_gl(nullptr);

  auto px = [&](int x, int y) { return &buf[((size_t)y * w + x) * 4]; };
  // The square's sides run along x = 28 and x = 36 from y = 28 to y = 36;
  // each lights the pixel column on one side or the other.
  auto lit = [&](int x, int y) { return px(x, y)[0] > 64 && px(x, y)[1] > 64; };
  EXPECT_TRUE(lit(27, 32) || lit(28, 32));
  EXPECT_TRUE(lit(35, 32) || lit(36, 32));
  EXPECT_TRUE(lit(32, 27) || lit(32, 28));
  // The right arm from x = 42 to 57 along y = 32.
  EXPECT_TRUE(lit(50, 31) || lit(50, 32));
  EXPECT_LT(px(50, 31)[2] + px(50, 32)[2], 64);  // no blue: yellow
  // Inside the square, and the gap between square and arm, stay dark.
  EXPECT_EQ(px(32, 32)[0], 0);
  // Column 39 lies between the square's side at 36 and the start of the arm at 42.
  EXPECT_EQ(px(39, 32)[0], 0);
  EXPECT_EQ(px(5, 5)[0], 0);
  OSMesaMakeCurrent(nullptr, nullptr, 0, 0, 0);
  OSMesaDestroyContext(ctx);
}

}  // namespace
