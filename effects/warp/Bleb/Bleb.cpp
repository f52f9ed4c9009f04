/*
 * Scales and turns a picture about a centre while stretching or shrinking it along a set of arms,
 * each a smooth lobe around its own direction. process_frame limits the controls, fills the arm
 * table and lets the footprint warp call map_rows, which finds for each output pixel the source
 * point it shows. draw uses the same table the other way round, moving a grid of source points to
 * where they appear, and stores the handle positions that the mouse code later tests. A drag
 * computes new values in mouse and writes them to the controls in apply. The arm table must
 * therefore be refilled before rendering, drawing arms or handling the mouse.
 */
#include "Bleb.h"

#include <array>
#include <cmath>
#include <utility>
#include <cstdio>

#include "common/handle_values.h"
#include "common/value_limits.h"

namespace {

// Each constant is the reciprocal of the other, both with pi taken as 3.141592654, so an angle
// converted there and back keeps its value.
constexpr double kRadPerDeg = 0.017453292522222223;
constexpr double kDegPerRad = 57.29577950560105;
const int kRed[4] = {0xffff, 0, 0, 0xffff};

}  // namespace

// ---------------------------------------------------------------- panel

void Bleb::update_matte_enables() {
  int on = 0;
  use_matte.get_at(-1.0, &on);
  invert_matte.set_disabled(!on);
}

void Bleb::update_edge_enables() {
  int v = 2;
  edge_dup.get_at(-1.0, &v);
  edge_crop.set_disabled(v != kReveal);
}

// Repeats the two rules that the control table also runs when a control changes, so the greyed
// state is right before a frame as well.
void Bleb::prepare_frame() {
  update_matte_enables();
  update_edge_enables();
}

// ---------------------------------------------------------------- frame

void Bleb::fill_arm_table() {
  // The limits repeat the control ranges in bleb_controls and should change with them. An
  // amplitude of at least -0.99 keeps a single arm's factor above 0, and the arm length that
  // ArmOverlayQ7::mouse divides by as well.
  const double rot_all = limit_control(rotate.value, -360, 360);
  for (int k = 0; k < kBlebArms; ++k) {
    Arm& a = arms[k];
    a.amp = (float)limit_control(arm_amp[k].value, -0.99, 10);
    a.rot = (float)limit_control(arm_rot[k].value, -360, 360);
    a.sharp = (float)limit_control(arm_sharp[k].value, 1.01, 500);
    // c and s hold the arm's own direction, for points in the source; ct and st add Rotate, for
    // points in the output. map_rows needs the second pair, the grid in draw the first.
    a.c = (float)std::cos(a.rot * kRadPerDeg);
    a.s = (float)std::sin(a.rot * kRadPerDeg);
    a.ct = (float)std::cos((a.rot + rot_all) * kRadPerDeg);
    a.st = (float)std::sin((a.rot + rot_all) * kRadPerDeg);
    ArmOverlayQ7& h = arm_handle[k];
    h.centre_x = (float)position.x;
    h.centre_y = (float)position.y;
    h.rotate = (float)rot_all;
    h.arm_amp = a.amp;
    h.arm_rot = a.rot;
    h.arm_sharp = a.sharp;
    h.index = k + 1;
  }
}

// The stretch in the direction of the unit vector (u, v). b is the cosine of the angle to the arm,
// so an arm acts only within 90 degrees of itself, and a higher sharpness narrows it. With
// amplitude 1 and sharpness 4 the factor is 2 along the arm and 1 + 0.25 = 1.25 at 45 degrees from
// it.
float Bleb::arm_factor(float u, float v, bool turned) const {
  float F = 1;
  for (const Arm& a : arms) {
    if (std::fabs(a.amp) <= 0.001f) continue;
    const float b = turned ? u * a.ct + v * a.st : u * a.c + v * a.s;
    if (b > 0) F += a.amp * std::pow(b, a.sharp);
  }
  // Two arms near -0.99 can take the sum to 0 or below.
  return F < 0.01f ? 0.01f : F;
}

void Bleb::map_rows(int first, int last) {
  const float fw = (float)W;
  for (int a = first; a <= last; ++a) {
    if (check_abort()) return;
    float* X = planes.x + (size_t)a * W;
    float* Y = planes.y + (size_t)a * W;
    // Both axes are divided by the width, so distances are equal in x and y and the lobes keep
    // their shape on frames that are not square.
    const float Y0 = (float)a / fw - cy;
    for (int i = 0; i < W; ++i) {
      const float X0 = (float)i / fw - cx;
      const float r = std::sqrt(X0 * X0 + Y0 * Y0);
      // At the centre there is no direction to divide out, so the point maps to itself.
      if (r <= 1e-5f) {
        X[i] = cx * fw;
        Y[i] = cy * fw;
        continue;
      }
      const float u = X0 / r, v = Y0 / r;
      const float phi = std::atan2(v, u) - rho;
      // Runs the warp backwards. The factor depends on direction alone, and the turned arms give
      // it for the output direction, so dividing by it and by the scale, then taking Rotate off
      // the angle, leads straight to the source point without iteration.
      const float m = (r / arm_factor(u, v, true)) / S;
      X[i] = (m * std::cos(phi) + cx) * fw;
      Y[i] = (m * std::sin(phi) + cy) * fw;
    }
  }
}

void Bleb::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* src = input[0].image;
  W = out->width;
  H = out->height;
  if (check_abort()) return;
  S = (float)limit_control(scale.value, 0.001, 10);
  rho = (float)(limit_control(rotate.value, -360, 360) * kRadPerDeg);
  cx = (float)limit_control(position.x, -5, 5);
  // Restates the vertical position in widths to match map_rows: 0.5 on a 720 x 486 frame becomes
  // 0.3375.
  cy = (float)H * (float)limit_control(position.y, -5, 5) / (float)W;
  const bool reveal = edge_dup.value == kReveal;
  // The option's value is one above the edge mode; Reveal uses mode 1 and is passed to the blend
  // as its own flag.
  const int edge = reveal ? 1 : limit_int(edge_dup.value - 1, 0, 2);
  const bool matte = use_matte.value;

  const float z = zoom > 0 ? zoom : 1.0f;
  // The crop shrinks with the zoom and is truncated: 30 at zoom 4 gives 7. A zoom of 0 or less
  // counts as 1, so nothing is divided by 0.
  const int border = (int)((float)limit_int(edge_crop.value, 0, 100) / z);
  const FootprintBlend blend =
      footprint_blend(input[1].image, matte ? input[2].image : nullptr, invert_matte.value, reveal, border, 16384);
  // Has to come before the render, since map_rows reads the arms, and the table must not change
  // while rows are running.
  fill_arm_table();
  render_footprint_warp("Bleb", input[0], out, edge, blend, planes,
                        [](void* c, int a, int b) { static_cast<Bleb*>(c)->map_rows(a, b); }, this);
  // The alpha is not warped: the source's is put back after the render, over whatever alpha that
  // left.
  out->copy_alpha_from(src);
}

// ---------------------------------------------------------------- overlay

void Bleb::draw() {
  overlay_draw_hook();
  const float Wf = (float)width, Hf = (float)height, pa = overlay_aspect();
  const float Px = (float)position.x * Wf, Py = (float)position.y * Hf;
  const float sc = (float)limit_control(scale.value, 0.001, 10);
  if (scale_handle.shown) {
    set_colour(0xffff, 0xffff, 0, 0xffff);
    draw_line(Px, Py, Px + Wf / 2, Py);
    set_colour(0xffff, 0xffff, 0x3fff, 0xffff);
    // A scale of 1 puts the handle 0.2 of the width right of the centre; ScaleOverlayQ7::mouse
    // multiplies by 5 to undo this.
    const float ex = ((float)position.x + 0.2f * sc) * Wf;
    draw_line(Px + Wf / 2, Py, ex, Py);
    scale_handle.centre_x = (float)position.x;
    scale_handle.centre_y = (float)position.y;
    scale_handle.point_x = ex;
    scale_handle.point_y = Py;
    draw_handle(ex, Py, scale_handle.active_handle != 0);
  }
  bool any_arm = false;
  for (const ArmOverlayQ7& h : arm_handle) any_arm = any_arm || h.shown;
  if (any_arm && Wf > 0 && Hf > 0) {
    set_colour(kRed[0], kRed[1], kRed[2], kRed[3]);
    draw_ellipse(Px, Py, Wf / 2, Wf / 2 * pa, 0, false, 4, 0, 360);
    fill_arm_table();
    const float rot_all = (float)limit_control(rotate.value, -360, 360);
    for (int k = 0; k < kBlebArms; ++k) {
      ArmOverlayQ7& h = arm_handle[k];
      const Arm& a = arms[k];
      // The arm's drawn length is a quarter of the width at amplitude 0 and half of it at
      // amplitude 1.
      const float u = (a.amp + 1) * Wf / 4;
      h.part_x[0] = Px + u * a.ct;
      h.part_y[0] = Py + u * a.st * pa;
      set_colour(kRed[0], kRed[1], kRed[2], kRed[3]);
      draw_line(Px, Py, h.part_x[0], h.part_y[0]);
      draw_handle(h.part_x[0], h.part_y[0], h.active_handle == 1);
      draw_arrow_head(h.part_x[0], h.part_y[0], Px, Py);
      // The sharpness handle runs from 0.1 to 0.9 of the arm's length. The cube root spreads out
      // the low values: sharpness 4 already sits at about 0.25 of the arm, 500 at 0.9.
      const float D = std::cbrt((a.sharp - 1) / 499.0f);
      const float dist = D * 0.8f * u + 0.1f * u;
      h.part_x[1] = Px + dist * a.ct;
      h.part_y[1] = Py + dist * a.st * pa;
      draw_handle(h.part_x[1], h.part_y[1], h.active_handle == 2);
    }
    if (!clear_grid.value) {
      const float rt = (float)(rot_all * kRadPerDeg);
      // Takes a source point to its place on the overlay, the reverse of map_rows: it multiplies
      // by the scale and the factor and adds Rotate. The factor is therefore taken from the arms'
      // own directions, before turning.
      auto shown = [&](float gx, float gy, float* ox, float* oy) {
        const float dx = gx / Wf - (float)position.x, dy = gy / Wf - (float)position.y * Hf / Wf;
        const float d = std::sqrt(dx * dx + dy * dy);
        if (d <= 1e-5f) {
          *ox = Px;
          *oy = Py;
          return;
        }
        const float u = dx / d, v = dy / d;
        float F = 1;
        for (const Arm& a : arms) {
          if (std::fabs(a.amp) <= 0.001f) continue;
          const float b = u * a.c + v * a.s;
          if (b > 0) F += a.amp * std::pow(b, a.sharp);
        }
        const float R = d * sc * F;
        const float psi = std::atan2(v, u) + rt;
        *ox = Px + R * std::cos(psi) * Wf;
        *oy = Py + R * std::sin(psi) * Wf;
      };
      auto polyline = [&](float x0, float y0, float sx, float sy, int steps) {
        float px = 0, py = 0;
        for (int t = 0; t <= steps; ++t) {
          float qx, qy;
          shown(x0 + sx * (float)t, y0 + sy * (float)t, &qx, &qy);
          if (t > 0) draw_line(px, py, qx, qy);
          px = qx;
          py = qy;
        }
      };
      set_colour(0xffff, 0xffff, 0, 0xffff);
      // 200 steps of 0.005 of the width span the whole row, short enough for the bends to show as
      // curves.
      for (int j = 0; j <= 10; ++j) polyline(0, (float)j * Hf / 10, 0.005f * Wf, 0, 200);
      set_colour(0, 0xffff, 0xffff, 0xffff);
      // Keeps the step length equal to that of the rows: at 720 x 486 it gives 135 steps of 3.6,
      // which make up the height of 486.
      const int vsteps = (int)(200.0f * Hf / Wf);
      for (int j = 0; j <= 10; ++j) polyline((float)j * Wf / 10, 0, 0, 0.005f * Wf, vsteps);
    }
  }
  position_handle.x = (float)position.x;
  position_handle.y = (float)position.y;
  draw_crosshair(&position_handle);
  rotate_handle.x = (float)position.x;
  rotate_handle.y = (float)position.y;
  rotate_handle.length = 0.33f;
  rotate_handle.angle = (float)rotate.value;
  draw_angle(&rotate_handle);
  overlay_draw_hook();
}

void Bleb::mouse(int action, float x, float y) {
  // The handles work from the centre, angles and amplitudes stored in them, so these are brought
  // up to date first. The second call after the handles have run takes in whatever a drag wrote to
  // the controls.
  fill_arm_table();
  scale_handle.centre_x = (float)position.x;
  scale_handle.centre_y = (float)position.y;
  position_handle.mouse(action, x, y);
  rotate_handle.mouse(action, x, y);
  scale_handle.mouse(action, x, y);
  for (ArmOverlayQ7& h : arm_handle) h.mouse(action, x, y);
  fill_arm_table();
}

void ArmOverlayQ7::mouse(int action, float x, float y) {
  if (!owner) return;
  // part_x and part_y are set only in Bleb::draw, so reach is tested against the handles as last
  // drawn.
  const int hit = part_in_reach(owner, x, y, part_x, part_y, 2, action == MOUSE_PRESS);
  run_mouse(action, x, y, hit, [&] {
    const float W = (float)owner->width;
    if (!(W > 0)) return;
    const float dx = x - centre_x * W, dy = y - centre_y * (float)owner->height;
    const float t = W / 4, u = t * (arm_amp + 1);
    if (active_handle == 1) {
      // The arm's angle is measured from Rotate and raised by full turns while negative: a pointer
      // at 30 degrees with Rotate 90 gives -60, stored as 300.
      double th = std::atan2(dy, dx) * kDegPerRad - rotate;
      while (th < 0) th += 360;
      new_rot = (float)th;
      // Undoes the length rule in draw: a pull to half the width gives 2 - 1 = 1.
      new_amp = std::sqrt(dx * dx + dy * dy) / t - 1;
    } else {
      const double alpha = (rotate + arm_rot) * kRadPerDeg;
      const double ca = std::cos(alpha), sa = std::sin(alpha);
      // Undoes the cube root placing in draw, once from the horizontal and once from the vertical
      // distance. An arm along x with u = 100 and dx = 50 gives 0.5 cubed x 499 + 1 = 63.375. An
      // axis nearly at right angles to the arm is left out, as it would divide by almost 0.
      const double ue = std::fabs(ca) > 0.01 ? std::pow((dx / ca - 0.1 * u) / (0.8 * u), 3) * 499 + 1 : 0;
      const double uf = std::fabs(sa) > 0.01 ? std::pow((dy / sa - 0.1 * u) / (0.8 * u), 3) * 499 + 1 : 0;
      // The squares of sine and cosine add up to 1, so this is a weighted mean that favours the
      // axis the arm lies closer to.
      new_sharp = (float)limit_control(uf * sa * sa + ue * ca * ca, 1.01, 500);
    }
  });
}

// A press only takes hold, so a click alone changes no value; a drag of the arm's end writes
// amplitude and direction together, the other handle only the sharpness.
void ArmOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS) {
    set_grabbed();
  } else if (action == MOUSE_DRAG) {
    if (active_handle == 1) {
      write_handle_value(amp, amp->host_control, new_amp);
      write_handle_value(rot, rot->host_control, new_rot);
    } else if (active_handle == 2) {
      write_handle_value(sharp, sharp->host_control, new_sharp);
    }
  }
}

void ScaleOverlayQ7::mouse(int action, float x, float y) {
  if (!owner) return;
  run_mouse(action, x, y, part_in_reach(owner, x, y, &point_x, &point_y, 1, false), [&] {
    if (owner->width > 0) new_scale = (x - centre_x * (float)owner->width) * 5 / (float)owner->width;
  });
}

void ScaleOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS)
    set_grabbed();
  else if (action == MOUSE_DRAG && active_handle)
    write_handle_value(scale, scale->host_control, new_scale);
}

// ---------------------------------------------------------------- node

// The wrapper of arm K's amplitude (G 0), direction (1) or sharpness (2).
template <int G, int K>
ControlQ7* arm_wrapper(void* info) {
  // The pointer must be the BlebInfo itself. A wrapper receives nothing else, so the group and arm
  // are fixed as template arguments, and arm_wrappers makes one function for each arm.
  BlebInfo* b = static_cast<BlebInfo*>(info);
  if (G == 0) return &b->arm_amp[K];
  if (G == 1) return &b->arm_rot[K];
  return &b->arm_sharp[K];
}
template <int G, size_t... K>
std::array<WrapperOf, kBlebArms> arm_wrappers(std::index_sequence<K...>) {
  return {&arm_wrapper<G, (int)K>...};
}

static std::vector<ControlSpec> bleb_controls() {
  // Static, so the name texts stay valid after the table has been returned.
  static char names[3][kBlebArms][16];
  static const double rot_defaults[kBlebArms] = {0, 51.4, 102.8, 154.3, 205.7, 257.2, 308.6};
  std::vector<ControlSpec> t = {
      numeric<&BlebInfo::scale>("Scale", 1, 0.001, 10, 0.001, 0, 0),
      numeric<&BlebInfo::rotate>("Rotate", 0, -360, 360, 0.1, 0, 1),
      position<&BlebInfo::position>("Position_X", "Position_Y", 0.5, 0.5, -5, 5, 0.001, 0, 2),
      checkbox<&BlebInfo::use_matte>("Use Matte", false, 2, 0).on_change(run_rule<&Bleb::update_matte_enables>),
      checkbox<&BlebInfo::invert_matte>("Invert Matte", false, 2, 1).on_change(run_rule<&Bleb::update_matte_enables>),
      option<&BlebInfo::edge_dup>("EdgeDup: %s", "EdgeDup,Black,Wrap,Reveal", 1, 2, 2)
          .on_change(run_rule<&Bleb::update_edge_enables>),
      numeric<&BlebInfo::edge_crop>("Edge Crop", 0, 0, 100, 1, 2, 3),
      checkbox<&BlebInfo::clear_grid>("Clear Grid", false, 3, 2),
  };
  static const std::array<WrapperOf, kBlebArms> wrappers[3] = {
      arm_wrappers<0>(std::make_index_sequence<kBlebArms>()),
      arm_wrappers<1>(std::make_index_sequence<kBlebArms>()),
      arm_wrappers<2>(std::make_index_sequence<kBlebArms>())};
  const char* kinds[3] = {"Amp", "Rot", "Sharp"};
  for (int g = 0; g < 3; ++g)
    for (int k = 0; k < kBlebArms; ++k) {
      std::snprintf(names[g][k], sizeof names[g][k], "Arm%d %s", k + 1, kinds[g]);
      ControlSpec s = zq7::control_row(ControlType::Numeric, names[g][k], g, 7 + k);
      // The order amplitude, direction, sharpness must agree in kinds, wrappers and these
      // branches. Amplitudes start at 0, where the factor is 1 everywhere and the effect only
      // scales and turns.
      if (g == 0) {
        s.def = 0, s.min = -0.99, s.max = 10, s.step = 0.01, s.wrapper = wrappers[0][k];
      } else if (g == 1) {
        s.def = rot_defaults[k], s.min = -360, s.max = 360, s.step = 1, s.wrapper = wrappers[1][k];
      } else {
        s.def = 4, s.min = 1.01, s.max = 500, s.step = 0.01, s.wrapper = wrappers[2][k];
      }
      t.push_back(s);
    }
  t.push_back(label("Bleb", 4, 0));
  t.push_back(label("Arms", 4, 7));
  return t;
}

// Ties the overlays to the controls they edit. All handles get the address of the same
// handle_grabbed flag, and the pointers set here are what the apply methods write through, so they
// must be in place before any mouse event reaches a handle.
static void bleb_bind(NodeQ7*, PluginQ7* effect) {
  Bleb* e = static_cast<Bleb*>(effect);
  e->position_handle.bind(e, &e->handle_grabbed, &e->position);
  set_handle_colour(e->position_handle, 0x3fff, 0x3fff, 0xffff);
  e->rotate_handle.bind(e, &e->handle_grabbed, &e->rotate);
  set_handle_colour(e->rotate_handle, 0, 0, 0xffff);
  e->scale_handle.attach(e, &e->handle_grabbed);
  e->scale_handle.scale = &e->scale;
  set_handle_colour(e->scale_handle, 0xffff, 0xffff, 0xffff);
  for (int k = 0; k < kBlebArms; ++k) {
    ArmOverlayQ7& h = e->arm_handle[k];
    h.attach(e, &e->handle_grabbed);
    h.amp = &e->arm_amp[k];
    h.rot = &e->arm_rot[k];
    h.sharp = &e->arm_sharp[k];
    h.index = k + 1;
    set_handle_colour(h, 0xffff, 0, 0);
  }
}

ZEPHRONS_EFFECT(Bleb, BlebInfo, "cc553236-879a-45c6-84c6-c1705278e391", 3, bleb_controls, bleb_bind)
