/*
 * Lays three coloured bands of light over the frame from its left or right edge, and lets the user
 * drag their reaches on screen. For each band process_frame walks a wobbling edge down the rows,
 * then mixes the band into the output and records its strength in one channel of a layer, from
 * which alpha is raised at the end. Bands run in the order red, yellow, white, each seeing the
 * picture the last one left. The overlay turns the reach controls into handle positions, and mouse
 * movements back into control values.
 */
#include "EdgeLeak.h"

#include <cmath>
#include <cstdint>
#include <memory>

#include "framework/row_split.h"
#include "imagelib/noise_table.h"

namespace {

inline uint16_t clamp15(float v) {
  if (!(v >= 0)) return 0;
  return v > 32767.0f ? 32767 : (uint16_t)(int)v;
}

// These values also index the softness and reach arrays in process_frame, so the three orders have
// to agree.
enum { kRedBand, kYellowBand, kWhiteBand };

// What one band's pass reads. edge holds one entry per row, as a fraction of the width from the
// left, and is refilled for each band, so a pass must finish before the next walk begins.
struct BandPass {
  int band = kRedBand;
  float threshold = 0.8f;  // the band is full up to this fraction of its reach
  float th = 0.1f, fog = 0.2f;
  bool negative = false, right_to_left = false;
  const float* edge = nullptr;
};

// Rows [first, last]: the band's leak at each pixel into its channel of the
// layer, then mixed into the output as it stands.
void edge_leak_band_rows(RgbaImage* out, RgbaImage* L, const BandPass& p, int first, int last) {
  const int w = out->width;
  const float sign = p.negative ? -1.0f : 1.0f;
  for (int y = first; y <= last; ++y) {
    check_abort();
    const float d = p.edge[y], dt = d * p.threshold;
    RgbaPixel* o = out->row(y);
    RgbaPixel* l = L->row(y);
    for (int x = 0; x < w; ++x) {
      // The leak is full up to dt and falls in a smooth curve to 0 at d. With d = 0.5 and
      // threshold 0.8, dt is 0.4, and at e = 0.45 g and f are both 0.5. A negative d gives 0 all
      // along the row.
      const float e = (float)x / (float)w;
      float f;
      if (e >= d)
        f = 0;
      else if (e < dt)
        f = 1;
      else if (dt == d)
        f = 0;
      else {
        const float g = (e - d) / (dt - d);
        f = (3 - 2 * g) * g * g;
      }
      // From the right d is 1 minus the reach, and the curve is turned over: a reach of 0.4 at
      // threshold 0.8 gives no leak up to 0.48 and a full one from 0.6.
      if (p.right_to_left) f = 1 - f;
      const uint16_t value = clamp15(std::trunc(f * 32767.0f));
      uint16_t* channel = p.band == kRedBand ? &l[x].r : p.band == kYellowBand ? &l[x].g : &l[x].b;
      *channel = value;
      const float lv = value;
      // The weights 5, 8 and 3 add up to 16, hence the shift by 4. All channels are read before
      // any is written, so the new red cannot affect green and blue.
      const float luma = (float)((5 * o[x].r + 8 * o[x].g + 3 * o[x].b) >> 4) * (1.0f / 32767.0f);
      const float R = o[x].r, G = o[x].g, B = o[x].b;
      // Red alone gets the fog, while the thickness part also takes from green and blue. At
      // thickness 0.1, fog 0.2 and a full leak, a grey of 16384 becomes 24575 in red and 14745 in
      // the others.
      if (p.band == kRedBand) {
        const float t = p.th * lv * luma;
        o[x].r = clamp15(std::trunc(R + sign * (p.fog * lv + t)));
        o[x].g = clamp15(std::trunc(G - sign * t));
        o[x].b = clamp15(std::trunc(B - sign * t));
      } else {
        const float t = p.th * lv * luma + p.fog * lv;
        o[x].r = clamp15(std::trunc(R + sign * t));
        o[x].g = clamp15(std::trunc(G + sign * t));
        if (p.band == kWhiteBand) o[x].b = clamp15(std::trunc(B + sign * t));
      }
    }
  }
}

void edge_leak_alpha_rows(RgbaImage* out, const RgbaImage* in, const RgbaImage* L, float k, int first, int last) {
  const int w = out->width;
  for (int y = first; y <= last; ++y) {
    const RgbaPixel* s = in->row(y);
    const RgbaPixel* l = L->row(y);
    RgbaPixel* o = out->row(y);
    for (int x = 0; x < w; ++x) {
      // Overlapping bands count as one full leak at most, so alpha rises by no more than k x
      // 32767.
      const int sum = l[x].r + l[x].g + l[x].b;
      o[x].a = clamp15(std::trunc(k * (float)(sum > 32767 ? 32767 : sum) + (float)s[x].a));
    }
  }
}


}  // namespace

// process_frame goes on drawing from this rng and seed without setting them again, so the wobble
// carries on from frame to frame.
EdgeLeak::EdgeLeak() { noise_table_generator(&rng, &seed); }

void EdgeLeak::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* in = input[0].image;
  const int w = out->width, h = out->height;
  out->copy_from(*in);
  std::unique_ptr<RgbaImage> layer(new_rgba_image(w, h));
  if (!layer) {
    pass_input_through(input[0], out, "EdgeLeak: not enough memory for the leak layer; input A is passed through.");
    return;
  }
  RgbaImage* L = layer.get();
  L->clear();
  edge.resize((size_t)h);
  const bool rtl = dir.value == 2;
  const float soft[3] = {(float)red_soft.value, (float)yellow_soft.value, (float)white_soft.value};
  const double reach[3] = {red_x.value, yellow_x.value, white_x.value};
  const float W = (float)wobbliness.value;
  BandPass p;
  p.th = (float)thickness.value * 0.01f;
  p.fog = (float)fog.value * 0.01f;
  p.negative = negative.value;
  p.right_to_left = rtl;
  p.edge = edge.data();
  for (int band = kRedBand; band <= kWhiteBand; ++band) {
    const float pos = (float)(rtl ? 1 - reach[band] : reach[band]);
    p.band = band;
    p.threshold = 1 - soft[band] * 0.01f;
    // The walk: each row's edge moves by less than W / 100 pixels from the
    // last and, as a rule, stays within W / 100 percent of the width of
    // the reach.
    const float m = W * 0.0001f;
    const float lo = pos - m, hi = pos + m;
    const float base = pos + (2 * rng.uniform(&seed) - 1) * W * 0.0001f;
    float acc = 0;
    for (int r = 0; r < h; ++r) {
      // In fractions of the width: at W = 100 and w = 1920 a step is at most 1/1920, one pixel,
      // while m is 0.01, about 19 pixels.
      const float step = (2 * rng.uniform(&seed) - 1) / (float)w * W * 0.01f;
      const float ahead = acc + step;
      // A step that would pass hi is taken the other way, unless that falls below lo. With hi =
      // 0.51, an edge at 0.5098 and a step of 0.0005 moves to 0.5093.
      if (base + ahead > hi) {
        acc = acc - step;
        if (base + acc < lo) acc = ahead;
      } else {
        acc = ahead;
      }
      edge[(size_t)r] = base + acc;
    }
    run_rows_fn(h, [&](int a, int b) { edge_leak_band_rows(out, L, p, a, b); });
  }
  // Needs the layer with all three bands in it, so it comes after the loop.
  if (alpha_flag) {
    const float k = p.th + p.fog;
    run_rows_fn(h, [&](int a, int b) { edge_leak_alpha_rows(out, in, L, k, a, b); });
  } else {
    out->copy_alpha_from(in);
  }
}

// ---------------------------------------------------------------- handles

void EdgeLeakOverlayQ7::bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* red, FloatControlQ7* yellow,
                             FloatControlQ7* white) {
  attach(overlay, grabbed);
  // The same order as the first three handles, which are numbered from 1; handle 4 sits at the
  // entry edge and 0 means none.
  wrapper[0] = red;
  wrapper[1] = yellow;
  wrapper[2] = white;
}

void EdgeLeakOverlayQ7::update(int d) {
  direction = d;
  // While a handle is held the dragged positions stand, and the controls do not overwrite them.
  if (active_handle == 0)
    for (int i = 0; i < 3; ++i)
      if (wrapper[i]) position[i] = (float)wrapper[i]->value;
  if (!owner) return;
  const float Wp = (float)owner->width, y = 0.5f * (float)owner->height;
  for (int i = 0; i < 3; ++i) {
    part_x[i] = direction == 2 ? Wp * (1 - position[i]) : Wp * position[i];
    part_y[i] = y;
  }
  part_x[3] = active_handle == 4 ? mouse_x : direction == 2 ? Wp : 0;
  part_y[3] = y;
}

// Draws from the parts that update worked out, so update has to run first.
void EdgeLeakOverlayQ7::draw() {
  if (!owner) return;
  const float entry = direction == 2 ? (float)owner->width : 0, y = part_y[3];
  owner->set_colour(65535, 65535, 65535, 65535);
  owner->draw_line(part_x[0], y, part_x[1], y);
  owner->draw_line(part_x[1], y, part_x[2], y);
  owner->draw_line(part_x[2], y, entry, y);
  static const int kTick[3][3] = {{65535, 0, 0}, {65535, 65535, 0}, {65535, 65535, 65535}};
  for (int i = 0; i < 3; ++i) {
    owner->set_colour(kTick[i][0], kTick[i][1], kTick[i][2], 65535);
    owner->draw_line(part_x[i], y, part_x[i], y + 20);
    owner->draw_handle(part_x[i], y, active_handle == i + 1);
  }
  owner->set_colour(65535, 65535, 65535, 65535);
  if (active_handle == 4) owner->draw_dashed_line(entry, y, part_x[3], y, 10);
  owner->draw_handle(part_x[3], y, active_handle == 4);
}

void EdgeLeakOverlayQ7::mouse(int action, float mx, float my) {
  if (!owner) return;
  const float r = owner->handle_radius();
  auto hit = [&](int i) {
    return part_x[i] < mx + r && part_x[i] > mx - r && part_y[i] < my + r && part_y[i] > my - r;
  };
  const float Wp = (float)owner->width;
  switch (action) {
    case MOUSE_HOVER:
      hover_handle = 0;
      for (int i = 0; i < 4 && hover_handle == 0; ++i)
        if (hit(i)) hover_handle = i + 1;
      break;
    case MOUSE_PRESS:
      // There is no early stop: where handles overlap the last one hit is taken, so the entry
      // handle wins over a reach on the same spot.
      for (int i = 0; i < 4; ++i)
        if (hit(i)) hover_handle = active_handle = i + 1;
      drag_x = mouse_x = mx;
      break;
    case MOUSE_DRAG:
      if (active_handle == 0 || !(Wp > 0)) break;
      if (active_handle <= 3) {
        position[active_handle - 1] = direction == 2 ? 1 - mx / Wp : mx / Wp;
      } else {
        // Towards the entry edge the reaches shrink.
        const float move = (mx - drag_x) / Wp;
        // The entry handle shifts all three reaches by the movement since the last event;
        // resetting drag_x afterwards keeps it from being counted twice.
        for (float& p : position) p += direction == 2 ? -move : move;
        drag_x = mouse_x = mx;
      }
      break;
    default:
      break;
  }
  // apply needs active_handle to know what to write on release, so it is cleared only afterwards.
  // update comes last and then rereads the positions from the controls.
  apply(action, mx, my);
  if (action == MOUSE_RELEASE) active_handle = 0;
  update(direction);
}

// Dragging writes the held reach, or all three for handle 4. Release writes once more and notifies
// the node for each control moved.
void EdgeLeakOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS) {
    if (active_handle != 0 && grab_flag) *grab_flag = 1;
    return;
  }
  if (active_handle == 0 || (action != MOUSE_DRAG && action != MOUSE_RELEASE)) return;
  for (int i = 0; i < 3; ++i) {
    if (active_handle != 4 && active_handle != i + 1) continue;
    if (wrapper[i]) set_from_handle(*wrapper[i], position[i]);
    if (action == MOUSE_RELEASE && wrapper[i] && wrapper[i]->node && wrapper[i]->host_control)
      wrapper[i]->node->notify_control_changed(wrapper[i]->host_control, 2, -1.0);
  }
}

// Updating first gives the handles the present direction and control values; mouse does the same
// before its hit tests.
void EdgeLeak::draw() {
  if (!reaches.shown) return;
  reaches.update(dir.value);
  reaches.draw();
}

void EdgeLeak::mouse(int action, float x, float y) {
  if (!reaches.shown) return;
  reaches.update(dir.value);
  reaches.mouse(action, x, y);
}

namespace {

std::vector<ControlSpec> edge_leak_controls() {
  using I = EdgeLeakInfo;
  return {
      numeric<&I::red_soft>("Red Soft", 20, 0, 100, 0.01, 0, 0),
      numeric<&I::yellow_soft>("Yellow Soft", 20, 0, 100, 0.01, 0, 1),
      numeric<&I::white_soft>("White Soft", 20, 0, 100, 0.01, 0, 2),
      numeric<&I::fog>("Fog", 20, 0, 100, 0.01, 0, 3),
      checkbox<&I::negative>("Negative", false, 0, 4),
      numeric<&I::red_x>("Red X", 0.5, -1, 2, 0.005, 1, 0),
      numeric<&I::yellow_x>("Yellow X", 0.4, -1, 2, 0.005, 1, 1),
      numeric<&I::white_x>("White X", 0.3, -1, 2, 0.005, 1, 2),
      numeric<&I::thickness>("Thickness", 10, 0, 1000, 0.01, 1, 3),
      numeric<&I::wobbliness>("Wobbliness", 100, 0, 200, 0.01, 2, 0),
      option<&I::dir>("Dir: %s", "Left->Right,Right->Left", 0, 1, 4),
      label("EdgeLeak", 4, 0),
  };
}

// The overlay is given the addresses of the effect's own wrappers, so handles and controls share
// the same values.
void edge_leak_bind(NodeQ7*, PluginQ7* effect) {
  EdgeLeak* e = static_cast<EdgeLeak*>(effect);
  e->reaches.bind(e, &e->handle_grabbed, &e->red_x, &e->yellow_x, &e->white_x);
}

}  // namespace

ZEPHRONS_EFFECT(EdgeLeak, EdgeLeakInfo, "5264c697-660d-4ed3-b67b-1da27b762b6a", 1, edge_leak_controls, edge_leak_bind)
