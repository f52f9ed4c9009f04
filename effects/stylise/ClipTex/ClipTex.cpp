/*
 * Covers the output with a grid of small decimated copies of inputs B, C, D and the second A,
 * blending each channel with what the output already holds. process_frame lays an even colour or a
 * copy of A, builds the four tiles, then runs stamp_pass on the plain grid if fill_in is set and
 * again with the wobble. Tile choices and offsets come from table_, filled once by the
 * constructor. The bands only read table_, tiles_, tw_ and th_, so these must be ready before the
 * bands start.
 */
#include "ClipTex.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "framework/enable_rules.h"
#include "framework/random.h"

namespace {

// A wobbled pass takes two offsets per tile, so the offsets repeat after 16384 tiles.
constexpr int kTableSize = 32768;

// The table index after i, back to 0 past the end.
inline int next_index(int& i) {
  const int k = i;
  i = i + 1 >= kTableSize ? 0 : i + 1;
  return k;
}

}  // namespace

// Every node holds the same table: the generator restarts from -1.
ClipTex::ClipTex() : table_(kTableSize) {
  MinimalStandardRandom generator;
  int seed = -1;
  for (float& v : table_) v = generator.uniform(&seed);
}

void ClipTex::update_background_enables() { back_colour.set_disabled(!on_at(background_c)); }

// Filling in makes the background irrelevant, so both of its controls are greyed; otherwise the
// colour follows background_c.
void ClipTex::update_fill_enables() {
  if (on_at(fill_in)) {
    background_c.set_disabled(true);
    back_colour.set_disabled(true);
  } else {
    background_c.set_disabled(false);
    back_colour.set_disabled(!on_at(background_c));
  }
}

// The fill rule runs last because it overrides the other: with fill_in on, back_colour stays
// greyed even when background_c is checked.
void ClipTex::prepare_frame() {
  update_background_enables();
  update_fill_enables();
}

// For inputs in 0..32767 each product stays below 2^30, so plain int is enough outside the overlay
// case. The shift by 15 divides by 32768, so mode 4 turns white times white into 32766.
int ClipTex::blend_channel(int m, int O, int T, int S) {
  int v;
  switch (m) {
    case 1: v = (O + T) >> 1; break;
    case 2: v = T - O; break;
    case 3: v = O - T; break;
    case 4: v = (T * S) >> 15; break;
    case 5: v = std::min(S, T); break;
    case 6: v = std::max(S, T); break;
    case 7: v = (S + T) / 2; break;
    case 8: {
      // S^2 + 2 S T (1 - S) in 15-bit fixed point.
      const long long e = 2LL * (32767 - S) * T + 16384;
      // Adding e >> 15 before the shift divides by 32767 rather than 32768, and the 16384 rounds.
      // White over white thus stays 32767, and S = T = 16384 gives h = 16383 and a result of
      // 16384.
      const long long h = (e + (e >> 15)) >> 15;
      const long long k = (h + S) * S + 16384;
      v = (int)((k + (k >> 15)) >> 15);
      break;
    }
    case 9: v = std::abs(S - T); break;
    case 10: v = S + (((32767 - S) * T) >> 15); break;
    case 11: v = (S + T) >> 1; break;
    case 12: v = (S * O + (32767 - S) * T) >> 15; break;
    case 14: v = T; break;
    default: v = (S * T + (32767 - S) * O) >> 15; break;
  }
  // The differences in modes 2 and 3 can be negative; without the clamp the caller's cast to
  // uint16_t would wrap them to bright values.
  return v < 0 ? 0 : (v > 32767 ? 32767 : v);
}

void ClipTex::stamp_tile(const RgbaImage& tile, int cx, int cy, int first_row, int last_row) {
  const int tw = tw_, th = th_;
  if (cy + th / 2 + 2 < first_row || cy - th / 2 - 2 > last_row) return;
  const RgbaImage* a = input[0].image;
  RgbaImage* out = output.image;
  const int W = out->width, H = out->height, t = trim.value;
  const int left = cx - tw / 2, top = cy - th / 2;
  // The tile's colour: a running halving over the picture under the whole
  // tile, the border of `trim` pixels left out, last pixels weighing most.
  int S[4] = {32767, 32767, 32767, 32767};
  // All the tile's rows are read, not just the band's, so bands sharing a tile agree on S. A tile
  // lying wholly in the trimmed border keeps S at 32767.
  for (int j = 0; j < th; ++j) {
    const int r = top + j;
    if (r < t) continue;
    if (r >= H - t) break;
    const RgbaPixel* p = a->row(r);
    // Skips straight to the first column inside the border: left = -3 and a trim of 2 start at k =
    // 5, which is column 2.
    for (int k = std::max(0, t - left); k < tw; ++k) {
      const int c = left + k;
      if (c >= W - t) break;
      S[0] = (S[0] + p[c].r) >> 1;
      S[1] = (S[1] + p[c].g) >> 1;
      S[2] = (S[2] + p[c].b) >> 1;
      S[3] = (S[3] + p[c].a) >> 1;
    }
  }
  const int m = mode.value;
  for (int j = 0; j < th; ++j) {
    const int row = top + j;
    if (row < first_row) continue;
    if (row > last_row) break;
    RgbaPixel* o = out->row(row);
    const RgbaPixel* s = tile.row(j);
    for (int k = std::max(0, -left); k < tw; ++k) {
      const int col = left + k;
      if (col >= W) break;
      // The pixel may already carry earlier tiles, so where tiles overlap the result depends on
      // their order.
      RgbaPixel& d = o[col];
      d = {(uint16_t)blend_channel(m, d.r, s[k].r, S[0]), (uint16_t)blend_channel(m, d.g, s[k].g, S[1]),
           (uint16_t)blend_channel(m, d.b, s[k].b, S[2]), (uint16_t)blend_channel(m, d.a, s[k].a, S[3])};
    }
  }
}

// Every band visits every tile in the same order and stamps only its own
// rows, so the pixels do not depend on the split.
void ClipTex::stamp_pass(bool wobbled, int first_row, int last_row) {
  const int W = output.image->width, H = output.image->height, tw = tw_, th = th_;
  // Half the remainder on each side centres the grid. With W = 1920 and tw = 18, f is 6 and the
  // first centre is -3, so partial tiles cover the margins.
  const int f = (W % tw) / 2, g = (H % th) / 2;
  const float wob = (float)wobble.value;
  // Both walks start at the same places in every call, so the plain and wobbled passes pick the
  // same tile for the same cell.
  int choice = 10, shift = 0;
  for (int y = g + th / 2 - th; y < H - g + th; y += th) {
    if (check_abort()) return;
    for (int x = f + tw / 2 - tw; x < W - f + tw; x += tw) {
      const int pick = (int)(table_[next_index(choice)] * 4);
      const RgbaImage& tile = *tiles_[pick >= 1 && pick <= 3 ? pick : 0];
      int cx = x, cy = y;
      if (wobbled) {
        const float a = table_[next_index(shift)];
        const float b = table_[next_index(shift)];
        // At wobble 1 a draw of 0.25 moves an 18 pixel tile by 4; at wobble 0 every tile moves by
        // half its size.
        cx = x + (int)((0.5f - a * wob) * (float)tw);
        cy = y + (int)((0.5f - b * wob) * (float)th);
      }
      stamp_tile(tile, cx, cy, first_row, last_row);
    }
  }
}

void ClipTex::process_frame() {
  if (check_abort()) return;
  keep_all_in_range({&texture_size, &wobble}, {&trim});
  const RgbaImage* a = input[0].image;
  RgbaImage* out = output.image;
  const int W = out->width, H = out->height;
  if (background_c.value && !fill_in.value)
    out->fill(back_colour.r, back_colour.g, back_colour.b, back_colour.a);
  else
    out->copy_with_gains(a, 1, 1, 1, 1);
  // Even sizes make the halves exact, and the minimum of 4 keeps the grid step above zero. A width
  // of 1920 at 0.01 gives 19, then 18.
  tw_ = std::max(((int)(W * texture_size.value) / 2) * 2, 4);
  th_ = std::max(((int)(H * texture_size.value) / 2) * 2, 4);
  // Shrunk by plain decimation: B, C, D and the second A.
  const int step_x = W / tw_, step_y = H / th_;
  for (int i = 0; i < 4; ++i) {
    // The reset also frees a tile left behind when an earlier frame was aborted.
    tiles_[i].reset(new_rgba_image(tw_, th_));
    if (!tiles_[i]) throw std::bad_alloc();
    const RgbaImage* src = input[i + 1].image;
    for (int r = 0; r < th_; ++r) {
      if (check_abort()) return;
      const RgbaPixel* s = src->row(r * step_y);
      RgbaPixel* d = tiles_[i]->row(r);
      for (int c = 0; c < tw_; ++c) d[c] = s[c * step_x];
    }
  }
  // The plain layer goes first so that it shows through the gaps the wobble opens.
  if (fill_in.value) run_rows_fn(H, [this](int first, int last) { stamp_pass(false, first, last); });
  run_rows_fn(H, [this](int first, int last) { stamp_pass(true, first, last); });
  for (auto& t : tiles_) t.reset();
  if (!alpha_flag) out->copy_alpha_from(a);
}

static std::vector<ControlSpec> cliptex_controls() {
  using I = ClipTexInfo;
  // The mode names follow the case numbers of blend_channel, counted from 1, so their order must
  // not change.
  return {
      numeric<&I::texture_size>("Texture Size", 0.01, 0.001, 1, 0.005, 0, 0),
      option<&I::mode>("Mode: %s",
                       "AplusB,AminusB,BminusA,Multiply,Minimum,Maximum,Average,Overlay,Difference,Screen,Add,Mix,"
                       "ReverseMix,Stamp",
                       0, 0, 1)
          .forward_always(),
      numeric<&I::wobble>("Wobble", 1, 0, 2, 0.01, 0, 2),
      numeric<&I::trim>("Trim", 2, 0, 10, 1, 0, 3),
      checkbox<&I::fill_in>("Fill In", true, 1, 0).on_change(run_rule<&ClipTex::update_fill_enables>),
      checkbox<&I::background_c>("Background C", false, 1, 1).on_change(run_rule<&ClipTex::update_background_enables>),
      colour<&I::back_colour>("Back Colour", 1, 1, 1, 2.00003, 1, 2),
      label("ClipTex", 4, 0),
  };
}

ZEPHRONS_EFFECT(ClipTex, ClipTexInfo, "30083C7E-49D3-4b8e-ABB9-43C1E5AC1D27", 4, cliptex_controls, nullptr)
