// What Pool and Pool3D share over a parameter block that names its
// wrappers: centre, radius, frequency, phase, wave_height, fill_mode, style,
// tightness, lighting, chromatic, light_bright, light, light_z, gloss,
// contrast, light_colour, blend, use_matte, invert_matte; the handles
// centre_handle, radius_handle, light_handle.
#pragma once

#include "framework/node.h"
#include "plane_corners.h"
#include "pool_waves.h"
#include "sine_table_1024.h"

template <class Info>
PoolWave pool_wave(const Info& i, const RgbaImage& out) {
  PoolWave w;
  w.style = i.style.value - 1;
  w.cx = (float)i.centre.x;
  w.cy = (float)i.centre.y;
  w.radius = (float)i.radius.value;
  w.frequency = (float)i.frequency.value;
  w.phase = (float)i.phase.value;
  w.height = (float)(i.wave_height.value * 0.01);
  w.tightness = (float)i.tightness.value;
  w.pixel_aspect = (float)(out.pixel_aspect / out.aspect_y);
  return w;
}

// "Tightness" is available only with Twirl+Tightness.
template <class Info>
void update_pool_style_enables(Info& i) {
  int style = 1;
  i.style.get_at(-1.0, &style);
  i.tightness.set_disabled(style != 4);
}

// The pool frame: "Blend" 100 copies the source; otherwise the output starts
// transparent black, the water is rendered and "Blend" mixes the source back
// in; the alpha is the source's.
template <class Effect>
void render_pool_frame(Effect& e, WaterSurface& surface, PoolWaves& waves) {
  RgbaImage* out = e.output.image;
  const RgbaImage* src = e.input[0].image;
  // A saved blend beyond 0..100% reads as the nearest end.
  const float blend = (float)(clamp_to_range(e.blend, e.blend.value) * 0.01);
  if (blend == 1.0f) {
    out->copy_with_gains(src, 1, 1, 1, 1);
    out->copy_alpha_from(src);
    return;
  }
  out->fill(0, 0, 0, 0);
  waves.sine_table = shared_sine_table_1024();
  // Not rendered (a frame under 3 pixels passes the source, memory ran
  // out): no blend.
  if (!surface.render(waves)) return;
  if (blend > 0) out->mix(blend, src);
  out->copy_alpha_from(src);
}

template <class Effect>
void bind_pool_handles(Effect& e) {
  e.centre_handle.bind(&e, &e.handle_grabbed, &e.centre);
  e.radius_handle.bind(&e, &e.handle_grabbed, &e.radius, &e.radius);
  e.radius_handle.control_per_size = 0.5f;  // "Radius" is a radius; the circle takes diameters
  bind_light_handle(e, true);
  for (int k = 0; k < 4; ++k) {
    e.centre_handle.colour[k] = 0xffff;
    e.radius_handle.colour[k] = 0xffff;
  }
}

// The light crosshair (when `light`), the centre crosshair, the radius
// circle, all at frame positions.
template <class Effect>
void draw_pool_handles(Effect& e, bool light) {
  if (light) draw_light_handle(e);
  e.centre_handle.x = (float)e.centre.x;
  e.centre_handle.y = (float)e.centre.y;
  e.draw_crosshair(&e.centre_handle);
  CircleOverlayQ7& c = e.radius_handle;
  c.x = (float)e.centre.x;
  c.y = (float)e.centre.y;
  c.size_x = 2 * (float)e.radius.value;
  c.size_y = 2 * (float)e.radius.value * e.overlay_aspect();
  c.angle = 0;
  c.circle = 1;
  c.dashed = 0;
  e.draw_circle(&c);
}
