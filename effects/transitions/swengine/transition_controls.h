// The block of controls every SW transition shows for the engine
// (background, perspective, frame mode, samples, surface and light), its
// reader into the engine state, the rule that keeps "Background" available
// only in "Colour" mode, and the sub-pixel offsets of the samples.
//
// The block's rows and reader are templates over the effect's parameter
// block, which names its wrappers background_mode, background, perspective,
// frame_mode, samples, surface_ambient, surface_diffuse, surface_specular,
// shininess, light_ambient, light_diffuse, light_specular, light_position
// and light_z.
#pragma once

#include <cmath>
#include <vector>

#include "framework/enable_rules.h"
#include "framework/node.h"
#include "sw_engine.h"

// Sub-pixel offsets of each sample count (1, 2, 3, 4, 5, 6, 8, 9, 12, 16),
// x and y apart, in sample order.
struct JitterOffsets {
  int count;
  const float* x;
  const float* y;
};
extern const JitterOffsets ACCUM_JITTER_TABLE[10];

// "Background" is available only while "Background: %s" reads "Colour".
void enable_background_colour(ListControlQ7& background_mode, ColourControlQ7& background);

// A 15-bit colour as three floats 0..1.
void colour_to_floats(const ColourControlQ7& c, float out[3]);

// The engine fields the block fills, from Info's wrappers.
template <class Info>
void read_transition_block(SWTransitionEngine& e, const Info& c) {
  e.field_of_view = (float)clamp_to_range(c.perspective, c.perspective.value);
  e.near_plane = 0.1f;
  e.eye_distance = (float)(0.5 / std::tan(e.field_of_view * 0.008726646261111111));
  e.far_plane = 2.0f * e.eye_distance;
  e.camera_angle_x = e.camera_angle_y = e.camera_angle_z = 0;
  e.background_mode = c.background_mode.value;
  colour_to_floats(c.background, e.background);
  colour_to_floats(c.surface_ambient, e.surface_ambient);
  colour_to_floats(c.surface_diffuse, e.surface_diffuse);
  colour_to_floats(c.surface_specular, e.surface_specular);
  e.shininess = (float)c.shininess.value;
  colour_to_floats(c.light_ambient, e.light_ambient);
  colour_to_floats(c.light_diffuse, e.light_diffuse);
  colour_to_floats(c.light_specular, e.light_specular);
  e.light_position[0] = (float)c.light_position.x;
  e.light_position[1] = (float)c.light_position.y;
  e.light_position[2] = (float)c.light_z.value;
  e.field_mode = c.frame_mode.value;
  e.samples_index = c.samples.value;
}

// Where a transition's block differs from the strips' one.
struct TransitionBlockChoices {
  double light_z = 15, light_z_max = 30;
  const char* frame_modes = "Frame Mode,Fields PAL or NTSC rev.,Fields NTSC or Pal Rev.";
  const char* samples = "Samples: %s";
  int samples_default = 3;  // "4"
};

// The block from "Perspective" on, at the cells the strip transitions use,
// with the three caption labels.
template <class Info>
std::vector<ControlSpec> transition_block_rows(const TransitionBlockChoices& c = TransitionBlockChoices()) {
  return {
      numeric<&Info::perspective>("Perspective", 12, 1, 20, 0.01, 2, 4),
      option<&Info::frame_mode>("Frame Mode: %s", c.frame_modes, 0, 2, 5),
      option<&Info::samples>(c.samples, "1,2,3,4,5,6,8,9,12,16", c.samples_default, 2, 6),
      colour<&Info::surface_ambient>("Surface Ambi", 0, 0, 0, 1.08448, 0, 7),
      colour<&Info::surface_diffuse>("Surface Diff", 1, 1, 1, 1, 1, 7),
      colour<&Info::surface_specular>("Surface Spec", 0, 0, 0, 1, 2, 7),
      numeric<&Info::shininess>("Surface Shin", 50, 1, 200, 0.01, 2, 11),
      colour<&Info::light_ambient>("Light Ambien", 0.160784, 0.141176, 0.129412, 1, 0, 14),
      colour<&Info::light_diffuse>("Light Diffus", 1, 1, 1, 1, 1, 14),
      colour<&Info::light_specular>("Light Specul", 1, 1, 1, 1, 2, 14),
      position<&Info::light_position>("Light_X", "Light_Y", 0.5, 0.5, -8, 8, 0.001, 1, 18),
      numeric<&Info::light_z>("LightZ", c.light_z, 0.01, c.light_z_max, 0.01, 1, 20),
      label("Basics", 4, 0),
      label("Surface", 4, 7),
      label("Lighting", 4, 14),
  };
}

// The "Background: %s" row: a change runs enable_background_colour.
template <class Info>
ControlSpec background_mode_row(int column, int row) {
  return option<&Info::background_mode>("Background: %s", "Colour, Transparent, Clip", 0, column, row)
      .on_change([](PluginQ7* effect, NodeQ7* node, int, double) {
        Info* info = static_cast<Info*>(node->info);
        enable_background_colour(info->background_mode, info->background);
        return true;
      });
}
template <class Info>
ControlSpec background_colour_row(int column, int row) {
  return colour<&Info::background>("Background", 0, 0, 0, 1, column, row);
}

// The block's rows after a transition's own.
template <class Info>
void append_transition_block(std::vector<ControlSpec>& rows, const TransitionBlockChoices& c = TransitionBlockChoices()) {
  for (const ControlSpec& s : transition_block_rows<Info>(c)) rows.push_back(s);
}
