/*
 * Maps each output pixel back to a source position and leaves sampling and blending to the shared
 * footprint warp. process_frame limits the controls, stores them as frame constants and hands over
 * a callback through which map_rows fills the position planes, so the constants must be set before
 * that call. draw runs the same geometry the other way, from source to output, to show a bent
 * grid; a change to the mapping has to be made in both. The update methods disable controls that
 * the current choices leave unused.
 */
#include "Vortex.h"

#include <cmath>

#include "common/handle_values.h"
#include "common/value_limits.h"

namespace {
constexpr double kRadPerDeg = 0.017453292522222223;
}

// ---------------------------------------------------------------- panel

void Vortex::update_swirl_dir_enables() {
  int v = kSwirlOut;
  swirl_dir.get_at(-1.0, &v);
  // The outward term never reads the maximum, so the control matters only for SwirlIn.
  in_swirl_max.set_disabled(v == kSwirlOut);
}

void Vortex::update_translate_enables() {
  int v = kTravelling;
  translate.get_at(-1.0, &v);
  // Only Explicit reads this position; the other two modes derive the source point themselves.
  explicit_pos.set_disabled(v != kExplicit);
}

void Vortex::update_fill_mode_enables() {
  int v = 2;
  fill_mode.get_at(-1.0, &v);
  edge_crop.set_disabled(v != kFillReveal);
}

void Vortex::update_matte_enables() {
  int v = 0;
  use_matte.get_at(-1.0, &v);
  invert_matte.set_disabled(!v);
}

void Vortex::prepare_frame() {
  update_swirl_dir_enables();
  update_translate_enables();
  update_fill_mode_enables();
  update_matte_enables();
}

// ---------------------------------------------------------------- frame

float Vortex::swirl_term(float rho) const {
  // Adding 1 / in_max keeps the divisor above zero and caps the turn at swirl_v * in_max radians:
  // swirl 5 with maximum 2 gives 10 radians at rho 0 and 5 at rho 0.5. The outward turn at rho 0.5
  // would be 2.5.
  if (dir == kSwirlIn) return swirl_v / (rho + 1.0f / in_max);
  return rho * swirl_v;
}

void Vortex::map_rows(int first, int last) {
  const float fw = (float)W;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    float* px = planes.x + (size_t)y * W;
    float* py = planes.y + (size_t)y * W;
    for (int x = 0; x < W; ++x) {
      // Both axes are measured in frame widths and y also carries the aspect factor e, as cy does,
      // so that equal radii form true circles on non-square pixels.
      const float dx = (float)x / fw - cx;
      const float dy = (float)y / fw * e - cy;
      const float r = (float)std::hypot((double)dx, (double)dy);
      // Within 0.00001 frame widths of the centre the direction is moot.
      const float theta = r > 0.00001f ? std::atan2(dy / r, dx / r) : 0.0f;
      // The map runs from output to source, hence the division: at scale 2 a pixel 0.4 from the
      // centre reads from 0.2.
      const float q = r / scale_v;
      // r is the radius after scaling and q the one before it. Scale+Swirl turns by r, Swirl+Scale
      // by q; the rotation is subtracted because this is the inverse direction.
      const float phi = theta + swirl_term(order == kScaleThenSwirl ? r : q) - rot;
      // Positions are stored in pixels, with e divided out of y again. Without swirl or rotation,
      // at scale 1 and in Travelling mode, this gives back x and y up to rounding.
      px[x] = (gx + q * std::cos(phi)) * fw;
      py[x] = (gy + q * std::sin(phi) / e) * fw;
    }
  }
}

void Vortex::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* src = input[0].image;
  W = out->width;
  H = out->height;
  const float ax = (float)out->pixel_aspect, ay = (float)out->aspect_y;
  e = ay / ax;
  // A zero, negative, NaN or infinite ratio falls back to square pixels, since map_rows divides by
  // e.
  if (!(e > 0) || !std::isfinite(e)) e = 1;
  const float s = out->scale_720;
  rot = (float)(limit_control(rotate.value, -360, 360) * kRadPerDeg);
  const float ctr_x = (float)limit_control(center.x, -5, 5), ctr_y = (float)limit_control(center.y, -5, 5);
  const float hw = (float)H / (float)W;
  cx = ctr_x;
  cy = ctr_y * hw * e;
  // (gx, gy) is the source point that lands on the centre. Travelling takes the centre itself, so
  // that point stays put. gy is in frame widths without the factor e, unlike cy.
  switch (translate.value) {
    case kCentred:
      gx = 0.5f;
      gy = 0.5f * hw;
      break;
    case kExplicit:
      gx = (float)limit_control(explicit_pos.x, -5, 5);
      gy = (float)limit_control(explicit_pos.y, -5, 5) * hw;
      break;
    default:
      gx = ctr_x;
      gy = ctr_y * hw;
      break;
  }
  scale_v = (float)limit_control(scale.value, 0.001, 10);
  swirl_v = (float)limit_control(swirl.value, -100, 100);
  in_max = (float)limit_control(in_swirl_max.value, 0.01, 1000);
  dir = swirl_dir.value == kSwirlIn ? kSwirlIn : kSwirlOut;
  order = transform_ord.value == kScaleThenSwirl ? kScaleThenSwirl : kSwirlThenScale;
  const int fill = fill_mode.value;
  const bool reveal = fill == kFillReveal;
  // List values start at 1 and edge modes at 0. Reveal shares edge value 1 with Black.
  const int edge = reveal ? 1 : limit_int(fill - 1, 0, 2);
  const bool matte = use_matte.value;

  // The crop follows the output's scale: 10 at s = 0.5 becomes a border of 20.
  const int border = (int)((double)limit_int(edge_crop.value, 0, 100) / (double)s);
  const FootprintBlend blend =
      footprint_blend(input[1].image, matte ? input[2].image : nullptr, invert_matte.value, reveal, border, 16383);
  render_footprint_warp("Vortex", input[0], out, edge, blend, planes,
                        [](void* c, int a, int b) { static_cast<Vortex*>(c)->map_rows(a, b); }, this);
  // Comes after the warp so that the source's alpha is the final one.
  out->copy_alpha_from(src);
}

// ---------------------------------------------------------------- overlay

void Vortex::draw() {
  overlay_draw_hook();
  const float Wv = (float)width, Hv = (float)height;
  if (Wv > 0 && Hv > 0) {
    const float hw = Hv / Wv;
    float g = (float)center.x, f = (float)center.y * hw;
    if (translate.value == kCentred) {
      g = 0.5f;
      f = 0.5f * hw;
    } else if (translate.value == kExplicit) {
      g = (float)explicit_pos.x;
      f = (float)explicit_pos.y * hw;
    }
    const bool in = swirl_dir.value == kSwirlIn;
    const float sw = (float)limit_control(swirl.value, -100, 100);
    const float im = (float)limit_control(in_swirl_max.value, 0.01, 1000);
    const float sc = (float)limit_control(scale.value, 0.001, 10);
    const float rt = (float)(limit_control(rotate.value, -360, 360) * kRadPerDeg);
    // Stronger swirls get more segments per grid line: swirl 5 outward gives 10 * 7 = 70, an
    // inward maximum of 2 gives 90.
    int n = in ? 10 * (int)(std::fabs(im) * 4.5f) : 10 * (int)(std::fabs(sw) * 1.5f);
    n = limit_int(n, 10, 200);
    auto term = [&](float rho) { return in ? sw / (rho + 1.0f / im) : rho * sw; };
    const bool scale_first = transform_ord.value == kScaleThenSwirl;
    // Forward counterpart of map_rows: the scale multiplies, the swirl is subtracted and the
    // rotation added. Pixel aspect is not applied here.
    auto carry = [&](float dx, float dy, float* sx, float* sy) {
      const float r = (float)std::hypot((double)dx, (double)dy);
      const float theta = r > 0.00001f ? std::atan2(dy / r, dx / r) : 0.0f;
      const float rho = r * sc;
      const float phi = theta - term(scale_first ? rho : r) + rt;
      *sx = ((float)center.x + rho * std::cos(phi)) * (Wv - 1);
      *sy = ((float)center.y * hw + rho * std::sin(phi)) * (Wv - 1);
    };
    set_colour(65535, 65535, 0, 65535);
    for (int i = 0; i <= 10; ++i) {
      const float dy = (float)i * (hw * 0.1f) - f;
      float x0 = 0, y0 = 0;
      for (int j = 0; j <= n; ++j) {
        float x1, y1;
        carry((float)j / (float)n - g, dy, &x1, &y1);
        if (j > 0) draw_line(x0, y0, x1, y1);
        x0 = x1;
        y0 = y1;
      }
    }
    set_colour(0, 65535, 65535, 65535);
    // Keeps the step at 1 / n of the width on the shorter axis too: n = 70 and hw = 0.5625 give 39
    // steps.
    const int kn = (int)((float)n * hw + 0.5f);
    for (int j = 0; j <= 10; ++j) {
      const float dx = (float)j * 0.1f - g;
      float x0 = 0, y0 = 0;
      for (int k = 0; k <= kn; ++k) {
        float x1, y1;
        carry(dx, (float)k / (float)n - f, &x1, &y1);
        if (k > 0) draw_line(x0, y0, x1, y1);
        x0 = x1;
        y0 = y1;
      }
    }
  }
  // The handles are refreshed from the controls on each draw, even when the view has no size.
  center_handle.x = (float)center.x;
  center_handle.y = (float)center.y;
  explicit_handle.x = (float)explicit_pos.x;
  explicit_handle.y = (float)explicit_pos.y;
  if (translate.value == kExplicit) draw_crosshair(&explicit_handle);
  draw_crosshair(&center_handle);
  overlay_draw_hook();
}

void Vortex::mouse(int action, float x, float y) {
  if (translate.value == kExplicit) explicit_handle.mouse(action, x, y);
  center_handle.mouse(action, x, y);
}

// ---------------------------------------------------------------- node

static std::vector<ControlSpec> vortex_controls() {
  // The choice strings must keep the order of the enums in the header, which count from 1, and the
  // numeric ranges repeat the limits applied in process_frame.
  return {
      option<&VortexInfo::translate>("Translate: %s", "Centred,Travelling,Explicit", 1, 2, 3)
          .on_change(run_rule<&Vortex::update_translate_enables>),
      option<&VortexInfo::swirl_dir>("Swirl Dir: %s", "SwirlOut,SwirlIn", 0, 2, 0)
          .on_change(run_rule<&Vortex::update_swirl_dir_enables>),
      numeric<&VortexInfo::scale>("Scale", 1, 0.001, 10, 0.001, 0, 0),
      numeric<&VortexInfo::swirl>("Swirl", 5, -100, 100, 0.01, 1, 0),
      position<&VortexInfo::center>("Center_X", "Center_Y", 0.5, 0.5, -5, 5, 0.001, 0, 1),
      numeric<&VortexInfo::rotate>("Rotate", 0, -360, 360, 0.01, 1, 1),
      position<&VortexInfo::explicit_pos>("Explicit_X", "Explicit_Y", 0.5, 0.4, -5, 5, 0.001, 0, 3),
      numeric<&VortexInfo::in_swirl_max>("InSwirlMax", 2, 0.01, 1000, 0.01, 1, 2),
      numeric<&VortexInfo::edge_crop>("EdgeCrop", 0, 0, 100, 1, 2, 4),
      option<&VortexInfo::fill_mode>("Fill Mode: %s", "EdgeDup,Black,Wrap,Reveal", 1, 2, 1)
          .on_change(run_rule<&Vortex::update_fill_mode_enables>),
      option<&VortexInfo::transform_ord>("TransformOrd: %s", "Scale+Swirl,Swirl+Scale", 1, 2, 2),
      checkbox<&VortexInfo::use_matte>("Use Matte", false, 2, 5).on_change(run_rule<&Vortex::update_matte_enables>),
      checkbox<&VortexInfo::invert_matte>("Invert Matte", false, 2, 6),
      label("Vortex", 4, 0),
  };
}

// Both handles share one handle_grabbed flag, and each is tied to the position control it edits.
static void vortex_bind(NodeQ7*, PluginQ7* effect) {
  Vortex* e = static_cast<Vortex*>(effect);
  e->center_handle.bind(e, &e->handle_grabbed, &e->center);
  e->explicit_handle.bind(e, &e->handle_grabbed, &e->explicit_pos);
  set_handle_colour(e->explicit_handle, 65535, 0, 0);
}

ZEPHRONS_EFFECT(Vortex, VortexInfo, "1516c1d1-cf6e-452f-bd19-cb0be8610871", 3, vortex_controls, vortex_bind)
