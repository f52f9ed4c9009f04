/*
 * Grows a texture over the frame from a small sample of input A. process_frame fixes the sizes,
 * cuts the sample out and lets quilt lay overlapping blocks on a canvas larger than the frame,
 * from which the output is cropped. For each block, choose_block compares candidates with the
 * canvas, picks one of the closest and traces cut paths through the overlaps, and paste copies
 * what lies beyond the cuts. Blocks depend on those already laid and share the seed, the cost
 * table and the cut arrays, so quilting runs in sequence; the crop and the matte run by rows.
 */
#include "PatchTex.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "framework/enable_rules.h"
#include "imagelib/kernel_blur.h"

namespace {

// Positions in the Orientation list, counted from 1.
enum { kVertical = 1, kHorizontal = 2, kIsotropic = 3 };
// Distance in pixels between candidate blocks, across and down. frame_memory uses it as well to
// count the candidates.
constexpr int kGridStep = 20;

// Throws instead of returning null, so callers use the image without a test.
std::unique_ptr<RgbaImage> make_image(int w, int h) {
  std::unique_ptr<RgbaImage> img(new_rgba_image(w, h));
  if (!img) throw std::bad_alloc();
  return img;
}

}  // namespace

int PatchTex::seed_for(double time) {
  // Time 1 gives -1234567. Time 2000 gives -2469134000, beyond an int, and the remainder makes it
  // -321650353. Converting such a double straight to int would be undefined, as it would for an
  // infinity or NaN, which give 0.
  const double s = std::trunc(time * -1234567.0);
  if (!std::isfinite(s)) return 0;
  // Past the int range the magnitude is taken modulo 2^31 - 1: later frames
  // keep a seed of their own sign, the same on every render.
  const double m = 2147483647.0;
  if (s < -m) return -(int)std::fmod(-s, m);
  if (s > m) return (int)std::fmod(s, m);
  return (int)s;
}

void PatchTex::update_normalise_enables(double time) { enable_while_checked(normalise, {&detail}, time); }
void PatchTex::update_advanced_enables(double time) {
  enable_while_checked(advanced, {&overlap, &blur_radius, &search_scale, &orientation, &tolerance}, time);
}
void PatchTex::update_matte_enables(double time) { enable_while_checked(use_matte, {&invert_matte}, time); }

void PatchTex::prepare_frame() {
  update_normalise_enables(0);
  update_advanced_enables(0);
  update_matte_enables(0);
}

// Squared RGB distance between a canvas pixel and a sample pixel, without alpha. It is 64 bits
// wide because three squares of 32767 already exceed an int.
int64_t PatchTex::difference(int cx, int cy, int sx, int sy) const {
  const RgbaPixel& c = canvas_->at(cx, cy);
  const RgbaPixel& s = search_->at(sx, sy);
  const int64_t dr = (int)c.r - s.r, dg = (int)c.g - s.g, db = (int)c.b - s.b;
  return dr * dr + dg * dg + db * db;
}

void PatchTex::copy_search_region() {
  const RgbaImage* a = input[0].image;
  // The corner is held at 0 here, so a region hanging over the left or top edge slides inside,
  // while the loops below deal with the right and bottom. At width 1920, sw_ 134 and centre 0.5
  // the sample covers columns 893 to 1026.
  const int64_t left = std::max<int64_t>(saturate_int64(std::trunc(W_ * roi_centre.x - sw_ * 0.5)), 0);
  const int64_t top = std::max<int64_t>(saturate_int64(std::trunc(H_ * roi_centre.y - sh_ * 0.5)), 0);
  // A region past the last column or row repeats it.
  for (int i = 0; i < sh_; ++i) {
    const RgbaPixel* s = a->row((int)std::min<int64_t>(top + i, H_ - 1));
    RgbaPixel* d = search_->row(i);
    for (int j = 0; j < sw_; ++j) d[j] = s[std::min<int64_t>(left + j, W_ - 1)];
  }
  // Has to happen before quilt, as both the matching and the pasting read the sample.
  if (normalise.value) normalise_sample();
}

// Evens out slow changes of brightness in the sample: each pixel is moved by the gap between the
// overall mean luma and the blurred luma around it, the same amount on all three channels.
void PatchTex::normalise_sample() {
  double sum = 0;
  for (int i = 0; i < sh_; ++i)
    for (int j = 0; j < sw_; ++j) sum += search_->at(j, i).luma();
  const int mean = (int)(sum / ((double)sw_ * sh_));
  // The blurred brightness lives in its own image, because search_ is changed below and must keep
  // its detail until then.
  std::unique_ptr<RgbaImage> grey = make_image(sw_, sh_);
  for (int i = 0; i < sh_; ++i)
    for (int j = 0; j < sw_; ++j) {
      RgbaPixel p = search_->at(j, i);
      p.set_grey((short)p.luma());
      grey->at(j, i) = p;
    }
  // With Detail at 0 the blur is skipped, and each pixel is measured against its own luma.
  const float sigma = (float)sw_ * (float)detail.value;
  // The blur returns 0 unless memory ran out on the way.
  if (sigma > 0 && kernel_gaussian_blur(grey.get(), sigma, 1, nullptr, 2, 1) != 0) throw std::bad_alloc();
  for (int i = 0; i < sh_; ++i)
    for (int j = 0; j < sw_; ++j) {
      RgbaPixel& p = search_->at(j, i);
      // With a mean of 16000 and surroundings of 12000 the lift is 4000, so a red of 13000 becomes
      // 17000. Results are held within 0 to 32767.
      const int lift = mean - grey->at(j, i).r;
      p.r = (uint16_t)std::min(std::max(p.r + lift, 0), 32767);
      p.g = (uint16_t)std::min(std::max(p.g + lift, 0), 32767);
      p.b = (uint16_t)std::min(std::max(p.b + lift, 0), 32767);
    }
}

// The block must lie inside the sample; the loop limits in choose_block and the centring in quilt
// see to that.
void PatchTex::extract_block(int bx, int by) {
  for (int i = 0; i < bh_; ++i) std::copy(search_->row(by + i) + bx, search_->row(by + i) + bx + bw_, block_->row(i));
}

// Picks a sample block for canvas position (x, y), returns its corner and leaves the matching cuts
// for paste. With a sample 134 wide and blocks of 96, the candidate columns are 0 and 20.
// sizes_for keeps the sample larger than the block both ways, so there is at least one candidate.
void PatchTex::choose_block(int x, int y, int* bx, int* by) {
  const int mode = advanced.value ? orientation.value : kIsotropic;
  candidates_.clear();
  double best = 1e18;
  // A coarse grid whatever the image size.
  for (int cy = 0; cy < sh_ - bh_; cy += kGridStep)
    for (int cx = 0; cx < sw_ - bw_; cx += kGridStep) {
      double error = 0;
      // Horizontal matches the left overlap and Vertical the top one.
      if (mode == kHorizontal || mode == kIsotropic)
        for (int i = 0; i < bh_; ++i)
          for (int j = 0; j < ow_; ++j) error += (double)difference(x + j, y + i, cx + j, cy + i);
      // Starts at column ow_ so that Isotropic does not count the shared corner twice.
      if (mode == kVertical || mode == kIsotropic)
        for (int i = 0; i < oh_; ++i)
          for (int j = ow_; j < bw_; ++j) error += (double)difference(x + j, y + i, cx + j, cy + i);
      candidates_.push_back({cx, cy, error});
      best = std::min(best, error);
    }
  const float t = advanced.value ? (float)tolerance.value : 0.201f;
  // With a best error of 1000 and t = 0.2 the window is 800 to 1200. No error lies below the best,
  // so in effect the upper bound decides.
  const double low = best * (1 - t), high = best * (1 + t);
  size_t n = 0;
  // Compacts the list in place; n cannot overtake the entry being read.
  for (const Candidate& c : candidates_)
    if (low <= c.error && c.error <= high) candidates_[n++] = c;
  if (n == 0) n = 1;  // the best one is always there; held against rounding
  const float u = random_.uniform(&seed_);
  // With 5 candidates left and u = 0.6 the product is 2.4 and entry 2 is taken. The min holds the
  // index to the last entry.
  const size_t pick = std::min((size_t)(u * (float)(n - 1)), n - 1);
  *bx = candidates_[pick].x;
  *by = candidates_[pick].y;
  if (x != 0 || y != 0) find_cut_paths(x, y, *bx, *by);
}

// Finds, by dynamic programming, the path through each overlap along which the old canvas and the
// new block differ least. Each cell holds its own difference plus the cheapest of up to three
// neighbours in the step before. Both overlaps must be at least one pixel wide, which the minimum
// sizes and the overlap range ensure.
void PatchTex::find_cut_paths(int x, int y, int bx, int by) {
  // Vertical cut through the left overlap, bh rows by ow columns.
  total_.assign((size_t)bh_ * ow_, 0);
  auto V = [&](int i, int j) -> double& { return total_[(size_t)i * ow_ + j]; };
  for (int i = 0; i < bh_; ++i)
    for (int j = 0; j < ow_; ++j) {
      const double e = (double)difference(x + j, y + i, bx + j, by + i);
      double m = i == 0 ? 0 : V(i - 1, j);
      if (i > 0 && j > 0) m = std::min(m, V(i - 1, j - 1));
      if (i > 0 && j + 1 < ow_) m = std::min(m, V(i - 1, j + 1));
      V(i, j) = e + m;
    }
  // Starts from the cheapest cell of the last row and walks back up. With differences 5 1 9 above
  // 2 7 3 the totals below are 3 8 4, so the cut is at column 0 in the lower row and column 1 in
  // the upper.
  int g = 0;
  for (int j = 1; j < ow_; ++j)
    if (V(bh_ - 1, j) < V(bh_ - 1, g)) g = j;
  vertical_cut_[bh_ - 1] = g;
  for (int i = bh_ - 2; i >= 0; --i) {
    int next = -1;
    // Moves at most one column per row, which keeps the cut connected. The comparison is strict,
    // so on a tie the leftmost column wins.
    for (int j : {g - 1, g, g + 1})
      if (j >= 0 && j < ow_ && (next < 0 || V(i, j) < V(i, next))) next = j;
    g = next;
    vertical_cut_[i] = g;
  }
  // Horizontal cut through the top overlap, oh rows by bw columns, column
  // by column.
  total_.assign((size_t)oh_ * bw_, 0);
  // total_ now has rows of bw_ cells instead of ow_, so V must not be used from here on.
  auto C = [&](int i, int j) -> double& { return total_[(size_t)i * bw_ + j]; };
  for (int j = 0; j < bw_; ++j)
    for (int i = 0; i < oh_; ++i) {
      const double e = (double)difference(x + j, y + i, bx + j, by + i);
      double m = j == 0 ? 0 : C(i, j - 1);
      if (j > 0 && i > 0) m = std::min(m, C(i - 1, j - 1));
      if (j > 0 && i + 1 < oh_) m = std::min(m, C(i + 1, j - 1));
      C(i, j) = e + m;
    }
  int d = 0;
  for (int i = 1; i < oh_; ++i)
    if (C(i, bw_ - 1) < C(d, bw_ - 1)) d = i;
  horizontal_cut_[bw_ - 1] = d;
  for (int j = bw_ - 2; j >= 0; --j) {
    int next = -1;
    // The straight step is tried first, so it wins a tie here.
    for (int i : {d, d - 1, d + 1})
      if (i >= 0 && i < oh_ && (next < 0 || C(i, j) < C(next, j))) next = i;
    d = next;
    horizontal_cut_[j] = d;
  }
}

// Copies the part of the block beyond the cuts. The cut cell itself keeps the old canvas: with ow_
// 4 and a cut at 1, columns 0 and 1 stay and the block shows from 2 on. below_cut is false for the
// first row, which has no blocks above it.
void PatchTex::paste(int x, int y, bool below_cut) {
  for (int i = 0; i < bh_; ++i) {
    const RgbaPixel* b = block_->row(i);
    RgbaPixel* c = canvas_->row(y + i) + x;
    for (int j = 0; j < bw_; ++j)
      if ((j >= ow_ || j > vertical_cut_[i]) && (!below_cut || i >= oh_ || i > horizontal_cut_[j])) c[j] = b[j];
  }
}

// Means of n = 2R + 1 along each cut, in place: later sums see earlier
// results. Colour only.
void PatchTex::smooth_seams(int x, int y, int R) {
  const int n = 2 * R + 1;
  auto mean_into = [&](int col, int row, bool along_column) {
    // Targets off the canvas are skipped; a window that only hangs over the edge repeats the edge
    // pixel, so the divisor is n in every case.
    if (col < 0 || col >= CW_ || row < 0 || row >= CH_) return;
    int sum[3] = {0, 0, 0};
    for (int k = -R; k <= R; ++k) {
      const int c = along_column ? col : std::min(std::max(col + k, 0), CW_ - 1);
      const int r = along_column ? std::min(std::max(row + k, 0), CH_ - 1) : row;
      const RgbaPixel& p = canvas_->at(c, r);
      sum[0] += p.r;
      sum[1] += p.g;
      sum[2] += p.b;
    }
    RgbaPixel& p = canvas_->at(col, row);
    p.r = (uint16_t)(sum[0] / n);
    p.g = (uint16_t)(sum[1] / n);
    p.b = (uint16_t)(sum[2] / n);
  };
  // Crosses the horizontal cut with vertical means, then the vertical cut with horizontal ones.
  // Because the means are taken in place, reordering these loops would change the picture.
  for (int l = 0; l < oh_; ++l)
    for (int m = -R; m <= R; ++m)
      for (int j = 0; j < bw_; ++j)
        if (horizontal_cut_[j] == l) mean_into(x + j, y + l + m, true);
  for (int l = 0; l < bh_; ++l)
    for (int m = 0; m < ow_; ++m)
      if (vertical_cut_[l] == m)
        for (int h = -R; h <= R; ++h) mean_into(x + m + h, y + l, false);
}

void PatchTex::quilt() {
  vertical_cut_.assign(bh_, 0);
  horizontal_cut_.assign(bw_, 0);
  // The first block, from the middle of the sample, whole.
  extract_block((sw_ - bw_) / 2, (sh_ - bh_) / 2);
  for (int i = 0; i < bh_; ++i) std::copy(block_->row(i), block_->row(i) + bw_, canvas_->row(i));
  int bx = 0, by = 0;
  // Each step is a block less its overlap. At width 1920 with blocks of 96, overlap 24 and a
  // sample of 134, x runs from 72 to 1944, and the last block reaches well past the crop's end at
  // 1992. Since the sample is wider than a block, no block leaves the canvas.
  for (int x = bw_ - ow_; x < CW_ - sw_; x += bw_ - ow_) {
    if (check_abort()) return;
    choose_block(x, 0, &bx, &by);
    extract_block(bx, by);
    paste(x, 0, false);
  }
  // The seams are smoothed only with Advanced on, and only below the first row of blocks.
  const int R = advanced.value ? blur_radius.value : 0;
  for (int y = bh_ - oh_; y < CH_ - sh_; y += bh_ - oh_) {
    if (check_abort()) return;
    for (int x = 0; x < CW_ - sw_; x += bw_ - ow_) {
      choose_block(x, y, &bx, &by);
      extract_block(bx, by);
      // The leftmost block has no neighbour to blend with, and -1 lets every column through the
      // vertical test. This has to follow choose_block, which writes cuts of its own. It also
      // gives smooth_seams no vertical seam here.
      if (x == 0) std::fill(vertical_cut_.begin(), vertical_cut_.end(), -1);
      paste(x, y, true);
      if (R != 0) smooth_seams(x, y, R);
    }
  }
}

void PatchTex::copy_to_output(int first, int last) {
  RgbaImage* out = output.image;
  for (int y = first; y <= last; ++y) {
    // The crop starts one block step in, past the canvas's starting edges, where blocks lack a
    // neighbour on the left or above.
    const RgbaPixel* c = canvas_->row(y + bh_ - oh_) + (bw_ - ow_);
    std::copy(c, c + W_, out->row(y));
  }
}

void PatchTex::apply_matte(int first, int last) {
  const RgbaImage* matte = input[1].image;
  RgbaImage* out = output.image;
  const bool inverted = invert_matte.value;
  for (int y = first; y <= last; ++y) {
    const RgbaPixel* m = matte->row(y);
    RgbaPixel* o = out->row(y);
    for (int x = 0; x < W_; ++x) {
      // Scales colour by the matte's luma and leaves alpha alone. Because of the shift, full white
      // is just short of 1: 20000 at k = 32767 gives 19999.
      const int k = inverted ? 32767 - m[x].luma() : m[x].luma();
      o[x].r = (uint16_t)((o[x].r * k) >> 15);
      o[x].g = (uint16_t)((o[x].g * k) >> 15);
      o[x].b = (uint16_t)((o[x].b * k) >> 15);
    }
  }
}

// Holds the values to their ranges without writing to the controls, so process_frame and
// frame_memory get the same sizes for a width.
PatchTex::Sizes PatchTex::sizes_for(int W) const {
  auto held = [](const ControlQ7& c, double v) { return clamp_to_range(c, v); };
  // Every size from the width, the heights too.
  Sizes z;
  z.bw = std::max((int)(held(block_width, block_width.value) * W), 10);
  z.bh = std::max((int)(held(block_height, block_height.value) * W), 10);
  z.sw = std::max((int)(held(search_width, search_width.value) * W), 11);
  z.sh = std::max((int)(held(search_height, search_height.value) * W), 11);
  // The sample must be larger than the block, or choose_block would have no candidate. At width
  // 1000 a block of 200 and a search of 70 trade places; equal sizes give the sample one pixel
  // more.
  if (z.sw < z.bw) std::swap(z.sw, z.bw);
  if (z.sw == z.bw) z.sw = z.bw + 1;
  if (z.sh < z.bh) std::swap(z.sh, z.bh);
  if (z.sh == z.bh) z.sh = z.bh + 1;
  const double fraction = advanced.value ? held(overlap, overlap.value) : 0.25;
  z.ow = (int)(z.bw * fraction);
  z.oh = (int)(z.bh * fraction);
  return z;
}

// Estimates the bytes a frame needs, at 8 per pixel for the sample, the block and the canvas. The
// sums mirror the allocations in process_frame and the members it fills, and have to follow any
// change there.
double PatchTex::frame_memory(int width, int height) {
  const Sizes z = sizes_for(width);
  const double sample = (double)z.sw * z.sh;
  double bytes = 8 * (sample + (double)z.bw * z.bh + ((double)width + z.bw + z.sw) * ((double)height + z.bh + z.sh));
  if (normalise.value) bytes += 16 * sample;
  // The candidates of the coarse grid (16 bytes each, twice for the
  // vector's growth) and the costs of the larger overlap (8 bytes a cell).
  const double grid = std::ceil((z.sh - z.bh) / (double)kGridStep) * std::ceil((z.sw - z.bw) / (double)kGridStep);
  bytes += 2 * 16 * grid + 8 * std::max((double)z.bh * z.ow, (double)z.oh * z.bw);
  return bytes;
}

void PatchTex::process_frame() {
  keep_all_in_range({&block_width, &block_height, &search_width, &search_height, &overlap, &tolerance, &detail},
                    {&blur_radius}, {&roi_centre});
  RgbaImage* out = output.image;
  W_ = out->width;
  H_ = out->height;
  // Reset for each frame from its time, so the choice of blocks does not start from where the last
  // rendered frame left the seed.
  seed_ = seed_for(time);
  const Sizes z = sizes_for(W_);
  bw_ = z.bw, bh_ = z.bh, sw_ = z.sw, sh_ = z.sh, ow_ = z.ow, oh_ = z.oh;
  search_ = make_image(sw_, sh_);
  block_ = make_image(bw_, bh_);
  // The extra block and sample sizes give quilt room to lay whole blocks past the frame on every
  // side that is cropped.
  CW_ = W_ + bw_ + sw_;
  CH_ = H_ + bh_ + sh_;
  canvas_ = make_image(CW_, CH_);
  // The matching also reads canvas pixels that no block has reached yet, in the first row for
  // instance, so they need a defined value.
  canvas_->fill(0, 0, 0, 0);
  copy_search_region();
  quilt();
  run_rows(this, &PatchTex::copy_to_output, H_);
  if (use_matte.value) run_rows(this, &PatchTex::apply_matte, H_);
  // The work images are released now instead of being held until the next frame.
  search_.reset();
  block_.reset();
  canvas_.reset();
}

// ---------------------------------------------------------------- overlay

void PatchTex::draw() {
  const float cx = (float)roi_centre.x, cy = (float)roi_centre.y;
  if (centre_handle.shown) {
    centre_handle.x = cx;
    centre_handle.y = cy;
    draw_crosshair(&centre_handle);
  }
  struct {
    RectangleOverlayQ7* handle;
    double w, h;
  } boxes[2] = {{&block_handle, block_width.value, block_height.value},
                {&search_handle, search_width.value, search_height.value}};
  // Both boxes are drawn around the same centre, so moving the region's centre carries them along.
  for (auto& b : boxes) {
    if (!b.handle->shown) continue;
    b.handle->x = cx;
    b.handle->y = cy;
    b.handle->box_width = (float)b.w;
    b.handle->box_height = (float)b.h;
    b.handle->angle = 0;
    b.handle->square = 0;
    draw_rectangle(b.handle);
  }
}

void PatchTex::mouse(int action, float x, float y) {
  if (centre_handle.shown) centre_handle.mouse(action, x, y);
  if (block_handle.shown) block_handle.mouse(action, x, y);
  if (search_handle.shown) search_handle.mouse(action, x, y);
}

// ---------------------------------------------------------------- node

static std::vector<ControlSpec> patchtex_controls() {
  using I = PatchTexInfo;
  // The defaults for overlap, tolerance and blur radius equal the fixed values used while Advanced
  // is off, 0.25, 0.201 and 0; change them in both places.
  return {
      position<&I::roi_centre>("ROI Centre_X", "ROI Centre_Y", 0.5, 0.5, -1, 2, 0.001, 0, 0),
      numeric<&I::block_width>("ROI Block Si", 0.05, 0.001, 0.2, 0.005, 1, 0),
      numeric<&I::block_height>("ROI Block Si", 0.05, 0.001, 0.2, 0.005, 1, 1),
      numeric<&I::search_width>("ROI Search S", 0.07, 0.001, 0.5, 0.005, 1, 2),
      numeric<&I::search_height>("ROI Search S", 0.07, 0.001, 0.5, 0.005, 1, 3),
      checkbox<&I::advanced>("Advanced Set", false, 0, 7).on_change(run_rule<&PatchTex::update_advanced_enables>),
      numeric<&I::overlap>("Block Overla", 0.25, 0.2, 0.5, 0.01, 1, 7),
      numeric<&I::search_scale>("Search Scale", 0.85, 0, 1, 0.01, 1, 8),
      numeric<&I::blur_radius>("BlurPath Rad", 0, 0, 4, 1, 1, 9).disabled(),
      option<&I::orientation>("Orientation: %s", "Vertical,Horizontal,Isotropic", 2, 1, 10).forward_never(),
      numeric<&I::tolerance>("Tolerance -/", 0.201, 0.0001, 1, 0.001, 1, 11),
      checkbox<&I::normalise>("Normalise Sa", false, 2, 0).on_change(run_rule<&PatchTex::update_normalise_enables>),
      numeric<&I::detail>("Detail", 0.2, 0, 0.5, 0.01, 2, 1),
      checkbox<&I::use_matte>("Use Matte", false, 2, 2).on_change(run_rule<&PatchTex::update_matte_enables>),
      checkbox<&I::invert_matte>("Invert Matte", false, 2, 3),
      label("PatchTex", 4, 0),
      label("Advanced", 4, 7),
  };
}

static void patchtex_bind(NodeQ7*, PluginQ7* effect) {
  PatchTex* e = static_cast<PatchTex*>(effect);
  e->centre_handle.bind(e, &e->handle_grabbed, &e->roi_centre);
  e->block_handle.bind(e, &e->handle_grabbed, &e->block_width, &e->block_height);
  e->search_handle.bind(e, &e->handle_grabbed, &e->search_width, &e->search_height);
  // The casts give the list one common pointer type, as the centre and box handles are different
  // classes.
  for (OverlayControlQ7* h : {(OverlayControlQ7*)&e->centre_handle, (OverlayControlQ7*)&e->block_handle,
                              (OverlayControlQ7*)&e->search_handle}) {
    h->colour[0] = h->colour[1] = 0;
    h->colour[2] = h->colour[3] = 0xffff;
  }
}

ZEPHRONS_EFFECT(PatchTex, PatchTexInfo, "72eb7f33-2355-42e6-b98e-971ac337fc39", 2, patchtex_controls, patchtex_bind)
