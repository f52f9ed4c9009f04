/*
 * Keeps two kinds of work apart: making a set of scratch records, which uses the generator, and
 * drawing them, which reads only records and tables. run_scratch_set ties them together, making
 * the set first if needed and then drawing the records still alive onto the picture in place. The
 * overlay at the end edits the range those records live in: draw copies the controls into value
 * and places the markers, mouse tests against those markers and changes value, and apply writes it
 * back to the controls.
 */
#include "scratch_stage.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "fxnode.h"
#include "imagelib/noise_table.h"

namespace {

inline uint16_t clamp15(int64_t v) { return (uint16_t)(v < 0 ? 0 : v > 32767 ? 32767 : v); }

}  // namespace

// A failed allocation leaves null instead of throwing; generating and drawing both check for it
// and do nothing.
ScratchSet::ScratchSet() : records(new (std::nothrow) ScratchRecord[kScratchSetSize]) {}
ScratchSet::~ScratchSet() { delete[] records; }

int ScratchRange::origin() const { return saturate_int(std::trunc(left)); }

ScratchRange scratch_range(int width, double drift, double spread) {
  const float a = (float)((double)width * drift);
  const float b = a + (float)((double)width * spread);
  ScratchRange r;
  // A negative spread swaps the ends: width 1000, drift 0.5 and spread -0.2 give 300 to 500, so
  // the column draw below never scales by a negative width.
  r.left = a < b ? a : b;
  r.right = a < b ? b : a;
  return r;
}

void generate_scratch_set(ScratchSet* set, const ScratchSetSpec& spec, const ScratchRange& range, int frame,
                          MinimalStandardRandom& rng, int* seed) {
  if (!set->records) return;
  int n = spec.how_many < 0 ? 0 : spec.how_many > kScratchSetSize ? kScratchSetSize : spec.how_many;
  const float D = (float)std::trunc(spec.max_depth * 327.67);
  const int origin = range.origin();
  for (int i = 0; i < n; ++i) {
    ScratchRecord& r = set->records[i];
    r.x_offset = saturate_int(std::trunc(rng.uniform(seed) * (range.right - range.left)));
    // At frame 10 with a life of 25, a draw of 0.5 gives 22.5, stored as 22, so the last frame
    // drawn is 21.
    r.death = saturate_int(std::trunc((double)rng.uniform(seed) * spec.max_life + frame));
    r.depth = saturate_int(std::trunc(rng.uniform(seed) * D));
    r.polarity = spec.option - 1;
    r.origin = origin;
  }
  set->generated = true;
  set->count = n;
  set->polarity = spec.option - 1;
}

bool scratch_set_visible(const ScratchSet& set, int option) {
  // The current option only hides or shows. Polarity comes from the records, so a set made as
  // Print still lightens under Negative, and one made while Off stays hidden until it is made
  // again.
  return option != 1 && set.generated && (set.polarity == 1 || set.polarity == 2);
}

void draw_scratch(const ScratchContext& ctx, const ScratchRecord& r, int index, const RgbaImage* source,
                  RgbaImage* dest) {
  const float* N = ctx.noise;
  const float* S = ctx.wave;
  const int W = dest->width, H = dest->height;
  const uint32_t f = (uint32_t)ctx.frame;
  // Depends only on index and frame, so a frame drawn again gets the same jitter. The product
  // wraps in 32 bits, as unsigned arithmetic allows.
  const int J = (int)(2.0f * noise_at(N, ((uint32_t)index + 12u) * f));
  const int64_t c = (int64_t)r.origin + r.x_offset + J;
  if (c - 1 < 0 || c - 1 > W - 1) return;  // the left column ends every row
  // At least 1, so the wave always advances. J = -1 gives a step of 2 and the swell repeats every
  // 512 rows.
  const int s = (J < 0 ? -J : J) + 1;
  int p = saturate_int(std::trunc((float)(c + 1) * noise_at(N, (uint32_t)index + 100u)));
  const bool print = r.polarity == 1;
  const int full_at = print ? 23040 : 12800, tint_above = print ? 10880 : 5760;
  const uint32_t f1 = f + 1u;
  for (int y = 0; y < H; ++y) {
    p += s;
    if (p >= kScratchWaveSize) p %= kScratchWaveSize;
    if (p < 0) p = 0;
    const int amp = saturate_int(std::trunc(S[p] * (float)r.depth));
    const RgbaPixel* src = source->row(y);
    RgbaPixel* dst = dest->row(y);
    for (int64_t x = c - 1; x <= c + 1; ++x) {
      if (x < 0 || x > W - 1) break;
      int64_t v = amp;
      bool full = true;
      if (x != c) {
        // The pixel seed wraps in 32 bits: (f + 1) x y + 500, masked.
        const uint32_t q = f1 * (uint32_t)x * (uint32_t)y + 500u;
        // Side columns get a noisy share of the centre: with amp = 1000 and a noise entry of 0, v
        // = 1000 x 0.5 x 0.5 = 250.
        v = (int64_t)std::trunc(((double)noise_at(N, q) + 0.5) * amp * 0.5);
        full = ctx.film_type == 1 && (int)(noise_at(N, q + 33u) + 1.0) != 0;
      }
      const int64_t o = print ? v : -v;
      const RgbaPixel P = src[x];
      RgbaPixel out = P;
      if (ctx.film_type == 2) {
        out.r = out.g = out.b = clamp15(P.r + o);
      } else if (ctx.film_type == 3) {
        out.r = clamp15(P.r + o);
        out.g = clamp15(P.g + o);
        out.b = clamp15(P.b + o);
      } else if (full) {
        // The limits are compared with v, before the sign is applied. On print v = 8000 lowers red
        // and raises blue, 12000 raises green and blue, and 24000 raises all three. On negative
        // the signs turn round and the limits are lower.
        if (v <= tint_above) {
          out.r = clamp15(P.r - o);
          out.b = clamp15(P.b + o);
        } else if (v < full_at) {
          out.g = clamp15(P.g + o);
          out.b = clamp15(P.b + o);
        } else {
          out.r = clamp15(P.r + o);
          out.g = clamp15(P.g + o);
          out.b = clamp15(P.b + o);
        }
      }
      if (ctx.keep_alpha) out.a = clamp15(P.a + o);
      dst[x] = out;
    }
  }
}

void draw_scratch_set(const ScratchContext& ctx, ScratchSet* set, int how_many, const ScratchRange& range,
                      RgbaImage* picture) {
  if (!set->records) return;
  // Lowering how_many hides records at once; raising it past the count shows no more until the set
  // is made again.
  const int n = how_many < set->count ? how_many : set->count;
  const int origin = range.origin();
  for (int i = 0; i < n; ++i) {
    ScratchRecord& r = set->records[i];
    // Dead records are skipped, not removed, so going back to an earlier frame shows them again.
    if (!(ctx.frame < r.death)) continue;
    r.origin = origin;
    draw_scratch(ctx, r, i, picture, picture);
  }
}

void run_scratch_set(const ScratchContext& ctx, ScratchSet* set, const ScratchSetSpec& spec, int new_set,
                     const ScratchRange& range, MinimalStandardRandom& rng, int* seed, RgbaImage* picture) {
  // While new_set stays 1 the set is made again on every call, with three draws per record.
  if (!set->generated || new_set == 1) generate_scratch_set(set, spec, range, ctx.frame, rng, seed);
  if (scratch_set_visible(*set, spec.option)) draw_scratch_set(ctx, set, spec.how_many, range, picture);
}

void make_scratch_wave_table(float* wave) {
  for (int i = 0; i < kScratchWaveSize; ++i)
    wave[i] = (float)((std::sin((double)((float)i * 0.0061359233f)) + 1) * 0.5);
}

// ---------------------------------------------------------------- handle

void ScratchOverlayQ7::bind(OverlayQ7* overlay, int* grabbed, FloatControlQ7* drift1, FloatControlQ7* drift2,
                            FloatControlQ7* spread1, FloatControlQ7* spread2) {
  attach(overlay, grabbed);
  wrapper[0] = drift1;
  wrapper[1] = drift2;
  wrapper[2] = spread1;
  wrapper[3] = spread2;
}

void ScratchOverlayQ7::draw(int option1, int option2) {
  if (!owner) return;
  // Reads the controls before placing the markers, so a change made elsewhere shows up at the next
  // draw.
  for (int i = 0; i < 4; ++i)
    if (wrapper[i]) value[i] = (float)wrapper[i]->value;
  visible[0] = option1 != 1;
  visible[1] = option2 != 1;
  const float W = (float)owner->width;
  const int H = owner->height;
  for (int k = 0; k < 2; ++k) {
    marker_x[k] = W * value[k];
    marker_x[k + 2] = W * value[k] + W * value[k + 2];
    marker_y[k] = marker_y[k + 2] = (float)(H / 2);
  }
  for (int k = 0; k < 2; ++k) {
    if (!visible[k]) continue;
    owner->set_colour(65535, 65535, k == 0 ? 65535 : 0, 65535);
    owner->draw_line(marker_x[k], 0, marker_x[k], (float)H);
    owner->draw_dashed_line(marker_x[k + 2], 0, marker_x[k + 2], (float)H, 10);
    owner->draw_handle(marker_x[k], marker_y[k], active_handle == k + 1);
    owner->draw_handle(marker_x[k + 2], marker_y[k + 2], active_handle == k + 3);
  }
}

bool ScratchOverlayQ7::hit(int m, float x, float y) const {
  const float r = owner->handle_radius();
  // Odd markers belong to the first set and even ones to the second. The hit area is a square
  // around the position last drawn.
  return visible[(m - 1) % 2] && std::fabs(x - marker_x[m - 1]) < r && std::fabs(y - marker_y[m - 1]) < r;
}

void ScratchOverlayQ7::mouse(int action, float x, float y) {
  if (!owner) return;
  switch (action) {
    case MOUSE_HOVER:
      hover_handle = 0;
      for (int m = 1; m <= 4 && hover_handle == 0; ++m)
        if (hit(m, x, y)) hover_handle = m;
      break;
    case MOUSE_PRESS:
      // Runs through all four, so of overlapping handles the highest number is grabbed, whereas
      // hovering stops at the lowest.
      for (int m = 1; m <= 4; ++m)
        if (hit(m, x, y)) hover_handle = active_handle = m;
      break;
    case MOUSE_DRAG: {
      const float W = (float)owner->width;
      if (W <= 0) break;
      if (active_handle == 1 || active_handle == 2) value[active_handle - 1] = x / W;
      // The right edge is stored relative to the left: at W = 1000 with the left edge at 0.2, x =
      // 500 gives 0.3. Dragging a left handle thus moves both edges.
      if (active_handle == 3 || active_handle == 4) value[active_handle - 1] = (x - value[active_handle - 3] * W) / W;
      break;
    }
    default:
      break;
  }
  // Must come before active_handle is cleared, since apply needs it on release.
  apply(action, x, y);
  if (action == MOUSE_RELEASE) active_handle = 0;
}

void ScratchOverlayQ7::apply(int action, float, float) {
  if (action == MOUSE_PRESS) {
    if (active_handle != 0 && grab_flag) *grab_flag = 1;
    return;
  }
  if ((action != MOUSE_DRAG && action != MOUSE_RELEASE) || active_handle < 1 || active_handle > 4) return;
  FloatControlQ7* c = wrapper[active_handle - 1];
  if (!c) return;
  CNumeric* number = static_cast<CNumeric*>(c->host_control);
  const float v = value[active_handle - 1];
  if (number) *number = v;
  // draw reloads value from here, so without this the handle would jump back. The node is told
  // only on release, once per drag.
  c->value = v;
  if (action == MOUSE_RELEASE && c->node && number) c->node->notify_control_changed(number, 2, -1.0);
}
