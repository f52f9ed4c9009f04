/*
 * Lays a repeating screen over a chosen paper and lets input A decide how much of the paper, or
 * which of black and white, each pixel gets. build_screen_cell ranks the pixels of one tilted cell
 * by spot value and stores a level for each; cell_index later finds the level for a frame pixel.
 * process_frame fills in the paper, drops a cell that no longer fits the controls, sets bounds and
 * boost, and then runs the row passes, which read this shared state. The matte and the mix back to
 * the paper follow, in that order.
 */
#include "Moire.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "framework/enable_rules.h"

namespace {

enum { kImage = 1, kPaper = 2, kColour = 3 };

// Floor division for a positive divisor.
inline int64_t floor_div(int64_t a, int64_t n) {
  const int64_t q = a / n;
  // C++ division rounds towards zero, so -1 / 25 is 0; as 0 * 25 > -1, the quotient is lowered to
  // -1. cell_index needs this because t * x - r * y goes negative.
  return q * n > a ? q - 1 : q;
}

inline int clamp15(int v) { return v < 0 ? 0 : (v > 32767 ? 32767 : v); }

}  // namespace

// ---------------------------------------------------------------- cells

int compare_spot_values(float a, float b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Sorts the indices in order, not the values: a quicksort that finishes ranges of up to 8 by
// selection. It is not stable, and the order it leaves equal spot values in decides which pixel
// gets the higher level, so another algorithm could change the picture. A count of 0 or 1 returns
// at once.
void sort_by_spot_value(int* order, int64_t n, const float* values) {
  struct Range {
    int64_t lo, hi;
  };
  // The larger part waits on the stack while the smaller goes on: the stack
  // never holds more ranges than the count has bits.
  Range stack[64];
  int depth = 0;
  int64_t lo = 0, hi = n - 1;
  auto value = [&](int64_t i) { return values[order[i]]; };
  for (;;) {
    const int64_t size = hi - lo + 1;
    if (size >= 2 && size <= 8) {
      for (int64_t end = hi; end > lo; --end) {
        int64_t top = lo;
        for (int64_t i = lo + 1; i <= end; ++i)
          if (compare_spot_values(value(i), value(top)) > 0) top = i;
        std::swap(order[top], order[end]);
      }
    } else if (size > 8) {
      // The middle entry becomes the pivot and is parked at lo, out of the way of both scans,
      // until its final place j is known.
      std::swap(order[lo + size / 2], order[lo]);
      const float pivot = value(lo);
      int64_t i = lo, j = hi + 1;
      for (;;) {
        do ++i;
        while (i <= hi && compare_spot_values(value(i), pivot) <= 0);
        do --j;
        while (j > lo && compare_spot_values(value(j), pivot) >= 0);
        if (j < i) break;
        std::swap(order[i], order[j]);
      }
      // Entry j is not above the pivot, so it may go to lo; the pivot is now in its final place
      // and belongs to neither part.
      std::swap(order[lo], order[j]);
      if (j - lo > hi - j) {
        stack[depth++] = {lo, j - 1};
        lo = j + 1;
      } else {
        stack[depth++] = {j + 1, hi};
        hi = j - 1;
      }
      continue;
    }
    if (depth == 0) return;
    --depth;
    lo = stack[depth].lo;
    hi = stack[depth].hi;
  }
}

// The cell owns its levels array. Null is accepted, so callers need not test for a cell first.
void free_screen_cell(ScreenCell* cell) {
  if (!cell) return;
  delete[] cell->levels;
  delete cell;
}

// Both coordinates are reduced to their fraction and centred, giving -0.5 up to 0.5, so whole
// steps do not matter. Only the order of the results counts, as build_screen_cell turns them into
// ranks; the wider range of the cosine case, -2 to 2, therefore needs no scaling.
float Moire::spot_value(int screen, float a, float b) {
  const float u = a - std::floor(a) - 0.5f, v = b - std::floor(b) - 0.5f;
  switch (screen) {
    case 1: return std::fabs(u);
    case 2: return std::cos(6.2831855f * u) + std::cos(6.2831855f * v);
    case 3: {
      const float w = (u + 0.5f) * 0.5f, z = v + 0.5f;
      return w * w + z * z;
    }
    case 4: return u * 0.5f + v;
    case 5: return std::max(std::fabs(u), std::fabs(v) * 0.5f);
    default: return u * u + v * v;
  }
}

// Turns a pixel of the brick into coordinates along the two sides of the tilted cell, as fractions
// of a side. With r = 3, t = 4 and N = 25, column 2 of row 1 gives g = (6 + 4) / 25 = 0.4 and h =
// (8 - 3) / 25 = 0.2.
float Moire::cell_spot(int screen, int r, int t, int column, int row, int quadrant) {
  const int64_t N = (int64_t)r * r + (int64_t)t * t;
  const float inverse = 1.0f / (float)N;
  float g = (float)((int64_t)r * column + (int64_t)t * row) * inverse;
  float h = (float)((int64_t)t * column - (int64_t)r * row) * inverse;
  // A brick pixel is at most one cell step away from the tilted square, so a single correction
  // each way is enough.
  if (g < 0) g += 1;
  if (g > 1) g -= 1;
  if (h < 0) h += 1;
  if (h > 1) h -= 1;
  // The legs are built for an angle below 90 degrees; whole quarter turns are made here on the
  // coordinates, two of them at once as a half turn.
  if (quadrant >= 2) {
    g = 1 - g;
    h = 1 - h;
    quadrant -= 2;
  }
  if (quadrant == 1) {
    const float turned = h;
    h = 1 - g;
    g = turned;
  }
  return spot_value(screen, g, h);
}

// The cell's N pixels are stored as a brick of two stacked blocks that tiles the plane: one as
// wide as the longer leg, one r + t wide. For r = 3, t = 4 these are entries 0 to 3 in row 0 and 4
// to 24 in rows 1 to 3, seven to a row. cell_index is the inverse and has to change together with
// this.
void Moire::cell_entry(const ScreenCell& cell, int64_t j, int* column, int* row) {
  const int64_t r = cell.r, t = cell.t, u = cell.u;
  int64_t c, k;
  if (r < t) {
    if (j < (t - r) * t) {
      k = j / t;
      c = j % t;
    } else {
      const int64_t i = j - (t - r) * t;
      k = (t - r) + i / u;
      c = i % u;
    }
  } else if (j < (r - t) * r) {
    k = (t - r) + j / r;  // rows above the brick's first
    c = t + j % r;
  } else {
    const int64_t i = j - (r - t) * r;
    k = i / u;
    c = i % u;
  }
  *column = (int)c;
  *row = (int)k;
}

// Both legs are rounded up to whole pixels so that the cell repeats exactly on the pixel grid,
// which shifts angle and size a little. With printer_res 300, fs 28 and 30 degrees, l is 10.71,
// the legs are 6 and 10 and N is 136, an actual angle of about 31 degrees. Null means no cell;
// refused is set only when the size is the reason, so the caller can tell that from failed memory.
ScreenCell* Moire::build_screen_cell(const ScreenParams& p, int64_t* refused) {
  float a = std::isfinite(p.angle) ? std::fmod(p.angle, 720.0f) : 0.0f;
  while (a > 360) a -= 360;
  while (a < 0) a += 360;
  int q = 0;
  while (a >= 90) {
    a -= 90;
    ++q;
  }
  if (q == 4) q = 0;  // exactly 360
  const float l = p.printer_res / p.fs;
  const double radians = (double)a * 0.017453292519943295;
  const double rr = std::ceil((double)l * std::sin(radians)), tt = std::ceil((double)l * std::cos(radians));
  // Written as negated tests so that NaN, as from an infinite l times a sine of zero, is turned
  // away too.
  if (!(rr >= 0 && tt >= 0) || !(rr > 0 || tt > 0)) return nullptr;
  // Legs this long give cells far past the cap: refused before they are
  // squared.
  if (rr >= 1e9 || tt >= 1e9) {
    if (refused) *refused = INT64_MAX;
    return nullptr;
  }
  const int r = (int)rr, t = (int)tt;
  // With both legs below 1e9 the sum stays under 2e18 and fits 64 bits.
  const int64_t N = (int64_t)r * r + (int64_t)t * t;
  if (N >= kScreenCellCap) {
    if (refused) *refused = N;
    return nullptr;
  }
  std::unique_ptr<ScreenCell> cell(new (std::nothrow) ScreenCell);
  // The zeros matter: once N reaches 32767 the level loop ends before the last sorted positions,
  // which then keep level 0.
  std::unique_ptr<uint16_t[]> levels(new (std::nothrow) uint16_t[N]());
  std::unique_ptr<int[]> order(new (std::nothrow) int[N]);
  std::unique_ptr<float[]> values(new (std::nothrow) float[N]);
  if (!cell || !levels || !order || !values) return nullptr;
  cell->N = N;
  cell->r = r;
  cell->t = t;
  cell->u = r + t;
  cell->r_leg = r >= t;
  // The number of entries in the narrower block, where the r + t wide rows start; cell_index adds
  // it.
  cell->offset = r >= t ? (int64_t)(r - t) * r : (int64_t)(t - r) * t;
  for (int64_t j = 0; j < N; ++j) {
    int c, k;
    cell_entry(*cell, j, &c, &k);
    values[j] = cell_spot(p.screen, r, t, c, k, q);
    order[j] = (int)j;
  }
  sort_by_spot_value(order.get(), N, values.get());
  // Sorted position p gets 32766 - k for the first k with
  // k (N + 1) div 32767 > p: the smallest spot value the highest level.
  int64_t position = 0;
  // For N = 136, position 0 needs k * 137 to reach 32767, first true at k = 240, and gets 32526;
  // the last, position 135, gets 238. The levels are thus spread evenly whatever the spot
  // function's own scale.
  for (int k = 0; k <= 32766 && position < N; ++k) {
    const int64_t limit = (int64_t)k * (N + 1) / 32767;
    for (; position < limit && position < N; ++position) levels[order[position]] = (uint16_t)(32766 - k);
  }
  // Until here the unique_ptrs free everything on an early return; from now on free_screen_cell
  // has to.
  cell->levels = levels.release();
  return cell.release();
}

// Finds the entry of the repeating cell under a frame pixel without a search. For r = 3, t = 4,
// pixel (5, 0) has m = n = 0, lies beyond the four columns of row 0, moves to (1, 3) and gives (3
// - 1) * 7 + 4 + 1 = 19.
int64_t Moire::cell_index(const ScreenCell& cell, int x, int y) {
  const int64_t N = cell.N, r = cell.r, t = cell.t;
  const int64_t m = floor_div(r * x + t * y, N), n = floor_div(t * x - r * y, N);
  // Takes off m steps of (r, t) and n steps of (t, -r), the two sides of the cell, leaving the
  // offset within one tilted square.
  int64_t a = x - m * r - n * t, g = y + n * r - m * t;
  // The corners of the square that stick out of the brick are moved by one cell side, which lands
  // on the same pixel of a neighbouring cell.
  if (a < t) {
    if (g < 0) {
      a += r;
      g += t;
    }
  } else if (g < t - r) {
    a -= t;
    g += r;
  }
  if (r >= t) return g < 0 ? (g + r - t) * r + a - t : cell.u * g + cell.offset + a;
  return g < t - r ? t * g + a : (g + r - t) * cell.u + cell.offset + a;
}

// ---------------------------------------------------------------- rows

void Moire::screen_rows(int first, int last) {
  const RgbaImage* a = input[0].image;
  RgbaImage* out = output.image;
  const ScreenCell& cell = *cell_;
  const bool hard = crunchy.value, keep = alpha_flag;
  const float k = boost_;
  const int y0 = std::max(first, top_), y1 = std::min(last, bottom_);
  const int x0 = std::max(left_ + 1, 0), x1 = std::min(right_ - 1, out->width - 1);
  for (int y = y0; y <= y1; ++y) {
    if (check_abort()) return;
    const RgbaPixel* s = a->row(y);
    RgbaPixel* o = out->row(y);
    for (int x = x0; x <= x1; ++x) {
      const int64_t i = cell_index(cell, x, y);
      // The unsigned comparison catches a negative index and one past the end in a single test;
      // both read as level 0.
      const int T = (uint64_t)i < (uint64_t)cell.N ? cell.levels[i] : 0;
      if (hard) {
        // Crunchy ignores the paper: each channel becomes 0 or 32767. The level is a threshold
        // here, so a higher boost gives more black, and a boost of 0 makes everything 32767, as no
        // sample is below 0.
        const int threshold = (int)((float)T * k);
        o[x] = {(uint16_t)(s[x].r < threshold ? 0 : 32767), (uint16_t)(s[x].g < threshold ? 0 : 32767),
                (uint16_t)(s[x].b < threshold ? 0 : 32767), (uint16_t)(s[x].a < threshold ? 0 : 32767)};
        continue;
      }
      // The level times input A's luma, after boost, is the share of the paper that stays. Level
      // 16384 with luma 16384 and boost 1 gives 8192, so white paper of 32767 becomes 8191.
      const int f = saturate_int((float)((T * s[x].luma()) >> 15) * k, 0, 32767);
      o[x].r = (uint16_t)clamp15((o[x].r * f) >> 15);
      o[x].g = (uint16_t)clamp15((o[x].g * f) >> 15);
      o[x].b = (uint16_t)clamp15((o[x].b * f) >> 15);
      // Alpha is weighted by input A's alpha instead of its luma.
      if (keep) o[x].a = (uint16_t)((saturate_int((float)((T * s[x].a) >> 15) * k, 0, 32767) * o[x].a) >> 15);
    }
  }
}

// The split form of screen_rows: one channel is screened by its own value in input A, not by luma,
// and the other three stay untouched. Each channel can thus have a cell at its own angle.
void Moire::screen_channel_rows(int channel, int first, int last) {
  const RgbaImage* a = input[0].image;
  RgbaImage* out = output.image;
  const ScreenCell& cell = *cell_;
  const bool hard = crunchy.value;
  const float k = boost_;
  const int y0 = std::max(first, top_), y1 = std::min(last, bottom_);
  const int x0 = std::max(left_ + 1, 0), x1 = std::min(right_ - 1, out->width - 1);
  for (int y = y0; y <= y1; ++y) {
    if (check_abort()) return;
    const uint16_t* s = a->rows[y] + channel;
    uint16_t* o = out->rows[y] + channel;
    for (int x = x0; x <= x1; ++x) {
      const int64_t i = cell_index(cell, x, y);
      const int T = (uint64_t)i < (uint64_t)cell.N ? cell.levels[i] : 0;
      const int v = s[4 * x];
      if (hard) {
        o[4 * x] = (uint16_t)(v < (int)((float)T * k) ? 0 : 32767);
      } else {
        const int e = saturate_int((float)((T * v) >> 15) * k, 0, 32767);
        o[4 * x] = (uint16_t)clamp15((o[4 * x] * e) >> 15);
      }
    }
  }
}

// Weighs the screened picture by the matte's luma against the paper saved before screening, so
// black in the matte leaves the paper and Invert Matte swaps the two. It runs over the whole
// frame, as outside the rectangle both pictures are the same paper.
void Moire::blend_matte(int first, int last) {
  const RgbaImage* matte = input[2].image;
  RgbaImage* out = output.image;
  const bool inverted = invert_matte.value;
  for (int y = first; y <= last; ++y) {
    if (check_abort()) return;
    const RgbaPixel* m = matte->row(y);
    const uint16_t* saved = saved_paper_->rows[y];
    uint16_t* o = out->rows[y];
    for (int x = 0; x < out->width; ++x) {
      const int w = inverted ? 32767 - m[x].luma() : m[x].luma();
      for (int c = 4 * x; c < 4 * x + 4; ++c) o[c] = (uint16_t)((w * o[c] + (32767 - w) * saved[c]) >> 15);
    }
  }
}

// ---------------------------------------------------------------- frame

Moire::~Moire() { free_screen_cell(cell_); }

void Moire::update_scale_enables() { scale_y.set_disabled(on_at(match_scales)); }

// The single angle and the channel angles exclude each other, as process_frame reads only one set.
void Moire::update_split_enables() {
  const bool split = on_at(split_rgba);
  for (ControlQ7* c : {(ControlQ7*)&red_angle, (ControlQ7*)&green_angle, (ControlQ7*)&blue_angle,
                       (ControlQ7*)&alpha_angle})
    c->set_disabled(!split);
  angle.set_disabled(split);
}

void Moire::update_paper_enables() { flat_colour.set_disabled(index_at(paper) != kColour); }

void Moire::update_matte_enables() { enable_if_value_one(use_matte, invert_matte); }

void Moire::prepare_frame() {
  update_scale_enables();
  update_split_enables();
  update_paper_enables();
  update_matte_enables();
}

// Replaces cell_ with one for the given angle; the other parameters come from the last_ fields, so
// these must be set first. On false cell_ is null and the caller skips the pass, leaving the
// paper.
bool Moire::build_cached(float angle_used) {
  free_screen_cell(cell_);
  int64_t refused = 0;
  cell_ = build_screen_cell({last_screen_, last_fs_, angle_used, last_res_}, &refused);
  if (refused > 0)
    refuse_frame(input[0], warning_,
                 "Moire: this resolution and frequency give a screen cell of " +
                     (refused == INT64_MAX ? std::string("over 10^18") : std::to_string(refused)) +
                     " entries, more than " + std::to_string(kScreenCellCap - 1) + "; the paper is kept.");
  else if (cell_)
    warning_.clear();
  return cell_ != nullptr;
}

void Moire::process_frame() {
  if (check_abort()) return;
  keep_all_in_range({&frequency, &angle, &printer_res, &boost, &scale_x, &scale_y, &red_angle, &green_angle,
                     &blue_angle, &alpha_angle, &blend},
                    {}, {&centre});
  const RgbaImage* a = input[0].image;
  RgbaImage* out = output.image;
  const int W = out->width, H = out->height;
  const int paper_choice = paper.value;
  if (paper_choice == kPaper)
    out->copy_from(*input[1].image);
  else if (paper_choice == kColour)
    out->fill(flat_colour.r, flat_colour.g, flat_colour.b, 32767);
  else
    out->copy_from(*a);
  const float b = (float)blend.value * 0.01f;
  // At full blend the result would be the paper alone, which is already in place, so no cell is
  // built and no pass run.
  if (b != 1) {
    const float s = out->scale_720;
    std::unique_ptr<RgbaImage> saved;
    if (use_matte.value) {
      saved.reset(new_rgba_image(W, H));
      if (!saved) throw std::bad_alloc();
      saved->copy_from(*out);
    }
    // A borrowed pointer for the row pass; it is cleared after blend_matte, before saved frees the
    // image.
    saved_paper_ = saved.get();
    // The controls against the single-precision values of the last build:
    // a value single precision cannot hold misses on every frame.
    const double fs = (double)s * frequency.value;
    const int screen_number = screen.value - 1;
    const bool split = split_rgba.value;
    // The split flag is part of the test because a split frame leaves its last channel's cell in
    // cell_, which must not serve as the single screen afterwards.
    if (screen_number != last_screen_ || fs != (double)last_fs_ || angle.value != (double)last_angle_ ||
        split != last_split_ || printer_res.value != (double)last_res_) {
      free_screen_cell(cell_);
      cell_ = nullptr;
    }
    last_screen_ = screen_number;
    last_fs_ = (float)fs;
    last_angle_ = (float)angle.value;
    last_split_ = split;
    last_res_ = (float)printer_res.value;
    boost_ = (float)boost.value;
    // Rows top..bottom are screened, columns strictly between left and right.
    const double cx = centre.x, cy = centre.y, sx = scale_x.value, sy = match_scales.value ? sx : scale_y.value;
    // With 720 columns, centre 0.5 and scale 1, left is 0 and right 720, so columns 1 to 719 are
    // screened; scale 1.1 gives -36 and 756 and takes in the whole width. The row passes do the
    // cutting at the frame.
    top_ = saturate_int(std::trunc(cy * H - H * 0.5 * sy));
    bottom_ = saturate_int(std::trunc(H * 0.5 * sy + cy * H));
    left_ = saturate_int(std::trunc(cx * W - W * 0.5 * sx));
    right_ = saturate_int(std::trunc(W * 0.5 * sx + cx * W));
    // All channels share the one cell_, so each is built and screened before the next build
    // replaces it. A channel whose cell is refused keeps its paper while the others go on.
    if (split) {
      AngleControlQ7* angles[4] = {&red_angle, &green_angle, &blue_angle, &alpha_angle};
      for (int c = 0; c < (alpha_flag ? 4 : 3); ++c)
        if (build_cached((float)angles[c]->value))
          run_rows_fn(H, [this, c](int first, int last) { screen_channel_rows(c, first, last); });
    } else if (cell_ || build_cached(last_angle_)) {
      run_rows(this, &Moire::screen_rows, H);
    }
    if (saved) run_rows(this, &Moire::blend_matte, H);
    saved_paper_ = nullptr;
    // Blend draws the finished picture back towards the same source the paper was filled from. The
    // flat colour is passed as two words of two 16-bit channels, red and blue in the low halves,
    // with full alpha.
    if (b > 0) {
      if (paper_choice == kPaper)
        out->mix(b, input[1].image);
      else if (paper_choice == kColour)
        out->mix_colour(b, flat_colour.r | flat_colour.g << 16, flat_colour.b | 32767 << 16);
      else
        out->mix(b, a);
    }
  }
  if (!alpha_flag) out->copy_alpha_from(a);
}

// ---------------------------------------------------------------- overlay

void Moire::draw() {
  if (centre_handle.shown) {
    centre_handle.x = (float)centre.x;
    centre_handle.y = (float)centre.y;
    draw_crosshair(&centre_handle);
  }
  if (roi_handle.shown) {
    roi_handle.x = (float)centre.x;
    roi_handle.y = (float)centre.y;
    roi_handle.box_width = (float)scale_x.value;
    roi_handle.box_height = (float)scale_y.value;
    roi_handle.angle = 0;
    // When matched, process_frame uses scale_x for both directions while box_height still holds
    // scale_y; this flag tells the overlay of the match.
    roi_handle.square = match_scales.value ? 1 : 0;
    draw_rectangle(&roi_handle);
  }
}

void Moire::mouse(int action, float x, float y) {
  roi_handle.mouse(action, x, y);
  centre_handle.mouse(action, x, y);
}

// ---------------------------------------------------------------- node

static std::vector<ControlSpec> moire_controls() {
  using I = MoireInfo;
  // The order of both lists matters: process_frame takes the Screen value less one as the case in
  // spot_value, and compares the Paper value with kPaper and kColour.
  return {
      option<&I::screen>("Screen: %s", "Dots,Lines,Sine,Wedge,Rects,Scratch", 0, 0, 0).forward_never(),
      numeric<&I::frequency>("Frequency", 28, 1, 1000, 0.01, 0, 1),
      numeric<&I::angle>("Angle", 30, 0, 360, 1, 0, 2),
      checkbox<&I::crunchy>("Crunchy", false, 0, 3),
      numeric<&I::printer_res>("Printer Res", 300, 0.1, 3000, 0.01, 0, 4),
      numeric<&I::boost>("Boost", 1, 0, 100, 0.01, 0, 5),
      checkbox<&I::match_scales>("Match Scales", true, 0, 7).on_change(run_rule<&Moire::update_scale_enables>),
      position<&I::centre>("Centre_X", "Centre_Y", 0.5, 0.5, -1, 1.5, 0.001, 1, 8),
      numeric<&I::scale_x>("Scale X", 1, 0.01, 1.1, 0.005, 0, 8),
      numeric<&I::scale_y>("Scale Y", 1, 0.01, 1.1, 0.005, 0, 9),
      checkbox<&I::split_rgba>("Split RGBA", false, 2, 3).on_change(run_rule<&Moire::update_split_enables>),
      numeric<&I::red_angle>("Red Angle", 30, 0, 360, 1, 2, 4),
      numeric<&I::green_angle>("Green Angle", 40, 0, 360, 1, 2, 5),
      numeric<&I::blue_angle>("Blue Angle", 50, 0, 360, 1, 2, 6),
      numeric<&I::alpha_angle>("Alpha Angle", 45, 0, 360, 1, 0, 0).disabled(),
      option<&I::paper>("Paper: %s", "Image, Paper, Colour", 0, 1, 0)
          .on_change(run_rule<&Moire::update_paper_enables>)
          .forward_never(),
      colour<&I::flat_colour>("Flat Colour", 1, 1, 1, 1, 1, 1),
      numeric<&I::blend>("Blend", 0, 0, 100, 0.01, 0, 0).disabled(),
      checkbox<&I::use_matte>("Use Matte", false, 2, 0).on_change(run_rule<&Moire::update_matte_enables>),
      checkbox<&I::invert_matte>("Invert Matte", false, 2, 1),
      label("Moire", 4, 0),
      label("ROI", 4, 7),
  };
}

static void moire_bind(NodeQ7*, PluginQ7* effect) {
  Moire* e = static_cast<Moire*>(effect);
  e->centre_handle.bind(e, &e->handle_grabbed, &e->centre);
  e->roi_handle.bind(e, &e->handle_grabbed, &e->scale_x, &e->scale_y);
}

ZEPHRONS_EFFECT(Moire, MoireInfo, "612e4428-5238-4964-9D09-EC281106F85B", 3, moire_controls, moire_bind)
