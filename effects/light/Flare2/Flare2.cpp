/*
 * Lights one small block on a black picture, adds its mirrored copies, and has elements turn that
 * picture into a flare laid over input B. For each frame process_frame passes the controls to
 * keep_all_in_range, translates them into FlareSettings, calls begin_frame, builds the light
 * picture when the status is ready, and calls finish_frame whatever the status. The preset lists
 * take no part in rendering: their loaders copy table values into the ordinary controls, which
 * process_frame then reads. The overlay draws its handles from the same source and reflect
 * controls that place the light.
 */
#include "Flare2.h"

#include <algorithm>
#include <cmath>

#include "effects/light/common/light_handles.h"
#include "effects/light/common/light_rules.h"

// ---------------------------------------------------------------- panel

void Flare2::update_reflection_enables() {
  enable_while_nonzero(reflections, {&reflectivity, &reflect_scale, &reflect});
}

void Flare2::update_colour_from_enables() { enable_while_chosen(colour_from, 1, {&colour}); }

// Both rules also hang on their own controls through on_change; running them here again sets the
// enables from the current values, whichever way these came about.
void Flare2::prepare_frame() {
  update_reflection_enables();
  update_colour_from_enables();
}

// Copies one table row into the four halo controls at time t. The list counts from 1, so entry 3
// reads table[2] and sets aperture 0.2, 150 fringes, strength 4 and fringe strength 100. An n
// outside 1 to 3 must be turned away before it indexes the table.
void Flare2::load_halo_preset(double t) {
  int n = 1;
  halo_preset.get_at(t, &n);
  struct Values {
    double aperture;
    long fringes;
    double strength, fringe_strength;
  } const table[3] = {{4, 100, 1, 50}, {1, 30, 2, 80}, {0.2, 150, 4, 100}};
  if (n < 1 || n > 3) return;
  const Values& v = table[n - 1];
  aperture.set(t, v.aperture);
  halo_fringes.set(t, v.fringes);
  halo_strength.set(t, v.strength);
  fringe_strength.set(t, v.fringe_strength);
}

void Flare2::load_streak_preset(double t) {
  int n = 1;
  streak_preset.get_at(t, &n);
  struct Values {
    long count;
    double mono;
    long length;
    // Strength and rotation are stored in panel units; mono is a percentage, so 5 reaches the
    // renderer as 0.05.
    double rotation, strength;
  } const table[3] = {{10, 5, 75, 0, 1}, {23, 0, 175, 90, 2}, {300, 5, 220, 180, 8}};
  if (n < 1 || n > 3) return;
  const Values& v = table[n - 1];
  streak_count.set(t, v.count);
  mono_streak.set(t, v.mono);
  streak_length.set(t, v.length);
  streak_rotation.set(t, v.rotation);
  streak_strength.set(t, v.strength);
}

void Flare2::load_glow_preset(double t) {
  int n = 1;
  glow_preset.get_at(t, &n);
  const double table[3][2] = {{10, 10}, {50, 28}, {100, 200}};
  if (n < 1 || n > 3) return;
  glow_radius.set(t, table[n - 1][0]);
  glow_strength.set(t, table[n - 1][1]);
}

void Flare2::load_reflection_preset(double t) {
  int n = 1;
  reflection_preset.get_at(t, &n);
  // Entry 1 sets just the count to 0, which switches reflections off; reflectivity and scale keep
  // their values for when the count is raised again.
  if (n == 1) {
    reflections.set(t, 0);
  } else if (n == 2) {
    reflections.set(t, 5);
    reflectivity.set(t, 50);
    reflect_scale.set(t, 1);
  } else if (n == 3) {
    reflections.set(t, 10);
    reflectivity.set(t, 100);
    reflect_scale.set(t, 2.5);
  }
}

// ---------------------------------------------------------------- frame

RgbaImage* Flare2::build_flare_source(const RgbaImage* a) {
  // The caller owns the returned picture and must delete it. Lit pixels keep the alpha of 0 from
  // the fill, since just the three colour channels are written.
  const int W = a->width, H = a->height;
  RgbaImage* src = new_rgba_image(W, H);
  if (!src) return nullptr;
  src->fill(0, 0, 0, 0);
  const int sx = saturate_int(source.x * W), sy = saturate_int(source.y * H);
  const int b = boost.value;
  // The block is 2 * hx - 1 wide and 2 * hy - 1 high. Boost 1 gives a single pixel, 2 gives 3 by
  // 1, 3 gives 3 by 3, 4 gives 5 by 3 and 9 gives 9 by 9, so even steps widen the block and odd
  // steps make it square again.
  const int hx = b % 2 ? (b + 1) / 2 : b / 2 + 1;
  const int hy = b % 2 ? (b + 1) / 2 : b / 2;
  const bool from_box = colour_from.value == 1;
  for (long y = (long)sy - hy + 1; y < (long)sy + hy; ++y) {
    // The source may be placed outside the frame, so every row and column is tested before at() is
    // called; a block wholly outside leaves the picture black.
    if (y < 0 || y >= H) continue;
    for (long x = (long)sx - hx + 1; x < (long)sx + hx; ++x) {
      if (x < 0 || x >= W) continue;
      RgbaPixel& p = src->at((int)x, (int)y);
      if (from_box) {
        p.r = colour.r;
        p.g = colour.g;
        p.b = colour.b;
      } else {
        const RgbaPixel& q = a->at((int)x, (int)y);
        p.r = q.r;
        p.g = q.g;
        p.b = q.b;
      }
    }
  }
  const int n = reflections.value;
  const double rho = reflectivity.value * 0.01;
  // Without reflections, or with next to no reflectivity, the block alone is the result. When the
  // reflections fail the picture is deleted here, so the caller gets either a complete picture or
  // null.
  if (n >= 1 && rho >= 0.00001 &&
      !add_flare_reflections(src, saturate_int(reflect.x * W), saturate_int(reflect.y * H), n, reflect_scale.value,
                             rho)) {
    delete src;
    return nullptr;
  }
  return src;
}

void Flare2::process_frame() {
  keep_all_in_range({&aperture, &halo_strength, &fringe_strength, &mono_streak, &streak_rotation, &streak_strength,
                     &glow_radius, &glow_strength, &reflectivity, &reflect_scale, &contrast},
                    {&halo_fringes, &streak_count, &streak_length, &reflections, &boost}, {&source, &reflect});

  const RgbaImage* a = input[0].image;
  RgbaImage* out = output.image;
  const float s = a->scale_720;
  // Aperture is multiplied by scale_720 while lengths and radii are divided by it. At a scale of
  // 2, an aperture of 0.5 becomes 1 and a glow radius of 40 becomes 20. Percentages become
  // fractions, so contrast 135 becomes 1.35.
  FlareSettings<float> e;
  e.aperture_mm = (float)(aperture.value * s);
  e.halo_strength = (float)halo_strength.value;
  e.fringe_count = halo_fringes.value;
  e.fringe_strength = (float)(fringe_strength.value * 0.01);
  e.streak_count = streak_count.value;
  e.mono = (float)(mono_streak.value * 0.01);
  e.streak_length = (float)streak_length.value / s;
  e.streak_rotation = (float)streak_rotation.value;
  e.streak_strength = (float)streak_strength.value;
  e.glow_radius = (float)(glow_radius.value / s);
  e.glow_strength = (float)glow_strength.value;
  e.contrast = (float)(contrast.value * 0.01);
  const double aspect = a->pixel_aspect > 0 ? a->aspect_y / a->pixel_aspect : 1.0;

  const char* why = nullptr;
  const int status = elements.begin_frame(this, e, a->width, a->height, aspect, &why);
  // The picture is built just for a ready status. Otherwise src stays null and finish_frame
  // receives it together with status and why; deleting null afterwards does nothing.
  RgbaImage* src = status == kFlareReady ? build_flare_source(a) : nullptr;
  elements.finish_frame(status, why, src, input[1], out, alpha_flag, "Flare2", warning_);
  delete src;
}

// ---------------------------------------------------------------- overlay

void Flare2::draw() {
  source_handle.x = (float)source.x;
  source_handle.y = (float)source.y;
  draw_crosshair(&source_handle);
  // With no reflections the second point has no effect, so its handle is hidden and the lines to
  // it are left out.
  reflect_handle.shown = reflections.value != 0;
  if (!reflect_handle.shown) return;
  reflect_handle.x = (float)reflect.x;
  reflect_handle.y = (float)reflect.y;
  draw_crosshair(&reflect_handle);
  const float sx = (float)(source.x * width), sy = (float)(source.y * height);
  const float rx = (float)(reflect.x * width), ry = (float)(reflect.y * height);
  const float k = (float)reflect_scale.value;
  // The dashed line carries on past the reflect point by k times the distance from the source.
  // With the source at 0.3, reflect at 0.7 and k at 0.1 it ends at 0.74 of the width; a negative k
  // turns it back towards the source.
  const float ex = rx + (rx - sx) * k, ey = ry + (ry - sy) * k;
  set_colour(reflect_handle.colour[0], reflect_handle.colour[1], reflect_handle.colour[2], reflect_handle.colour[3]);
  draw_line(sx, sy, rx, ry);
  draw_dashed_line(rx, ry, ex, ey, 3);
  draw_arrow_head(ex, ey, rx, ry);
}

void Flare2::mouse(int action, float x, float y) {
  // Worked out afresh instead of relying on the last draw, so a hidden handle cannot be grabbed.
  reflect_handle.shown = reflections.value != 0;
  source_handle.mouse(action, x, y);
  if (reflect_handle.shown) reflect_handle.mouse(action, x, y);
}

// ---------------------------------------------------------------- node

namespace {

Flare2* flare2(PluginQ7* e) { return static_cast<Flare2*>(e); }

using F2 = Flare2;

std::vector<ControlSpec> flare2_controls() {
  using I = Flare2Info;
  // The order of names in an option list is part of the logic, as the code compares entry numbers:
  // Box must stay entry 1 of colour_from, and the Demo entries must follow the rows of their
  // tables.
  return {
      option<&I::halo_preset>("Halo: %s", "Demo 1,Demo 2,Demo 3", 0, 0, 0).on_change(run_rule<&F2::load_halo_preset>),
      numeric<&I::aperture>("Aperture", 0.5, 0.1, 20, 0.01, 0, 1),
      numeric<&I::halo_strength>("Halo Str", 10, 0, 100, 0.01, 0, 2),
      numeric<&I::halo_fringes>("Halo Fringes", 100, 0, 200, 1, 0, 3),
      numeric<&I::fringe_strength>("Halo FrnStr", 50, 0, 100, 0.01, 0, 4),
      option<&I::streak_preset>("Streak: %s", "Demo 1,Demo 2,Demo 3", 0, 1, 0).on_change(run_rule<&F2::load_streak_preset>),
      numeric<&I::streak_count>("Streaks", 5, 0, 1000, 1, 1, 1),
      numeric<&I::mono_streak>("Mono Streak", 5, 0, 100, 0.01, 1, 2),
      numeric<&I::streak_length>("Streak Lengt", 75, 0, 1000, 1, 1, 3),
      numeric<&I::streak_rotation>("Streak Rot", 0, 0, 360, 10, 1, 4),
      numeric<&I::streak_strength>("Streak Str", 50, 0, 100, 0.01, 1, 5),
      option<&I::glow_preset>("Glow: %s", "Demo1, Demo 2, Demo 3", 0, 2, 0).on_change(run_rule<&F2::load_glow_preset>),
      numeric<&I::glow_radius>("Glow Radius", 40, 1, 500, 0.01, 2, 1),
      numeric<&I::glow_strength>("Glow Strengt", 50, 1, 500, 0.01, 2, 2),
      option<&I::reflection_preset>("Reflection: %s", "Demo 1, Demo 2, Demo 3", 0, 2, 3).on_change(run_rule<&F2::load_reflection_preset>),
      numeric<&I::reflections>("Reflections", 0, 0, 20, 1, 2, 4).on_change(run_rule<&F2::update_reflection_enables>),
      numeric<&I::reflectivity>("Reflectivity", 20, 0.1, 100, 0.01, 2, 5),
      numeric<&I::reflect_scale>("Refl Scale", 0.1, -10.1, 10, 0.01, 2, 6),
      option<&I::colour_from>("Colour From: %s", "Box,Clip", 0, 0, 7).on_change(run_rule<&F2::update_colour_from_enables>),
      colour<&I::colour>("", 1.0, 0.732433, 0.0732433, 0, 0, 8),
      position<&I::source>("Source_X", "Source_Y", 0.3, 0.3, -1, 2, 0.001, 1, 7),
      numeric<&I::boost>("Boost", 1, 1, 9, 1, 2, 12),
      numeric<&I::contrast>("Contrast", 135, 5, 300, 0.01, 2, 13),
      position<&I::reflect>("Reflect_X", "Reflect_Y", 0.7, 0.7, -1, 2, 0.001, 2, 7),
      label("Flare2", 4, 0),
      label("Colour", 4, 7),
  };
}

void flare2_bind(NodeQ7*, PluginQ7* effect) {
  Flare2* e = flare2(effect);
  e->source_handle.bind(e, &e->handle_grabbed, &e->source);
  e->reflect_handle.bind(e, &e->handle_grabbed, &e->reflect);
  paint_handles({&e->source_handle}, 65535, 0, 65535);
  paint_handles({&e->reflect_handle}, 0, 0, 65535);
}

}  // namespace

ZEPHRONS_EFFECT(Flare2, Flare2Info, "02CC7ED2-540B-491e-8F0B-F4DEECCBCA7C", 2, flare2_controls, flare2_bind)
