/*
 * Walks along a spiral band in steps of a sixtieth of a turn, from the centre outward, and draws
 * it as lit quads. For each step it places the four corners flat, lifts them by a height that
 * depends on angle and progress, twists the two ends and computes a normal. A small ring of recent
 * quads lets neighbouring normals be averaged, and a ring of outer corners supplies the inner edge
 * of the next turn.
 */
#include "SpiralTurnSW.h"

#include <algorithm>
#include <cmath>

#include "../swengine/transition_controls.h"

namespace {

float length3(const float v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// p turned about the axis (unit) through centre c by angle.
void turn_about(SpiralPoint& p, const float c[3], const float axis[3], float angle) {
  // This is Rodrigues' rotation formula, which keeps lengths only if the axis has length 1;
  // twist_spiral_quad normalises it first.
  const float co = std::cos(angle), si = std::sin(angle);
  const float d[3] = {p.x - c[0], p.y - c[1], p.z - c[2]};
  const float ax = axis[0], ay = axis[1], az = axis[2];
  const float dot = ax * d[0] + ay * d[1] + az * d[2];
  const float cross[3] = {ay * d[2] - az * d[1], az * d[0] - ax * d[2], ax * d[1] - ay * d[0]};
  p.x = c[0] + co * d[0] + si * cross[0] + (1 - co) * dot * ax;
  p.y = c[1] + co * d[1] + si * cross[1] + (1 - co) * dot * ay;
  p.z = c[2] + co * d[2] + si * cross[2] + (1 - co) * dot * az;
}

void turn_pair(SpiralPoint& a, SpiralPoint& b, const float axis[3], float angle) {
  // No turn leaves the corners exactly where they are.
  if (angle == 0) return;
  const float c[3] = {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
  turn_about(a, c, axis, angle);
  turn_about(b, c, axis, angle);
}

}  // namespace

void twist_spiral_quad(SpiralQuad& q, const float axis_ab[3], float angle_ab, const float axis_cd[3], float angle_cd) {
  float u[3] = {axis_ab[0], axis_ab[1], axis_ab[2]}, w[3] = {axis_cd[0], axis_cd[1], axis_cd[2]};
  for (float* v : {u, w}) {
    const float len = length3(v);
    // An axis of almost no length is left as it is, which avoids a division by zero.
    if (len > 1e-6f)
      for (int i = 0; i < 3; ++i) v[i] /= len;
  }
  turn_pair(q.p[0], q.p[1], u, angle_ab);
  turn_pair(q.p[2], q.p[3], w, angle_cd);
}

void spiral_quad_normal(SpiralQuad& q) {
  float sum[3] = {0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    const SpiralPoint &a = q.p[i], &b = q.p[(i + 1) % 4], &c = q.p[(i + 2) % 4];
    const float e1[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, e2[3] = {c.x - b.x, c.y - b.y, c.z - b.z};
    // In the flat first turn both inner corners sit on the centre, so one edge has no length. The
    // two products that use it are skipped and the others give the normal.
    if (length3(e1) < 1e-6f || length3(e2) < 1e-6f) continue;
    sum[0] += e1[1] * e2[2] - e1[2] * e2[1];
    sum[1] += e1[2] * e2[0] - e1[0] * e2[2];
    sum[2] += e1[0] * e2[1] - e1[1] * e2[0];
  }
  const float len = length3(sum);
  for (int i = 0; i < 3; ++i) q.normal[i] = len > 1e-6f ? sum[i] / len : sum[i];
}

void SpiralTurnSW::read_transition_controls(SWTransitionEngine& e) {
  read_transition_block(e, *static_cast<TransitionBlock*>(this));
}

void SpiralTurnSW::draw_spiral(SWTransitionEngine& e, float aspect, float progress) {
  const SWTransitionGL& g = *e.gl;
  const float s_scale = ((float)e.output_width / (float)e.texture_width) / aspect;
  const float t_scale = (float)e.output_height / (float)e.texture_height;
  SWTransitionEngine::LitSurface surface;
  // The quad's corners get different normals, so smooth shading is needed to blend the light
  // between them.
  surface.shading = GL_SMOOTH;
  e.begin_lit_clip_texture(surface);

  const float T = (float)clamp_to_range(thickness, thickness.value);
  const float twist_rate = (float)twist.value;
  // The radius is k times the angle, so it grows by one thickness per full turn and each turn
  // borders the one before.
  const float k = T * 0.15915494307111402f;
  const float a2 = (float)e.output_width / (float)e.output_height;
  const float reach = std::sqrt((a2 * a2 + 1.1f) * 0.25f);
  // This is the angle at which the inner edge reaches just past the half diagonal. At 16:9 with
  // thickness 0.1, reach is about 1.032 and end about 64.8 radians, a little over 10 turns.
  const float end = 6.283185308f * reach / T;
  const float cx = a2 / 2, cy = 0.5f;
  const float eye = e.eye_distance;
  // The lift q rises along the band. At progress 0, P is -(end + 2 pi) and q is 0 everywhere, so
  // the band lies flat; at 0.5 it runs from 0 at angle 0 to 1 at end; at 1 even the innermost
  // start has q 1, a full eye distance.
  const float P = 2 * (progress - 0.5f) * (end + 6.283185308f);
  const float step = 0.10471976f, half = 0.05235988f, two_pi = 6.283185308f;
  auto q = [&](float phi) { return std::max(0.0f, (phi + P) / end); };
  auto point = [&](float phi, float r, float z) {
    SpiralPoint p;
    p.x = cx + r * std::cos(phi);
    p.y = cy + r * std::sin(phi);
    p.z = z;
    p.u = p.x * s_scale;
    p.v = p.y * t_scale;
    return p;
  };
  // The band's outer corners of the last turn: a quad's inner corners are
  // the outer ones a turn (60 steps) back, so neighbouring turns share their
  // edge exactly.
  constexpr int kTurnSteps = 60;
  // Step n needs the corners from n - 60 to n + 1, which is exactly 62 slots; a smaller ring would
  // overwrite an inner corner before its use.
  SpiralPoint outer[kTurnSteps + 2];
  auto outer_at = [&](int n) -> SpiralPoint& { return outer[n % (kTurnSteps + 2)]; };
  const SpiralPoint centre = point(0, 0, 0);

  SpiralQuad ring[3];
  // Starting a turn before 0 makes the outer radius begin at 0, so the first turn fills the middle
  // as wedges from the centre.
  float theta = -6.2831855f;
  // The negated comparison also leaves when end is NaN, and the lit texture is closed on this path
  // too.
  if (!(end > -two_pi)) {
    e.end_lit_clip_texture();
    return;
  }
  for (int n = 0;; ++n) {
    const float theta2 = theta + step;
    const float r_in = theta >= 0 ? k * theta : 0, r_in2 = theta >= 0 ? k * theta2 : 0;
    const float r_out = k * (theta + two_pi), r_out2 = k * (theta2 + two_pi);
    const float z1 = eye * q(theta), z2 = eye * q(theta2);
    if (n == 0) outer_at(0) = point(theta, r_out, 0);
    outer_at(n + 1) = point(theta2, r_out2, 0);
    SpiralQuad& quad = ring[n % 3];
    SpiralPoint A = centre, D = centre;
    if (n >= kTurnSteps) {
      A = outer_at(n - kTurnSteps);
      D = outer_at(n + 1 - kTurnSteps);
    }
    SpiralPoint B = outer_at(n), C = outer_at(n + 1);
    // The stored corners stay flat and only the copies are lifted, so a shared edge can take one
    // height in its own turn and another in the next.
    A.z = B.z = z1;
    C.z = D.z = z2;
    quad.p[0] = A;
    quad.p[1] = B;
    quad.p[2] = C;
    quad.p[3] = D;
    // The difference over half a step either way gives the direction of the band's middle line,
    // including its climb, as the axis for the twist.
    auto tangent = [&](float phi, float mid, float out[3]) {
      out[0] = (std::cos(phi + half) - std::cos(phi - half)) * mid;
      out[1] = (std::sin(phi + half) - std::sin(phi - half)) * mid;
      out[2] = eye * (q(phi + half) - q(phi - half));
    };
    float t1[3], t2[3];
    tangent(theta, (r_in + r_out) / 2, t1);
    tangent(theta2, (r_in2 + r_out2) / 2, t2);
    // The twist grows with the lift, so parts still lying flat get angle 0 and keep their corners
    // exactly.
    twist_spiral_quad(quad, t1, twist_rate * q(theta), t2, twist_rate * q(theta2));
    spiral_quad_normal(quad);
    // Drawing runs one quad behind, because the averaged normals also need the quad that follows.
    // The three slots hold the previous, the drawn and the next one; the first quad stands in for
    // its own missing predecessor.
    if (n >= 1) {
      const SpiralQuad& drawn = ring[(n - 1) % 3];
      const SpiralQuad& before = n >= 2 ? ring[(n - 2) % 3] : drawn;
      float inner_n[3], outer_n[3];
      for (int i = 0; i < 3; ++i) {
        inner_n[i] = (drawn.normal[i] + before.normal[i]) / 2;
        outer_n[i] = (drawn.normal[i] + quad.normal[i]) / 2;
      }
      g.Begin(GL_QUADS);
      for (int c = 0; c < 4; ++c) {
        const float* nrm = c == 0 || c == 3 ? inner_n : outer_n;
        const SpiralPoint& p = drawn.p[c];
        g.Normal3f(nrm[0], nrm[1], nrm[2]);
        g.TexCoord2f(p.u, p.v);
        g.Vertex3f(p.x, p.y, p.z);
      }
      g.End();
    }
    // The last quad built only lends its normal and is not drawn, so the drawn band stops at most
    // one step short of end.
    if (!(end > theta2)) break;
    theta = theta2;
  }
  e.end_lit_clip_texture();
}

static std::vector<ControlSpec> spiral_controls() {
  using Info = SpiralTurnSWInfo;
  std::vector<ControlSpec> rows = {
      background_mode_row<Info>(0, 1),
      background_colour_row<Info>(0, 2),
      numeric<&Info::progress>("Turn", 0, 0, 1, 0.005, 2, 0).restores_within(-kPositionBand, kPositionBand),
      numeric<&Info::twist>("Twist", 0, 0, 10, 0.01, 2, 1),
      numeric<&Info::thickness>("Thickness", 0.1, 0.01, 0.95, 0.01, 2, 2),
  };
  TransitionBlockChoices block;
  block.light_z_max = 100;
  append_transition_block<Info>(rows, block);
  return rows;
}

ZEPHRONS_EFFECT(SpiralTurnSW, SpiralTurnSWInfo, "3a7163c8-5865-4561-814d-818558b66009", 2, spiral_controls,
                bind_line_transition_past_range<SpiralTurnSW>)
