/*
 * Draws the strips one at a time, since each needs its own rotation matrix and GL does not allow
 * matrix changes between Begin and End. Back-face culling is on only for the duration of the loop,
 * and each strip's matrix is popped before the next one starts.
 */
#include "StripTurnSW.h"

void StripTurnSW::draw_turn_strips(SWTransitionEngine& e, float a, float p, bool) {
  const SWTransitionGL& g = *e.gl;
  const int n = even_strip_count(e);
  const float s = ((float)e.output_width / (float)e.texture_width) / a;  // texture s per scene unit
  const float t_max = (float)e.output_height / (float)e.texture_height;
  const float s_max = s * a;
  e.begin_lit_clip_texture();
  start_strip_sequence(e);
  g.Enable(GL_CULL_FACE);
  g.CullFace(GL_BACK);
  const bool vertical = e.direction == 1 || e.direction == 2;
  const bool horizontal = e.direction == 3 || e.direction == 4;
  for (int i = 0; i < n; ++i) {
    // Drawn for every strip, shown or not, so the others keep their factors.
    const float r = next_strip_random();
    // With p 0.5 and vary 0.2, draws of 0 and 1 give 36 and 54 degrees. With p 1 a draw of 1 gives
    // 108, which the next test drops; culling alone would let a strip reappear beyond 270.
    const float angle = (p + p * e.vary * (2 * r - 1)) * 90;
    if (angle < -90 || angle > 90 || !(vertical || horizontal)) continue;
    g.PushMatrix();
    if (vertical) {
      const float w = a / (float)n;
      const float x0 = (float)i * w, x1 = x0 + w, xc = (x0 + x1) / 2;
      // GL applies the last matrix call first: the centre moves to the origin, the strip turns
      // there, and then it moves back.
      g.Translatef(xc, 0.5f, 0);
      if (e.direction == 1)
        g.Rotatef(angle, 1, 0, 0);
      else
        g.Rotatef(angle, 0, 1, 0);
      g.Translatef(-xc, -0.5f, 0);
      g.Begin(GL_QUADS);
      flat_column_quad(g, x0, x1, 0, 1, s, t_max);
      g.End();
    } else {
      const float h = 1.0f / (float)n;
      const float y0 = (float)i * h, y1 = y0 + h, yc = (y0 + y1) / 2;
      g.Translatef(a / 2, yc, 0);
      if (e.direction == 3)
        g.Rotatef(angle, 0, 1, 0);
      else
        g.Rotatef(angle, 1, 0, 0);
      g.Translatef(-a / 2, -yc, 0);
      g.Begin(GL_QUADS);
      flat_vertex(g, 0, y0, 0, y0 * t_max);
      flat_vertex(g, a, y0, s_max, y0 * t_max);
      flat_vertex(g, a, y1, s_max, y1 * t_max);
      flat_vertex(g, 0, y1, 0, y1 * t_max);
      g.End();
    }
    g.PopMatrix();
  }
  g.Disable(GL_CULL_FACE);
  e.end_lit_clip_texture();
}

static std::vector<ControlSpec> strip_turn_controls() {
  return strip_transition_controls("Vert X,Vert Y,Horiz Y,Horiz X", "Turn", "Vary turn");
}

ZEPHRONS_EFFECT(StripTurnSW, StripTransitionInfo, "54c4a52f-4f52-4768-9776-53592d896c70", 2, strip_turn_controls,
                bind_strip_transition)
