/*
 * Scales the colour samples of a picture by a sine wave of their distance from a centre, so that
 * rings of light and dark travel with time. process_frame turns the controls into per-frame
 * members, and the row workers then only read them, which lets bands run side by side. The matte
 * weights the wave per pixel, and Blend mixes the source back in afterwards.
 */
#include "LumaRipple.h"

#include <algorithm>
#include <cmath>

#include "common/value_limits.h"

void LumaRipple::update_matte_enables() {
  int on = 0;
  use_matte.get_at(-1.0, &on);
  invert_matte.set_disabled(!on);
}

void LumaRipple::prepare_frame() { update_matte_enables(); }

// At a blend of exactly 1 the ripple is skipped, as the mix would return the source anyway.
void LumaRipple::process_frame() {
  // A saved blend beyond 0..100% reads as the nearest end.
  const float b = (float)(clamp_to_range(blend, blend.value) * 0.01);
  if (check_abort()) return;
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  if (b == 1.0f) {
    out->copy_rgb_from(in);
  } else {
    const int W = out->width, H = out->height;
    aspect_ = (float)out->pixel_aspect;
    freq_ = out->scale_720 * (float)frequency.value;
    // Intensity is turned round into a divisor: 100 gives 1, the full swing, and 51 gives 50, a
    // swing of 2%.
    q_ = (float)(101 - intensity.value);
    cx_ = (float)(W * center.x);
    cy_ = (float)(H * center.y);
    phase_ = (float)(time * (float)speed.value);
    run_rows(this, &LumaRipple::luma_ripple_rows, H);
    if (b > 0) out->mix(b, in);
  }
  out->copy_alpha_from(in);
}

void LumaRipple::luma_ripple_rows(int first, int last) {
  const RgbaImage* in = input[0].image;
  const RgbaImage* matte = input[1].image;
  RgbaImage* out = output.image;
  const int W = out->width;
  const float k = 1.0f / std::max(q_, 0.001f);
  const long long half_w = W / 2, half_h = out->height / 2;
  const long long d2_half = half_w * half_w + half_h * half_h;
  const float dh = std::sqrt((float)d2_half);
  // A one-pixel frame has no half diagonal: every distance is 0 there.
  const float inv_d2 = d2_half > 0 ? 1.0f / (float)d2_half : 0.0f;
  const float inv_dh = d2_half > 0 ? 1.0f / dh : 0.0f;
  // Radians of wave per unit of distance. With freq_ 8 and W 1920 it is 8 * 960 * pi / 180 = 134,
  // about 21 rings between the centre and distance 1.
  const float spatial = freq_ * ((float)W * 0.5f) * 0.017453292f;
  const bool lin = linear.value, with_matte = use_matte.value, inverted = invert_matte.value;
  // Centres beyond +-1e9 pixels keep squared distances within 64 bits.
  const long long icx = saturating_int(cx_), icy = saturating_int(cy_);
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const long long dy = y - icy;
    const long long dyr = saturating_int((float)dy / aspect_);
    const RgbaPixel* s = in->row(y);
    const RgbaPixel* m = matte->row(y);
    RgbaPixel* o = out->row(y);
    for (int x = 0; x < W; ++x) {
      const long long dx = x - icx;
      const long long d2 = dyr * dyr + dx * dx;
      // Distance 1 is half the frame diagonal. Halfway there the linear form gives 0.5 and the
      // squared one 0.25, so squared rings crowd together outwards.
      const float dist = lin ? std::sqrt((float)d2) * inv_dh : (float)d2 * inv_d2;
      const float w = std::sin(spatial * dist - phase_);
      float weight = 1;
      if (with_matte) {
        weight = (float)(m[x].r + m[x].g + m[x].b) / (3.0f * 32767.0f);
        if (inverted) weight = 1 - weight;
      }
      const float gain = w * k * weight;
      // Indexing from r needs r, g and b to stay adjacent and of one type in RgbaPixel.
      for (int c = 0; c < 3; ++c) {
        const float v = (float)(&s[x].r)[c];
        (&o[x].r)[c] = (uint16_t)saturate_int(v + v * gain, 2048, 30720);
      }
    }
  }
}

void LumaRipple::draw() {
  overlay_draw_hook();
  if (centre_handle.shown) {
    centre_handle.x = (float)center.x;
    centre_handle.y = (float)center.y;
    draw_crosshair(&centre_handle);
  }
  overlay_draw_hook();
}

void LumaRipple::mouse(int action, float x, float y) { centre_handle.mouse(action, x, y); }

static std::vector<ControlSpec> luma_ripple_controls() {
  return {
      numeric<&LumaRippleInfo::speed>("Speed", 0.2, -10, 10, 0.01, 0, 0),
      numeric<&LumaRippleInfo::frequency>("Frequency", 8, 1, 100, 0.01, 0, 1),
      numeric<&LumaRippleInfo::intensity>("Intensity", 100, 1, 100, 0.01, 0, 2),
      checkbox<&LumaRippleInfo::linear>("Linear", false, 1, 0),
      position<&LumaRippleInfo::center>("Center_X", "Center_Y", 0.5, 0.5, -2.5, 3.5, 0.001, 1, 1),
      numeric<&LumaRippleInfo::blend>("Blend", 0, 0, 100, 0.01, 0, 0).disabled(),
      checkbox<&LumaRippleInfo::use_matte>("Use Matte", false, 2, 0)
          .on_change(run_rule<&LumaRipple::update_matte_enables>),
      checkbox<&LumaRippleInfo::invert_matte>("Invert Matte", false, 2, 1),
      label("LumaRipple", 4, 0),
  };
}

// The cast holds because this function is registered for LumaRipple alone.
static void luma_ripple_bind(NodeQ7*, PluginQ7* effect) {
  LumaRipple* e = static_cast<LumaRipple*>(effect);
  e->centre_handle.bind(e, &e->handle_grabbed, &e->center);
}

ZEPHRONS_EFFECT(LumaRipple, LumaRippleInfo, "CC4C0088-2BD2-4076-8FF2-B0686D9274F6", 2, luma_ripple_controls,
                luma_ripple_bind)
