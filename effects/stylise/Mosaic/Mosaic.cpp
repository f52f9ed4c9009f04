/*
 * Lays averaged blocks over a copy of input A, so pixels that no block covers keep A's picture.
 * process_frame turns the percentage controls into pixel sizes held in members, then hands out
 * rows of blocks, to average_blocks for the whole frame or a matte and to average_region_rows for
 * a region; both end in average_block. The slices read those members, so they must be set before
 * any rows run. The overlay code draws the region's square and turns a drag of its handle back
 * into the extent control, using the positions stored by the last draw.
 */
#include "Mosaic.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "framework/enable_rules.h"

namespace {

// Positions in the ROI list, counted from 1. The order of the names in mosaic_controls has to stay
// in step with these.
enum { kAll = 1, kMatte = 2, kRegion = 3 };

}  // namespace

void Mosaic::update_roi_enables() {
  const int v = index_at(roi);
  position.set_disabled(v != kRegion);
  region_extent.set_disabled(v != kRegion);
  invert_matte.set_disabled(v != kMatte);
  // The block size matters in all three modes, so no choice disables it.
  block_size.set_disabled(false);
}

// Sums come from input A, so no block reads another's result; the sum is
// divided by the whole block's area even where part of it lies outside.
void Mosaic::average_block(int x0, int y0) {
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  // Cuts the block to the frame before any pixel is read. With nx_ at 109 and x0 at -54, columns 0
  // to 54 are used; a block wholly outside gives an empty span and returns.
  const int xa = std::max(x0, 0), xb = std::min(x0 + nx_, W_);
  const int ya = std::max(y0, 0), yb = std::min(y0 + ny_, H_);
  if (xa >= xb || ya >= yb) return;
  int64_t sum[4] = {0, 0, 0, 0};
  for (int y = ya; y < yb; ++y) {
    const RgbaPixel* p = in->row(y);
    for (int x = xa; x < xb; ++x) {
      sum[0] += p[x].r;
      sum[1] += p[x].g;
      sum[2] += p[x].b;
      sum[3] += p[x].a;
    }
  }
  // The cast comes before the product because each side can reach 2^20, and 2^40 does not fit an
  // int.
  const int64_t area = (int64_t)nx_ * ny_;
  const RgbaPixel mean = {(uint16_t)(sum[0] / area), (uint16_t)(sum[1] / area), (uint16_t)(sum[2] / area),
                          (uint16_t)(sum[3] / area)};
  for (int y = ya; y < yb; ++y) std::fill(out->row(y) + xa, out->row(y) + xb, mean);
}

void Mosaic::average_blocks(int first_row, int last_row) {
  const RgbaImage* matte = input[1].image;
  const bool inverted = invert_matte.value;
  for (int y = first_row; y <= last_row; ++y) {
    // Rows arrive as frame rows, and only multiples of ny_ start a block; the others have nothing
    // to do.
    if (y % ny_ != 0) continue;
    if (check_abort()) return;
    for (int x = 0; x < W_; x += nx_) {
      if (roi.value == kMatte) {
        // One matte pixel decides for the whole block. It is the grid point (x, y), near the
        // block's middle because average_block gets the corner hx_ and hy_ back from it. Any red
        // above 0 lets the block through; inverted, only an exact 0 does.
        const int m = std::min<int>(matte->at(x, y).r, 32767);
        if (!(inverted ? m == 0 : m > 0)) continue;
      }
      average_block(x - hx_, y - hy_);
    }
  }
}

void Mosaic::average_region_rows(int first, int last) {
  for (int k = first; k <= last; ++k) {
    if (check_abort()) return;
    const int y = region_y0_ + k * ny_;
    // A block that starts inside the region is drawn whole and may run past its right or bottom
    // end; average_block cuts at the frame's edges, not at the region's.
    for (int x = region_x0_; x < region_x1_; x += nx_) average_block(x, y);
  }
}

void Mosaic::process_frame() {
  if (check_abort()) return;
  const RgbaImage* in = input[0].image;
  RgbaImage* out = output.image;
  out->copy_from(*in);
  // Must come before the sizes below, which are computed from the held values.
  keep_all_in_range({&block_size, &region_extent}, {}, {&position});
  W_ = in->width;
  H_ = in->height;
  // The block from the height, the region from the width.
  B_ = saturate_int(std::trunc(block_size.value * 0.005 * H_));
  R_ = saturate_int(std::trunc(region_extent.value * 0.005 * W_));
  cx_ = saturate_int(std::trunc(W_ * position.x));
  cy_ = saturate_int(std::trunc(H_ * position.y));
  const int mode = roi.value;
  if (B_ > 0 && mode >= 1 && mode <= 4) {
    // An odd side gives the block a middle pixel. At height 1080 a Block Size of 10 gives B_ 54
    // and s 109. When B_ is 0 the copy of A stands as the result.
    const int s = 2 * B_ + 1;
    const double ax = in->pixel_aspect > 0 ? in->pixel_aspect : 1, ay = in->aspect_y > 0 ? in->aspect_y : 1;
    // Each side is divided by the aspect of its own axis. The lower limit of 1 keeps the divisions
    // and remainders by nx_ and ny_ valid.
    nx_ = saturate_int(s / ax + 0.5, 1, 1 << 20);
    ny_ = saturate_int(s / ay + 0.5, 1, 1 << 20);
    hx_ = std::max(nx_ / 2, 1);
    hy_ = std::max(ny_ / 2, 1);
    if (mode == kAll || mode == kMatte) {
      // Block rows cover rows of their own: any split of them gives the
      // same pixels.
      const int block_rows = (H_ - 1) / ny_ + 1;
      // Turns block rows into frame rows, both ends included. With ny_ at 109, block rows 2 to 4
      // become frame rows 218 to 436, where 218, 327 and 436 start blocks.
      run_rows_fn(block_rows, [this](int a, int b) { average_blocks(a * ny_, std::min(b * ny_, H_ - 1)); });
    } else if (s <= 2 * R_) {
      // The region is cut to a whole number of blocks across (one pixel less
      // when that width is odd).
      R_ = ((2 * R_ / s) * s) / 2;
      // At width 1920 an extent of 50 gave R_ 480; with s at 109, 960 holds 8 whole blocks or 872
      // pixels, so R_ is now 436.
      const int ry = saturate_int(R_ / ay + 0.5, 0, 1 << 30);
      region_x0_ = std::max(cx_ - R_, 0);
      // The end is exclusive, so stopping at W_ - 1 would leave out just the last column; it is
      // moved to W_ instead. The rows get the same treatment.
      region_x1_ = cx_ + R_ >= W_ - 1 ? W_ : cx_ + R_;
      region_y0_ = std::max(cy_ - ry, 0);
      region_y1_ = cy_ + ry >= H_ - 1 ? H_ : cy_ + ry;
      // A centre far above or below the frame leaves no rows, and the count below is meant for at
      // least one.
      if (region_y0_ < region_y1_) {
        const int block_rows = (region_y1_ - region_y0_ - 1) / ny_ + 1;
        run_rows_fn(block_rows, [this](int a, int b) { average_region_rows(a, b); });
      }
    }
  }
  // The blocks average alpha along with the colour; unless alpha_flag is set, A's own alpha is put
  // back.
  if (!alpha_flag) out->copy_alpha_from(in);
}

// ---------------------------------------------------------------- overlay

void Mosaic::draw() {
  if (roi.value != kRegion) return;
  if (centre_handle.shown) {
    centre_handle.x = (float)position.x;
    centre_handle.y = (float)position.y;
    draw_crosshair(&centre_handle);
  }
  if (region_handle.shown) {
    // A release writes extent back even when no drag came before it, so extent has to be refreshed
    // from the control at each draw.
    const double extent = std::trunc(region_extent.value);
    region_handle.extent = saturate_int(extent);
    set_colour(region_handle.colour[0], region_handle.colour[1], region_handle.colour[2], region_handle.colour[3]);
    // Half the square's side in viewer pixels: extent 50 at width 1920 gives 480. The drag in
    // RegionOverlayQ7::mouse is the inverse, 200 * 480 / 1920 = 50, so the two factors must change
    // together.
    const float m = (float)(extent * 0.005 * width);
    const float cx = (float)(width * position.x), cy = (float)(height * position.y);
    draw_line(cx - m, cy - m, cx + m, cy - m);
    draw_line(cx - m, cy + m, cx + m, cy + m);
    draw_line(cx - m, cy - m, cx - m, cy + m);
    draw_line(cx + m, cy - m, cx + m, cy + m);
    region_handle.handle_x = cx + m;
    region_handle.handle_y = cy;
    region_handle.centre_x = (float)position.x;
    draw_handle(cx + m, cy, region_handle.active_handle != 0);
  }
}

void Mosaic::mouse(int action, float x, float y) {
  if (roi.value != kRegion) return;
  centre_handle.mouse(action, x, y);
  region_handle.mouse(action, x, y);
}

void RegionOverlayQ7::mouse(int action, float x, float y) {
  if (!owner) return;
  const float r = owner->handle_radius();
  const bool hit = x - r < handle_x && handle_x < x + r && y - r < handle_y && handle_y < y + r;
  switch (action) {
    case MOUSE_HOVER: hover_handle = hit ? 1 : 0; break;
    case MOUSE_PRESS:
      if (hit) hover_handle = active_handle = 1;
      break;
    case MOUSE_DRAG:
      // The horizontal distance from the centre sets the half-size.
      if (active_handle && owner->width > 0)
        extent = saturate_int(std::trunc(200.0 * std::fabs(x - owner->width * centre_x) / owner->width));
      break;
    default: break;
  }
  // The flag is cleared after apply, which ignores the release unless the handle is still active.
  apply(action, x, y);
  if (action == MOUSE_RELEASE) active_handle = 0;
}

void RegionOverlayQ7::apply(int action, float, float) {
  if (!active_handle) return;
  if (action == MOUSE_PRESS) {
    set_grabbed();
    return;
  }
  if (action != MOUSE_DRAG && action != MOUSE_RELEASE) return;
  // A null wrapper gives a null control and returns here, so the lines below can use wrapper
  // untested.
  CWidget* control = wrapper ? wrapper->host_control : nullptr;
  if (!control) return;
  write_in_range(control, extent);
  wrapper->fetch();
  // The control is written at every drag step, but the node is notified once, at the release.
  if (action == MOUSE_RELEASE && wrapper->node) wrapper->node->notify_control_changed(control, 2, -1.0);
}

// ---------------------------------------------------------------- node

static std::vector<ControlSpec> mosaic_controls() {
  using I = MosaicInfo;
  return {
      option<&I::roi>("ROI: %s", "All,Matte,Region", 0, 0, 0)
          .on_change(run_rule<&Mosaic::update_roi_enables>)
          .forward_always(),
      position<&I::position>("Position_X", "Position_Y", 0.5, 0.5, -1, 2, 0.001, 0, 1),
      numeric<&I::block_size>("Block Size", 10, 0, 50, 0.01, 1, 0),
      numeric<&I::region_extent>("Region Exten", 50, 0, 200, 0.01, 0, 3),
      checkbox<&I::invert_matte>("Invert Matte", false, 1, 1),
      label("Mosaic", 4, 0),
  };
}

static void mosaic_bind(NodeQ7*, PluginQ7* effect) {
  Mosaic* e = static_cast<Mosaic*>(effect);
  e->centre_handle.bind(e, &e->handle_grabbed, &e->position);
  e->region_handle.attach(e, &e->handle_grabbed);
  // apply writes through this link; without it a drag would leave the control as it was.
  e->region_handle.wrapper = &e->region_extent;
}

ZEPHRONS_EFFECT(Mosaic, MosaicInfo, "945fe0ac-8ab8-44de-b75d-e001901e3131", 2, mosaic_controls, mosaic_bind)
