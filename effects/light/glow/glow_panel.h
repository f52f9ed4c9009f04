// Panel pieces the glow effects share: the caption and haze rows of all
// three, the blur group of ZoneGlow and EdgeGlow and its two rules.
#pragma once

#include <vector>

#include "framework/node.h"

// The blur group's wrappers.
struct GlowBlurWrappers {
  FloatControlQ7* brightness;
  CheckboxControlQ7* split;
  FloatControlQ7* red;
  FloatControlQ7* green;
  FloatControlQ7* blue;
  FloatControlQ7* rgb;
};

// The split rule: the three channel widths available with "Split RGB Bl"
// on, the RGB width with it off.
void apply_split_rule(const GlowBlurWrappers& w, bool split);
// The display rule: under display 1 or 3 (the result, the glow) the gain and
// the split are available and the split rule follows the switch read at
// `time`; under 2 (the zone or the edges) the whole group is unavailable;
// any other value changes nothing.
void apply_display_rule(const GlowBlurWrappers& w, int display, double time);

// The two captions and the six haze controls, in the order and cells the
// three effects share.
template <auto Atmospheric, auto Movement, auto Seed, auto Detail, auto Density, auto MoveX, auto MoveY, auto MoveZ>
void add_glow_haze_rows(std::vector<ControlSpec>& rows, const char* detail_label, double detail, double density) {
  rows.push_back(text<Atmospheric>("Atmospheric.", "Atmospheric...", 0, 0).disabled().forward_never());
  rows.push_back(text<Movement>("...Movement", "...Movement", 0, 0).disabled().forward_never());
  rows.push_back(numeric<Seed>("Atmosphere S", 797, 1, 999, 1, 2, 0));
  rows.push_back(numeric<Detail>(detail_label, detail, 0.01, 1000, 0.01, 2, 1));
  rows.push_back(numeric<Density>("Atmosphere D", density, 0, 500, 0.01, 2, 2));
  rows.push_back(numeric<MoveX>("Move X", 2, -100, 100, 0.01, 2, 3));
  rows.push_back(numeric<MoveY>("Move Y", 10, -100, 100, 0.01, 2, 4));
  rows.push_back(numeric<MoveZ>("Move Z", 25, -100, 100, 0.01, 2, 5));
}

// "Glow Brightn", "Split RGB Bl" and the four widths (red, green, blue, RGB
// defaults); the channel widths start unavailable, as the split is off.
template <auto Brightness, auto Split, auto Red, auto Green, auto Blue, auto Rgb>
void add_glow_blur_rows(std::vector<ControlSpec>& rows, double brightness, ReactionFn split_changed,
                        const double widths[4], double blue_max) {
  rows.push_back(numeric<Brightness>("Glow Brightn", brightness, 0, 200, 0.01, 1, 5));
  rows.push_back(checkbox<Split>("Split RGB Bl", false, 0, 7).on_change(split_changed));
  rows.push_back(numeric<Red>("Red Blur", widths[0], 0, 200, 0.01, 0, 9).disabled());
  rows.push_back(numeric<Green>("Green Blur", widths[1], 0, 200, 0.01, 0, 10).disabled());
  rows.push_back(numeric<Blue>("Blue Blur", widths[2], 0, blue_max, 0.01, 0, 11).disabled());
  rows.push_back(numeric<Rgb>("RGB Blur", widths[3], 0, 200, 0.01, 0, 8));
}
