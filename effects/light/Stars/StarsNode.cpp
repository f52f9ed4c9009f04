// Stars' node: controls, the level links, the enable rules and the
// handles.
#include "Stars.h"
#include "effects/light/common/light_handles.h"
#include "framework/enable_rules.h"

// Choice 2, Clip, takes the colour from the sample in place_glints, so the colour box has no
// effect there. Box and Random both start from it.
void Stars::update_star_colour_enables() { star_colour.set_disabled(index_at(colour_mode) == 2); }

// With matched scales process_frame uses the X scale for both directions, and the Y scale is not
// read.
void Stars::update_scale_enables() { y_scale.set_disabled(on_at(match_scales, -1.0)); }

namespace {

// A level as a percentage drives its grey, and a grey its percentage.
void grey_from_level(FloatControlQ7& level, ColourControlQ7& grey) {
  // Full scale is 32767, so one percent is 327.67. The result is cut, not rounded: a level of 90
  // gives 29490.
  const int a = (int)(level.value * 327.67);
  grey.set(-1, a, a, a, 0);
}
void level_from_grey(ColourControlQ7& grey, FloatControlQ7& level) {
  // The three channels are averaged and rounded, and the grey is written back so that the box
  // shows the value in use. Channels of 100, 200 and 300 all become 200.
  const int c = (int)((grey.r + grey.g + grey.b) * 0.3333333333333333 + 0.5);
  grey.set(-1, c, c, c, 0);
  // The factor is 100 / 32767, the inverse of the one in grey_from_level. A grey of 32767 gives a
  // level of 100, and 200 gives about 0.61.
  level.set(-1, c * 0.0030518509475997192);
}

}  // namespace

void Stars::sync_high_light_colour() { grey_from_level(high_light, high_light_colour); }
void Stars::sync_low_light_colour() { grey_from_level(low_light, low_light_colour); }
void Stars::sync_high_light_from_colour() { level_from_grey(high_light_colour, high_light); }
void Stars::sync_low_light_from_colour() { level_from_grey(low_light_colour, low_light); }

// Only the enable rules are run here. The level links run on a change of either partner, since
// here nothing would tell which of the two should drive the other.
void Stars::prepare_frame() {
  update_star_colour_enables();
  update_scale_enables();
}

void Stars::draw() {
  draw_region_handles(*this, centre_handle, region_handle, centre, x_scale.value, y_scale.value, match_scales.value);
}

// The region handle is listed ahead of the centre handle; both work on the same region of interest
// that process_frame reads.
void Stars::mouse(int action, float x, float y) { pass_mouse({&region_handle, &centre_handle}, action, x, y); }

namespace {

Stars* stars(PluginQ7* e) { return static_cast<Stars*>(e); }

// Each level and its colour box name opposite rules, so an edit of either one updates its partner.
// The frame itself reads only the percentages, so a colour box takes effect through its link
// alone.
std::vector<ControlSpec> stars_controls() {
  using I = StarsInfo;
  using S = Stars;
  // The white default of each colour box is shared through these two values, which keeps the star
  // colour and both level boxes alike.
  const double full = 1, over = 2.00003;
  return {
      numeric<&I::x_offset>("X Offset", 0, -1, 1, 0.01, 2, 8),
      numeric<&I::y_offset>("Y Offset", 0, -1, 1, 0.01, 2, 9),
      numeric<&I::size>("Size", 20, 0, 100, 0.01, 1, 0),
      numeric<&I::intensity>("Intensity", 20, 0, 500, 0.01, 1, 1),
      numeric<&I::angle>("Angle", 90, 0, 180, 1, 1, 2),
      numeric<&I::distribution>("Distribution", 4, 1, 20, 1, 1, 3),
      checkbox<&I::twinkle>("Twinkle", false, 1, 4),
      option<&I::colour_mode>("Colour: %s", "Box,Clip,Random", 0, 2, 0).on_change(run_rule<&S::update_star_colour_enables>),
      colour<&I::star_colour>("Star Colour", full, full, full, over, 2, 1),
      option<&I::blend_mode>("Mode: %s", "Composite,Add", 0, 2, 5),
      checkbox<&I::randomise>("Randomise", false, 1, 5),
      checkbox<&I::match_scales>("Match Scales", true, 0, 7).on_change(run_rule<&S::update_scale_enables>),
      position<&I::centre>("Centre_X", "Centre_Y", 0.5, 0.5, -1, 2, 0.001, 1, 8),
      numeric<&I::x_scale>("X Scale", 0.5, 0.01, 5, 0.005, 0, 8),
      numeric<&I::y_scale>("Y Scale", 0.5, 0.01, 5, 0.005, 0, 9),
      numeric<&I::high_light>("High Light", 100, 0, 100, 0.01, 0, 1).on_change(run_rule<&S::sync_high_light_colour>),
      colour<&I::high_light_colour>("High Light", full, full, full, over, 0, 0)
          .on_change(run_rule<&S::sync_high_light_from_colour>),
      numeric<&I::low_light>("Low Light", 90, 0, 100, 0.01, 0, 3).on_change(run_rule<&S::sync_low_light_colour>),
      colour<&I::low_light_colour>("Low Light", full, full, full, over, 0, 2)
          .on_change(run_rule<&S::sync_low_light_from_colour>),
      label("Stars", 4, 0),
      label("ROI", 4, 7),
  };
}

// Ties the handles to the controls that define the region, the centre to one and the two scales to
// the other, with one grab counter between them. The pointers refer to members of the effect
// itself.
void stars_bind(NodeQ7*, PluginQ7* effect) {
  Stars* e = stars(effect);
  e->centre_handle.bind(e, &e->handle_grabbed, &e->centre);
  e->region_handle.bind(e, &e->handle_grabbed, &e->x_scale, &e->y_scale);
}

}  // namespace

ZEPHRONS_EFFECT(Stars, StarsInfo, "b30b5052-9bf0-4c73-8bcf-8778017e503a", 2, stars_controls, stars_bind)
