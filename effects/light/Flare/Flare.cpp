/*
 * Picks the bright pixels of the first input within a region and spreads them into a lens flare
 * over the second, or shows the picked pixels themselves. process_frame hands the settings to
 * elements.begin_frame, has build_light_map make the source image, then calls either release_frame
 * or finish_frame, so each begin has one matching end. The panel methods grey out controls that do
 * not apply and keep each brightness level and its swatch in step.
 */
#include "Flare.h"

#include <algorithm>
#include <cmath>

#include "effects/light/common/light_handles.h"
#include "effects/light/common/light_rules.h"

// ---------------------------------------------------------------- panel

void Flare::update_reflection_enables() { enable_while_nonzero(reflections, {&reflectivity, &reflect_scale}); }

// With matched scales build_light_map uses scale_x for the height too, so scale_y has no effect
// there.
void Flare::update_scale_enables() { scale_y.set_disabled(on_at(match_scales)); }

void Flare::update_light_map_enables() {
  const bool on = on_at(light_map_on);
  for (ControlQ7* c : std::initializer_list<ControlQ7*>{
           &aperture, &halo_fringes, &halo_strength, &fringe_strength, &contrast, &reflections, &reflectivity,
           &reflect_scale, &streak_count, &mono_streak, &streak_length, &streak_rotation, &streak_strength,
           &glow_radius, &glow_strength})
    c->set_disabled(on);
  // The loop has just enabled the two reflection settings. The reflection rule must follow it, to
  // disable them again when the count is 0.
  if (!on) update_reflection_enables();
}

// Writes the level into the swatch as a grey, with 0 to 100 mapped to 0 to 32767: a level of 50
// gives about 16383. suppress_once has to be set before the write, or the swatch's own change rule
// would run sync_level and write back.
void Flare::sync_colour(FloatControlQ7& level, ColourControlQ7& swatch) {
  const int g = saturate_int(level.value * 327.67);
  swatch.suppress_once = true;
  swatch.set(-1.0, g, g, g, 0);
}

// Takes the rounded mean of the three channels, so a coloured swatch turns into the grey of that
// mean: 30000, 20000, 10000 becomes 20000 and a level of about 61.04.
void Flare::sync_level(FloatControlQ7& level, ColourControlQ7& swatch) {
  const int g = (int)std::trunc((swatch.r + swatch.g + swatch.b) / 3.0 + 0.5);
  // The swatch is written too: its own echo is not handled again.
  swatch.suppress_once = true;
  swatch.set(-1.0, g, g, g, 0);
  level.suppress_once = true;
  level.set(-1.0, g / 32767.0 * 100);
}

void Flare::sync_low_colour() { sync_colour(low_light, low); }
void Flare::sync_low_level() { sync_level(low_light, low); }
void Flare::sync_high_colour() { sync_colour(high_light, high); }
void Flare::sync_high_level() { sync_level(high_light, high); }

// The light map rule comes last because it disables the reflection settings as well; run earlier,
// it would be undone by the reflection rule.
void Flare::prepare_frame() {
  update_reflection_enables();
  update_scale_enables();
  update_light_map_enables();
}

// ---------------------------------------------------------------- frame

RgbaImage* Flare::build_light_map(const RgbaImage* a) {
  // The returned image belongs to the caller, which must delete it. Null means that the image
  // could not be created or that the reflections failed.
  const int W = a->width, H = a->height;
  RgbaImage* map = new_rgba_image(W, H);
  if (!map) return nullptr;
  const int low = saturate_int(low_light.value * 327.67);
  // High is raised to low when the sliders cross, so the range always holds at least one value.
  const int high = std::max(saturate_int(high_light.value * 327.67), low);
  // A range that covers practically everything copies the whole picture, without looking at the
  // region.
  if (low <= 1 && high >= 32765) {
    map->copy_from(*a);
  } else {
    map->fill(0, 0, 0, 0);
    // The scales are fractions of the full frame, halved here to reach out from the centre. At
    // width 1000, centre 0.2 and scale 0.2, cx is 200 and hw 100; the loop then covers columns 101
    // to 300, which is 200 pixels.
    const double cx = std::trunc(centre.x * W), cy = std::trunc(centre.y * H);
    const double hw = W * 0.5 * scale_x.value;
    const double hh = H * 0.5 * (match_scales.value ? scale_x.value : scale_y.value);
    long x0 = (long)(cx - hw), x1 = (long)(cx + hw) + 1, y0 = (long)(cy - hh), y1 = (long)(cy + hh) + 1;
    if (x1 < x0) std::swap(x0, x1);
    if (y1 < y0) std::swap(y0, y1);
    // The limits are clipped to the frame, since the centre may lie outside it (-1 to 2). A region
    // wholly outside leaves the map black.
    for (long y = std::max(y0 + 1, 0L); y < std::min(y1, (long)H); ++y) {
      const RgbaPixel* in = a->row((int)y);
      RgbaPixel* out = map->row((int)y);
      for (long x = std::max(x0 + 1, 0L); x < std::min(x1, (long)W); ++x) {
        // The mean of the channels decides, but the pixel is kept in its own colour. Rejected
        // pixels stay 0 from the fill above.
        const int m = (in[x].r + in[x].g + in[x].b) / 3;
        if (m >= low && m <= high) out[x] = in[x];
      }
    }
  }
  const int n = reflections.value;
  const double rho = reflectivity.value * 0.01;
  // No reflections, or a reflectivity below 0.001 percent, skip the call, so the map is returned
  // as it stands.
  if (n >= 1 && rho >= 0.00001 &&
      !add_flare_reflections(map, W / 2, H / 2, n, reflect_scale.value * 0.01, rho)) {
    delete map;
    return nullptr;
  }
  return map;
}

void Flare::process_frame() {
  (void)check_abort(this);
  keep_all_in_range({&aperture, &halo_strength, &fringe_strength, &contrast, &reflectivity, &reflect_scale,
                     &mono_streak, &streak_rotation, &streak_strength, &glow_radius, &glow_strength, &scale_x,
                     &scale_y, &low_light, &high_light},
                    {&halo_fringes, &reflections, &streak_count, &streak_length}, {&centre});

  const RgbaImage* a = input[0].image;
  RgbaImage* out = output.image;
  // Lengths are divided by s and the aperture is multiplied by it, because the settings are not in
  // pixels of the current frame. With s at 0.5 a glow radius of 10 becomes 20, and an aperture of
  // 4 becomes 2.
  const double s = a->scale_720;
  FlareSettings<double> e;
  e.aperture_mm = aperture.value * s;
  e.halo_strength = halo_strength.value * 0.1;
  e.fringe_count = halo_fringes.value;
  e.fringe_strength = fringe_strength.value * 0.01;
  e.streak_count = streak_count.value;
  e.mono = mono_streak.value * 0.01;
  e.streak_length = streak_length.value / s;
  e.streak_rotation = streak_rotation.value;
  e.streak_strength = streak_strength.value;
  e.glow_radius = glow_radius.value / s;
  e.glow_strength = glow_strength.value;
  e.contrast = contrast.value * 0.01;
  // A pixel aspect that is not positive would make the division meaningless, so the ratio falls
  // back to 1.
  const double aspect = a->pixel_aspect > 0 ? a->aspect_y / a->pixel_aspect : 1.0;

  const char* why = nullptr;
  const int status = elements.begin_frame(this, e, a->width, a->height, aspect, &why);
  // When begin_frame has failed there is nothing to light, and the map stays null.
  RgbaImage* map = status == kFlareFailed ? nullptr : build_light_map(a);
  if (light_map_on.value) {
    // The tables are built all the same (the streak table is drawn on the
    // first frame); beyond their limits they are not, and nothing is said.
    elements.release_frame();
    if (!map) {
      pass_input_through(input[1], out, warning_,
                         "Flare: not enough memory for the light map; the input is passed through.");
      return;
    }
    // Colour comes from the map and alpha from the first input, so the pixels blacked out in the
    // map keep their alpha.
    out->copy_rgb_from(map);
    out->copy_alpha_from(a);
    delete map;
    warning_.clear();
    return;
  }
  // finish_frame is called on failure as well, with a null map and the reason in why. The map is
  // still owned here and is deleted afterwards; deleting null does nothing.
  elements.finish_frame(status, why, map, input[1], out, alpha_flag, "Flare", warning_);
  delete map;
}

// ---------------------------------------------------------------- overlay

void Flare::draw() {
  draw_region_handles(*this, centre_handle, region_handle, centre, scale_x.value, scale_y.value, match_scales.value);
}

void Flare::mouse(int action, float x, float y) { pass_mouse({&region_handle, &centre_handle}, action, x, y); }

// ---------------------------------------------------------------- node

namespace {

Flare* flare(PluginQ7* e) { return static_cast<Flare*>(e); }

using F = Flare;

// Light Map On starts ticked, so a new node shows the picked pixels until it is switched off. The
// Low Light default of 90 and its swatch of 0.900008 stand for the same grey and should be changed
// together, as should the High pair.
std::vector<ControlSpec> flare_controls() {
  using I = FlareInfo;
  return {
      numeric<&I::aperture>("Aperture (mm", 4, 0.1, 20.1, 0.01, 0, 7),
      numeric<&I::halo_fringes>("Halo Fringes", 100, 0, 100, 1, 0, 8),
      numeric<&I::halo_strength>("HaloStrength", 50, 0.1, 100, 0.01, 0, 9),
      numeric<&I::fringe_strength>("Halo FrnStr", 50, 0, 100, 0.01, 0, 10),
      numeric<&I::contrast>("Contrast", 135, 0.5, 300, 0.01, 0, 13),
      numeric<&I::reflections>("Reflections", 0, 0, 10, 1, 2, 9).on_change(run_rule<&F::update_reflection_enables>),
      numeric<&I::reflectivity>("Reflectivity", 20, 0, 100, 0.01, 2, 10),
      numeric<&I::reflect_scale>("Refl Scale", 100, 10, 1000, 0.01, 2, 11),
      numeric<&I::streak_count>("Streaks", 2, 0, 1000, 1, 1, 7),
      numeric<&I::mono_streak>("Mono Streak", 5, 0, 100, 0.01, 1, 8),
      numeric<&I::streak_length>("Streak Lengt", 75, 0, 1000, 1, 1, 9),
      numeric<&I::streak_rotation>("Streak Rot", 0, 0, 360, 0.01, 1, 10),
      numeric<&I::streak_strength>("Streak Stren", 10, 0.1, 100, 0.01, 1, 11),
      numeric<&I::glow_radius>("Glow Radius", 10, 1, 200, 0.01, 2, 7),
      numeric<&I::glow_strength>("Glow Strengt", 40, 0.1, 100, 0.01, 2, 8),
      checkbox<&I::light_map_on>("Light Map On", true, 0, 0).on_change(run_rule<&F::update_light_map_enables>),
      checkbox<&I::match_scales>("Match Scales", true, 0, 1).on_change(run_rule<&F::update_scale_enables>),
      position<&I::centre>("Centre_X", "Centre_Y", 0.2, 0.3, -1, 2, 0.001, 1, 2),
      numeric<&I::scale_x>("Scale X", 0.2, 0.01, 2, 0.0005, 0, 2),
      numeric<&I::scale_y>("Scale Y", 0.2, 0.01, 2, 0.0005, 0, 3),
      numeric<&I::low_light>("Low Light", 90, 0, 100, 0.01, 1, 1).on_change(run_rule<&F::sync_low_colour>),
      colour<&I::low>("Low", 0.900008, 0.900008, 0.900008, 0, 1, 0).on_change(run_rule<&F::sync_low_level>),
      numeric<&I::high_light>("High Light", 100, 0, 100, 0.01, 2, 1).on_change(run_rule<&F::sync_high_colour>),
      colour<&I::high>("High", 1, 1, 1, 0, 2, 0).on_change(run_rule<&F::sync_high_level>),
      label("ROI", 4, 0),
      label("Flares", 4, 7),
  };
}

// Both handles share one grab state. Unlike FireBall's ring, the region is bound to two separate
// controls, one for its width and one for its height.
void flare_bind(NodeQ7*, PluginQ7* effect) {
  Flare* e = flare(effect);
  e->centre_handle.bind(e, &e->handle_grabbed, &e->centre);
  e->region_handle.bind(e, &e->handle_grabbed, &e->scale_x, &e->scale_y);
}

}  // namespace

ZEPHRONS_EFFECT(Flare, FlareInfo, "05F08D65-2E12-46ac-A689-0C0D88871582", 2, flare_controls, flare_bind)
