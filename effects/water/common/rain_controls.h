// What Puddle and Puddle3D share over a parameter block that names its
// wrappers: demos, rain_freq, rain_impact, rain_radius, rain_endurance,
// rain_wave_height, index, fill_mode, output_map, restart_from, seed,
// lighting, light_bright, light, light_z, gloss, contrast, light_colour,
// chromatic, use_matte, invert_matte; and an effect that holds `rain`
// (RainState), `surface`, `heights` (RainHeights) and the atomic
// `restart_pending`.
#pragma once

#include <cmath>
#include <cstdlib>

#include "framework/node.h"
#include "rain_ripples.h"
#include "sine_table_1024.h"
#include "water_surface.h"

// The demo presets: the eleven controls they set, then a restart at the
// next frame. Any value but 2, 3 and 4 is the first.
struct RainDemo {
  double freq, impact, radius, endurance, wave, index;
  int output_map, restart_from, seed, lighting;
  double chromatic;
};

template <class Effect>
void apply_rain_demo(Effect& e, double time) {
  static const RainDemo demos[4] = {
      {80, 2.75, 2.5, 0.57, 2, 1.05, 0, -14, 557, 0, 0},
      {20, 1, 10, 0.8, 5, 1.2, 0, -14, 557, 0, 0},
      {0.01, 1, 20, 2, 2, 1.2, 0, -14, 567, 0, 0},
      {20, 2, 10, 0.8, 10, 1.4, 0, -14, 557, 0, 0},
  };
  int which = 1;
  e.demos.get_at(time, &which);
  const RainDemo& d = demos[which >= 2 && which <= 4 ? which - 1 : 0];
  e.rain_freq.set(time, d.freq);
  e.rain_impact.set(time, d.impact);
  e.rain_radius.set(time, d.radius);
  e.rain_endurance.set(time, d.endurance);
  e.rain_wave_height.set(time, d.wave);
  e.index.set(time, d.index);
  e.output_map.set(time, d.output_map);
  e.restart_from.set(time, (long)d.restart_from);
  e.seed.set(time, (long)d.seed);
  e.lighting.set(time, d.lighting);
  e.chromatic.set(time, d.chromatic);
  e.restart_pending.store(true);
}

// One frame of rain, up to the heights: frames under 3 pixels pass the
// source through (a refused frame); the sine table on the first frame; the
// pre-roll when a restart is pending; the frame's spawn. Returns the frame
// number, or false when the frame ends here.
template <class Effect>
bool step_rain(Effect& e, int* frame_out) {
  RgbaImage* out = e.output.image;
  if (out->width < 3 || out->height < 3) {
    pass_input_through(e.input[0], out, water_frame_too_small_line(out->width, out->height));
    return false;
  }
  RainState& r = e.rain;
  r.width = out->width;
  r.height = out->height;
  r.sine_table = shared_sine_table_1024();
  r.rate = (float)(e.rain_freq.value * 0.1);
  r.impact = (float)e.rain_impact.value;
  r.radius = (float)(e.rain_radius.value * 0.01);
  r.endurance = (float)e.rain_endurance.value;
  r.random_state = rain_random_state(e.seed.value, e.time);
  const int frame = saturate_int(std::trunc(e.time));
  if (e.restart_pending.exchange(false)) preroll_rain_ripples(r, e.restart_from.value, frame);
  spawn_rain_ripples(r, frame);
  *frame_out = frame;
  return true;
}

// After the heights: Output Map writes the grey map (and skips the
// retiring); otherwise the water is rendered and the finished ripples
// retired.
template <class Effect>
void finish_rain_frame(Effect& e, const float* plane) {
  RgbaImage* out = e.output.image;
  if (e.output_map.value) {
    write_height_map(plane, out);
    out->copy_alpha_from(e.input[0].image);
    return;
  }
  e.heights.ripple_plane = plane;
  e.heights.wave_height = (float)(e.rain_wave_height.value * 0.01);
  e.surface.render(e.heights);
  e.heights.ripple_plane = nullptr;
  retire_rain_ripples(e.rain);
}

// The frame's ripple heights, one float a pixel; null (the source passed
// through, a refused frame) when they cannot be had.
template <class Effect>
float* alloc_ripple_plane(Effect& e) {
  RgbaImage* out = e.output.image;
  float* p = (float*)std::malloc((size_t)out->width * (size_t)out->height * sizeof(float));
  if (!p)
    pass_input_through(e.input[0], out,
                       "Rain: not enough memory for the ripple heights; the source is passed through.");
  return p;
}
