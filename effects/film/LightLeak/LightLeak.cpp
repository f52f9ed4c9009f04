/*
 * Builds a layer of soft light spots and blends it into the picture. Each frame turns the ring
 * controls into thresholds, refills the random table if its number has changed, places the spots
 * from that table, adds them one by one to a cleared layer and then combines layer and input row
 * by row into the output. The layout is read from the start of the table on every frame and so
 * stands still; the optional wobble is read from the frame number onwards, so a given frame comes
 * out the same in whatever order frames are rendered.
 */
#include "LightLeak.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

#include "effects/film/film_handles.h"
#include "framework/enable_rules.h"
#include "framework/random.h"
#include "framework/row_split.h"

namespace {

// The negated test sends NaN to 0 along with the negatives; written as v < 0 it would let NaN
// reach the integer cast, whose result is undefined.
inline uint16_t clamp15(float v) {
  if (!(v >= 0)) return 0;
  return v > 32767.0f ? 32767 : (uint16_t)(int)v;
}
inline int clamp15i(float v) { return clamp15(std::trunc(v)); }

// The three rings (red, yellow, white): where each starts, as a fraction
// of the way in from the spot's edge, and where it reaches full strength.
struct LeakRings {
  // Both are measured on g, which is 0 at the spot's edge and nears 1 at its centre. The default
  // red runs from 0 to 0.4, yellow from 0.5 to 1.1 and white from 0.8 to 1.6. An end above 1 is
  // never reached: yellow stops at about 93 percent of full strength and white at about 16
  // percent.
  float threshold[3] = {0, 0, 0};
  float end[3] = {0, 0, 0};
};

struct LeakSpot {
  float cx = 0, cy = 0, radius = 0;
};

// Rows [first, last] of the leak layer: the spot's rings added to red,
// yellow (green) and white (blue), alpha their sum. Pixels the spot does
// not reach (g = 0) are left as they are, and so is its exact centre.
void leak_spot_rows(RgbaImage* L, const LeakSpot& s, const LeakRings& rings, int first, int last) {
  const int w = L->width;
  const float lo_x = std::floor(s.cx - s.radius) - 1, hi_x = std::ceil(s.cx + s.radius) + 1;
  // The limits are clamped while still floats, because casting a float beyond the int range is
  // undefined. A spot wholly off one side gives x0 = w or x1 = -1, and the loop below does not
  // run.
  const int x0 = lo_x < 0 ? 0 : lo_x > (float)w ? w : (int)lo_x;
  const int x1 = hi_x > (float)(w - 1) ? w - 1 : hi_x < -1 ? -1 : (int)hi_x;
  for (int y = first; y <= last; ++y) {
    check_abort();
    RgbaPixel* p = L->row(y);
    const float dy = (float)y - s.cy;
    for (int x = x0; x <= x1; ++x) {
      const float dx = (float)x - s.cx;
      float e = s.radius == 0 ? 1 : std::sqrt(dx * dx + dy * dy) / s.radius;
      if (e > 1) e = 1;
      const float g = 1 - e;
      if (!(g > 0 && g < 1)) continue;
      float amount[3];
      for (int c = 0; c < 3; ++c) {
        const float t = rings.threshold[c], u = rings.end[c];
        // Guards the division below. process_frame moves equal pairs apart before it calls this.
        if (u == t) {
          amount[c] = 0;
          continue;
        }
        // A smooth step from 0 at the threshold to 1 at the end, flat at both so that no ring
        // shows an edge: d = 0.5 gives 2 * 0.25 = 0.5, half of full strength.
        float d = (g - t) / (u - t);
        d = d < 0 ? 0 : d > 1 ? 1 : d;
        amount[c] = (3 - 2 * d) * d * d * 32767.0f;
      }
      p[x].r = (uint16_t)clamp15i((float)p[x].r + amount[0]);
      p[x].g = (uint16_t)clamp15i((float)p[x].g + amount[1]);
      p[x].b = (uint16_t)clamp15i((float)p[x].b + amount[2]);
      // Alpha is worked out anew from the three sums, not added to, so where spots overlap it
      // still matches the colours.
      const int sum = p[x].r + p[x].g + p[x].b;
      p[x].a = (uint16_t)(sum > 32767 ? 32767 : sum);
    }
  }
}

// Rows [first, last] of the output from the picture and the leak: the red
// ring tints towards red, the yellow one lifts red and green, the white one
// all three; each sum truncated and limited before the next.
void leak_combine_rows(RgbaImage* out, const RgbaImage* in, const RgbaImage* L, float th, float fog, bool negative,
                       int first, int last) {
  const int w = out->width;
  const float sign = negative ? -1.0f : 1.0f;
  for (int y = first; y <= last; ++y) {
    check_abort();
    const RgbaPixel* s = in->row(y);
    const RgbaPixel* l = L->row(y);
    RgbaPixel* o = out->row(y);
    for (int x = 0; x < w; ++x) {
      // The weights 5, 8 and 3 add up to 16, so the shift by 4 brings the sum back to scale: a
      // white pixel gives 32767 and a luma of 1.
      const float luma = (float)((3 * s[x].b + 8 * s[x].g + 5 * s[x].r) >> 4) * (1.0f / 32767.0f);
      const float lR = l[x].r, lG = l[x].g, lB = l[x].b, lA = l[x].a;
      // Thickness acts in proportion to the picture's luma, fog regardless of it. With the default
      // 0.1 and 0.2, luma 0.5 and a full red ring, t is about 1638: red gains 6553 + 1638, while
      // green and blue lose 1638 each. On black only the fog part is left.
      const float t = lR * th * luma;
      const float u = lG * (th * luma + fog);
      const float v = lB * (th * luma + fog);
      const int R1 = clamp15i((float)s[x].r + sign * (lR * fog + t));
      const int G1 = clamp15i((float)s[x].g - sign * t);
      const int B1 = clamp15i((float)s[x].b - sign * t);
      const int R2 = clamp15i((float)R1 + sign * u);
      const int G2 = clamp15i((float)G1 + sign * u);
      o[x].r = (uint16_t)clamp15i((float)R2 + sign * v);
      o[x].g = (uint16_t)clamp15i((float)G2 + sign * v);
      o[x].b = (uint16_t)clamp15i((float)B1 + sign * v);
      o[x].a = (uint16_t)clamp15i(lA * th + lA * fog + (float)s[x].a);
    }
  }
}

// A draw counter: it steps before each read and restarts at 0 past a
// thousand million; the table is read at its low 18 bits, so a negative
// frame (the wobble counter starts at the frame number) stays inside.
struct LeakCounter {
  int64_t n;
  float next(const float* table) {
    // Stepping comes before reading, so a counter made with 0 reads entry 1 first. From frame -5
    // the first index is -4, whose low 18 bits are 262140.
    if (++n > 1000000000) n = 0;
    return table[n & (kLeakPatternSize - 1)];
  }
};

}  // namespace

LightLeak::LightLeak() : pattern(new (std::nothrow) float[kLeakPatternSize]) {}
LightLeak::~LightLeak() { delete[] pattern; }

void LightLeak::update_randomness_enables() { enable_while_checked(add_randomness, {&size_wobble, &spot_wobble}); }

void LightLeak::prepare_frame() { update_randomness_enables(); }

void LightLeak::process_frame() {
  RgbaImage* out = output.image;
  const RgbaImage* in = input[0].image;
  const int w = out->width, h = out->height;
  const int64_t f = saturate_int(std::trunc(time));
  LeakRings rings;
  const float spread[3] = {(float)red_spread.value, (float)yellow_spread.value, (float)white_spread.value};
  const float soft[3] = {(float)red_soft.value, (float)yellow_soft.value, (float)white_soft.value};
  for (int c = 0; c < 3; ++c) {
    rings.threshold[c] = 1 - spread[c] * 0.01f;
    rings.end[c] = rings.threshold[c] + soft[c] * 0.01f;
    // With a softness of 0 the ring would have no width and be skipped in leak_spot_rows; the
    // small step keeps it, with a nearly hard edge.
    if (rings.end[c] == rings.threshold[c]) rings.end[c] += 0.001f;
  }
  const float th = (float)thickness.value * 0.01f, fg = (float)fog.value * 0.01f;
  if (!(pattern_size.value > 0)) {
    // No leak: the picture as it is.
    out->copy_from(*in);
    if (!alpha_flag) out->copy_alpha_from(in);
    return;
  }
  std::unique_ptr<RgbaImage> layer;
  if (pattern) layer.reset(new_rgba_image(w, h));
  if (!layer) {
    pass_input_through(input[0], out,
                       pattern ? "LightLeak: not enough memory for the leak layer; input A is passed through."
                               : "LightLeak: not enough memory for the light pattern; input A is passed through.");
    return;
  }
  const int seed0 = -light_pattern.value;
  // The flag is needed beside the seed: pattern_seed starts at 0, which a pattern number of 0
  // would match before the table was ever filled. The generator is local so that no earlier draws
  // can affect the table.
  if (!pattern_made || pattern_seed != seed0) {
    MinimalStandardRandom rng;
    int seed = seed0;
    for (int i = 0; i < kLeakPatternSize; ++i) pattern[i] = rng.uniform(&seed);
    pattern_seed = seed0;
    pattern_made = true;
  }
  RgbaImage* L = layer.get();
  L->clear();
  // Each spot takes three entries from layout, so raising the number of spots leaves the earlier
  // ones where they were. The wobble window slides by one entry per frame: the first spot reads
  // entries 11 to 13 on frame 10 and 12 to 14 on frame 11.
  LeakCounter layout{0}, wobble{f};
  // A saved node may hold any count: each spot is a pass over its rows.
  const int spots = saturate_int(clamp_to_range(light_spots, light_spots.value));
  for (int i = 0; i < spots; ++i) {
    float v = layout.next(pattern);
    if (v > 0.999999f) v = 0.999999f;
    LeakSpot s;
    // With a width of 1000 and the default size 50 and variation 100, the second factor is 250 and
    // the first runs from 0.5 to 1.5, so radii lie between 125 and 375 pixels.
    s.radius = (v * (float)size_variation.value * 0.01f + 0.5f) * ((float)w * (float)pattern_size.value * 0.005f);
    // The draw is spread over -1 to 1 and scaled by the grouping: with a width of 1000, grouping
    // 10 and the core at 0.4, the centre falls between 300 and 500.
    s.cx = (float)w * ((2 * layout.next(pattern) - 1) * (float)grouping.value * 0.01f + (float)core.x);
    s.cy = (float)h * ((2 * layout.next(pattern) - 1) * (float)grouping.value * 0.01f + (float)core.y);
    if (add_randomness.value) {
      // The wobbles are in pixels and do not scale with the frame. A small spot can be brought to
      // a radius of 0 or less here, which the test below catches.
      s.radius = (2 * wobble.next(pattern) - 1) * (float)clamp_to_range(size_wobble, size_wobble.value) + s.radius;
      s.cx += (2 * wobble.next(pattern) - 1) * (float)clamp_to_range(spot_wobble, spot_wobble.value);
      s.cy += (2 * wobble.next(pattern) - 1) * (float)clamp_to_range(spot_wobble, spot_wobble.value);
    }
    if (!(s.radius > 0)) continue;  // e = 1 or below 0 everywhere: no light
    const float lo = std::floor(s.cy - s.radius) - 1, hi = std::ceil(s.cy + s.radius) + 1;
    const int y0 = lo < 0 ? 0 : lo > (float)h ? h : (int)lo;
    const int y1 = hi > (float)(h - 1) ? h - 1 : hi < -1 ? -1 : (int)hi;
    if (y1 < y0) continue;
    // The row function counts from 0, so y0 is added back. Spots go one after the other because
    // each adds to the pixels the earlier ones left.
    run_rows_fn(y1 - y0 + 1, [&](int a, int b) { leak_spot_rows(L, s, rings, y0 + a, y0 + b); });
  }
  const bool negative_leak = negative.value;
  run_rows_fn(h, [&](int a, int b) { leak_combine_rows(out, in, L, th, fg, negative_leak, a, b); });
  if (!alpha_flag) out->copy_alpha_from(in);
}

void LightLeak::draw() {
  if (!core_handle.shown) return;
  draw_crosshair_at(this, &core_handle, core);
}

void LightLeak::mouse(int action, float x, float y) {
  if (core_handle.shown) core_handle.mouse(action, x, y);
}

namespace {

std::vector<ControlSpec> light_leak_controls() {
  using I = LightLeakInfo;
  // Pattern Size reaches down to 0 on purpose: process_frame takes that as no leak and copies the
  // picture.
  return {
      numeric<&I::red_spread>("Red Spread", 100, 0, 100, 0.01, 0, 0),
      numeric<&I::yellow_spread>("Yellow Sprea", 50, 0, 100, 0.01, 0, 1),
      numeric<&I::white_spread>("White Spread", 20, 0, 100, 0.01, 0, 2),
      numeric<&I::fog>("Fog", 20, 0, 100, 0.01, 0, 3),
      checkbox<&I::negative>("Negative", false, 0, 4),
      numeric<&I::red_soft>("Red Soft", 40, 0, 100, 0.01, 1, 0),
      numeric<&I::yellow_soft>("Yellow Soft", 60, 0, 100, 0.01, 1, 1),
      numeric<&I::white_soft>("White Soft", 80, 0, 100, 0.01, 1, 2),
      numeric<&I::thickness>("Thickness", 10, 0, 1000, 0.01, 1, 3),
      numeric<&I::light_pattern>("Light Patter", 650, 1, 99999, 1, 1, 4),
      numeric<&I::pattern_size>("Pattern Size", 50, 0, 200, 0.01, 1, 5),
      numeric<&I::size_variation>("Pat Size Var", 100, 0, 200, 0.01, 1, 6),
      numeric<&I::grouping>("Grouping", 10, 0, 200, 0.01, 2, 0),
      numeric<&I::light_spots>("Light Spots", 3, 1, 20, 1, 2, 3),
      position<&I::core>("Core Pos_X", "Core Pos_Y", 0.4, 0.4, -1, 2, 0.001, 2, 1),
      checkbox<&I::add_randomness>("Add Randomne", false, 2, 4)
          .on_change(run_rule<&LightLeak::update_randomness_enables>),
      numeric<&I::size_wobble>("Size Wobble", 10, 0, 100, 0.01, 2, 5),
      numeric<&I::spot_wobble>("Spot Wobble", 10, 0, 100, 0.01, 2, 6),
      label("LightLeak", 4, 0),
  };
}

void light_leak_bind(NodeQ7*, PluginQ7* effect) {
  LightLeak* e = static_cast<LightLeak*>(effect);
  e->core_handle.bind(e, &e->handle_grabbed, &e->core);
}

}  // namespace

ZEPHRONS_EFFECT(LightLeak, LightLeakInfo, "ee1cbb43-dd85-4f6b-9ffb-78eb1b7bd18d", 1, light_leak_controls,
                light_leak_bind)
