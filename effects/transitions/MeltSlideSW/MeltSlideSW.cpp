/*
 * Draws clip A as strips one pixel wide whose ends are roughened by gradient noise. Reading the
 * controls stores the direction in the engine, and each draw takes it from there. A draw refills
 * the noise gradients from the seed, turns them into one offset per strip, then scales the offsets
 * by the progress and emits a quad per strip. The gradients, the generator and the offsets are
 * shared members, so that order matters.
 */
#include "MeltSlideSW.h"

#include <algorithm>
#include <cmath>

#include "../swengine/transition_controls.h"

void MeltSlideSW::read_transition_controls(SWTransitionEngine& e) {
  read_transition_block(e, *static_cast<TransitionBlock*>(this));
  e.direction = direction.value;
}

void MeltSlideSW::fill_melt_gradients() {
  // The discarded draw is part of the sequence: without it every gradient would take different
  // numbers and the same seed would give another edge.
  random_.next();
  for (Vec3& v : noise_.gradients) {
    const float a = random_.next(), b = random_.next();
    // A height spread evenly over -1..1 with an even angle round the axis gives directions spread
    // evenly over the sphere.
    const float z = 1 - 2 * a;
    const float r = std::sqrt(1 - z * z);
    v.x = std::cos(6.283185307179586f * b) * r;
    v.y = std::sin(6.283185307179586f * b) * r;
    v.z = z;
  }
}

void MeltSlideSW::melt_offsets(int n, float progress, float limit) {
  offsets_.assign((size_t)std::max(n, 0), 0.0f);
  if (n < 1) return;
  const float m = (float)motion.value * progress;
  float lo = 0, hi = 0;
  for (int i = 0; i < n; ++i) {
    const float u = (float)i / (float)n;
    const float v = noise_.turbulence(u + 2 * m, u + m, u + m, 1, limit);
    offsets_[(size_t)i] = v;
    lo = i == 0 ? v : std::min(lo, v);
    // The first strip starts both bounds, so noise that never crosses 0 still gets its true range.
    hi = i == 0 ? v : std::max(hi, v);
  }
  // Equal offsets (one strip, or no octave below the limit) leave every edge
  // at the progress.
  const float amp = (float)clamp_to_range(amplitude, amplitude.value);
  // The lowest strip gets offset 0 and the highest the full amplitude, whatever the noise's own
  // range.
  const float range = hi - lo;
  for (float& v : offsets_) v = range > 0 ? (v - lo) / range * amp : 0.0f;
}

void MeltSlideSW::draw_melt(SWTransitionEngine& e, float aspect, float p, bool first_sample) {
  const SWTransitionGL& g = *e.gl;
  const int W = e.output_width, H = e.output_height;
  const float s_scale = ((float)W / (float)e.texture_width) / aspect;
  const float t_scale = (float)H / (float)e.texture_height;
  e.begin_lit_clip_texture();
  // The first ghost of a pass restarts the generator; each later ghost
  // carries its history on and so draws other noise.
  int& state = random_.state();
  if (first_sample) {
    state = -1;
    fill_melt_gradients();
  }
  state = seed.value;
  fill_melt_gradients();

  const int dir = e.direction;
  const bool columns = dir == 1 || dir == 2;
  const int n = columns ? W : H;
  melt_offsets(n, p, (float)W * (float)detail.value * 0.005f);
  const float A = (float)clamp_to_range(amplitude, amplitude.value);
  // The gain fades the roughness near both ends, so p 0 and 1 give straight edges at exactly 0 and
  // 1. With A 0.2, p 0.9 gives gain 0.5 and edges from 0.9 to 1.0; p 0.1 also gives 0.5 and edges
  // from 0.1 to 0.2.
  float gain = std::min((1 - p) / A, 1.0f);
  if (A > p) gain *= p / A;
  for (int i = 0; i < n; ++i) {
    const float edge = p + offsets_[(size_t)i] * gain;
    g.Begin(GL_QUADS);
    if (columns) {
      const float x0 = (float)i * aspect / (float)n, x1 = x0 + aspect / (float)n;
      // Direction 1 keeps the part before the edge and is whole at p 1; direction 2 keeps the part
      // after it and is whole at p 0. Rows do the same with 3 and 4.
      const float y0 = dir == 1 ? 0 : edge, y1 = dir == 1 ? edge : 1;
      flat_column_quad(g, x0, x1, y0, y1, s_scale, t_scale);
    } else {
      const float y0 = (float)i / (float)H, y1 = y0 + 1.0f / (float)H;
      const float xe = edge * aspect;
      const float x0 = dir == 3 ? 0 : xe, x1 = dir == 3 ? xe : aspect;
      const float s_max = (float)W / (float)e.texture_width;
      flat_row_quad(g, x0, x1, y0, y1, s_max, t_scale);
    }
    g.End();
  }
  e.end_lit_clip_texture();
}

void MeltSlideSW::place_progress_line(ProgressLineOverlayQ7& line) {
  const int d = direction.value;
  const float p = (float)progress.value;
  if (d == 3 || d == 4)
    line.place_line(true, false, d == 4, p);
  else
    line.place_line(false, false, false, p);
}

static std::vector<ControlSpec> melt_controls() {
  using Info = MeltSlideSWInfo;
  std::vector<ControlSpec> rows = {
      option<&Info::direction>("Direction: %s", "To Bottom,To Top,To Left,To Right", 0, 0, 0),
      background_mode_row<Info>(0, 1),
      background_colour_row<Info>(0, 2),
      numeric<&Info::progress>("Turn", 1, -2, 2, 0.005, 2, 0).restores_within(-kPositionBand, kPositionBand),
      numeric<&Info::amplitude>("Amplitude", 0.2, 0.005, 0.5, 0.005, 2, 1),
      numeric<&Info::detail>("Detail", 50, 0.01, 100, 0.01, 2, 2),
      numeric<&Info::motion>("Motion", 0, 0, 5, 0.01, 2, 3),
      numeric<&Info::seed>("Seed", 1, 1, 999999, 1, 0, 6),
  };
  TransitionBlockChoices block;
  block.light_z = 1;
  block.samples = "Ghosts: %s";
  block.samples_default = 0;
  append_transition_block<Info>(rows, block);
  return rows;
}

ZEPHRONS_EFFECT(MeltSlideSW, MeltSlideSWInfo, "6973c4f8-3608-4a40-a875-efb207d2cbf6", 2, melt_controls,
                bind_line_transition_past_range<MeltSlideSW>)
