/*
 * Sums the heights of several ring-shaped ripples and renders the input through the water surface
 * they form. process_frame copies each pool's controls into heights.pools, has make_plip_profile
 * tabulate the ring's cross-section, and then passes heights to surface.render, for which
 * height_row supplies the rows. On the overlay, draw places the handles and stores the values that
 * the ring handle's mouse code needs. One pool index ties together the controls, ripple, handles
 * and colour of a pool.
 */
#include "Plip.h"

#include <algorithm>
#include <cmath>

#include "effects/water/common/plane_corners.h"
#include "effects/water/common/ripple_controls.h"
#include "fxnode.h"

// ---------------------------------------------------------------- waves

void make_plip_profile(RipplePool& p) {
  // Diameter 0.3 and zone 0.3 give radius 0.15 and half 0.0225, so the ring spans 0.1275 to
  // 0.1725. A zone below 0 puts inner past outer, and height_row then skips the pool.
  const float half = p.zone * p.radius * 0.5f;
  p.inner = p.radius - half;
  p.outer = p.radius + half;
  // This is 1/1023 of the ring's width, the counterpart of the scale in height_row; the two have
  // to change together.
  const float step = (p.outer - p.inner) * 0.0009775171f;
  for (int i = 0; i < kPlipProfileSize; ++i) {
    const float r = (float)i * step + p.inner;
    double v = 0;
    if (p.inner < r && r < p.outer) {
      const float f = (r - p.inner) / (2 * half);
      // A wave between 0 and 1 times a bell that is 0 at both rims, so the ring joins the flat
      // water without a step. With 1 ripple, the middle (f = 0.5) gives 1 and f = 0.25 gives 0.854
      // * 0.5 = 0.427.
      v = (0.5 + 0.5 * std::sin(f * p.ripples * 3.141592658)) * (std::cos(f * 6.283185316 - 3.141592658) + 1) * 0.5;
    }
    p.profile[i] = (float)std::min(std::max(v, 0.0), 1.0);
  }
}

void PlipHeights::height_row(int y, float* row, const WaterSurface& s) const {
  const int W = s.width, H = s.height;
  // A row above or below the frame reads as the nearest edge row.
  y = std::min(std::max(y, 0), H - 1);
  const float v = (float)y / (float)(H - 1);
  std::fill(row, row + W, 0.0f);
  for (const RipplePool& p : pools) {
    // An empty ring has to be left out here, or scale below would divide by zero.
    if (!p.active || !(p.inner < p.outer)) continue;
    // Brings dy to the unit of dx, fractions of the width: half the height of a 1920 x 1080 frame
    // becomes 0.28125.
    const float dy = (v - p.cy) * (float)H / (float)W;
    const float scale = 1023 / (p.outer - p.inner);
    for (int x = 0; x < W; ++x) {
      const float dx = (float)x / (float)(W - 1) - p.cx;
      const float d = std::sqrt(dy * dy * inv_aspect_sq + dx * dx * inv_aspect2_sq);
      if (p.inner <= d && d <= p.outer) {
        const int i = saturate_int((d - p.inner) * scale, 0, kPlipProfileSize - 1);
        // Pools add up, so crossing rings can rise above the height of either.
        row[x] += p.profile[i] * p.height;
      }
    }
  }
}

// ---------------------------------------------------------------- zone handle

void PlipOverlayQ7::bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* zone_wrapper, int pool_number) {
  attach(overlay, grabbed);
  wrapper = zone_wrapper;
  pool = pool_number;
}

void PlipOverlayQ7::mouse(int action, float x, float y) {
  if (!owner) return;
  run_mouse(action, x, y, hit_part(x, y, part_x, part_y, 1), [&] {
    // Solves the handle position drawn by Plip::draw for the zone. With W = 1000, cx = 0.5 and
    // diameter 0.3, a pointer at x = 327.5 gives (500 - 327.5 - 150) * 4 / 300 = 0.3.
    const float W = (float)owner->width;
    if (!(W * diameter != 0)) return;
    // The ring's left end follows the pointer.
    value = (W * cx - x - W * diameter * 0.5f) * 4 / (W * diameter);
  });
}

void PlipOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS) {
    set_grabbed();
    return;
  }
  if (active_handle == 0 || !wrapper || (action != MOUSE_DRAG && action != MOUSE_RELEASE)) return;
  CNumeric* c = static_cast<CNumeric*>(wrapper->host_control);
  if (!c) return;
  // Not held to the control's range: the ring's left end may be dragged
  // past the pool centre, which gives a zone below 0 (-2 at the centre).
  *c = (double)value;
  // Read the control back so that the wrapper, which draw uses, agrees with it during the drag;
  // the node is notified only when the drag ends.
  wrapper->fetch();
  if (action == MOUSE_RELEASE && wrapper->node) wrapper->node->notify_control_changed(c, 2, -1.0);
}

// ---------------------------------------------------------------- panel

void Plip::update_pool_enables(int k) {
  PlipPoolControls& p = pools[k];
  // The switch itself is not disabled here, or a pool that is off could not be turned on again.
  const bool off = !on_at(p.on);
  p.position.set_disabled(off);
  p.diameter.set_disabled(off);
  p.zone.set_disabled(off);
  p.wave_height.set_disabled(off);
  p.ripples.set_disabled(off);
}

void Plip::update_matte_enables() { update_water_matte_enables(ripple_water_controls(*this)); }
void Plip::update_light_enables() { update_water_light_enables(ripple_water_controls(*this)); }

void Plip::prepare_frame() {
  update_light_enables();
  for (int k = 0; k < kPlipPools; ++k) update_pool_enables(k);
  update_matte_enables();
}

// ---------------------------------------------------------------- frame

void Plip::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* src = input[0].image;
  // A saved blend beyond 0..100% reads as the nearest end.
  const float blend_amount = (float)(clamp_to_range(blend, blend.value) * 0.01);
  // At 100% the blend would hide the water altogether, so the source is copied and the render
  // saved.
  if (blend_amount == 1.0f) {
    out->copy_with_gains(src, 1, 1, 1, 1);
    out->copy_alpha_from(src);
    return;
  }
  out->fill(0, 0, 0, 0);
  if (check_abort()) return;
  const float a = (float)out->pixel_aspect, a2 = (float)out->aspect_y;
  // Kept as inverse squares because height_row applies them to squared distances at each pixel.
  heights.inv_aspect_sq = 1 / (a * a);
  heights.inv_aspect2_sq = 1 / (a2 * a2);
  for (int k = 0; k < kPlipPools; ++k) {
    const PlipPoolControls& c = pools[k];
    RipplePool& p = heights.pools[k];
    p.cx = (float)c.position.x;
    p.cy = (float)c.position.y;
    p.height = (float)(c.wave_height.value * 0.01);
    p.radius = (float)(c.diameter.value * 0.5);
    p.zone = (float)c.zone.value;
    p.ripples = (float)c.ripples.value;
    // A pool of diameter 0 counts as off, and its profile is left as it was.
    p.active = c.on.value && p.radius > 0 ? 1 : 0;
    if (p.active) make_plip_profile(p);
  }
  surface.fill_fields(ripple_water_controls(*this), input[0], input[1].image, out);
  // Not rendered (a frame under 3 pixels passes the source, memory ran out):
  // no blend.
  if (!surface.render(heights)) return;
  if (blend_amount > 0) out->mix(blend_amount, src);
  out->copy_alpha_from(src);
}

// ---------------------------------------------------------------- overlay

void Plip::draw() {
  if (light_handle.shown && lighting.value) draw_light_handle(*this);
  const float W = (float)width, H = (float)height, aspect = overlay_aspect();
  for (int k = 0; k < kPlipPools; ++k) {
    const PlipPoolControls& p = pools[k];
    if (!p.on.value) continue;
    const float px = (float)p.position.x, py = (float)p.position.y, d = (float)p.diameter.value;
    if (centre_handle[k].shown) {
      centre_handle[k].x = px;
      centre_handle[k].y = py;
      draw_crosshair(&centre_handle[k]);
    }
    if (diameter_handle[k].shown) {
      CircleOverlayQ7& c = diameter_handle[k];
      c.x = px;
      c.y = py;
      c.size_x = d;
      c.size_y = d * aspect;
      c.angle = 0;
      c.circle = 1;
      c.dashed = 0;
      draw_circle(&c);
    }
    PlipOverlayQ7& z = zone_handle[k];
    if (z.shown) {
      // The ring handle's mouse code works from these copies, so they have to be set before the
      // pointer is followed.
      z.cx = px;
      z.cy = py;
      z.diameter = d;
      const float zone = (float)p.zone.value;
      const float cx = W * px, cy = H * py;
      // Diameters, not radii: for W = 1000, d = 0.3 and zone 0.3 they are 255 and 345, and the
      // handle sits 172.5 left of the centre.
      const float inner = (1 - zone * 0.5f) * W * d, outer = (1 + zone * 0.5f) * W * d;
      set_colour(z.colour[0], z.colour[1], z.colour[2], z.colour[3]);
      draw_ellipse(cx, cy, inner, inner * aspect, 0, false, 4, 0, 360);
      draw_ellipse(cx, cy, outer, outer * aspect, 0, false, 4, 0, 360);
      z.part_x[0] = cx - outer * 0.5f;
      z.part_y[0] = cy;
      draw_handle(z.part_x[0], z.part_y[0], z.active_handle == 1);
    }
  }
}

void Plip::mouse(int action, float x, float y) {
  for (int k = 0; k < kPlipPools; ++k) {
    // A pool that is off draws no handles, so it must not catch the pointer either.
    if (!pools[k].on.value) continue;
    centre_handle[k].mouse(action, x, y);
    diameter_handle[k].mouse(action, x, y);
    zone_handle[k].mouse(action, x, y);
  }
  light_handle.mouse(action, x, y);
}

// ---------------------------------------------------------------- node

template <int K>
static bool pool_rule(PluginQ7* effect, NodeQ7*, int, double) {
  // The rule's signature carries no pool number, so each pool gets its own instance through K.
  static_cast<Plip*>(effect)->update_pool_enables(K);
  return true;
}

// A row bound to field F of pool K.
template <int K, class W, W PlipPoolControls::*F>
static ControlQ7* pool_wrapper(void* info) {
  return &(static_cast<PlipInfo*>(info)->pools[K].*F);
}

struct PoolLayout {
  const char* name;
  bool on;
  int column, row;
  double x, y;
};

template <int K>
static void add_pool_rows(std::vector<ControlSpec>& rows, const PoolLayout& l) {
  using P = PlipPoolControls;
  // The row helpers take a member of PlipInfo, which cannot name a field inside the pools array.
  // Each row is therefore made with a PlipInfo member and its wrapper then replaced by the pool's
  // own control; without that, the row would drive the global control.
  ControlSpec on = checkbox<&PlipInfo::use_matte>(l.name, l.on, l.column, l.row).on_change(pool_rule<K>);
  on.wrapper = &pool_wrapper<K, CheckboxControlQ7, &P::on>;
  ControlSpec at = position<&PlipInfo::light>("Position_X", "Position_Y", l.x, l.y, -10, 10, 0.001, l.column, l.row + 1);
  at.wrapper = &pool_wrapper<K, PositionControlQ7, &P::position>;
  ControlSpec diameter = numeric<&PlipInfo::blend>("Ripple Diame", 0.3, 0, 10, 0.01, l.column, l.row + 3);
  diameter.wrapper = &pool_wrapper<K, SizeControlQ7, &P::diameter>;
  ControlSpec zone = numeric<&PlipInfo::blend>("Ripple Zone", 0.3, 0, K == 3 ? 13 : 10, 0.01, l.column, l.row + 4)
                         .restores_within(-kPositionBand, kPositionBand);
  zone.wrapper = &pool_wrapper<K, FloatControlQ7, &P::zone>;
  ControlSpec height = numeric<&PlipInfo::blend>("Height", 5, 0, 100, 0.01, l.column, l.row + 5);
  height.wrapper = &pool_wrapper<K, FloatControlQ7, &P::wave_height>;
  ControlSpec ripples = numeric<&PlipInfo::blend>("Ripples", 1, 0.5, 20, 0.01, l.column, l.row + 6);
  ripples.wrapper = &pool_wrapper<K, FloatControlQ7, &P::ripples>;
  for (const ControlSpec& s : {on, at, diameter, zone, height, ripples}) rows.push_back(s);
}

static std::vector<ControlSpec> plip_controls() {
  using I = PlipInfo;
  std::vector<ControlSpec> rows;
  // The template number is also the index into the handle colours in bind_handles, so names and
  // colours have to keep the same order.
  add_pool_rows<0>(rows, {"White Pool", true, 0, 0, 0.5, 0.5});
  add_pool_rows<1>(rows, {"Cyan Pool", false, 1, 0, 0.15, 0.15});
  add_pool_rows<2>(rows, {"Red Pool", false, 0, 7, 0.25, 0.25});
  add_pool_rows<3>(rows, {"Magenta Pool", false, 1, 7, 0.35, 0.35});
  add_pool_rows<4>(rows, {"Green Pool", false, 2, 7, 0.65, 0.65});
  const std::vector<ControlSpec> global = {
      checkbox<&I::use_matte>("Use Matte", false, 2, 5).on_change(run_rule<&Plip::update_matte_enables>),
      checkbox<&I::invert_matte>("Invert Matte", false, 2, 6),
      checkbox<&I::lighting>("Lighting", false, 0, 14).on_change(run_rule<&Plip::update_light_enables>),
      numeric<&I::light_bright>("Light Bright", 100, 0, 200, 0.01, 1, 14),
      position<&I::light>("Light_X", "Light_Y", 0.75, 0.75, -5, 5, 0.001, 1, 15),
      numeric<&I::light_z>("LightZ", 0.5, 0.05, 5, 0.01, 1, 17),
      numeric<&I::gloss>("Gloss", 45, 1, 1000, 0.01, 1, 18),
      numeric<&I::contrast>("Contrast", 100, 0, 100, 0.01, 1, 19),
      colour<&I::light_colour>("Light Colour", 1, 1, 1, 1, 0, 15),
      numeric<&I::chromatic>("ChromaticAb", 0, 0, 200, 0.01, 2, 0),
      numeric<&I::index>("General Inde", 1.45, 1, 10, 0.01, 2, 1),
      numeric<&I::blend>("Blend", 0, 0, 100, 0.01, 0, 0).disabled(),
      option<&I::fill_mode>("FillMode: %s", "EdgeDup,Black,Wrap", 0, 2, 2),
      label("Pool1&2", 4, 0),
      label("Pool3-5", 4, 7),
      label("Light", 4, 14),
  };
  rows.insert(rows.end(), global.begin(), global.end());
  return rows;
}

static void bind_handles(NodeQ7*, PluginQ7* effect) {
  Plip* e = static_cast<Plip*>(effect);
  static const int colours[kPlipPools][4] = {{0xffff, 0xffff, 0xffff, 0xffff},
                                             {0, 0xffff, 0xffff, 0xffff},
                                             {0xffff, 0, 0, 0xffff},
                                             {0xffff, 0, 0xffff, 0xffff},
                                             {0, 0xffff, 0, 0xffff}};
  for (int k = 0; k < kPlipPools; ++k) {
    PlipPoolControls& p = e->pools[k];
    e->centre_handle[k].bind(e, &e->handle_grabbed, &p.position);
    // One control is given for both sizes, so the handle stays a circle.
    e->diameter_handle[k].bind(e, &e->handle_grabbed, &p.diameter, &p.diameter);
    e->zone_handle[k].bind(e, &e->handle_grabbed, &p.zone, k);
    for (int c = 0; c < 4; ++c) {
      e->centre_handle[k].colour[c] = colours[k][c];
      e->diameter_handle[k].colour[c] = colours[k][c];
      e->zone_handle[k].colour[c] = colours[k][c];
    }
  }
  bind_light_handle(*e, false);
}

ZEPHRONS_EFFECT(Plip, PlipInfo, "14238db3-e82a-4d2d-bc1b-e7b719bd1589", 2, plip_controls, bind_handles)
