/*
 * Renders a retimed frame by finding a source frame and a fraction, measuring motion between two
 * frames of input A, and moving the matching frames of input C along it. The search region comes
 * from the controls or from the bright box of input B, which is written back into those controls.
 * The motion field outlives process_frame because draw() shows it, so it is released at the next
 * render or in the destructor. The members ending in "last_" carry the state of the last render to
 * draw() and mouse().
 */
#include "SlowMo.h"

#include <algorithm>
#include <cmath>

#include "framework/enable_rules.h"
#include "motion/motion_splat.h"

namespace {
// Slots in workspace.images; the constructor's image_count of 3 has to cover the highest one.
enum { kBright = 0, kFrameN = 1, kFrameN1 = 2 };
enum { kFixed = 1, kVariSpeed = 2 };
}  // namespace

SlowMo::SlowMo() { workspace.image_count = 3; }

SlowMo::~SlowMo() {
  free_motion_field(field);
  release_motion_buffers(workspace);
}

void SlowMo::update_type_enables(double t) {
  int v = kFixed;
  type.get_at(t, &v);
  vari_speed.set_disabled(v == kFixed);
  times_longer.set_disabled(v == kVariSpeed);
}

// Looks at Auto Bound alone, so its result is right only while Process is off;
// update_process_enables settles the combined case.
void SlowMo::update_bound_enables(double t) {
  const bool on = on_at(auto_bound, t);
  ab_thresh.set_disabled(!on);
  centre.set_disabled(on);
  x_scale.set_disabled(on);
  y_scale.set_disabled(on);
}

void SlowMo::update_process_enables(double t) {
  const bool p = on_at(process, t), ab = on_at(auto_bound, t);
  auto_bound.set_disabled(p);
  ab_thresh.set_disabled(p || !ab);
  const bool region_off = p || ab;
  centre.set_disabled(region_off);
  x_scale.set_disabled(region_off);
  y_scale.set_disabled(region_off);
  l_thresh.set_disabled(p);
  type.set_hidden(p);
}

// The process rule has to follow the bound rule: with Process on and Auto Bound off, the bound
// rule enables the region controls and the process rule disables them again.
void SlowMo::prepare_frame() {
  update_bound_enables(0);
  update_process_enables(0);
  update_type_enables(0);
}

// Fixed example: T = 13 with L = 5 gives n = 2 and t = (13 - 10) / 5 = 0.6. VariSpeed reads the
// position itself, so 12.25 gives n = 12 and t = 0.25.
void SlowMo::source_position(double T, int* n, double* t) {
  if (type.value == kVariSpeed) {
    double v = 1;
    vari_speed.get_at(T, &v);
    *n = saturate_int(std::floor(v));
    *t = v - *n;
    return;
  }
  const int L = std::max(times_longer.value, 1);
  *n = saturate_int(T / L);
  *t = (T - (double)L * *n) / L;
}

// Both sizes are stored as fractions of the width, the height included. In a 1920 x 1080 frame a
// box 540 rows high gives ys = 540 / 1920 = 0.28125, and process_frame multiplies by W again to
// get rows.
void SlowMo::region_from_bright_box(int f, double when, double* cx, double* cy, double* xs, double* ys) {
  MotionWorkspace& ws = workspace;
  find_bright_bounds(ws, input[1], input_length, ws.images[kBright], f);
  const double W = ws.width, H = ws.height;
  *cx = ((ws.bright_x1 - ws.bright_x0) * 0.5 + ws.bright_x0) / W;
  *cy = ((ws.bright_y1 - ws.bright_y0) * 0.5 + ws.bright_y0) / H;
  *xs = (ws.bright_x1 - ws.bright_x0) / W;
  *ys = (ws.bright_y1 - ws.bright_y0) / W;
  centre.set(when, *cx, *cy);
  x_scale.set(when, *xs);
  y_scale.set(when, *ys);
}

void SlowMo::process_frame() {
  RgbaImage* out = output.image;
  RgbaImage* cur = input[0].image;
  if (!out || !cur) return;
  const int W = out->width, H = out->height;
  MotionWorkspace& ws = workspace;
  if (ws.first_call) {
    // A saved "Auto Bound" does not survive the first frame.
    auto_bound.set(-1, 0);
    // Reads Auto Bound at -1, the same time it was just set at, so the enables match the cleared
    // value.
    update_process_enables(-1);
  }
  if (!motion_buffers_for_frame(ws, W, H)) {
    pass_input_through(input[0], out, "");  // the buffers said why
    if (!alpha_flag) out->copy_alpha_from(cur);
    return;
  }
  // Cleared at once, because a failed fetch below returns early and draw() and the destructor
  // would otherwise meet a freed field.
  free_motion_field(field);
  field = nullptr;

  // Thresholds are percentages of the 32767 full scale: an LThresh of 2 becomes 655.34.
  const float outlier = (float)l_thresh.value * 327.67f;
  const bool display = display_motion.value, bound = auto_bound.value, on = process.value;
  const double length = input_length;
  ws.bright_threshold = saturate_int(ab_thresh.value * 327.67, 0, 32767);
  process_last_ = on;
  display_last_ = display;
  bound_last_ = bound;

  if (!on) {
    out->copy_from(*cur);
    if (bound) {
      double cx, cy, xs, ys;
      // With Process off there is no retiming, so the box is measured at the output frame itself.
      const int f = (int)time;
      region_from_bright_box(f, f, &cx, &cy, &xs, &ys);
    }
  } else {
    int n = 0;
    double t = 0;
    source_position(time, &n, &t);
    last_source_ = n;
    double cx, cy, xs, ys;
    if (bound) {
      region_from_bright_box(n, n, &cx, &cy, &xs, &ys);
    } else {
      // The region is read at source frame n, not at output time, so its animation follows the
      // picture being retimed.
      centre.get_at(n, &cx, &cy);
      x_scale.get_at(n, &xs);
      y_scale.get_at(n, &ys);
    }
    // Centre and size become pixel edges. With W = 1920, cx = 0.5 and xs = 0.2 the columns run
    // from 768 to 1152.
    const int x0 = saturate_int((cx - xs / 2) * W), x1 = saturate_int((cx + xs / 2) * W);
    const int y0 = saturate_int(cy * H - W * ys / 2), y1 = saturate_int(cy * H + W * ys / 2);
    RgbaImage* fn = ws.images[kFrameN];
    RgbaImage* fn1 = ws.images[kFrameN1];
    // A frame the host cannot give ends the frame: input A passes through.
    auto fetch = [&](int clip, int frame, RgbaImage** dest) {
      return fetch_frame_or_pass(input[clip], frame, dest, input[0], out, "SlowMo",
                                 clip == 0 ? "input A" : "input C");
    };
    // A pair needs frame n + 1: in a 100-frame clip n = 98 is the last with motion, and n = 99 is
    // shown unmoved with field left null.
    if (n < length - 1) {
      if (!fetch(0, n, &fn) || !fetch(0, n + 1, &fn1)) return;
      // Estimation must finish before the next line, which reuses fn and fn1 for the input C
      // frames that are actually moved.
      field = estimate_motion(ws, fn, fn1, W, H, 16, 16, 2.5f, 4, x0, x1, y0, y1, 1, outlier);
      if (!fetch(2, n, &fn) || !fetch(2, n + 1, &fn1)) return;
    } else {
      if (!fetch(2, n, &fn)) return;
    }
    // At a fraction of practically zero frame n is copied as it is; the field has still been
    // estimated, so the vectors can be displayed.
    if (t > 0.001 && field)
      splat_forward(ws, out, fn, fn1, field, (float)t);
    else
      out->copy_from(*fn);
  }
  if (!alpha_flag) out->copy_alpha_from(cur);
}

void SlowMo::draw() {
  centre_handle.x = (float)centre.x;
  centre_handle.y = (float)centre.y;
  if (field && process_last_ && display_last_) draw_motion_vectors(this, field);
  draw_crosshair(&centre_handle);
  double cx = centre.x, cy = centre.y, xs = x_scale.value, ys = y_scale.value;
  // While processing, the rectangle is read at the source frame last rendered, which is where
  // process_frame read or set the region.
  if (process.value) {
    centre.get_at(last_source_, &cx, &cy);
    x_scale.get_at(last_source_, &xs);
    y_scale.get_at(last_source_, &ys);
  }
  region_handle.x = (float)cx;
  region_handle.y = (float)cy;
  region_handle.box_width = (float)xs;
  region_handle.box_height = (float)ys;
  region_handle.angle = 0;
  region_handle.square = 0;
  draw_rectangle(&region_handle);
}

void SlowMo::mouse(int action, float x, float y) {
  // Dragging is ignored while the region is measured automatically or Process is on, the same
  // cases in which the region controls are disabled.
  if (bound_last_ || process.value) return;
  region_handle.mouse(action, x, y);
  centre_handle.mouse(action, x, y);
}

static std::vector<ControlSpec> slowmo_controls() {
  using I = SlowMoInfo;
  return {
      checkbox<&I::process>("Process", false, 0, 0).on_change(run_rule<&SlowMo::update_process_enables>),
      numeric<&I::l_thresh>("LThresh", 2, 0.5, 40, 0.01, 1, 0),
      option<&I::type>("Type: %s", "Fixed,VariSpeed", 0, 1, 1)
          .on_change(run_rule<&SlowMo::update_type_enables>)
          .forward_always(),
      numeric<&I::vari_speed>("Vari Speed C", 1, 1, 10000, 0.01, 1, 3),
      numeric<&I::times_longer>("Times Longer", 5, 1, 100, 1, 1, 2),
      checkbox<&I::display_motion>("Display Moti", false, 3, 2),
      checkbox<&I::auto_bound>("Auto Bound", false, 0, 7).on_change(run_rule<&SlowMo::update_bound_enables>),
      numeric<&I::ab_thresh>("AB Thresh", 40, 0.1, 100, 0.01, 0, 8),
      numeric<&I::x_scale>("X Scale", 1, 0.1, 1, 0.001, 1, 7),
      numeric<&I::y_scale>("Y Scale", 1, 0.1, 1, 0.001, 1, 8),
      position<&I::centre>("Centre_X", "Centre_Y", 0.5, 0.5, -1, 1.5, 0.001, 1, 9),
      label("SlowMo", 4, 0),
      label("ROI", 4, 7),
  };
}

static void slowmo_bind(NodeQ7*, PluginQ7* effect) {
  SlowMo* e = static_cast<SlowMo*>(effect);
  bind_region_handles(e, &e->handle_grabbed, e->centre_handle, e->region_handle, &e->centre, &e->x_scale, &e->y_scale);
}

ZEPHRONS_EFFECT(SlowMo, SlowMoInfo, "b9be8300-1fd8-4e63-ba6d-fe2aa400952f", 3, slowmo_controls, slowmo_bind)
