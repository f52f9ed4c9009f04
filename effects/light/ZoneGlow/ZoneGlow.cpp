/*
 * Renders one frame by clamping the controls, handing zone and haze settings to the shared kit,
 * then asking it for the zone image, the blur and the final mix. The kit holds the state between
 * those calls, so they must stay in this order, and a step that returns false ends the frame with
 * input A passed through. The rest decides which panel controls are enabled; the same rules run
 * before a frame and when their control changes.
 */
#include "ZoneGlow.h"

#include "effects/light/common/light_rules.h"

// ---------------------------------------------------------------- panel

void ZoneGlow::update_split_blur_enables() { apply_split_rule(blur_group(), on_at(split_blur, -1.0)); }

void ZoneGlow::update_display_enables(double time) { apply_display_rule(blur_group(), index_at(display), time); }

void ZoneGlow::update_colour_enables() { enable_while_chosen(colour_source, 1, {&glow_colour}); }

// The split rule and the display rule are given the same six blur controls, so keep their order
// when adding a rule here.
void ZoneGlow::prepare_frame() {
  update_split_blur_enables();
  update_colour_enables();
  update_display_enables(0.0);
}

// ---------------------------------------------------------------- frame

void ZoneGlow::process_frame() {
  // Runs before any value is read, so everything below works with values held to their ranges.
  keep_all_in_range({&level, &range, &atmosphere_detail, &atmosphere_density, &move_x, &move_y, &move_z,
                     &glow_brightness, &red_blur, &green_blur, &blue_blur, &rgb_blur, &trim},
                    {&atmosphere_seed});
  const RgbaImage* b = input[1].image;
  const int w = b->width, h = b->height;
  kit.set_zone(level.value, range.value, trim.value, w, colour_source.value, glow_colour.r, glow_colour.g,
               glow_colour.b);
  // Blur amounts are percentages of the frame width: 5 on a 1920 pixel frame is 96 pixels. The
  // order is red, green, blue, then the joint blur.
  const double widths[4] = {red_blur.value * 0.01 * w, green_blur.value * 0.01 * w, blue_blur.value * 0.01 * w,
                            rgb_blur.value * 0.01 * w};
  kit.set_haze(atmosphere_detail.value, atmosphere_density.value, move_x.value, move_y.value, move_z.value,
               atmosphere_seed.value, w);
  if (!kit.begin_frame(input[0].image, b, input[2].image, output.image, w, h, alpha_flag))
    return kit.pass_through(input[0], output.image, "ZoneGlow", "the glow image");
  kit.zone_and_haze(false);
  if (!kit.finish_glow(display.value, split_blur.value, widths, glow_brightness.value, b->pixel_aspect, b->aspect_y))
    return kit.pass_through(input[0], output.image, "ZoneGlow", "the blur");
  kit.end_frame();
}

// ---------------------------------------------------------------- node

namespace {

// Rows name their members through template arguments, so a renamed or missing control fails to
// compile.
std::vector<ControlSpec> zone_glow_controls() {
  using I = ZoneGlowInfo;
  std::vector<ControlSpec> rows = {
      option<&I::display>("Display: %s", "Result,Zone,Glow", 0, 0, 6).on_change(run_rule<&ZoneGlow::update_display_enables>),
      text<&I::intensity_caption>("Intensity", "Intensity", 0, 0).disabled().forward_never(),
      numeric<&I::level>("Level", 65, 1, 100, 0.01, 0, 0),
      numeric<&I::range>("Range", 5, 0, 100, 0.01, 0, 1),
  };
  add_glow_haze_rows<&I::atmospheric_caption, &I::movement_caption, &I::atmosphere_seed, &I::atmosphere_detail,
                     &I::atmosphere_density, &I::move_x, &I::move_y, &I::move_z>(rows, "Atmosphere D", 40, 0);
  rows.push_back(option<&I::colour_source>("Colour Sourc: %s",
                                           "Single Colour,Glow Source,Background,Alternative Colour", 0, 1, 0)
                     .on_change(run_rule<&ZoneGlow::update_colour_enables>));
  rows.push_back(colour<&I::glow_colour>("Glow Colour", 1.0, 1.0, 1.0, 2.00003, 1, 1));
  const double widths[4] = {5, 3, 1, 4};
  add_glow_blur_rows<&I::glow_brightness, &I::split_blur, &I::red_blur, &I::green_blur, &I::blue_blur, &I::rgb_blur>(
      rows, 2, run_rule<&ZoneGlow::update_split_blur_enables>, widths, 200);
  rows.push_back(numeric<&I::trim>("Trim", 5, 0, 50, 0.01, 2, 7));
  rows.push_back(label("Zone&Glow", 4, 0));
  rows.push_back(label("Blur&Trim", 4, 7));
  return rows;
}

}  // namespace

ZEPHRONS_EFFECT(ZoneGlow, ZoneGlowInfo, "6754E61F-74B9-49a6-9BD2-8ABB77D0C5B6", 3, zone_glow_controls, nullptr)
