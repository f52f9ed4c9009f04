/*
 * Draws the clip as a fan of triangles around the middle of the frame's bottom edge, with a handle
 * on an arc that opens and closes it. Direction and strip count reach draw_fan_fold through the
 * engine, scale and shift through members, and read_transition_controls sets them all, so it has
 * to run first. The handle turns the mouse angle into the progress control, and
 * draw_progress_handle places the handle again from that control's value.
 */
#include "FanFoldSW.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "../swengine/transition_controls.h"

// ---------------------------------------------------------------- handle

void FanFoldSWOverlayQ7::bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* turn_wrapper) {
  attach(overlay, grabbed);
  wrapper = turn_wrapper;
}

// Puts the first part on the pivot and the second on a circle around it, in pixels, with p = 1 as
// a half turn. In a 1920 by 1080 frame g is 540, so p = 0.5 gives (960, 540). Without an owner
// only turn changes.
void FanFoldSWOverlayQ7::place(float p) {
  turn = p;
  if (!owner) return;
  const float W = (float)owner->width, H = (float)owner->height;
  const float g = std::min(W, H) / 2, a = p * 3.1415926f;
  part_x[0] = W / 2;
  part_y[0] = 0;
  part_x[1] = W / 2 + g * std::cos(a);
  part_y[1] = g * std::sin(a);
}

void FanFoldSWOverlayQ7::mouse(int action, float x, float y) {
  if (!owner) return;
  int hit = hit_part(x, y, part_x, part_y, 2);
  // On a press the moving handle is also tested alone, so it wins where its reach overlaps the
  // pivot's.
  if (action == MOUSE_PRESS && hit_part(x, y, part_x + 1, part_y + 1, 1)) hit = 2;
  run_mouse(action, x, y, hit, [&] {
    if (active_handle != 2) return;
    // Only the angle around the pivot counts, not the distance. The factor is 1 / pi, so the
    // result lies in -1..1 and straight up gives 0.5.
    turn = (float)(std::atan2(y, x - (float)owner->width / 2) * 0.31830989161357204);
  });
}

void FanFoldSWOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS) {
    set_grabbed();
    return;
  }
  if (action != MOUSE_DRAG || active_handle != 2 || !wrapper) return;
  // Below the pivot the turn is negative, as computed.
  set_within_restore_bound(*wrapper, turn);
}

// ---------------------------------------------------------------- effect

void FanFoldSW::read_transition_controls(SWTransitionEngine& e) {
  read_transition_block(e, *static_cast<TransitionBlock*>(this));
  e.direction = direction.value;
  e.strip_count = (int)clamp_to_range(strips, strips.value);
  // The drawing multiplies texture distances from the pivot by this: a scale of 2 gives 0.5, so
  // the fan spans half as much of the picture and shows it twice as large.
  inverse_scale_ = (float)(1 / clamp_to_range(image_scale, image_scale.value));
  shift_x_ = (float)image_shift.x;
  shift_y_ = (float)image_shift.y;
}

void FanFoldSW::fill_fan_texture(SWTransitionEngine& e, const RgbaImage* image, unsigned short* texels) {
  const int W = std::min(e.output_width, image->width), H = std::min(e.output_height, image->height);
  const size_t row_samples = (size_t)e.texture_width * 4;
  // Texture coordinates reach past the image when it is scaled down or
  // shifted: what lies there is transparent, like the border.
  run_rows_fn(e.texture_height, [&](int first, int last) {
    for (int k = first; k <= last; ++k) {
      // Clearing comes before the skip below, so rows past the picture end up transparent too.
      unsigned short* d = texels + (size_t)k * row_samples;
      std::memset(d, 0, row_samples * sizeof(unsigned short));
      if (k >= H - 1) continue;
      const unsigned short* s = image->rows[k];
      // Starts at the second pixel, so column 0 stays transparent. Doubling takes 0..32767 samples
      // to almost the full 16-bit range, 32767 giving 65534; a larger sample would wrap around.
      for (int i = 4; i < W * 4; ++i) d[i] = (unsigned short)(s[i] * 2);
    }
  });
}

void FanFoldSW::draw_fan_fold(SWTransitionEngine& e, float aspect, float progress) {
  const SWTransitionGL& g = *e.gl;
  const bool to_left = e.direction == 2;
  // The control can hold a negative turn, which draws the same as 0.
  float p = std::min(std::max(progress, 0.0f), 1.0f);
  if (to_left) p = 1 - p;
  const int n = even_count(e.strip_count);
  const float delta = 3.14159265358979f / (float)n;
  const float cx = aspect / 2;
  // The chords of the open fan pass outside the frame's top corners: its
  // corners lie on the circle through them widened by 1 / cos(delta / 2).
  const float R = std::sqrt(cx * cx + 1) / std::cos(delta / 2);
  const float s = inverse_scale_;
  const float shift_x = aspect * shift_x_, shift_y = shift_y_;
  // Mirrored strips start at pi - k * p * delta but still run counter-clockwise, so strip 0 lies
  // beyond the left end, below the pivot. One more strip is needed to reach the right end of the
  // fan.
  const int drawn = to_left ? n + 1 : n;
  // The fold depth falls to 0 as the fan opens, so the open fan is flat.
  const float z_fold = (1 - p) / (float)drawn;
  const float s_max = (float)e.output_width / (float)e.texture_width;
  const float t_max = (float)e.output_height / (float)e.texture_height;
  SWTransitionEngine::LitSurface surface;
  surface.wrap = GL_CLAMP;
  e.begin_lit_clip_texture(surface);
  g.Begin(GL_TRIANGLES);
  const float u_pivot = (cx + shift_x) * s_max / aspect, v_pivot = shift_y * t_max;
  // Texture position on the rim for the open-fan angle psi. It doesn't depend on p, so a strip
  // keeps its slice of the picture while it moves. Fully open, with scale 1 and no shift, it
  // matches the drawn position and the picture is undistorted.
  auto tex = [&](float psi, float* u, float* v) {
    *u = (s * R * std::cos(psi) + cx + shift_x) * s_max / aspect;
    *v = (s * R * std::sin(psi) + shift_y) * t_max;
  };
  for (int k = 0; k < drawn; ++k) {
    // "To Left" mirrors where each strip starts; the strip still runs
    // counter-clockwise from there, so its normal faces the viewer.
    float phi = (float)k * p * delta, psi = (float)k * delta;
    if (to_left) {
      phi = 3.141592658f - phi;
      psi = 3.141592658f - psi;
    }
    // The drawn angle shrinks with p, the texture angle does not. With 10 strips delta is 18
    // degrees, so at p = 0.5 each strip covers 9 degrees but still shows 18 degrees of picture.
    const float phi2 = phi + p * delta, psi2 = psi + delta;
    const bool odd = k & 1;
    const float P0[3] = {cx, 0, 0};
    // Odd strips start at z_fold and even ones end there, so neighbours meet at the same depth;
    // this holds in the mirrored order too.
    const float P1[3] = {cx + R * std::cos(phi), R * std::sin(phi), odd ? z_fold : 0};
    const float P2[3] = {cx + R * std::cos(phi2), R * std::sin(phi2), odd ? 0 : z_fold};
    const float e1[3] = {P1[0] - P0[0], P1[1] - P0[1], P1[2] - P0[2]};
    const float e2[3] = {P2[0] - P1[0], P2[1] - P1[1], P2[2] - P1[2]};
    float nrm[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const float len = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
    if (len > 0)
      for (float& c : nrm) c /= len;
    float u1, v1, u2, v2;
    tex(psi, &u1, &v1);
    tex(psi2, &u2, &v2);
    const float* points[3] = {P0, P1, P2};
    const float us[3] = {u_pivot, u1, u2}, vs[3] = {v_pivot, v1, v2};
    for (int c = 0; c < 3; ++c) {
      g.Normal3f(nrm[0], nrm[1], nrm[2]);
      g.TexCoord2f(us[c], vs[c]);
      g.Vertex3f(points[c][0], points[c][1], points[c][2]);
    }
  }
  g.End();
  e.end_lit_clip_texture();
}

void FanFoldSW::draw_progress_handle() {
  fan_handle.place((float)progress.value);
  draw_line(fan_handle.part_x[0], fan_handle.part_y[0], fan_handle.part_x[1], fan_handle.part_y[1]);
  // active_handle counts from 1, the part arrays from 0.
  for (int i = 0; i < 2; ++i) draw_handle(fan_handle.part_x[i], fan_handle.part_y[i], fan_handle.active_handle == i + 1);
}

// ---------------------------------------------------------------- node

static std::vector<ControlSpec> fan_controls() {
  using Info = FanFoldSWInfo;
  std::vector<ControlSpec> rows = {
      option<&Info::direction>("Direction: %s", "To Right,To Left", 0, 0, 0),
      background_mode_row<Info>(0, 1),
      background_colour_row<Info>(0, 2),
      numeric<&Info::progress>("Turn", 1, 0, 1, 0.005, 2, 0).restores_within(-1, 1),
      numeric<&Info::strips>("Strips", 10, 2, 100, 1, 2, 1),
      numeric<&Info::image_scale>("Image Scale", 1, 0.1, 10, 0.005, 2, 2),
      position<&Info::image_shift>("ImageShift_X", "ImageShift_Y", 0, 0, -2, 2, 0.001, 1, 4),
  };
  TransitionBlockChoices block;
  block.light_z = 1;
  append_transition_block<Info>(rows, block);
  return rows;
}

static void bind_fan(NodeQ7*, PluginQ7* effect) {
  FanFoldSW* e = static_cast<FanFoldSW*>(effect);
  e->fan_handle.bind(e, &e->handle_grabbed, &e->progress);
  bind_block_transition(e, &e->fan_handle, nullptr);
}

ZEPHRONS_EFFECT(FanFoldSW, FanFoldSWInfo, "9f032bb2-6681-426e-8e80-89879ff5e10d", 2, fan_controls, bind_fan)
