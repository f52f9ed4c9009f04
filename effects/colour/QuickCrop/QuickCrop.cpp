/*
 * Crops the first input at four edges and fills what was cut with a colour, the repeated edge, a
 * mirrored copy or the second input. process_frame turns the edge fractions into pixel limits with
 * window, stores them in w_, copies a starting picture and runs one of two row workers that read
 * those limits. Rows count from the bottom, so yT is the upper limit and yB the lower one. The
 * overlay shows the same four fractions as lines and turns a dragged point back into a fraction.
 */
#include "QuickCrop.h"

#include <algorithm>
#include <cmath>

#include "framework/enable_rules.h"

namespace {

// v mirrored into 0..P-1: up the period, then back down.
int mirror(int v, int P) {
  // Needs v >= 0 and P > 0. With P = 4, v = 0..7 gives 0, 1, 2, 3, 3, 2, 1, 0, so the end value
  // comes twice at each turn.
  const int q = v / P, m = v % P;
  return q % 2 == 0 ? m : P - m - 1;
}

}  // namespace

void QuickCrop::update_fill_enables() { colour.set_disabled(index_at(fill) != 1); }

QuickCrop::Window QuickCrop::window(int W, int H, float top, float bottom, float left, float right) {
  // Single precision: Top at its default -0.001 reaches past a frame of
  // 1000 rows (1.001f x 1000 > 1000), and the highest row is cropped.
  Window w;
  w.yT = (int)((1 - top) * (float)H);
  if (w.yT <= 0) w.yT = 1;
  if (w.yT > H) w.yT = H - 1;
  w.yB = (int)((float)H * bottom);
  // A small negative product would be cut to 0 and row 0 filled; -1 means no row is cut at the
  // bottom.
  if (bottom < 0) w.yB = -1;
  if (w.yB >= H - 1) w.yB = H - 2;
  // xl and xr are the widths of the side bands for the fills, and at zero or less there is no
  // band. xL and xR are column limits for Background, which keeps the columns strictly between
  // them. At width 1000 with both sides at 0.25, these are 249, 250, 250 and 750.
  w.xl = (int)((float)W * left - 0.5f);
  w.xr = (int)((float)W * right + 0.5f);
  w.xL = (int)((float)W * left);
  w.xR = (int)((float)W * (1 - right));
  return w;
}

void QuickCrop::process_frame() {
  for (SizeControlQ7* c : {&top, &bottom, &left, &right}) keep_in_range(*c);
  const RgbaImage* a = input[0].image;
  RgbaImage* out = output.image;
  w_ = window(a->width, a->height, (float)top.value, (float)bottom.value, (float)left.value, (float)right.value);
  fill_ = fill.value >= 1 && fill.value <= 4 ? fill.value : 1;
  if (fill_ == 4) {
    out->copy_rgb_from(input[1].image);
    run_rows(this, &QuickCrop::background_rows, out->height);
  } else {
    out->copy_rgb_from(a);
    run_rows(this, &QuickCrop::fill_rows, out->height);
  }
  if (!alpha_flag) out->copy_alpha_from(input[1].image);
}

void QuickCrop::background_rows(int first, int last) {
  const RgbaImage* a = input[0].image;
  const RgbaImage* b = input[1].image;
  RgbaImage* out = output.image;
  const int W = out->width;
  for (int r = first; r <= last; ++r) {
    // Stopping here leaves the remaining rows as process_frame copied them.
    if (check_abort()) return;
    const bool inside_rows = w_.yB < r && r < w_.yT;
    const RgbaPixel* pa = a->row(r);
    const RgbaPixel* pb = b->row(r);
    RgbaPixel* d = out->row(r);
    for (int c = 0; c < W; ++c) d[c] = inside_rows && w_.xL < c && c < w_.xR ? pa[c] : pb[c];
  }
}

void QuickCrop::fill_rows(int first, int last) {
  const RgbaImage* a = input[0].image;
  RgbaImage* out = output.image;
  const int W = out->width, H = out->height;
  const int yT = w_.yT, yB = w_.yB, xl = w_.xl, xr = w_.xr;
  // nl is the first kept column and, with a right band, d the last; Q and P are the periods of the
  // mirroring across and up. Width 1000 with bands of 249 and 250 gives nl = 249, d = 749 and Q =
  // 500.
  const int nl = std::max(xl, 0), xc = xr < W ? xr : W - 1, d = W - xc - 1, Q = d - nl, P = yT - yB;
  const bool wrap = fill_ == 3, dup = fill_ == 2;
  // Q and P are divisors further down, so a window without any width or height has to stop here.
  if (wrap && (yB >= yT || nl >= d)) return;  // the output stays a copy of A
  const RgbaPixel paint = {colour.r, colour.g, colour.b, colour.a};
  // The whole-row wraps' source column of c.
  auto mirror_column = [&](int c) {
    // Counts outwards from the kept area: with nl = 249, column 248 reads 249 and column 247 reads
    // 250. Every further Q columns the direction turns round.
    if (c < nl) {
      const int t = nl - 1 - c, q = t / Q, m = t % Q;
      return q % 2 == 0 ? nl + m : d - 1 - m;
    }
    if (c > d) {
      const int u = c - d - 1, q = u / Q, m = u % Q;
      return q % 2 == 0 ? d - m : nl + 1 + m;
    }
    return c;
  };
  // A whole row filled from row `edge` (Dup) or from the mirrored row
  // `source` (Wrap).
  auto whole_row = [&](RgbaPixel* o, int edge, int source) {
    if (wrap) {
      const RgbaPixel* s = a->row(source);
      for (int c = 0; c < W; ++c) o[c] = s[mirror_column(c)];
    } else if (dup) {
      const RgbaPixel* s = a->row(edge);
      for (int c = 0; c < W; ++c) o[c] = s[c];
      for (int c = 0; c < xl; ++c) o[c] = s[xl - 1];
      for (int c = W - xr; c < W; ++c) o[c] = s[W - xr];
    } else {
      for (int c = 0; c < W; ++c) o[c] = paint;
    }
  };
  for (int r = first; r <= last; ++r) {
    if (check_abort()) return;
    RgbaPixel* o = out->row(r);
    // The mirror starts one row inside the limit. With yB = 250 and yT = 750, row 250 reads row
    // 251 and row 240 reads row 261; at the top, row 750 reads row 749.
    if (r <= yB) whole_row(o, yB, wrap ? yB + mirror(yB - r + 1, P) : 0);
    if (r >= yT) whole_row(o, yT, wrap ? yT - mirror(r - yT + 1, P) : 0);
    // Rows beyond the limits are complete by now. Rows yB and yT themselves go on and have their
    // side bands written again.
    if (r < std::max(yB, 0) || r > std::min(yT, H - 1)) continue;
    const RgbaPixel* s = a->row(r);
    if (xl > 0)
      for (int c = 0; c < xl; ++c) {
        if (wrap) {
          const int t = nl - 1 - c, q = t / Q, m = t % Q;
          o[c] = s[q % 2 == 0 ? nl + m : d - m];
        } else {
          o[c] = dup ? s[xl] : paint;
        }
      }
    // Runs after the left band, so the right one wins where wide bands overlap.
    if (xr > 0)
      for (int j = 0; j < xr; ++j) {
        if (wrap) {
          const int q = j / Q, m = j % Q;
          o[W - xr + j] = s[q % 2 == 0 ? d - m : nl + 1 + m];
        } else {
          o[W - xr + j] = dup ? s[W - xr] : paint;
        }
      }
  }
}

// ---------------------------------------------------------------- handles

void QuickCrop::draw() {
  CropOverlayQ7& h = crop_handle;
  if (!h.shown) return;
  const SizeControlQ7* edges[4] = {&top, &bottom, &left, &right};
  for (int i = 0; i < 4; ++i) h.value[i] = (float)edges[i]->value;
  const float W = (float)width, H = (float)height;
  // Each point sits at the middle of its line, in the order top, bottom, left, right that value_at
  // and quickcrop_bind also use.
  const float xs[4] = {W / 2, W / 2, h.value[2] * W, (1 - h.value[3]) * W};
  const float ys[4] = {(1 - h.value[0]) * H, h.value[1] * H, H / 2, H / 2};
  for (int i = 0; i < 4; ++i) h.part_x[i] = xs[i], h.part_y[i] = ys[i];
  set_colour(h.colour[0], h.colour[1], h.colour[2], h.colour[3]);
  draw_line(0, ys[0], W, ys[0]);
  draw_line(0, ys[1], W, ys[1]);
  draw_line(xs[2], 0, xs[2], H);
  draw_line(xs[3], 0, xs[3], H);
  for (int i = 0; i < 4; ++i) draw_handle(xs[i], ys[i], h.active_handle == i + 1);
}

// Reverses the positions set in draw; part counts from 1. In a frame 1920 wide, the left line at x
// = 480 and the right line at x = 1440 both give 0.25. Without an owner or a size it divides by 1
// instead of 0.
float CropOverlayQ7::value_at(int part, float x, float y) const {
  const float W = owner && owner->width > 0 ? (float)owner->width : 1;
  const float H = owner && owner->height > 0 ? (float)owner->height : 1;
  const float v[4] = {1 - y / H, y / H, x / W, 1 - x / W};
  return v[part - 1];
}

// ---------------------------------------------------------------- node

namespace {

std::vector<ControlSpec> quickcrop_controls() {
  using I = QuickCropInfo;
  // The edges start just below zero, which makes both side band widths zero or less, so the sides
  // begin uncut.
  return {
      numeric<&I::top>("Top", -0.001, -0.001, 1, 0.01, 1, 0),
      numeric<&I::bottom>("Bottom", -0.001, -0.001, 1, 0.01, 1, 3),
      numeric<&I::left>("Left", -0.001, -0.001, 1, 0.01, 1, 1),
      numeric<&I::right>("Right", -0.001, -0.001, 1, 0.01, 1, 2),
      option<&I::fill>("Fill: %s", "Colour,Dup,Wrap,Background", 0, 0, 0)
          .on_change(run_rule<&QuickCrop::update_fill_enables>),
      colour<&I::colour>("Colour", 0, 0, 0, 1, 0, 1),
      label("QuickCrop", 4, 0),
  };
}

void quickcrop_bind(NodeQ7*, PluginQ7* effect) {
  QuickCrop* e = static_cast<QuickCrop*>(effect);
  CropOverlayQ7& h = e->crop_handle;
  h.attach(e, &e->handle_grabbed);
  FloatControlQ7* edges[4] = {&e->top, &e->bottom, &e->left, &e->right};
  h.parts = 4;
  for (int i = 0; i < 4; ++i) h.control[i] = edges[i];
}

}  // namespace

ZEPHRONS_EFFECT(QuickCrop, QuickCropInfo, "D154074F-4310-4d20-A675-3D6835E53B01", 2, quickcrop_controls, quickcrop_bind)
