/*
 * Draws ever smaller copies of input A into the output, each placed inside the one before around
 * an anchor point, and outlines the same nesting in the viewer. For a frame, process_frame builds
 * an image pyramid from a copy of the input, nest_levels lists the rectangles, and draw_levels
 * fills them in list order, one band of rows at a time. The bands read levels_, opacity_ and the
 * pyramid, so these are set before run_rows and the pyramid is released after it. Dragging the
 * handle on the first outline turns the mouse column back into a Velocity value.
 */
#include "Feedback.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "framework/enable_rules.h"

namespace {

// Shared by the frame and the overlay, so both stop at the same depth. It also ends the loops for
// a fraction of 1 or more, where the size never shrinks.
constexpr int kMostLevels = 99;

}  // namespace

void Feedback::update_matte_enables() { enable_while_checked(use_matte, {&invert_matte}); }

// Sizes and offsets are carried as floats and made whole only in the stored level, so rounding
// does not build up from copy to copy. For 720 x 480, anchor (0.5, 0.5) and v = 0.5, the first
// copy is 360 x 240 at (180, 120) and the next 180 x 120 at (270, 180). A fraction too small for a
// 2-pixel copy gives an empty list.
std::vector<FeedbackLevel> Feedback::nest_levels(int W, int H, float cx, float cy, float v) {
  std::vector<FeedbackLevel> levels;
  float t = (float)W, u = (float)H, a = 0, b = 0;
  bool m = false;
  while (v * t >= 2 && v * u >= 2) {
    const float w2 = v * t, h2 = v * u;
    // The anchor's share of the space lost in shrinking goes in front of the copy: none at cx = 0,
    // all of it at cx = 1.
    a += cx * t - cx * w2;
    b += cy * u - cy * h2;
    levels.push_back({(int)w2, (int)h2, saturate_int(a), saturate_int(b), !m});
    if ((int)levels.size() == kMostLevels) break;
    m = !m;
    t = w2;
    u = h2;
  }
  return levels;
}

void Feedback::draw_levels(int first_row, int last_row) {
  RgbaImage* out = output.image;
  const ImagePyramid* pyramid = pyramid_.pyramid();
  const int W = out->width, H = out->height;
  const bool matte = use_matte.value, inverted = invert_matte.value, mirror = flip.value, keep = alpha_flag;
  const float p = opacity_;
  const int fixed_k = (int)(p * 32767);
  for (const FeedbackLevel& L : levels_) {
    // One row and one column less than the level's size.
    const int y0 = std::max({L.top, first_row, 0}), y1 = std::min({L.top + L.height - 2, last_row, H - 1});
    const int x0 = std::max(L.left, 0), x1 = std::min(L.left + L.width - 2, W - 1);
    const float sx = (float)W / (float)L.width, sy = (float)H / (float)L.height;
    for (int y = y0; y <= y1; ++y) {
      if (check_abort()) return;
      RgbaPixel* o = out->row(y);
      const float ya = (float)(y - L.top) * sy, yb = (float)(y - L.top + 1) * sy;
      for (int x = x0; x <= x1; ++x) {
        float xa = (float)(x - L.left) * sx, xb = (float)(x - L.left + 1) * sx;
        // A mirrored copy reads its source strips from the right, so xa is then the larger edge.
        // At width 360 in a 720 frame the first column reads 718 to 716 and the last one drawn 2
        // to 0.
        if (mirror && L.mirrored) {
          xa = (float)(L.left + L.width - x - 1) * sx;
          xb = (float)(L.left + L.width - x - 2) * sx;
        }
        RgbaPixel s;
        sample_pyramid_area(&s, pyramid, xa, ya, xb, yb, 1);
        RgbaPixel& d = o[x];
        int k;
        if (matte) {
          // With a matte the sample's alpha holds the matte's luma, put there by process_frame,
          // and Opacity plays no part. Uninverted, a copy shows most where the matte is dark.
          k = inverted ? s.a : 32767 - s.a;
        } else if (p > 0.999f) {
          // Through the shifts below, even full weight would turn a sample of 32767 into 32766, so
          // near-full opacity copies the pixel. Alpha is copied too; process_frame puts input A's
          // back when alpha is not kept.
          d = s;
          continue;
        } else {
          k = fixed_k;
        }
        d.r = (uint16_t)(((d.r * (32767 - k)) >> 15) + ((s.r * k) >> 15));
        d.g = (uint16_t)(((d.g * (32767 - k)) >> 15) + ((s.g * k) >> 15));
        d.b = (uint16_t)(((d.b * (32767 - k)) >> 15) + ((s.b * k) >> 15));
        if (keep) d.a = std::max(d.a, s.a);
      }
    }
  }
}

void Feedback::process_frame() {
  const RgbaImage* a = input[0].image;
  RgbaImage* out = output.image;
  keep_all_in_range({&velocity, &opacity}, {}, {&centre});
  // The pyramid's source is a separate copy because a matte overwrites its alpha, while input A's
  // own alpha is still needed at the end.
  std::unique_ptr<RgbaImage> sample(new RgbaImage(*a));
  if (!sample->valid()) throw std::bad_alloc();
  out->copy_rgb_from(a);
  const float cx = (float)centre.x, cy = (float)centre.y;
  opacity_ = (float)opacity.value * 0.01f;
  const float v = (float)velocity.value * 0.01f;
  if (use_matte.value) sample->luma_to_channel(input[1].image, 3);
  if (alpha_flag) out->copy_alpha_from(sample.get());
  const bool built = pyramid_.build(sample.get());
  sample.reset();
  if (!built) {
    pass_input_through(input[0], out, "Feedback: not enough memory for the pyramid; input A is passed through.");
    return;
  }
  levels_ = nest_levels(out->width, out->height, cx, cy, v);
  if (reverse.value) {
    // Reversed, the smallest copy is drawn first and the larger ones over it, ending with the
    // whole frame. At full opacity that last level hides them; they show through with a lower
    // Opacity or a matte.
    std::reverse(levels_.begin(), levels_.end());
    levels_.push_back({out->width, out->height, 0, 0, false});
  }
  run_rows(this, &Feedback::draw_levels, out->height);
  pyramid_.release();
  if (!alpha_flag) out->copy_alpha_from(a);
}

// ---------------------------------------------------------------- overlay

void Feedback::draw() {
  FeedbackOverlayQ7& h = velocity_handle;
  h.cx = (float)centre.x;
  h.cy = (float)centre.y;
  h.v = (float)velocity.value * 0.01f;
  if (h.shown) {
    // Cleared on each draw: when the first copy would be under 2 pixels the loop sets no position,
    // and mouse then finds no handle to grab.
    h.handle_x = h.handle_y = -1;
    const int* c = centre_handle.colour;
    float w = (float)width, ht = (float)height, left = 0, bottom = 0;
    for (int level = 0; level < kMostLevels; ++level) {
      const float w2 = h.v * w, h2 = h.v * ht;
      if (!(w2 >= 2 && h2 >= 2)) break;
      left += h.cx * (w - w2);
      bottom += h.cy * (ht - h2);
      if (level == 0)
        set_colour(c[0], c[1], c[2], c[3]);
      else
        set_colour(c[0] / 2, c[1] / 2, c[2] / 2, c[3]);
      draw_box(left + w2 * 0.5f, bottom + h2 * 0.5f, w2, h2, 0, false, 0);
      if (level == 0) {
        h.handle_x = left + w2;
        h.handle_y = bottom + h2 * 0.5f;
      }
      w = w2;
      ht = h2;
    }
    if (h.handle_x >= 0) {
      set_colour(c[0], c[1], c[2], c[3]);
      draw_handle(h.handle_x, h.handle_y, h.active_handle != 0);
    }
  }
  if (centre_handle.shown) {
    centre_handle.x = h.cx;
    centre_handle.y = h.cy;
    draw_crosshair(&centre_handle);
  }
}

void Feedback::mouse(int action, float x, float y) {
  centre_handle.mouse(action, x, y);
  velocity_handle.mouse(action, x, y);
}

void FeedbackOverlayQ7::mouse(int action, float x, float y) {
  if (!owner) return;
  const float r = owner->handle_radius();
  const bool near = handle_x >= 0 && std::fabs(x - handle_x) <= r && std::fabs(y - handle_y) <= r;
  // The drag inverts handle_x = width * (cx + v * (1 - cx)), the right edge of the first box. With
  // cx = 0.5 on 720 columns, v = 0.4 puts the handle at 504; back again, 504 / 720 = 0.7 and (0.7
  // - 0.5) / 0.5 = 0.4.
  switch (action) {
    case MOUSE_HOVER: hover_handle = near ? 1 : 0; break;
    case MOUSE_PRESS:
      if (near) hover_handle = active_handle = 1;
      break;
    case MOUSE_DRAG:
      // With the anchor on the last column no position of the handle gives
      // a velocity: the drag is ignored.
      if (active_handle && cx != 1 && owner->width > 0) v = (x / owner->width - cx) / (1 - cx);
      break;
    default: break;
  }
  apply(action, x, y);
  if (action == MOUSE_RELEASE) active_handle = 0;
}

// On a press, mouse sets active_handle before calling this, so the grab is flagged in the same
// event. A drag has to reach the host control, as a percentage, because draw takes v from velocity
// again.
void FeedbackOverlayQ7::apply(int action, float, float) {
  if (!active_handle) return;
  if (action == MOUSE_PRESS) {
    set_grabbed();
  } else if (action == MOUSE_DRAG && cx != 1 && wrapper && wrapper->host_control) {
    write_in_range(wrapper->host_control, v * 100.0);
    wrapper->fetch();
  }
}

// ---------------------------------------------------------------- node

static std::vector<ControlSpec> feedback_controls() {
  using I = FeedbackInfo;
  return {
      position<&I::centre>("Centre_X", "Centre_Y", 0.5, 0.5, 0, 1, 0.001, 0, 0),
      numeric<&I::velocity>("Velocity", 40, 0, 94, 0.01, 0, 2),
      numeric<&I::opacity>("Opacity", 100, 0, 100, 0.01, 0, 3),
      checkbox<&I::flip>("Flip", false, 1, 0),
      checkbox<&I::reverse>("Reverse", false, 1, 1),
      checkbox<&I::use_matte>("Use Matte", false, 2, 0).on_change(run_rule<&Feedback::update_matte_enables>),
      checkbox<&I::invert_matte>("Invert Matte", false, 2, 1),
      label("Feedback", 4, 0),
  };
}

static void feedback_bind(NodeQ7*, PluginQ7* effect) {
  Feedback* e = static_cast<Feedback*>(effect);
  e->centre_handle.bind(e, &e->handle_grabbed, &e->centre);
  e->velocity_handle.attach(e, &e->handle_grabbed);
  e->velocity_handle.wrapper = &e->velocity;
}

ZEPHRONS_EFFECT(Feedback, FeedbackInfo, "CF69F91E-2243-4de3-8026-334C6C50F0B2", 2, feedback_controls, feedback_bind)
