/*
 * Builds a seeded table of jittered polar grid corners and draws the cells between them as flying,
 * tumbling polygons. Each frame marks the table stale, and the first draw after that rebuilds it,
 * so the frame's later samples reuse the same shards. Drawing joins four neighbouring records into
 * a cell, cuts it to the frame at its rest place, and only then applies the motion of the cell's
 * first record. The polygon helpers work on plain vertex arrays and carry the texture coordinates
 * through the cuts.
 */
#include "ShatterTurnSW.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "../swengine/transition_controls.h"

// Speed draws a shard takes at most before its minimum gives way.
constexpr int kMinSpeedTries = 4096;

// The nothrow form leaves the table null when memory runs out, which process_frame and
// build_shards both test for.
ShatterTurnSW::ShatterTurnSW()
    : BlockTransition(this, input, 2, &output), shards_(new (std::nothrow) ShardRecord[kShardRecords]) {}

void ShatterTurnSW::process_frame() {
  if (!shards_) {
    pass_input_through(input[0], output.image,
                       "ShatterTurnSW: not enough memory for the shard table; input A is passed through.");
    return;
  }
  BlockTransition::process_frame();
}

void ShatterTurnSW::prepare_frame() {
  // The table is rebuilt once in every frame, at its first sample.
  mark_shards_stale();
  BlockTransition::prepare_frame();
}

void ShatterTurnSW::read_transition_controls(SWTransitionEngine& e) {
  read_transition_block(e, *static_cast<TransitionBlock*>(this));
  e.seed = seed.value;
}

void ShatterTurnSW::build_shards(const SWTransitionEngine& e) {
  // With both counts at 0 an early return leaves draw_shards nothing to loop over, instead of
  // counts from an older table.
  rings_ = sectors_ = 0;
  // Held to the controls' ranges: 100 by 100 fit the table.
  const int R = (int)clamp_to_range(radius_div, radius_div.value);
  const int A = (int)clamp_to_range(angle_div, angle_div.value);
  // At least two rings are needed because the ring spacing divides by R - 1, and the sector bound
  // protects outer_angle.
  if (!shards_ || R < 2 || A < 1 || A > kMaxSectors || e.output_width < 1 || e.output_height < 1 ||
      R * A > kShardRecords)
    return;
  // Restarting from the seed makes equal controls give equal shards in every frame. The order of
  // the draws below is therefore part of the look: an added or removed draw changes all the shards
  // after it.
  random_.start(seed.value);
  auto r = [&] { return random_.next(); };
  const float rad_random = (float)clamp_to_range(radius_random, radius_random.value), ang_random = (float)clamp_to_range(angle_random, angle_random.value);
  const float spd = (float)speed.value, min_spd = (float)min_speed.value, rot = (float)rot_speed.value;
  const float aspect = (float)e.output_width / (float)e.output_height;
  // The nominal outer radius lies a little beyond the frame's half diagonal: at 16:9 it is about
  // 1.102 against 1.020.
  const float f = std::sqrt((aspect * aspect + 1.7f) * 0.25f);
  // Ring 0 is the centre itself, so R rings leave R - 1 steps: 10 rings are 9 steps.
  const float ring_step = f / (float)(R - 1), sector_step = 6.283185308f / (float)A;
  const float h = spd * min_spd;
  float outer_angle[kMaxSectors];
  for (int i = 0; i < A; ++i)
    for (int j = 0; j < R; ++j) {
      ShardRecord& s = shards_[(size_t)i * R + j];
      // Ring 0 takes no radius draw, and all its corners fall on the centre. Jitter stays below
      // one step, so even at 0.95 ring 1 keeps a radius of at least 0.05 steps.
      const float radius = j == 0 ? 0.0f : ((2 * r() - 1) * rad_random + (float)j) * ring_step;
      const float angle = ((2 * r() - 1) * ang_random + (float)i) * sector_step;
      if (j == R - 1) outer_angle[i] = angle;
      // The rest place and the texture place start equal, so an unmoved shard shows its own piece
      // of the picture.
      s.x = s.tex_x = std::cos(angle) * radius + aspect / 2;
      s.y = s.tex_y = std::sin(angle) * radius + 0.5f;
      // Draws again until the speed reaches h; a bound the draws cannot
      // reach (or would reach only after thousands of draws, where each one
      // in the controls' ranges reaches it at least one time in ten) ends at
      // the top of the draw.
      float F = 0;
      if (h > 0) {
        int tries = 0;
        do
          F = (2 * r() - 1) * spd + 1;
        while (F < h && ++tries < kMinSpeedTries);
        if (F < h) F = spd + 1;
      }
      // A factor F of 1 carries the shard one nominal outer radius along its ray per unit of
      // progress, and equally far in z.
      const float E = F * f;
      s.dx = std::cos(angle) * E;
      s.dy = std::sin(angle) * E;
      s.dz = E;
      // At a rotation speed of 1, a draw of 0 gives -270 degrees per unit of progress and a draw
      // of 1 gives 90.
      s.tumble_x = (2 * r() - 1.5f) * rot * 180;
      s.tumble_y = (2 * r() - 1.5f) * rot * 180;
      s.tumble_z = (2 * r() - 1.5f) * rot * 180;
    }
  // The outer ring's chords must pass outside the frame's corners: every
  // outer corner lies at least the half diagonal / cos(gap / 2) out, gap the
  // widest angle between neighbouring outer corners.
  float gap = 0;
  for (int i = 0; i < A; ++i) {
    // The last sector's neighbour is the first one a full turn on; without the added turn the
    // difference would be negative and that gap would be missed.
    const float next = i + 1 < A ? outer_angle[i + 1] : outer_angle[0] + 6.283185308f;
    gap = std::max(gap, next - outer_angle[i]);
  }
  const double half_gap_cos = std::cos(gap / 2.0);
  // A chord between two corners at this distance comes no nearer the centre than the half
  // diagonal. Six sectors without jitter have a gap of 60 degrees, so at 16:9 reach is 1.020 /
  // 0.866, about 1.178, and the nominal radius of 1.102 must be pushed out. The floor keeps reach
  // positive and finite when the gap nears half a turn.
  const double reach = std::sqrt(((double)aspect * aspect + 1) * 0.25) / std::max(half_gap_cos, 1e-3);
  for (int i = 0; i < A; ++i) {
    ShardRecord& s = shards_[(size_t)i * R + R - 1];
    const double ox = s.x - aspect / 2.0, oy = s.y - 0.5;
    if (std::sqrt(ox * ox + oy * oy) >= reach) continue;
    const float angle = outer_angle[i];
    // The corner moves along its own ray, and its texture place moves with it, so the picture at
    // rest does not stretch.
    s.x = s.tex_x = (float)(std::cos(angle) * reach + aspect / 2.0);
    s.y = s.tex_y = (float)(std::sin(angle) * reach + 0.5);
  }
  // The counts are published only after the whole table is filled.
  rings_ = R;
  sectors_ = A;
}

void ShatterTurnSW::draw_shards(SWTransitionEngine& e, float aspect, float t) {
  const SWTransitionGL& g = *e.gl;
  if (stale_) {
    build_shards(e);
    stale_ = false;
  }
  const float s_scale = ((float)e.output_width / (float)e.texture_width) / aspect;
  const float t_scale = (float)e.output_height / (float)e.texture_height;
  e.begin_lit_clip_texture();
  const bool cull = back_cull.value;
  if (cull) {
    g.Enable(GL_CULL_FACE);
    g.CullFace(GL_BACK);
  }
  // The slight slack on the far sides keeps rounding from sending cells that end on the border
  // through the clipper.
  const ShardRect frame = {0, aspect + 0.00001f, 0, 1.00001f};
  const int A = sectors_, R = rings_;
  for (int s = 0; s < A; ++s) {
    const int s2 = s + 1 < A ? s + 1 : 0;
    for (int j = 0; j < R; ++j) {
      // The outermost shard joins the outer edge to the centre.
      const int j2 = j + 1 < R ? j + 1 : 0;
      const ShardRecord& rec = shards_[(size_t)s * R + j];
      const float ax = t * rec.tumble_x, ay = t * rec.tumble_y, az = t * rec.tumble_z;
      auto turned_away = [](float angle) { return angle < -90 || angle > 90; };
      // The angles are not wrapped, so a shard dropped past 90 degrees stays dropped as t goes on
      // growing, even after a full turn.
      if (cull && (turned_away(ax) || turned_away(ay) || turned_away(az))) continue;
      // The corners run round the cell in order. Only rec's flight and tumble move it; the other
      // three records lend just their places.
      const ShardRecord* corner[4] = {&rec, &shards_[(size_t)s * R + j2], &shards_[(size_t)s2 * R + j2],
                                      &shards_[(size_t)s2 * R + j]};
      float cx = 0, cy = 0;
      ShardVertex poly[16];
      for (int k = 0; k < 4; ++k) {
        cx += corner[k]->x;
        cy += corner[k]->y;
        poly[k] = {corner[k]->x, corner[k]->y, corner[k]->tex_x * s_scale, corner[k]->tex_y * t_scale};
      }
      // The pivot is the mean of the uncut corners, so clipping a border shard does not shift the
      // point it tumbles about.
      cx /= 4;
      cy /= 4;
      int n = 4;
      // The test uses rest places, before any motion: it removes what lies outside the picture,
      // while a shard may still fly out of the frame.
      const int where = classify_shard_in_frame(frame, poly, n);
      if (where == 0) continue;
      if (where == 1 && !clip_shard_to_frame(frame, poly, n)) continue;
      g.PushMatrix();
      // A shard at rest keeps the scene's matrix exactly: moving to its
      // centre and back would round its corners away from its neighbours'.
      const bool moved = t * rec.dx != 0 || t * rec.dy != 0 || t * rec.dz != 0 || ax != 0 || ay != 0 || az != 0;
      if (moved) {
        // The GL applies the last call first: the shard is brought to the origin, turned about z,
        // then x, then y, put back at its centre and finally flown out.
        g.Translatef(t * rec.dx, t * rec.dy, t * rec.dz);
        g.Translatef(cx, cy, 0);
        g.Rotatef(ay, 0, 1, 0);
        g.Rotatef(ax, 1, 0, 0);
        g.Rotatef(az, 0, 0, 1);
        g.Translatef(-cx, -cy, 0);
      }
      auto vertex = [&](const ShardVertex& p) { flat_vertex(g, p.x, p.y, p.u, p.v); };
      if (where == 2) {
        g.Begin(GL_QUADS);
        for (int k = 0; k < n; ++k) vertex(poly[k]);
        g.End();
      } else {
        // The clipped polygon as a fan about its mean point: a fan from one
        // corner makes slivers whose texture the GL places a texel off.
        ShardVertex mid = {0, 0, 0, 0};
        for (int k = 0; k < n; ++k) {
          mid.x += poly[k].x / (float)n;
          mid.y += poly[k].y / (float)n;
          mid.u += poly[k].u / (float)n;
          mid.v += poly[k].v / (float)n;
        }
        g.Begin(GL_TRIANGLE_FAN);
        vertex(mid);
        // The extra step repeats the first rim vertex to close the fan.
        for (int k = 0; k <= n; ++k) vertex(poly[k % n]);
        g.End();
      }
      g.PopMatrix();
    }
  }
  if (cull) g.Disable(GL_CULL_FACE);
  e.end_lit_clip_texture();
}

// ---------------------------------------------------------------- polygons

int classify_shard_in_frame(const ShardRect& r, const ShardVertex* poly, int n) {
  int left = 0, right = 0, below = 0, above = 0;
  for (int k = 0; k < n; ++k) {
    left += poly[k].x < r.x_min;
    right += poly[k].x > r.x_max;
    below += poly[k].y < r.y_min;
    above += poly[k].y > r.y_max;
  }
  if (left + right + below + above == 0) return 2;
  // Only a single edge with all vertices beyond it proves the shard outside. One lying across a
  // frame corner can still be outside yet return 1; the clipper then reports it empty.
  if (left == n || right == n || below == n || above == n) return 0;
  return 1;
}

int clip_shard_half_plane(const ShardVertex* src, int n, ShardVertex* dst, float sign, float bound, int axis) {
  auto side = [&](const ShardVertex& v) { return sign * (axis == 0 ? v.x : v.y) - bound; };
  int out = 0;
  for (int k = 0; k < n; ++k) {
    const ShardVertex& a = src[k];
    const ShardVertex& b = src[(k + 1) % n];
    const float da = side(a), db = side(b);
    if (da <= 0) dst[out++] = a;
    if ((da <= 0) != (db <= 0)) {
      // The signs differ here, so the divisor is not 0. From x 0.9 to 1.3 with bound 1, da is -0.1
      // and db 0.3, so f is 0.25 and the new vertex lands at 1.0.
      const float f = da / (da - db);
      dst[out++] = {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.u + (b.u - a.u) * f, a.v + (b.v - a.v) * f};
    }
  }
  return out;
}

bool clip_shard_to_frame(const ShardRect& r, ShardVertex* poly, int& n) {
  struct Edge {
    float sign, bound;
    int axis;
  };
  // Lower bounds are negated on both sides, so x >= x_min becomes -x + x_min <= 0 and one test
  // serves all four edges.
  const Edge edges[4] = {{-1, -r.x_min, 0}, {1, r.x_max, 0}, {-1, -r.y_min, 1}, {1, r.y_max, 1}};
  ShardVertex work[16];
  for (const Edge& ed : edges) {
    bool beyond = false;
    for (int k = 0; k < n; ++k) beyond = beyond || ed.sign * (ed.axis == 0 ? poly[k].x : poly[k].y) - ed.bound > 0;
    if (!beyond) continue;
    // The cut goes to a separate array because a pass can write more vertices than it has read,
    // which would overwrite corners still needed.
    const int m = clip_shard_half_plane(poly, n, work, ed.sign, ed.bound, ed.axis);
    std::copy(work, work + m, poly);
    n = m;
    if (n == 0) return false;
  }
  return true;
}

// ---------------------------------------------------------------- node

static bool shards_stale(PluginQ7* effect, NodeQ7*, int, double) {
  static_cast<ShatterTurnSW*>(effect)->mark_shards_stale();
  return true;
}

static std::vector<ControlSpec> shatter_controls() {
  using Info = ShatterTurnSWInfo;
  // Controls that build_shards reads carry the stale callback; Turn and Back Cull act only at
  // drawing time and do without it.
  std::vector<ControlSpec> rows = {
      background_mode_row<Info>(0, 1),
      background_colour_row<Info>(0, 2),
      numeric<&Info::progress>("Turn", 0, 0, 10, 0.005, 1, 0).restores_within(-kPositionBand, kPositionBand),
      numeric<&Info::angle_div>("Angle Div", 10, 6, 100, 1, 1, 1).on_change(shards_stale),
      numeric<&Info::angle_random>("Ang Random", 0.3, 0, 0.95, 0.01, 1, 2).on_change(shards_stale),
      numeric<&Info::radius_div>("Radius Div", 10, 4, 100, 2, 1, 3).on_change(shards_stale),
      numeric<&Info::radius_random>("Rad Random", 0.3, 0, 0.95, 0.01, 1, 4).on_change(shards_stale),
      numeric<&Info::speed>("Speed", 1, 0, 5, 0.01, 2, 0).on_change(shards_stale),
      numeric<&Info::min_speed>("Min Speed", 0.5, 0, 1, 0.01, 2, 1).on_change(shards_stale),
      numeric<&Info::rot_speed>("Rot Speed", 1, 0, 5, 0.01, 2, 2).on_change(shards_stale),
      numeric<&Info::seed>("Seed", 1, 1, 999999, 1, 0, 3).on_change(shards_stale),
      checkbox<&Info::back_cull>("Back Cull", true, 3, 2),
  };
  TransitionBlockChoices block;
  block.light_z = 1;
  append_transition_block<Info>(rows, block);
  return rows;
}

ZEPHRONS_EFFECT(ShatterTurnSW, ShatterTurnSWInfo, "d49d2b7d-8d5f-401a-82a3-b3088ac05253", 2, shatter_controls,
                bind_line_transition_past_range<ShatterTurnSW>)
