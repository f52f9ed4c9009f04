#include "ZoneGlow.h"

#include "framework/enable_rules.h"

namespace {
enum { kResult = 1, kZone = 2, kGlow = 3 };
}

// ---------------------------------------------------------------- panel

void ZoneGlow::update_split_blur_enables(double time) {
  const bool split = on_at(split_blur, time);
  red_blur.set_disabled(!split);
  green_blur.set_disabled(!split);
  blue_blur.set_disabled(!split);
  rgb_blur.set_disabled(split);
}

void ZoneGlow::update_display_enables(double time) {
  const int d = index_at(display);
  if (d == kResult || d == kGlow) {
    glow_brightness.set_disabled(false);
    split_blur.set_disabled(false);
    update_split_blur_enables(time);
  } else if (d == kZone) {
    for (ControlQ7* c :
         std::initializer_list<ControlQ7*>{&glow_brightness, &split_blur, &red_blur, &green_blur, &blue_blur, &rgb_blur})
      c->set_disabled(true);
  }
}

void ZoneGlow::update_colour_enables() { glow_colour.set_disabled(index_at(colour_source) != 1); }

void ZoneGlow::prepare_frame() {
  update_split_blur_enables(-1.0);
  update_colour_enables();
  update_display_enables(0.0);
}

// ---------------------------------------------------------------- frame

void ZoneGlow::process_frame() {
  keep_all_in_range({&level, &range, &atmosphere_detail, &atmosphere_density, &move_x, &move_y, &move_z,
                     &glow_brightness, &red_blur, &green_blur, &blue_blur, &rgb_blur, &trim},
                    {&atmosphere_seed});
  const RgbaImage* b = input[1].image;
  const int w = b->width, h = b->height;
  kit.with_alpha = alpha_flag;
  kit.set_zone(level.value, range.value, trim.value, w, colour_source.value, glow_colour.r, glow_colour.g,
               glow_colour.b);
  const double widths[4] = {red_blur.value * 0.01 * w, green_blur.value * 0.01 * w, blue_blur.value * 0.01 * w,
                            rgb_blur.value * 0.01 * w};
  kit.set_haze(atmosphere_detail.value, atmosphere_density.value, move_x.value, move_y.value, move_z.value,
               atmosphere_seed.value, w);
  kit.work = new_rgba_image(w, h);
  if (!kit.work) return;
  kit.work->fill(0, 0, 0, 0);
  kit.a = input[0].image;
  kit.b = b;
  kit.c = input[2].image;
  kit.out = output.image;
  kit.zone_and_haze(false);
  kit.finish_glow(display.value, split_blur.value, widths, glow_brightness.value, b->pixel_aspect, b->aspect_y);
  delete kit.work;
  kit.work = nullptr;
}

// ---------------------------------------------------------------- node

namespace {

ZoneGlow* zone_glow(PluginQ7* e) { return static_cast<ZoneGlow*>(e); }

bool zone_glow_display(PluginQ7* e, NodeQ7*, int, double t) {
  zone_glow(e)->update_display_enables(t);
  return true;
}
bool zone_glow_colour(PluginQ7* e, NodeQ7*, int, double) {
  zone_glow(e)->update_colour_enables();
  return true;
}
bool zone_glow_split(PluginQ7* e, NodeQ7*, int, double) {
  zone_glow(e)->update_split_blur_enables(-1.0);
  return true;
}

std::vector<ControlSpec> zone_glow_controls() {
  using I = ZoneGlowInfo;
  return {
      option<&I::display>("Display: %s", "Result,Zone,Glow", 0, 0, 6).on_change(zone_glow_display),
      text<&I::intensity_caption>("Intensity", "Intensity", 0, 0).disabled().forward_never(),
      numeric<&I::level>("Level", 65, 1, 100, 0.01, 0, 0),
      numeric<&I::range>("Range", 5, 0, 100, 0.01, 0, 1),
      text<&I::atmospheric_caption>("Atmospheric.", "Atmospheric...", 0, 0).disabled().forward_never(),
      text<&I::movement_caption>("...Movement", "...Movement", 0, 0).disabled().forward_never(),
      numeric<&I::atmosphere_seed>("Atmosphere S", 797, 1, 999, 1, 2, 0),
      numeric<&I::atmosphere_detail>("Atmosphere D", 40, 0.01, 1000, 0.01, 2, 1),
      numeric<&I::atmosphere_density>("Atmosphere D", 0, 0, 500, 0.01, 2, 2),
      numeric<&I::move_x>("Move X", 2, -100, 100, 0.01, 2, 3),
      numeric<&I::move_y>("Move Y", 10, -100, 100, 0.01, 2, 4),
      numeric<&I::move_z>("Move Z", 25, -100, 100, 0.01, 2, 5),
      option<&I::colour_source>("Colour Sourc: %s", "Single Colour,Glow Source,Background,Alternative Colour", 0, 1,
                                0)
          .on_change(zone_glow_colour),
      colour<&I::glow_colour>("Glow Colour", 1.0, 1.0, 1.0, 2.00003, 1, 1),
      numeric<&I::glow_brightness>("Glow Brightn", 2, 0, 200, 0.01, 1, 5),
      checkbox<&I::split_blur>("Split RGB Bl", false, 0, 7).on_change(zone_glow_split),
      numeric<&I::red_blur>("Red Blur", 5, 0, 200, 0.01, 0, 9).disabled(),
      numeric<&I::green_blur>("Green Blur", 3, 0, 200, 0.01, 0, 10).disabled(),
      numeric<&I::blue_blur>("Blue Blur", 1, 0, 200, 0.01, 0, 11).disabled(),
      numeric<&I::rgb_blur>("RGB Blur", 4, 0, 200, 0.01, 0, 8),
      numeric<&I::trim>("Trim", 5, 0, 50, 0.01, 2, 7),
      label("Zone&Glow", 4, 0),
      label("Blur&Trim", 4, 7),
  };
}

}  // namespace

ZEPHRONS_EFFECT(ZoneGlow, ZoneGlowInfo, "6754E61F-74B9-49a6-9BD2-8ABB77D0C5B6", 3, zone_glow_controls, nullptr)
