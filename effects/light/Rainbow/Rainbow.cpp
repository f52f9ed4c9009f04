// Rainbow's spectral table, its frame, its node and its handles.
#include "Rainbow.h"

#include <cmath>
#include <new>

#include "effects/light/common/light_handles.h"

namespace {

// Builds a table of spectral colours once, in the constructor, and uses it to paint concentric
// coloured bands over a picture. For each frame the controls are turned into pixel radii, radians
// and fractions held in members, and only then do the row painters read them. A painter turns a
// pixel's distance from the centre into a position across each band, and that position into a
// table entry. The panel side runs the other way: draw places the handles from the controls, mouse
// turns a pointer position into a control value using what draw stored, and apply writes it back.
// The bind function must have connected the handles to the controls first.
enum { kFullCircle = 1, kLinearArc = 2, kHermiteArc = 3 };
constexpr double kRadPerDeg = 0.017453292522222223;

// Hermite ease from 0 to 1 with level ends, for s within 0..1: 0.25 gives 0.15625 and 0.5 gives
// 0.5. It does not clamp, so callers limit s themselves where it can leave that range.
inline float smooth(float s) { return s * s * (3.0f - 2.0f * s); }

}  // namespace

Rainbow::Rainbow() {
  spectrum.reset(new (std::nothrow) float[kTableSize * 4]);
  if (!spectrum) return;
  // Zeroed first because the two early returns below leave the table as it stands. The bows then
  // add no light and cover nothing, though the vignette still works.
  for (int i = 0; i < kTableSize * 4; ++i) spectrum[i] = 0;
  // Primaries outside the spectral locus, so that the spectrum maps inside
  // the gamut with little clipping.
  const double primaries[12] = {0.85, 0.15, 0, 0.05, 0.9, 0.05, 0.2, 0.0, 0.8, 0.3, 0.31, 0.39};
  if (!set_colour_system(380, 720, primaries)) return;
  constexpr int n = 341;
  double rgb[n][3];
  double band[n];
  double largest = 0;
  for (int e = 0; e < n; ++e) {
    // Brings the violet end up from black over the first 100 rows: row 0 gets 0, row 50 gets 0.5,
    // and rows from 100 on get 1.
    const float dim = smooth(std::fmin(e * 0.01f, 1.0f));
    for (int j = 0; j < n; ++j) {
      const int k = std::abs(j - e);
      // Each row is the colour of a triangular band around sample e, not of a single wavelength,
      // which keeps neighbouring rows close in colour. The weight is dim at the peak, two thirds
      // of it 27 samples away and about 0 at 81.
      band[j] = k <= 81 ? dim * (1.0f - (float)k * 0.012345679f) : 0.0;
    }
    spectrum_to_rgb(band, &rgb[e][0], &rgb[e][1], &rgb[e][2]);
    for (double v : rgb[e]) largest = std::fmax(largest, v);
  }
  if (!(largest > 0)) return;
  // One divisor serves all rows and channels, so the rows keep their relative brightness and the
  // largest value becomes 1. It has to wait until every row has been computed. Negative channels,
  // which lie outside the gamut, become 0.
  for (auto& entry : rgb)
    for (double& v : entry) v = v > 0 ? v / largest : 0.0;
  for (int i = 0; i < kTableSize; ++i) {
    // The factor is 341 / 16384, spreading the rows over the whole table: entry 8192 falls at
    // about 170.5, midway between rows 170 and 171.
    const float x = (float)i * 0.020812988f;
    int e = (int)x;
    // Row e + 1 is read below, so e may not pass the last row but one.
    if (e > 339) e = 339;
    const float f = x - (float)e;
    float* out = &spectrum[i * 4];
    for (int c = 0; c < 3; ++c) out[c] = (float)(rgb[e][c] + (rgb[e + 1][c] - rgb[e][c]) * f);
    // The fourth value is the coverage of the colour. paint_rows scales it by the density to
    // decide how much of the picture the bow hides.
    out[3] = std::fmax(out[0], std::fmax(out[1], out[2]));
  }
}

void Rainbow::process_frame() {
  RgbaImage* out = output.image;
  RgbaImage* a = input[0].image;
  // A null spectrum means the constructor got no memory; the frame is then left unwritten.
  if (!out || !a || !spectrum || check_abort(this)) return;
  W_ = out->width;
  H_ = out->height;
  const float fv = (float)(out->pixel_aspect > 0 ? out->pixel_aspect : 1.0);
  const float fh = (float)(out->aspect_y > 0 ? out->aspect_y : 1.0);
  // Vertical distances are divided by this in paint_rows, so that bows look round when pixels are
  // not square.
  aspect_ = fv / fh;
  keep_all_in_range({&radius, &prim_width, &width_scale, &gap_scale, &vignette, &brightness, &density, &start_angle,
                     &end_angle, &fade_angle, &drop_off, &widen},
                    {&bow_count}, {&centre});
  cx_ = (float)W_ * (float)centre.x;
  cy_ = (float)H_ * (float)centre.y;
  // The radius control acts as a diameter in fractions of the frame width: 0.3 at 1920 pixels
  // gives q = 288. The three points lie at distance q from the centre, so the first attempt
  // normally yields R = q.
  const float q = 0.5f * ((float)W_ * (float)radius.value);
  // The circle through (cx - q, cy), (cx, cy - q) and (cx + q, cy), and on
  // failure once more with the third point raised by 0.001.
  float R = 0;
  bool fitted = false;
  for (int attempt = 0; attempt < 2 && !fitted; ++attempt) {
    const double x1 = cx_ - q, y1 = cy_, x2 = cx_, y2 = cy_ - q, x3 = cx_ + q, y3 = cy_ + 0.001 * attempt;
    const double det = (x2 - x1) * (y3 - y1) - (y2 - y1) * (x3 - x1);
    if (std::hypot(x2 - x1, y2 - y1) < 1e-10 || std::fabs(det) < 1e-10) continue;
    const double s1 = x2 * x2 - x1 * x1 + y2 * y2 - y1 * y1, s2 = x3 * x3 - x1 * x1 + y3 * y3 - y1 * y1;
    const double ux = (s1 * (y3 - y1) - s2 * (y2 - y1)) / (2 * det);
    const double uy = (s2 * (x2 - x1) - s1 * (x3 - x1)) / (2 * det);
    R = (float)std::hypot(x1 - ux, y1 - uy);
    fitted = true;
  }
  // With a radius too close to zero both attempts fail, and the picture is passed on unchanged.
  if (!fitted) {
    out->copy_with_gains(a, 1, 1, 1, 1);
    return;
  }
  const float pw = (float)W_ * (float)prim_width.value;
  const float ws = (float)width_scale.value * 0.01f, gs = (float)gap_scale.value * 0.01f;
  d_ = (float)drop_off.value * 0.01f;
  b0_ = (float)brightness.value * 0.01f;
  p0_ = (float)density.value * 0.01f;
  widen_ = (float)widen.value * 0.01f;
  vignette_ = (float)vignette.value * 0.01f;
  a0_ = (float)(start_angle.value * kRadPerDeg);
  a1_ = (float)(end_angle.value * kRadPerDeg);
  double del = fade_angle.value;
  // Brings a fade angle above one turn back by 360 degrees. A result of zero or less gives the arc
  // hard ends, since paint_rows fades only where D_ is positive.
  if (del > 360) del -= 360;
  D_ = (float)(del * kRadPerDeg);
  arc_ = fade.value != kFullCircle;
  hermite_ = fade.value == kHermiteArc;
  atmosphere_ = atmosphere.value;
  bows_ = bow_count.value < 1 ? 1 : bow_count.value > 10 ? 10 : bow_count.value;
  // The primary bow reaches pw to either side of R, so its full width is 2 * pw. With R = 288 and
  // pw = 192 it runs from 96 to 480.
  inner_[0] = R - pw;
  outer_[0] = R + pw;
  for (int i = 1; i < bows_; ++i) {
    // The further bows are spaced by the gap scale and sized by the width scale, both relative to
    // the primary. Continuing those numbers with 200 and 75 percent, the second bow is centred at
    // 672 and runs from 528 to 816, the third from 912 to 1200.
    const float mid = R + (float)i * pw * gs;
    inner_[i] = mid - ws * pw;
    outer_[i] = mid + ws * pw;
  }
  // The painters take no parameters beyond their rows, so every per-frame member must be set
  // before this call.
  run_rows(this, &Rainbow::paint_rows, H_);
  // paint_rows has written an alpha that includes the bows; unless alpha is wanted, the input's
  // own replaces it, so this must follow the painting.
  if (!alpha_flag) out->copy_alpha_from(a);
}

void Rainbow::paint_rows(int first, int last) {
  RgbaImage* out = output.image;
  const RgbaImage* a = input[0].image;
  const RgbaImage* atm = atmosphere_ ? input[1].image : nullptr;
  // Written as not greater than zero so that a NaN also ends as 0 and never reaches the integer
  // conversion.
  auto out15 = [](float v) { return (unsigned short)(!(v > 0) ? 0 : v >= 32767.0f ? 32767 : (int)v); };
  for (int y = first; y <= last; ++y) {
    check_abort(this);
    const RgbaPixel* pa = a->row(y);
    const RgbaPixel* pb = atm ? atm->row(y) : nullptr;
    RgbaPixel* po = out->row(y);
    for (int x = 0; x < W_; ++x) {
      const float dx = (float)x - cx_, dy = ((float)y - cy_) / aspect_;
      const float r = std::sqrt(dx * dx + dy * dy);
      // Adding r to dx gives a vector at half the pixel's angle, so after normalising hx is the
      // cosine of the half angle without any trigonometry: 1 to the right of the centre, about
      // 0.71 straight above or below, 0 to the left. At the left and at the centre itself the
      // vector vanishes and the division is skipped.
      float hx = r + dx, hy = dy;
      const float hl = std::sqrt(hx * hx + hy * hy);
      if (hl > 1e-10f) {
        hx /= hl;
        hy /= hl;
      }
      // Extra width as a fraction. With 100 percent widening a bow is twice as wide on the right,
      // about 1.71 times at the top and unchanged on the left.
      const float m = std::fmax(0.0f, hx * widen_);
      float b = b0_, p = p0_, sr = 0, sg = 0, sb = 0, sm = 0, K = 0;
      bool have_phi = false;
      float phi = 0;
      // Brightness and density fall in the loop header, so they drop for a bow the pixel misses
      // too. A drop-off of 30 percent keeps 0.3 per bow: 1, 0.3, 0.09.
      for (int k = 0; k < bows_; ++k, b *= d_, p *= d_) {
        const float I = inner_[k], O = outer_[k];
        // Position across the bow, 0 at its inner and 1 at its outer edge. Widening stretches it
        // about its middle radius, which stays put.
        float t = (r - (I + O) / 2) / ((1 + m) * (O - I)) + 0.5f;
        // K grows by 0 for a bow farther out than the pixel and by 1 for one already passed. It
        // must be summed before the skip below, because the pixels outside a bow are the ones the
        // vignette needs.
        K += smooth(t < 0 ? 0.0f : t > 1 ? 1.0f : t);
        if (!(t > 0 && t < 1)) continue;
        if (k & 1) t = 1 - t;
        // The largest index is 16383, the last table entry, even if the reversal above rounds t up
        // to 1.
        const int c = (int)(t * 16383.0f);
        float w = 1;
        if (arc_) {
          // The angle is worked out at most once per pixel, and only for pixels inside some bow,
          // as atan2 is costly here.
          if (!have_phi) {
            phi = std::atan2(dy, dx);
            if (phi < 0) phi += 6.2831853f;
            have_phi = true;
          }
          // A start beyond the end means an arc through angle 0: from 350 to 20 degrees, both 355
          // and 5 are inside.
          const bool inside = a0_ <= a1_ ? (a0_ <= phi && phi <= a1_) : (phi <= a1_ || phi >= a0_);
          if (!inside) {
            w = 0;
          } else if (D_ > 0) {
            // u is the angle travelled from the start and span the arc's length, both unwrapped.
            // With the arc from 350 to 20 and phi at 5 degrees, u is 15 and span 30. The nearer
            // end is 15 degrees off, so a 10 degree fade gives 1.5, limited to 1.
            float u = phi - a0_, span = a1_ - a0_;
            if (u < 0) u += 6.283183f;
            if (span < 0) span += 6.283183f;
            w = std::fmin(u, span - u) / D_;
            if (w > 1) w = 1;
            if (hermite_) w = smooth(w);
            if (w < 0) w = 0;
          }
        }
        if (pb) w = w * (float)pb[x].r * 3.0517578e-05f;
        const float* e = &spectrum[c * 4];
        sr += e[0] * w * b;
        sg += e[1] * w * b;
        sb += e[2] * w * b;
        sm += e[3] * w * p;
      }
      // K / bows_ is the share of bows already passed, so the darkening grows step by step
      // outward. At 100 percent vignette the sky past the last bow is black, while the area inside
      // the first is untouched.
      const float v = vignette_ <= 0 ? 1.0f : std::fmax(0.0f, 1.0f - K * vignette_ / (float)bows_);
      sr = std::fmin(sr, 1.0f);
      sg = std::fmin(sg, 1.0f);
      sb = std::fmin(sb, 1.0f);
      sm = std::fmin(sm, 1.0f);
      // The picture gives way to the bows' coverage and to the vignette. The bows' own light is
      // added after this, so the vignette does not dim it.
      const float f = (1 - sm) * v;
      po[x].r = out15(sr * 32767.0f + (float)pa[x].r * f);
      po[x].g = out15(sg * 32767.0f + (float)pa[x].g * f);
      po[x].b = out15(sb * 32767.0f + (float)pa[x].b * f);
      po[x].a = out15((float)pa[x].a * v + (0.3f * sr + 0.5f * sg + 0.2f * sb) * 32767.0f);
    }
  }
}

// ---------------------------------------------------------------- panel and handles

void Rainbow::update_fade_enables() {
  const bool full = fade.value == kFullCircle;
  start_angle.set_disabled(full);
  end_angle.set_disabled(full);
  fade_angle.set_disabled(full);
}

void Rainbow::prepare_frame() {
  int v = fade.value;
  fade.get_at(-1.0, &v);
  update_fade_enables();
}

void RainbowOverlayQ7::mouse(int action, float x, float y) {
  if (!owner) return;
  run_mouse(action, x, y, light_handle_hit(action, x, y, handle_x, handle_y, 5, owner->handle_radius()), [&] {
    const float dx = x - cx, dy = y - cy;
    if (active_handle == 1) {
      const float c = owner->overlay_aspect();
      // Inverse of the placement in draw, where this handle sits at (r + pw) / 2 from the centre.
      // With an aspect of 1, r = 576 and a pointer 384 pixels away, the value is 192 pixels.
      value = 2 * (std::sqrt(dx * dx + dy * dy) / (c > 0 ? c : 1.0f) - r / 2);
      return;
    }
    float angle = (float)(std::atan2(dy, dx) / kRadPerDeg);
    if (angle < 0) angle += 360;
    if (active_handle == 2 || active_handle == 3)
      value = angle;
    else if (active_handle == 4)
      value = angle - start + (angle < start ? 360.0f : 0.0f);
    else
      value = end + (angle > end ? 360.0f : 0.0f) - angle;
  });
}

void RainbowOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS) {
    set_grabbed();
    return;
  }
  if (action != MOUSE_DRAG || active_handle == 0) return;
  // Indexed by handle number less one, in the order of handle_x. The last two share a control, so
  // dragging either fade handle changes both ends.
  FloatControlQ7* const target[5] = {prim_width, start_angle, end_angle, fade_angle, fade_angle};
  FloatControlQ7* w = target[active_handle - 1];
  if (!w) return;
  const float frame_width = owner ? (float)owner->width : 0.0f;
  if (active_handle == 1) {
    // The mouse value is in pixels but the control holds a fraction of the frame width: 192 at
    // 1920 gives 0.1.
    if (frame_width > 0) w->set(-1, value / frame_width);
  } else {
    w->set(-1, value);
  }
}

void Rainbow::draw() {
  RainbowOverlayQ7& h = bow_handles;
  const float c = overlay_aspect();
  // These copies are what the mouse code measures against, so dragging relies on an earlier draw.
  h.cx = (float)width * (float)centre.x;
  h.cy = (float)height * (float)centre.y;
  h.r = (float)width * (float)radius.value;
  h.start = (float)start_angle.value;
  h.end = (float)end_angle.value;
  h.fade = (float)fade_angle.value;
  const float pw = (float)width * (float)prim_width.value, g = (h.r + pw) / 2;
  auto at = [&](float degrees, float dist, float* x, float* y) {
    const double t = degrees * kRadPerDeg;
    *x = h.cx + dist * (float)std::cos(t);
    *y = h.cy + dist * (float)std::sin(t) * c;
  };
  const bool arc = fade.value != kFullCircle;
  if (h.shown) {
    if (arc) {
      const float angles[4] = {h.start, h.end, h.start + h.fade, h.end - h.fade};
      for (int i = 0; i < 4; ++i) {
        float ex, ey;
        at(angles[i], g, &ex, &ey);
        if (i == 0 || i == 2)
          set_colour(0, 65535, 0, 65535);
        else
          set_colour(65535, 0, 0, 65535);
        if (i < 2)
          draw_line(h.cx, h.cy, ex, ey);
        else
          draw_dashed_line(h.cx, h.cy, ex, ey, 10);
        h.handle_x[1 + i] = (h.cx + ex) / 2;
        h.handle_y[1 + i] = (h.cy + ey) / 2;
      }
    }
    set_colour(65535, 65535, 32000, 65535);
    float from = 0, to = 360;
    if (arc) {
      from = h.start;
      // Keeps the arc running forward through 0: start 350 and end 20 become 350 to 380, which
      // puts the width handle at 365 and not on the opposite side.
      to = h.end < h.start ? h.end + 360 : h.end;
    }
    draw_ellipse(h.cx, h.cy, h.r + pw, (h.r + pw) * c, 0, true, 10, from, to);
    draw_ellipse(h.cx, h.cy, h.r - pw, (h.r - pw) * c, 0, true, 10, from, to);
    if (arc) {
      at((from + to) / 2, g, &h.handle_x[0], &h.handle_y[0]);
    } else {
      h.handle_x[0] = h.cx + g;
      h.handle_y[0] = h.cy;
      // A full circle has no angle handles. Parking them far off the frame keeps the pointer from
      // hitting positions left over from an arc.
      for (int i = 1; i < 5; ++i) h.handle_x[i] = h.handle_y[i] = -10000.0f;
    }
    const int* k = h.colour;
    set_colour(k[0], k[1], k[2], k[3]);
    for (int i = 0; i < (arc ? 5 : 1); ++i) draw_handle(h.handle_x[i], h.handle_y[i], h.hover_handle == i + 1);
  }
  draw_crosshair_on(*this, centre_handle, centre);
  draw_ring_on(*this, radius_handle, centre, radius.value, false);
}

void Rainbow::mouse(int action, float x, float y) {
  pass_mouse({&bow_handles, &radius_handle, &centre_handle}, action, x, y);
}

namespace {

// The cast is unchecked, so it may only be given an effect that really is a Rainbow.
Rainbow* rainbow(PluginQ7* e) { return static_cast<Rainbow*>(e); }

std::vector<ControlSpec> rainbow_controls() {
  using I = RainbowInfo;
  return {
      numeric<&I::bow_count>("Bow count", 3, 1, 10, 1, 0, 0),
      position<&I::centre>("Centre_X", "Centre_Y", 0.5, 0.5, -5, 5, 0.001, 0, 1),
      numeric<&I::radius>("Radius", 0.3, 0.01, 2, 0.005, 0, 3),
      numeric<&I::prim_width>("Prim Width", 0.1, 0.001, 1, 0.005, 0, 4).restores_within(-4 * kPositionBand, 4 * kPositionBand),
      numeric<&I::width_scale>("Width Scale", 75, 50, 500, 0.01, 0, 5),
      numeric<&I::gap_scale>("Gap Scale", 200, 100, 1000, 0.01, 0, 6),
      option<&I::fade>("Fade: %s", "Full Circle,Linear Arc,Hermite Arc", 1, 1, 0).on_change(run_rule<&Rainbow::update_fade_enables>),
      checkbox<&I::atmosphere>("Atmosphere", false, 2, 0),
      numeric<&I::vignette>("Vignette", 0, 0, 100, 0.01, 2, 1),
      numeric<&I::brightness>("Brightness", 100, 0, 200, 0.01, 1, 1),
      numeric<&I::density>("Density", 100, 0, 100, 0.01, 1, 2),
      numeric<&I::start_angle>("StartAng", 0, -360, 360, 5, 1, 3),
      numeric<&I::end_angle>("EndAng", 180, -360, 360, 5, 1, 4),
      numeric<&I::fade_angle>("DelAng", 10, 0, 180, 5, 1, 5).restores_within(-360, 720),
      numeric<&I::drop_off>("Drop Off", 30, 0, 100, 0.01, 1, 6),
      numeric<&I::widen>("WidenBowBy", 0, 0, 500, 0.01, 2, 2),
      label("Rainbow", 4, 0),
  };
}

// Connects the handles to controls of the same effect object, so the stored pointers live as long
// as the handles that use them. All three overlays share one grabbed flag. apply ignores a handle
// whose control pointer is null.
void rainbow_bind(NodeQ7*, PluginQ7* effect) {
  Rainbow* e = rainbow(effect);
  int* grabbed = &e->handle_grabbed;
  e->centre_handle.bind(e, grabbed, &e->centre);
  e->radius_handle.bind(e, grabbed, &e->radius, &e->radius);
  RainbowOverlayQ7& h = e->bow_handles;
  h.attach(e, grabbed);
  h.prim_width = &e->prim_width;
  h.start_angle = &e->start_angle;
  h.end_angle = &e->end_angle;
  h.fade_angle = &e->fade_angle;
  paint_handles({&h}, 41120, 8224, 61680);
}

}  // namespace

ZEPHRONS_EFFECT(Rainbow, RainbowInfo, "40A0E576-E2C6-4892-9BF5-1FB6BDE702DA", 2, rainbow_controls, rainbow_bind)
