/*
 * Draws clip A as a sheet of strips that narrow and tilt as the turn changes, and registers the
 * effect with its controls. read_transition_controls leaves the direction and strip count in the
 * engine and draw_concertina takes them from there, so the controls must be read before drawing.
 * Each strip keeps its own slice of the texture; only its position, depth and normal change.
 */
#include "ConcertinaSW.h"

#include <cmath>

#include "../swengine/transition_controls.h"

void ConcertinaSW::read_transition_controls(SWTransitionEngine& e) {
  read_transition_block(e, *static_cast<TransitionBlock*>(this));
  e.direction = direction.value;
  e.strip_count = (int)clamp_to_range(strips, strips.value);
}

void ConcertinaSW::draw_concertina(SWTransitionEngine& e, float aspect, float b) {
  const SWTransitionGL& g = *e.gl;
  const int n = even_count(e.strip_count);
  const float s_scale = ((float)e.output_width / (float)e.texture_width) / aspect;
  const float s_max = s_scale * aspect;
  const float t_max = (float)e.output_height / (float)e.texture_height;
  e.begin_lit_clip_texture();
  const int dir = e.direction;
  if (dir < 1 || dir > 4) {
    // begin_lit_clip_texture has already run, so this early exit has to close it as well.
    e.end_lit_clip_texture();
    return;
  }
  // Strip size E unfolded, Q projected, the first strip's offset, the fold
  // depth and the normal in the plane of motion; Q + D = E.
  const bool along_x = dir == 1 || dir == 2;
  const bool toward_first = dir == 1 || dir == 3;
  const float E = along_x ? aspect / (float)n : 1.0f / (float)n;
  // Directions 1 and 3 are flat at b = 1 and fully folded at b = 0; the other two run the opposite
  // way. With E = 0.2 and b = 0.25, direction 1 gives Q = 0.05 and D = 0.15, direction 2 gives Q =
  // 0.15 and D = 0.05.
  const float Q = toward_first ? E * b : (1 - b) * E;
  // The strips end at R + n * Q. For direction 2 that is aspect * b + (1 - b) * aspect = aspect,
  // so the far edge stays put while the near one moves.
  const float R = toward_first ? 0 : (along_x ? aspect * b : b);
  const float D = toward_first ? (1 - b) * E : E * b;
  float na = D, nz = Q;
  const float len = std::sqrt(na * na + nz * nz);
  if (len > 0) {
    na /= len;
    nz /= len;
  }
  g.Begin(GL_QUADS);
  for (int k = 0; k < n; ++k) {
    const float p0 = R + (float)k * Q, p1 = p0 + Q;
    const float t0 = (float)k * E, t1 = (float)(k + 1) * E;
    const bool odd = k & 1;
    // Even strips rise from 0 to D and odd ones fall back to 0, so neighbours share an edge at the
    // same depth and the sheet has no gaps.
    const float z0 = odd ? D : 0, z1 = odd ? 0 : D;
    // A rising strip runs along (Q, D), so its normal is (-D, Q); a falling one has (D, Q).
    const float sign = odd ? 1.0f : -1.0f;
    if (along_x) {
      g.Normal3f(sign * na, 0, nz);
      const float u0 = t0 * s_scale, u1 = t1 * s_scale;
      g.TexCoord2f(u0, 0), g.Vertex3f(p0, 0, z0);
      g.TexCoord2f(u1, 0), g.Vertex3f(p1, 0, z1);
      g.TexCoord2f(u1, t_max), g.Vertex3f(p1, 1, z1);
      g.TexCoord2f(u0, t_max), g.Vertex3f(p0, 1, z0);
    } else {
      g.Normal3f(0, sign * na, nz);
      const float v0 = t0 * t_max, v1 = t1 * t_max;
      g.TexCoord2f(0, v0), g.Vertex3f(0, p0, z0);
      g.TexCoord2f(0, v1), g.Vertex3f(0, p1, z1);
      g.TexCoord2f(s_max, v1), g.Vertex3f(aspect, p1, z1);
      g.TexCoord2f(s_max, v0), g.Vertex3f(aspect, p0, z0);
    }
  }
  g.End();
  e.end_lit_clip_texture();
}

void ConcertinaSW::place_progress_line(ProgressLineOverlayQ7& line) {
  const int d = direction.value;
  const float p = (float)progress.value;
  if (d == 1 || d == 2)
    line.place_line(true, false, d == 2, p);
  else
    line.place_line(false, false, false, p);
}

static std::vector<ControlSpec> concertina_controls() {
  using Info = ConcertinaSWInfo;
  std::vector<ControlSpec> rows = {
      option<&Info::direction>("Direction: %s", "To Left,To Right,To Bottom,To Top", 0, 0, 0),
      background_mode_row<Info>(0, 1),
      background_colour_row<Info>(0, 2),
      numeric<&Info::progress>("Turn", 1, -2, 2, 0.005, 2, 0).restores_within(-kPositionBand, kPositionBand),
      numeric<&Info::strips>("Strips", 10, 2, 100, 1, 2, 1),
  };
  TransitionBlockChoices block;
  block.light_z = 1;
  append_transition_block<Info>(rows, block);
  return rows;
}

ZEPHRONS_EFFECT(ConcertinaSW, ConcertinaSWInfo, "be9b53f8-0688-4088-8f0e-eb36ba5a8c79", 2, concertina_controls,
                bind_line_transition<ConcertinaSW>)
