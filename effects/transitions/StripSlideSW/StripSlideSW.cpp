/*
 * Gives each strip its own shift and hands it to a quad helper as flat textured geometry, all
 * between begin_lit_clip_texture and end_lit_clip_texture. The random sequence is started before
 * the loop and drawn from once per strip, so a strip's share depends on its place in the order.
 */
#include "StripSlideSW.h"

void StripSlideSW::draw_slide_strips(SWTransitionEngine& e, float a, float p, bool) {
  const SWTransitionGL& g = *e.gl;
  const int n = even_strip_count(e);
  const float s = ((float)e.output_width / (float)e.texture_width) / a;  // texture s per scene unit
  const float t_max = (float)e.output_height / (float)e.texture_height;
  e.begin_lit_clip_texture();
  start_strip_sequence(e);
  if (e.direction == 1 || e.direction == 2) {
    const float w = a / (float)n;
    const float d = e.direction == 1 ? p : -p;
    g.Begin(GL_QUADS);
    for (int i = 0; i < n; ++i) {
      const float x0 = (float)i * w, x1 = x0 + w;
      const float r = next_strip_random();
      // With p 0.5 and vary 0.2, a draw of 0 shifts the strip by 0.4, 0.5 by 0.5 and 1 by 0.6.
      const float y0 = d + (2 * r - 1) * d * e.vary;
      flat_column_quad(g, x0, x1, y0, y0 + 1, s, t_max);
    }
    g.End();
  } else if (e.direction == 3 || e.direction == 4) {
    const float h = 1.0f / (float)n;
    // The scene is a wide but 1 high, so the shift is scaled by a to make p 1 a whole frame width.
    const float d = e.direction == 3 ? a * p : -a * p;
    const float s_max = s * a;
    g.Begin(GL_QUADS);
    for (int i = 0; i < n; ++i) {
      const float y0 = (float)i * h, y1 = y0 + h;
      const float r = next_strip_random();
      const float x0 = d + (2 * r - 1) * d * e.vary;
      flat_row_quad(g, x0, x0 + a, y0, y1, s_max, t_max);
    }
    g.End();
  }
  e.end_lit_clip_texture();
}

static std::vector<ControlSpec> strip_slide_controls() {
  return strip_transition_controls("To Top,To Bottom,To Left,To Right", "Slide", "Vary slide");
}

ZEPHRONS_EFFECT(StripSlideSW, StripTransitionInfo, "e13c4528-c77e-4474-93a4-a2460da1db34", 2, strip_slide_controls,
                bind_strip_transition)
