/*
 * Scales, turns and moves a picture through one affine map, and lets the same values be dragged in
 * the overlay. process_frame() composes the map, has it prepared for sampling and then resamples
 * bands of rows, or skips all that when the blend asks for the plain input. In the overlay, draw()
 * turns the control values into handle positions, and the mouse code tests hits against those
 * stored positions. A drag runs the same geometry backwards and writes the result to the controls,
 * so a change to either direction needs the matching change in the other.
 */
#include "Transform.h"

#include <algorithm>
#include <cmath>

#include "common/handle_values.h"

namespace {

constexpr double kRadPerDeg = 0.017453292519943295;
// The second entry of the Map list, counted from one.
enum { kMapFromIn = 2 };
constexpr double kMaxFootprint = 1000;

// A drag far past the frame writes the nearest end of the range.
float write_numeric(CWidget* c, float v) {
  // Without a panel control the value is kept as given. Otherwise it is read back after the write,
  // so the caller stores what the control really holds, limited to its range.
  if (!c) return v;
  write_in_range(c, v);
  return (float)static_cast<CNumeric*>(c)->value();
}

}  // namespace

// ---------------------------------------------------------------- handles

void TranslateOverlayQ7::bind(OverlayQ7* overlay, int* grabbed, PositionControlQ7* translate) {
  attach(overlay, grabbed);
  wrapper = translate;
}

void TranslateOverlayQ7::mouse(int action, float x, float y) {
  if (!owner) return;
  run_mouse(action, x, y, hit_part(x, y, &point_x, &point_y, 1), [&] {
    if (owner->width <= 0 || owner->height <= 0) return;
    // The inverse of the centre computed in draw(): x = 540 on an overlay 720 wide gives 0.75 -
    // 0.5 = 0.25. The result is only stored here; apply() writes it.
    new_x = x / owner->width - 0.5f;
    new_y = y / owner->height - 0.5f;
  });
}

void TranslateOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS) set_grabbed();
  // A press only marks the handle as grabbed. The controls change on a drag, and only while a
  // handle is active.
  if (action != MOUSE_DRAG || active_handle == 0 || !wrapper) return;
  wrapper->x = write_numeric(wrapper->host_control, new_x);
  wrapper->y = write_numeric(wrapper->host_control2, new_y);
}

void ScaleOverlayQ7::bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* scale_x, FloatControlQ7* scale_y) {
  attach(overlay, grabbed);
  wrapper_x = scale_x;
  wrapper_y = scale_y;
}

void ScaleOverlayQ7::mouse(int action, float x, float y) {
  if (!owner) return;
  // One bit per point, point 1 being the lowest: 2 leaves only the ScaleX point, 7 admits all
  // three.
  const unsigned parts = match_scales ? 2u : 7u;
  run_mouse(action, x, y, hit_part(x, y, point_x, point_y, 3, parts), [&] {
    if (owner->width <= 0 || owner->height <= 0) return;
    const float W = (float)owner->width, H = (float)owner->height;
    const double pa = owner->overlay_aspect();
    const double dx = x - centre_x, dy = y - centre_y;
    const double phi = -rotate * kRadPerDeg;
    // Undoes the turn and pixel aspect that draw() applies. p is the distance along the box's own
    // x axis; q is the distance along its y axis, still multiplied by pa. That factor cancels the
    // division by pa in draw()'s hy, so the scale below needs only H.
    const double p = std::cos(phi) * dx - (dy / pa) * std::sin(phi);
    const double q = std::sin(phi) * dx * pa + std::cos(phi) * dy;
    switch (active_handle) {
      case 1:
        new_scale_x = (float)(2 * std::fabs(p) / W);
        new_scale_y = (float)(2 * std::fabs(q) / H);
        break;
      case 2:
        // Uses the full distance from the centre, so a drag off the axis counts as well: 180
        // pixels away with W = 720 gives a scale of 0.5.
        new_scale_x = (float)(2 * std::sqrt(p * p + q * q) / W);
        break;
      case 3:
        new_scale_y = (float)(2 * std::sqrt(p * p + q * q) / H);
        break;
      default:
        break;
    }
  });
}

void ScaleOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS) set_grabbed();
  if (action != MOUSE_DRAG || active_handle == 0) return;
  auto write = [](FloatControlQ7* w, float v) {
    if (!w) return;
    w->value = write_numeric(w->host_control, v);
  };
  // The corner writes both scales, each of the other two points only its own.
  if (active_handle == 1 || active_handle == 2) write(wrapper_x, new_scale_x);
  if (active_handle == 1 || active_handle == 3) write(wrapper_y, new_scale_y);
}

// ---------------------------------------------------------------- panel

void Transform::update_scale_enables() {
  int on = 0;
  match_scales.get_at(-1.0, &on);
  // While the scales are matched, draw() and process_frame() use ScaleX for both axes and ScaleY
  // has no effect.
  scale_y.set_disabled(on != 0);
}

void Transform::prepare_frame() { update_scale_enables(); }

// ---------------------------------------------------------------- overlay

void Transform::draw() {
  const float W = (float)width, H = (float)height;
  const float pa = overlay_aspect();
  const float cx = (float)(translate.x + 0.5) * W, cy = (float)(translate.y + 0.5) * H;
  if (translate_handle.shown) {
    set_colour(0xffff, 0xffff, 0xffff, 0xffff);
    draw_handle(cx, cy, translate_handle.active_handle != 0);
    // Kept in overlay pixels for the hit test of the next mouse event.
    translate_handle.point_x = cx;
    translate_handle.point_y = cy;
  }
  if (rotate_handle.shown) {
    rotate_handle.x = (float)(translate.x + 0.5);
    rotate_handle.y = (float)(translate.y + 0.5);
    rotate_handle.length = 0.1f;
    rotate_handle.angle = (float)rotate.value;
    draw_angle(&rotate_handle);
  }
  ScaleOverlayQ7& s = scale_handle;
  // Set before the test of shown, because the handle's mouse code takes its centre, turn and
  // matching from here.
  s.centre_x = cx;
  s.centre_y = cy;
  s.rotate = (float)rotate.value;
  s.match_scales = match_scales.value ? 1 : 0;
  if (!s.shown) return;
  set_colour(0xffff, 0xffff, 0xffff, 0xffff);
  const float hx = (float)scale_x.value * W / 2;
  // Divided by pa because py() multiplies by it after the turn; the box is thus turned in square
  // pixels and keeps its right angles there.
  const float hy = (float)(match_scales.value ? scale_x.value * H : scale_y.value * H) / (2 * pa);
  const double t = rotate.value * kRadPerDeg;
  const float c = (float)std::cos(t), sn = (float)std::sin(t);
  auto px = [&](float x, float y) { return cx + c * x - sn * y; };
  auto py = [&](float x, float y) { return cy + (sn * x + c * y) * pa; };
  const float box[4][2] = {{hx, hy}, {hx, -hy}, {-hx, -hy}, {-hx, hy}};
  for (int k = 0; k < 4; ++k) {
    const float* a = box[k];
    const float* b = box[(k + 1) % 4];
    draw_line(px(a[0], a[1]), py(a[0], a[1]), px(b[0], b[1]), py(b[0], b[1]));
  }
  // In the order of the part numbers, so index 0 is point 1, the corner. All three are stored even
  // when only the middle one is drawn.
  const float points[3][2] = {{hx, -hy}, {hx, 0}, {0, -hy}};
  for (int k = 0; k < 3; ++k) {
    s.point_x[k] = px(points[k][0], points[k][1]);
    s.point_y[k] = py(points[k][0], points[k][1]);
  }
  draw_handle(s.point_x[1], s.point_y[1], false);
  if (!match_scales.value) {
    draw_handle(s.point_x[0], s.point_y[0], false);
    draw_handle(s.point_x[2], s.point_y[2], false);
  }
}

void Transform::mouse(int action, float x, float y) {
  translate_handle.mouse(action, x, y);
  rotate_handle.mouse(action, x, y);
  scale_handle.mouse(action, x, y);
}

// ---------------------------------------------------------------- frame

void Transform::process_frame() {
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  // Only a stored node can hold a Blend outside 0..100: mixing beyond the
  // input overflows the samples.
  blend_fraction = (float)std::min(std::max(blend.value * 0.01, 0.0), 1.0);
  // At full blend the output is just the input, so no map is built.
  if (blend_fraction == 1.0f) {
    out->copy_with_gains(in, 1, 1, 1, 1);
  } else {
    const double w = in->width, h = in->height;
    const double a1 = out->pixel_aspect, a2 = out->aspect_y;
    const double sx = scale_x.value, sy = match_scales.value ? scale_x.value : scale_y.value;
    filter.reset_filter();
    filter.order = 2;
    // The steps bring the centre to the origin, scale, turn, and move the picture back with its
    // offset. The turn has to lie between the two aspect scalings: done in frame pixels, it would
    // distort a picture whose pixels are not square.
    filter.translate(-0.5 * w, -0.5 * h);
    filter.scale(a1 * sx, a2 * sy);
    filter.rotate(rotate.value);
    filter.scale(1 / a1, 1 / a2);
    filter.translate(w * translate.x, h * translate.y);
    filter.translate(0.5 * w, 0.5 * h);
    // The floating-point bilinear and cubic samplers.
    filter.precision_mode = 1;
    filter.set_filter_type(filter_choice.value);
    // Has to follow the complete list of steps, since it prepares the composed map that the
    // footprint test and the row workers rely on.
    filter.prepare_inverse(map_choice.value == kMapFromIn ? 2 : 1);
    // The footprint sampler visits every input pixel of a footprint: beyond
    // a thousand per output pixel (far past what the scale controls reach)
    // the picture is under two pixels across anyway.
    double su, sv;
    filter.footprint_scales(&su, &sv);
    // A NaN scale fails this comparison too and ends in the cleared frame.
    if (su <= kMaxFootprint && sv <= kMaxFootprint) {
      run_rows(this, &Transform::transform_rows, out->height);
    } else {
      msgwarn("Transform: the picture is scaled down too far to be sampled; the frame is black.");
      out->clear();
    }
    // The fraction is the input's share, so 0 leaves the resampled picture untouched.
    if (blend_fraction > 0) out->mix(blend_fraction, in);
  }
  if (alpha_only.value) out->copy_rgb_from(in);
  out->copy_alpha_from(in);
}

void Transform::transform_rows(int first, int last) {
  filter.transform_rows(input[0].image, output.image, first, last);
}

// ---------------------------------------------------------------- node

static std::vector<ControlSpec> transform_controls() {
  // ScaleX and ScaleY start at 0.01 rather than 0, as a scale of zero would give a map without an
  // inverse. Match Scales refreshes the state of ScaleY as soon as it changes.
  return {
      numeric<&TransformInfo::shear_x>("Shear in X", 0, -5, 5, 0, 2, 0).disabled(),
      numeric<&TransformInfo::shear_y>("Shear in Y", 0, -5, 5, 0.01, 2, 1).disabled(),
      option<&TransformInfo::order_choice>("Order: %s", "SRT,STR,TRS,TSR,RST,RTS", 0, 2, 2).disabled(),
      position<&TransformInfo::translate>("Translate_X", "Translate_Y", 0, 0, -5, 5, 0.001, 0, 3),
      numeric<&TransformInfo::rotate>("Rotate", 0, 0, 360, 1, 0, 2),
      option<&TransformInfo::filter_choice>("Filter: %s", "Nearest,Bilinear,Bicubic,Bicubic-S,B-Spline", 0, 0, 0),
      option<&TransformInfo::map_choice>("Map: %s", "Map to Out,Map from In", 0, 1, 0),
      checkbox<&TransformInfo::alpha_only>("Alpha Only", false, 1, 1).disabled(),
      checkbox<&TransformInfo::match_scales>("Match Scales", true, 1, 2)
          .on_change(run_rule<&Transform::update_scale_enables>),
      numeric<&TransformInfo::scale_x>("ScaleX", 1, 0.01, 10, 0.01, 1, 3),
      numeric<&TransformInfo::scale_y>("ScaleY", 1, 0.01, 10, 0.01, 1, 4),
      numeric<&TransformInfo::blend>("Blend", 0, 0, 100, 0.01, 3, 0).disabled(),
      label("Transform", 4, 0),
  };
}

static void bind_handles(NodeQ7*, PluginQ7* effect) {
  Transform* e = static_cast<Transform*>(effect);
  // The three handles share one handle_grabbed, and each is given the controls it writes during a
  // drag.
  e->translate_handle.bind(e, &e->handle_grabbed, &e->translate);
  set_handle_colour(e->translate_handle, 0xffff, 0xffff, 0xffff);
  e->rotate_handle.bind(e, &e->handle_grabbed, &e->rotate);
  set_handle_colour(e->rotate_handle, 0xffff, 0xffff, 0);
  e->scale_handle.bind(e, &e->handle_grabbed, &e->scale_x, &e->scale_y);
  set_handle_colour(e->scale_handle, 0, 0xffff, 0xffff);
}

ZEPHRONS_EFFECT(Transform, TransformInfo, "6D0CB4A8-A53C-48ed-91D9-2D27C03D5C49", 1, transform_controls, bind_handles)
