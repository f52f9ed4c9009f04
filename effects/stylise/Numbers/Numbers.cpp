/*
 * Gives a frame flat areas of few tones, with optional outlines. process_frame prepares two lookup
 * tables and a softened copy of input A, then runs its passes over the rows one after another:
 * quantise, mark borders, draw lines or stamps, blend A back. Each pass needs the one before it
 * finished over the whole frame, since borders compare neighbouring rows and stamps reach across
 * slices. The level keys and border marks exist only while outlines are wanted and are released
 * before the frame ends.
 */
#include "Numbers.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "framework/enable_rules.h"
#include "imagelib/recursive_gaussian.h"

namespace {

// Positions in the Outlines list, counted from 1. The brush choices 3 to 7 pick rows 0 to 4 of the
// weight tables, so list, enum and tables share one order.
enum { kNoOutlines = 1, kHardLines = 2, kFirstBrush = 3, kLastBrush = 7 };

// Brush weights 0..255, rows in image row order, for outline values 3..7.
const uint8_t kBrush3[5][9] = {
    {0, 255, 0, 0, 255, 0, 0, 255, 0},
    {0, 0, 0, 255, 255, 255, 0, 0, 0},
    {0, 0, 255, 0, 255, 0, 255, 0, 0},
    {255, 0, 0, 0, 255, 0, 0, 0, 255},
    {10, 60, 10, 120, 255, 120, 10, 60, 10},
};
const uint8_t kBrush5[5][25] = {
    {0, 0, 20, 0, 0, 5, 40, 180, 50, 50, 10, 80, 255, 80, 10, 5, 40, 180, 40, 5, 0, 0, 20, 0, 0},
    {0, 10, 10, 10, 0, 10, 40, 40, 40, 10, 40, 255, 255, 255, 40, 10, 40, 40, 40, 10, 0, 10, 10, 10, 0},
    {0, 20, 60, 100, 200, 20, 60, 100, 200, 100, 60, 100, 200, 100, 60, 100, 200, 100, 60, 20, 200, 100, 60, 20, 0},
    {200, 100, 60, 20, 0, 100, 200, 100, 60, 20, 60, 100, 200, 100, 60, 20, 60, 100, 200, 100, 0, 20, 60, 100, 200},
    {0, 20, 80, 20, 0, 10, 60, 100, 60, 10, 20, 100, 180, 100, 20, 10, 60, 100, 60, 10, 0, 20, 80, 20, 0},
};

// Packs saturation and value into one number, so that one comparison tells two levels apart. Hue
// is left out, and a change of hue alone is therefore no border. The uint16_t cast stops a
// negative value from spreading its sign bits into the saturation half.
uint32_t level_key(const RgbaPixel& p) {
  short h, s, v;
  p.to_hsv(h, s, v);
  return (uint32_t)(uint16_t)s << 16 | (uint16_t)v;
}

}  // namespace

void Numbers::update_outline_enables() {
  const bool none = index_at(outlines) == kNoOutlines;
  softer_brush.set_disabled(none);
  brush.set_disabled(none);
}

int Numbers::snap_level(int s, int step, float gain) {
  // The first multiple t of the step with t - half < s < t + half: the
  // window is wider than the step, so it always exists.
  const int half = step / 2 + 1;
  // With a step of 16385, half is 8193: s = 8192 gives k = 0, 8193 gives 1 and 32767 gives 2,
  // where 32770 is then held to 32767. On a tie the lower wins: with step 2, s = 3 gives 2.
  const int k = s - half < 0 ? 0 : (s - half) / step + 1;
  return saturate_int((float)(k * step) * gain, 0, 32767);
}

void Numbers::quantise_rows(int first, int last) {
  RgbaImage* out = output.image;
  const int W = out->width;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const RgbaPixel* s = softened_->row(y);
    RgbaPixel* o = out->row(y);
    // An empty levels_ is how process_frame says that no outlines are wanted.
    uint32_t* key = levels_.empty() ? nullptr : &levels_[(size_t)y * W];
    for (int x = 0; x < W; ++x) {
      short h, sa, v;
      s[x].to_hsv(h, sa, v);
      int hue = h + hue_shift_;
      // One subtraction is enough because hue and shift are at most 32767 each. A shift of 16383
      // takes hue 20000 to 36383 and so to 3616.
      if (hue > 32767) hue -= 32767;
      o[x].from_hsv(hue, sat_table_[sa], val_table_[v]);
      // The key is read back from the pixel just written, not from the table entries.
      if (key) key[x] = level_key(o[x]);
    }
  }
}

void Numbers::mark_borders(int first, int last) {
  const int W = output.image->width, H = output.image->height;
  for (int y = first; y <= last; ++y) {
    const uint32_t* k = &levels_[(size_t)y * W];
    uint8_t* b = &border_[(size_t)y * W];
    // Looks one row above and below, beyond the slice if need be, so all of levels_ must be filled
    // first. Both sides of a change are marked, which makes a border two pixels wide.
    for (int x = 0; x < W; ++x)
      b[x] = (x > 0 && k[x] != k[x - 1]) || (x < W - 1 && k[x] != k[x + 1]) || (y > 0 && k[x] != k[x - W]) ||
             (y < H - 1 && k[x] != k[x + W]);
  }
}

void Numbers::paint_hard_lines(int first, int last) {
  RgbaImage* out = output.image;
  const int W = out->width;
  for (int y = first; y <= last; ++y) {
    RgbaPixel* o = out->row(y);
    const uint8_t* b = &border_[(size_t)y * W];
    for (int x = 0; x < W; ++x)
      if (b[x]) {
        o[x].r = brush.r;
        o[x].g = brush.g;
        o[x].b = brush.b;
      }
  }
}

// Marks up to four rows beyond the slice stamp into it; each pixel sees the
// stamps in the same order (marks by row, then column) whatever the split.
void Numbers::stamp_brushes(int first, int last) {
  RgbaImage* out = output.image;
  const int W = out->width, H = out->height;
  // Holding the choice to the brush range keeps the table row within 0 to 4 for any list value.
  const int value = std::min(std::max(outlines.value, (int)kFirstBrush), (int)kLastBrush) - kFirstBrush;
  const int n = softer_brush.value ? 5 : 3, half = n / 2;
  const uint8_t* table = softer_brush.value ? kBrush5[value] : kBrush3[value];
  const int colour[3] = {brush.r, brush.g, brush.b};
  // The larger brush reaches two rows from its centre, so four rows of margin cover it.
  for (int y = std::max(first - 4, 0); y <= std::min(last + 4, H - 1); ++y) {
    const uint8_t* b = &border_[(size_t)y * W];
    for (int x = 0; x < W; ++x) {
      if (!b[x]) continue;
      for (int i = 0; i < n; ++i) {
        const int row = y - half + i;
        // Rows outside the slice belong to another call, which stamps its own share of this mark.
        if (row < first || row > last) continue;
        RgbaPixel* o = out->row(row);
        for (int j = 0; j < n; ++j) {
          const int col = x - half + j;
          // The strongest weight, 255, becomes 16320, about half of full scale, so a single stamp
          // does not cover; overlapping stamps build up towards the brush colour.
          const int w = table[i * n + j] * 64;
          if (col < 0 || col >= W || w <= 0) continue;
          uint16_t* px[3] = {&o[col].r, &o[col].g, &o[col].b};
          // Each stamp works on what the earlier ones left, hence the fixed order. A pixel of
          // 32767 under a black brush at weight 16320 becomes 16446.
          for (int c = 0; c < 3; ++c) *px[c] = (uint16_t)((*px[c] * (32767 - w) + colour[c] * w) >> 15);
        }
      }
    }
  }
}

void Numbers::blend_source(int first, int last) {
  const RgbaImage* a = input[0].image;
  RgbaImage* out = output.image;
  // k is A's share, and the two shares add up to 32768, matching the shift by 15. At Blend 50, k
  // is 16384, and 30000 from A over 10000 gives 20000.
  const int k = saturate_int(blend_ * 32768.0f, 0, 32768);
  for (int y = first; y <= last; ++y) {
    const RgbaPixel* s = a->row(y);
    RgbaPixel* o = out->row(y);
    for (int x = 0; x < out->width; ++x) {
      o[x].r = (uint16_t)((k * s[x].r + (32768 - k) * o[x].r) >> 15);
      o[x].g = (uint16_t)((k * s[x].g + (32768 - k) * o[x].g) >> 15);
      o[x].b = (uint16_t)((k * s[x].b + (32768 - k) * o[x].b) >> 15);
    }
  }
}

void Numbers::process_frame() {
  if (check_abort()) return;
  keep_all_in_range({&sat_levels, &val_levels, &colour_shift, &soften, &boost_sat, &boost_val, &gamma, &blend});
  const RgbaImage* a = input[0].image;
  RgbaImage* out = output.image;
  const int W = out->width, H = out->height;
  blend_ = (float)blend.value * 0.01f;
  // In float, 100 * 0.01f rounds to exactly 1, so the test holds at full blend. The look would be
  // hidden completely then, and all the work is skipped.
  if (blend_ == 1) {
    out->copy_from(*a);
  } else {
    // The step shrinks as the control rises: 0 gives 32769, which leaves two levels, 50 gives
    // 16385 and 100 gives 2. It is never 0, so snap_level can divide by it.
    const int ss = (int)std::trunc(32769 - sat_levels.value * 0.01 * 32767);
    const int vs = (int)std::trunc(32769 - val_levels.value * 0.01 * 32767);
    const float gs = (float)boost_sat.value * 0.01f, gv = (float)boost_val.value * 0.01f;
    hue_shift_ = (int)std::trunc(colour_shift.value * 327.67);
    // One entry for each value from 0 to 32767, so snapping and gain cost a lookup per pixel.
    sat_table_.resize(32768);
    val_table_.resize(32768);
    for (int s = 0; s < 32768; ++s) {
      sat_table_[s] = (uint16_t)snap_level(s, ss, gs);
      val_table_[s] = (uint16_t)snap_level(s, vs, gv);
    }
    softened_.reset(new_rgba_image(W, H));
    std::unique_ptr<RgbaImage> work(new_rgba_image(W, H));
    if (!softened_ || !work) throw std::bad_alloc();
    softened_->clear();
    work->clear();
    // The gamma table and the blurs may run short of memory too (a blur
    // returns 0 unless it did).
    const double amount = W * soften.value * 0.001;
    // The order matters: gamma writes softened_, the first blur goes from there into work and the
    // second comes back into softened_, which quantise_rows reads. Each blur scales the amount by
    // a different aspect. At width 1920 a Soften of 2 makes the amount 3.84.
    if (!softened_->apply_gamma(a, (float)gamma.value) ||
        recursive_gaussian_blur(work.get(), (float)(amount * out->pixel_aspect), softened_.get(), 1, alpha_flag) != 0 ||
        recursive_gaussian_blur(softened_.get(), (float)(amount * out->aspect_y), work.get(), 0, alpha_flag) != 0)
      throw std::bad_alloc();
    work.reset();
    const int outline = outlines.value;
    // Sized before quantise_rows runs, since that pass fills it and takes its emptiness as a sign.
    if (outline > kNoOutlines) levels_.assign((size_t)W * H, 0);
    run_rows(this, &Numbers::quantise_rows, H);
    softened_.reset();
    if (outline > kNoOutlines) {
      border_.assign((size_t)W * H, 0);
      run_rows(this, &Numbers::mark_borders, H);
      if (outline == kHardLines)
        run_rows(this, &Numbers::paint_hard_lines, H);
      else
        run_rows(this, &Numbers::stamp_brushes, H);
    }
    // Swapping with an empty vector gives the memory back, which clear() would not have to do. It
    // also leaves levels_ empty for a later frame without outlines.
    std::vector<uint32_t>().swap(levels_);
    std::vector<uint8_t>().swap(border_);
    if (blend_ > 0) run_rows(this, &Numbers::blend_source, H);
  }
  // Both branches end here, so the result carries A's alpha whatever the passes did to it.
  out->copy_alpha_from(a);
}

static std::vector<ControlSpec> numbers_controls() {
  using I = NumbersInfo;
  return {
      numeric<&I::sat_levels>("Sat Levels", 50, 0, 100, 0.01, 0, 0),
      numeric<&I::val_levels>("Val Levels", 50, 0, 100, 0.01, 0, 1),
      numeric<&I::colour_shift>("Colour Shift", 0, 0, 100, 0.01, 0, 2),
      numeric<&I::soften>("Soften", 2, 0, 100, 0.01, 0, 4),
      numeric<&I::boost_sat>("Boost Sat", 100, 0, 200, 0.01, 1, 0),
      numeric<&I::boost_val>("Boost Val", 100, 0, 200, 0.01, 1, 1),
      numeric<&I::gamma>("Gamma", 1, 0.1, 10, 0.01, 1, 2),
      numeric<&I::blend>("Blend", 0, 0, 100, 0.01, 0, 0).disabled(),
      checkbox<&I::softer_brush>("Softer Brush", false, 2, 0),
      option<&I::outlines>("Outlines: %s", "No Outlines,Hard Lines,Brush |,Brush -,Brush \\,Brush /,Brush .", 1, 2, 1)
          .on_change(run_rule<&Numbers::update_outline_enables>)
          .forward_never(),
      colour<&I::brush>("Brush", 0, 0, 0, 1, 2, 2),
      label("Numbers", 4, 0),
  };
}

ZEPHRONS_EFFECT(Numbers, NumbersInfo, "274968BB-26ED-4590-9767-30210CEF9EA9", 1, numbers_controls, nullptr)
