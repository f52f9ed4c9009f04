// The controls the sine-ripple effects share, as table rows over a
// parameter block that names its wrappers:
//   x_height, y_height, x_freq, y_freq, x_phase, y_phase (FloatControlQ7),
//   fill_mode (ListControlQ7), index, lighting, light, light_z,
//   light_bright, light_colour, gloss, contrast, chromatic, blend,
//   use_matte, invert_matte.
#pragma once

#include <vector>

#include "framework/node.h"
#include "plane_corners.h"
#include "ripple_waves.h"

struct RippleRowLabels {
  const char* names[6];  // heights X, Y; frequencies X, Y; phases X, Y
  double frequency;      // default of both frequencies
  int blend_column, blend_row;
};

// What the wave handles write: 100 x the pointer's offset in quarters of the
// frame, the pointer anywhere within the position band.
constexpr double kWaveBand = 400 * kPositionBand;

// Rows 1 to 19: the six wave controls, the water and light controls,
// "Blend" (unavailable: nothing reads it), "Use Matte", "Invert Matte".
template <class Info>
std::vector<ControlSpec> ripple_rows(const RippleRowLabels& l, ReactionFn lighting_changed, ReactionFn matte_changed) {
  return {
      numeric<&Info::x_height>(l.names[0], 20, 0, 100, 0.01, 0, 0).restores_within(-kWaveBand, kWaveBand),
      numeric<&Info::y_height>(l.names[1], 20, 0, 100, 0.01, 0, 1).restores_within(-kWaveBand, kWaveBand),
      numeric<&Info::x_freq>(l.names[2], l.frequency, 0, 100, 0.01, 1, 0).restores_within(-kWaveBand, kWaveBand),
      numeric<&Info::y_freq>(l.names[3], l.frequency, 0, 100, 0.01, 1, 1).restores_within(-kWaveBand, kWaveBand),
      numeric<&Info::x_phase>(l.names[4], 0, 0, 100, 0.01, 2, 0).restores_within(-kWaveBand, kWaveBand),
      numeric<&Info::y_phase>(l.names[5], 0, 0, 100, 0.01, 2, 1).restores_within(-kWaveBand, kWaveBand),
      option<&Info::fill_mode>("FillMode: %s", "EdgeDup,Black,Wrap", 0, 0, 2),
      numeric<&Info::index>("Refract Inde", 1.45, 1, 10, 0.01, 1, 2),
      checkbox<&Info::lighting>("Lighting", false, 0, 7).on_change(lighting_changed),
      position<&Info::light>("Light_X", "Light_Y", 0.5, 0.5, -5, 5, 0.001, 0, 8),
      numeric<&Info::light_z>("LightZ", 0.5, 0.05, 5, 0.01, 0, 10),
      numeric<&Info::light_bright>("Light Bright", 100, 0, 200, 0.01, 0, 11),
      colour<&Info::light_colour>("Light Colour", 1, 1, 1, 1, 1, 7),
      numeric<&Info::gloss>("Gloss", 45, 1, 1000, 0.01, 0, 12),
      numeric<&Info::contrast>("Contrast", 100, 0, 100, 0.01, 0, 13),
      numeric<&Info::chromatic>("ChromaticAb", 0, 0, 200, 0.01, 2, 2),
      numeric<&Info::blend>("Blend", 0, 0, 100, 0.01, l.blend_column, l.blend_row).disabled(),
      checkbox<&Info::use_matte>("Use Matte", false, 2, 5).on_change(matte_changed),
      checkbox<&Info::invert_matte>("Invert Matte", false, 2, 6),
  };
}

template <class Info>
WaterControls ripple_water_controls(Info& i) {
  WaterControls c;
  c.fill_mode = &i.fill_mode;
  c.index = &i.index;
  c.lighting = &i.lighting;
  c.light = &i.light;
  c.light_z = &i.light_z;
  c.light_bright = &i.light_bright;
  c.light_colour = &i.light_colour;
  c.gloss = &i.gloss;
  c.contrast = &i.contrast;
  c.chromatic = &i.chromatic;
  c.use_matte = &i.use_matte;
  c.invert_matte = &i.invert_matte;
  return c;
}

// The wave of the six wave controls (fade radius 1).
template <class Info>
RippleWave ripple_wave(const Info& i) {
  RippleWave w;
  w.hx = (float)(i.x_height.value * 0.01);
  w.hy = (float)(i.y_height.value * 0.01);
  w.fx = (float)i.x_freq.value;
  w.fy = (float)i.y_freq.value;
  w.px = (float)(1 - i.x_phase.value * 0.01);
  w.py = (float)(1 - i.y_phase.value * 0.01);
  w.fade_radius = 1;
  return w;
}

// The yellow light crosshair with diagonal arms and the white wave handle.
template <class Effect>
void bind_ripple_handles(Effect& e) {
  bind_light_handle(e, true);
  FloatControlQ7* const six[6] = {&e.x_height, &e.y_height, &e.x_freq, &e.y_freq, &e.x_phase, &e.y_phase};
  e.wave_handle.bind(&e, &e.handle_grabbed, six);
  for (int& c : e.wave_handle.colour) c = 0xffff;
}

// The light crosshair (drawn while "Lighting" is on), then the wave handle.
template <class Effect>
void draw_ripple_handles(Effect& e) {
  if (e.lighting.value) draw_light_handle(e);
  e.wave_handle.draw(&e);
}

template <class Effect>
void ripple_handles_mouse(Effect& e, int action, float x, float y) {
  e.light_handle.mouse(action, x, y);
  e.wave_handle.mouse(action, x, y);
}

