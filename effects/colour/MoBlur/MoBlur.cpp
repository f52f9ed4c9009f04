/*
 * Smears the previous frame along the motion that leads to the current one. process_frame gets the
 * buffers, fetches the earlier frame, settles the region from the bright box or the region
 * controls, estimates a motion field and passes it to render_motion_blur. The field and a few
 * facts about the frame stay in the object afterwards: draw shows the vectors from them, and
 * update_bound_enables uses them to measure the box again when a control changes.
 */
#include "MoBlur.h"

#include <algorithm>
#include <cmath>

#include "framework/enable_rules.h"
#include "motion/motion_splat.h"

namespace {
// Slots in workspace.images: the earlier frame, and the image handed to the bright box search. The
// constructor's image_count has to cover both.
enum { kPrevious = 0, kBright = 1 };
}

MoBlur::MoBlur() { workspace.image_count = 2; }

MoBlur::~MoBlur() {
  free_motion_field(field);
  release_motion_buffers(workspace);
}

void MoBlur::update_scale_enables() { y_scale.set_disabled(on_at(match_scales)); }

void MoBlur::prepare_frame() { update_scale_enables(); }

// Centre is stored as fractions of width and height, but both sizes are fractions of the width. In
// a 1920 x 1080 frame, a box of 480..1440 by 270..810 gives centre 0.5, 0.5 and sizes 0.5 and
// 0.28125.
void MoBlur::region_from_bright_box(int f, double length, bool also_keyed, double key_time) {
  MotionWorkspace& ws = workspace;
  find_bright_bounds(ws, input[1], length, ws.images[kBright], f);
  const float W = (float)ws.width, H = (float)ws.height;
  const float x0 = (float)ws.bright_x0, x1 = (float)ws.bright_x1, y0 = (float)ws.bright_y0,
              y1 = (float)ws.bright_y1;
  const float cx = ((x1 - x0) * 0.5f + x0) / W, cy = ((y1 - y0) * 0.5f + y0) / H;
  const float xs = (x1 - x0) / W, ys = (y1 - y0) / W;
  centre.set(-1, cx, cy);
  x_scale.set(-1, xs);
  y_scale.set(-1, ys);
  if (also_keyed) {
    centre.set(key_time, cx, cy);
    x_scale.set(key_time, xs);
    y_scale.set(key_time, ys);
  }
}

void MoBlur::update_bound_enables(double t) {
  // Before a first frame there is no frame number, length or buffer to use.
  if (!have_frame_ || !workspace.ready()) return;
  const bool on = on_at(auto_bound, t);
  ab_thresh.set_disabled(!on);
  auto_key.set_hidden(!on);
  if (!on) return;
  // A measured box has its own height, which would be ignored in favour of X Scale while Match
  // Scales is on.
  match_scales.set(-1, 0);
  workspace.bright_threshold = saturate_int(ab_thresh.value * 327.67, 0, 32767);
  // Starts one frame back, as process_frame does, so both measure the same pair of frames.
  region_from_bright_box(last_frame_ - 1, last_length_, on_at(auto_key, t), t);
}

void MoBlur::render_motion_blur(RgbaImage* out, const RgbaImage* prev, const RgbaImage* cur,
                                const MotionField* f, int step_cap, float start, float end, float length_scale) {
  MotionWorkspace& ws = workspace;
  const int W = ws.made_width, H = ws.made_height;
  start = std::max(start, 1.0f);
  end = std::max(end, 1.0f);
  // At least two samples are needed, because the position along the streak divides by n - 1.
  step_cap = std::max(step_cap, 2);
  clear_splat_planes(ws);
  const SplatPlanes planes = splat_planes(ws);
  // Every band walks, in order, the rows of the previous frame whose streaks
  // can reach it and keeps what lands in its rows: the same sums, in the
  // same order, on any processor count.
  const int reach = splat_row_reach(f, length_scale);
  run_fixed_bands(H, [&](int first, int last) {
    for (int y = std::max(first - reach, 0); y <= std::min(last + reach, H - 1); ++y) {
      const RgbaPixel* row = prev->row(y);
      const float* fdx = f->dx + (size_t)y * W;
      const float* fdy = f->dy + (size_t)y * W;
      for (int x = 0; x < W; ++x) {
        const float dx = fdx[x], dy = fdy[x];
        const uint16_t* s = &row[x].r;
        const float sc[4] = {(float)s[0], (float)s[1], (float)s[2], (float)s[3]};
        // A still pixel goes in whole with weight 1. Tiny frames take this path too, as the clamp
        // to 1..W - 2 has no room below three pixels. The row test lets just the band that owns
        // the row add it, since neighbouring bands walk the same rows.
        if ((std::fabs(dx) < 0.0001f && std::fabs(dy) < 0.0001f) || W < 3 || H < 3) {
          if (y < first || y > last) continue;
          const size_t i = (size_t)y * W + x;
          for (int c = 0; c < 4; ++c) planes.sum[c][i] += sc[c];
          planes.weight[i] += 1.0f;
          continue;
        }
        // The streak's end is held one pixel inside the frame edge.
        const float ex = std::min(std::max((float)x + length_scale * dx, 1.0f), (float)(W - 2));
        const float ey = std::min(std::max((float)y + length_scale * dy, 1.0f), (float)(H - 2));
        const float lo = std::min((float)y, ey), hi = std::max((float)y, ey);
        // The extra row is there because a bilinear deposit also reaches the row below its
        // position.
        if ((int)hi + 1 < first || (int)lo > last) continue;
        float c[4];
        // The end colour is read at the full, unscaled vector, where the pixel arrives in the
        // current frame. LScale changes the streak's length but not the place its end colour comes
        // from.
        sample_splat_colour(cur, std::min(std::max((float)x + dx, 1.0f), (float)(W - 2)),
                            std::min(std::max((float)y + dy, 1.0f), (float)(H - 2)), c);
        const float sx = ex - (float)x, sy = ey - (float)y;
        // About one and a half samples per pixel of length: a streak of 10 pixels asks for 16,
        // which step_cap may then lower.
        int n = (int)((std::sqrt(sx * sx + sy * sy) + 1.0f) * 1.5f);
        n = std::min(std::max(n, 2), step_cap);
        for (int i = 0; i < n; ++i) {
          const float k = (float)i / (float)(n - 1);
          float col[4];
          for (int ch = 0; ch < 4; ++ch) col[ch] = sc[ch] + (c[ch] - sc[ch]) * k;
          // Weight runs evenly from start to end along the streak: with 1, 3 and five samples it
          // is 1, 1.5, 2, 2.5 and 3. A larger end weight therefore favours the colours nearer the
          // current frame.
          deposit_bilinear(planes, (float)x + sx * k, (float)y + sy * k, col, start + (end - start) * k, first,
                           last);
        }
      }
    }
  });
  pull_push_fill(ws, out);
}

void MoBlur::process_frame() {
  RgbaImage* out = output.image;
  RgbaImage* cur = input[0].image;
  if (!out || !cur) return;
  const int W = out->width, H = out->height;
  const bool motion = apply_motion.value;
  const float blur = (float)clamp_to_range(pre_blur, pre_blur.value);
  const float start = (float)start_weight.value, end = (float)end_weight.value;
  // The control counts gaps between samples, hence the added one: a MaxSteps of 5 allows six
  // samples.
  const int step_cap = std::min(std::max(max_steps.value, 2), 200) + 1;
  const float outlier = (float)l_thresh.value * 327.67f;
  const float length_scale = (float)l_scale.value;
  const bool display = display_motion.value, bound = auto_bound.value, keyed = auto_key.value;
  const int frame = (int)time;
  const double length = input_length;
  // Kept so that draw follows the settings this frame was made with, not later changes.
  motion_last_ = motion;
  display_last_ = display;

  MotionWorkspace& ws = workspace;
  if (!motion_buffers_for_frame(ws, W, H)) {
    pass_input_through(input[0], out, "");  // the buffers said why
    if (!alpha_flag) out->copy_alpha_from(cur);
    return;
  }
  have_frame_ = true;
  last_frame_ = frame;
  last_length_ = length;
  free_motion_field(field);
  // Cleared at once, since the fetch below may return early and draw and the destructor still look
  // at field.
  field = nullptr;

  RgbaImage* prev = ws.images[kPrevious];
  prev->copy_from(*cur);  // frame 0 has no earlier frame
  // prev is passed by address and may be pointed at another image, so later steps use prev and not
  // the workspace slot.
  if (time > 0 && !fetch_frame_or_pass(input[0], time - 1, &prev, input[0], out, "MoBlur", "the input")) return;

  int x0, x1, y0, y1;
  if (bound) {
    ws.bright_threshold = saturate_int(ab_thresh.value * 327.67, 0, 32767);
    region_from_bright_box(frame - 1, length, keyed, (double)frame);
    x0 = ws.bright_x0;
    x1 = ws.bright_x1;
    y0 = ws.bright_y0;
    y1 = ws.bright_y1;
  } else {
    const double cx = centre.x, cy = centre.y, xs = x_scale.value;
    const double ys = match_scales.value ? xs : y_scale.value;
    x0 = saturate_int((cx - xs / 2) * W);
    x1 = saturate_int((cx + xs / 2) * W);
    // The height is measured in frame widths, so equal scales make a square. At 1920 x 1080 with
    // the centre at 0.5 and both scales at 0.5, the rows run from 60 to 1020.
    y0 = saturate_int(cy * H - W * ys / 2);
    y1 = saturate_int(cy * H + W * ys / 2);
  }

  if (motion) {
    out->fill(0, 0, 0, 32767);
    field = estimate_motion(ws, prev, cur, W, H, 16, 16, blur, 4, x0, x1, y0, y1, 1, outlier);
    if (field)
      render_motion_blur(out, prev, cur, field, step_cap, start, end, length_scale);
    else
      pass_input_through(input[0], out, "");  // the estimator ran short of memory
  } else {
    out->copy_from(*cur);
  }
  if (!alpha_flag) out->copy_alpha_from(cur);
}

void MoBlur::draw() {
  centre_handle.x = (float)centre.x;
  centre_handle.y = (float)centre.y;
  region_handle.x = (float)centre.x;
  region_handle.y = (float)centre.y;
  if (field && motion_last_ && display_last_) draw_motion_vectors(this, field);
  draw_crosshair(&centre_handle);
  region_handle.box_width = (float)x_scale.value;
  region_handle.box_height = (float)y_scale.value;
  region_handle.angle = 0;
  region_handle.square = match_scales.value ? 1 : 0;
  draw_rectangle(&region_handle);
}

// Both handles receive the action; moblur_bind gives them the same handle_grabbed to share.
void MoBlur::mouse(int action, float x, float y) {
  region_handle.mouse(action, x, y);
  centre_handle.mouse(action, x, y);
}

// Auto Bound and AutoKey run the same rule, so changing either one while Auto Bound is on measures
// the box again, once a frame has been made. The weights' lower limit of 1 matches the floor in
// render_motion_blur.
static std::vector<ControlSpec> moblur_controls() {
  using I = MoBlurInfo;
  return {
      checkbox<&I::apply_motion>("Apply Motion", false, 0, 0),
      numeric<&I::max_steps>("MaxSteps", 5, 2, 200, 1, 0, 1),
      numeric<&I::l_thresh>("LThresh", 2, 0.5, 40, 0.01, 0, 2),
      numeric<&I::l_scale>("LScale", 1, 0.1, 10, 0.01, 0, 3),
      numeric<&I::pre_blur>("Pre-Blur", 2.5, 0.1, 5, 0.01, 1, 0),
      numeric<&I::start_weight>("Start Weight", 1, 1, 50, 0.01, 1, 1),
      numeric<&I::end_weight>("End Weight", 1, 1, 50, 0.01, 1, 2),
      checkbox<&I::display_motion>("Display Moti", false, 3, 2),
      checkbox<&I::auto_bound>("Auto Bound", false, 0, 7).on_change(run_rule<&MoBlur::update_bound_enables>),
      numeric<&I::ab_thresh>("AB Thresh", 40, 0.1, 100, 0.01, 0, 8),
      checkbox<&I::auto_key>("AutoKey", false, 0, 7).disabled().on_change(run_rule<&MoBlur::update_bound_enables>),
      position<&I::centre>("Centre_X", "Centre_Y", 0.5, 0.5, -1, 1.5, 0.001, 1, 7),
      checkbox<&I::match_scales>("Match Scales", false, 2, 7).on_change(run_rule<&MoBlur::update_scale_enables>),
      numeric<&I::x_scale>("X Scale", 0.5, 0, 2, 0.001, 2, 8),
      numeric<&I::y_scale>("Y Scale", 0.5, 0, 2, 0.001, 2, 9),
      label("MoBlur", 4, 0),
      label("ROI", 4, 7),
  };
}

static void moblur_bind(NodeQ7*, PluginQ7* effect) {
  MoBlur* e = static_cast<MoBlur*>(effect);
  bind_region_handles(e, &e->handle_grabbed, e->centre_handle, e->region_handle, &e->centre, &e->x_scale, &e->y_scale);
}

ZEPHRONS_EFFECT(MoBlur, MoBlurInfo, "bf6bd090-816a-4cc4-a566-9c5aec5a3fe5", 2, moblur_controls, moblur_bind)
