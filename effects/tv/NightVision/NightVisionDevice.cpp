// The goggles' optics: the eyepiece border, the reticle stroked on the
// polygon canvas, the on-screen handles and the control table.
#include <cmath>

#include "NightVision.h"
#include "framework/enable_rules.h"
#include "tv_panel.h"

namespace {

inline uint16_t device_clamp(int64_t v) { return (uint16_t)(v < 0 ? 0 : v > 32767 ? 32767 : v); }

}  // namespace

NightVisionDevice NightVision::device(const RgbaImage* out) const {
  NightVisionDevice d;
  const float W = (float)out->width, H = (float)out->height;
  // Positions and sizes held to their ranges: saved nodes may hold any.
  const double px = clamp_to_range(position, position.x), py = clamp_to_range(position, position.y, true);
  const double sz = clamp_to_range(size, size.value);
  d.X = (float)(W * px);
  d.Y = (float)(H * py);
  d.a0 = (float)out->pixel_aspect;
  d.a1 = (float)out->aspect_y;
  // Both radii start from the width, so the reticle does not stretch with the picture's height;
  // only the aspect values set them apart. With W = 1920, size 0.6 and aspect values of 1, each is
  // 576 pixels.
  d.V = (float)(W * sz * d.a1 * 0.5);
  d.U = (float)(W * sz * d.a0 * 0.5);
  // At a scale_720 of 1 S is 2, so the default widths become 4.4, 13 and 24 pixels; at 2 they are
  // 2.2, 6.5 and 12.
  const float S = 1.0f / (0.5f * out->scale_720);
  if (use_default.value) {
    d.w1 = 2.2f * S;
    d.w2 = 6.5f * S;
    d.w3 = 12 * S;
  } else {
    d.w1 = S * (float)clamp_to_range(thickness1, thickness1.value);
    d.w2 = S * (float)clamp_to_range(thickness2, thickness2.value);
    d.w3 = S * (float)clamp_to_range(thickness3, thickness3.value);
  }
  return d;
}

// Multiplies the picture by a factor that is 1 well inside an eye, falls in a straight line near
// the rim and is 0 beyond it. The factor is (1 - d) * E held to 1 at most, with d the distance
// from the eye's centre in eye radii, itself held to 1.
void NightVision::apply_border(RgbaImage* out, const NightVisionDevice& dv) {
  const int W = out->width;
  // E is the slope of the falloff. An edge softness of 30 gives 35, so the ramp starts at 1 - 1 /
  // 35, about 0.971 of the radius. Above 98 E is less than 1 and no clear zone is left; at 99 even
  // the centre is dimmed to a half.
  const double E = (100 - edge_softness.value) * 0.5;
  const double cr = clear_radius.value;
  const double R = W * cr * 0.5;
  const bool binocular = border_type.value == 2;
  const double px = clamp_to_range(position, position.x), sep = separation.value;
  // For two eyes the separation is the distance between the centres as a share of the width: 1920
  // pixels, position 0.5 and separation 0.5 put them at 480 and 1440.
  const double cx0 = binocular ? W * (px - sep * 0.5) : dv.X;
  const double cx1 = W * (px + sep * 0.5);
  const double cy = dv.Y, a0 = dv.a0, a1 = dv.a1;
  // Squared distances (in eye radii) that surely give a factor of 1 (well
  // inside 1 - 1 / E) or of 0 (beyond the rim): no square root there.
  const bool quick = cr != 0 && R > 0 && E > 1;
  // The small margins of 1e-9 send distances close to either limit through the full formula, so
  // that rounding in the squares does not decide them. A zero or negative radius, which a drag can
  // leave, takes neither short cut.
  const double inner = quick ? R * (1 - 1 / E) : 0, inner2 = inner * inner * (1 - 1e-9), outer2 = R * R * (1 + 1e-9);
  auto eye = [&](double cx, int x, double ey) {
    double d = 1;
    // A radius of 0 would divide by zero below; d stays 1 instead, which makes the factor 0 and
    // this eye black.
    if (cr != 0) {
      const double ex = (x - cx) / a1, dd = ey * ey + ex * ex;
      if (quick && dd <= inner2) return 1.0;
      if (quick && dd >= outer2) return 0.0;
      d = std::sqrt(dd) / R;
      if (d > 1) d = 1;
    }
    const double f = (1 - d) * E;
    return f < 1 ? f : 1.0;
  };
  run_rows_fn(out->height, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      if (check_abort()) return;
      RgbaPixel* p = out->row(y);
      const double ey = (y - cy) / a0;
      for (int x = 0; x < W; ++x) {
        double f = eye(cx0, x, ey);
        if (binocular) {
          const double g = eye(cx1, x, ey);
          // The brighter eye wins where the two overlap; adding the factors could push the overlap
          // above the picture's own level.
          if (g > f) f = g;
        }
        p[x].r = (uint16_t)saturate_int(p[x].r * f, 0, 32767);
        p[x].g = (uint16_t)saturate_int(p[x].g * f, 0, 32767);
        p[x].b = (uint16_t)saturate_int(p[x].b * f, 0, 32767);
        p[x].a = (uint16_t)saturate_int(p[x].a * f, 0, 32767);
      }
    }
  });
}

namespace {

// The reticle's elements, stroked one by one.
struct ReticlePen {
  NightVision* poly;
  PolyCanvas* canvas;
  const NightVisionDevice& d;

  // A width holds for the strokes that follow until the next call, so the order of calls in
  // draw_reticle matters. The floor of 0.01 keeps a zero or negative width away from the stroker.
  void width(float w) { poly->set_stroke_width(canvas, w < 0.01f ? 0.01f : w); }
  // From (x0, y0) to (x1, y1), in fractions of the radii from the centre.
  void line(float x0, float y0, float x1, float y1) {
    ExactPolygon p;
    p.count = 2;
    p.user = nullptr;
    p.points[0][0] = d.X + x0 * d.V;
    p.points[0][1] = d.Y + y0 * d.U;
    p.points[1][0] = d.X + x1 * d.V;
    p.points[1][1] = d.Y + y1 * d.U;
    poly->stroke_polygon(canvas, &p, 0);
  }
  void circle() {
    ExactPolygon p;
    p.count = 50;
    p.user = nullptr;
    for (int k = 0; k < 50; ++k) {
      // 0.12566371 is a fiftieth of a full turn in radians, so k = 49 stops one step short of the
      // start and the closed stroke supplies the last side.
      const float a = (float)k * 0.12566371f;
      p.points[k][0] = d.X + d.V * std::cos(a);
      p.points[k][1] = d.Y + d.U * std::sin(a);
    }
    poly->stroke_polygon(canvas, &p, 1);
  }
  // Arms from r0 to r1 of the radius: right, left, down, up (up is the top
  // of the picture, the greater rows).
  void arms(float r0, float r1) {
    line(r0, 0, r1, 0);
    line(-r0, 0, -r1, 0);
    line(0, -r0, 0, -r1);
    line(0, r0, 0, r1);
  }
  // The two axes through the centre, out to r of each radius.
  void cross(float r) {
    line(r, 0, -r, 0);
    line(0, r, 0, -r);
  }
};

}  // namespace

void NightVision::draw_reticle(RgbaImage* layer, const NightVisionDevice& d) {
  const int W = layer->width, H = layer->height;
  PolyCanvas* canvas = create_poly_canvas(layer, W, H, 1);
  if (!canvas) return;
  const int window[4] = {0, 0, W - 1, H - 1};
  set_poly_clip(canvas, window);
  // Zero colour and alpha are set for the clear, ahead of the reticle's own colour. Where the
  // layer keeps alpha 0, composite_reticle leaves the picture unchanged.
  set_poly_colour(canvas, 0, 0, 0, 0);
  clear_poly_canvas(canvas);
  const float k = 32769.0f / 1073741824.0f;
  set_poly_colour(canvas, colour.r * k, colour.g * k, colour.b * k, colour.a * k);
  ReticlePen pen{this, canvas, d};
  switch (reticle_type.value) {
    case 2:  // Type 1
      pen.width(d.w3);
      pen.circle();
      pen.width(d.w1);
      pen.cross(1);
      break;
    case 3:  // Type 2
      pen.width(d.w1);
      pen.cross(0.4f);
      pen.width(d.w2);
      pen.arms(0.4f, 1);
      break;
    case 4: {  // Type 3
      pen.width(d.w3);
      pen.circle();
      // Three widths meet end to end along each axis: heavy from the rim to 0.65, medium from
      // there to 0.12, and thin inside the diamond, whose corners also lie at 0.12.
      pen.arms(0.65f, 1);
      pen.width(d.w2);
      pen.arms(0.12f, 0.65f);
      ExactPolygon diamond;
      diamond.count = 4;
      diamond.user = nullptr;
      const float pts[4][2] = {{d.X + 0.12f * d.V, d.Y}, {d.X, d.Y + 0.12f * d.U}, {d.X - 0.12f * d.V, d.Y},
                               {d.X, d.Y - 0.12f * d.U}};
      for (int i = 0; i < 4; ++i) {
        diamond.points[i][0] = pts[i][0];
        diamond.points[i][1] = pts[i][1];
      }
      stroke_polygon(canvas, &diamond, 1);
      pen.width(d.w1);
      pen.cross(0.12f);
      pen.line(0.5f, -0.1f, 0.5f, 0.1f);
      pen.line(-0.5f, -0.1f, -0.5f, 0.1f);
      pen.line(-0.1f, -0.5f, 0.1f, -0.5f);
      pen.line(-0.1f, 0.5f, 0.1f, 0.5f);
      break;
    }
    case 5:  // Type 4: the half line points to the top of the picture.
      pen.width(d.w3);
      pen.circle();
      pen.width(d.w1);
      pen.line(-1, 0, 1, 0);
      pen.width(d.w2);
      pen.line(0, 0, 0, 1);
      break;
    case 6: {  // Type 5
      pen.width(d.w1);
      pen.circle();
      pen.cross(0.67f);
      // Distances of the ticks from the centre, with half their lengths in kHalf at the same
      // index. Each pass draws one tick on each of the four arms, 20 in all; the outermost, at
      // 2/3, lies just inside the cross's end at 0.67.
      static const float kAt[5] = {0.6666667f, 0.44444445f, 0.22222222f, 0.14814815f, 0.074074075f};
      static const float kHalf[5] = {0.08f, 0.05f, 0.05f, 0.03f, 0.03f};
      for (int i = 0; i < 5; ++i) {
        const float r = kAt[i], h = kHalf[i];
        pen.line(r, -h, r, h);
        pen.line(-r, -h, -r, h);
        pen.line(-h, -r, h, -r);
        pen.line(-h, r, h, r);
      }
      break;
    }
    default:
      break;
  }
  free_poly_canvas(canvas);
}

void NightVision::composite_reticle(RgbaImage* out, const RgbaImage* layer) {
  run_rows_fn(out->height, [&](int first, int last) {
    for (int y = first; y <= last; ++y) {
      RgbaPixel* o = out->row(y);
      const RgbaPixel* l = layer->row(y);
      for (int x = 0; x < out->width; ++x) {
        // The weights a and 32768 - a add up to 32768, so the shift by 15 divides by their sum.
        // Alpha 0 returns the picture exactly; at 32767 a layer value of 32767 over black gives
        // 32766. The 64-bit type keeps the products of 16-bit values from overflowing.
        const int64_t a = l[x].a, m = 32768 - a;
        o[x].r = device_clamp((a * l[x].r + o[x].r * m) >> 15);
        o[x].g = device_clamp((a * l[x].g + o[x].g * m) >> 15);
        o[x].b = device_clamp((a * l[x].b + o[x].b * m) >> 15);
        o[x].a = device_clamp((o[x].a * m + a * a) >> 15);
      }
    }
  });
}

// ---------------------------------------------------------------- handles

void NightVision::set_handle_visibility() {
  // size_handle is left out here, so draw and mouse test the reticle type themselves. The single
  // and the double eyepiece handles both edit clear_radius and are never shown together.
  const bool border = do_border.value;
  clear_radius_handle.shown = border && border_type.value == 1;
  binocular_handle.shown = border && border_type.value == 2;
  centre_handle.shown = border || reticle_type.value != 1;
}

void NightVision::draw() {
  // Also before the first frame: the handles follow the panel as it stands.
  set_handle_visibility();
  const float p = overlay_aspect();
  if (centre_handle.shown) {
    centre_handle.x = (float)position.x;
    centre_handle.y = (float)position.y;
    draw_crosshair(&centre_handle);
  }
  auto circle = [&](CircleOverlayQ7& h, double radius) {
    h.x = (float)position.x;
    h.y = (float)position.y;
    h.size_x = (float)radius;
    h.size_y = (float)radius * p;
    h.angle = 0;
    h.circle = 1;
    h.dashed = 0;
    draw_circle(&h);
  };
  if (size_handle.shown && reticle_type.value != 1) circle(size_handle, size.value);
  if (clear_radius_handle.shown) circle(clear_radius_handle, clear_radius.value);
  if (binocular_handle.shown) {
    binocular_handle.position_x = (float)position.x;
    binocular_handle.position_y = (float)position.y;
    binocular_handle.clear_radius = (float)clear_radius.value;
    binocular_handle.separation = (float)separation.value;
    binocular_handle.draw();
  }
}

void NightVision::mouse(int action, float x, float y) {
  // Only what is drawn can be taken: a handle never drawn keeps no place
  // on screen to hit.
  if (centre_handle.shown) centre_handle.mouse(action, x, y);
  if (size_handle.shown && reticle_type.value != 1) size_handle.mouse(action, x, y);
  if (clear_radius_handle.shown) clear_radius_handle.mouse(action, x, y);
  if (binocular_handle.shown) binocular_handle.mouse(action, x, y);
}

void BinocularOverlayQ7::bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* clear_radius_wrapper) {
  attach(overlay, grabbed);
  wrapper = clear_radius_wrapper;
}

void BinocularOverlayQ7::draw() {
  if (!owner) return;
  const float W = (float)owner->width, H = (float)owner->height, p = owner->overlay_aspect();
  owner->set_colour(0, 0, 65535, 65535);
  const float cy = H * position_y, diameter = W * clear_radius;
  const float left = W * position_x - W * separation * 0.5f, right = W * position_x + W * separation * 0.5f;
  owner->draw_ellipse(left, cy, diameter, diameter * p, 0, false, 4, 0, 360);
  owner->draw_ellipse(right, cy, diameter, diameter * p, 0, false, 4, 0, 360);
  // Matches the rim that apply_border darkens to: with W = 1000, position 0.5, separation 0.5 and
  // radius 0.3 the right eye's centre is at 750 and the handle at 900. mouse reads this place for
  // its hit test, so draw must have run first.
  handle_x = right + W * clear_radius * 0.5f;
  handle_y = cy;
  owner->draw_handle(handle_x, handle_y, active_handle != 0);
}

void BinocularOverlayQ7::mouse(int action, float x, float y) {
  if (!owner) return;
  const float r = owner->handle_radius();
  const bool hit = handle_x - r < x && x < handle_x + r && handle_y - r < y && y < handle_y + r;
  run_mouse(action, x, y, hit ? 1 : 0, [&] {
    // Solves the handle's place in draw for the radius: x = 900 in that example gives (0.9 - 0.75)
    // * 2 = 0.3. A width of 0 would divide by zero, so the radius then stays as it is.
    if (owner->width > 0) clear_radius = (x / (float)owner->width - (separation * 0.5f + position_x)) * 2;
  });
}

void BinocularOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS) {
    set_grabbed();
  } else if (action == MOUSE_DRAG && active_handle == 1 && wrapper) {
    // As it lands: left of the right eye's centre the radius is negative.
    if (wrapper->host_control && wrapper->host_control->kind() == CK_NUMERIC)
      *static_cast<CNumeric*>(wrapper->host_control) = clear_radius;
    // NightVision::draw reads this value, so the outline follows the drag even when there is no
    // host control to write to.
    wrapper->value = clear_radius;
  }
}

// ---------------------------------------------------------------- table

namespace {

// The panel's controls with their ranges, defaults and places, and the rules that run on a change.
// The order of names in a list is a contract: the switch in draw_reticle, the border tests and the
// demo table use positions counted from 1, so new names belong at the end.
std::vector<ControlSpec> night_vision_controls() {
  using I = NightVisionInfo;
  using E = NightVision;
  ControlSpec pos = position<&I::position>("Position_X", "Position_Y", 0.5, 0.5, -1, 2, 0.001, 1, 9);
  return {
      option<&I::demos>("Demos: %s", "A,B,C,D,E,F,G,H", 0, 3, 2).on_change(run_rule<&E::load_demo>).forward_never(),
      colour<&I::tint>("Tint", 0, 1, 0, 0, 0, 3),
      numeric<&I::contrast>("Contrast", 100, 0, 500, 0.01, 0, 0),
      numeric<&I::brightness>("Brightness", 100, 0, 500, 0.01, 0, 1),
      numeric<&I::lift>("Lift", 0, -100, 100, 0.01, 0, 2),
      checkbox<&I::do_defocus>("Do Defocus", false, 1, 5).on_change(run_rule<&E::update_defocus_enables>),
      numeric<&I::defocus>("Defocus", 5, 0, 100, 0.01, 1, 6),
      checkbox<&I::do_highlight>("Do Highlight", false, 1, 0).on_change(run_rule<&E::update_highlight_enables>),
      numeric<&I::range>("Range", 90, 0, 100, 0.01, 1, 1),
      numeric<&I::softness>("Softness", 10, 0, 100, 0.01, 1, 2),
      numeric<&I::highlight_boost>("Highlight Bo", 100, 0, 1000, 0.01, 1, 3),
      checkbox<&I::add_grain>("Add Grain", false, 2, 0).on_change(run_rule<&E::update_grain_enables>),
      numeric<&I::grain_amount>("Grain Amt", 10, 0, 100, 0.01, 2, 1),
      numeric<&I::grain_size>("Grain Size", 1, 1, 10, 1, 2, 2),
      checkbox<&I::do_grain_defocus>("Do Grain Def", false, 2, 3)
          .on_change(run_rule<&E::update_grain_defocus_enables>),
      numeric<&I::grain_defocus>("Grain Defocu", 10, 0, 20, 0.01, 2, 4),
      checkbox<&I::luminance_bias>("Luminance Bi", false, 2, 5),
      option<&I::reticle_type>("Reticle Type: %s", "None,Type 1,Type 2,Type 3,Type 4,Type 5", 0, 1, 7)
          .on_change(run_rule<&E::update_reticle_enables>)
          .forward_never(),
      numeric<&I::size>("Size", 0.6, 0.01, 2, 0.01, 1, 8),
      pos,
      checkbox<&I::use_default>("Use Default ", true, 2, 7).on_change(run_rule<&E::update_thickness_enables>),
      numeric<&I::thickness1>("Thickness 1", 2, 0.1, 100, 0.01, 2, 8),
      numeric<&I::thickness2>("Thickness 2", 6, 0.1, 100, 0.01, 2, 9),
      numeric<&I::thickness3>("Thickness 3", 8, 0.1, 100, 0.01, 2, 10),
      colour<&I::colour>("Colour", 0.499992, 0.499992, 0.499992, 2.00003, 2, 11),
      checkbox<&I::do_border>("Do Border", false, 0, 7).on_change(run_rule<&E::update_border_enables>),
      option<&I::border_type>("Border Type: %s", "Monocular,Binocular", 0, 0, 10)
          .on_change(run_rule<&E::update_border_type_enables>)
          .forward_never(),
      numeric<&I::clear_radius>("Clear Radius", 0.7, 0.01, 2, 0.01, 0, 8).restores_within(-4 * kPositionBand, 4 * kPositionBand),
      numeric<&I::separation>("Separation", 0.5, 0.1, 2, 0.01, 0, 11),
      numeric<&I::edge_softness>("Edge Softnes", 30, 0.1, 100, 0.01, 0, 9),
      label("Filters", 4, 0),
      label("Device", 4, 7),
  };
}

// Both eyepiece handles drive the same clear_radius, so switching the border type keeps the radius
// that was dragged. All four handles share one handle_grabbed.
void night_vision_bind(NodeQ7*, PluginQ7* effect) {
  NightVision* e = static_cast<NightVision*>(effect);
  e->centre_handle.bind(e, &e->handle_grabbed, &e->position);
  e->size_handle.bind(e, &e->handle_grabbed, &e->size, &e->size);
  e->clear_radius_handle.bind(e, &e->handle_grabbed, &e->clear_radius, &e->clear_radius);
  e->binocular_handle.bind(e, &e->handle_grabbed, &e->clear_radius);
  tv_paint_handle(e->centre_handle, 0, 0, 65535);
  tv_paint_handle(e->size_handle, 65535, 0, 0);
  tv_paint_handle(e->clear_radius_handle, 0, 0, 65535);
  tv_paint_handle(e->binocular_handle, 65535, 65535, 0);
}

}  // namespace

ZEPHRONS_EFFECT(NightVision, NightVisionInfo, "2EC4B631-ACAA-4b42-90C1-BAE7080A3209", 1, night_vision_controls,
                night_vision_bind)
